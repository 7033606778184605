#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "Core/Heap.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* p);

namespace {

// A working set of live blocks of 16 to 256 bytes, replaced one at a time, so that
// both allocators see a realistic mix of sizes and free-list states.
constexpr int kLive = 256;

struct Sizes {
    u32 size[1024];
    Sizes() {
        std::mt19937 rng(1);
        for (u32& s : size)
            s = 16 + rng() % 241;
    }
};
const Sizes kSizes;

template <class Alloc, class Free>
void Churn(benchmark::State& state, Alloc alloc, Free freeFn) {
    void* live[kLive];
    for (int i = 0; i < kLive; ++i)
        live[i] = alloc(kSizes.size[i]);
    u32 i = 0;
    for (auto _ : state) {
        u32 slot = i % kLive;
        freeFn(live[slot]);
        live[slot] = alloc(kSizes.size[i & 1023]);
        benchmark::DoNotOptimize(live[slot]);
        ++i;
    }
    for (void* p : live)
        freeFn(p);
    state.SetItemsProcessed(state.iterations());
}

void BM_HeapAllocFree(benchmark::State& state) {
    Heap& heap = Heap::Global();
    Churn(
        state, [&](u32 n) { return heap.Alloc(n, Heap::NaturalAlignment(n)); }, [&](void* p) { heap.Free(p); });
}

void BM_GlibcMallocFree(benchmark::State& state) {
    Churn(
        state, [](u32 n) { return __libc_malloc(n); }, [](void* p) { __libc_free(p); });
}

}  // namespace

BENCHMARK(BM_HeapAllocFree)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_GlibcMallocFree)->Threads(1)->Threads(2)->UseRealTime();

namespace {

// Allocate and free one block at a time: the allocator's shortest path.
void BM_HeapAllocFreePair(benchmark::State& state) {
    Heap& heap = Heap::Global();
    u64 n = (u64)state.range(0);
    for (auto _ : state) {
        void* p = heap.Alloc(n, Heap::NaturalAlignment(n));
        benchmark::DoNotOptimize(p);
        heap.Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GlibcMallocFreePair(benchmark::State& state) {
    size_t n = (size_t)state.range(0);
    for (auto _ : state) {
        void* p = __libc_malloc(n);
        benchmark::DoNotOptimize(p);
        __libc_free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HeapAllocFreePair)->Arg(16)->Arg(64)->Arg(256)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_GlibcMallocFreePair)->Arg(16)->Arg(64)->Arg(256)->Threads(1)->Threads(2)->UseRealTime();

namespace {

// A document's lines: blocks of 40 to 160 bytes taken in a row, written, and freed in
// the same order, so that they join into one large free range; then taken again.
constexpr int kLines = 200000;

template <class Alloc, class Free>
void LinesTakenAndFreed(benchmark::State& state, Alloc alloc, Free freeFn) {
    static void* lines[kLines];
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            u32 n = 40 + kSizes.size[i & 1023] / 2;
            lines[i] = alloc(n);
            memset(lines[i], 'x', n);
        }
        for (int i = 0; i < kLines; ++i)
            freeFn(lines[i]);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_HeapLinesTakenAndFreed(benchmark::State& state) {
    Heap& heap = Heap::Global();
    LinesTakenAndFreed(
        state, [&](u32 n) { return heap.Alloc(n, Heap::NaturalAlignment(n)); }, [&](void* p) { heap.Free(p); });
}

void BM_GlibcLinesTakenAndFreed(benchmark::State& state) {
    LinesTakenAndFreed(
        state, [](u32 n) { return __libc_malloc(n); }, [](void* p) { __libc_free(p); });
}

// A large buffer taken, filled and freed again and again (a decoder's output): its pages
// are reused, not given back and faulted in afresh each time.
template <class Alloc, class Free>
void LargeBufferReused(benchmark::State& state, Alloc alloc, Free freeFn) {
    const size_t n = size_t(state.range(0)) << 20;
    for (auto _ : state) {
        void* p = alloc(n);
        memset(p, 0x5A, n);
        benchmark::DoNotOptimize(p);
        freeFn(p);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(n));
}

void BM_HeapLargeBufferReused(benchmark::State& state) {
    Heap& heap = Heap::Global();
    LargeBufferReused(
        state, [&](size_t n) { return heap.Alloc(n, 16); }, [&](void* p) { heap.Free(p); });
}

void BM_GlibcLargeBufferReused(benchmark::State& state) {
    LargeBufferReused(
        state, [](size_t n) { return __libc_malloc(n); }, [](void* p) { __libc_free(p); });
}

}  // namespace

BENCHMARK(BM_HeapLinesTakenAndFreed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcLinesTakenAndFreed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapLargeBufferReused)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcLargeBufferReused)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
