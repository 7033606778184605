/*
 * Hashes one fixed pseudo-random buffer with the project's Md5 class and with OpenSSL's one-shot
 * EVP_Digest, at the same three sizes, so the two byte rates can be compared directly.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "Crypto/Md5.h"

// Md5 throughput against the library.

namespace {

std::vector<u8> Md5Data(size_t n) {
    std::vector<u8> v(n);
    // A fixed seed gives both benchmarks identical bytes; each byte is the top of the state, since
    // the low bits of a generator modulo 2^32 repeat quickly.
    u32 x = 987654321;
    for (auto& b : v)
        b = (u8)((x = x * 1664525u + 1013904223u) >> 24);
    return v;
}

void BM_Md5(benchmark::State& state) {
    std::vector<u8> data = Md5Data((size_t)state.range(0));
    u8 digest[16];
    for (auto _ : state) {
        Md5 h;
        h.Init();
        h.Update(data.data(), (i32)data.size());
        h.Final();
        h.GetDigest(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((i64)state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(1024)->Arg(1 << 20);

void BM_Md5Library(benchmark::State& state) {
    std::vector<u8> data = Md5Data((size_t)state.range(0));
    u8 digest[16];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((i64)state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5Library)->Arg(64)->Arg(1024)->Arg(1 << 20);

}  // namespace
