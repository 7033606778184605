/*
 * Fills output blocks by calling the installed mix and post delegates, straight into the output at
 * normal speed or through a resampler when slowed down. A derived device calls MixCallback from
 * its thread; the setters change the delegates, passes and swap flag under the mutex that
 * MixCallback holds for the whole block. Speed takes another path, a spin lock for its callers and
 * an atomic copy for the mixer, so setting it does not wait for a running block.
 */
#include "Audio/Playback/PlaybackDevice.h"

#include <cmath>
#include <cstring>

#include "Audio/Platform/PlaybackPlatform.h"
#include "Audio/Playback/NullPlayback.h"
#include "Audio/Resampler.h"
#include "Audio/SampleFormat.h"
#include "Core/ConfigVar.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"

namespace {

// The mark is set in the constructor body, which runs after the member is built, so it implies
// that the variable exists.
struct AlsaDeviceSlot {
    StringConfigVar variable{"s_alsa_device", ""};
    AlsaDeviceSlot() { StaticInit::Mark(StaticInit::kAlsaDeviceVariable); }
};
TS_STATIC_INIT(StaticInit::kAlsaDeviceVariable) AlsaDeviceSlot s_alsaDevice;

// The atomic built-ins used for the speed work on integers, so it travels as its bit pattern;
// memcpy copies it without breaking the aliasing rules.
u32 Bits(f32 v) {
    u32 b;
    memcpy(&b, &v, 4);
    return b;
}
f32 FromBits(u32 b) {
    f32 v;
    memcpy(&v, &b, 4);
    return v;
}

}  // namespace

StringConfigVar& AlsaDeviceVariable() { return s_alsaDevice.variable; }

PlaybackDevice::PlaybackDevice() : m_mix(&PlaybackDevice::Silence), m_targetSpeed(Bits(1.0f)) {}

PlaybackDevice::~PlaybackDevice() = default;

void PlaybackDevice::Silence(i16* out, u32 frames, PlaybackDeviceInfo* info) {
    if (out && info && info->channels > 0)
        memset(out, 0, u64(frames) * u32(info->channels) * sizeof(i16));
}

bool PlaybackDevice::Init(i32, i32, f32) { return false; }
bool PlaybackDevice::Shutdown() { return false; }

// Takes no lock itself; MixCallback calls it with m_mutex held, which keeps m_post stable.
void PlaybackDevice::PostMix(i16* out, u32 frames, PlaybackDeviceInfo* info) { m_post.Invoke(out, frames, info); }

void PlaybackDevice::MixCallback(i16* out, u32 frames, PlaybackDeviceInfo* info) {
    ProfilerScope scope;
    scope.BeginLevel1("PlaybackDevice::MixCallback");
    // Read once, so that all passes of a block run at the same speed.
    const f32 speed = FromBits(__atomic_load_n(&m_targetSpeed, __ATOMIC_ACQUIRE));
    MutexLock lock(&m_mutex);
    const u32 channels = info && info->channels > 0 ? u32(info->channels) : 1;
    for (i32 pass = 0; pass < m_passes; ++pass) {
        if (speed == 1.0f) {
            m_mix.Invoke(out, frames, info);
            PostMix(out, frames, info);
            continue;
        }
        // At 48000 Hz, speed 0.5 gives an input rate of 96000. Speed 0 divides to infinity, but
        // the test below turns it into silence before the rate is cast to u32.
        const f64 inputRate = info ? std::round(f64(info->rate) / f64(speed)) : 0.0;
        if (!(speed >= kMinSpeed) || !info || info->rate < 1 || inputRate > f64(Resampler::kMaxRate)) {
            memset(out, 0, u64(frames) * channels * sizeof(i16));
            continue;
        }
        // Set up on first use, and again when a new Init changed the format.
        if (!m_resampler || m_resampler->GetChannels() != channels ||
            m_resampler->GetOutputRate() != u32(info->rate)) {
            if (!m_resampler)
                m_resampler = new Resampler();
            m_resampler->SetFormat(SampleFormat::kInt16, channels);
            m_resampler->SetOutputRate(u32(info->rate));
            // Zero matches no real input rate, so SetInputRate is sure to run below. That call
            // clears the resampler's history, which is why it is made only when the rate changes.
            m_resamplerInput = 0;
        }
        if (u32(inputRate) != m_resamplerInput) {
            m_resampler->SetInputRate(u32(inputRate));
            m_resamplerInput = u32(inputRate);
        }
        // The delegates run at the input rate and must fill exactly this many frames. At half
        // speed a 512-frame block first asks for 1025, then for 1024, since one frame stays behind
        // as history.
        const i32 need = m_resampler->InputFramesNeeded(i32(frames));
        if (need > 0) {
            i16* in = static_cast<i16*>(m_resampler->GetInputBuffer(need));
            if (in) {
                m_mix.Invoke(in, u32(need), info);
                PostMix(in, u32(need), info);
            }
        }
        m_resampler->Process(out, i32(frames));
    }
    // Done once on the finished block, after all passes; channels past the first two stay in
    // place.
    if (m_swap && info && info->channels >= 2 && frames >= 1) {
        for (u32 f = 0; f < frames; ++f) {
            i16* p = out + u64(f) * u32(info->channels);
            i16 t = p[0];
            p[0] = p[1];
            p[1] = t;
        }
    }
    scope.EndLevel1();
}

void PlaybackDevice::SetMixCallback(const MixDelegate& mix) {
    MutexLock lock(&m_mutex);
    if (!mix.IsSet())
        m_mix = MixDelegate(&PlaybackDevice::Silence);
    else
        m_mix = mix;
}

void PlaybackDevice::SetPostCallback(const MixDelegate& post) {
    MutexLock lock(&m_mutex);
    m_post = post;
}

PlaybackDeviceInfo PlaybackDevice::GetDeviceInfo() {
    MutexLock lock(&m_mutex);
    return m_info;
}

void PlaybackDevice::SetMixPasses(i32 passes) {
    MutexLock lock(&m_mutex);
    m_passes = passes < 0 ? 0 : passes;
}

i32 PlaybackDevice::GetMixPasses() {
    MutexLock lock(&m_mutex);
    return m_passes;
}

void PlaybackDevice::SetPlaybackSpeed(f32 speed) {
    // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
    if (!(speed >= 0.0f))
        speed = 0.0f;
    if (speed > 1.0f)
        speed = 1.0f;
    m_speedLock.Lock();
    if (speed != m_speed) {
        m_speed = speed;
        // Published inside the lock, so that concurrent setters cannot leave m_speed and the
        // mixer's copy with different values.
        __atomic_exchange_n(&m_targetSpeed, Bits(speed), __ATOMIC_ACQ_REL);
    }
    m_speedLock.Unlock();
}

f32 PlaybackDevice::GetPlaybackSpeed() {
    m_speedLock.Lock();
    f32 s = m_speed;
    m_speedLock.Unlock();
    return s;
}

void PlaybackDevice::SetSwapChannels(bool swap) {
    MutexLock lock(&m_mutex);
    m_swap = swap ? 1 : 0;
}

bool PlaybackDevice::GetSwapChannels() {
    MutexLock lock(&m_mutex);
    return m_swap != 0;
}

void PlaybackDevice::ResetCallbacks() {
    MutexLock lock(&m_mutex);
    m_mix = MixDelegate(&PlaybackDevice::Silence);
    m_post = MixDelegate();
}

PlaybackDevice* CreatePlaybackDevice(RefPtr<PlaybackDevice>& device) {
    device = PlaybackPlatform::CreateSystemDevice();
    if (device && device->IsOk())
        return device.Get();
    // Replacing the reference drops a system device that did not open. The returned pointer is
    // borrowed from device, and the null device still needs Init before it mixes.
    device = new NullPlayback();
    return device.Get();
}
