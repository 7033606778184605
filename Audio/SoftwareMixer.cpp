/*
 * Mixes voices into a 32-bit stereo buffer while other threads control them through a command
 * queue. Setters append words to the front queue under the queue lock; Mix takes the main lock,
 * swaps the two queues, replays the commands onto the voices, then renders the most important
 * audible ones and advances the rest silently. Commands queued under one hold of the queue lock
 * take effect in the same flush. Where both locks are needed, the main lock is taken first. Voices
 * sit in one of two lists, audible or inaudible, and a change of volume or playing state must be
 * followed by a move between them.
 */
#include "Audio/SoftwareMixer.h"

#include <cmath>
#include <cstring>

#include "Audio/HrtfSet.h"
#include "Audio/Sample.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"

TS_DEFINE_POOL_AT(MixSource, "MixSource", 16, StaticInit::kMixSourcePool)

namespace {

// Opcodes of the command words. The numbers index kArgs in Replay, and PlayLocked computes
// kRestart or kResume from its flag, so neither order nor values can change alone.
enum : u32 {
    kSelect = 0,
    kSetSample = 1,
    kSetPosition = 2,
    kSetEnd = 3,
    kSetVolume = 4,
    kSetPan = 5,
    kSetPitch = 6,
    kOpcode7 = 7,
    kRestart = 8,
    kResume = 9,
    kStop = 10,
    kSetFilter = 11,
    kFilterEnabled = 12,
};

// value x scale rounded half away from zero, value clamped to [lo, hi] first (NaN: lo).
u32 Fixed(f32 value, f32 lo, f32 hi, f64 scale) {
    if (!(value >= lo))
        value = lo;
    if (value > hi)
        value = hi;
    return u32(std::round(f64(value) * scale));
}

// The playing flag goes through these two helpers because IsPlaying reads it without a lock while
// the mixing thread may be changing it.
void Store(u32* word, u32 v) { __atomic_store_n(word, v, __ATOMIC_RELEASE); }
u32 Load(const u32* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

struct LockGuard {
    explicit LockGuard(SpinLock& l) : lock(l) { lock.Lock(); }
    ~LockGuard() { lock.Unlock(); }
    SpinLock& lock;
};

}  // namespace

void MixCommandQueue::Empty() {
    words.Resize(0);
    voices.Resize(0);
    samples.Resize(0);
    coefficients.Resize(0);
    // Voice indices start again at 0 after this, so the next command has to write a new select
    // even for the same voice.
    lastSelected = nullptr;
}

SoftwareMixer::SoftwareMixer() {
    m_slots.Resize(32);
    for (MixSource*& s : m_slots)
        s = nullptr;
    // Two values per frame, as the tail is interleaved stereo.
    m_tail.Resize(2 * m_crossfade);
    for (i32& t : m_tail)
        t = 0;
    m_filterSave.values.Reserve(i32(HrtfSet::kMaxTaps));
}

SoftwareMixer::~SoftwareMixer() {
    for (List* list : {&m_audible, &m_inaudible})
        while (list->head)
            DestroySource(list->head);
    m_queues[0].Empty();
    m_queues[1].Empty();
}

// Appends v at the tail. The main lock must be held and v must not be in a list, since its links
// are overwritten.
void SoftwareMixer::Link(List& list, MixSource* v) {
    v->prev = list.tail;
    v->next = nullptr;
    if (list.tail)
        list.tail->next = v;
    else
        list.head = v;
    list.tail = v;
    ++list.count;
}

// The list passed must be the one v is in, because head, tail and count are adjusted on it;
// v->audible tells which that is.
void SoftwareMixer::Unlink(List& list, MixSource* v) {
    if (v->prev)
        v->prev->next = v->next;
    else
        list.head = v->next;
    if (v->next)
        v->next->prev = v->prev;
    else
        list.tail = v->prev;
    v->prev = v->next = nullptr;
    --list.count;
}

MixSource* SoftwareMixer::CreateSource() {
    MixSource* v = new MixSource();
    v->mixer = this;
    // The filter's room is taken here, so replaying a filter never allocates.
    v->filter.SetLength(HrtfSet::kMaxTaps);
    v->filter.SetLength(0);
    LockGuard main(m_mainLock);
    Link(m_inaudible, v);
    // Room for all voices is reserved here, so filling the sort array in Mix does not have to
    // allocate.
    m_sort.Reserve(m_audible.count + m_inaudible.count);
    return v;
}

void SoftwareMixer::DestroySource(MixSource* v) {
    if (!v)
        return;
    {
        // Holding the main lock keeps Mix from using the voice while it is removed. FlushInternal
        // takes the queue lock inside the main lock as well, so reversing the order here could
        // deadlock.
        LockGuard main(m_mainLock);
        LockGuard queue(m_queueLock);
        Unlink(v->audible ? m_audible : m_inaudible, v);
        for (MixCommandQueue& q : m_queues) {
            // Entries are set to null instead of being removed, because command words refer to
            // voices by index. Replay then skips the commands of the missing voice.
            for (MixSource*& s : q.voices)
                if (s == v)
                    s = nullptr;
            // A later source could be allocated at the same address, and a stale match here would
            // let Select leave out its select command.
            if (q.lastSelected == v)
                q.lastSelected = nullptr;
        }
        for (MixSource*& s : m_slots)
            if (s == v)
                s = nullptr;
    }
    v->sample = nullptr;
    delete v;
}

// --- queued setters (queue lock held) ---

void SoftwareMixer::Select(MixSource* v) {
    MixCommandQueue& q = *m_front;
    // Commands in a row for one voice share a single select. On an empty queue, volume 0.5
    // followed by a restart gives the words 0, 0, 4, 8388608, 8.
    if (q.lastSelected == v)
        return;
    q.words.PushBack(kSelect);
    q.words.PushBack(u32(q.voices.Count()));
    q.voices.PushBack(v);
    q.lastSelected = v;
}

void SoftwareMixer::Append(MixSource* v, u32 opcode, const u32* args, u32 argCount) {
    if (!v)
        return;
    Select(v);
    m_front->words.PushBack(opcode);
    for (u32 i = 0; i < argCount; ++i)
        m_front->words.PushBack(args[i]);
}

void SoftwareMixer::SetSampleLocked(MixSource* v, Sample* sample) {
    if (!v)
        return;
    u32 index = u32(m_front->samples.Count());
    // The queue holds a reference until it is emptied after replay, so the caller may drop its own
    // at once. A null sample is queued too and leaves the voice with nothing to play.
    m_front->samples.PushBack(RefPtr<Sample>(sample));
    Append(v, kSetSample, &index, 1);
}

// Positions are fractions of the sample: below 0 (and NaN) is its start, 1 and beyond
// its end, which the replay maps back to the start.
void SoftwareMixer::SetPositionLocked(MixSource* v, f32 fraction) {
    // The fraction is stored with 24 fractional bits and scaled by the sample length during
    // replay: 0.25 of 1000 frames is 4194304 * 1000 >> 24 = 250.
    u32 a = Fixed(fraction, 0.0f, 1.0f, 16777216.0);
    Append(v, kSetPosition, &a, 1);
}
void SoftwareMixer::SetEndPositionLocked(MixSource* v, f32 fraction) {
    u32 a = Fixed(fraction, 0.0f, 1.0f, 16777216.0);
    Append(v, kSetEnd, &a, 1);
}
void SoftwareMixer::SetVolumeLocked(MixSource* v, f32 volume) {
    u32 a = Fixed(volume, 0.0f, 1.0f, 16777216.0);
    Append(v, kSetVolume, &a, 1);
}
void SoftwareMixer::SetPanLocked(MixSource* v, f32 pan) {
    u32 a = Fixed(pan, 0.0f, 1.0f, 16711680.0);
    Append(v, kSetPan, &a, 1);
}
void SoftwareMixer::SetPitchLocked(MixSource* v, f32 pitch) {
    // Pitch has 16 fractional bits, so 1.0 is 65536; the ceiling of 1024 becomes 67108864 and fits
    // the word.
    u32 a = Fixed(pitch, 0.0f, 1024.0f, 65536.0);
    Append(v, kSetPitch, &a, 1);
}
void SoftwareMixer::SetOpcode7Locked(MixSource* v, u32 word) { Append(v, kOpcode7, &word, 1); }
// True gives 8 (kRestart) and false gives 9 (kResume).
void SoftwareMixer::PlayLocked(MixSource* v, bool restart) { Append(v, u32(restart) ^ 9u, nullptr, 0); }
void SoftwareMixer::StopLocked(MixSource* v) { Append(v, kStop, nullptr, 0); }
void SoftwareMixer::SetFilterEnabledLocked(MixSource* v, bool enabled) {
    u32 a = enabled ? 1 : 0;
    Append(v, kFilterEnabled, &a, 1);
}

bool SoftwareMixer::SetFilter(MixSource* v, const f32* left, u32 leftCount, const f32* right, u32 rightCount) {
    LockQueue();
    bool ok = SetFilterLocked(v, left, leftCount, right, rightCount);
    UnlockQueue();
    return ok;
}

bool SoftwareMixer::SetFilterLocked(MixSource* v, const f32* left, u32 leftCount, const f32* right,
                                    u32 rightCount) {
    if (!v || leftCount > HrtfSet::kMaxTaps || rightCount > HrtfSet::kMaxTaps || (leftCount && !left) ||
        (rightCount && !right))
        return false;
    // Both sides padded to the longer one, left then right, contiguous. The taps are in
    // filter order (delay 0 last), so the zeros go in front: each side keeps its own delay.
    const u32 n = leftCount > rightCount ? leftCount : rightCount;
    Array<f32>& pool = m_front->coefficients;
    const u32 offset = u32(pool.Count());
    pool.Resize(pool.Count() + i32(2 * n));
    f32* p = pool.Data() + offset;
    // With 3 left and 5 right taps, n is 5 and the left side gets two leading zeros. Two empty
    // sides give n = 0, which removes the filter on replay.
    const u32 leftPad = n - leftCount, rightPad = n - rightCount;
    for (u32 i = 0; i < n; ++i) {
        p[i] = i < leftPad ? 0.0f : left[i - leftPad];
        p[n + i] = i < rightPad ? 0.0f : right[i - rightPad];
    }
    // Offsets are queued rather than pointers, since the pool may move when it grows.
    const u32 args[4] = {n, n, offset, offset + n};
    Append(v, kSetFilter, args, 4);
    return true;
}

// --- queries (main lock) ---

void SoftwareMixer::Advance(MixSource* v, i32 frames) {
    if (!v)
        return;
    LockGuard main(m_mainLock);
    // Moves the cursor directly, without the queue, so commands still waiting there are applied
    // after this skip.
    SkipVoice(frames, v->sample.Get(), &v->cursor);
}

bool SoftwareMixer::IsAudible(MixSource* v) {
    if (!v)
        return false;
    LockGuard main(m_mainLock);
    // Reflects the state after the last flush; a queued play or volume change does not show yet.
    return Load(&v->playing) && v->volume != 0 && v->sample;
}

bool SoftwareMixer::IsPlaying(MixSource* v) { return v && Load(&v->playing) != 0; }

void SoftwareMixer::UpdateStep(MixSource* v) {
    if (!v)
        return;
    LockGuard main(m_mainLock);
    RecomputeStep(v);
}

MixCursor SoftwareMixer::GetCursor(MixSource* v) {
    LockGuard main(m_mainLock);
    return v ? v->cursor : MixCursor();
}

// --- configuration (main lock) ---

void SoftwareMixer::SetOutputRate(i32 rate) {
    if (rate < 1)
        return;
    LockGuard main(m_mainLock);
    m_rate = rate;
    // This is about 4.9 ms: 216 frames at 44,100 Hz. The saved tail no longer fits the new length
    // or rate, so it is cleared.
    m_crossfade = rate / 204;
    m_tail.Resize(2 * m_crossfade);
    for (i32& t : m_tail)
        t = 0;
    for (List* list : {&m_audible, &m_inaudible})
        for (MixSource* v = list->head; v; v = v->next)
            RecomputeStep(v);
}

void SoftwareMixer::SetCrossfadeLength(i32 frames) {
    LockGuard main(m_mainLock);
    m_crossfade = frames < 0 ? 0 : frames > (1 << 20) ? (1 << 20) : frames;
    m_tail.Resize(2 * m_crossfade);
    for (i32& t : m_tail)
        t = 0;
}

void SoftwareMixer::SetMaxVoices(i32 n) {
    LockGuard main(m_mainLock);
    m_slots.Resize(n < 1 ? 1 : n);
    // Mix fills the slots anew in each block, so the old entries can be dropped.
    for (MixSource*& s : m_slots)
        s = nullptr;
}

void SoftwareMixer::SetMasterVolume(f32 volume) {
    // Full volume is 65536, so the shift by 16 in Mix then leaves a voice's volume unchanged.
    u32 v = Fixed(volume, 0.0f, 1.0f, 65536.0);
    LockGuard main(m_mainLock);
    m_master = v;
}

void SoftwareMixer::SetHrtfSet(const HrtfSet* set) {
    LockGuard main(m_mainLock);
    m_hrtf = set;
    for (List* list : {&m_audible, &m_inaudible})
        for (MixSource* v = list->head; v; v = v->next) {
            v->filterTaps = 0;
            v->filter.SetLength(0);
        }
}

i32 SoftwareMixer::PendingWords() {
    LockGuard queue(m_queueLock);
    return m_front->words.Count();
}

SoftwareMixer::Stats SoftwareMixer::GetStats() {
    LockGuard main(m_mainLock);
    return {m_audible.count, m_audible.count + m_inaudible.count, m_slots.Count()};
}

// --- mixing thread (main lock held) ---

void SoftwareMixer::RecomputeStep(MixSource* v) {
    if (!v->sample)
        return;
    // The step is in source frames per output frame with 16 fractional bits. Pitch 65536 with a
    // 22,050 Hz sample at 44,100 Hz output gives 32768: step 0 and fraction 32768, half a frame.
    const u64 step = u64(v->pitch) * v->sample->rate / u64(m_rate);
    v->cursor.step = u32(step >> 16);
    v->cursor.stepFraction = u16(step & 0xFFFF);
}

void SoftwareMixer::UpdateLists(MixSource* v) {
    const bool audible = Load(&v->playing) && v->volume != 0;
    if (audible == v->audible)
        return;
    Unlink(v->audible ? m_audible : m_inaudible, v);
    v->audible = audible;
    Link(audible ? m_audible : m_inaudible, v);
}

void SoftwareMixer::StopAtEnd(MixSource* v) {
    Sample* s = v->sample.Get();
    if (!s || !Load(&v->playing))
        return;
    // An end of 0 means none was set. An explicit end at or before the loop start overrides
    // looping, as the voice reaches it before entering the loop.
    u32 end = v->cursor.end ? v->cursor.end : SampleEnd(s);
    const bool loops = s->loop && SampleEnd(s) > s->loopStart && !(v->cursor.end && v->cursor.end <= s->loopStart);
    if (loops || v->cursor.position < end)
        return;
    Store(&v->playing, 0);
    Unlink(v->audible ? m_audible : m_inaudible, v);
    v->audible = false;
    Link(m_inaudible, v);
}

void SoftwareMixer::Replay(MixCommandQueue& q) {
    MixSource* v = nullptr;
    const u32* w = q.words.Data();
    const u32 n = u32(q.words.Count());
    // An argument missing at the end of the words reads as 0 instead of running past the array.
    auto arg = [&](u32 at) { return at < n ? w[at] : 0u; };
    for (u32 i = 0; i < n;) {
        const u32 op = w[i++];
        if (op == kSelect) {
            u32 index = arg(i++);
            v = index < u32(q.voices.Count()) ? q.voices[i32(index)] : nullptr;
            continue;
        }
        // Argument words per opcode, indexed by the enum above.
        static const u8 kArgs[13] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 4, 1};
        if (op > 12)
            continue;
        const u32 at = i;
        // The arguments are stepped over before the null check; otherwise the words of a destroyed
        // voice would be read as opcodes.
        i += kArgs[op];
        if (!v)
            continue;
        switch (op) {
        case kSetSample: {
            u32 index = arg(at);
            v->sample = index < u32(q.samples.Count()) ? q.samples[i32(index)] : RefPtr<Sample>();
            RecomputeStep(v);
            break;
        }
        case kSetPosition: {
            // The length is that of the sample set at this point, so a new sample has to be queued
            // before its position or end.
            const u32 length = v->sample ? v->sample->length : 0;
            u64 position = (u64(arg(at)) * length) >> 24;
            if (position >= length)
                position = 0;
            SeekVoice(u32(position), v->sample.Get(), &v->cursor);
            break;
        }
        case kSetEnd: {
            const u32 length = v->sample ? v->sample->length : 0;
            v->cursor.end = u32((u64(arg(at)) * length) >> 24);
            break;
        }
        case kSetVolume:
            // Both copies are needed: the cursor's volume is replaced by the master-scaled one
            // during rendering and put back from the voice's.
            v->volume = v->cursor.volume = arg(at);
            UpdateLists(v);
            break;
        case kSetPan:
            v->pan = v->cursor.pan = arg(at);
            break;
        case kSetPitch:
            v->pitch = arg(at);
            RecomputeStep(v);
            break;
        case kRestart:
            v->cursor.position = 0;
            v->cursor.fraction = 0;
            // ADPCM decoding depends on earlier nibbles, so going back to frame 0 needs fresh
            // decoder state.
            v->cursor.adpcm[0] = AdpcmState();
            v->cursor.adpcm[1] = AdpcmState();
            [[fallthrough]];
        case kResume:
            Store(&v->playing, 1);
            RecomputeStep(v);
            // Has to follow the store above, since the list is chosen from the playing flag.
            UpdateLists(v);
            break;
        case kStop:
            Store(&v->playing, 0);
            UpdateLists(v);
            break;
        case kSetFilter: {
            u32 count = arg(at) > arg(at + 1) ? arg(at) : arg(at + 1);
            const u32 offset = arg(at + 2);
            if (count > HrtfSet::kMaxTaps || u64(offset) + 2 * u64(count) > u64(q.coefficients.Count()))
                count = 0;
            // Compared before SetLength overwrites the old length.
            const bool same = count == v->filter.GetLength();
            v->filter.SetLength(count);
            if (count)
                v->filter.SetTaps(q.coefficients.Data() + offset, same);
            v->filterTaps = count;
            break;
        }
        case kFilterEnabled:
            v->filterEnabled = u8(arg(at) & 0xFF);
            break;
        default:
            break;
        }
    }
}

void SoftwareMixer::FlushInternal() {
    ProfilerScope scope;
    scope.BeginLevel1("SoftwareMixer::FlushInternal");
    // The lock covers just the pointer swap, so threads that queue commands do not wait for the
    // replay.
    m_queueLock.Lock();
    MixCommandQueue* q = m_front;
    m_front = m_back;
    m_back = q;
    m_queueLock.Unlock();
    Replay(*q);
    // Callers only touch the front queue and destruction waits for the main lock, so the
    // back queue is emptied without the queue lock (its sample references released, its
    // storage kept).
    q->Empty();
    scope.EndLevel1();
}

void SoftwareMixer::RenderFiltered(MixSource* v, i32* buffer, i32 frames, i32 crossfade, u32 volume) {
    TempArray<i32> scratch;
    scratch.Resize(2 * (frames + crossfade));
    memset(scratch.Data(), 0, u64(scratch.Count()) * sizeof(i32));
    MixCursor& c = v->cursor;
    const u32 pan = c.pan;
    const i32 panRamp = c.panRamp;
    c.volume = volume;
    c.pan = 0;
    c.panRamp = 0;
    // Pan 0 with constant-power gains puts the whole signal in the first channel.
    MixVoice(frames, scratch.Data(), 2, v->sample.Get(), &c);
    // The crossfade frames are rendered ahead of time. Restoring this copy makes the next block
    // start right after frames, so they are played again there.
    const MixCursor kept = c;
    MixVoice(crossfade, scratch.Data() + 2 * frames, 2, v->sample.Get(), &c);
    c = kept;
    c.volume = v->volume;
    c.pan = pan;
    c.panRamp = panRamp;
    for (i32 f = 0; f < frames + crossfade; ++f) {
        // The filter's state is saved after exactly frames inputs, to match the cursor, and
        // restored once the look-ahead is done.
        if (f == frames)
            v->filter.Save(m_filterSave);
        StereoFir::Output y = v->filter.Process(f32(scratch[2 * f]) / 32768.0f);
        buffer[2 * f] += i32(std::round(y.left * 32768.0f));
        buffer[2 * f + 1] += i32(std::round(y.right * 32768.0f));
    }
    // Without a crossfade the loop ends before f reaches frames, so the state is saved here
    // instead.
    if (frames + crossfade == frames)
        v->filter.Save(m_filterSave);
    v->filter.Restore(m_filterSave);
}

void SoftwareMixer::Mix(i32* out, i32 frames) {
    if (!out || frames < 1)
        return;
    ProfilerScope scope;
    scope.BeginLevel1("SoftwareMixer::Mix");
    LockGuard main(m_mainLock);
    FlushInternal();
    if (m_crossfade > frames) {
        // Keeps the fade inside one block: a crossfade of 216 with a block of 100 frames drops to
        // 50. The shorter length stays until it is configured again.
        m_crossfade = frames / 2;
        m_tail.Resize(2 * m_crossfade);
        for (i32& t : m_tail)
            t = 0;
    }
    const i32 crossfade = m_crossfade;

    // Lower priority value first, louder first among equals.
    m_sort.Resize(0);
    for (MixSource* v = m_audible.head; v; v = v->next) {
        const u64 key = Load(&v->playing) ? (u64(v->priority) << 32) - v->volume : ~u64(0);
        m_sort.PushBack({v, key});
    }
    // Insertion sort in place. Equal keys are not swapped, so such voices keep their list order
    // and do not trade slots between blocks.
    for (i32 i = 1; i < m_sort.Count(); ++i) {
        SortEntry e = m_sort[i];
        i32 j = i;
        for (; j > 0 && m_sort[j - 1].key > e.key; --j)
            m_sort[j] = m_sort[j - 1];
        m_sort[j] = e;
    }
    const i32 m = m_sort.Count() < m_slots.Count() ? m_sort.Count() : m_slots.Count();
    for (i32 i = 0; i < m_slots.Count(); ++i)
        m_slots[i] = i < m ? m_sort[i].voice : nullptr;

    TempArray<i32> buffer;
    // The extra frames hold how the voices would have carried on past this block. They become the
    // tail that the next block fades out of, which softens jumps when a voice starts, stops or
    // changes.
    buffer.Resize(2 * (frames + crossfade));
    memset(buffer.Data(), 0, u64(buffer.Count()) * sizeof(i32));
    for (i32 i = 0; i < m; ++i) {
        MixSource* v = m_slots[i];
        Sample* s = v->sample.Get();
        if (!s)
            continue;
        // Voice volume has 24 fractional bits and the master 16: half of each gives 8388608 *
        // 32768 >> 16 = 4194304, a quarter.
        const u32 volume = u32((u64(v->volume) * m_master) >> 16);
        if (v->filterTaps > 0 && v->filterEnabled) {
            RenderFiltered(v, buffer.Data(), frames, crossfade, volume);
        } else {
            v->cursor.volume = volume;
            MixVoice(frames, buffer.Data(), 2, s, &v->cursor);
            const MixCursor kept = v->cursor;
            MixVoice(crossfade, buffer.Data() + 2 * frames, 2, s, &v->cursor);
            v->cursor = kept;
            v->cursor.volume = v->volume;
        }
    }
    for (i32 i = 0; i < m; ++i)
        StopAtEnd(m_slots[i]);

    if (crossfade > 0) {
        i32* b = buffer.Data();
        const i32 step = 65536 / crossfade;
        for (i32 i = 0; i < 2 * crossfade; ++i) {
            // The old tail's weight falls from 256 towards 0. With 216 frames the step is 303, and
            // the last frame still takes 2/256 of the tail.
            const i32 w = 256 - (((i >> 1) * step) >> 8);
            b[i] = b[i] + (i32((i64(m_tail[i]) - b[i]) * w >> 8));
        }
        memcpy(m_tail.Data(), b + 2 * frames, u64(2 * crossfade) * sizeof(i32));
    }
    for (i32 i = 0; i < 2 * frames; ++i)
        out[i] += buffer[i];

    // Voices not heard still move on, stop at their end and lose their filter.
    for (MixSource* v = m_inaudible.head; v;) {
        // Read first because StopAtEnd may move v to the list's tail. A voice met again there is
        // no longer playing and is passed over.
        MixSource* next = v->next;
        if (Load(&v->playing) && v->sample) {
            SkipVoice(frames, v->sample.Get(), &v->cursor);
            if (v->filterTaps) {
                v->filterTaps = 0;
                v->filter.SetLength(0);
            }
            StopAtEnd(v);
        }
        v = next;
    }
    // Voices beyond the slot count keep time, so one that wins a slot later joins where it would
    // have been. The sort array is used because StopAtEnd changes the audible list during the
    // walk.
    for (i32 i = m; i < m_sort.Count(); ++i) {
        MixSource* v = m_sort[i].voice;
        SkipVoice(frames, v->sample.Get(), &v->cursor);
        if (v->filterTaps) {
            v->filterTaps = 0;
            v->filter.SetLength(0);
        }
        StopAtEnd(v);
    }
    scope.EndLevel1();
}
