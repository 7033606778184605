// The high-level audio engine.
//
// Sections: set-up; samples; music; streams; 3-D; the mix callback; settings.

#include "Audio/HighLevelAudio.h"

#include <math.h>
#include <string.h>

#include "Audio/Audio.h"
#include "Audio/Module.h"
#include "Audio/Playback/PlaybackDevice.h"
#include "Audio/Sample.h"
#include "Core/JobSystem.h"
#include "Core/Log.h"
#include "Core/Profiler.h"
#include "Core/Sort.h"
#include "Core/Thread.h"
#include "IO/MemoryStream.h"
#include "IO/Vfs.h"

namespace {

template <class T>
T Clamp(T v, T lo, T hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The whole file in an own memory stream, or null.
RefPtr<Stream> ReadWhole(const String& name) {
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(name, File::kModeRead, File::kDefaultShare))
        return RefPtr<Stream>();
    Array<u8> bytes;
    if (!Stream::ReadAll(*file, bytes, 0, 0x7FFFFFFF))
        return RefPtr<Stream>();
    RefPtr<MemoryStream> memory(new MemoryStream());
    u32 done = 0;
    if (bytes.Count() && !memory->Write(bytes.Data(), u32(bytes.Count()), &done))
        return RefPtr<Stream>();
    // Writing left the position at the end, but readers start at the beginning. An empty file
    // skips the write and yields an empty stream, not null.
    memory->Seek(0, Stream::kSeekSet);
    return RefPtr<Stream>(memory.Get());
}

}  // namespace

// ---- Set-up ----

HighLevelAudio::HighLevelAudio(i32 voiceCount) : m_player(new ModulePlayer()) {
    // m_audioLock guards the mix state, m_registryLock the samples and the voice ring, m_extraLock
    // the extra mix delegate and its rate, m_musicQueueLock the music requests. The mix callback
    // and SetOutputRate both take m_extraLock inside m_audioLock; the reverse order elsewhere
    // could deadlock with them.
    m_audioLock.Init(true);
    m_registryLock.Init(true);
    m_extraLock.Init(true);
    m_musicQueueLock.Init(true);
    m_musicStream.SetLoop(true);
    m_musicStream.SetPolyResampler(true);
    m_musicStream.SetResamplerQuality(false);
    for (i32 i = 0; i < voiceCount; ++i)
        m_ring.PushBack(m_mixer.CreateSource());
}

HighLevelAudio::~HighLevelAudio() {
    // The device must not call into a half-destroyed engine.
    AttachDevice(nullptr);
    // Both kinds of job use this object: the music job calls its methods and load jobs count down
    // m_pendingLoads. They must end before the members go.
    WaitForMusicQueue();
    WaitForLoads();
    m_streaming.StopAll();
    for (MixSource* v : m_ring)
        m_mixer.DestroySource(v);
    m_ring.Clear();
    m_mixer.SetHrtfSet(nullptr);
    delete m_hrtf;
}

void HighLevelAudio::AttachDevice(PlaybackDevice* device) {
    if (m_device)
        m_device->SetMixCallback(PlaybackDevice::MixDelegate());
    m_device = RefPtr<PlaybackDevice>(device);
    if (device)
        device->SetMixCallback(PlaybackDevice::MixDelegate(this, &HighLevelAudio::MixCallback));
}

// ---- Samples ----

void HighLevelAudio::QueueLoad(const RefPtr<Sample>& sample, const String& name, Stream* source) {
    // Counted before the job is queued, so WaitForLoads cannot see 0 while this load is still to
    // come.
    __atomic_add_fetch(&m_pendingLoads, 1u, __ATOMIC_ACQ_REL);
    RefPtr<Stream> held(source);
    RefPtr<Sample> target = sample;
    u32* pending = &m_pendingLoads;
    Job* job = Job::Alloc();
    // The job holds its own references, so the sample outlives UnloadSound and the stream the
    // caller's reference. The counter is a bare pointer into the engine, hence the wait in the
    // destructor.
    job->SetWork(Job::Callback([target, name, held, pending](Job*) {
        // LoadWav publishes the data with the ready flag last, failed or not.
        const bool ok = held ? target->LoadWav(0, held.Get(), false, 0) : target->LoadWav(0, name, false, 0);
        if (!ok)
            Log::Printf("failed to load sample: %s", name.CStr());
        __atomic_sub_fetch(pending, 1u, __ATOMIC_ACQ_REL);
    }));
    JobSystem::Global()->Add(job, Job::kLong);
}

// Returns at once, with a new sample still loading. The entry is stored under the lock, so a
// second request for the name shares the sample. A failed load keeps its entry too and is not
// tried again until UnloadSound removes it.
RefPtr<Sample> HighLevelAudio::LoadSound(const String& name) {
    MutexLock lock(&m_registryLock);
    const HashInsertResult r = m_registry.FindOrInsert(name);
    if (!r.inserted)
        return m_registry.ValueAt(r.index);
    RefPtr<Sample> sample(new Sample());
    m_registry.ValueAt(r.index) = sample;
    QueueLoad(sample, name, nullptr);
    return sample;
}

// For a name already in the registry the source is ignored and the existing sample returned.
RefPtr<Sample> HighLevelAudio::LoadSound(const String& name, Stream* source) {
    MutexLock lock(&m_registryLock);
    const HashInsertResult r = m_registry.FindOrInsert(name);
    if (!r.inserted)
        return m_registry.ValueAt(r.index);
    RefPtr<Sample> sample(new Sample());
    m_registry.ValueAt(r.index) = sample;
    QueueLoad(sample, name, source);
    return sample;
}

bool HighLevelAudio::UnloadSound(const String& name) {
    MutexLock lock(&m_registryLock);
    return m_registry.Remove(name);
}

// Lends the calling thread to the job system and sleeps only when there is no job to run. The
// caller must hold no lock that a job could need.
void HighLevelAudio::WaitForLoads() {
    while (__atomic_load_n(&m_pendingLoads, __ATOMIC_ACQUIRE) != 0) {
        if (!JobSystem::Global()->RunOne())
            Thread::Sleep(1);
    }
}

// The first call for a name only starts the load: it returns true, but nothing is heard until a
// later call finds the sample ready. Voices are taken in turn, whether or not their last sound has
// ended; with 8 voices the ninth sound takes over the first.
bool HighLevelAudio::PlaySound(const String& name, f32 volume, f32 pan, f32 pitch) {
    RefPtr<Sample> sample = LoadSound(name);
    if (!sample)
        return false;
    if (m_ring.Count() == 0 || !sample->IsReady())
        return true;
    MutexLock lock(&m_registryLock);
    MixSource* v = m_ring[m_nextVoice];
    m_nextVoice = (m_nextVoice + 1) % m_ring.Count();
    // One lock spans all the settings, so the mixer cannot start the sample with the volume, pan
    // or pitch of the voice's previous sound.
    m_mixer.LockQueue();
    m_mixer.SetSampleLocked(v, sample.Get());
    m_mixer.SetVolumeLocked(v, volume);
    m_mixer.SetPanLocked(v, pan);
    m_mixer.SetPitchLocked(v, pitch);
    m_mixer.PlayLocked(v, true);
    m_mixer.UnlockQueue();
    return true;
}

void HighLevelAudio::Flush() { PROFILE_SCOPE(2, "HighLevelAudio::Flush"); }

void HighLevelAudio::DumpStatistics() {
    MutexLock lock(&m_registryLock);
    // One line per sample in name order, whatever the hash order.
    Array<i32> order;
    for (i32 i = 0; i < m_registry.Count(); ++i)
        order.PushBack(i);
    QuickSort(order.Data(), 0, order.Count() - 1,
              [this](i32 a, i32 b) { return m_registry.KeyAt(a) < m_registry.KeyAt(b); });
    f64 total = 0;
    for (i32 i : order) {
        const Sample* s = m_registry.ValueAt(i).Get();
        if (!s || !s->IsReady())
            continue;
        const f64 mb = f64(s->data.Count()) / (1024.0 * 1024.0);
        total += mb;
        Log::Printf("sample size=%4.2lf MB length: %d samples (rate %d bits %d channels %d) loop: %d name: %s", mb,
                    i32(s->length), i32(s->rate), i32(s->bits), i32(s->channels), i32(s->loop),
                    m_registry.KeyAt(i).CStr());
    }
    Log::Printf("total: %d samples %0.2lf MB", m_registry.Count(), total);
}

// ---- Music ----

bool HighLevelAudio::IsStreamedName(const String& name) {
    // The comparison is case-sensitive and needs no dot: "a.wav" and "awav" match, while "a.Wav"
    // does not and is tried as a module.
    static const char* kEndings[] = {"wav", "WAV", "kwl", "KWL", "mood", "MOOD"};
    const char* text = name.CStr();
    const size_t n = strlen(text);
    for (const char* e : kEndings) {
        const size_t k = strlen(e);
        if (n >= k && memcmp(text + n - k, e, k) == 0)
            return true;
    }
    return false;
}

// Picks a MusicStreaming stream or a ModulePlayer module by the name. The file is read, and a
// module parsed, before m_audioLock is taken, because the mix callback needs that lock and would
// be held up by the loading. A failure up to that point leaves the current music playing.
bool HighLevelAudio::PlayMusic(const String& fileName, bool loop, f32 fadeSeconds) {
    if (IsStreamedName(fileName)) {
        RefPtr<Stream> memory = ReadWhole(fileName);
        if (!memory)
            return false;
        MutexLock lock(&m_audioLock);
        // The old stream fades out while the new one fades in; both stay in m_streams and are
        // mixed together meanwhile.
        if (m_musicHandle != ~0u)
            m_streaming.Stop(m_musicHandle, fadeSeconds);
        m_player->Stop(fadeSeconds);
        const u32 handle = m_streaming.Start(memory.Get(), fileName, 2, loop, 0, fadeSeconds, 1.0f);
        // ~0u stands for no streamed music in m_musicHandle, so an invalid handle is mapped to it.
        m_musicHandle = handle == MusicStreaming::kInvalidHandle ? ~0u : handle;
        if (handle != MusicStreaming::kInvalidHandle)
            m_streams.PushBack(handle);
        m_framesPlayed = 0;
        return handle != MusicStreaming::kInvalidHandle;
    }
    RefPtr<Stream> memory = ReadWhole(fileName);
    RefPtr<Module> module(new Module());
    if (!memory || !module->Load(memory.Get(), Module::kDetect, 0))
        return false;
    MutexLock lock(&m_audioLock);
    if (m_musicHandle != ~0u) {
        m_streaming.Stop(m_musicHandle, fadeSeconds);
        m_musicHandle = ~0u;
    }
    m_player->SetSampleRate(u32(m_rate));
    if (!m_player->SetModule(module.Get()))
        return false;
    m_player->SetEndBehaviour(!loop, 0.0f);
    m_player->Play(fadeSeconds);
    m_framesPlayed = 0;
    return true;
}

// Stops the module, m_musicStream and the streamed music alike. The handle is forgotten at once,
// but its stream stays in m_streams and can still be mixed while it fades.
void HighLevelAudio::StopMusic(f32 fadeSeconds) {
    MutexLock lock(&m_audioLock);
    m_framesPlayed = 0;
    m_player->Stop(fadeSeconds);
    m_musicStream.Close();
    if (m_musicHandle != ~0u)
        m_streaming.Stop(m_musicHandle, fadeSeconds);
    m_musicHandle = ~0u;
}

u32 HighLevelAudio::GetMusicHandle() {
    MutexLock lock(&m_audioLock);
    return m_musicHandle;
}

// The running flag is set here and cleared in RunMusicQueue under the lock that guards the queue.
// A request therefore either meets a job that will look at the queue again or starts a new one;
// none is left behind.
void HighLevelAudio::EnqueueMusic(const MusicRequest& request) {
    MutexLock lock(&m_musicQueueLock);
    m_musicQueue.PushBack(request);
    if (m_musicJobRunning)
        return;
    // One job drains the requests in order; the next request starts one only when it ended.
    m_musicJobRunning = 1;
    Job* job = Job::Alloc();
    job->SetWork(Job::Callback(this, &HighLevelAudio::RunMusicQueue));
    JobSystem::Global()->Add(job, Job::kLong);
}

void HighLevelAudio::QueueMusic(const String& fileName, bool loop, f32 fadeSeconds) {
    MusicRequest r;
    r.name = fileName;
    r.loop = loop;
    r.fade = fadeSeconds;
    EnqueueMusic(r);
}

void HighLevelAudio::QueueStopMusic(f32 fadeSeconds) {
    MusicRequest r;
    r.stop = true;
    r.fade = fadeSeconds;
    EnqueueMusic(r);
}

void HighLevelAudio::RunMusicQueue(Job*) {
    for (;;) {
        Array<MusicRequest> batch;
        {
            MutexLock lock(&m_musicQueueLock);
            if (m_musicQueue.Count() == 0) {
                m_musicJobRunning = 0;
                return;
            }
            // The batch is copied so that the lock is free while files load; requests queued
            // meanwhile are taken in the next round. The result of PlayMusic is dropped, so the
            // caller of QueueMusic does not learn of a failure.
            batch = m_musicQueue;
            m_musicQueue.Clear();
        }
        for (const MusicRequest& r : batch) {
            if (r.stop)
                StopMusic(r.fade);
            else
                PlayMusic(r.name, r.loop, r.fade);
        }
    }
}

// The flag falls only once the queue is empty, so this waits for all requests. It must not be
// called with m_audioLock held, since PlayMusic and StopMusic need it.
void HighLevelAudio::WaitForMusicQueue() {
    for (;;) {
        {
            MutexLock lock(&m_musicQueueLock);
            if (!m_musicJobRunning)
                return;
        }
        if (!JobSystem::Global()->RunOne())
            Thread::Sleep(1);
    }
}

// ---- Streams ----

u32 HighLevelAudio::PlayStream(const String& fileName, bool loop, u32 flag, f32 fadeIn, f32 volume) {
    // The stream is heard only after its handle joins m_streams, the list the mix callback walks.
    const u32 handle = m_streaming.Start(nullptr, fileName, 2, loop, flag, fadeIn, volume);
    MutexLock lock(&m_audioLock);
    if (handle != MusicStreaming::kInvalidHandle)
        m_streams.PushBack(handle);
    return handle;
}

u32 HighLevelAudio::PlayStream(Stream* source, bool loop, u32 flag, f32 fadeIn, f32 volume) {
    const u32 handle = m_streaming.Start(source, String(), 2, loop, flag, fadeIn, volume);
    MutexLock lock(&m_audioLock);
    if (handle != MusicStreaming::kInvalidHandle)
        m_streams.PushBack(handle);
    return handle;
}

void HighLevelAudio::StopFlaggedStreams() {
    MutexLock lock(&m_audioLock);
    for (u32 handle : m_streams) {
        u32 flags = 0;
        // Mix with no buffer and 0 frames serves only to fetch the flags. The test is for exactly
        // 1, so music (flag 0) and streams with other flags play on.
        if (m_streaming.Mix(handle, nullptr, 0, nullptr, &flags) == 0 && flags == 1)
            m_streaming.Stop(handle, 0.0f);
    }
}

// These calls do not take m_audioLock. The handle of a stopped stream stays in m_streams until a
// mix callback finds it invalid.
bool HighLevelAudio::StopStream(u32 handle, f32 fadeSeconds) { return m_streaming.Stop(handle, fadeSeconds); }
bool HighLevelAudio::PauseStream(u32 handle) { return m_streaming.Pause(handle); }
bool HighLevelAudio::ResumeStream(u32 handle) { return m_streaming.Resume(handle); }
bool HighLevelAudio::SetStreamVolume(u32 handle, f32 volume) { return m_streaming.SetVolume(handle, volume); }
bool HighLevelAudio::IsStreamValid(u32 handle) { return m_streaming.IsValid(handle); }

// ---- 3-D ----

bool HighLevelAudio::EnableHrtf(bool on) {
    // The new set is read for the current output rate before the lock is taken; if that fails, the
    // set in use stays.
    HrtfSet* fresh = nullptr;
    if (on) {
        fresh = new HrtfSet();
        if (!fresh->ReadForRate(GetOutputRate())) {
            delete fresh;
            return false;
        }
    }
    HrtfSet* old;
    {
        // The set is swapped whole: Update3D and the mix never see one being rebuilt.
        MutexLock lock(&m_audioLock);
        old = m_hrtf;
        m_hrtf = fresh;
        m_hrtfEnabled = on ? 1 : 0;
        m_mixer.SetHrtfSet(fresh);
    }
    delete old;
    return true;
}

bool HighLevelAudio::IsHrtfEnabled() {
    MutexLock lock(&m_audioLock);
    return m_hrtfEnabled != 0;
}

// Derives volume, pan, pitch and filter from the source's place relative to the listener. With a
// null voice it only computes, for callers that want the returned volume or placed. queueLocked
// means the caller already holds the mixer's queue lock.
f32 HighLevelAudio::Update3D(MixSource* voice, const Placement& p, bool queueLocked, Placed* placed) {
    MutexLock lock(&m_audioLock);
    Geom::Vec3 d = p.position - m_listenerPosition;
    f32 r = d.Length();
    // Written as a negation so that a NaN distance is caught too; r is a divisor below.
    if (!(r >= 0.001f))
        r = 0.001f;
    f32 pitch = p.pitch;
    const bool moving = p.velocity.x != 0 || p.velocity.y != 0 || p.velocity.z != 0;
    if (p.doppler > 0.0f && moving) {
        auto limited = [&](f32 v) {
            const f32 m = Clamp(fabsf(v) * p.doppler, 0.0f, kMaxDopplerSpeed);
            return v > 0 ? m : v < 0 ? -m : 0.0f;
        };
        // d points from listener to source: a positive vs is a source moving away, which lowers
        // the pitch, and a positive vl a listener approaching, which raises it. With a still
        // listener, vs at a tenth of kSpeedOfSound gives 1 / 1.1 = 0.909.
        const f32 vs = limited(p.velocity.Dot(d) / r);
        const f32 vl = limited(m_listenerVelocity.Dot(d) / r);
        f32 ratio = (kSpeedOfSound + vl) / (kSpeedOfSound + vs);
        if (!(ratio >= 0.001f))
            ratio = 0.001f;
        pitch *= ratio;
    }
    const Geom::Mat3 m = m_listenerOrientation.ToMat3();
    Geom::Vec3 dir(d.Dot(m.rows[0]) / r, d.Dot(m.rows[1]) / r, d.Dot(m.rows[2]) / r);
    // far == near would divide by zero: everything nearer is full, the rest silent.
    const f32 span = p.farDistance - p.nearDistance;
    f32 t = span > 0.0f ? Clamp((r - p.nearDistance) / span, 0.0f, 1.0f) : (r <= p.nearDistance ? 0.0f : 1.0f);
    // A negative exponent would turn the 0 at the far distance into infinity. Exponent 0 switches
    // the falloff off: powf(0, 0) is 1, so the source keeps its volume even past farDistance.
    const i32 rolloff = p.rolloff < 0 ? 0 : p.rolloff;
    // Near 10, far 110 and r = 60 give t = 0.5; a rolloff of 2 then scales the volume by 0.25.
    f32 volume = powf(1.0f - t, f32(rolloff)) * p.volume;
    f32 pan = 0.5f, blend = 0.0f;
    // Up to panDistance the sound is centred, and direction fades in up to blendDistance, so a
    // source passing close by does not jump from side to side. With distances 2 and 6 and r = 3,
    // blend is 0.25 and a raw pan of 1 becomes 0.625.
    if (r > p.panDistance) {
        pan = 0.5f - 0.5f * dir.y;
        if (r <= p.blendDistance) {
            f32 den = p.blendDistance - p.panDistance;
            if (den == 0.0f)
                den = 1.0f;
            blend = (r - p.panDistance) / den;
            pan = 0.5f + (pan - 0.5f) * blend;
        } else {
            blend = 1.0f;
        }
    }
    const bool hrtf = volume != 0.0f && m_hrtfEnabled && m_hrtf;
    Array<f32> left, right;
    if (hrtf) {
        // Angles are in degrees: azimuth is 0 along the listener's x axis and -90 along y;
        // elevation is 90 along z and 0 level with the listener.
        const f32 azimuth = (dir.x == 0.0f && dir.y == 0.0f) ? 0.0f : -atan2f(dir.y, dir.x) * 57.29578f;
        const f32 len = dir.Length();
        const f32 elevation = 90.0f - acosf(Clamp(len > 0 ? dir.z / len : 0.0f, -1.0f, 1.0f)) * 57.29578f;
        m_hrtf->GetResponse(left, right, elevation, azimuth);
        // Direction is weakened by fading the taps to 0, except the last, which moves towards
        // 0.707107, half the power for each ear. At blend 0.25 a last tap of 0.1 becomes 0.555.
        if (blend < 1.0f) {
            for (Array<f32>* side : {&left, &right}) {
                const i32 n = side->Count();
                for (i32 i = 0; i + 1 < n; ++i)
                    (*side)[i] *= blend;
                if (n)
                    (*side)[n - 1] = 0.707107f + ((*side)[n - 1] - 0.707107f) * blend;
            }
        }
    }
    if (voice) {
        if (!queueLocked)
            m_mixer.LockQueue();
        m_mixer.SetVolumeLocked(voice, volume);
        m_mixer.SetPanLocked(voice, pan);
        m_mixer.SetPitchLocked(voice, pitch);
        if (hrtf)
            m_mixer.SetFilterLocked(voice, left.Data(), u32(left.Count()), right.Data(), u32(right.Count()));
        if (!queueLocked)
            m_mixer.UnlockQueue();
    }
    if (placed)
        *placed = Placed{volume, pan, pitch, blend, hrtf};
    return volume;
}

// The envelope's entries are spread evenly over the sample and scaled from 0 ... 255 to 0 ... 1.
// For 100 entries over 2 seconds, 0.505 s gives x = 25.25; neighbours 51 and 102 (0.2 and 0.4)
// then yield 0.25. Times outside the envelope give 0.
f32 HighLevelAudio::LoudnessAt(const Sample* sample, f32 seconds) {
    if (!sample || !sample->IsReady() || sample->length == 0 || sample->rate == 0 || sample->envelope.Count() == 0)
        return 0.0f;
    const i32 count = sample->envelope.Count();
    const f64 x = f64(count) * (f64(seconds) * f64(sample->rate) / f64(sample->length));
    const i64 index = i64(x < 0 ? x - 0.5 : x + 0.5);
    if (index < 0 || index >= count)
        return 0.0f;
    const f64 a = sample->envelope[i32(index)] / 255.0;
    const f64 b = index + 1 < count ? sample->envelope[i32(index + 1)] / 255.0 : 0.0;
    const f64 frac = x - f64(index);
    return f32(frac > 0 ? a + (b - a) * frac : a);
}

// The time comes from the stream and the envelope from the sample, so both must hold the same
// sound.
HighLevelAudio::Loudness HighLevelAudio::GetLoudness(u32 handle, const Sample* sample, f32 latencySeconds, f32 dtSeconds) {
    f32 time = m_streaming.GetPlayTime(handle, latencySeconds, dtSeconds);
    if (time < 0.0f)
        time = 0.0f;
    return Loudness{LoudnessAt(sample, time), time};
}

// ---- The mix callback ----

f64 HighLevelAudio::NextDither() {
    // Steps a two-word generator and returns a value from 0 up to, but not including, 1. The
    // second word needs m_dither[0] as it was before the step, hence the copy. The state has no
    // lock of its own; the mix callback calls this under m_audioLock.
    const u64 old = m_dither[0];
    const u64 s1 = m_dither[1];
    m_dither[0] += ((s1 ^ 0xFC93A7ACD7858525ull) >> 1) | (s1 << 63);
    const u64 x = old ^ 0x8311457B90BBCD81ull;
    m_dither[1] += (x << 55) | (x >> 9);
    return f64(u32(m_dither[1])) * (1.0 / 4294967296.0);
}

void HighLevelAudio::MixCallback(i16* out, u32 frames, PlaybackDeviceInfo* info) {
    const i32 channels = info && info->channels == 1 ? 1 : 2;
    // Tested before the lock, so a disabled engine gives silence without waiting for it.
    if (!__atomic_load_n(&m_enabled, __ATOMIC_ACQUIRE) || !info) {
        memset(out, 0, u64(frames) * u64(channels) * sizeof(i16));
        return;
    }
    MutexLock lock(&m_audioLock);
    if (info->rate > 0)
        m_rate = info->rate;
    m_blockSeconds = (info->reserved & 1) && m_rate > 0 ? f32(frames) / f32(m_rate) : info->blockSeconds;
    m_mix.Resize(i32(frames) * 2);
    // The sum is kept in 32-bit stereo and clipped at the end, so a peak above 16 bits can still
    // be pulled back by a later source.
    i32* mix = m_mix.Data();
    memset(mix, 0, u64(frames) * 2 * sizeof(i32));
    m_mixer.Mix(mix, i32(frames));
    {
        MutexLock extra(&m_extraLock);
        if (m_extraMix.IsSet())
            m_extraMix(mix, frames, m_extraRate);
    }
    // A pause silences the module, m_musicStream and streams below, but not the voices, the extra
    // mix or the float source.
    if (m_playbackEnabled && m_player->Render(i32(frames), mix, 2))
        m_framesPlayed += frames;
    if (m_floatSource.IsSet()) {
        m_floatScratch.Resize(i32(frames) * 2);
        memset(m_floatScratch.Data(), 0, u64(frames) * 2 * sizeof(f32));
        m_floatSource(m_floatScratch.Data(), frames);
        for (u32 i = 0; i < frames * 2; ++i) {
            // The dither stays within -0.49 ... 0.49, less than half a step, so silence and other
            // whole values round to themselves. A value of 0.3 becomes 1 when d reaches 0.2, about
            // 30% of the time.
            const f64 d = NextDither() * 0.98 - 0.49;
            const f64 v = f64(m_floatScratch[i32(i)]) * m_musicGain * 32767.0 + d;
            const f64 rounded = v < 0 ? ceil(v - 0.5) : floor(v + 0.5);
            mix[i] += i32(Clamp(rounded, -32768.0, 32767.0));
        }
    }
    m_streamScratch.Resize(i32(frames) * 2);
    if (m_playbackEnabled && m_musicStream.IsOpen()) {
        // Repeated in each callback to follow the device; AudioStream sets its converter up again
        // only when a value differs.
        m_musicStream.SetOutputRate(u32(m_rate));
        m_musicStream.SetOutputFormat(2, 2);
        i32 got = 0;
        if (m_musicStream.Read(m_streamScratch.Data(), i32(frames), &got) && got > 0) {
            const i16* s = m_streamScratch.Data();
            // The gain is 16.16 fixed point: a sample of 10,000 at gain 32,768 gives 5,000. The
            // product can exceed 32 bits, hence i64.
            for (i32 i = 0; i < got * 2; ++i)
                mix[i] += i32((i64(s[i]) * i64(m_fileMusicGain)) >> 16);
            m_framesPlayed += got;
        }
    }
    // Two music streams overlap during a crossfade, but their frames must count once.
    bool counted = false;
    i32 kept = 0;
    for (i32 k = 0; k < m_streams.Count(); ++k) {
        const u32 handle = m_streams[k];
        // Streams that ended (or were stopped) leave the list.
        if (!m_streaming.IsValid(handle))
            continue;
        // Kept before the pause test, so a paused stream is not forgotten. kept never passes k,
        // which lets the list be compacted in place.
        m_streams[kept++] = handle;
        const bool current = handle == m_musicHandle;
        // While paused, m_keepStreams lets streams other than the current music play on.
        if (!m_playbackEnabled && (!m_keepStreams || current))
            continue;
        f32 volume = 1.0f;
        u32 flags = 0;
        const i32 got = m_streaming.Mix(handle, m_streamScratch.Data(), i32(frames), &volume, &flags);
        if (got <= 0)
            continue;
        // Limiting the product to 1 means a stream can be lowered but not boosted. Volume 0.5 with
        // gain 0.8 gives 0.4, or 26,214 in 16.16.
        const f32 g = Clamp(volume * (flags == 0 ? m_musicGain : m_effectsGain), 0.0f, 1.0f);
        const i64 gain = i64(g * 65536.0f + 0.5f);
        const i16* s = m_streamScratch.Data();
        for (i32 i = 0; i < got * 2; ++i)
            mix[i] += i32((i64(s[i]) * gain) >> 16);
        if (flags == 0 && !counted) {
            m_framesPlayed += got;
            counted = true;
        }
    }
    m_streams.Resize(kept);
    if (channels == 1) {
        // Mono is the mean of both sides, taken before the clamp: 40,000 and 20,000 give 30,000.
        for (u32 i = 0; i < frames; ++i)
            out[i] = i16(Clamp((mix[2 * i] + mix[2 * i + 1]) / 2, -32768, 32767));
    } else {
        ClampToInt16(2, i32(frames), out, mix);
    }
}

// ---- Settings ----

void HighLevelAudio::SetOutputRate(i32 rate) {
    if (rate < 1)
        return;
    MutexLock lock(&m_audioLock);
    m_rate = rate;
    m_player->SetSampleRate(u32(rate));
    m_mixer.SetOutputRate(rate);
    m_streaming.SetRate(rate);
    {
        MutexLock extra(&m_extraLock);
        m_extraRate = rate;
    }
    // The delegate runs with m_audioLock held, so it must not wait for a thread that needs that
    // lock.
    if (m_onRateChange.IsSet())
        m_onRateChange(rate);
}

i32 HighLevelAudio::GetOutputRate() {
    MutexLock lock(&m_audioLock);
    return m_rate;
}

void HighLevelAudio::Pause(bool keepStreams) {
    MutexLock lock(&m_audioLock);
    m_playbackEnabled = 0;
    m_keepStreams = keepStreams ? 1 : 0;
}

void HighLevelAudio::Resume() {
    MutexLock lock(&m_audioLock);
    m_playbackEnabled = 1;
}

void HighLevelAudio::TogglePause(bool keepStreams) {
    MutexLock lock(&m_audioLock);
    m_playbackEnabled = m_playbackEnabled ? 0 : 1;
    m_keepStreams = keepStreams ? 1 : 0;
}

void HighLevelAudio::SetPlaybackSpeed(f32 speed) {
    MutexLock lock(&m_audioLock);
    m_playbackSpeed = speed;
    AudioGlobals* g = AudioGlobals::Get();
    if (g && g->device)
        g->device->SetPlaybackSpeed(speed);
}

// Scales the float source and the streams with flag 0; m_musicStream has its own gain, set by
// SetFileMusicGain.
void HighLevelAudio::SetMusicGain(f32 gain) {
    MutexLock lock(&m_audioLock);
    m_musicGain = gain;
}

void HighLevelAudio::SetEffectsStreamGain(f32 gain) {
    MutexLock lock(&m_audioLock);
    m_effectsGain = gain;
}

void HighLevelAudio::SetFileMusicGain(u32 gain) {
    MutexLock lock(&m_audioLock);
    // At most 256: the scaled samples stay far inside the 32-bit mix.
    m_fileMusicGain = gain < 65536u * 256u ? gain : 65536u * 256u;
}

void HighLevelAudio::SetCrossfadeLength(i32 frames) {
    MutexLock lock(&m_audioLock);
    m_mixer.SetCrossfadeLength(frames);
}

// The three values change together under the lock Update3D takes, so a placement never mixes old
// and new ones.
void HighLevelAudio::SetListener(const Geom::Vec3& position, const Geom::Vec3& velocity, const Geom::Quat& orientation) {
    MutexLock lock(&m_audioLock);
    m_listenerPosition = position;
    m_listenerVelocity = velocity;
    m_listenerOrientation = orientation;
}

void HighLevelAudio::SetRateChangeDelegate(const RateDelegate& d) {
    MutexLock lock(&m_audioLock);
    m_onRateChange = d;
}

void HighLevelAudio::SetFloatSource(const FloatSourceDelegate& d) {
    MutexLock lock(&m_audioLock);
    m_floatSource = d;
}

// Only m_extraLock is taken, so this waits for a running extra mix but not for the rest of the
// callback.
void HighLevelAudio::SetExtraMix(const ExtraMixDelegate& d) {
    MutexLock lock(&m_extraLock);
    m_extraMix = d;
}

i64 HighLevelAudio::GetFramesPlayed() {
    MutexLock lock(&m_audioLock);
    return m_framesPlayed;
}
