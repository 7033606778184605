/*
 * Checks how strong and weak counts decide when an object is destroyed and when its memory is
 * freed, which are two separate moments. Probe tallies the last release, the destructor and the
 * deallocation in static counters, which each test using it resets first. The rest covers the bare
 * RefCounts block and the functions that print a message and exit.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Core/Assert.h"
#include "Core/RefCounted.h"

namespace {

struct Probe : RefCounted {
    static inline int s_lastReleases = 0;
    static inline int s_destroyed = 0;
    static inline int s_freed = 0;
    ~Probe() override { ++s_destroyed; }
    void OnLastRelease() override { ++s_lastReleases; }
    // Supplying its own deallocator lets Probe count the freeing apart from the destructor; Free
    // then passes the block on so that the memory really is returned.
    DeallocateFn GetDeallocator() const override { return &Free; }
    static void Free(void* p) {
        ++s_freed;
        RefCounted::DefaultDeallocate(p);
    }
    static void Reset() { s_lastReleases = s_destroyed = s_freed = 0; }
};

}  // namespace

TEST(RefCounted, LastStrongReleaseDestroysAndFrees) {
    Probe::Reset();
    auto* p = new Probe;
    EXPECT_EQ(p->StrongCount(), 0u);
    // The strong references together hold one weak reference, present from the start and dropped
    // after the destructor has run.
    EXPECT_EQ(p->WeakCount(), 1u);
    EXPECT_EQ(p->AddRef(), 1u);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(Probe::s_destroyed, 0);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(Probe::s_lastReleases, 1);
    EXPECT_EQ(Probe::s_destroyed, 1);
    EXPECT_EQ(Probe::s_freed, 1);
}

TEST(RefCounted, WeakHolderKeepsTheMemoryOfADeadObject) {
    Probe::Reset();
    auto* p = new Probe;
    p->AddRef();
    p->AddWeakRef();
    p->Release();
    EXPECT_EQ(Probe::s_destroyed, 1);
    EXPECT_EQ(Probe::s_freed, 0);
    // The destructor has run, but the weak reference keeps the counts readable, which is why the
    // call is static and takes the pointer.
    EXPECT_FALSE(RefCounted::IsAlive(p));
    EXPECT_EQ(RefCounted::ReleaseWeak(p), 0u);
    EXPECT_EQ(Probe::s_freed, 1);
}

TEST(RefCounted, ReleaseNoDestroyNeverDestroys) {
    Probe::Reset();
    auto* p = new Probe;
    p->AddRef();
    EXPECT_EQ(p->ReleaseNoDestroy(), 0u);
    EXPECT_EQ(Probe::s_destroyed, 0);
    EXPECT_FALSE(RefCounted::IsAlive(p));
    // The object was never destroyed, so its count can rise from 0 to 1 again, and this time a
    // normal Release ends it.
    p->AddRef();
    p->Release();
    EXPECT_EQ(Probe::s_freed, 1);
}

TEST(RefCounted, RefPtrAcrossThreadsDestroysOnce) {
    Probe::Reset();
    RefPtr<Probe> shared(new Probe);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([copy = shared]() mutable {
            for (int i = 0; i < 10000; ++i) {
                RefPtr<Probe> a = copy;
                RefPtr<Probe> b = a;
                b.Reset();
            }
        });
    shared.Reset();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Probe::s_destroyed, 1);
    EXPECT_EQ(Probe::s_freed, 1);
}

TEST(RefCounts, BlockLivesWhileEitherCountIsSet) {
    RefCounts c;
    c.AddRef();
    c.AddWeakRef();
    // A start value that can't be a result proves that ReleaseWeak writes the count.
    u32 n = 99;
    EXPECT_FALSE(RefCounts::ReleaseWeak(&c, &n));  // strong still held
    EXPECT_EQ(n, 1u);
    __atomic_store_n(&c.strong, 0u, __ATOMIC_SEQ_CST);
    EXPECT_TRUE(RefCounts::ReleaseWeak(&c, &n));
    EXPECT_EQ(n, 0u);
}

TEST(AssertDeathTest, WritesTheMessageToStandardErrorAndExits) {
    // The call runs in a child process, so its exit doesn't end the test run. The last argument is
    // the exit code.
    EXPECT_EXIT(AssertFailed("x > 1", "file.cpp", 42, 3), testing::ExitedWithCode(3),
                "Assertion failed: x > 1 at line 42 in file file.cpp");
    EXPECT_EXIT(FatalError("Out of memory", 7), testing::ExitedWithCode(7), "Out of memory");
}
