/*
 * Times single draws from Isaac and MersenneTwister, with std::mt19937 as the yardstick, then
 * seeding, the entropy calls and the heap hash. The draw benchmarks set up their generator before
 * the loop, so only draws are timed. HeapOnceHeld prepares the heap for the last two benchmarks,
 * and its effect lasts for the rest of the process.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Core/Heap.h"
#include "Crypto/Entropy.h"
#include "Crypto/Isaac.h"
#include "Crypto/MersenneTwister.h"

// Generator draws, and the cost of one entropy seeding (it hashes the whole heap).

namespace {

void BM_IsaacNext(benchmark::State& state) {
    Isaac isaac;
    isaac.Init();
    for (auto _ : state)
        benchmark::DoNotOptimize(isaac.Next());
    state.SetItemsProcessed((i64)state.iterations());
}
BENCHMARK(BM_IsaacNext);

void BM_MersenneTwisterNext(benchmark::State& state) {
    MersenneTwister mt;
    mt.Init();
    for (auto _ : state)
        benchmark::DoNotOptimize(mt.Next());
    state.SetItemsProcessed((i64)state.iterations());
}
BENCHMARK(BM_MersenneTwisterNext);

void BM_MersenneTwisterLibrary(benchmark::State& state) {
    std::mt19937 mt(MersenneTwister::kDefaultSeed);
    for (auto _ : state)
        benchmark::DoNotOptimize(mt());
    state.SetItemsProcessed((i64)state.iterations());
}
BENCHMARK(BM_MersenneTwisterLibrary);

void BM_IsaacSeed(benchmark::State& state) {
    for (auto _ : state) {
        // A new generator in each iteration, so construction, the full seeding and one first draw
        // all count.
        Isaac isaac;
        isaac.Seed();
        benchmark::DoNotOptimize(isaac.Next());
    }
}
BENCHMARK(BM_IsaacSeed)->Unit(benchmark::kMicrosecond);

void BM_EntropyMakeSeed(benchmark::State& state) {
    u64 seed[2] = {0, 0};
    for (auto _ : state) {
        Entropy::MakeSeed(seed);
        benchmark::DoNotOptimize(seed);
    }
}
BENCHMARK(BM_EntropyMakeSeed)->Unit(benchmark::kMicrosecond);

// One entropy record in a heap that once held the argument's MB (allocated and freed
// first: the segments stay), against the whole-heap fingerprint it used to take.
void HeapOnceHeld(i64 mb) {
    // Highest size reached so far. The library may call a benchmark function several times to
    // settle its iteration count, and the early return keeps those calls from allocating again.
    static i64 held = 0;
    if (mb <= held)
        return;
    // All blocks are alive together before the first is freed; freed one at a time, the same 1 MB
    // could be handed out again and again.
    std::vector<void*> blocks;
    for (i64 i = 0; i < mb; ++i)
        blocks.push_back(MemAlloc(1 << 20, 16));
    for (void* p : blocks)
        MemFree(p);
    held = mb;
}

void BM_EntropyGatherRecord(benchmark::State& state) {
    HeapOnceHeld(state.range(0));
    u8 record[Entropy::kRecordSize];
    for (auto _ : state) {
        Entropy::GatherRecord(record);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_EntropyGatherRecord)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_HeapHashContents(benchmark::State& state) {
    HeapOnceHeld(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Heap::Global().HashContents());
}
BENCHMARK(BM_HeapHashContents)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
