#include <gtest/gtest.h>

#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "Core/Event.h"
#include "Core/PageWarmer.h"
#include "Core/Pool.h"
#include "Core/Profiler.h"
#include "Core/TempStorage.h"
#include "Core/Thread.h"
#include "tests/Affinity.h"

namespace {

// What a started thread saw of itself.
struct Seen {
    u32 number = ~0u;
    u32 poolNumber = ~0u;
    u64 id = 0;
    TempStorage* storage = nullptr;
    bool scratchFromOwnBuffer = false;
    u32 stopCounter = 0;
};

Thread* MakeRecordingThread(Seen* seen) {
    Thread* t = new Thread();
    t->SetEntry([seen](Thread* self) {
        seen->number = Thread::GetCurrentNumber();
        seen->poolNumber = Threading::CurrentThreadNumber();
        seen->id = Thread::GetCurrentId();
        seen->storage = TempStorage::GetCurrent();
        void* p = TempAlloc(100, 8);
        seen->scratchFromOwnBuffer = self->GetTempStorage()->Owns(p);
        TempFree(p);
        seen->stopCounter = self->GetStopCounter();
    });
    return t;
}

}  // namespace

TEST(Thread, MainThreadIsRegisteredAsNumberZero) {
    Thread* main = Thread::GetMainThread();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->GetName() == "main");
    EXPECT_EQ(main->GetId(), Thread::GetCurrentId());
    EXPECT_EQ(Thread::GetCurrentNumber(), 0u);
    EXPECT_EQ(Threading::CurrentThreadNumber(), 0u);
    EXPECT_EQ(TempStorage::GetCurrent(), main->GetTempStorage());
    EXPECT_EQ(Tls::Get(Threading::TempStorageKey()), main->GetTempStorage());
    EXPECT_EQ(Tls::Get(Threading::NumberKey()), nullptr);
    EXPECT_TRUE(Thread::FindNameById(Thread::GetCurrentId()) == "main");
    EXPECT_EQ(Thread::GetCurrentIdHash(), main->GetIdHash());
    EXPECT_GE(Thread::GetLogicalCoreCount(), 1u);
}

// Helper threads are sized from the processors this thread may run on (taskset, a job
// object), not from those the machine has: none beside one processor.
TEST(Thread, UsableCoresFollowTheAffinity) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    const int allowed = CPU_COUNT(&all);
    EXPECT_EQ(Thread::GetUsableCoreCount(), u32(allowed));
    EXPECT_LE(Thread::GetUsableCoreCount(), Thread::GetLogicalCoreCount());
    struct Case {
        int cpus;
        i32 helpers;
    };
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{3, 2}}) {
        if (c.cpus > allowed)
            continue;
        const cpu_set_t some = FirstProcessors(all, c.cpus);
        ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
        EXPECT_EQ(Thread::GetUsableCoreCount(), u32(c.cpus));
        EXPECT_EQ(PageWarmer::DefaultHelpers(), c.helpers) << c.cpus;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
}

// A thread kept off its starter's processor may run on all the starter's processors but
// one, and on all of them where it has only one, until it is let onto the starter's; one
// not kept off may run on all of them.
TEST(Thread, KeptOffTheStartersProcessorWhereThereIsAnother) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    struct Case {
        int cpus;
        bool keepOff;
        bool letOn;  // let onto the starter's processor once running
        int expected;
    };
    for (const Case& c : {Case{1, true, false, 1}, Case{2, true, false, 1}, Case{2, false, false, 2},
                          Case{3, true, false, 2}, Case{2, true, true, 2}, Case{3, true, true, 3}}) {
        if (c.cpus > CPU_COUNT(&all))
            continue;
        const cpu_set_t some = FirstProcessors(all, c.cpus);
        ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
        cpu_set_t seen;
        CPU_ZERO(&seen);
        int ran = -1;
        Event go;
        go.InitManualReset();
        Thread t;
        t.KeepOffStarter(c.keepOff);
        t.SetEntry([&](Thread*) {
            go.Wait(-1);
            sched_getaffinity(0, sizeof(seen), &seen);
            ran = sched_getcpu();
        });
        ASSERT_TRUE(t.Start());
        if (c.letOn)
            t.LetOntoStarter();
        go.Signal();
        t.Join();
        go.Destroy();
        EXPECT_EQ(CPU_COUNT(&seen), c.expected) << c.cpus << (c.keepOff ? " kept off" : "") << (c.letOn ? ", let on" : "");
        cpu_set_t outside;
        CPU_XOR(&outside, &seen, &some);
        CPU_AND(&outside, &outside, &seen);
        EXPECT_EQ(CPU_COUNT(&outside), 0) << c.cpus;
        EXPECT_TRUE(ran >= 0 && CPU_ISSET(ran, &seen)) << c.cpus;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
}

// Numbers count up in start order; each thread uses its own scratch storage, which is
// released when the thread is joined; the registry lists the thread until then.
TEST(Thread, StartedThreadsHaveNumbersNamesAndScratch) {
    constexpr int kThreads = 4;
    Seen seen[kThreads];
    Thread* threads[kThreads];
    i32 registeredBefore = Thread::GetRegisteredCount();
    for (int i = 0; i < kThreads; ++i) {
        threads[i] = MakeRecordingThread(&seen[i]);
        threads[i]->AddRef();
        char name[32];
        snprintf(name, sizeof(name), "worker %d", i);
        threads[i]->SetName(name);
        ASSERT_TRUE(threads[i]->Start());
        EXPECT_FALSE(threads[i]->Start());  // already started
        // One at a time, so the numbers follow the start order.
        while (!threads[i]->IsFinished())
            std::this_thread::yield();
    }
    EXPECT_EQ(Thread::GetRegisteredCount(), registeredBefore + kThreads);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_GT(seen[i].number, 0u);
        if (i > 0) {
            EXPECT_GT(seen[i].number, seen[i - 1].number);
        }
        EXPECT_EQ(seen[i].poolNumber, seen[i].number);
        EXPECT_EQ(threads[i]->GetNumber(), seen[i].number);
        EXPECT_EQ(threads[i]->GetId(), seen[i].id);
        EXPECT_EQ(seen[i].storage, threads[i]->GetTempStorage());
        EXPECT_TRUE(seen[i].scratchFromOwnBuffer);
        EXPECT_EQ(seen[i].stopCounter, 0u);
        char name[32];
        snprintf(name, sizeof(name), "worker %d", i);
        EXPECT_TRUE(Thread::FindNameById(seen[i].id) == name);
        EXPECT_GT(threads[i]->GetTempStorage()->BufferSize(), 0u);
    }
    for (int i = 0; i < kThreads; ++i) {
        threads[i]->Join();
        threads[i]->Join();  // harmless
        EXPECT_FALSE(threads[i]->IsStarted());
        EXPECT_EQ(threads[i]->GetTempStorage()->BufferSize(), 0u);
        EXPECT_TRUE(Thread::FindNameById(seen[i].id).IsEmpty());
        threads[i]->Release();  // the last reference deletes it
    }
    EXPECT_EQ(Thread::GetRegisteredCount(), registeredBefore);
}

TEST(Thread, UnnamedThreadIsNamedAfterItsAddress) {
    Seen seen;
    Thread* t = MakeRecordingThread(&seen);
    t->AddRef();
    ASSERT_TRUE(t->Start());
    char expected[32];
    snprintf(expected, sizeof(expected), "0x%zx", reinterpret_cast<size_t>(t));
    EXPECT_TRUE(t->GetName() == expected);
    t->JoinAndDelete();
}

TEST(Thread, JoinOfUnstartedThreadDoesNothing) {
    Thread t;
    t.Join();
    t.Join();
    EXPECT_FALSE(t.IsStarted());
    EXPECT_FALSE(t.IsFinished());
    EXPECT_FALSE(t.SetPriority(1));
}

// A subclass's destructor stops and joins its running thread, as the base destructor
// requires: the join asks the thread to stop through the subclass's RequestStop, and
// returns only once the thread has ended. A join that never asks lets the wait time out
// after 10 s, so a regression fails here rather than hanging the run.
TEST(Thread, SubclassDestructorStopsAndJoins) {
    struct Seen {
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> woken{false};
        std::atomic<bool> ended{false};
    } seen;
    struct Stoppable : Thread {
        Event stop;
        Seen* seen;
        explicit Stoppable(Seen* s) : seen(s) { stop.Init(false); }
        ~Stoppable() override {
            // A subclass joins before its own members go.
            RaiseStopCounter();
            Join();
            stop.Destroy();
        }
        void RequestStop() override {
            seen->stopRequested = true;
            stop.Signal();
        }
        void Run() override {
            seen->woken = stop.Wait(10000);
            seen->ended = true;
        }
    };
    auto* t = new Stoppable(&seen);
    ASSERT_TRUE(t->Start());
    EXPECT_TRUE(t->SetPriority(0));
    t->AddRef();
    t->Release();
    EXPECT_TRUE(seen.stopRequested);
    EXPECT_TRUE(seen.woken);
    EXPECT_TRUE(seen.ended);
}

// A subclass that leaves its running thread to the base destructor is stopped with a
// message: the base can neither reach the subclass's RequestStop nor keep its members.
// A plain thread is still joined by the destructor.
TEST(ThreadDeathTest, OnlyPlainThreadsAreJoinedByTheBaseDestructor) {
    struct Forgetful : Thread {
        std::atomic<bool> running{false};
        std::atomic<bool> stop{false};
        void RequestStop() override { stop = true; }
        void Run() override {
            running = true;
            while (!stop)
                Thread::Sleep(1);
        }
    };
    EXPECT_DEATH(
        {
            alarm(10);  // without the check the join never returns
            Forgetful* t = new Forgetful;
            t->Start();
            while (!t->running)
                Thread::Sleep(1);
            t->AddRef();
            t->Release();
        },
        "must join its running thread");
    std::atomic<bool> ran{false};
    Thread* plain = new Thread;
    plain->SetEntry([&ran](Thread*) {
        Thread::Sleep(20);
        ran = true;
    });
    ASSERT_TRUE(plain->Start());
    plain->AddRef();
    plain->Release();
    EXPECT_TRUE(ran.load());
}

// Threads under the time-sharing policy take a priority as a higher nice value.
TEST(Thread, SetPriorityRaisesTheNiceValue) {
    std::atomic<int> phase{0};
    int before = -100;
    int after = -100;
    Thread t;
    t.SetEntry([&](Thread*) {
        before = getpriority(PRIO_PROCESS, 0);
        phase = 1;
        while (phase != 2)
            Thread::Sleep(1);
        after = getpriority(PRIO_PROCESS, 0);
    });
    ASSERT_TRUE(t.Start());
    while (phase != 1)
        std::this_thread::yield();
    EXPECT_TRUE(t.SetPriority(3));
    phase = 2;
    t.Join();
    EXPECT_EQ(after, std::min(before + 3, 19));
    EXPECT_FALSE(t.SetPriority(3)) << "joined";
}

// A thread that the OS cannot create is reported, not taken as started.
TEST(Thread, FailedCreationIsReported) {
    Seen seen;
    Thread* t = MakeRecordingThread(&seen);
    i32 registered = Thread::GetRegisteredCount();
    Thread::FailNextStartsForTesting(1);
    EXPECT_FALSE(t->Start());
    EXPECT_FALSE(t->IsStarted());
    EXPECT_EQ(Thread::GetRegisteredCount(), registered);
    t->Join();  // nothing to join
    ASSERT_TRUE(t->Start());  // the hook fails only the next creation
    t->Join();
    EXPECT_TRUE(t->IsFinished());
    EXPECT_GT(seen.number, 0u);
    t->JoinAndDelete();
}

// Threads not started here are number 0 and get scratch storage of their own.
TEST(Thread, ForeignThreadsAreNumberZeroWithTheirOwnScratch) {
    u32 number = 1;
    TempStorage* storage = nullptr;
    bool fromOwnBuffer = false;
    std::thread foreign([&] {
        number = Thread::GetCurrentNumber();
        storage = TempStorage::GetCurrent();
        void* p = TempAlloc(64, 8);
        fromOwnBuffer = storage->Owns(p);
        TempFree(p);
        EXPECT_TRUE(Thread::FindNameById(Thread::GetCurrentId()).IsEmpty());
    });
    foreign.join();
    EXPECT_EQ(number, 0u);
    EXPECT_NE(storage, nullptr);
    EXPECT_NE(storage, Thread::GetMainThread()->GetTempStorage());
    EXPECT_TRUE(fromOwnBuffer);
}

TEST(Thread, ThreadKeysHoldPerThreadValues) {
    u32 key = Tls::kInvalidKey;
    ASSERT_TRUE(Tls::CreateKey(&key));
    int here = 0;
    int there = 0;
    EXPECT_EQ(Tls::Get(key), nullptr);
    EXPECT_TRUE(Tls::Set(key, &here));
    std::thread other([&] {
        EXPECT_EQ(Tls::Get(key), nullptr);
        EXPECT_TRUE(Tls::Set(key, &there));
        EXPECT_EQ(Tls::Get(key), &there);
    });
    other.join();
    EXPECT_EQ(Tls::Get(key), &here);
    EXPECT_TRUE(Tls::DeleteKey(key));
    EXPECT_EQ(Tls::Get(Tls::kInvalidKey), nullptr);
    EXPECT_FALSE(Tls::Set(Tls::kInvalidKey, &here));
}

TEST(Thread, SleepLastsAtLeastAsLongAsAsked) {
    for (i32 ms : {0, 15, 1005}) {
        auto start = std::chrono::steady_clock::now();
        Thread::Sleep(ms);
        i64 elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(elapsed, i64(ms) * 1000) << ms;
        EXPECT_LT(elapsed, i64(ms) * 1000 + 2000000) << ms;
    }
}

// FlushAllProfilers moves the events of threads that are still running, tagged with
// their names.
TEST(Thread, FlushAllProfilersReachesLiveThreads) {
    static const char kScope[] = "ThreadTest live scope";
    Profiler::TakeEvents();
    u32 oldLevel = Profiler::SetLevel(1);
    Event recorded;
    Event release;
    recorded.Init(false);
    release.Init(false);
    Thread* t = new Thread();
    t->AddRef();
    t->SetName("live one");
    t->SetEntry([&](Thread*) {
        { PROFILE_SCOPE(1, kScope); }
        recorded.Signal();
        release.Wait(-1);
    });
    ASSERT_TRUE(t->Start());
    recorded.Wait(-1);
    Thread::FlushAllProfilers();
    Profiler::SetLevel(oldLevel);
    Array<ProfilerGlobalEvent> events = Profiler::TakeEvents();
    release.Signal();
    t->Join();
    int found = 0;
    for (const ProfilerGlobalEvent& e : events) {
        if (e.name == reinterpret_cast<u64>(kScope)) {
            ++found;
            ASSERT_NE(e.threadName, nullptr);
            EXPECT_TRUE(e.threadName->EqualsCString("live one"));
        }
    }
    EXPECT_EQ(found, 1);
    t->Release();
    recorded.Destroy();
    release.Destroy();
}

TEST(Thread, HooksAreDelegates) {
    int calls = 0;
    Threading::Hook(0) = [&calls] { ++calls; };
    Threading::Hook(0).Invoke();
    EXPECT_EQ(calls, 1);
    Threading::Hook(0).Reset();
    Threading::Hook(0).Invoke();
    EXPECT_EQ(calls, 1);
}
