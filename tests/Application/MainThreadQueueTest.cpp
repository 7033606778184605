/*
 * Checks the order in which closures posted to the main thread run, first on a bare
 * MainThreadQueue and then through GameApplication and its two queues, A and B. Closures append to
 * a shared list or check a counter as they run, so the tests see both order and count. What is
 * posted while a batch runs waits for a later drain, and posts need a living application to be
 * run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Application/GameApplication.h"
#include "Application/MainThreadQueue.h"
#include "Core/JobSystem.h"

namespace {

TEST(MainThreadQueueTest, ClosuresFromSeveralThreadsRunOnceInPostingOrderPerThread) {
    MainThreadQueue queue;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20000;
    // Needs no lock: the posting threads never touch it, and only closures run by Drain on this
    // thread do.
    std::vector<int> next(kThreads, 0);
    std::atomic<int> wrongThread{0};
    std::atomic<int> outOfOrder{0};
    std::atomic<int> finished{0};
    const std::thread::id mainId = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.Post([&, t, i] {
                    if (std::this_thread::get_id() != mainId)
                        ++wrongThread;
                    if (next[t] != i)
                        ++outOfOrder;
                    next[t] = i + 1;
                });
            }
            // Counted after the thread's last post, so once all four have counted, nothing new can
            // arrive.
            ++finished;
        });
    }
    // Drain while the others post: the rings rotate and grow with elements not at index 0.
    int ran = 0;
    // Both conditions are needed: threads may still be posting while the queue is empty, and
    // closures may still wait after the last thread is done.
    while (finished.load() < kThreads || queue.PendingCount() > 0)
        ran += queue.Drain();
    for (std::thread& p : posters)
        p.join();
    ran += queue.Drain();
    EXPECT_EQ(ran, kThreads * kPerThread);
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread);
}

TEST(MainThreadQueueTest, PostsFromAClosureRunAtTheNextDrainAndNestedDrainsKeepOrder) {
    MainThreadQueue queue;
    std::vector<int> order;
    queue.Post([&] {
        order.push_back(1);
        queue.Post([&] { order.push_back(4); });
    });
    queue.Post([&] {
        order.push_back(2);
        queue.Drain();  // finishes this batch, takes nothing new
    });
    queue.Post([&] { order.push_back(3); });
    // The batch holds three closures. The nested drain takes the third, so the outer one counts
    // two; the closure that adds 4 was posted during the batch and waits for the next drain.
    EXPECT_EQ(queue.Drain(), 2) << "the nested drain ran the third";
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.Drain(), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(queue.Drain(), 0);
}

TEST(MainThreadQueueTest, GrowthWhileTheFirstElementIsNotAtIndexZeroKeepsOrder) {
    MainThreadQueue queue;
    std::vector<int> order;
    int posted = 0;
    // Drain part of the ring's life repeatedly so that each growth starts from a rotated ring.
    for (int round = 0; round < 6; ++round) {
        // The rounds post 3, 8, 13, 18, 23 and 28 closures, each more than the last.
        for (int i = 0; i < 3 + round * 5; ++i) {
            int v = posted++;
            queue.Post([&order, v] { order.push_back(v); });
        }
        queue.Drain();
    }
    ASSERT_EQ(int(order.size()), posted);
    for (int i = 0; i < posted; ++i)
        ASSERT_EQ(order[size_t(i)], i);
}

TEST(MainThreadQueueTest, FlushDrainsAThenBThenWaitsForJobsThenDrainsBothAgain) {
    GameApplication app;
    std::vector<std::string> order;
    std::atomic<bool> bRan{false};
    app.PostToMainThread([&] {
        order.push_back("A1");
        MainThread::PostB([&] { order.push_back("B-from-A"); });
        MainThread::Post([&] { order.push_back("A2"); });
    });
    app.PostToMainThreadB([&] {
        order.push_back("B1");
        MainThread::Post([&] { order.push_back("A-from-B"); });
        bRan = true;  // only now may the job post, so its entry follows "A-from-B"
    });
    Job* job = Job::Alloc();
    job->SetWork([&](Job*) {
        // Holds the job back until B1 has run. A flush that waited for jobs before draining B
        // would hang here.
        while (!bRan.load())
            std::this_thread::yield();
        MainThread::Post([&] { order.push_back("job"); });
    });
    JobSystem::Global()->Add(job, 0);
    app.FlushMainThreadQueues();
    // The first drain of A runs A1, and that of B runs B1 and "B-from-A". After the wait for the
    // job, A holds A2, "A-from-B" and "job", in the order they were posted.
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "B1", "B-from-A", "A2", "A-from-B", "job"}));
}

TEST(MainThreadQueueTest, PostsAfterTheApplicationIsGoneAreDropped) {
    int ran = 0;
    {
        GameApplication app;
        MainThread::Post([&] { ++ran; });
        app.DrainMainThreadQueue();
        EXPECT_EQ(ran, 1);
    }
    MainThread::Post([&] { ++ran; });
    MainThread::PostB([&] { ++ran; });
    // Draining A by hand shows that the closure was dropped and not merely left waiting.
    MainThread::DrainA().Invoke();
    EXPECT_EQ(ran, 1);
}

}  // namespace
