/*
 * Runs loops over index ranges split into batches and counts, with one atomic per index, that each
 * index is visited exactly once. A ParallelFor takes its workers from a JobSystem and passes each
 * callback a batch start, or a begin and end, plus a worker index. A loop call returns once its
 * callbacks are done, so results can be read right after it. Further tests cover batch sizing, the
 * exclusive use of worker indices, loops inside loops, prepared jobs and the end of the loop
 * object.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Core/JobSystem.h"
#include "Core/ParallelFor.h"

namespace {

// Counts how often each index was handed out and checks the batch shapes.
struct Coverage {
    explicit Coverage(i32 count) : hits(size_t(count)) {}

    bool EachOnce() const {
        for (const std::atomic<int>& h : hits) {
            if (h.load() != 1)
                return false;
        }
        return true;
    }

    std::vector<std::atomic<int>> hits;
    std::atomic<int> badShapes{0};
    std::atomic<int> badWorkers{0};
    std::atomic<int> calls{0};
};

// Runs the same loop in both callback forms against one resolved batch size. ResolveBatch has to
// agree with what the loops really use: count 10 and batch 4 must give the starts 0, 4 and 8.
// Errors seen inside callbacks are counted in atomics and asserted on the calling thread
// afterwards.
void RunBoth(ParallelFor& loops, i32 count, i32 batch, i32 workers) {
    const i32 resolved = loops.ResolveBatch(count, batch);
    ASSERT_GE(resolved, 1);
    {
        Coverage c(count);
        loops.RunBatches(
            [&](i32 first, i32 worker) {
                c.calls.fetch_add(1);
                if (first < 0 || first >= count || first % resolved != 0)
                    c.badShapes.fetch_add(1);
                if (worker < 0 || worker >= workers)
                    c.badWorkers.fetch_add(1);
                // RunBatches passes just the start, so the callback has to cut the last batch at
                // count itself; RunRanges below hands over an end already cut.
                for (i32 i = first; i < std::min(first + resolved, count); ++i)
                    c.hits[size_t(i)].fetch_add(1);
            },
            count, batch);
        EXPECT_TRUE(c.EachOnce());
        // Rounded up for a partial last batch: 10 indices in batches of 4 make 3 calls. An empty
        // loop makes none.
        EXPECT_EQ(c.calls.load(), count == 0 ? 0 : (count + resolved - 1) / resolved);
        EXPECT_EQ(c.badShapes.load(), 0);
        EXPECT_EQ(c.badWorkers.load(), 0);
    }
    {
        Coverage c(count);
        loops.RunRanges(
            [&](i32 begin, i32 end, i32 worker) {
                c.calls.fetch_add(1);
                if (begin < 0 || begin % resolved != 0 || end != std::min(begin + resolved, count))
                    c.badShapes.fetch_add(1);
                if (worker < 0 || worker >= workers)
                    c.badWorkers.fetch_add(1);
                for (i32 i = begin; i < end; ++i)
                    c.hits[size_t(i)].fetch_add(1);
            },
            count, batch);
        EXPECT_TRUE(c.EachOnce());
        EXPECT_EQ(c.calls.load(), count == 0 ? 0 : (count + resolved - 1) / resolved);
        EXPECT_EQ(c.badShapes.load(), 0);
        EXPECT_EQ(c.badWorkers.load(), 0);
    }
}

std::vector<std::pair<i32, i32>> Batches(ParallelFor& loops, i32 count, i32 batch) {
    // Callbacks arrive from several threads in no fixed order, hence the lock here and the sort
    // afterwards.
    std::mutex m;
    std::vector<std::pair<i32, i32>> out;
    loops.RunRanges(
        [&](i32 begin, i32 end, i32) {
            std::lock_guard<std::mutex> lock(m);
            out.emplace_back(begin, end);
        },
        count, batch);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ParallelFor, EveryIndexOnceForManySizesAndBatches) {
    for (u32 workers : {1u, 2u, 4u, 7u}) {
        JobSystem system;
        system.Start(workers);
        ParallelFor loops(&system);
        for (i32 count : {0, 1, 2, 3, 7, 10, 31, 100, 1000, 4097, 30000}) {
            // Covers each kind of batch argument: automatic (0), fixed (positive) and a lower
            // bound (negative), with a batch equal to or above count as well. INT32_MIN is the
            // value whose negation does not fit an i32, and it must still resolve to at least 1.
            for (i32 batch : {0, 1, 3, 4, 32, -20, -1000, count, count + 5, INT32_MIN}) {
                SCOPED_TRACE(testing::Message() << workers << " workers, count " << count << ", batch " << batch);
                RunBoth(loops, count, batch, i32(workers));
                // An ASSERT in RunBoth leaves just that function, so the sweep has to stop here
                // itself instead of repeating a failure for each combination.
                if (HasFailure())
                    return;
            }
        }
    }
}

TEST(ParallelFor, BatchSizes) {
    JobSystem system;
    system.Start(4);
    ParallelFor loops(&system);
    struct Case {
        i32 count;
        i32 argument;
        i32 getBatchSize;  // GetBatchSize(count, argument)
        i32 resolved;      // the batch a loop uses for that argument
    };
    // With 4 workers the automatic size aims at 8 batches, two per worker, rounded up: 100 gives
    // 13. GetBatchSize returns the larger of that and the argument, so 5 still gives 13. Resolving
    // differs: a positive argument is used as it is, and a negative one raises the automatic size
    // to at least its magnitude, capped at count, so 100 with -20 gives 20 and 7 with -100 gives
    // 7.
    const Case cases[] = {
        {0, 0, 1, 1},       {1, 0, 1, 1},        {8, 0, 1, 1},      {9, 0, 2, 2},       {100, 0, 13, 13},
        {100, -20, 13, 20}, {100, 20, 20, 20},   {100, 5, 13, 5},   {7, 100, 7, 100},   {7, -100, 1, 7},
        {100, -5, 13, 13},  {1000000, 0, 125000, 125000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", argument " << c.argument);
        EXPECT_EQ(loops.GetBatchSize(c.count, c.argument), c.getBatchSize);
        EXPECT_EQ(loops.ResolveBatch(c.count, c.argument), c.resolved);
    }
    using Ranges = std::vector<std::pair<i32, i32>>;
    EXPECT_EQ(Batches(loops, 10, 4), (Ranges{{0, 4}, {4, 8}, {8, 10}}));
    // Batches of 13: seven full ones and a last one of 9, from 91 to 100.
    EXPECT_EQ(Batches(loops, 100, 0).size(), 8u);
    EXPECT_EQ(Batches(loops, 100, -20), (Ranges{{0, 20}, {20, 40}, {40, 60}, {60, 80}, {80, 100}}));
    EXPECT_EQ(Batches(loops, 1, 0), (Ranges{{0, 1}}));
    EXPECT_TRUE(Batches(loops, 0, 0).empty());
}

// One batch that covers everything runs inline, on the calling thread, without starting
// the system.
TEST(ParallelFor, SingleBatchRunsInline) {
    JobSystem system;
    ParallelFor loops(&system);
    const std::thread::id self = std::this_thread::get_id();
    const std::pair<i32, i32> cases[] = {{1, 0}, {5, 5}, {5, 9}, {3, -3}};
    for (auto [count, batch] : cases) {
        int calls = 0;
        loops.RunBatches(
            [&](i32 first, i32 worker) {
                ++calls;
                EXPECT_EQ(first, 0);
                EXPECT_EQ(worker, 0);
                EXPECT_EQ(std::this_thread::get_id(), self);
            },
            count, batch);
        loops.RunRanges(
            [&](i32 begin, i32 end, i32) {
                ++calls;
                EXPECT_EQ(begin, 0);
                EXPECT_EQ(end, count);
            },
            count, batch);
        EXPECT_EQ(calls, 2);
        // No job is made for a single batch, so a caller of PrepareBatches has to check for null
        // before adding the result.
        EXPECT_EQ(loops.PrepareBatches([](i32, i32) {}, count, batch), nullptr);
    }
    EXPECT_FALSE(system.IsStarted());
}

// Callbacks that share a worker index never run at the same time, even with two
// threads that are not workers running loops at once (both run as worker 0).
TEST(ParallelFor, WorkerIndexIsExclusive) {
    constexpr u32 kWorkers = 4;
    JobSystem system;
    system.Start(kWorkers);
    ParallelFor loops(&system);
    // One flag per worker index, raised for the length of a callback. If the exchange finds it
    // already raised, a second callback with the same index was running.
    std::vector<std::atomic<int>> inUse(kWorkers);
    std::atomic<int> overlaps{0};
    auto loop = [&](i32 count) {
        Coverage c(count);
        loops.RunBatches(
            [&](i32 first, i32 worker) {
                if (inUse[size_t(worker)].exchange(1) != 0)
                    overlaps.fetch_add(1);
                for (i32 i = first; i < std::min(first + 2, count); ++i)
                    c.hits[size_t(i)].fetch_add(1);
                inUse[size_t(worker)].store(0);
            },
            count, 2);
        EXPECT_TRUE(c.EachOnce());
    };
    std::thread other([&] {
        for (int i = 0; i < 20; ++i)
            loop(2000);
    });
    for (int i = 0; i < 20; ++i)
        loop(1500);
    other.join();
    EXPECT_EQ(overlaps.load(), 0);
}

// A loop of one batch runs inline as worker 0 on threads that are not workers: two such
// threads must still take turns, whether or not the system is started.
TEST(ParallelFor, InlineLoopsKeepTheWorkerIndexExclusive) {
    for (bool started : {true, false}) {
        SCOPED_TRACE(started ? "started" : "not started");
        JobSystem system;
        if (started)
            system.Start(3);
        ParallelFor loops(&system);
        // Per-worker state as callers keep it: plain memory, indexed by the worker.
        i64 perWorker[3] = {};
        std::atomic<int> ready{0};
        auto run = [&] {
            // Both threads wait here until the other has arrived, so that their loops overlap.
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                loops.RunBatches(
                    [&](i32, i32 worker) {
                        // Deliberately not atomic: two callbacks at once as worker 0 could lose
                        // increments and miss the total of 400000. The volatile access keeps the
                        // hundred steps from being merged into one addition, which would collide
                        // far less often.
                        volatile i64* counter = &perWorker[worker];
                        for (int k = 0; k < 100; ++k)
                            *counter = *counter + 1;
                    },
                    4, 4);
            }
        };
        std::thread other(run);
        run();
        other.join();
        EXPECT_EQ(perWorker[0], 2 * 2000 * 100);
        EXPECT_EQ(system.IsStarted(), started);
    }
}

// Loops inside loop callbacks (on worker threads, inside jobs) and a prepared master job.
TEST(ParallelFor, NestedLoopsAndPreparedMaster) {
    JobSystem system;
    system.Start(0);
    ParallelFor loops(&system);
    constexpr i32 kOuter = 16;
    constexpr i32 kInner = 500;
    Coverage c(kOuter * kInner);
    loops.RunRanges(
        [&](i32 begin, i32 end, i32) {
            for (i32 o = begin; o < end; ++o) {
                loops.RunBatches(
                    [&, o](i32 first, i32) {
                        // 500 indices in sevens leave a last batch of 3, from 497. Adding o *
                        // kInner gives each outer index its own stretch of the counters.
                        for (i32 i = first; i < std::min(first + 7, kInner); ++i)
                            c.hits[size_t(o * kInner + i)].fetch_add(1);
                    },
                    kInner, 7);
            }
        },
        kOuter, 1);
    EXPECT_TRUE(c.EachOnce());

    Coverage p(3000);
    Job* master = loops.PrepareRanges(
        [&](i32 begin, i32 end, i32) {
            for (i32 i = begin; i < end; ++i)
                p.hits[size_t(i)].fetch_add(1);
        },
        3000, 16);
    ASSERT_NE(master, nullptr);
    // The caller waits and reads the job's state before giving up its reference with Release. The
    // counters in p have to outlive the wait, as the callbacks write to them.
    system.Add(master, 0);
    master->Wait();
    EXPECT_TRUE(master->IsFinished());
    master->Release();
    EXPECT_TRUE(p.EachOnce());
    // Waiting for the master does not cover runners that came too late for a batch and may still
    // be queued, so the pending count is checked after this.
    system.WaitAll();
    EXPECT_EQ(system.GetPendingJobCount(), 0);
}

// Runners that found no batch left may still be queued when a loop returns; they call
// back into the ParallelFor object, which therefore waits for them when it goes.
TEST(ParallelFor, LeftoverRunnersFinishBeforeTheObjectGoes) {
    JobSystem system;
    system.Start(8);
    for (int round = 0; round < 50; ++round) {
        auto* loops = new ParallelFor(&system);
        std::atomic<int> calls{0};
        loops->RunBatches([&calls](i32, i32) { calls.fetch_add(1); }, 64, 1);
        EXPECT_EQ(calls.load(), 64);
        // Deleted straight after the loop to hit the moment when runners may still be queued; the
        // rounds give that race many chances to show.
        delete loops;
    }
    system.WaitAll();
    EXPECT_EQ(system.GetPendingJobCount(), 0);
}

TEST(ParallelFor, GlobalObjectUsesTheGlobalSystem) {
    ASSERT_NE(ParallelFor::Global(), nullptr);
    EXPECT_EQ(ParallelFor::Global()->GetSystem(), JobSystem::Global());
    Coverage c(10000);
    ParallelFor::RunBatchesGlobal(
        [&](i32 first, i32) {
            // The last batch starts at 9984 and has 16 indices, so the cut at 10000 is needed.
            for (i32 i = first; i < std::min(first + 64, 10000); ++i)
                c.hits[size_t(i)].fetch_add(1);
        },
        10000, 64);
    EXPECT_TRUE(c.EachOnce());
    Coverage r(777);
    ParallelFor::RunRangesGlobal(
        [&](i32 begin, i32 end, i32) {
            for (i32 i = begin; i < end; ++i)
                r.hits[size_t(i)].fetch_add(1);
        },
        777, 0);
    EXPECT_TRUE(r.EachOnce());
}
