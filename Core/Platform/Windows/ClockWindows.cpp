// The Windows bodies of the clocks: the performance counter, timeGetTime at a 1 ms timer
// resolution, and the system's calendar.
#include <windows.h>

#include <mmsystem.h>
#include <time.h>

#include "Core/Clock.h"
#include "Core/Platform/ClockPlatform.h"

using namespace ClockPlatform;

namespace {
u32 s_periodSet = 0;
constexpr u64 kNanosecondsPerSecond = 1000000000ull;
// The performance counter's frequency, read once; GetTicks scales the counter by it.
u64 s_counterFrequency = 0;

u64 CounterFrequency() {
    if (s_counterFrequency == 0) {
        LARGE_INTEGER frequency;
        s_counterFrequency = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 ? u64(frequency.QuadPart) : 1;
    }
    return s_counterFrequency;
}

DateTime FromSystemTime(const SYSTEMTIME& st) {
    DateTime d;
    d.year = u16(st.wYear);
    d.month = u8(st.wMonth);
    d.weekday = u8(st.wDayOfWeek);
    d.day = u8(st.wDay);
    d.hour = u8(st.wHour);
    d.minute = u8(st.wMinute);
    d.second = u8(st.wSecond);
    d.millisecond = u16(st.wMilliseconds);
    return d;
}
}  // namespace

namespace Clock {
void Init() {
    if (CounterFrequency() > 1) {
        s_tickFrequency = kNanosecondsPerSecond;
        s_tickSource = GetTicks;
        s_highResolution = 1;
    }
    if (!s_periodSet && timeBeginPeriod(1) == TIMERR_NOERROR)
        s_periodSet = 1;
}

void Shutdown() {
    if (s_periodSet) {
        timeEndPeriod(1);
        s_periodSet = 0;
    }
}

// The counter in nanoseconds, as on every system: callers compare ticks with nanosecond
// spans. Split so that no intermediate product overflows.
u64 GetTicks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    u64 counter = u64(now.QuadPart);
    u64 frequency = CounterFrequency();
    return counter / frequency * kNanosecondsPerSecond + counter % frequency * kNanosecondsPerSecond / frequency;
}

// Milliseconds since the system started, wrapping at 32 bits; callers take differences.
u32 GetMilliseconds() { return u32(timeGetTime()); }
}  // namespace Clock

DateTime DateTime::Now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return FromSystemTime(st);
}

bool DateTime::FromUnixTimeLocal(i64 seconds) {
    __time64_t t = seconds;
    tm parts;
    if (_localtime64_s(&parts, &t) != 0 || parts.tm_year + 1900 < 0 || parts.tm_year + 1900 > 65535)
        return false;
    FromTm(parts);
    return true;
}

DateTime DateTime::NowUtc() {
    SYSTEMTIME st;
    GetSystemTime(&st);
    return FromSystemTime(st);
}
