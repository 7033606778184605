#pragma once

#include "Core/Thread.h"
#include "Core/Types.h"

// Brings a range of pages in on helper threads while the caller writes into it: the cost
// of first touching memory (the system clears every page) is paid beside the caller's
// work instead of inside it. The pages are taken in steps of kStep from the front, the
// order in which the caller's blocks are carved; the bytes stay as they are, so the caller
// may write anywhere at any time. What the helpers have not reached when they stop comes
// in as the caller touches it, as it would without them.
class PageWarmer {
public:
    static constexpr u64 kStep = 2ull << 20;
    static constexpr i32 kMaxHelpers = 2;

    PageWarmer() = default;
    ~PageWarmer() { Stop(); }
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;

    // The helpers worth starting beside one busy thread: the processors this process may
    // run on, less that one, at most kMaxHelpers (none on one processor).
    static i32 DefaultHelpers();
    // Starts bringing [pages, pages + n) in on up to `helpers` threads (clamped to 0 ..
    // kMaxHelpers); the range must stay mapped until Stop. One range at a time: a second
    // Start stops the first.
    void Start(void* pages, u64 n, i32 helpers);
    // Ends the helpers once each finishes its step; idempotent.
    void Stop();
    // Takes steps on the calling thread too until none is left, then ends the helpers: the
    // whole range is in when it returns.
    void BringInAll() {
        Run();
        Stop();
    }
    // Bytes of the range the helpers have brought in so far.
    u64 Done() const { return __atomic_load_n(&m_done, __ATOMIC_ACQUIRE); }

private:
    void Run();

    Thread m_threads[kMaxHelpers];
    i32 m_started = 0;
    u8* m_pages = nullptr;
    u64 m_bytes = 0;
    u64 m_next = 0;  // the next step's offset, claimed by one atomic add
    u64 m_done = 0;
    u32 m_stop = 0;
};
