/*
 * Checks the clock, the two timers and the DateTime conversions against independent references:
 * direct CLOCK_MONOTONIC reads, gmtime_r and timegm, and tables of fixed dates. Make builds a
 * date, and the two Expect helpers compare dates field by field. Many tests convert one way,
 * compare, then convert back. The random tests use fixed seeds, so a failing input comes up again
 * on the next run. The zone test switches TZ, which the whole process shares, and puts the saved
 * value back after its cases.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "Core/Clock.h"

namespace {
// Nanoseconds, the unit the tick checks rely on when they bracket Clock::GetTicks between two of
// these reads.
u64 MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

// Weekday and millisecond keep their defaults whatever the date, so the weekday is right only
// after Normalize or a conversion has set it.
DateTime Make(u16 year, u8 month, u8 day, u8 hour = 0, u8 minute = 0, u8 second = 0) {
    DateTime d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    return d;
}

// Uses EXPECT rather than ASSERT, so one failure lists every field that differs.
void ExpectSame(const DateTime& a, const DateTime& b) {
    EXPECT_EQ(a.year, b.year);
    EXPECT_EQ(a.month, b.month);
    EXPECT_EQ(a.day, b.day);
    EXPECT_EQ(a.hour, b.hour);
    EXPECT_EQ(a.minute, b.minute);
    EXPECT_EQ(a.second, b.second);
    EXPECT_EQ(a.weekday, b.weekday);
    EXPECT_EQ(a.millisecond, b.millisecond);
}

// A tm counts years from 1900 and both months and days of the year from 0, while DateTime holds
// the full year and counts both from 1. Hence the offsets.
void ExpectMatchesTm(const DateTime& d, const tm& t) {
    EXPECT_EQ(d.year, t.tm_year + 1900);
    EXPECT_EQ(d.month, t.tm_mon + 1);
    EXPECT_EQ(d.day, t.tm_mday);
    EXPECT_EQ(d.hour, t.tm_hour);
    EXPECT_EQ(d.minute, t.tm_min);
    EXPECT_EQ(d.second, t.tm_sec);
    EXPECT_EQ(d.weekday, t.tm_wday);
    EXPECT_EQ(d.DayOfYear(), t.tm_yday + 1);
}

// The Unix epoch as a file time, which counts steps of 100 nanoseconds from 1601-01-01:
// 11644473600 seconds times 10000000.
constexpr u64 kFileTimeEpoch = 116444736000000000ull;
constexpr i64 kEnd2100 = 4133980799;  // 2100-12-31 23:59:59
}  // namespace

TEST(Clock, BothClocksAreMonotonic) {
    // Bracketed by direct CLOCK_MONOTONIC reads: a wall-clock source would land elsewhere.
    u64 before = MonotonicNs();
    u64 ticks = Clock::GetTicks();
    u32 ms = Clock::GetMilliseconds();
    u64 after = MonotonicNs();
    EXPECT_GE(ticks, before);
    EXPECT_LE(ticks, after);
    // The 32-bit millisecond count wraps after about 49.7 days. Comparing unsigned distances from
    // msBefore stays right across the wrap, where comparing the values themselves would not.
    u32 msBefore = (u32)(before / 1000000), msAfter = (u32)(after / 1000000);
    EXPECT_LE((u32)(ms - msBefore), (u32)(msAfter - msBefore));
}

TEST(Clock, TicksToMicroseconds) {
    // The arguments are start and end in nanoseconds: 1500000 / 1000 = 1500. Swapping them gives
    // the negative interval, not a huge unsigned one.
    EXPECT_EQ(Clock::TicksToMicroseconds(0, 1500000), 1500);
    EXPECT_EQ(Clock::TicksToMicroseconds(1000, 1000), 0);
    EXPECT_EQ(Clock::TicksToMicroseconds(1500000, 0), -1500);
    // Ten hours: ticks * 1,000,000 would overflow 64 bits.
    const u64 tenHours = 36000ull * 1000000000ull;
    EXPECT_EQ(Clock::TicksToMicroseconds(5, tenHours + 5), 36000000000ll);
    // The longest possible interval, divided by 1000, still fits a signed 64-bit result.
    EXPECT_EQ(Clock::TicksToMicroseconds(0, ~0ull), (i64)(~0ull / 1000));
}

// Timer reports milliseconds and PreciseTimer microseconds, so a 20 ms sleep must read at least 20
// and 20000. The upper bounds are wide because a loaded machine may wake the thread late.
TEST(Clock, TimersMeasureAndHold) {
    Timer t;
    PreciseTimer p;
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.GetElapsed(), 0u);
    EXPECT_EQ(p.GetElapsed(), 0u);
    // Stopping a timer that never ran reports 0 and must not measure from an unset start.
    EXPECT_EQ(t.Stop(), 0u);  // never started

    t.Start();
    p.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(t.GetElapsed(), 20u);
    EXPECT_GE(p.GetElapsed(), 20000u);
    u32 ms = t.Stop();
    u64 us = p.Stop();
    EXPECT_GE(ms, 20u);
    EXPECT_GE(us, 20000u);
    EXPECT_LT(ms, 60000u);
    EXPECT_LT(us, 60000000u);

    // Stopped timers hold their value.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(t.GetElapsed(), ms);
    EXPECT_EQ(p.GetElapsed(), us);
    // A second Stop returns the held value and does not take a new reading.
    EXPECT_EQ(t.Stop(), ms);
    EXPECT_EQ(p.Stop(), us);

    // Restart reports the stored value and starts a fresh run.
    EXPECT_EQ(t.Restart(), ms);
    EXPECT_EQ(p.Restart(), us);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_TRUE(p.IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(t.Restart(), 20u);
    EXPECT_GE(p.Restart(), 20000u);
    // A timer still counting from the first Start would by now read about ms + 25: the first run
    // plus sleeps of 5 and 20 ms.
    EXPECT_LT(t.GetElapsed(), 20u + ms);  // counting from the restart, not the first start

    t.Reset();
    p.Reset();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(p.IsRunning());
    EXPECT_EQ(t.GetElapsed(), 0u);
    EXPECT_EQ(p.GetElapsed(), 0u);
}

TEST(DateTime, DefaultIsTheEpoch) {
    DateTime d;
    EXPECT_EQ(d.ToUnixTime(), 0);
    EXPECT_EQ(d.ToFileTime(), kFileTimeEpoch);
    EXPECT_EQ(d.DayOfYear(), 1);
    // Starts with other values in all six fields, so equality below shows that FromUnixTime
    // overwrites them.
    DateTime e = Make(2020, 5, 5, 5, 5, 5);
    ASSERT_TRUE(e.FromUnixTime(0));
    ExpectSame(e, d);
}

TEST(DateTime, KnownDates) {
    struct Case {
        i64 unix;
        u16 year;
        u8 month, day, hour, minute, second, weekday;
        i32 dayOfYear;
    };
    // Weekdays count from Sunday as 0. The dates sit on both sides of the leap rules: 2000 divides
    // by 400 and has a February 29, while in 2100 day 59 is followed directly by March 1 as day
    // 60.
    const Case cases[] = {
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 60},      // leap day of a 400-year
        {951868800, 2000, 3, 1, 0, 0, 0, 3, 61},
        {68169600, 1972, 2, 29, 0, 0, 0, 2, 60},       // first leap day
        {4107456000, 2100, 2, 28, 0, 0, 0, 0, 59},     // 2100 is not a leap year
        {4107542400, 2100, 3, 1, 0, 0, 0, 1, 60},
        {978307199, 2000, 12, 31, 23, 59, 59, 0, 366},
        {4294967295, 2106, 2, 7, 6, 28, 15, 0, 38},    // past 32 bits
        {253402300799, 9999, 12, 31, 23, 59, 59, 5, 365},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unix);
        DateTime d;
        ASSERT_TRUE(d.FromUnixTime(c.unix));
        // The aggregate order is year, millisecond, hour, minute, second, weekday, day, month,
        // which differs from the order Make takes.
        ExpectSame(d, DateTime{c.year, 0, c.hour, c.minute, c.second, c.weekday, c.day, c.month});
        EXPECT_EQ(d.DayOfYear(), c.dayOfYear);
        EXPECT_EQ(d.ToUnixTime(), c.unix);
    }
}

TEST(DateTime, UnixTimeMatchesTheCLibrary) {
    std::mt19937_64 rng(1125);
    std::uniform_int_distribution<i64> seconds(0, kEnd2100);
    for (int i = 0; i < 200000; ++i) {
        i64 s = seconds(rng);
        time_t t = (time_t)s;
        tm ref;
        ASSERT_TRUE(gmtime_r(&t, &ref));
        DateTime d;
        ASSERT_TRUE(d.FromUnixTime(s));
        SCOPED_TRACE(s);
        ExpectMatchesTm(d, ref);
        ASSERT_EQ(d.ToUnixTime(), s);
        // The helper's checks do not stop the loop, so leave at the first bad value instead of
        // reporting thousands.
        if (HasFailure())
            return;
    }
}

TEST(DateTime, LocalTimeFollowsTheZone) {
    const char* saved = getenv("TZ");
    // Copied before the first setenv, which may invalidate the pointer that getenv returned.
    std::string old = saved ? saved : "";
    struct Case {
        const char* zone;
        i64 seconds;
        u16 year;
        u8 month, day, hour;
    };
    // POSIX zone strings give the offset west of Greenwich, so XYZ-10 is ahead of UTC. In the last
    // case 1700000000 is 2023-11-14 22:13:20 UTC, and ten hours more gives 08:13 on the 15th.
    const Case cases[] = {
        {"UTC0", 0, 1970, 1, 1, 0},
        {"XYZ-10", 0, 1970, 1, 1, 10},          // ten hours east
        {"XYZ+5", 0, 1969, 12, 31, 19},         // before the epoch in local time
        {"XYZ-10", 1700000000, 2023, 11, 15, 8},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        // Makes the C library read the changed TZ before the conversion uses it.
        tzset();
        DateTime d;
        ASSERT_TRUE(d.FromUnixTimeLocal(c.seconds)) << c.zone;
        EXPECT_EQ(d.year, c.year) << c.zone;
        EXPECT_EQ(d.month, c.month) << c.zone;
        EXPECT_EQ(d.day, c.day) << c.zone;
        EXPECT_EQ(d.hour, c.hour) << c.zone;
    }
    // An unset TZ is removed again and not set to an empty string, since the two can mean
    // different zones.
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DateTime, NormalizeCarriesLikeTheCLibrary) {
    // Fields past their range, as timegm normalises them.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; ++i) {
        // Each field is at least its lowest valid value, so a total never falls before 1970. The
        // upper ends, such as day 62 or hour 49, force carries through every smaller unit into
        // months and years.
        DateTime d = Make((u16)(1970 + rng() % 131), (u8)(1 + rng() % 12), (u8)(1 + rng() % 62), (u8)(rng() % 50),
                          (u8)(rng() % 130), (u8)(rng() % 130));
        tm ref;
        // Must come before Normalize: ref has to receive the raw fields. timegm then normalises
        // ref in place and fills its weekday and day of year, which makes it the reference for
        // both checks below.
        d.ToTm(&ref);
        i64 expected = (i64)timegm(&ref);
        SCOPED_TRACE(testing::Message() << d.year << "-" << (int)d.month << "-" << (int)d.day << " " << (int)d.hour
                                        << ":" << (int)d.minute << ":" << (int)d.second);
        // ToUnixTime carries overlong fields by itself, without Normalize having run first.
        ASSERT_EQ(d.ToUnixTime(), expected);
        ASSERT_TRUE(d.Normalize());
        ExpectMatchesTm(d, ref);
        if (HasFailure())
            return;
    }

    DateTime d = Make(2021, 1, 32);
    ASSERT_TRUE(d.Normalize());
    ExpectSame(d, DateTime{2021, 0, 0, 0, 0, 1, 1, 2});  // Monday
    d = Make(2020, 12, 31, 23, 59, 60);
    // Normalize drops the milliseconds: the expected date below has 0, and the 60th second carries
    // through to 2021-01-01, a Friday.
    d.millisecond = 500;
    ASSERT_TRUE(d.Normalize());
    ExpectSame(d, DateTime{2021, 0, 0, 0, 0, 5, 1, 1});
}

TEST(DateTime, TmRoundTrip) {
    DateTime d;
    // 3723 seconds are 1 h 2 min 3 s, giving 2000-02-29 01:02:03. Its zero-based day of the year
    // is 31 + 28 = 59.
    ASSERT_TRUE(d.FromUnixTime(951782400 + 3723));
    tm t;
    d.ToTm(&t);
    EXPECT_EQ(timegm(&t), 951782400 + 3723);
    EXPECT_EQ(t.tm_yday, 59);
    DateTime back = Make(1999, 1, 1);
    // A leftover that FromTm has to clear, since a tm has no milliseconds to replace it with.
    back.millisecond = 7;
    back.FromTm(t);
    ExpectSame(back, d);
}

TEST(DateTime, InvalidFieldsReadAsTheEpoch) {
    // Garbage must neither index past a table nor wrap into a bogus date.
    const DateTime invalid[] = {
        Make(1969, 12, 31, 23, 59, 59), Make(0, 1, 1), Make(2021, 0, 15), Make(2021, 13, 1), Make(2021, 255, 1),
        Make(1970, 1, 0),  // the day before the epoch
    };
    for (const DateTime& bad : invalid) {
        SCOPED_TRACE(testing::Message() << bad.year << "-" << (int)bad.month << "-" << (int)bad.day);
        EXPECT_EQ(bad.ToUnixTime(), 0);
        EXPECT_EQ(bad.ToFileTime(), kFileTimeEpoch);
        EXPECT_EQ(bad.ToDosDate(), 0x21);  // 1980-01-01
        EXPECT_EQ(bad.ToDosTime(), 0);
        DateTime n = bad;
        // A failed Normalize resets the date to the epoch. This differs from the From methods,
        // which leave the object as it was when they fail.
        EXPECT_FALSE(n.Normalize());
        ExpectSame(n, DateTime());
    }
    // DayOfYear answers 1 for a year before 1970 or a month outside 1 to 12.
    EXPECT_EQ(Make(1969, 6, 1).DayOfYear(), 1);
    EXPECT_EQ(Make(2021, 0, 15).DayOfYear(), 1);
    EXPECT_EQ(Make(2021, 13, 15).DayOfYear(), 1);

    // A day before midnight of 1970-01-01 but carried back over it is still valid.
    DateTime d = Make(1970, 1, 0, 25);
    // One day back and 25 hours forward: -86400 + 90000 = 3600. Validity is judged on the carried
    // total, so day 0 alone does not reject the date.
    EXPECT_EQ(d.ToUnixTime(), 3600);
}

TEST(DateTime, RangeLimits) {
    // The last second of the largest year a 16-bit field can hold. One second more must be
    // refused, which the checks on k show along with negative and extreme inputs.
    DateTime d = Make(65535, 12, 31, 23, 59, 59);
    i64 last = d.ToUnixTime();
    DateTime e;
    ASSERT_TRUE(e.FromUnixTime(last));
    EXPECT_EQ(e.year, 65535);
    EXPECT_EQ(e.month, 12);
    EXPECT_EQ(e.day, 31);

    DateTime kept = Make(2001, 2, 3);
    DateTime k = kept;
    EXPECT_FALSE(k.FromUnixTime(last + 1));
    EXPECT_FALSE(k.FromUnixTime(-1));
    EXPECT_FALSE(k.FromUnixTime(INT64_MAX));
    EXPECT_FALSE(k.FromUnixTime(INT64_MIN));
    // Four failed conversions in a row have left the date untouched.
    ExpectSame(k, kept);

    // Carrying past 65535 cannot be represented.
    DateTime over = Make(65535, 12, 255, 255, 255, 255);
    EXPECT_FALSE(over.Normalize());
    ExpectSame(over, DateTime());

    // Past the 64-bit file-time range (about the year 58000) the file time saturates.
    EXPECT_EQ(d.ToFileTime(), ~0ull);
    ASSERT_TRUE(e.FromFileTime(~0ull));
    EXPECT_GT(e.year, 50000);
    EXPECT_LT(e.year, 65535);
}

TEST(DateTime, FileTime) {
    DateTime d;
    EXPECT_EQ(d.ToFileTime(), kFileTimeEpoch);
    DateTime kept = Make(2001, 2, 3);
    d = kept;
    // File times before 1970 are refused although the format itself reaches back to 1601.
    EXPECT_FALSE(d.FromFileTime(kFileTimeEpoch - 1));
    EXPECT_FALSE(d.FromFileTime(0));
    ExpectSame(d, kept);

    ASSERT_TRUE(d.FromFileTime(kFileTimeEpoch + 951782400ull * 10000000 + 9999999));  // sub-second dropped
    EXPECT_EQ(d.ToUnixTime(), 951782400);
    EXPECT_EQ(d.ToFileTime(), kFileTimeEpoch + 951782400ull * 10000000);

    std::mt19937_64 rng(3);
    for (int i = 0; i < 10000; ++i) {
        i64 s = (i64)(rng() % (u64)kEnd2100);
        ASSERT_TRUE(d.FromUnixTime(s));
        u64 ft = d.ToFileTime();
        ASSERT_EQ(ft, kFileTimeEpoch + (u64)s * 10000000);
        DateTime back;
        ASSERT_TRUE(back.FromFileTime(ft));
        ASSERT_EQ(back.ToUnixTime(), s);
    }
}

// A date word holds the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980
// above them. A time word holds half the seconds in bits 0 to 4, the minute in bits 5 to 10 and
// the hour above. So year 41 is 2021, and 29 in the low time bits is 58 seconds.
TEST(DateTime, DosWords) {
    DateTime d;
    // 2021-06-15 13:45:58 and a few rejected fields.
    const u16 date = (u16)(15 | 6 << 5 | 41 << 9), time = (u16)(13 << 11 | 45 << 5 | 29);
    ASSERT_TRUE(d.FromDosDateTime(date, time));
    ExpectSame(d, DateTime{2021, 0, 13, 45, 58, 2, 15, 6});
    EXPECT_EQ(d.ToDosDate(), date);
    EXPECT_EQ(d.ToDosTime(), time);

    struct Case {
        u16 date, time;
        bool ok;
        u8 hour, minute, second;
    };
    const Case cases[] = {
        {date, 30, true, 0, 0, 59},             // 60 seconds are capped
        {date, 31, false, 0, 0, 0},             // 62 seconds
        {date, 60 << 5, false, 0, 0, 0},        // minute 60
        {date, 59 << 5, true, 0, 59, 0},
        {date, 23 << 11, true, 23, 0, 0},
        {date, 24 << 11, false, 0, 0, 0},
        {0, time, false, 0, 0, 0},              // the zero date word
        {(u16)(date & ~31), time, false, 0, 0, 0},           // day 0
        {(u16)(date & ~(15 << 5)), time, false, 0, 0, 0},    // month 0
        {(u16)(date | 15 << 5), time, false, 0, 0, 0},       // month 15
        {(u16)((date & ~(15 << 5)) | 13 << 5), time, false, 0, 0, 0},
    };
    const DateTime kept = Make(2001, 2, 3, 4, 5, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.date << " " << c.time);
        DateTime r = kept;
        EXPECT_EQ(r.FromDosDateTime(c.date, c.time), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.hour, c.hour);
            EXPECT_EQ(r.minute, c.minute);
            EXPECT_EQ(r.second, c.second);
        } else {
            // Either word can cause the refusal, and a good date with a bad time must not be half
            // applied.
            ExpectSame(r, kept);
        }
    }

    // A day past the month's end rolls over: 2021-02-31 is 2021-03-03, a Wednesday.
    ASSERT_TRUE(d.FromDosDate((u16)(31 | 2 << 5 | 41 << 9)));
    ExpectSame(d, DateTime{2021, 0, 0, 0, 0, 3, 3, 3});
    // FromDosTime keeps the date; FromDosDate clears the time.
    ASSERT_TRUE(d.FromDosTime(time));
    ExpectSame(d, DateTime{2021, 0, 13, 45, 58, 3, 3, 3});
    ASSERT_TRUE(d.FromDosDate(date));
    ExpectSame(d, DateTime{2021, 0, 0, 0, 0, 2, 15, 6});
}

// Walks all 65536 values of each word. Dates are compared with timegm, times by turning them back
// into a word.
TEST(DateTime, DosWordsRoundTripExhaustively) {
    for (u32 w = 0; w < 65536; ++w) {
        const u16 word = (u16)w;
        const u32 day = w & 31, month = (w >> 5) & 15;
        DateTime d;
        // Day 31 counts as valid in every month, because a day past the month's end rolls over
        // instead of failing.
        const bool valid = day != 0 && month >= 1 && month <= 12;
        ASSERT_EQ(d.FromDosDate(word), valid) << w;
        if (!valid)
            continue;
        tm t{};
        // tm_year counts from 1900 and the word from 1980, hence the 80.
        t.tm_year = 80 + (int)(w >> 9);
        t.tm_mon = (int)month - 1;
        t.tm_mday = (int)day;
        timegm(&t);  // normalises and fills the weekday
        ExpectMatchesTm(d, t);
        if (d.day == day) {  // not rolled over: the word comes back unchanged
            ASSERT_EQ(d.ToDosDate(), word) << w;
        }
        if (HasFailure())
            return;
    }
    DateTime d = Make(2000, 1, 1);  // a date the words hold: FromDosTime keeps it
    for (u32 w = 0; w < 65536; ++w) {
        const u16 word = (u16)w;
        const u32 s = w & 31, m = (w >> 5) & 63, h = w >> 11;
        const bool valid = s <= 30 && m <= 59 && h <= 23;
        ASSERT_EQ(d.FromDosTime(word), valid) << w;
        if (valid) {
            ASSERT_EQ(d.ToDosTime(), s == 30 ? (u16)(w - 1) : word) << w;  // 60 s read as 59, stored as 58
        }
    }
}

// Both words clamp together. A moment in 1979 becomes 1980-01-01 00:00, not that date with its old
// time of day. The seven year bits end at 1980 + 127 = 2107, so 2108 becomes 2107-12-31 23:59:58.
TEST(DateTime, DosWordsClampToTheirRange) {
    EXPECT_EQ(Make(1979, 12, 31, 23, 59, 59).ToDosDate(), 0x21);
    EXPECT_EQ(Make(1979, 12, 31, 23, 59, 59).ToDosTime(), 0);
    const DateTime late = Make(2108, 1, 1, 12);
    EXPECT_EQ(late.ToDosDate(), (u16)(31 | 12 << 5 | 127 << 9));
    EXPECT_EQ(late.ToDosTime(), (u16)(23 << 11 | 59 << 5 | 29));
    // Out-of-range fields are carried before encoding, never spilled into other bits.
    const DateTime carried = Make(2021, 12, 31, 23, 59, 60);
    // The 60th second has carried to 2022-01-01, and 2022 - 1980 = 42.
    EXPECT_EQ(carried.ToDosDate(), (u16)(1 | 1 << 5 | 42 << 9));
    EXPECT_EQ(carried.ToDosTime(), 0);
}

TEST(DateTime, NowIsSane) {
    i64 before = (i64)time(nullptr);
    DateTime utc = DateTime::NowUtc();
    DateTime local = DateTime::Now();
    i64 after = (i64)time(nullptr);
    // Bracketed by two time() reads, so the check holds even if a second passes between the calls.
    EXPECT_GE(utc.ToUnixTime(), before);
    EXPECT_LE(utc.ToUnixTime(), after);
    EXPECT_EQ(utc.millisecond, 0);
    DateTime check = utc;
    ASSERT_TRUE(check.Normalize());
    ExpectSame(check, utc);  // in range, weekday consistent
    check = local;
    ASSERT_TRUE(check.Normalize());
    ExpectSame(check, local);
    // Local time is within a day of UTC.
    i64 offset = local.ToUnixTime() - utc.ToUnixTime();
    // ToUnixTime treats the local fields as UTC, so the difference is the zone's offset plus the
    // time between the two calls.
    EXPECT_LE(offset < 0 ? -offset : offset, 26 * 3600);
}
