// The Windows bodies of threads, events, locks, libraries and clocks, run under wine.
#include <gtest/gtest.h>

#include <windows.h>

#include "Core/Clock.h"
#include "Core/Cpu.h"
#include "Core/DynamicLibrary.h"
#include "Core/Event.h"
#include "Core/Locks.h"
#include "Core/Platform/Windows/SystemLibrary.h"
#include "Core/RefCounted.h"
#include "Core/TempStorage.h"
#include "Core/Thread.h"

TEST(ThreadWindows, StartsRunsJoinsAndNamesUnnamedThreadsByAddress) {
    Thread t;
    u32 ran = 0;
    // The release store pairs with the acquire load after the join, so the result does not lean on
    // Join itself ordering memory.
    t.SetEntry([&ran](Thread*) { __atomic_store_n(&ran, 1u, __ATOMIC_RELEASE); });
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Start()) << "already started";
    t.Join();
    EXPECT_EQ(__atomic_load_n(&ran, __ATOMIC_ACQUIRE), 1u);
    EXPECT_TRUE(t.GetName().StartsWithCString("0x"));
    EXPECT_FALSE(t.IsStarted());
    EXPECT_EQ(t.GetStopCounter(), 0u) << "the join's raise is taken back, as on Linux";
    t.Join();  // idempotent
}

TEST(ThreadWindows, StopCounterIsRaisedWhileJoining) {
    Thread t;
    t.SetEntry([](Thread* self) {
        while (self->GetStopCounter() == 0)
            Thread::Sleep(1);
    });
    ASSERT_TRUE(t.Start());
    t.Join();  // would never return if the join did not raise the counter
    SUCCEED();
}

TEST(ThreadWindows, PriorityNeedsAStartedThread) {
    Thread t;
    EXPECT_FALSE(t.SetPriority(1));
    Event go;
    go.Init(true);
    // Holds the thread in its entry until the signal, so every level below is set on a thread that
    // is still running.
    t.SetEntry([&go](Thread*) { go.Wait(-1); });
    ASSERT_TRUE(t.Start());
    for (u32 p : {0u, 1u, 2u, 3u, 19u})
        EXPECT_TRUE(t.SetPriority(p)) << p;
    go.Signal();
    t.Join();
    EXPECT_FALSE(t.SetPriority(1)) << "joined";
    // The event goes last: the entry uses it until the join has returned.
    go.Destroy();
}

// The pad poller and the mixing thread ask for 1, which must raise them, never lower them.
TEST(ThreadWindows, PriorityLevelsReachTheSystem) {
    // Levels are signed numbers carried in a u32. 1 to 3 raise the priority step by step and 7 is
    // treated like 3; -1 to -3 lower it, while -10, beyond the lowest step, ends at normal.
    struct Case {
        u32 level;
        int priority;
    } cases[] = {{1, THREAD_PRIORITY_ABOVE_NORMAL},  {2, THREAD_PRIORITY_HIGHEST},
                 {3, THREAD_PRIORITY_TIME_CRITICAL}, {7, THREAD_PRIORITY_TIME_CRITICAL},
                 {0, THREAD_PRIORITY_NORMAL},        {u32(-1), THREAD_PRIORITY_BELOW_NORMAL},
                 {u32(-2), THREAD_PRIORITY_LOWEST},  {u32(-3), THREAD_PRIORITY_IDLE},
                 {u32(-10), THREAD_PRIORITY_NORMAL}};
    for (const Case& c : cases) {
        Event go;
        go.Init(true);
        // No system priority has this value, so an entry that never ran cannot pass for a match.
        int seen = -100;
        Thread t;
        t.SetEntry([&](Thread*) {
            // The thread reads its own priority only after SetPriority has returned; without this
            // wait it could read the starting value and finish first.
            go.Wait(-1);
            seen = GetThreadPriority(GetCurrentThread());
        });
        ASSERT_TRUE(t.Start());
        EXPECT_TRUE(t.SetPriority(c.level)) << i32(c.level);
        go.Signal();
        t.Join();
        EXPECT_EQ(seen, c.priority) << i32(c.level);
        go.Destroy();
    }
}

TEST(ThreadWindows, NumbersAndRegistryFollowTheLifetime) {
    // Compared as a difference, because other parts of the process may have registered threads of
    // their own.
    i32 before = Thread::GetRegisteredCount();
    Thread* t = new Thread();
    u32 number = 0;
    t->SetEntry([&number](Thread*) { number = Thread::GetCurrentNumber(); });
    ASSERT_TRUE(t->Start());
    // Deletes the object as well, so t must not be used from here on; the count below checks that
    // its registration went too.
    t->JoinAndDelete();
    EXPECT_GT(number, 0u);
    EXPECT_EQ(Thread::GetRegisteredCount(), before);
    EXPECT_EQ(Thread::GetCurrentNumber(), 0u) << "main thread";
}

TEST(EventWindows, WaitsTimeOutsAndKinds) {
    Event e;
    e.Init(true);
    EXPECT_FALSE(e.Wait(0));
    EXPECT_FALSE(e.Wait(-5)) << "a negative time-out other than -1 does not wait";
    e.Signal();
    EXPECT_TRUE(e.Wait(0));
    // Init(true) gives the auto-reset kind: the successful wait just before took the signal, so
    // this one finds none.
    EXPECT_FALSE(e.Wait(0)) << "auto-reset: the wait consumed the signal";
    PreciseTimer timer;
    timer.Start();
    EXPECT_FALSE(e.Wait(30));
    EXPECT_GE(timer.GetElapsed(), 25000u);
    e.Destroy();

    Event m;
    m.InitManualReset();
    m.Signal();
    EXPECT_TRUE(m.Wait(0));
    EXPECT_TRUE(m.Wait(0)) << "manual reset stays signalled";
    m.Reset();
    EXPECT_FALSE(m.Wait(0));
    m.Destroy();
}

TEST(EventWindows, AutoResetReleasesOneWaiterPerSignal) {
    Event e;
    e.Init(true);
    u32 woken = 0;
    Thread* threads[3];
    for (Thread*& t : threads) {
        t = new Thread();
        t->SetEntry([&](Thread*) {
            // A waiter that times out is not counted, so a lost signal shows up as a low count
            // instead of a test that hangs.
            if (e.Wait(2000))
                __atomic_add_fetch(&woken, 1u, __ATOMIC_SEQ_CST);
        });
        ASSERT_TRUE(t->Start());
    }
    // Gives the three threads time to reach their wait, so the first signal meets several waiters
    // and not an empty event.
    Thread::Sleep(50);
    e.Signal();
    // Leaves time for a second waiter, wrongly released, to be counted before the check.
    Thread::Sleep(100);
    EXPECT_EQ(__atomic_load_n(&woken, __ATOMIC_SEQ_CST), 1u);
    // Two signals in a row must release the two remaining waiters one each. Were the second merged
    // into the first, one thread would time out and the count would stop at 2.
    e.Signal();
    e.Signal();
    for (Thread* t : threads)
        t->JoinAndDelete();
    EXPECT_EQ(woken, 3u);
    e.Destroy();
}

TEST(MutexWindows, StaticRecursiveAndDisabledMutexes) {
    static Mutex s_static;  // constant-initialised: usable without Init
    s_static.Lock();
    EXPECT_FALSE(s_static.TryLock()) << "not recursive";
    s_static.Unlock();
    EXPECT_TRUE(s_static.TryLock());
    s_static.Unlock();

    Mutex r;
    r.InitRecursive(true);
    r.Lock();
    r.Lock();
    // Third level of ownership after two Locks, so three Unlocks must follow; with one fewer the
    // other thread's TryLock would fail.
    EXPECT_TRUE(r.TryLock());
    r.Unlock();
    r.Unlock();
    r.Unlock();
    // The check needs another thread, since the owner of a recursive mutex would get it at any
    // depth.
    Thread other;
    bool took = false;
    other.SetEntry([&](Thread*) {
        took = r.TryLock();
        if (took)
            r.Unlock();
    });
    ASSERT_TRUE(other.Start());
    other.Join();
    EXPECT_TRUE(took) << "fully released";

    Mutex off(false);
    off.Lock();
    EXPECT_TRUE(off.TryLock()) << "a disabled mutex never blocks";
    off.Unlock();
}

TEST(MutexWindows, ExcludesUnderContention) {
    static Mutex m;
    // Deliberately not atomic: if two threads were ever inside the lock together, increments could
    // be lost and the total fall short of 4 x 20000 = 80000.
    u64 counter = 0;
    Thread* threads[4];
    for (Thread*& t : threads) {
        t = new Thread();
        t->SetEntry([&](Thread*) {
            for (int i = 0; i < 20000; ++i) {
                MutexLock lock(&m);
                ++counter;
            }
        });
        ASSERT_TRUE(t->Start());
    }
    for (Thread* t : threads)
        t->JoinAndDelete();
    EXPECT_EQ(counter, 80000u);
}

TEST(TempStorageWindows, ForeignThreadsGetStorageFreedAtExit) {
    u64 before = TempStorage::GetTotalFootprint();
    // Started through the system and not through Thread, so the storage has to come from
    // GetCurrent itself and be released without Thread's help.
    HANDLE h = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            TempStorage* s = TempStorage::GetCurrent();
            return s ? 0 : 1;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    WaitForSingleObject(h, INFINITE);
    // Starts as failure, so an exit code that could not be fetched does not read as success.
    DWORD code = 1;
    GetExitCodeThread(h, &code);
    CloseHandle(h);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(TempStorage::GetTotalFootprint(), before) << "the thread's storage went with it";
}

TEST(DynamicLibraryWindows, SystemLibrariesComeFromTheSystemFolder) {
    RefPtr<DynamicLibrary> lib(new DynamicLibrary());
    ASSERT_TRUE(lib->Load("kernel32.dll"));
    EXPECT_NE(lib->GetSymbol("GetTickCount"), nullptr);
    EXPECT_EQ(lib->GetSymbol("NoSuchFunctionAnywhere"), nullptr);
    EXPECT_TRUE(lib->Unload());
    EXPECT_FALSE(lib->IsLoaded());
    DynamicLibrary missing;
    EXPECT_FALSE(missing.Load("tessaro-no-such-library.dll"));
    EXPECT_EQ(missing.GetSymbol("x"), nullptr);

    // Where the loader refuses the system-folder flag, the full path is loaded instead.
    HMODULE full = SystemLibrary::LoadFromSystemFolder(String("kernel32.dll"));
    ASSERT_NE(full, nullptr);
    // kernel32 is already in the process, so loading it by path yields the same module handle with
    // one more reference, which FreeLibrary then gives back.
    EXPECT_EQ(full, GetModuleHandleW(L"kernel32.dll"));
    FreeLibrary(full);
    EXPECT_EQ(SystemLibrary::LoadFromSystemFolder(String("tessaro-no-such-library.dll")), nullptr);
}

// Loading again frees what was held: the first library leaves the process.
TEST(DynamicLibraryWindows, LoadingAgainFreesTheHeldLibrary) {
    // Needed for the checks below: a reference held elsewhere would keep the library in the
    // process after lib lets go. GetModuleHandleW adds no reference, so looking does not keep it
    // loaded either.
    ASSERT_EQ(GetModuleHandleW(L"msimg32.dll"), nullptr) << "in the process before the test";
    DynamicLibrary lib;
    ASSERT_TRUE(lib.Load("msimg32.dll"));
    EXPECT_NE(GetModuleHandleW(L"msimg32.dll"), nullptr);
    ASSERT_TRUE(lib.Load("kernel32.dll"));
    EXPECT_EQ(GetModuleHandleW(L"msimg32.dll"), nullptr) << "the first library was not freed";
    ASSERT_TRUE(lib.Load("msimg32.dll"));
    EXPECT_FALSE(lib.Load("tessaro-no-such-library.dll"));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(GetModuleHandleW(L"msimg32.dll"), nullptr) << "a failed load kept the held library";
}

TEST(CpuWindows, DetectionSetsTheErrorModeAndShutDownRestoresIt) {
    Cpu::RestoreErrorMode();  // what the process had before Core start-up
    const UINT before = GetErrorMode();
    // Clears the flag first, so that finding it set afterwards is the work of DetectCores, and
    // finding it clear again is the work of RestoreErrorMode.
    SetErrorMode(before & ~UINT(SEM_FAILCRITICALERRORS));
    Cpu::DetectCores();
    EXPECT_NE(GetErrorMode() & SEM_FAILCRITICALERRORS, 0u);
    EXPECT_GE(Cpu::LogicalCores(), 1);
    Cpu::RestoreErrorMode();
    EXPECT_EQ(GetErrorMode() & SEM_FAILCRITICALERRORS, 0u);
    // Puts back the mode found at the start and detects again, so later tests run with the error
    // mode set up as usual.
    SetErrorMode(before);
    Cpu::DetectCores();
}

TEST(ClockWindows, ClocksAdvanceAndDatesAreSane) {
    u32 ms0 = Clock::GetMilliseconds();
    u64 t0 = Clock::GetTicks();
    Thread::Sleep(20);
    // Unsigned 32-bit subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0
    // to 4 gives 20.
    EXPECT_GE(u32(Clock::GetMilliseconds() - ms0), 15u);
    EXPECT_GT(Clock::GetTicks(), t0);
    // The 20 ms sleep is 20000 microseconds; the bound leaves 5 ms for coarse system timers.
    EXPECT_GE(Clock::TicksToMicroseconds(t0, Clock::GetTicks()), 15000);
    DateTime utc = DateTime::NowUtc();
    EXPECT_GE(utc.year, 2024);
    EXPECT_GE(utc.month, 1);
    EXPECT_LE(utc.month, 12);
    EXPECT_GT(utc.ToUnixTime(), 1700000000);
    EXPECT_GE(Cpu::LogicalCores(), 1);
    EXPECT_GE(Cpu::PhysicalCores(), 1);
    EXPECT_LE(Cpu::PhysicalCores(), Cpu::LogicalCores());
}
