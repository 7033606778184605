/*
 * Splits a memory range into steps that helper threads claim from a shared offset and pass to
 * PreparePages. Start sets up the range and threads, Run is the claim loop, and Stop raises the
 * flag and joins the threads.
 */
#include "Core/PageWarmer.h"

#include "Core/Heap.h"

i32 PageWarmer::DefaultHelpers() {
    const i32 others = i32(Thread::GetUsableCoreCount()) - 1;
    return others < 0 ? 0 : (others > kMaxHelpers ? kMaxHelpers : others);
}

void PageWarmer::Start(void* pages, u64 n, i32 helpers) {
    // The old helpers must be joined before the range, which they read without a lock, is
    // replaced.
    Stop();
    m_pages = static_cast<u8*>(pages);
    m_bytes = pages ? n : 0;
    __atomic_store_n(&m_next, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&m_done, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&m_stop, 0, __ATOMIC_RELEASE);
    if (m_bytes == 0)
        return;
    helpers = helpers < 0 ? 0 : (helpers > kMaxHelpers ? kMaxHelpers : helpers);
    // No more helpers than steps.
    const u64 steps = (m_bytes + kStep - 1) / kStep;
    if (u64(helpers) > steps)
        helpers = i32(steps);
    for (i32 i = 0; i < helpers; ++i) {
        Thread& t = m_threads[i];
        t.SetName(String("Page warmer"));
        t.SetEntry([this](Thread*) { Run(); });
        // Stop joins the first m_started threads, so one that failed to start is left out.
        if (!t.Start())
            break;
        ++m_started;
    }
}

void PageWarmer::Stop() {
    __atomic_store_n(&m_stop, 1, __ATOMIC_RELEASE);
    for (i32 i = 0; i < m_started; ++i)
        m_threads[i].Join();
    m_started = 0;
}

void PageWarmer::Run() {
    while (!__atomic_load_n(&m_stop, __ATOMIC_ACQUIRE)) {
        const u64 at = __atomic_fetch_add(&m_next, kStep, __ATOMIC_RELAXED);
        if (at >= m_bytes)
            return;
        // The last step may be short: 5 MiB gives 2, 2 and 1.
        const u64 n = m_bytes - at < kStep ? m_bytes - at : kStep;
        PreparePages(m_pages + at, n);
        __atomic_fetch_add(&m_done, n, __ATOMIC_RELEASE);
    }
}
