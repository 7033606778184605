#include <benchmark/benchmark.h>

#include "Core/Heap.h"
#include "Core/Pool.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* p);

namespace {

// Objects of one class: 64 bytes, 64 per chunk, alignment 8.
constexpr u64 kObjectSize = 64;
constexpr int kLive = 256;

Pool& BenchPool() {
    static Pool pool("PoolBench", kObjectSize, 64, 8, 0);
    return pool;
}

// Threads not started as engine threads all have number 0 and share one shard; engine
// threads spread over the shards by number. The "Shard" variants pick the shard of
// the benchmark thread's index, as engine threads would.
PoolShard* ShardOf(benchmark::State& state) { return BenchPool().Shard(u32(state.thread_index()) & 7); }

// Allocate and free one object at a time: the shortest path.
template <class Alloc, class Free>
void Pair(benchmark::State& state, Alloc alloc, Free freeFn) {
    for (auto _ : state) {
        void* p = alloc();
        benchmark::DoNotOptimize(p);
        freeFn(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// A working set of live objects replaced one at a time in a scattered order, so the free
// lists see realistic reuse.
template <class Alloc, class Free>
void Churn(benchmark::State& state, Alloc alloc, Free freeFn) {
    void* live[kLive];
    for (void*& p : live)
        p = alloc();
    u32 i = 0;
    for (auto _ : state) {
        u32 slot = (i * 97) % kLive;
        freeFn(live[slot]);
        live[slot] = alloc();
        benchmark::DoNotOptimize(live[slot]);
        ++i;
    }
    for (void* p : live)
        freeFn(p);
    state.SetItemsProcessed(state.iterations());
}

auto PoolAlloc = [] { return BenchPool().Alloc(); };
auto PoolFree = [](void* p) { Pool::Free(p, 8); };
auto HeapAlloc = [] { return Heap::Global().Alloc(kObjectSize, 8); };
auto HeapFree = [](void* p) { Heap::Global().Free(p); };
auto GlibcAlloc = [] { return __libc_malloc(kObjectSize); };
auto GlibcFree = [](void* p) { __libc_free(p); };

void BM_PoolAllocFreePair(benchmark::State& state) { Pair(state, PoolAlloc, PoolFree); }
void BM_PoolShardAllocFreePair(benchmark::State& state) {
    PoolShard* shard = ShardOf(state);
    Pair(state, [shard] { return Pool::AllocFromShard(shard); }, PoolFree);
}
void BM_PoolHeapAllocFreePair(benchmark::State& state) { Pair(state, HeapAlloc, HeapFree); }
void BM_PoolGlibcAllocFreePair(benchmark::State& state) { Pair(state, GlibcAlloc, GlibcFree); }

void BM_PoolChurn(benchmark::State& state) { Churn(state, PoolAlloc, PoolFree); }
void BM_PoolShardChurn(benchmark::State& state) {
    PoolShard* shard = ShardOf(state);
    Churn(state, [shard] { return Pool::AllocFromShard(shard); }, PoolFree);
}
void BM_PoolHeapChurn(benchmark::State& state) { Churn(state, HeapAlloc, HeapFree); }
void BM_PoolGlibcChurn(benchmark::State& state) { Churn(state, GlibcAlloc, GlibcFree); }

}  // namespace

BENCHMARK(BM_PoolAllocFreePair)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolShardAllocFreePair)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolHeapAllocFreePair)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolGlibcAllocFreePair)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolChurn)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolShardChurn)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolHeapChurn)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolGlibcChurn)->Threads(1)->Threads(4)->UseRealTime();
