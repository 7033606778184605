#pragma once

#include "Core/Types.h"

struct tm;

// Process-wide clocks. Both are monotonic: setting the wall clock neither freezes nor
// rushes durations, time-outs or frame pacing. Calendar time is DateTime::Now/NowUtc.
namespace Clock {
// Switches the timer tick source to GetTicks (nanoseconds). Before it runs, timer ticks
// are milliseconds. Called once by Core start-up.
void Init();
void Shutdown();

// Monotonic nanoseconds.
u64 GetTicks();
// Monotonic milliseconds as a wrapping 32-bit count: compare with unsigned subtraction.
u32 GetMilliseconds();
// Microseconds between two timer ticks; negative when t1 precedes t0. Exact for any
// span (no intermediate overflow).
i64 TicksToMicroseconds(u64 t0, u64 t1);
}  // namespace Clock

// Millisecond stopwatch. Spans up to 49 days (32-bit wrap).
class Timer {
public:
    void Reset();
    void Start();
    // Returns the elapsed milliseconds; when not running, those of the last run.
    u32 Stop();
    u32 GetElapsed() const;
    // Returns the elapsed milliseconds and starts a new run from the same instant.
    u32 Restart();
    bool IsRunning() const { return m_running != 0; }

private:
    u32 m_start = 0;
    u32 m_elapsed = 0;
    u8 m_running = 0;
};

// Microsecond stopwatch on the timer ticks.
class PreciseTimer {
public:
    void Reset();
    void Start();
    u64 Stop();
    u64 GetElapsed() const;
    u64 Restart();
    bool IsRunning() const { return m_running != 0; }

private:
    u64 m_start = 0;
    u64 m_elapsed = 0;
    u8 m_running = 0;
};

// Logs "<name> took <n> msec" when the scope ends. The name is not copied.
class ScopedTimer {
public:
    explicit ScopedTimer(const char* name) : m_name(name) { m_timer.Start(); }
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    const char* m_name;
    Timer m_timer;
};

// Logs "<name> took <n> usec" when the scope ends. The name is not copied.
class ScopedPreciseTimer {
public:
    explicit ScopedPreciseTimer(const char* name) : m_name(name) { m_timer.Start(); }
    ~ScopedPreciseTimer();
    ScopedPreciseTimer(const ScopedPreciseTimer&) = delete;
    ScopedPreciseTimer& operator=(const ScopedPreciseTimer&) = delete;

private:
    const char* m_name;
    PreciseTimer m_timer;
};

// Gregorian calendar record, 1970 to 65535. The default is 1970-01-01 00:00:00.000, a
// Thursday. Conversions never index a table with an unchecked field: a record whose
// year is before 1970 or whose month is outside 1-12 reads as the epoch, and days,
// hours, minutes and seconds past their range carry into the next field.
struct DateTime {
    u16 year = 1970;
    u16 millisecond = 0;
    u8 hour = 0;
    u8 minute = 0;
    u8 second = 0;
    u8 weekday = 4;  // 0 = Sunday
    u8 day = 1;
    u8 month = 1;

    // Current local or UTC time, to the second.
    static DateTime Now();
    static DateTime NowUtc();

    void FromTm(const tm& t);
    void ToTm(tm* out) const;

    // Seconds since 1970-01-01 00:00:00; 0 for a record that reads as the epoch or lies
    // before it. Millisecond and weekday are ignored.
    i64 ToUnixTime() const;
    // Fills every field; false (record unchanged) for a negative value or one past 65535.
    bool FromUnixTime(i64 seconds);
    // The same time in the local time zone (the system's rules); false (record unchanged)
    // when the system cannot convert it.
    bool FromUnixTimeLocal(i64 seconds);
    // Carries overflowing fields and fills the weekday. A record that reads as the epoch
    // or cannot be represented becomes the default; false then.
    bool Normalize();

    // MS-DOS date and time words (ZIP). Reading fails, leaving the record unchanged, on
    // a day of 0, a month outside 1-12, more than 60 seconds, a minute above 59 or an
    // hour above 23; a day past the month's end rolls over. FromDosDate clears the time
    // of day, FromDosTime keeps the date.
    bool FromDosDateTime(u16 date, u16 time);
    bool FromDosDate(u16 date);
    bool FromDosTime(u16 time);
    // Of the normalised record, clamped to what the words hold: 1980-01-01 00:00:00 to
    // 2107-12-31 23:59:58 (seconds in steps of two).
    u16 ToDosDate() const;
    u16 ToDosTime() const;

    // 100-nanosecond ticks since 1601-01-01; saturates past the 64-bit range.
    u64 ToFileTime() const;
    // False (record unchanged) before 1970; sub-second ticks are dropped.
    bool FromFileTime(u64 fileTime);

    // 1 for January 1; 1 for a record that reads as the epoch. The day is not checked
    // against the month's length.
    i32 DayOfYear() const;
};
