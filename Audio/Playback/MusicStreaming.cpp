/*
 * Streams long sounds from files or given sources into a mixer. Start puts a MusicStream into a
 * slot and returns a handle; the streaming thread wakes about every 10 ms, opens streams that have
 * only a name, decodes quanta of 256 frames into each ring and frees finished streams. Mix, the
 * consumer, copies quanta out, applies the fade and counts the frames played. m_lock guards the
 * slots, ids and generation, fadeLock guards one stream's fade, and the ring is shared through
 * atomic counters alone. A finished fade-out only sets removeRequest, and the streaming thread
 * then frees the slot.
 */
#include "Audio/Playback/MusicStreaming.h"

#include <cmath>
#include <cstring>

#include "Audio/AudioStream.h"
#include "Core/Assert.h"
#include "Core/Clock.h"
#include "Core/ConfigVar.h"
#include "Core/Log.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"
#include "Core/Thread.h"
#include "IO/Stream.h"
#include "IO/Vfs.h"

namespace {

struct LagSlot {
    // Non-zero: rounds of the streaming thread that take 10 ms or more are logged.
    IntConfigVar variable{"s_logstreaminglags", 0};
    LagSlot() { StaticInit::Mark(StaticInit::kAudioLagVariable); }
};
TS_STATIC_INIT(StaticInit::kAudioLagVariable) LagSlot s_lags;

// The acquire load pairs with the release store: whoever sees the new value also sees everything
// written before it, such as the audio object behind opened.
u32 LoadU32(const u32* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void StoreU32(u32* p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Unlocks on every way out of a scope, early returns included.
struct Guard {
    explicit Guard(SpinLock& l) : lock(l) { lock.Lock(); }
    ~Guard() { lock.Unlock(); }
    SpinLock& lock;
};

}  // namespace

// One stream: the producer (streaming thread) fills quanta [read, write) of the ring and
// publishes write; the consumer (mixing thread) takes them and publishes read.
class MusicStream : public RefCounted {
public:
    ~MusicStream() override = default;

    // Unsigned subtraction stays right when the counters wrap: write 2 and read 0xFFFFFFFF give 3.
    bool Buffered(u32& n) const {
        n = LoadU32(&write) - LoadU32(&read);
        return n > 0;
    }

    RefPtr<AudioStream> audio;  // set once; other threads read it only after opened
    u32 opened = 0;
    RefPtr<Stream> source;
    Array<i16> quanta;       // capacity x channels x 256
    // Both counters only grow and are reduced with mask at each access: with a mask of 255,
    // quantum 256 lands in place 0 again.
    u32 read = 0;
    u32 write = 0;
    u32 mask = 0;
    Mutex producer{true};
    // The rest of a quantum that Mix could use only in part; the next Mix plays it first. Only the
    // consumer touches these three fields.
    Array<i16> leftover;     // one quantum
    i32 leftoverPos = 0;
    i32 leftoverCount = 0;
    i32 channels = 1;
    bool loop = false;
    SpinLock fadeLock;       // level, target, step, volume
    // The level moves by step per frame until it reaches target; a step of 0 means no fade is
    // running. The volume is not applied here, Mix merely reports it.
    f32 level = 1.0f;
    f32 target = 1.0f;
    f32 step = 0.0f;
    f32 volume = 1.0f;
    u32 flags = 0;
    u32 paused = 0;
    i64 played = 0;          // frames, atomic
    // Smoothed play time in seconds, changed by GetPlayTime under m_lock.
    f64 smoothed = 0.0;
    String name;
    u32 handle = 0;
    u32 removeRequest = 0;
};

MusicStreaming::MusicStreaming() = default;

// The thread goes first, so that no round is still decoding while the slots are emptied.
MusicStreaming::~MusicStreaming() {
    StopThread();
    StopAll();
}

bool MusicStreaming::SetRate(i32 rate) {
    if (rate < 1 || rate > 768000)
        return false;
    if (rate == GetRate())
        return true;
    // Decode uses the converters whose rate changes below, so the thread must be joined first.
    StopThread();
    __atomic_store_n(&m_rate, rate, __ATOMIC_RELEASE);
    // Rounded up to whole quanta: 44,100 Hz is 172.3 quanta per second, stored as 173.
    __atomic_store_n(&m_quantaPerSecond, (rate + 255) >> 8, __ATOMIC_RELEASE);
    Guard lock(m_lock);
    for (RefPtr<MusicStream>& s : m_slots)
        if (s && s->audio)
            s->audio->SetOutputRate(u32(rate));
    return true;
}

void MusicStreaming::StartThread() {
    MutexLock lock(&m_threadMutex);
    if (m_thread)
        return;
    // Cleared before the new thread exists, as a flag left from StopThread would end its loop at
    // once.
    StoreU32(&m_stop, 0);
    m_thread = new Thread();
    m_thread->SetName(String("audio streaming"));
    m_thread->SetEntry(Thread::Entry([this](Thread* t) {
        while (LoadU32(&m_stop) == 0 && t->GetStopCounter() == 0) {
            ProfileScope<1> round("MusicStreaming::StreamingThreadWork [Loop]");
            StreamingThreadWork();
            // The pause is cut into 1 ms sleeps so that StopThread need not wait out all 10 ms.
            for (i32 ms = 0; ms < 10 && LoadU32(&m_stop) == 0; ++ms)
                Thread::Sleep(1);
        }
    }));
    if (!m_thread->Start()) {
        m_thread->JoinAndDelete();
        m_thread = nullptr;
    }
}

// Joins while holding m_threadMutex, so the thread's own work must not take that mutex.
void MusicStreaming::StopThread() {
    MutexLock lock(&m_threadMutex);
    if (!m_thread)
        return;
    StoreU32(&m_stop, 1);
    m_thread->JoinAndDelete();
    m_thread = nullptr;
}

// The returned reference keeps the stream alive after m_lock is released, even if its slot is
// freed meanwhile. Comparing the whole handle rejects an old one whose slot has been given to
// another stream.
RefPtr<MusicStream> MusicStreaming::Find(u32 handle) {
    Guard lock(m_lock);
    const u32 index = handle & kHandleMask;
    if (handle == kInvalidHandle || index >= u32(m_slots.Count()))
        return RefPtr<MusicStream>();
    MusicStream* s = m_slots[i32(index)].Get();
    return s && s->handle == handle ? RefPtr<MusicStream>(s) : RefPtr<MusicStream>();
}

void MusicStreaming::FreeSlot(MusicStream* stream) {
    RefPtr<MusicStream> hold;
    {
        Guard lock(m_lock);
        const u32 index = stream->handle & kHandleMask;
        // Set even if the slot is already empty, since a Decode waiting for room watches this
        // flag.
        StoreU32(&stream->removeRequest, 1);
        // Two threads may free the same stream. Only the one that still finds it in the slot
        // clears it, so an id is returned once and a successor in the slot is left alone.
        if (index < u32(m_slots.Count()) && m_slots[i32(index)].Get() == stream) {
            hold = m_slots[i32(index)];
            m_slots[i32(index)] = nullptr;
            m_ids.Free(i32(index));
        }
    }
    // The last reference may go here, outside the lock.
}

bool MusicStreaming::OpenStream(MusicStream* s, Stream* source) {
    RefPtr<AudioStream> audio(new AudioStream(true));
    // Music and ambience convert as the engine's own music stream does: the linear
    // converter's images are audible on tones, from a few kHz up.
    audio->SetPolyResampler(true);
    audio->SetResamplerQuality(false);
    audio->SetOutputRate(u32(GetRate()));
    audio->SetOutputFormat(2, u32(s->channels));
    audio->SetLoop(s->loop);
    bool ok = source ? audio->Open(source) : false;
    if (!ok)
        return false;
    // The audio object is stored only after it opened, and before the flag that lets other threads
    // rely on it.
    s->audio = audio;
    StoreU32(&s->opened, 1);
    return true;
}

// A given source is opened here, as is a named file when m_prefill is set, and failure gives
// kInvalidHandle. Otherwise only the name is kept and the streaming thread opens it, so a missing
// file shows up later, when the handle stops being valid. Neither source nor name fails at once.
u32 MusicStreaming::Start(Stream* source, const String& name, i32 channels, bool loop, u32 flags, f32 fadeIn,
                          f32 volume) {
    if (channels < 1 || channels > 8)
        return kInvalidHandle;
    RefPtr<MusicStream> s(new MusicStream());
    s->channels = channels;
    s->loop = loop;
    s->flags = flags;
    s->volume = std::isfinite(volume) ? volume : 0.0f;
    s->name = name;
    // More quanta than a second's worth: the producer keeps at most that many buffered.
    u32 capacity = 1;
    // The capacity is the next power of two above the quanta per second, so that a mask can
    // replace the modulo: 173 gives 256 and a mask of 255.
    while (capacity <= u32(GetQuantaPerSecond()))
        capacity <<= 1;
    s->mask = capacity - 1;
    s->quanta.Resize(i32(capacity) * channels * kQuantumFrames);
    s->leftover.Resize(channels * kQuantumFrames);
    s->target = 1.0f;
    if (fadeIn > 0.0f && std::isfinite(fadeIn)) {
        s->level = 0.0f;
        // Change per frame: a fade of 2 s at 48,000 Hz adds 1/96,000 each frame.
        s->step = f32(1.0 / (f64(GetRate()) * fadeIn));
    }
    RefPtr<Stream> opened;
    if (!source && m_prefill && !name.IsEmpty()) {
        opened = Vfs::OpenFile(name);
        source = opened.Get();
        if (!source) {
            Log::Printf("couldn't start streaming %s", name.CStr());
            return kInvalidHandle;
        }
    }
    if (source || name.IsEmpty()) {
        s->source = source;
        if (!OpenStream(s.Get(), source)) {
            Log::Printf("couldn't start streaming %s", name.CStr());
            return kInvalidHandle;
        }
    }
    // The stream is not in a slot yet, so no other thread can be decoding or mixing it.
    if (m_prefill && s->audio)
        Decode(s.Get());
    i32 live = 0;
    {
        Guard lock(m_lock);
        const i32 index = m_ids.Alloc();
        const u32 res = u32(index);
        if (!(res <= kHandleMask))
            AssertFailed("res <= HANDLE_MASK", "Audio/Playback/MusicStreaming", __LINE__, 1);
        // The generation runs from 1 to 127 and skips 0, so a handle is never 0 through an empty
        // generation. Slot 5 with generation 3 becomes 0x03000005.
        m_generation = (m_generation + 1) & 0x7F;
        if (m_generation == 0)
            m_generation = 1;
        s->handle = res | (m_generation << 24);
        while (m_slots.Count() <= index)
            m_slots.PushBack(RefPtr<MusicStream>());
        m_slots[index] = s;
        // Outside the lock, live is non-zero only if this start set a new maximum; the logging
        // thus happens without holding the spin lock.
        for (const RefPtr<MusicStream>& slot : m_slots)
            live += slot ? 1 : 0;
        if (live > m_maxLive)
            m_maxLive = live;
        else
            live = 0;
    }
    if (live)
        Log::Printf("Maximum bg sound streaming handles: %d", live);
    StartThread();
    return s->handle;
}

// With a fade-out the stream stays in its slot: Mix lowers the level and requests removal at zero.
// A paused stream is freed at once, because Mix returns before its fade code and the fade would
// not advance.
bool MusicStreaming::Stop(u32 handle, f32 fadeOut) {
    RefPtr<MusicStream> s = Find(handle);
    if (!s)
        return false;
    if (fadeOut > 0.0f && std::isfinite(fadeOut) && LoadU32(&s->paused) == 0) {
        Guard fade(s->fadeLock);
        s->target = 0.0f;
        // The step is sized for a fall from 1 to 0, so a stream at level 0.5 is silent after half
        // of fadeOut.
        s->step = f32(-1.0 / (f64(GetRate()) * fadeOut));
        return true;
    }
    FreeSlot(s.Get());
    return true;
}

bool MusicStreaming::SetVolume(u32 handle, f32 volume) {
    RefPtr<MusicStream> s = Find(handle);
    if (!s)
        return false;
    Guard fade(s->fadeLock);
    s->volume = std::isfinite(volume) ? volume : 0.0f;
    return true;
}

bool MusicStreaming::SetStreamFlags(u32 handle, u32 flags) {
    RefPtr<MusicStream> s = Find(handle);
    if (!s)
        return false;
    __atomic_store_n(&s->flags, flags, __ATOMIC_RELEASE);
    return true;
}

bool MusicStreaming::IsValid(u32 handle) { return Find(handle).Get() != nullptr; }

bool MusicStreaming::Pause(u32 handle) {
    RefPtr<MusicStream> s = Find(handle);
    if (!s)
        return false;
    // A stream paused while it fades out would keep its slot until resumed: it is stopped
    // now, as a fade-out asked of a paused stream is.
    bool fadingOut;
    {
        Guard fade(s->fadeLock);
        fadingOut = s->step < 0.0f && s->target <= 0.0f;
    }
    if (fadingOut) {
        FreeSlot(s.Get());
        return true;
    }
    __atomic_exchange_n(&s->paused, 1u, __ATOMIC_ACQ_REL);
    return true;
}

bool MusicStreaming::Resume(u32 handle) {
    RefPtr<MusicStream> s = Find(handle);
    if (!s)
        return false;
    __atomic_exchange_n(&s->paused, 0u, __ATOMIC_ACQ_REL);
    return true;
}

void MusicStreaming::StopAll() {
    // Holds the last references until the function ends, so that streams are destroyed after
    // m_lock is released.
    Array<RefPtr<MusicStream>> dropped;
    {
        Guard lock(m_lock);
        for (RefPtr<MusicStream>& s : m_slots) {
            if (s) {
                StoreU32(&s->removeRequest, 1);
                dropped.PushBack(s);
            }
            s = nullptr;
        }
        m_ids.Reset();
    }
}

i32 MusicStreaming::LiveStreams() {
    Guard lock(m_lock);
    i32 n = 0;
    for (const RefPtr<MusicStream>& s : m_slots)
        n += s ? 1 : 0;
    return n;
}

// Gives -1 for an unknown handle. While paused the smoothed time stands still.
f32 MusicStreaming::GetPlayTime(u32 handle, f32 latency, f32 dt) {
    RefPtr<MusicStream> s = Find(handle);
    if (!s)
        return -1.0f;
    Guard lock(m_lock);
    if (LoadU32(&s->paused) == 0) {
        const f64 t = f64(__atomic_load_n(&s->played, __ATOMIC_ACQUIRE)) / GetRate() - latency;
        // The gap to the target shrinks by a factor of 4 per latency's worth of time: with latency
        // 0.1 and dt 0.05, k is 1 - 4^-0.5 = 0.5, so half the gap is closed. Without latency k is
        // 1 and the time is taken directly.
        const f64 k = latency > 0.0f ? 1.0 - std::pow(4.0, -f64(dt) / latency) : 1.0;
        s->smoothed += (t - s->smoothed) * k;
    }
    // Before latency seconds have been played the estimate is negative and reported as 0.
    return f32(s->smoothed > 0.0 ? s->smoothed : 0.0);
}

// Tops the ring up to about one second. Quanta the consumer takes meanwhile are not counted; the
// next round replaces them.
void MusicStreaming::Decode(MusicStream* s) {
    const i32 samples = s->channels * kQuantumFrames;
    // Capped at mask because the rate may have risen since Start sized the ring.
    const u32 keep = u32(GetQuantaPerSecond()) < s->mask ? u32(GetQuantaPerSecond()) : s->mask;
    u32 buffered = LoadU32(&s->write) - LoadU32(&s->read);
    for (; buffered < keep; ++buffered) {
        const u32 at = LoadU32(&s->write);
        i16* q = s->quanta.Data() + u64(at & s->mask) * u32(samples);
        i32 got = 0;
        // A failed read becomes a quantum of silence that is still published, so the loop moves
        // on.
        if (!s->audio->Read(q, kQuantumFrames, &got))
            memset(q, 0, u64(samples) * sizeof(i16));
        MutexLock lock(&s->producer);
        // Room is certain while buffered stays below the capacity; the wait only guards
        // against a consumer that fell behind, and gives up on removal or shut-down.
        while (LoadU32(&s->write) - LoadU32(&s->read) > s->mask) {
            if (LoadU32(&s->removeRequest) || LoadU32(&m_stop))
                return;
            Thread::Sleep(1);
        }
        // Only now can Mix see the quantum, after its samples are complete.
        __atomic_add_fetch(&s->write, 1u, __ATOMIC_ACQ_REL);
        if (s->audio->IsAtEnd() && !s->loop)
            break;
    }
}

void MusicStreaming::StreamingThreadWork() {
    ProfilerScope scope;
    scope.BeginLevel1("MusicStreaming::StreamingThreadWork");
    MutexLock work(&m_workMutex);
    // The references allow file opening and decoding without m_lock, which Mix needs; a stream
    // freed meanwhile lives on until the round ends.
    Array<RefPtr<MusicStream>> snapshot;
    {
        Guard lock(m_lock);
        for (const RefPtr<MusicStream>& s : m_slots)
            if (s)
                snapshot.PushBack(s);
    }
    Timer timer;
    timer.Reset();
    timer.Start();
    for (RefPtr<MusicStream>& s : snapshot) {
        if (LoadU32(&m_stop))
            break;
        if (!s->audio && !s->name.IsEmpty()) {
            RefPtr<Stream> file(Vfs::OpenFile(s->name));
            if (!file || !OpenStream(s.Get(), file.Get())) {
                Log::Printf("couldn't start streaming %s", s->name.CStr());
                s->name = String();
                FreeSlot(s.Get());
                continue;
            }
            s->source = file;
        }
        u32 buffered = 0;
        s->Buffered(buffered);
        // A stream that ended by itself is kept until its ring is empty, so that Mix can still
        // take the decoded quanta.
        if (LoadU32(&s->removeRequest) || !s->audio || (s->audio->IsAtEnd() && !s->loop && buffered == 0)) {
            FreeSlot(s.Get());
            continue;
        }
        Decode(s.Get());
    }
    const u32 ms = timer.Stop();
    if (ms >= 10 && s_lags.variable.GetValue() != 0)
        Log::Printf("bufferQuanta took %d msec!", i32(ms));
    scope.EndLevel1();
}

// Returns the frames written, which may be fewer than asked when the ring runs dry; the rest of
// out is left untouched. An index beyond the table gives -1, a handle that no longer matches gives
// 0 and volume 0. Flags and volume are reported even for a paused or unopened stream.
i32 MusicStreaming::Mix(u32 handle, i16* out, i32 frames, f32* volume, u32* flags) {
    RefPtr<MusicStream> s;
    {
        Guard lock(m_lock);
        const u32 index = handle & kHandleMask;
        if (index >= u32(m_slots.Count()))
            return -1;
        MusicStream* slot = m_slots[i32(index)].Get();
        if (!slot || slot->handle != handle) {
            if (volume)
                *volume = 0.0f;
            return 0;
        }
        s = slot;
    }
    if (flags)
        *flags = __atomic_load_n(&s->flags, __ATOMIC_ACQUIRE);
    if (volume) {
        Guard fade(s->fadeLock);
        *volume = s->volume;
    }
    if (!out || frames < 1 || !LoadU32(&s->opened) || LoadU32(&s->paused))
        return 0;
    const i32 ch = s->channels;
    i32 done = 0;
    while (done < frames) {
        if (s->leftoverCount > 0) {
            const i32 n = s->leftoverCount < frames - done ? s->leftoverCount : frames - done;
            memcpy(out + i64(done) * ch, s->leftover.Data() + i64(s->leftoverPos) * ch, u64(n) * ch * sizeof(i16));
            s->leftoverPos += n;
            s->leftoverCount -= n;
            done += n;
            continue;
        }
        u32 buffered = 0;
        if (!s->Buffered(buffered))
            break;
        const u32 at = LoadU32(&s->read);
        const i16* q = s->quanta.Data() + u64(at & s->mask) * u32(ch * kQuantumFrames);
        // For 600 frames and an empty leftover this takes 256, 256 and 88; the other 168 of the
        // third quantum go to leftover and start the next call.
        const i32 n = kQuantumFrames < frames - done ? kQuantumFrames : frames - done;
        memcpy(out + i64(done) * ch, q, u64(n) * ch * sizeof(i16));
        if (n < kQuantumFrames) {
            memcpy(s->leftover.Data(), q + i64(n) * ch, u64(kQuantumFrames - n) * ch * sizeof(i16));
            s->leftoverPos = 0;
            s->leftoverCount = kQuantumFrames - n;
        }
        // Advanced only after both copies, since it hands the place back to the producer for
        // overwriting.
        __atomic_add_fetch(&s->read, 1u, __ATOMIC_ACQ_REL);
        done += n;
    }
    {
        Guard fade(s->fadeLock);
        auto scale = [](i16 v, f32 g) {
            f32 x = std::round(f32(v) * g);
            // Clamped before the conversion, so that values out of range saturate instead of
            // wrapping.
            return i16(x < -32768.0f ? -32768 : x > 32767.0f ? 32767 : i32(x));
        };
        if (s->step == 0.0f) {
            if (s->level != 1.0f)
                for (i64 i = 0; i < i64(done) * ch; ++i)
                    out[i] = scale(out[i], s->level);
        } else {
            // The level changes once per frame, so all channels of a frame get the same gain.
            for (i32 f = 0; f < done; ++f) {
                for (i32 c = 0; c < ch; ++c)
                    out[i64(f) * ch + c] = scale(out[i64(f) * ch + c], s->level);
                s->level += s->step;
                if ((s->step > 0.0f && s->level >= s->target) || (s->step < 0.0f && s->level <= s->target)) {
                    // Rounding can carry the level past its target, so it is set exactly; the
                    // removal test below compares the two for equality.
                    s->level = s->target;
                    s->step = 0.0f;
                }
            }
        }
        // True only after a finished fade-out: a fade-in also begins at 0, but its target is 1.
        if (s->level <= 0.0f && s->level == s->target)
            StoreU32(&s->removeRequest, 1);
    }
    // Counts only delivered frames, so pauses and dry spells do not advance GetPlayTime.
    __atomic_add_fetch(&s->played, i64(done), __ATOMIC_ACQ_REL);
    return done;
}
