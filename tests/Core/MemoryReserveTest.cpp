// The memory reserve: requests that cannot be refused meet a heap that cannot grow once
// more, the reserve giving way, and one larger than the reserve leaves it held; threads that
// fail at once are all met; and a String's growth falls back to the exact size, before it
// needs the reserve and with it. Run in children whose address space is capped.
#include "Core/MemoryReserve.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Core/Array.h"
#include "Core/Assert.h"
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
    EXPECT_FALSE(MemoryReserve::Spend(1));
    EXPECT_TRUE(MemoryReserve::Take());
    EXPECT_TRUE(MemoryReserve::Take());
    EXPECT_TRUE(MemoryReserve::IsHeld());
    // A request the reserve could not meet leaves it held.
    EXPECT_FALSE(MemoryReserve::Spend(MemoryReserve::kBytes + 1));
    EXPECT_TRUE(MemoryReserve::IsHeld());
    EXPECT_EQ(MemoryReserve::TimesSpent(), spent);
    EXPECT_TRUE(MemoryReserve::Spend(MemoryReserve::kBytes));
    EXPECT_FALSE(MemoryReserve::IsHeld());
    EXPECT_FALSE(MemoryReserve::Spend(1));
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
// Requests of 40 MiB, more than the reserve holds.
const Request kLargeRequests[] = {
    {"operator new", [] { static_cast<volatile char*>(new char[40 << 20])[0] = 1; }},
    // 40 MiB in 5 Mi elements: the bytes, not the count, are weighed against the reserve.
    {"an array's growth", [] { (new Array<u64>)->SetCapacity(5 << 20); }},
    {"a pool's chunk", [] {
         static Pool pool("MemoryReserveTest large", u64(8) << 20, 5, 16, 0);
         pool.AllocOrEnd("MemoryReserveTest large");
     }},
};

// The process ends, and its fatal hook (the editor's writes the recovery copy there) still
// finds the reserve held.
[[noreturn]] void AskMoreThanTheReserve(i32 which) {
    if (!MemoryReserve::Take() || !AddressSpace::CapAbove(u64(4) << 20))
        _exit(kNoCap);
    TakeWhatIsLeft();
    SetFatalHook([] { _exit(MemoryReserve::IsHeld() && MemoryReserve::TimesSpent() == 0 ? kMet : kWrong); });
    kLargeRequests[which].ask();
    _exit(kWrong);
}

constexpr i32 kFailingThreads = 6;

// Threads that fail at once on a heap that cannot grow, 2 MiB each (a 4 MiB segment): the
// reserve is given back once and every request is met. Each thread is started before the
// cap (its stack is mapped then) and waits for the word.
[[noreturn]] void FailOnManyThreads() {
    static u32 go = 0;
    static u32 met = 0;
    std::vector<std::thread> threads;
    for (i32 i = 0; i < kFailingThreads; ++i) {
        threads.emplace_back([] {
            while (!__atomic_load_n(&go, __ATOMIC_ACQUIRE)) {
            }
            char* p = new char[2 << 20];
            static_cast<volatile char*>(p)[0] = 1;
            __atomic_add_fetch(&met, 1u, __ATOMIC_ACQ_REL);
        });
    }
    if (!MemoryReserve::Take() || !AddressSpace::CapAbove(u64(4) << 20))
        _exit(kNoCap);
    TakeWhatIsLeft();
    __atomic_store_n(&go, 1u, __ATOMIC_RELEASE);
    for (std::thread& t : threads)
        t.join();
    _exit(met == kFailingThreads && MemoryReserve::TimesSpent() == 1 ? kMet : kWrong);
}

// The other order, step by step: this thread's request fails, another thread gives the
// reserve back for its own, and only then does this one call Spend. The memory is there:
// one more try, once.
[[noreturn]] void FailBeforeAnotherThreadGivesBack() {
    static u32 step = 0;
    static bool theirs = false;
    const u64 bytes = u64(8) << 20;
    std::thread other([bytes] {
        while (__atomic_load_n(&step, __ATOMIC_ACQUIRE) == 0) {
        }
        theirs = MemoryReserve::Spend(bytes) && MemAlloc(bytes, 16) != nullptr;
    });
    if (!MemoryReserve::Take() || !AddressSpace::CapAbove(u64(4) << 20))
        _exit(kNoCap);
    TakeWhatIsLeft();
    void* mine = MemAlloc(bytes, 16);
    if (mine)
        _exit(kNoCap);
    __atomic_store_n(&step, 1u, __ATOMIC_RELEASE);
    other.join();
    if (!theirs || !MemoryReserve::Spend(bytes))
        _exit(kWrong);
    mine = MemAlloc(bytes, 16);
    _exit(mine && !MemoryReserve::Spend(bytes) && MemoryReserve::TimesSpent() == 1 ? kMet : kWrong);
}
#endif

TEST(MemoryReserveDeathTest, ARequestLargerThanTheReserveLeavesItHeld) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds allocate through the C library";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (i32 which = 0; which < i32(sizeof kLargeRequests / sizeof *kLargeRequests); ++which) {
        SCOPED_TRACE(kLargeRequests[which].what);
        EXPECT_EXIT(AskMoreThanTheReserve(which), testing::ExitedWithCode(kMet), "");
    }
#endif
}

TEST(MemoryReserveDeathTest, ARequestThatFailedBeforeAnotherThreadGaveBackTriesAgain) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds allocate through the C library";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(FailBeforeAnotherThreadGivesBack(), testing::ExitedWithCode(kMet), "");
#endif
}

TEST(MemoryReserveDeathTest, ThreadsThatFailAtOnceAreAllMet) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds allocate through the C library";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (i32 round = 0; round < 4; ++round)
        EXPECT_EXIT(FailOnManyThreads(), testing::ExitedWithCode(kMet), "") << "round " << round;
#endif
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// How a String grows by a byte, at the end or at the front; TryAppend refuses instead of
// ending the process.
enum class Growth { kAppend, kInsert, kTryAppend };

bool GrowByOne(String* text, Growth how) {
    switch (how) {
        case Growth::kAppend:
            text->AppendChar('b');
            return true;
        case Growth::kInsert:
            text->InsertRange("b", nullptr, 1);
            return true;
        case Growth::kTryAppend:
            return text->TryAppend("b", 1);
    }
    return false;
}

// A full block of `bytes` bytes; false when it cannot be had.
bool FullBlock(String* text, i32 bytes) {
    char* out = text->AssignForWriting(bytes);
    if (out)
        memset(out, 'a', size_t(bytes));
    return out != nullptr;
}

bool GrewByOne(const String& text, i32 bytes, Growth how) {
    return text.Length() == bytes + 1 && text.ByteAt(how == Growth::kInsert ? 1 : bytes) == 'b';
}

// A full 40 MiB block and room for one more of that size but not of half again: growing by a
// byte takes the exact size and spends no reserve.
[[noreturn]] void GrowWithRoomForTheExactSize(Growth how) {
    const i32 bytes = 40 << 20;
    String text;
    if (!FullBlock(&text, bytes) || !AddressSpace::CapAbove(u64(48) << 20))
        _exit(kNoCap);
    const bool grown = GrowByOne(&text, how) && GrewByOne(text, bytes, how);
    _exit(grown && MemoryReserve::TimesSpent() == 0 ? kMet : kWrong);
}

// A full 24 MiB block and no memory but the reserve, which holds the exact size and not half
// again (36 MiB): growing where no caller can refuse spends the reserve for the exact size.
[[noreturn]] void GrowWithTheReserveOnly(Growth how) {
    const i32 bytes = 24 << 20;
    String text;
    if (!FullBlock(&text, bytes) || !MemoryReserve::Take() || !AddressSpace::CapAbove(u64(4) << 20))
        _exit(kNoCap);
    TakeWhatIsLeft();
    const bool grown = GrowByOne(&text, how) && GrewByOne(text, bytes, how);
    _exit(grown && MemoryReserve::TimesSpent() == 1 ? kMet : kWrong);
}
#endif

TEST(StringDeathTest, GrowthThatCannotHaveHalfAgainTakesTheExactSize) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds allocate through the C library";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const struct {
        Growth how;
        const char* name;
    } cases[] = {{Growth::kAppend, "append"}, {Growth::kInsert, "insert"}, {Growth::kTryAppend, "try append"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(GrowWithRoomForTheExactSize(c.how), testing::ExitedWithCode(kMet), "");
        if (c.how != Growth::kTryAppend) {
            EXPECT_EXIT(GrowWithTheReserveOnly(c.how), testing::ExitedWithCode(kMet), "");
        }
    }
#endif
}

}  // namespace
