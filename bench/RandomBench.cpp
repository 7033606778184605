#include <benchmark/benchmark.h>

#include <random>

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

}  // namespace
