#pragma once

#include "Core/Array.h"
#include "Core/IdAllocator.h"
#include "Core/Locks.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

class AudioStream;
class Stream;
class Thread;
class MusicStream;

// Long sounds (music, ambience) decoded ahead on one thread, "audio streaming", into a
// ring of 256-frame quanta per stream; the mixing thread takes ready quanta and scales
// them by the stream's fade. A file at another rate converts with the PolyResampler.
// Streams are addressed by handles: slot index in the low 24 bits, a 7-bit generation
// (never 0) above, so a stale handle never reaches a newer stream in the same slot. Every
// operation on a handle that is not valid fails.
//
// The ring holds more quanta than the streaming thread keeps buffered (a second's worth),
// so the producer never decodes into a quantum the consumer still reads, and its wait for
// room gives up when the stream is removed or the thread stopped. Fade and volume change
// under the stream's lock; stopping a paused stream with a fade stops it at once (a
// paused stream would never fade).
class MusicStreaming {
public:
    static constexpr u32 kHandleMask = 0xFFFFFF;
    static constexpr u32 kInvalidHandle = 0;
    static constexpr i32 kQuantumFrames = 256;

    MusicStreaming();
    ~MusicStreaming();
    MusicStreaming(const MusicStreaming&) = delete;
    MusicStreaming& operator=(const MusicStreaming&) = delete;

    // Below 1 fails; a change stops the streaming thread (restarted by the next Start or
    // when streams are live).
    bool SetRate(i32 rate);
    i32 GetRate() const { return __atomic_load_n(&m_rate, __ATOMIC_ACQUIRE); }
    i32 GetQuantaPerSecond() const { return __atomic_load_n(&m_quantaPerSecond, __ATOMIC_ACQUIRE); }
    void SetPrefill(bool prefill) { m_prefill = prefill ? 1 : 0; }

    // source (held) or, when null, the file name opened through the Vfs. Returns the
    // handle, or kInvalidHandle (channels outside 1 ... 8, or an unreadable source when
    // opened here).
    u32 Start(Stream* source, const String& name, i32 channels, bool loop, u32 flags, f32 fadeInSeconds,
              f32 volume);
    bool Stop(u32 handle, f32 fadeOutSeconds);
    bool SetVolume(u32 handle, f32 volume);
    bool SetStreamFlags(u32 handle, u32 flags);
    bool IsValid(u32 handle);
    bool Pause(u32 handle);
    bool Resume(u32 handle);
    void StopAll();
    // Seconds played, smoothed toward frames played / rate - latency; -1 for an invalid
    // handle.
    f32 GetPlayTime(u32 handle, f32 latencySeconds, f32 dtSeconds);
    // Up to frames frames of the stream into out (its channels, interleaved); returns the
    // frames produced, -1 for an index beyond the table, 0 for an empty or stale slot.
    i32 Mix(u32 handle, i16* out, i32 frames, f32* volume, u32* flags);
    i32 LiveStreams();

    // One round of the streaming thread (tests drive it directly; rounds never overlap).
    void StreamingThreadWork();

private:
    RefPtr<MusicStream> Find(u32 handle);
    void FreeSlot(MusicStream* stream);
    bool OpenStream(MusicStream* s, Stream* source);
    void Decode(MusicStream* s);
    void StartThread();
    void StopThread();

    SpinLock m_lock;
    Mutex m_threadMutex{true};  // starting and stopping the thread
    Mutex m_workMutex{true};    // one producer round at a time
    Thread* m_thread = nullptr;
    u32 m_stop = 0;
    i32 m_rate = 44100;
    i32 m_quantaPerSecond = (44100 + 255) >> 8;
    u32 m_generation = 0;
    IdAllocator m_ids;
    Array<RefPtr<MusicStream>> m_slots;
    u8 m_prefill = 1;
    i32 m_maxLive = 0;
};
