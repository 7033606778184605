// The memory reserve: requests that cannot be refused meet a heap that cannot grow once
// more, the reserve giving way; and a String's growth falls back to the exact size before
// it needs the reserve at all. Run in children whose address space is capped.
#include "Core/MemoryReserve.h"

#include <gtest/gtest.h>

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/Heap.h"
#include "Core/Pool.h"
#include "Core/String.h"

#if !defined(_WIN32)
#include "tests/AddressSpace.h"
#endif

namespace {

TEST(MemoryReserve, IsTakenOnceAndGivenBackOnce) {
    MemoryReserve::Release();
    const u32 spent = MemoryReserve::TimesSpent();
    EXPECT_FALSE(MemoryReserve::Spend());
    EXPECT_TRUE(MemoryReserve::Take());
    EXPECT_TRUE(MemoryReserve::Take());
    EXPECT_TRUE(MemoryReserve::IsHeld());
    EXPECT_TRUE(MemoryReserve::Spend());
    EXPECT_FALSE(MemoryReserve::IsHeld());
    EXPECT_FALSE(MemoryReserve::Spend());
    EXPECT_EQ(MemoryReserve::TimesSpent(), spent + 1);
    // Released without being spent: not counted.
    EXPECT_TRUE(MemoryReserve::Take());
    MemoryReserve::Release();
    EXPECT_FALSE(MemoryReserve::IsHeld());
    EXPECT_EQ(MemoryReserve::TimesSpent(), spent + 1);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr int kMet = 40;
constexpr int kWrong = 41;
constexpr int kNoCap = 42;

// Takes every block of 1 MiB the capped heap can still give; they stay taken.
void TakeWhatIsLeft() {
    static void* ballast[8192];
    i32 n = 0;
    while (n < 8192 && (ballast[n] = MemAlloc(u64(1) << 20, 16)) != nullptr)
        ++n;
}

// Requests that end the process when they cannot be met, each asking for 8 MiB anew.
struct Request {
    const char* what;
    void (*ask)();
};

char g_bytes[8 << 20];

const Request kRequests[] = {
    {"operator new", [] { static_cast<volatile char*>(new char[8 << 20])[0] = 1; }},
    {"an array's growth", [] { (new Array<u8>)->SetCapacity(8 << 20); }},
    {"a string built", [] { new String(String::FromRange(g_bytes, g_bytes + sizeof g_bytes)); }},
    // A pool of 1 MiB objects, 8 to a chunk: each ask takes a chunk's worth.
    {"a pool's chunk", [] {
         static Pool pool("MemoryReserveTest", u64(1) << 20, 8, 16, 0);
         for (i32 i = 0; i < 8; ++i)
             static_cast<volatile char*>(pool.AllocOrEnd("MemoryReserveTest"))[0] = 1;
     }},
};

// With the reserve held and nothing else left, the request is met; asked again until the
// reserve's room is gone too, it ends the process.
[[noreturn]] void AskWithNoMemory(i32 which, bool again) {
    if (!MemoryReserve::Take() || !AddressSpace::CapAbove(u64(4) << 20))
        _exit(kNoCap);
    TakeWhatIsLeft();
    if (MemoryReserve::TimesSpent() != 0 || !MemoryReserve::IsHeld())
        _exit(kWrong);
    kRequests[which].ask();
    if (MemoryReserve::TimesSpent() != 1 || MemoryReserve::IsHeld())
        _exit(kWrong);
    for (i32 i = 0; again && i < 8; ++i)
        kRequests[which].ask();
    _exit(kMet);
}
#endif

TEST(MemoryReserveDeathTest, ARequestThatCannotBeRefusedSpendsTheReserveOnce) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds allocate through the C library";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (i32 which = 0; which < i32(sizeof kRequests / sizeof *kRequests); ++which) {
        SCOPED_TRACE(kRequests[which].what);
        EXPECT_EXIT(AskWithNoMemory(which, false), testing::ExitedWithCode(kMet), "");
        EXPECT_EXIT(AskWithNoMemory(which, true), testing::ExitedWithCode(1), "ut of memory");
    }
#endif
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A full 40 MiB block and room for one more of that size but not of half again: growing by a
// byte, in place and at the end, takes the exact size and spends no reserve.
[[noreturn]] void GrowWithRoomForTheExactSize(bool insert) {
    const i32 bytes = 40 << 20;
    String text;
    char* out = text.AssignForWriting(bytes);
    if (!out)
        _exit(kNoCap);
    memset(out, 'a', size_t(bytes));
    if (!AddressSpace::CapAbove(u64(48) << 20))
        _exit(kNoCap);
    if (insert)
        text.InsertRange("b", nullptr, 1);
    else
        text.AppendChar('b');
    const bool grown = text.Length() == bytes + 1 && text.ByteAt(insert ? 1 : bytes) == 'b';
    _exit(grown && MemoryReserve::TimesSpent() == 0 ? kMet : kWrong);
}
#endif

TEST(StringDeathTest, GrowthThatCannotHaveHalfAgainTakesTheExactSize) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds allocate through the C library";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (bool insert : {false, true}) {
        SCOPED_TRACE(insert ? "insert" : "append");
        EXPECT_EXIT(GrowWithRoomForTheExactSize(insert), testing::ExitedWithCode(kMet), "");
    }
#endif
}

}  // namespace
