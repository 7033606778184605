/*
 * Measures time spans with stopwatches and converts calendar records to and from Unix seconds,
 * MS-DOS words and file times. Calendar work goes through two steps: UnixSeconds checks a record
 * and flattens it to seconds, and FromUnixTime rebuilds every field from seconds. Normalize runs
 * one after the other, which is what carries overflowing fields. PreciseTimer stores raw ticks and
 * converts them only when read, so the tick source, its frequency and the resolution flag must not
 * change while one runs.
 */
#include "Core/Clock.h"

#include <time.h>

#include "Core/Log.h"
#include "Core/Platform/ClockPlatform.h"

namespace ClockPlatform {
u64 MillisecondTicks() { return Clock::GetMilliseconds(); }

// Written once by Clock::Init before any other thread runs.
u64 (*s_tickSource)() = MillisecondTicks;
u64 s_tickFrequency = 1000;
// While 0, TicksToMicroseconds takes ticks as wrapping 32-bit milliseconds and ignores the
// frequency.
u32 s_highResolution = 0;
}  // namespace ClockPlatform

using namespace ClockPlatform;

namespace {
// Whole seconds and the remainder are scaled apart. At 1,000,000,000 ticks per second,
// 2,500,000,000 ticks give 2 * 1,000,000 + 500,000 = 2,500,000. The remainder is below the
// frequency, so its product fits 64 bits for frequencies up to about 18 * 10^12.
u64 TicksToMicrosecondsUnsigned(u64 ticks) {
    // Split so that ticks * 1,000,000 cannot overflow.
    return ticks / s_tickFrequency * 1000000 + ticks % s_tickFrequency * 1000000 / s_tickFrequency;
}
}  // namespace

namespace Clock {
i64 TicksToMicroseconds(u64 t0, u64 t1) {
    // Cutting the difference to 32 bits and reading it as signed keeps spans right across the
    // wrap: from 0xFFFFFFF0 to 0x10 is 32 ms, so 32,000. A span must stay below 2^31 ms, about 24
    // days, to read as positive.
    if (!s_highResolution)
        return (i64)(i32)(u32)(t1 - t0) * 1000;
    if (t1 >= t0)
        return (i64)TicksToMicrosecondsUnsigned(t1 - t0);
    // The smaller tick is subtracted from the larger, as the unsigned difference would otherwise
    // wrap to a huge span.
    return -(i64)TicksToMicrosecondsUnsigned(t0 - t1);
}
}  // namespace Clock

void Timer::Reset() {
    m_elapsed = 0;
    m_running = 0;
}

void Timer::Start() {
    m_running = 1;
    m_start = Clock::GetMilliseconds();
}

u32 Timer::Stop() {
    if (m_running) {
        // Unsigned subtraction stays right across one wrap of the counter: a start of 4294967290
        // and a reading of 4 give 10 ms.
        m_elapsed = Clock::GetMilliseconds() - m_start;
        m_running = 0;
    }
    return m_elapsed;
}

u32 Timer::GetElapsed() const { return m_running ? Clock::GetMilliseconds() - m_start : m_elapsed; }

u32 Timer::Restart() {
    // One reading ends the old run and starts the new one, so no time is lost between successive
    // laps.
    u32 now = Clock::GetMilliseconds();
    u32 elapsed = m_running ? now - m_start : m_elapsed;
    m_running = 1;
    m_start = now;
    return elapsed;
}

static u64 ElapsedMicroseconds(u64 start, u64 now) {
    i64 us = Clock::TicksToMicroseconds(start, now);
    // A negative span would become a huge count when cast to unsigned, so it counts as 0.
    return us > 0 ? (u64)us : 0;
}

void PreciseTimer::Reset() {
    m_elapsed = 0;
    m_running = 0;
}

void PreciseTimer::Start() {
    m_running = 1;
    m_start = s_tickSource();
}

u64 PreciseTimer::Stop() {
    if (m_running) {
        m_elapsed = ElapsedMicroseconds(m_start, s_tickSource());
        m_running = 0;
    }
    return m_elapsed;
}

u64 PreciseTimer::GetElapsed() const { return m_running ? ElapsedMicroseconds(m_start, s_tickSource()) : m_elapsed; }

u64 PreciseTimer::Restart() {
    u64 now = s_tickSource();
    u64 elapsed = m_running ? ElapsedMicroseconds(m_start, now) : m_elapsed;
    m_running = 1;
    m_start = now;
    return elapsed;
}

ScopedTimer::~ScopedTimer() {
    // Read before the log call, so the time spent logging is not in the figure.
    u32 ms = m_timer.Restart();
    Log::Printf("%s took %d msec", m_name ? m_name : "", (int)ms);
}

ScopedPreciseTimer::~ScopedPreciseTimer() {
    u64 us = m_timer.Restart();
    Log::Printf("%s took %llu usec", m_name ? m_name : "", (unsigned long long)us);
}

// ---------------------------------------------------------------------------------------
// Calendar

namespace {
constexpr i64 kSecondsPerDay = 86400;
// 134,774 days of 86,400 seconds, times 10,000,000 ticks.
constexpr u64 kFileTimeEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
constexpr u64 kFileTicksPerSecond = 10000000;
// Row 1 is for leap years. The thirteenth entry is the length of the year and stops the month
// search in FromUnixTime.
constexpr u16 kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

constexpr bool IsLeapYear(i64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Leap years in 1..year (year >= 0).
constexpr i64 LeapYearsThrough(i64 year) { return year / 4 - year / 100 + year / 400; }

// Days from 1970-01-01 to January 1 of year (year >= 1970).
constexpr i64 DaysBeforeYear(i64 year) {
    // Leap days are counted up to the year before, since the year's own is in the month table. For
    // 1973: 3 * 365 + 478 - 477 = 1096.
    return (year - 1970) * 365 + LeapYearsThrough(year - 1) - LeapYearsThrough(1969);
}

TS_FORCEINLINE bool ReadsAsDate(const DateTime& d) { return d.year >= 1970 && d.month >= 1 && d.month <= 12; }

// Unix seconds of the record; false when it reads as the epoch or lies before it.
bool UnixSeconds(const DateTime& d, i64* out) {
    // Must come before the table lookup, which uses month - 1 as an index.
    if (!ReadsAsDate(d))
        return false;
    // The day is not checked against the month, which lets it carry: 2023-02-30 gives day 60 of
    // the year counted from 0, which FromUnixTime reads as March 2.
    i64 days = DaysBeforeYear(d.year) + kDaysBeforeMonth[IsLeapYear(d.year)][d.month - 1] + d.day - 1;
    i64 seconds = days * kSecondsPerDay + d.hour * 3600 + d.minute * 60 + d.second;
    // Day 0 of January 1970 at midnight comes to -86400, for example.
    if (seconds < 0)
        return false;
    *out = seconds;
    return true;
}

// The last second whose year still fits the 16-bit field.
constexpr i64 kMaxUnixSeconds = DaysBeforeYear(65536) * kSecondsPerDay - 1;  // 65535-12-31 23:59:59

// The record as the DOS words can hold it.
DateTime DosRange(const DateTime& d) {
    DateTime r = d;
    // Carrying comes before the range tests, so 2107-12-31 with hour 24 becomes 2108 and is
    // clamped. The default record is already January 1 at midnight, so only its year needs
    // setting.
    if (!r.Normalize() || r.year < 1980) {
        r = DateTime();
        r.year = 1980;
    } else if (r.year > 2107) {
        r.year = 2107;
        r.month = 12;
        r.day = 31;
        r.hour = 23;
        r.minute = 59;
        r.second = 59;
    }
    return r;
}

// Validates and decodes both words without touching a record.
bool DecodeDosDate(u16 word, u16* year, u8* month, u8* day) {
    // Day in bits 0-4, month in bits 5-8, years since 1980 in bits 9-15: 0x5821 is 2024-01-01.
    u32 d = word & 31, m = (word >> 5) & 15;
    if (d == 0 || m == 0 || m > 12)
        return false;
    *year = (u16)(1980 + (word >> 9));
    *month = (u8)m;
    *day = (u8)d;
    return true;
}

bool DecodeDosTime(u16 word, u8* hour, u8* minute, u8* second) {
    // Seconds are stored halved. A stored 30 means 60 and is taken as 59; 31 means 62 and is
    // refused.
    u32 s = (word & 31) * 2, m = (word >> 5) & 63, h = word >> 11;
    if (s > 60 || m > 59 || h > 23)
        return false;
    *hour = (u8)h;
    *minute = (u8)m;
    *second = (u8)(s > 59 ? 59 : s);
    return true;
}
}  // namespace

void DateTime::FromTm(const tm& t) {
    // A tm counts years from 1900 and months from 0.
    year = (u16)(t.tm_year + 1900);
    millisecond = 0;
    hour = (u8)t.tm_hour;
    minute = (u8)t.tm_min;
    second = (u8)t.tm_sec;
    weekday = (u8)t.tm_wday;
    day = (u8)t.tm_mday;
    month = (u8)(t.tm_mon + 1);
}

void DateTime::ToTm(tm* out) const {
    *out = tm{};
    out->tm_year = year - 1900;
    out->tm_mon = month - 1;
    out->tm_mday = day;
    out->tm_hour = hour;
    out->tm_min = minute;
    out->tm_sec = second;
    out->tm_wday = weekday;
    // tm_yday counts from 0. With a month outside 1-12 it stays 0, as the table has no entry to
    // read.
    if (month >= 1 && month <= 12)
        out->tm_yday = kDaysBeforeMonth[IsLeapYear(year)][month - 1] + day - 1;
    // Negative leaves it to mktime to find out whether daylight saving time applies.
    out->tm_isdst = -1;
}

i64 DateTime::ToUnixTime() const {
    i64 seconds;
    return UnixSeconds(*this, &seconds) ? seconds : 0;
}

bool DateTime::FromUnixTime(i64 seconds) {
    // Tested before any field is written, so a refused value leaves the record as it was.
    if (seconds < 0 || seconds > kMaxUnixSeconds)
        return false;
    i64 days = seconds / kSecondsPerDay;
    i64 rest = seconds % kSecondsPerDay;
    // A 366-day year never overshoots; step forward while the remaining days fill a year.
    i64 y = 1970 + days / 366;
    // The first guess can only be too early. Day 19723 starts at 1970 + 53 = 2023 and one step
    // reaches 2024. Near the year 65535 it takes about 130 steps.
    while (days >= DaysBeforeYear(y + 1))
        ++y;
    i64 dayInYear = days - DaysBeforeYear(y);
    const u16* before = kDaysBeforeMonth[IsLeapYear(y)];
    u32 m = 1;
    // Finds the first month that ends after the day. In a common year day 59 passes the entry 59
    // and stops at 90, so it is March 1.
    while (dayInYear >= before[m])
        ++m;
    year = (u16)y;
    month = (u8)m;
    day = (u8)(dayInYear - before[m - 1] + 1);
    hour = (u8)(rest / 3600);
    minute = (u8)(rest / 60 % 60);
    second = (u8)(rest % 60);
    // Day 0 was a Thursday, which is 4 when Sunday is 0.
    weekday = (u8)((days + 4) % 7);
    millisecond = 0;
    return true;
}

bool DateTime::Normalize() {
    i64 seconds;
    // The second call can still refuse, when the carry runs past the year 65535.
    if (UnixSeconds(*this, &seconds) && FromUnixTime(seconds))
        return true;
    *this = DateTime();
    return false;
}

bool DateTime::FromDosDateTime(u16 date, u16 time) {
    u16 y;
    u8 mo, d, h, mi, s;
    // Both words are decoded into locals first, so a bad time word does not leave a new date
    // behind.
    if (!DecodeDosDate(date, &y, &mo, &d) || !DecodeDosTime(time, &h, &mi, &s))
        return false;
    DateTime r;
    r.year = y;
    r.month = mo;
    r.day = d;
    r.hour = h;
    r.minute = mi;
    r.second = s;
    r.Normalize();  // always representable: 1980-2107
    *this = r;
    return true;
}

// A time word of 0 is midnight and passes the checks, so only the date can fail.
bool DateTime::FromDosDate(u16 date) { return FromDosDateTime(date, 0); }

bool DateTime::FromDosTime(u16 time) {
    u8 h, mi, s;
    if (!DecodeDosTime(time, &h, &mi, &s))
        return false;
    hour = h;
    minute = mi;
    second = s;
    millisecond = 0;
    return true;
}

u16 DateTime::ToDosDate() const {
    DateTime r = DosRange(*this);
    return (u16)(r.day | r.month << 5 | (r.year - 1980) << 9);
}

u16 DateTime::ToDosTime() const {
    DateTime r = DosRange(*this);
    // Halving drops an odd second: 59 is stored as 29 and reads back as 58.
    return (u16)(r.hour << 11 | r.minute << 5 | r.second / 2);
}

u64 DateTime::ToFileTime() const {
    i64 seconds;
    if (!UnixSeconds(*this, &seconds))
        return kFileTimeEpoch;
    // Tested by division before the product is formed, which would otherwise wrap. The limit falls
    // in the year 60056, inside the range of a record.
    if ((u64)seconds > (~0ull - kFileTimeEpoch) / kFileTicksPerSecond)
        return ~0ull;
    return kFileTimeEpoch + (u64)seconds * kFileTicksPerSecond;
}

bool DateTime::FromFileTime(u64 fileTime) {
    // An earlier time would wrap in the unsigned subtraction below.
    if (fileTime < kFileTimeEpoch)
        return false;
    return FromUnixTime((i64)((fileTime - kFileTimeEpoch) / kFileTicksPerSecond));
}

i32 DateTime::DayOfYear() const {
    if (!ReadsAsDate(*this))
        return 1;
    return kDaysBeforeMonth[IsLeapYear(year)][month - 1] + day;
}
