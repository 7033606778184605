#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/JobSystem.h"
#include "Core/Thread.h"

namespace {

// A job that holds one reference for the test.
template <class F>
Job* NewJob(F&& work) {
    Job* job = Job::Alloc();
    job->AddRef();
    job->SetWork(std::forward<F>(work));
    return job;
}

// A fire-and-forget job: only the system holds it.
template <class F>
void AddJob(JobSystem& system, u32 flags, F&& work) {
    Job* job = Job::Alloc();
    job->SetWork(std::forward<F>(work));
    system.Add(job, flags);
}

u32 AutomaticWorkerCount() {
    u32 logical = Thread::GetLogicalCoreCount();
    return logical < 3 ? 2 : logical;
}

// Spins until done() or a generous deadline; false on the deadline, so that a fault fails
// the test instead of hanging it.
template <class F>
bool SpinUntil(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct ResetStartFailures {
    ~ResetStartFailures() { Thread::FailNextStartsForTesting(0); }
};

}  // namespace

TEST(JobSystem, GlobalSystemExists) {
    ASSERT_NE(JobSystem::Global(), nullptr);
    EXPECT_GE(JobSystem::Global()->GetWorkerCount(), 1u);
}

TEST(JobSystem, StartCountsAndWorkerNames) {
    JobSystem system;
    EXPECT_FALSE(system.IsStarted());
    EXPECT_EQ(system.GetWorkerCount(), Thread::GetLogicalCoreCount());
    system.WaitAll();  // idle: returns at once
    EXPECT_FALSE(system.RunOne());

    struct Case {
        u32 requested;
        u32 expected;
    };
    const Case cases[] = {{0, AutomaticWorkerCount()}, {3, 3}, {3, 3}, {1, 1}, {5, 5}, {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        JobWorker* firstBefore = system.IsStarted() ? system.GetWorker(0) : nullptr;
        u32 countBefore = system.IsStarted() ? system.GetWorkerCount() : 0;
        EXPECT_TRUE(system.Start(c.requested));
        ASSERT_EQ(system.GetWorkerCount(), c.expected);
        if (countBefore == c.expected) {
            EXPECT_EQ(system.GetWorker(0), firstBefore);  // same count: nothing restarted
        }
        EXPECT_FALSE(system.GetWorker(0)->IsStarted());   // worker 0 is every other thread
        for (u32 i = 1; i < c.expected; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "job thread %u", i);
            EXPECT_TRUE(system.GetWorker(i32(i))->GetName() == name);
            EXPECT_TRUE(system.GetWorker(i32(i))->IsStarted());
            EXPECT_EQ(system.GetWorker(i32(i))->GetIndex(), i32(i));
        }
        system.WaitAll();
        EXPECT_FALSE(system.RunOne());
    }
    system.Stop();
    EXPECT_FALSE(system.IsStarted());
}

TEST(JobSystem, StartsOnItsFirstJob) {
    JobSystem system;
    std::atomic<int> runs{0};
    Job* job = NewJob([&runs](Job*) { runs.fetch_add(1); });
    system.Add(job, Job::kWait);
    EXPECT_TRUE(system.IsStarted());
    EXPECT_EQ(system.GetWorkerCount(), AutomaticWorkerCount());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(job->IsFinished());
    job->Release();
}

// Worker threads that cannot be created are reported; the system runs with the rest (with
// none, the threads that wait run everything).
TEST(JobSystem, StartFailureRunsWithTheWorkersThatStarted) {
    ResetStartFailures reset;
    struct Case {
        u32 requested;
        u32 failures;
        u32 expected;
    };
    const Case cases[] = {{5, 2, 3}, {4, 3, 1}, {3, 1, 2}, {0, 1000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested << " workers, " << c.failures << " failures");
        JobSystem system;
        Thread::FailNextStartsForTesting(c.failures);
        if (c.requested == 0) {
            // Started by its first job.
            std::atomic<int> runs{0};
            AddJob(system, Job::kWait, [&runs](Job*) { runs.fetch_add(1); });
            EXPECT_EQ(runs.load(), 1);
        } else {
            EXPECT_FALSE(system.Start(c.requested));
        }
        Thread::FailNextStartsForTesting(0);
        ASSERT_EQ(system.GetWorkerCount(), c.expected);
        for (u32 i = 1; i < c.expected; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "job thread %u", i);
            EXPECT_TRUE(system.GetWorker(i32(i))->GetName() == name);
        }
        std::atomic<int> runs{0};
        for (int i = 0; i < 500; ++i)
            AddJob(system, 0, [&runs](Job*) { runs.fetch_add(1); });
        system.WaitAll();
        EXPECT_EQ(runs.load(), 500);
        EXPECT_EQ(system.GetPendingJobCount(), 0);
    }
}

TEST(JobSystem, RunNowAndWaitFlags) {
    JobSystem system;
    system.Start(4);
    const std::thread::id self = std::this_thread::get_id();

    std::thread::id ranOn;
    Job* now = NewJob([&ranOn](Job*) { ranOn = std::this_thread::get_id(); });
    system.Add(now, Job::kRunNow | Job::kNoWake);
    EXPECT_EQ(ranOn, self);  // ran before Add returned, on this thread
    EXPECT_TRUE(now->IsFinished());
    EXPECT_EQ(now->GetWorker(), -1);

    std::atomic<bool> done{false};
    Job* waited = NewJob([&done](Job*) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done = true;
    });
    system.Add(waited, Job::kWait);
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(waited->IsFinished());

    // A finished job can be added again; its completion runs before it counts as finished.
    int completions = 0;
    bool finishedInCompletion = true;
    waited->SetCompletion([&](Job* j) {
        ++completions;
        finishedInCompletion = j->IsFinished();
    });
    for (int i = 0; i < 3; ++i) {
        done = false;
        system.Add(waited, Job::kWait);
        EXPECT_TRUE(done.load());
    }
    EXPECT_EQ(completions, 3);
    EXPECT_FALSE(finishedInCompletion);
    now->Release();
    waited->Release();

    // Waiting for a job that was never added returns at once.
    Job* fresh = NewJob([](Job*) {});
    fresh->Wait();
    EXPECT_TRUE(fresh->IsFinished());
    fresh->Release();
}

TEST(JobSystem, CloneCopiesDelegatesAndUserData) {
    int runs = 0;
    Job* job = NewJob([&runs](Job* j) { runs += j->GetUserIndex(); });
    job->SetUserValue(0x1234);
    job->SetUserIndex(7);
    Job* copy = job->Clone();
    copy->AddRef();
    EXPECT_EQ(copy->GetUserValue(), 0x1234u);
    EXPECT_EQ(copy->GetUserIndex(), 7);
    EXPECT_TRUE(copy->IsFinished());
    EXPECT_EQ(copy->GetParent(), nullptr);
    EXPECT_EQ(copy->GetSystem(), nullptr);
    copy->GetWork().Invoke(copy);
    EXPECT_EQ(runs, 7);
    copy->Release();
    job->Release();
}

// Worker-only jobs never run on a thread that is not a worker; long jobs run only on
// workers 2 and up, and fall back to worker-only and then plain with fewer workers.
TEST(JobSystem, WorkerOnlyAndLongJobsPickTheirWorkers) {
    struct Case {
        u32 workers;
        u32 flags;
        i32 lowestWorker;
        bool countsAsLong;
    };
    const Case cases[] = {
        {1, Job::kWorkerOnly, 0, false}, {2, Job::kWorkerOnly, 1, false}, {4, Job::kWorkerOnly, 1, false},
        {1, Job::kLong, 0, false},       {2, Job::kLong, 1, false},       {3, Job::kLong, 2, true},
        {5, Job::kLong, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, flags " << c.flags);
        JobSystem system;
        system.Start(c.workers);
        std::atomic<i32> lowest{1000};
        std::atomic<int> longSeen{0};
        std::atomic<int> runs{0};
        for (int i = 0; i < 200; ++i) {
            AddJob(system, c.flags, [&](Job* j) {
                i32 w = j->GetWorker();
                i32 seen = lowest.load();
                while (w < seen && !lowest.compare_exchange_weak(seen, w)) {
                }
                if (system.GetLongJobCount() > 0)
                    longSeen.fetch_add(1);
                EXPECT_EQ(w, system.GetCurrentWorkerIndex());
                runs.fetch_add(1);
            });
        }
        system.WaitAll();  // this thread helps where it may
        EXPECT_EQ(runs.load(), 200);
        EXPECT_GE(lowest.load(), c.lowestWorker);
        if (c.workers == 1) {
            EXPECT_EQ(lowest.load(), 0);
        }
        EXPECT_EQ(longSeen.load(), c.countsAsLong ? 200 : 0);
        EXPECT_EQ(system.GetLongJobCount(), 0);
    }
}

// A job that waits runs only its own descendants meanwhile; jobs added inside a job go to
// the head of their queue. One worker: this thread runs everything, in a fixed order.
TEST(JobSystem, WaitInsideJobRunsOnlyDescendants) {
    JobSystem system;
    system.Start(1);
    std::vector<std::string> order;
    Job* a = NewJob([&](Job*) {
        order.push_back("A begins");
        Job* child = NewJob([&](Job*) {
            order.push_back("child begins");
            AddJob(system, 0, [&](Job*) { order.push_back("grandchild"); });
            order.push_back("child ends");
        });
        system.Add(child, 0);
        EXPECT_EQ(child->GetParent(), Job::GetCurrent());
        child->Wait();
        child->Release();
        order.push_back("A ends");
    });
    Job* unrelated = NewJob([&](Job*) { order.push_back("unrelated"); });
    system.Add(a, 0);
    system.Add(unrelated, 0);
    system.WaitForJob(a);
    EXPECT_FALSE(unrelated->IsFinished());
    system.WaitAll();
    const std::vector<std::string> expected = {"A begins", "child begins", "child ends", "grandchild", "A ends", "unrelated"};
    EXPECT_EQ(order, expected);
    a->Release();
    unrelated->Release();
}

// Thousands of nested jobs: every parent's completion runs after all its children finished,
// and every job finishes exactly once.
TEST(JobSystem, NestedJobTreeCompletesChildrenFirst) {
    constexpr int kFanout = 6;
    constexpr int kDepth = 5;  // 9,331 jobs
    struct Node {
        int parent;
        int depth;
        std::atomic<int> childrenDone{0};
        std::atomic<int> completions{0};
        std::atomic<int> runs{0};
        bool childrenDoneFirst = false;
    };
    std::vector<Node> nodes(9331);
    std::atomic<int> next{1};
    nodes[0].parent = -1;
    nodes[0].depth = 0;
    JobSystem system;
    system.Start(0);

    std::function<void(Job*)> work;
    Job::Callback completion = [&](Job* j) {
        Node& n = nodes[j->GetUserIndex()];
        n.childrenDoneFirst = n.childrenDone.load() == (n.depth < kDepth ? kFanout : 0);
        n.completions.fetch_add(1);
        EXPECT_FALSE(j->IsFinished());
        if (n.parent >= 0)
            nodes[n.parent].childrenDone.fetch_add(1);
    };
    work = [&](Job* j) {
        Node& n = nodes[j->GetUserIndex()];
        n.runs.fetch_add(1);
        if (n.depth == kDepth)
            return;
        for (int i = 0; i < kFanout; ++i) {
            int c = next.fetch_add(1);
            nodes[c].parent = j->GetUserIndex();
            nodes[c].depth = n.depth + 1;
            Job* child = Job::Alloc();
            child->SetUserIndex(c);
            child->SetWork([&work](Job* job) { work(job); });
            child->SetCompletion(completion);
            system.Add(child, 0);
        }
    };
    Job* root = Job::Alloc();
    root->AddRef();
    root->SetUserIndex(0);
    root->SetWork([&work](Job* job) { work(job); });
    root->SetCompletion(completion);
    system.Add(root, 0);
    root->Wait();
    EXPECT_TRUE(root->IsFinished());
    EXPECT_EQ(next.load(), 9331);
    system.WaitAll();
    for (const Node& n : nodes) {
        ASSERT_EQ(n.runs.load(), 1);
        ASSERT_EQ(n.completions.load(), 1);
        ASSERT_TRUE(n.childrenDoneFirst);
    }
    EXPECT_EQ(system.GetPendingJobCount(), 0);
    root->Release();
}

// Jobs that wait for their children inside the job (the waiting threads run jobs
// meanwhile), started from this thread and from threads that are not workers at once.
TEST(JobSystem, RecursiveWaitsInsideJobs) {
    struct Fib {
        static void Run(JobSystem* system, Job* job) {
            i64* result = reinterpret_cast<i64*>(job->GetUserValue());
            i32 n = job->GetUserIndex();
            if (n < 2) {
                *result = n;
                return;
            }
            i64 a = 0;
            i64 b = 0;
            Job* left = Job::Alloc();
            Job* right = Job::Alloc();
            for (Job* child : {left, right}) {
                child->AddRef();
                child->SetWork(job->GetWork());
            }
            left->SetUserIndex(n - 1);
            left->SetUserValue(u64(&a));
            right->SetUserIndex(n - 2);
            right->SetUserValue(u64(&b));
            system->Add(left, 0);
            system->Add(right, 0);
            left->Wait();
            right->Wait();
            left->Release();
            right->Release();
            *result = a + b;
        }
    };
    JobSystem system;
    system.Start(4);
    auto fib = [&system](i32 n) {
        i64 result = -1;
        Job* job = NewJob([&system](Job* j) { Fib::Run(&system, j); });
        job->SetUserIndex(n);
        job->SetUserValue(u64(&result));
        system.Add(job, Job::kWait);
        job->Release();
        return result;
    };
    i64 foreignResults[2] = {0, 0};
    std::thread foreign0([&] { foreignResults[0] = fib(15); });
    std::thread foreign1([&] { foreignResults[1] = fib(16); });
    EXPECT_EQ(fib(19), 4181);
    foreign0.join();
    foreign1.join();
    EXPECT_EQ(foreignResults[0], 610);
    EXPECT_EQ(foreignResults[1], 987);
    EXPECT_EQ(system.GetPendingJobCount(), 0);
}

// Every worker thread runs at once, and jobs placed on worker 0 (this thread's slot) are
// stolen by the workers while this thread does not help.
TEST(JobSystem, WorkersStealFromEveryQueue) {
    constexpr u32 kWorkers = 4;
    JobSystem system;
    system.Start(kWorkers);
    constexpr int kJobs = 3 * kWorkers;
    std::atomic<int> arrived{0};
    std::atomic<int> done{0};
    std::atomic<int> timedOut{0};
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
    for (int i = 0; i < kJobs; ++i) {
        AddJob(system, 0, [&](Job* j) {
            {
                std::lock_guard<std::mutex> lock(threadsMutex);
                threads.insert(std::this_thread::get_id());
            }
            EXPECT_GE(j->GetWorker(), 1);
            // Blocks until all worker threads are inside a job.
            arrived.fetch_add(1);
            if (!SpinUntil([&] { return arrived.load() >= int(kWorkers - 1); }))
                timedOut.fetch_add(1);
            done.fetch_add(1);
        });
    }
    EXPECT_TRUE(SpinUntil([&] { return done.load() == kJobs; }));
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_EQ(threads.size(), size_t(kWorkers - 1));
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    system.WaitAll();
}

// Threads that are not workers run jobs as worker 0, one at a time.
TEST(JobSystem, NonWorkerThreadsRunJobsAsWorkerZero) {
    JobSystem system;
    system.Start(3);
    std::atomic<int> insideWorkerZero{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ranAsZero{0};
    std::atomic<int> runs{0};
    auto body = [&](Job* j) {
        if (j->GetWorker() == 0) {
            if (insideWorkerZero.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            EXPECT_EQ(system.GetCurrentWorkerIndex(), 0);
            EXPECT_EQ(Thread::GetCurrentNumber(), 0u);
            volatile int spin = 0;
            for (int k = 0; k < 200; ++k)
                spin = spin + k;
            ranAsZero.fetch_add(1);
            insideWorkerZero.fetch_sub(1);
        }
        runs.fetch_add(1);
    };
    auto client = [&] {
        for (int i = 0; i < 300; ++i) {
            AddJob(system, i % 3 == 0 ? Job::kRunNow : 0, body);
            if (i % 50 == 0)
                system.WaitAll();
        }
        system.WaitAll();
    };
    std::thread a(client);
    std::thread b(client);
    client();
    a.join();
    b.join();
    system.WaitAll();
    EXPECT_EQ(runs.load(), 900);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GE(ranAsZero.load(), 300);  // at least the jobs run at once on their thread
}

// A thread that waits outside any job runs only the job it waits for and its descendants:
// a job it did not ask for could need a lock it holds, or hold it up behind worker 0's
// mutex.
TEST(JobSystem, WaitOutsideJobsRunsOnlyTheAwaitedJobTree) {
    const std::thread::id self = std::this_thread::get_id();
    using Wait = void (*)(JobSystem&, Job*);
    const std::pair<const char*, Wait> waits[] = {
        {"WaitForJob", [](JobSystem& s, Job* j) {
             s.Add(j, Job::kNoWake);
             s.WaitForJob(j);
         }},
        {"Job::Wait", [](JobSystem& s, Job* j) {
             s.Add(j, Job::kNoWake);
             j->Wait();
         }},
        {"kWait", [](JobSystem& s, Job* j) { s.Add(j, Job::kWait | Job::kNoWake); }},
    };
    for (auto [name, wait] : waits) {
        SCOPED_TRACE(name);
        JobSystem system;
        system.Start(2);
        // Placement goes to workers 1, 0, 1: the only worker thread is kept busy, the
        // unrelated job lies in this thread's own queue, the awaited one in worker 1's.
        std::atomic<bool> busy{false};
        std::atomic<bool> release{false};
        AddJob(system, 0, [&](Job*) {
            busy = true;
            while (!release)
                std::this_thread::yield();
        });
        ASSERT_TRUE(SpinUntil([&] { return busy.load(); }));
        std::thread::id unrelatedOn;
        AddJob(system, Job::kNoWake, [&](Job*) { unrelatedOn = std::this_thread::get_id(); });
        std::atomic<int> tree{0};
        Job* awaited = NewJob([&](Job*) {
            tree.fetch_add(1);
            AddJob(system, Job::kNoWake, [&](Job*) { tree.fetch_add(1); });
        });
        wait(system, awaited);
        EXPECT_TRUE(awaited->IsFinished());
        EXPECT_EQ(tree.load(), 2) << "the job and its child ran";
        EXPECT_NE(unrelatedOn, self);
        release = true;
        system.WaitAll();
        EXPECT_NE(unrelatedOn, std::thread::id());
        awaited->Release();
    }
}

// Adding from several threads while another one keeps starting and stopping the system:
// every job runs once, none is dropped with a worker.
TEST(JobSystem, AddWhileAnotherThreadStartsAndStops) {
    JobSystem system;
    constexpr int kAdders = 3;
    constexpr int kJobsEach = 2000;
    // Adds and changes take turns: the adders wait for the next change after each
    // kAddsPerChange adds, and the changer for that many adds after each change, so every
    // run has its adds racing hundreds of starts and stops, however the threads are
    // scheduled. (Changes back to back kept the adders out for whole restarts: minutes for
    // the 6,000 adds where threads start slowly.)
    constexpr int kAddsPerChange = 20;
    std::atomic<int> runs{0};
    std::atomic<int> added{0};
    std::atomic<int> changes{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> adders;
    for (int a = 0; a < kAdders; ++a)
        adders.emplace_back([&] {
            for (int i = 0; i < kJobsEach; ++i) {
                // A changer that stopped changing cannot hold the adders for ever: the
                // count of changes below then fails the test.
                const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (added.load() >= changes.load() * kAddsPerChange && std::chrono::steady_clock::now() < waitUntil)
                    std::this_thread::yield();
                u32 flags = i % 7 == 0 ? Job::kWait : i % 5 == 0 ? Job::kRunNow : 0;
                AddJob(system, flags, [&](Job*) { runs.fetch_add(1); });
                added.fetch_add(1);
            }
        });
    std::thread changer([&] {
        const u32 counts[] = {2, 3, 1, 4};
        for (int i = 0; !done.load(); ++i) {
            if (i % 3 == 2)
                system.Stop();
            else
                system.Start(counts[i % 4]);
            const int next = changes.fetch_add(1) + 1;
            while (!done.load() && added.load() < next * kAddsPerChange)
                std::this_thread::yield();
        }
    });
    for (std::thread& t : adders)
        t.join();
    done = true;
    changer.join();
    system.WaitAll();
    EXPECT_EQ(runs.load(), kAdders * kJobsEach);
    EXPECT_EQ(system.GetPendingJobCount(), 0);
    EXPECT_GE(changes.load(), kAdders * kJobsEach / kAddsPerChange);
}

// Many threads adding and waiting at once, jobs adding jobs: every job runs once.
TEST(JobSystem, StressManyProducers) {
    JobSystem system;
    system.Start(0);
    constexpr int kProducers = 4;
    constexpr int kJobsEach = 1000;
    std::atomic<int> runs{0};
    auto producer = [&](int seed) {
        std::mt19937 rng(seed);
        std::vector<Job*> waitFor;
        for (int i = 0; i < kJobsEach; ++i) {
            u32 flags = (rng() % 4 == 0) ? Job::kNoWake : 0;
            Job* job = Job::Alloc();
            job->SetWork([&](Job*) {
                runs.fetch_add(1);
                AddJob(system, Job::kSibling, [&](Job*) { runs.fetch_add(1); });
            });
            if (rng() % 8 == 0) {
                job->AddRef();
                waitFor.push_back(job);
            }
            system.Add(job, flags);
        }
        for (Job* job : waitFor) {
            system.WaitForJob(job);
            EXPECT_TRUE(job->IsFinished());
            job->Release();
        }
    };
    std::vector<std::thread> threads;
    for (int p = 1; p < kProducers; ++p)
        threads.emplace_back(producer, p);
    producer(0);
    for (std::thread& t : threads)
        t.join();
    system.WaitAll();
    EXPECT_EQ(runs.load(), 2 * kProducers * kJobsEach);
    EXPECT_EQ(system.GetPendingJobCount(), 0);
}

// The ring against a model: pushes at both ends, growth while wrapped, and the reset of
// an emptied ring.
TEST(JobSystem, QueueMatchesADequeModel) {
    std::vector<Job*> jobs;
    for (int i = 0; i < 64; ++i) {
        jobs.push_back(Job::Alloc());
        jobs.back()->AddRef();
    }
    JobQueue queue;
    std::deque<Job*> model;
    std::mt19937 rng(5);
    for (int step = 0; step < 5000; ++step) {
        u32 op = rng() % 3;
        if (op == 0 && model.size() < jobs.size()) {
            Job* j = jobs[rng() % jobs.size()];
            queue.PushTail(j);
            model.push_back(j);
        } else if (op == 1 && model.size() < jobs.size()) {
            Job* j = jobs[rng() % jobs.size()];
            queue.PushHead(j);
            model.push_front(j);
        } else if (!model.empty()) {
            ASSERT_EQ(queue.Take(nullptr), model.front());
            model.pop_front();
        } else {
            EXPECT_EQ(queue.Take(nullptr), nullptr);
        }
        ASSERT_EQ(queue.Count(), i32(model.size()));
        if (model.empty()) {
            ASSERT_EQ(queue.Size(), 0);
            ASSERT_EQ(queue.Head(), 0);
            ASSERT_EQ(queue.Tail(), 0);
        } else {
            ASSERT_EQ(queue.Tail(), (queue.Head() + queue.Count() - 1) % queue.Size());
        }
    }
    while (queue.Count() > 0)
        queue.Take(nullptr);
    for (Job* j : jobs)
        j->Release();
}
