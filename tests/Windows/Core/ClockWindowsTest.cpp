#include <gtest/gtest.h>

#include "Core/Clock.h"
#include "Core/Thread.h"

// GetTicks counts nanoseconds on Windows too (not the performance counter's own units):
// callers compare tick differences with nanosecond spans.
TEST(ClockWindowsTest, TicksAreNanoseconds) {
    u64 t0 = Clock::GetTicks();
    u32 m0 = Clock::GetMilliseconds();
    Thread::Sleep(100);
    u64 t1 = Clock::GetTicks();
    u32 m1 = Clock::GetMilliseconds();
    u64 elapsedNs = t1 - t0;
    u64 elapsedMs = u64(m1 - m0);
    EXPECT_GE(elapsedNs, 90ull * 1000 * 1000);
    EXPECT_LT(elapsedNs, 5ull * 1000 * 1000 * 1000);
    // Both clocks agree within a few milliseconds.
    i64 difference = i64(elapsedNs / 1000000) - i64(elapsedMs);
    EXPECT_LE(difference < 0 ? -difference : difference, 20);
    EXPECT_EQ(Clock::TicksToMicroseconds(t0, t1), i64(elapsedNs / 1000));
}
