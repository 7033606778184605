#pragma once

#include "Core/Types.h"

// A waitable flag. Auto-reset: a successful wait consumes the signal and Signal wakes
// one waiter. Manual-reset: the event stays signalled until Reset and a signal wakes
// every waiter. Any thread may signal; any number may wait. Time-outs run on the
// monotonic clock, so changing the wall clock neither stretches nor cuts them.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Unsignalled.
    void Init(bool autoReset);
    void InitManualReset() { Init(false); }
    void Destroy();

    // timeoutMs -1 waits without limit; other negative values do not wait. True when
    // the event was signalled, false on time-out or an OS error.
    bool Wait(i32 timeoutMs);
    void Signal();
    void Reset();

    // Room for the system objects: a pthread mutex and condition variable (88 bytes with
    // 64-bit pointers, 72 with 32-bit ones), or a Windows event handle. The bodies live in
    // Core/Platform/<OS>/Event<OS>.cpp, which check that theirs fit.
    static constexpr size_t kStorageSize = sizeof(void*) == 8 ? 88 : 72;
    static constexpr size_t kStorageAlign = 8;

private:
    alignas(kStorageAlign) unsigned char m_storage[kStorageSize];
    u32 m_autoReset = 1;
    u32 m_signalled = 0;
};
