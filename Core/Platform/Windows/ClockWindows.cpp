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
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
        s_tickFrequency = u64(frequency.QuadPart);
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

u64 GetTicks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return u64(now.QuadPart);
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
