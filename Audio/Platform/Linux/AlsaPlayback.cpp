/*
 * Feeds mixed 16-bit sound to an ALSA PCM from a thread of its own. The constructor opens the PCM,
 * Init configures it, queues one period of silence and starts the thread, and Run repeats
 * WriteRound until the stop counter is raised. Each round copies the device info under m_mutex,
 * has MixCallback fill m_buffer and writes that block through the m_calls table. The PCM handle,
 * m_buffer and m_period are used by the thread without a lock, so Init and the destructor go
 * through Shutdown, which joins the thread, before they touch them.
 */
#include "Audio/Playback/AlsaPlayback.h"

#include "Audio/Platform/PlaybackPlatform.h"

#if defined(__linux__)

#include <alsa/asoundlib.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "Core/ConfigVar.h"
#include "Core/Log.h"
#include "Core/Thread.h"

namespace {

snd_pcm_t* Pcm(void* p) { return static_cast<snd_pcm_t*>(p); }

// Avail to Drop give the ALSA functions the void* signatures of the Calls table, which keeps
// ALSA's types out of the header.
long Avail(void* p) { return snd_pcm_avail_update(Pcm(p)); }
long Writei(void* p, const void* b, unsigned long n) { return snd_pcm_writei(Pcm(p), b, n); }
int Recover(void* p, int e, int s) { return snd_pcm_recover(Pcm(p), e, s); }
int Prepare(void* p) { return snd_pcm_prepare(Pcm(p)); }
int Resume(void* p) { return snd_pcm_resume(Pcm(p)); }
int Drop(void* p) { return snd_pcm_drop(Pcm(p)); }

// ALSA's messages go to the log.
void ErrorHandler(const char* file, int line, const char* function, int err, const char* format, ...) {
    // Longer messages are cut to 511 characters by vsnprintf, which still ends them with a zero.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Log::Printf("alsa: %s (%s:%d %s, %d)", text, file ? file : "", line, function ? function : "", err);
}

// Devices alive; ALSA's global configuration is freed only when the last one goes.
u32 s_devices = 0;
// Held over the count and the handler change together, so that a device being made cannot
// interleave with the last one going.
SpinLock s_devicesLock;

}  // namespace

const AlsaPlayback::Calls AlsaPlayback::kAlsaCalls = {&Avail, &Writei, &Recover, &Prepare, &Resume, &Drop};

AlsaPlayback::AlsaPlayback() : m_calls(kAlsaCalls) {
    s_devicesLock.Lock();
    if (s_devices++ == 0)
        snd_lib_error_set_handler(&ErrorHandler);
    s_devicesLock.Unlock();
    String name("default");
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints) {
        // The hint array ends with a null entry. Each name is a separate allocation that the
        // caller frees, while the array has its own release call. The names are only logged and do
        // not affect which device is chosen.
        for (void** h = hints; *h; ++h) {
            char* hintName = snd_device_name_get_hint(*h, "NAME");
            if (hintName) {
                Log::Printf("alsa device found: %s", hintName);
                free(hintName);
            }
        }
        snd_device_name_free_hint(hints);
    }
    const String& configured = AlsaDeviceVariable().GetValue();
    if (!configured.IsEmpty())
        name = configured;
    Log::Printf("using alsa device %s", name.CStr());
    snd_pcm_t* pcm = nullptr;
    // Mode 0 opens the PCM blocking. On failure m_pcm stays null, which makes every later Init
    // return false.
    if (snd_pcm_open(&pcm, name.CStr(), SND_PCM_STREAM_PLAYBACK, 0) == 0) {
        m_pcm = pcm;
        m_ok = 1;
    } else {
        Log::Printf("failed to open plughw alsa device");
    }
}

// The thread uses m_pcm, so it is joined before the handle is closed; the handle in turn is closed
// before the count drops, since the last device frees ALSA's global configuration.
AlsaPlayback::~AlsaPlayback() {
    Shutdown();
    if (m_pcm)
        snd_pcm_close(Pcm(m_pcm));
    m_pcm = nullptr;
    s_devicesLock.Lock();
    if (--s_devices == 0) {
        snd_config_update_free_global();
        snd_lib_error_set_handler(nullptr);
    }
    s_devicesLock.Unlock();
}

bool AlsaPlayback::Init(i32 rate, i32 channels, f32 blockSeconds) {
    if (channels != 1 && channels != 2)
        return false;
    // Rates and durations of 0 or below (or NaN) would give no period at all.
    if (rate < 1 || !(blockSeconds > 0.0f) || blockSeconds > 60.0f || !m_pcm)
        return false;
    // The arguments are checked before this point, so a refused call leaves a running device
    // playing. From here on the old thread is gone, and a later failure leaves the device without
    // one.
    Shutdown();
    {
        MutexLock lock(&m_mutex);
        m_info.Reset();
        m_info.SetRate(rate);
        m_info.channels = channels;
        m_info.blockSeconds = blockSeconds;
        m_info.name = String("AlsaPlayback");
    }
    // The product is truncated: 44,100 Hz at 1/64 s is 689.06, so 689 frames. Very short blocks
    // would give 0 and are raised to one frame.
    snd_pcm_uframes_t period = snd_pcm_uframes_t(f64(rate) * blockSeconds);
    if (period < 1)
        period = 1;
    m_frameBytes = 2 * channels;

    snd_pcm_t* pcm = Pcm(m_pcm);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned int accepted = unsigned(rate);
    snd_pcm_uframes_t buffer = 2 * period;
    unsigned int periods = 2;
    int dir = 0;
    // Each step runs only if the ones before it succeeded, so the first error reaches the single
    // check below. The "near" calls may settle on other values than asked and write them back into
    // accepted, buffer, period and periods.
    int err = snd_pcm_hw_params_any(pcm, hw);
    err = err < 0 ? err : snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    err = err < 0 ? err : snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    err = err < 0 ? err : snd_pcm_hw_params_set_rate_near(pcm, hw, &accepted, &dir);
    err = err < 0 ? err : snd_pcm_hw_params_set_channels(pcm, hw, unsigned(channels));
    err = err < 0 ? err : snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    err = err < 0 ? err : snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    err = err < 0 ? err : snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, &dir);
    err = err < 0 ? err : snd_pcm_hw_params(pcm, hw);
    if (err < 0) {
        Log::Printf("failed to setup alsa pcm hw params");
        return false;
    }
    // The period really granted is read back here, because the start threshold, m_buffer and the
    // write loop must all agree on it.
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    err = snd_pcm_sw_params_current(pcm, sw);
    // Playback starts by itself once one period is queued, which the silent write further down
    // provides.
    err = err < 0 ? err : snd_pcm_sw_params_set_start_threshold(pcm, sw, period);
    err = err < 0 ? err : snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    err = err < 0 ? err : snd_pcm_sw_params(pcm, sw);
    if (err < 0) {
        Log::Printf("failed to setup alsa pcm sw params");
        return false;
    }
    m_period = i32(period);
    {
        MutexLock lock(&m_mutex);
        m_info.SetRate(i32(accepted));
        m_info.blockSeconds = f32(f64(m_period) / rate);
    }
    // One period of interleaved samples, zeroed because it is written once before anything is
    // mixed.
    m_buffer.Resize(m_period * channels);
    memset(m_buffer.Data(), 0, u64(m_buffer.Count()) * sizeof(i16));
    snd_pcm_nonblock(pcm, 0);
    m_thread = new Thread();
    m_thread->SetName(String("audio mixing"));
    m_thread->SetEntry(Thread::Entry([this](Thread* t) { Run(t); }));
    long written;
    // Only -EAGAIN is retried. Any other error ends the loop and is left for the thread, whose
    // first round asks for the PCM's state again.
    do
        written = m_calls.writei(m_pcm, m_buffer.Data(), snd_pcm_uframes_t(m_period));
    while (written == -EAGAIN);
    // With m_thread back at null, Shutdown has nothing to stop and a later Init can try again.
    if (!m_thread->Start()) {
        m_thread->JoinAndDelete();
        m_thread = nullptr;
        return false;
    }
    m_thread->SetPriority(1);
    return true;
}

// Acts only while a thread exists, so repeated calls and calls before Init change nothing and
// still return true.
bool AlsaPlayback::Shutdown() {
    if (m_pcm && m_thread) {
        // The flag first, so that the thread does not re-prepare and write on after the
        // drop; the drop ends a write that is waiting for room.
        m_thread->RaiseStopCounter();
        m_calls.drop(m_pcm);
        m_thread->JoinAndDelete();
        m_thread = nullptr;
        m_frameBytes = 0;
        MutexLock lock(&m_mutex);
        m_info.Reset();
    }
    return true;
}

void AlsaPlayback::Run(Thread* thread) {
    while (thread->GetStopCounter() == 0)
        WriteRound(thread);
}

// Sleeps or returns early when the device has no room for a whole period; otherwise mixes and
// writes periods until the room is used up, an error ends the round or a stop is asked for.
void AlsaPlayback::WriteRound(Thread* thread) {
    PlaybackDeviceInfo info;
    {
        // The copy lets mixing run without holding m_mutex.
        MutexLock lock(&m_mutex);
        info = m_info;
    }
    long avail = m_calls.avail(m_pcm);
    if (avail == 0) {
        Thread::Sleep(1);
        return;
    }
    // Errors other than an underrun are handed to recover, then the room is asked for again. An
    // underrun (-EPIPE) is instead treated as room for one period: the write below reports it
    // again and the branch there prepares the PCM.
    if (avail < 0 && avail != -EPIPE) {
        if (m_calls.recover(m_pcm, int(avail), 1) < 0) {
            Thread::Sleep(1);
            return;
        }
        avail = m_calls.avail(m_pcm);
        if (avail < 0 && avail != -EPIPE)
            return;
    }
    const long n = m_period > 1 ? m_period : 1;
    if (avail == -EPIPE)
        avail = n;
    if (avail < n)
        return;
    do {
        if (thread->GetStopCounter() != 0)
            return;
        MixCallback(m_buffer.Data(), u32(n), &info);
        long r;
        // The stop counter is read on each retry, so a device that keeps answering -EAGAIN cannot
        // hold up the join in Shutdown.
        for (;;) {
            if (thread->GetStopCounter() != 0)
                return;
            r = m_calls.writei(m_pcm, m_buffer.Data(), snd_pcm_uframes_t(n));
            if (r != -EAGAIN)
                break;
        }
        // The PCM was suspended. Resume is retried every millisecond while it answers -EAGAIN; if
        // it fails, prepare restarts the PCM instead. The continue jumps to the loop condition,
        // where avail still has its old value of at least n, so a new block is mixed.
        if (r == -ESTRPIPE) {
            while ((r = m_calls.resume(m_pcm)) == -EAGAIN && thread->GetStopCounter() == 0)
                Thread::Sleep(1);
            if (r < 0 && m_calls.prepare(m_pcm) < 0)
                return;
            continue;
        }
        if (r < 0 && r != -EPIPE) {
            if (m_calls.recover(m_pcm, int(r), 1) < 0)
                return;
            continue;
        }
        if (r < 0) {
            // An underrun: prepare and leave the round.
            m_calls.prepare(m_pcm);
            return;
        }
        // With n = 480 and 960 frames free, one write leaves about 480 and a second block follows
        // at once. A negative answer is below n, so it ends the loop and the next round deals with
        // it.
        avail = m_calls.avail(m_pcm);
    } while (avail >= n);
}

PlaybackDevice* PlaybackPlatform::CreateSystemDevice() { return new AlsaPlayback(); }

#endif
