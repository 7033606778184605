/*
 * Mixes blocks into a buffer that is never sent to any output, on its own thread and at about
 * real-time pace. Init fixes the format and block size, then starts the thread; Run mixes one
 * block and sleeps through what is left of its duration until the stop counter moves. A new Init
 * and the destructor both join the old thread through Shutdown, so the block sizes change only
 * while no thread runs and Run can read them without the lock.
 */
#include "Audio/Playback/NullPlayback.h"

#include <cmath>

#include "Core/Array.h"
#include "Core/Clock.h"
#include "Core/Thread.h"

NullPlayback::NullPlayback() { m_ok = 1; }

NullPlayback::~NullPlayback() { Shutdown(); }

bool NullPlayback::Init(i32 rate, i32 channels, f32 blockSeconds) {
    if (rate < 1 || !(blockSeconds == blockSeconds))
        return false;
    // The old thread is joined before m_mutex is taken: MixCallback needs that mutex to finish its
    // block, so joining with it held could deadlock.
    Shutdown();
    {
        MutexLock lock(&m_mutex);
        m_info.Reset();
        m_info.name = String("NullPlayback");
        m_info.SetRate(rate);
        m_info.channels = channels < 1 ? 1 : channels > 2 ? 2 : channels;
        // At most a minute per block keeps the frame count in range.
        m_info.blockSeconds = blockSeconds < 0.01f ? 0.01f : blockSeconds > 60.0f ? 60.0f : blockSeconds;
        m_blockFrames = i32(std::round(f64(rate) * m_info.blockSeconds));
        if (m_blockFrames < 1)
            m_blockFrames = 1;
        m_blockMs = i32(std::round(f64(m_info.blockSeconds) * 1000.0));
    }
    m_thread = new Thread();
    m_thread->SetName(String("audio mixing"));
    m_thread->SetEntry(Thread::Entry([this](Thread* t) { Run(t); }));
    if (!m_thread->Start()) {
        m_thread->JoinAndDelete();
        m_thread = nullptr;
        return false;
    }
    return true;
}

bool NullPlayback::Shutdown() {
    if (m_thread) {
        m_thread->JoinAndDelete();
        m_thread = nullptr;
    }
    return true;
}

void NullPlayback::Run(Thread* thread) {
    PlaybackDeviceInfo info = GetDeviceInfo();
    Array<i16> buffer;
    buffer.Resize(m_blockFrames * info.channels);
    PreciseTimer timer;
    while (thread->GetStopCounter() == 0) {
        timer.Reset();
        timer.Start();
        MixCallback(buffer.Data(), u32(m_blockFrames), &info);
        const u64 us = timer.Stop();
        // The mixing time is rounded up to whole milliseconds: a 20 ms block mixed in 3200 us
        // leaves 16 ms, slept as 10 and 6. A block that overruns still sleeps 1 ms.
        const i64 sleep = i64(m_blockMs) - i64((us + 999) / 1000);
        // In short steps, so that shut-down never waits for a long block.
        for (i64 left = sleep < 1 ? 1 : sleep; left > 0 && thread->GetStopCounter() == 0; left -= 10)
            Thread::Sleep(left < 10 ? i32(left) : 10);
    }
}
