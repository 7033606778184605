#pragma once

#include "Audio/Playback/PlaybackDevice.h"
#include "Core/Array.h"

class Thread;

// Output through an ALSA PCM (Linux only; elsewhere the class is absent and the factory
// makes the silent device). The device named by "s_alsa_device", else "default", is
// opened for blocking playback at construction; IsOk tells whether that worked. ALSA's
// own error texts go to the log.
//
// Init sets 16-bit interleaved output with a period of rate x seconds frames and two
// periods, then starts the "audio mixing" thread, which writes a period whenever the
// device can take one and recovers from underruns and suspends. Shutdown raises the
// thread's stop flag, drops pending frames (which ends a blocking write) and joins.
//
// The PCM calls of the write loop go through Calls, so that tests can stand in for the
// device's answers.
class AlsaPlayback : public PlaybackDevice {
public:
    struct Calls {
        long (*avail)(void* pcm);
        long (*writei)(void* pcm, const void* buffer, unsigned long frames);
        int (*recover)(void* pcm, int error, int silent);
        int (*prepare)(void* pcm);
        int (*resume)(void* pcm);
        int (*drop)(void* pcm);
    };
    // The real ALSA functions.
    static const Calls kAlsaCalls;

    AlsaPlayback();
    ~AlsaPlayback() override;

    bool Init(i32 rate, i32 channels, f32 blockSeconds) override;
    bool Shutdown() override;

    i32 GetPeriodFrames() const { return m_period; }
    // For tests: the calls used by the write loop (kAlsaCalls by default).
    void SetCalls(const Calls& calls) { m_calls = calls; }
    // One round of the write loop (the mixing thread runs it until stopped).
    void WriteRound(Thread* thread);

private:
    void Run(Thread* thread);

    void* m_pcm = nullptr;
    Thread* m_thread = nullptr;
    i32 m_period = 0;
    i32 m_frameBytes = 0;
    Array<i16> m_buffer;
    Calls m_calls;
};
