#pragma once

#include "Audio/AudioStream.h"
#include "Audio/HrtfSet.h"
#include "Audio/ModulePlayer.h"
#include "Audio/Playback/MusicStreaming.h"
#include "Audio/SoftwareMixer.h"
#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Geom/Quat.h"
#include "Geom/Vector.h"

class Job;
class PlaybackDevice;
class Sample;
class Stream;
struct PlaybackDeviceInfo;

// The front object a program makes sound with: a software mixer with a ring of voices for
// fire-and-forget sounds, a registry of named samples loaded on the job system, music
// (tracker modules through a ModulePlayer; wav, kwl and mood files through
// MusicStreaming), streams, 3-D placement with an optional HRTF set, and the mix callback
// a playback device calls on its mixing thread. Music read from the engine's own
// AudioStream (looping, converted to the device rate by the polynomial resampler) is
// mixed with the file-music gain.
//
// A sample is handed to the mixer only once its load has published it (its ready flag,
// stored with release order after the data, read with acquire order): a sound asked for
// while its sample loads plays nothing. Queued music requests run in order on one job.
// The destructor waits for running loads and music jobs and detaches the device first.
class HighLevelAudio : public RefCounted {
public:
    using RateDelegate = Delegate<void(i32)>;
    // Fills frames stereo float frames.
    using FloatSourceDelegate = Delegate<void(f32*, u32)>;
    // The 32-bit stereo mix, its frames and the extra-mix rate.
    using ExtraMixDelegate = Delegate<void(i32*, u32, i32)>;

    // 3-D parameters of Update3D.
    struct Placement {
        Geom::Vec3 position{0, 0, 0};
        Geom::Vec3 velocity{0, 0, 0};
        f32 volume = 1.0f;
        f32 pitch = 1.0f;
        f32 nearDistance = 1.0f;
        f32 farDistance = 100.0f;
        i32 rolloff = 1;
        f32 panDistance = 0.0f;
        f32 blendDistance = 0.0f;
        f32 doppler = 0.0f;
    };
    // What Update3D worked out (and queued).
    struct Placed {
        f32 volume;
        f32 pan;
        f32 pitch;
        f32 blend;
        bool hrtf;
    };
    struct Loudness {
        f32 loudness;
        f32 time;
    };

    static constexpr f32 kSpeedOfSound = 343.3f;
    static constexpr f32 kMaxDopplerSpeed = 343.29898f;

    explicit HighLevelAudio(i32 voiceCount);
    ~HighLevelAudio() override;

    // Installs the mix callback on the device (null detaches from the current one).
    void AttachDevice(PlaybackDevice* device);
    void MixCallback(i16* out, u32 frames, PlaybackDeviceInfo* info);

    // Plays the named sample (loading it when it is not registered) on the ring's next
    // voice. True when the registry has the sample, loaded or not.
    bool PlaySound(const String& name, f32 volume, f32 pan, f32 pitch);
    // The registered sample, or a new one whose file load is queued (the sample may still
    // be loading). The stream variant loads from the stream instead of the file.
    RefPtr<Sample> LoadSound(const String& name);
    RefPtr<Sample> LoadSound(const String& name, Stream* source);
    bool UnloadSound(const String& name);
    // Returns when no load is running.
    void WaitForLoads();
    void Flush();
    void DumpStatistics();

    // Names ending in wav, WAV, kwl, KWL, mood or MOOD are streamed; anything else is a
    // tracker module.
    bool PlayMusic(const String& fileName, bool loop, f32 fadeSeconds);
    void StopMusic(f32 fadeSeconds);
    void QueueMusic(const String& fileName, bool loop, f32 fadeSeconds);
    void QueueStopMusic(f32 fadeSeconds);
    // Returns when every queued music request has run.
    void WaitForMusicQueue();
    u32 GetMusicHandle();
    ModulePlayer* GetModulePlayer() { return m_player.Get(); }
    // Not thread-safe: the mix callback reads it under the audio mutex, so open, seek or
    // close it only while no device mixes. StopMusic closes it.
    AudioStream& GetMusicStream() { return m_musicStream; }

    u32 PlayStream(const String& fileName, bool loop, u32 flag, f32 fadeIn, f32 volume);
    u32 PlayStream(Stream* source, bool loop, u32 flag, f32 fadeIn, f32 volume);
    bool StopStream(u32 handle, f32 fadeSeconds);
    bool PauseStream(u32 handle);
    bool ResumeStream(u32 handle);
    bool SetStreamVolume(u32 handle, f32 volume);
    bool IsStreamValid(u32 handle);
    // Stops every stream whose flag is 1.
    void StopFlaggedStreams();

    // Loads "HRIR/hrir_<rate>.dat" for on; false (flag unchanged) when that fails.
    bool EnableHrtf(bool on);
    bool IsHrtfEnabled();
    // Places a voice relative to the listener and queues its volume, pan, pitch (and HRTF
    // filter); returns the volume factor.
    f32 Update3D(MixSource* voice, const Placement& placement, bool queueLocked, Placed* placed = nullptr);
    // The loudness of a sample at the smoothed play time of a stream.
    Loudness GetLoudness(u32 handle, const Sample* sample, f32 latencySeconds, f32 dtSeconds);
    // The loudness envelope of a sample at a time (seconds); 0 past it or for an empty one.
    static f32 LoudnessAt(const Sample* sample, f32 seconds);

    void SetOutputRate(i32 rate);
    i32 GetOutputRate();
    void SetEnabled(bool enabled) { __atomic_store_n(&m_enabled, enabled ? 1u : 0u, __ATOMIC_RELEASE); }
    void Pause(bool keepStreams);
    void Resume();
    void TogglePause(bool keepStreams);
    void SetPlaybackSpeed(f32 speed);
    void SetMusicGain(f32 gain);
    void SetEffectsStreamGain(f32 gain);
    // 16.16 (65536 is unity, at most 256.0), for the music read from the AudioStream.
    void SetFileMusicGain(u32 gain);
    void SetCrossfadeLength(i32 frames);
    void SetListener(const Geom::Vec3& position, const Geom::Vec3& velocity, const Geom::Quat& orientation);
    void SetRateChangeDelegate(const RateDelegate& d);
    void SetFloatSource(const FloatSourceDelegate& d);
    void SetExtraMix(const ExtraMixDelegate& d);

    SoftwareMixer& GetMixer() { return m_mixer; }
    MixSource* GetVoice(i32 i) { return i >= 0 && i < m_ring.Count() ? m_ring[i] : nullptr; }
    i64 GetFramesPlayed();
    // The next dither value in [0, 1).
    f64 NextDither();

private:
    static bool IsStreamedName(const String& name);
    void QueueLoad(const RefPtr<Sample>& sample, const String& name, Stream* source);
    void RunMusicQueue(Job* job);

    struct MusicRequest {
        String name;
        bool stop = false;
        bool loop = false;
        f32 fade = 0.0f;
    };
    // Appends a request; starts the draining job unless one is running.
    void EnqueueMusic(const MusicRequest& request);

    RateDelegate m_onRateChange;
    FloatSourceDelegate m_floatSource;
    Mutex m_audioLock;
    u32 m_enabled = 1;
    f32 m_musicGain = 1.0f;
    f32 m_effectsGain = 1.0f;
    u32 m_fileMusicGain = 65536;
    RefPtr<ModulePlayer> m_player;
    AudioStream m_musicStream;
    SoftwareMixer m_mixer;
    Mutex m_registryLock;
    HashMap<String, RefPtr<Sample>> m_registry;
    Array<MixSource*> m_ring;
    i32 m_nextVoice = 0;
    u32 m_pendingLoads = 0;
    MusicStreaming m_streaming;
    u32 m_musicHandle = ~0u;
    // Handles of the streams this engine started (music included), mixed in this order.
    Array<u32> m_streams;
    i64 m_framesPlayed = 0;
    i32 m_rate = 44100;
    f32 m_blockSeconds = 0.0f;
    u8 m_playbackEnabled = 1;
    u8 m_keepStreams = 0;
    Geom::Vec3 m_listenerPosition{0, 0, 0};
    Geom::Vec3 m_listenerVelocity{0, 0, 0};
    Geom::Quat m_listenerOrientation = Geom::Quat::Identity();
    f32 m_playbackSpeed = 1.0f;
    Mutex m_extraLock;
    i32 m_extraRate = 44100;
    ExtraMixDelegate m_extraMix;
    // Swapped whole under the audio lock, never changed in place.
    HrtfSet* m_hrtf = nullptr;
    u8 m_hrtfEnabled = 0;
    u64 m_dither[2] = {0x4D6CF99CC6D9B25Dull, 0x358A3079BEA50886ull};
    RefPtr<PlaybackDevice> m_device;
    Mutex m_musicQueueLock;
    Array<MusicRequest> m_musicQueue;
    u32 m_musicJobRunning = 0;
    Array<i32> m_mix;
    Array<i16> m_streamScratch;
    Array<f32> m_floatScratch;
};
