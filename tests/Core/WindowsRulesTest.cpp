// The Windows bodies' arithmetic, checked on every system.
#include <gtest/gtest.h>

#include "Core/Platform/WindowsRules.h"

using namespace WindowsRules;

// The two ends behave differently: levels from 3 up stay at time critical, while anything below -3
// goes back to normal instead of staying at idle.
TEST(WindowsRules, PriorityLevelsMapToTheSystemsPriorities) {
    struct Case {
        i32 level;
        i32 priority;
    } cases[] = {
        {-10, kPriorityNormal}, {-4, kPriorityNormal},      {-3, kPriorityIdle},    {-2, kPriorityLowest},
        {-1, kPriorityBelowNormal}, {0, kPriorityNormal},  {1, kPriorityAboveNormal}, {2, kPriorityHighest},
        {3, kPriorityTimeCritical}, {7, kPriorityTimeCritical},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadPriorityFor(c.level), c.priority) << c.level;
}

// The pad poller and the mixing thread ask for 1: above normal, never below.
TEST(WindowsRules, PriorityArgumentsAreSignedLevels) {
    // The argument's bits are read as a signed level: 0xFFFFFFFD is -3 and gives idle, 0x80000000
    // is the lowest integer and gives normal.
    struct Case {
        u32 argument;
        i32 priority;
    } cases[] = {
        {1, kPriorityAboveNormal},      {2, kPriorityHighest}, {3, kPriorityTimeCritical},
        {19, kPriorityTimeCritical},    {0, kPriorityNormal},  {0xFFFFFFFFu, kPriorityBelowNormal},
        {0xFFFFFFFDu, kPriorityIdle},   {0xFFFFFFF6u, kPriorityNormal}, {0x80000000u, kPriorityNormal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadPriorityForArgument(c.argument), c.priority) << c.argument;
}

TEST(WindowsRules, SystemLibrariesFallBackToTheirFullPathOnlyWhenTheFlagIsRefused) {
    EXPECT_TRUE(RetryInSystemFolder(kErrorInvalidParameter));
    // Other error codes, 0 included, must not start a second attempt.
    for (u32 other : {0u, 2u, 5u, 126u, 193u})
        EXPECT_FALSE(RetryInSystemFolder(other)) << other;
    // A backslash is added only where the folder does not end in one. If either part is empty the
    // path is empty, so a bare library name never comes out.
    struct Case {
        const char* folder;
        const char* name;
        const char* path;
    } cases[] = {
        {"C:\\Windows\\system32", "opengl32.dll", "C:\\Windows\\system32\\opengl32.dll"},
        {"C:\\", "xinput1_3.dll", "C:\\xinput1_3.dll"},
        {"", "opengl32.dll", ""},
        {"C:\\Windows\\system32", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(SystemLibraryPath(String(c.folder), String(c.name)).CStr(), c.path) << c.folder;
}

TEST(WindowsRules, NegativeTimeOutsOtherThanInfiniteDoNotWait) {
    struct Case {
        // Only -1 means an endless wait. The lowest integer is written as a subtraction because
        // 2147483648 does not fit in an int.
        i32 ms;
        u32 wait;
    } cases[] = {{-1, kInfinite}, {-5, 0}, {-2147483647 - 1, 0}, {0, 0}, {1, 1}, {2147483647, 2147483647u}};
    for (const Case& c : cases)
        EXPECT_EQ(WaitMilliseconds(c.ms), c.wait) << c.ms;
}

// File times count steps of 100 ns, so 10000000 make a second. Fractions are cut off: 9999999
// steps past the epoch are still second 0, and times before 1970 are held at 0 instead of going
// negative.
TEST(WindowsRules, FileTimesBecomeUnixSeconds) {
    struct Case {
        u64 fileTime;
        i64 seconds;
    } cases[] = {
        {0, 0},                                       // 1601: before 1970
        {kFileTimeEpoch - 1, 0},                      // just before 1970
        {kFileTimeEpoch, 0},                          // 1970-01-01
        {kFileTimeEpoch + 9999999, 0},                // part of the first second
        {kFileTimeEpoch + 10000000, 1},
        {kFileTimeEpoch + 17000000000000000ull, 1700000000},  // 2023-11-14
        {kFileTimeEpoch + 40000000000000000ull, 4000000000},  // past 2038: no 32-bit wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTimeToUnixSeconds(c.fileTime), c.seconds) << c.fileTime;
    // Whole seconds must survive the way there and back.
    for (i64 s : {i64(0), i64(1), i64(1700000000), i64(4000000000)})
        EXPECT_EQ(FileTimeToUnixSeconds(UnixSecondsToFileTime(s)), s);
}

TEST(WindowsRules, SegmentLengthsThatDoNotFitThirtyTwoBitsAreRefused) {
    const u64 max32 = 0xFFFFFFFFu;
    // The sum in the last row is 0x100000044; cut to 32 bits it would pass as 0x44, or 68 bytes.
    // It is formed in 64 bits so that the check sees the real length. A length of 0 is refused as
    // well.
    struct Case {
        u64 length;
        bool fits;
    } cases[] = {{0, false}, {65536, true}, {max32, true}, {max32 + 1, false},
                 // request + alignment + header wrapping past 4 GiB must not become a small length
                 {0xFFFFFFF0ull + 0x40 + 20, false}};
    for (const Case& c : cases)
        EXPECT_EQ(FitsSizeType(c.length, max32), c.fits) << c.length;
    // The same length passes once the limit is that of a 64-bit size.
    EXPECT_TRUE(FitsSizeType(max32 + 1, ~0ull));
}

TEST(WindowsRules, CoresAreCountedFromWholeCoreRecords) {
    // Two cores of two threads, one core of one thread, a cache and a package record.
    const u32 relationships[] = {0, 0, 2, 0, 3};
    const u64 masks[] = {0x3, 0xC, 0xFF, 0x10, 0xFF};
    // Only records of relationship 0 count. Each is one physical core, and the bits in its mask
    // are logical ones: 0x3, 0xC and 0x10 give 2 + 2 + 1 = 5. The 0xFF masks belong to other
    // records and are skipped.
    CoreCounts c = CountCores(relationships, masks, 5);
    EXPECT_EQ(c.physical, 3);
    EXPECT_EQ(c.logical, 5);
    EXPECT_EQ(CountCores(relationships, masks, 0).physical, 0);
    // A buffer that ends inside a record reads only the whole ones, for either record size.
    EXPECT_EQ(WholeRecords(24 * 3 + 10, 24), 3u);
    EXPECT_EQ(WholeRecords(32 * 3 + 31, 32), 3u);
    // A record size of zero must give 0 and not a division by zero.
    EXPECT_EQ(WholeRecords(100, 0), 0u);
}

TEST(WindowsRules, WithoutTheTableHyperThreadingHalvesTheProcessors) {
    // Halving rounds down, so 3 processors make 1 core, and neither count falls below 1, even for
    // 0 processors.
    struct Case {
        i32 processors;
        bool ht;
        i32 physical;
        i32 logical;
    } cases[] = {{8, true, 4, 8}, {8, false, 8, 8}, {1, true, 1, 1}, {0, false, 1, 1}, {3, true, 1, 3}};
    for (const Case& c : cases) {
        CoreCounts r = CountCoresWithoutTable(c.processors, c.ht);
        EXPECT_EQ(r.physical, c.physical) << c.processors;
        EXPECT_EQ(r.logical, c.logical) << c.processors;
    }
}
