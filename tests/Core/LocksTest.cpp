/*
 * Exercises the locks from Core/Locks.h one at a time, then under load. Several cases probe from
 * another thread or with TryLock, which reports a held lock instead of waiting for it. The last
 * case counts through plain integers that nothing but the locks protects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Core/Locks.h"

TEST(Locks, DisabledMutexIsANoOp) {
    Mutex m(false);
    m.Lock();
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
}

TEST(Locks, RecursiveMutexNeedsTwoUnlocks) {
    Mutex m(false);
    m.InitRecursive(true);
    m.Lock();
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
    m.Unlock();
    // With one unlock too few the first thread would still own the mutex and this try would fail.
    std::thread t([&] { EXPECT_TRUE(m.TryLock()); m.Unlock(); });
    t.join();
}

TEST(Locks, SkippedGuardHoldsNothing) {
    Mutex m;
    {
        // The second argument makes the guard skip locking, so another thread can take the mutex
        // inside the scope.
        MutexLock guard(&m, true);
        std::thread t([&] { EXPECT_TRUE(m.TryLock()); m.Unlock(); });
        t.join();
    }
    SpinMutex s;
    { SpinMutexLock guard(&s, true); }
    EXPECT_TRUE(s.TryLock());
    EXPECT_FALSE(s.TryLock());  // held: fails without spinning
    s.Unlock();
}

TEST(Locks, WaitingWriterHoldsOffNewReaders) {
    RWMutex rw;
    rw.LockRead();
    std::atomic<int> stage{0};
    std::thread writer([&] {
        rw.LockWrite();
        stage = 2;
        rw.UnlockWrite();
    });
    // Without this wait the reader could arrive before the writer and see stage 0.
    while ((__atomic_load_n(&rw.word, __ATOMIC_SEQ_CST) & RWMutex::kWriterWaiting) == 0)
        CpuPause();
    std::thread reader([&] {
        rw.LockRead();
        // The writer went first even though a reader still held the lock.
        EXPECT_EQ(stage.load(), 2);
        rw.UnlockRead();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 0);
    rw.UnlockRead();
    writer.join();
    reader.join();
    EXPECT_EQ(rw.word, 0u);
}

TEST(Locks, SpinAndRwLocksExcludeUnderContention) {
    SpinLock spin;
    RWMutex rw;
    ByteSpinLock byteLock;
    // A lost update would leave a total below 4 * 20000 = 80000.
    u64 a = 0, b = 0, c = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                spin.Lock(); ++a; spin.Unlock();
                rw.LockWrite(); ++b; rw.UnlockWrite();
                byteLock.Lock(); ++c; byteLock.Unlock();
                rw.LockRead(); (void)__atomic_load_n(&b, __ATOMIC_RELAXED); rw.UnlockRead();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(a, 80000u);
    EXPECT_EQ(b, 80000u);
    EXPECT_EQ(c, 80000u);
}
