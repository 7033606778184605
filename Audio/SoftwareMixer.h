#pragma once

#include "Audio/FirFilter.h"
#include "Audio/MixVoice.h"
#include "Core/Array.h"
#include "Core/Locks.h"
#include "Core/Pool.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

class HrtfSet;
class Sample;
class SoftwareMixer;

// A voice of the software mixer, from the pool "MixSource". Its fields below the links
// belong to the mixing thread once the voice exists: callers change them only through the
// mixer's queued setters.
struct MixSource {
    TS_POOLED_CLASS(MixSource, 8)
public:
    MixSource* prev = nullptr;
    MixSource* next = nullptr;
    RefPtr<Sample> sample;
    MixCursor cursor;
    u32 volume = 0;             // 8.24, 0 ... 2^24
    u32 pan = 128u << 16;       // 8.16, 0 ... 255 x 65536
    u32 pitch = 65536;          // 16.16
    u32 priority = 32;          // lower mixes first
    u32 playing = 0;            // changed atomically
    SoftwareMixer* mixer = nullptr;
    u32 spare = 0;
    u32 filterTaps = 0;         // 0: no filter
    StereoFir filter;
    u8 filterEnabled = 1;
    bool audible = false;       // in the audible list
};

// The opcodes callers queue for the mixing thread, replayed at the start of each block.
struct MixCommandQueue {
    Array<u32> words;
    Array<MixSource*> voices;
    Array<RefPtr<Sample>> samples;
    Array<f32> coefficients;
    MixSource* lastSelected = nullptr;

    void Empty();
};

// Mixes up to a maximum number of voices into a stereo 32-bit buffer, one device block at
// a time, on the mixing thread. Callers on any thread change voices through queued
// opcodes (the queue lock, a spin lock, held only to append); the mixing thread swaps the
// queues and replays them under the main lock, which also serialises voice creation and
// destruction, the configuration setters and every query of a voice's mixing state.
// Blocks are joined by a crossfade from a look-ahead rendering, so changes that land at a
// block boundary do not click.
//
// The mixing path allocates nothing but its per-thread scratch: voices reserve their
// filter at creation, sort room is reserved as voices are created.
class SoftwareMixer {
public:
    struct Stats {
        i32 audible;
        i32 all;
        i32 maxVoices;
    };

    SoftwareMixer();
    ~SoftwareMixer();
    SoftwareMixer(const SoftwareMixer&) = delete;
    SoftwareMixer& operator=(const SoftwareMixer&) = delete;

    MixSource* CreateSource();
    void DestroySource(MixSource* voice);

    // The queued setters; the ...Locked twins only append, for callers between LockQueue
    // and UnlockQueue.
    void SetSample(MixSource* v, Sample* sample) { LockQueue(); SetSampleLocked(v, sample); UnlockQueue(); }
    void SetPosition(MixSource* v, f32 fraction) { LockQueue(); SetPositionLocked(v, fraction); UnlockQueue(); }
    void SetEndPosition(MixSource* v, f32 fraction) { LockQueue(); SetEndPositionLocked(v, fraction); UnlockQueue(); }
    void SetVolume(MixSource* v, f32 volume) { LockQueue(); SetVolumeLocked(v, volume); UnlockQueue(); }
    void SetPan(MixSource* v, f32 pan) { LockQueue(); SetPanLocked(v, pan); UnlockQueue(); }
    void SetPitch(MixSource* v, f32 pitch) { LockQueue(); SetPitchLocked(v, pitch); UnlockQueue(); }
    void SetOpcode7(MixSource* v, u32 word) { LockQueue(); SetOpcode7Locked(v, word); UnlockQueue(); }
    void Play(MixSource* v, bool restart) { LockQueue(); PlayLocked(v, restart); UnlockQueue(); }
    void Stop(MixSource* v) { LockQueue(); StopLocked(v); UnlockQueue(); }
    // Taps in filter order (the response's first sample last), up to HrtfSet::kMaxTaps per
    // side; longer filters are refused (false). The shorter side is zero-padded in front, so
    // each side's last tap still meets the newest input. Counts of 0 turn the filter off.
    bool SetFilter(MixSource* v, const f32* left, u32 leftCount, const f32* right, u32 rightCount);
    void SetFilterEnabled(MixSource* v, bool enabled) { LockQueue(); SetFilterEnabledLocked(v, enabled); UnlockQueue(); }

    void LockQueue() { m_queueLock.Lock(); }
    void UnlockQueue() { m_queueLock.Unlock(); }
    void SetSampleLocked(MixSource* v, Sample* sample);
    void SetPositionLocked(MixSource* v, f32 fraction);
    void SetEndPositionLocked(MixSource* v, f32 fraction);
    void SetVolumeLocked(MixSource* v, f32 volume);
    void SetPanLocked(MixSource* v, f32 pan);
    void SetPitchLocked(MixSource* v, f32 pitch);
    void SetOpcode7Locked(MixSource* v, u32 word);
    void PlayLocked(MixSource* v, bool restart);
    void StopLocked(MixSource* v);
    bool SetFilterLocked(MixSource* v, const f32* left, u32 leftCount, const f32* right, u32 rightCount);
    void SetFilterEnabledLocked(MixSource* v, bool enabled);

    // Under the main lock: they see the state of the last replayed block.
    void Advance(MixSource* v, i32 frames);
    bool IsAudible(MixSource* v);
    bool IsPlaying(MixSource* v);
    void UpdateStep(MixSource* v);
    MixCursor GetCursor(MixSource* v);

    // Rates below 1 are refused.
    void SetOutputRate(i32 rate);
    void SetCrossfadeLength(i32 frames);
    void SetMaxVoices(i32 n);
    void SetMasterVolume(f32 volume);
    void SetHrtfSet(const HrtfSet* set);
    Stats GetStats();
    // Opcode words queued for the next block (diagnostics).
    i32 PendingWords();
    i32 GetOutputRate() const { return m_rate; }
    i32 GetCrossfadeLength() const { return m_crossfade; }

    // Adds frames stereo frames of the mix to out (the caller clears it).
    void Mix(i32* out, i32 frames);

private:
    struct List {
        MixSource* head = nullptr;
        MixSource* tail = nullptr;
        i32 count = 0;
    };
    struct SortEntry {
        MixSource* voice;
        u64 key;
    };

    void Select(MixSource* v);
    void Append(MixSource* v, u32 opcode, const u32* args, u32 argCount);
    void FlushInternal();
    void Replay(MixCommandQueue& q);
    void RecomputeStep(MixSource* v);
    void UpdateLists(MixSource* v);
    void StopAtEnd(MixSource* v);
    static void Link(List& list, MixSource* v);
    static void Unlink(List& list, MixSource* v);
    void RenderFiltered(MixSource* v, i32* buffer, i32 frames, i32 crossfade, u32 volume);

    SpinLock m_mainLock;
    SpinLock m_queueLock;
    i32 m_rate = 44100;
    i32 m_crossfade = 551;
    Array<MixSource*> m_slots;
    Array<SortEntry> m_sort;
    List m_audible;
    List m_inaudible;
    u32 m_master = 65536;
    MixCommandQueue m_queues[2];
    MixCommandQueue* m_front = &m_queues[0];
    MixCommandQueue* m_back = &m_queues[1];
    Array<i32> m_tail;
    Array<i32> m_filterScratch;
    FirFilter::State m_filterSave;
    const HrtfSet* m_hrtf = nullptr;
};
