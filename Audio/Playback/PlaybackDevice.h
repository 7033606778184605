#pragma once

#include "Core/Delegate.h"
#include "Core/Locks.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

class Resampler;
class StringConfigVar;

// What a device plays: rate (Hz), channels (1 or 2), block length in seconds, and the
// two sub-block lengths derived from the rate (rate / 344 and rate / 2756).
struct PlaybackDeviceInfo {
    String name;
    i32 rate = 0;
    i32 channels = 0;
    f32 blockSeconds = 0.0f;
    i32 subBlockA = 0;
    i32 subBlockB = 0;
    i32 reserved = 0;

    void Reset() { *this = PlaybackDeviceInfo(); }
    void SetRate(i32 r) {
        rate = r;
        subBlockA = r / 344;
        subBlockB = r / 2756;
    }
};

// A sound output with a thread named "audio mixing" that pulls interleaved 16-bit frames,
// block after block, from the mix delegate (silence until one is installed) and hands
// them to the post delegate afterwards. The mutex guards the delegates, the pass count
// and the swap flag and is held through a whole mix, so a delegate change waits for the
// running block. The playback speed is published to the mixing thread atomically.
//
// Speed: 1 mixes directly; other speeds pull round(rate / speed) frames per second through
// a resampler whose input rate changes only when the speed does (no clicks at block
// boundaries). Speeds below kMinSpeed, NaN, and speeds that would ask the resampler for
// more than its highest rate give silence without calling the mix delegate.
class PlaybackDevice : public RefCounted {
public:
    using MixDelegate = Delegate<void(i16*, u32, PlaybackDeviceInfo*)>;
    static constexpr f32 kMinSpeed = 1.0f / 16.0f;

    PlaybackDevice();
    ~PlaybackDevice() override;

    virtual bool Init(i32 rate, i32 channels, f32 blockSeconds);
    virtual bool Shutdown();
    virtual bool IsOk() const { return m_ok != 0; }
    virtual void MixCallback(i16* out, u32 frames, PlaybackDeviceInfo* info);
    virtual void PostMix(i16* out, u32 frames, PlaybackDeviceInfo* info);
    // An empty delegate re-installs the silence.
    virtual void SetMixCallback(const MixDelegate& mix);
    virtual void SetPostCallback(const MixDelegate& post);
    virtual PlaybackDeviceInfo GetDeviceInfo();

    void SetMixPasses(i32 passes);
    i32 GetMixPasses();
    // Clamped to [0, 1]; NaN is taken as 0.
    void SetPlaybackSpeed(f32 speed);
    f32 GetPlaybackSpeed();
    void SetSwapChannels(bool swap);
    bool GetSwapChannels();
    void ResetCallbacks();

    static void Silence(i16* out, u32 frames, PlaybackDeviceInfo* info);

protected:
    MixDelegate m_mix;
    MixDelegate m_post;
    Mutex m_mutex{true};
    SpinLock m_speedLock;
    PlaybackDeviceInfo m_info;
    i32 m_passes = 1;
    f32 m_speed = 1.0f;
    u32 m_targetSpeed;  // the bits of an f32, read atomically by the mixing thread
    u8 m_swap = 0;
    u8 m_ok = 0;
    RefPtr<Resampler> m_resampler;
    u32 m_resamplerInput = 0;
};

// The string variable "s_alsa_device": the ALSA device to open; empty means "default".
StringConfigVar& AlsaDeviceVariable();

// An AlsaPlayback when the system has one that opens (Linux), else a NullPlayback; stored
// in device (releasing what was there) and returned.
PlaybackDevice* CreatePlaybackDevice(RefPtr<PlaybackDevice>& device);
