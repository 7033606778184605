#pragma once

#include "Audio/Playback/PlaybackDevice.h"

class Thread;

// The silent device: the same pull loop as a real output, paced by a timer, so mixing and
// streaming keep their pace without hardware. Rates below 1 are refused; channels are
// clamped to [1, 2] and blocks to at least 10 ms.
class NullPlayback : public PlaybackDevice {
public:
    NullPlayback();
    ~NullPlayback() override;

    bool Init(i32 rate, i32 channels, f32 blockSeconds) override;
    bool Shutdown() override;

    i32 GetBlockFrames() const { return m_blockFrames; }
    i32 GetBlockMilliseconds() const { return m_blockMs; }

private:
    void Run(Thread* thread);

    Thread* m_thread = nullptr;
    i32 m_blockFrames = 0;
    i32 m_blockMs = 0;
};
