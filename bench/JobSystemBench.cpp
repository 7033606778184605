#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "Core/JobSystem.h"
#include "Core/ParallelFor.h"
#include "Core/Thread.h"

namespace {

// Jobs bind a method of this object: a bound delegate copies without touching a shared
// reference count.
struct SmallWork {
    u64 sink = 0;
    void Run(Job* job) { benchmark::DoNotOptimize(sink + job->GetUserValue()); }
    void Spawn(Job* job);
};
SmallWork g_work;

// Independent tiny jobs added from this thread, all workers running them; this thread
// helps in WaitAll.
void BM_SmallJobs(benchmark::State& state) {
    const i32 jobs = i32(state.range(0));
    JobSystem system;
    system.Start(0);
    Job::Callback work(&g_work, &SmallWork::Run);
    for (auto _ : state) {
        for (i32 i = 0; i < jobs; ++i) {
            Job* job = Job::Alloc();
            job->SetWork(work);
            job->SetUserValue(u64(i));
            system.Add(job, 0);
        }
        system.WaitAll();
    }
    state.SetItemsProcessed(state.iterations() * jobs);
    state.counters["workers"] = double(system.GetWorkerCount());
}
BENCHMARK(BM_SmallJobs)->Arg(10000)->UseRealTime();

// The same jobs added without waking anyone, then all workers woken at once: no sleeping
// worker is woken per job.
void BM_SmallJobsWakeOnce(benchmark::State& state) {
    const i32 jobs = i32(state.range(0));
    JobSystem system;
    system.Start(0);
    Job::Callback work(&g_work, &SmallWork::Run);
    for (auto _ : state) {
        for (i32 i = 0; i < jobs; ++i) {
            Job* job = Job::Alloc();
            job->SetWork(work);
            job->SetUserValue(u64(i));
            system.Add(job, Job::kNoWake);
        }
        system.WakeUpWorkers(i32(system.GetWorkerCount()), false);
        system.WaitAll();
    }
    state.SetItemsProcessed(state.iterations() * jobs);
    state.counters["workers"] = double(system.GetWorkerCount());
}
BENCHMARK(BM_SmallJobsWakeOnce)->Arg(10000)->UseRealTime();

// The same jobs spawned by other jobs: a root adds 64 children, each of which adds 64
// tiny grandchildren, so the workers add as well as run and steal.
void SmallWork::Spawn(Job* job) {
    JobSystem* system = job->GetSystem();
    const i32 fanout = 64;
    for (i32 i = 0; i < fanout; ++i) {
        Job* child = Job::Alloc();
        if (job->GetUserIndex() > 0) {
            child->SetWork(job->GetWork());
            child->SetUserIndex(job->GetUserIndex() - 1);
        } else {
            child->SetWork(Job::Callback(this, &SmallWork::Run));
        }
        system->Add(child, 0);
    }
}

void BM_NestedJobs(benchmark::State& state) {
    JobSystem system;
    system.Start(0);
    for (auto _ : state) {
        Job* root = Job::Alloc();
        root->AddRef();
        root->SetWork(Job::Callback(&g_work, &SmallWork::Spawn));
        root->SetUserIndex(1);
        system.Add(root, Job::kWait);
        root->Release();
    }
    state.SetItemsProcessed(state.iterations() * (1 + 64 + 64 * 64));
    state.counters["workers"] = double(system.GetWorkerCount());
}
BENCHMARK(BM_NestedJobs)->UseRealTime();

// A compute kernel over 1M elements, by worker count: the speed-up of ParallelFor from one
// worker (this thread alone) to all.
void BM_ParallelForKernel(benchmark::State& state) {
    const u32 workers = u32(state.range(0));
    if (workers > 2 * Thread::GetLogicalCoreCount()) {
        state.SkipWithError("more workers than twice the cores");
        return;
    }
    constexpr i32 kCount = 1 << 20;
    std::vector<float> input(kCount);
    std::vector<float> output(kCount);
    for (i32 i = 0; i < kCount; ++i)
        input[size_t(i)] = float(i % 1000) * 0.001f;
    JobSystem system;
    system.Start(workers);
    ParallelFor loops(&system);
    ParallelFor::RangeCallback kernel = [&](i32 begin, i32 end, i32) {
        for (i32 i = begin; i < end; ++i) {
            float x = input[size_t(i)];
            float y = 0.0f;
            for (int k = 0; k < 16; ++k)
                y = y * 0.5f + sinf(x + float(k));
            output[size_t(i)] = y;
        }
    };
    for (auto _ : state) {
        loops.RunRanges(kernel, kCount, -4096);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["workers"] = double(system.GetWorkerCount());
}
BENCHMARK(BM_ParallelForKernel)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
