// The POSIX bodies of the clocks: the monotonic clock in nanoseconds, the C library's calendar.
#include <time.h>

#include "Core/Clock.h"
#include "Core/Platform/ClockPlatform.h"

namespace {

constexpr u64 kNanosecondsPerSecond = 1000000000ull;

TS_FORCEINLINE timespec MonotonicNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

}  // namespace

using namespace ClockPlatform;

namespace Clock {
void Init() {
    s_tickSource = GetTicks;
    s_tickFrequency = kNanosecondsPerSecond;
    s_highResolution = 1;
}

void Shutdown() {}

u64 GetTicks() {
    timespec ts = MonotonicNow();
    return (u64)ts.tv_sec * kNanosecondsPerSecond + (u64)ts.tv_nsec;
}

u32 GetMilliseconds() {
    timespec ts = MonotonicNow();
    return (u32)((u64)ts.tv_sec * 1000 + (u64)ts.tv_nsec / 1000000);
}

}  // namespace Clock

// localtime_r/gmtime_r fill a caller-owned result, so no lock is needed around them.
DateTime DateTime::Now() {
    time_t t = time(nullptr);
    tm parts;
    DateTime d;
    if (localtime_r(&t, &parts))
        d.FromTm(parts);
    return d;
}

bool DateTime::FromUnixTimeLocal(i64 seconds) {
    time_t t = time_t(seconds);
    tm parts;
    if (i64(t) != seconds || !localtime_r(&t, &parts) || parts.tm_year + 1900 < 0 || parts.tm_year + 1900 > 65535)
        return false;
    FromTm(parts);
    return true;
}

DateTime DateTime::NowUtc() {
    time_t t = time(nullptr);
    tm parts;
    DateTime d;
    if (gmtime_r(&t, &parts))
        d.FromTm(parts);
    return d;
}

