// Page residency through mincore: Linux only.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Core/Heap.h"
#include "Core/PageWarmer.h"

namespace {

u64 PagesIn(const void* p, u64 n) {
    std::vector<unsigned char> in(n / PageSize());
    if (mincore(const_cast<void*>(p), n, in.data()) != 0)
        return ~0ull;
    u64 count = 0;
    for (unsigned char c : in)
        count += c & 1;
    return count;
}

struct WarmerMapping {
    explicit WarmerMapping(u64 bytes) : n(bytes) {
        void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        p = m == MAP_FAILED ? nullptr : static_cast<u8*>(m);
    }
    ~WarmerMapping() {
        if (p)
            munmap(p, n);
    }
    u8* p;
    u64 n;
};

bool WaitForWarmer(const PageWarmer& warmer, u64 bytes) {
    for (int i = 0; i < 2000 && warmer.Done() < bytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return warmer.Done() == bytes;
}

}  // namespace

// The helpers bring every page of the range in, a partial step at its end included, and
// leave the bytes as they were; without helpers nothing is brought in until the caller
// takes the steps itself.
TEST(PageWarmer, BringsEveryPageInAndLeavesTheBytes) {
    const u64 ps = PageSize();
    for (i32 helpers : {0, 1, 2, 5}) {
        SCOPED_TRACE(helpers);
        WarmerMapping m(3 * PageWarmer::kStep + 5 * ps);
        ASSERT_NE(m.p, nullptr);
        m.p[0] = 0x11;
        m.p[PageWarmer::kStep + 7] = 0x22;
        m.p[m.n - 1] = 0x33;
        const u64 before = PagesIn(m.p, m.n);
        ASSERT_LE(before, PageWarmer::kStep * 2 / ps);
        PageWarmer warmer;
        warmer.Start(m.p, m.n, helpers);
        if (helpers == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(warmer.Done(), 0u);
            EXPECT_EQ(PagesIn(m.p, m.n), before);
        }
        if (helpers % 2 == 0) {
            warmer.BringInAll();
            EXPECT_EQ(warmer.Done(), m.n);
        } else {
            ASSERT_TRUE(WaitForWarmer(warmer, m.n));
            warmer.Stop();
        }
        EXPECT_EQ(PagesIn(m.p, m.n), m.n / ps);
        EXPECT_EQ(m.p[0], 0x11);
        EXPECT_EQ(m.p[PageWarmer::kStep + 7], 0x22);
        EXPECT_EQ(m.p[m.n - 1], 0x33);
        EXPECT_EQ(m.p[1], 0);
    }
}

// Stopped, the helpers end after the step they are on and bring nothing more in; a warmer
// started again takes its new range from the start; an empty range starts no one.
TEST(PageWarmer, StopsAfterTheStepItIsOnAndStartsAgain) {
    WarmerMapping big(1ull << 30);
    ASSERT_NE(big.p, nullptr);
    PageWarmer warmer;
    warmer.Start(big.p, big.n, 2);
    warmer.Stop();
    const u64 done = warmer.Done();
    EXPECT_LT(done, big.n / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(warmer.Done(), done);
    EXPECT_LE(PagesIn(big.p, big.n), done / PageSize());

    WarmerMapping second(PageWarmer::kStep);
    warmer.Start(second.p, second.n, 2);
    ASSERT_TRUE(WaitForWarmer(warmer, second.n));
    warmer.Stop();
    EXPECT_EQ(PagesIn(second.p, second.n), second.n / PageSize());
    warmer.Start(nullptr, 5 * PageWarmer::kStep, 2);
    warmer.Stop();
    EXPECT_EQ(warmer.Done(), 0u);
}

// A warmer that went through a whole range and was stopped brings a second range in from its
// start, counting only that range's bytes: on its helpers and on the caller's thread alike.
TEST(PageWarmer, StartedAgainAfterAWholeRangeBringsTheNextOneIn) {
    const u64 ps = PageSize();
    for (i32 helpers : {0, 2}) {
        SCOPED_TRACE(helpers);
        PageWarmer warmer;
        WarmerMapping first(2 * PageWarmer::kStep);
        ASSERT_NE(first.p, nullptr);
        warmer.Start(first.p, first.n, 2);
        ASSERT_TRUE(WaitForWarmer(warmer, first.n));
        warmer.Stop();
        WarmerMapping second(PageWarmer::kStep + 3 * ps);
        ASSERT_NE(second.p, nullptr);
        ASSERT_EQ(PagesIn(second.p, second.n), 0u);
        warmer.Start(second.p, second.n, helpers);
        if (helpers == 0)
            warmer.BringInAll();
        else
            EXPECT_TRUE(WaitForWarmer(warmer, second.n));
        warmer.Stop();
        EXPECT_EQ(warmer.Done(), second.n);
        EXPECT_EQ(PagesIn(second.p, second.n), second.n / ps);
    }
}
