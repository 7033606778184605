#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "Crypto/Sha512.h"

// Sha512 throughput against the library, and the document key derivation: 50,000 rounds
// over a 64-byte digest and a 16-byte salt.

namespace {

std::vector<u8> Data(size_t n) {
    std::vector<u8> v(n);
    u32 x = 12345;
    for (auto& b : v)
        b = (u8)((x = x * 1664525u + 1013904223u) >> 24);
    return v;
}

void BM_Sha512(benchmark::State& state) {
    std::vector<u8> data = Data((size_t)state.range(0));
    u8 digest[64];
    for (auto _ : state) {
        Sha512 h;
        h.Init();
        h.Update(data.data(), (i32)data.size());
        h.Final();
        h.GetDigest(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((i64)state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha512)->Arg(80)->Arg(1024)->Arg(1 << 16)->Arg(1 << 20);

void BM_Sha512Library(benchmark::State& state) {
    std::vector<u8> data = Data((size_t)state.range(0));
    u8 digest[64];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha512(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((i64)state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha512Library)->Arg(80)->Arg(1024)->Arg(1 << 16)->Arg(1 << 20);

void BM_Sha512KeyDerivation(benchmark::State& state) {
    u8 buffer[80];
    for (int i = 0; i < 80; ++i)
        buffer[i] = (u8)i;
    for (auto _ : state) {
        for (int round = 0; round < 50000; ++round) {
            Sha512 h;
            h.Init();
            h.Update(buffer, 80);
            h.Final();
            h.GetDigest(buffer);  // digest, then the unchanged 16-byte salt
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Sha512KeyDerivation)->Unit(benchmark::kMillisecond);

void BM_Sha512KeyDerivationLibrary(benchmark::State& state) {
    u8 buffer[80];
    for (int i = 0; i < 80; ++i)
        buffer[i] = (u8)i;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha512();
    for (auto _ : state) {
        for (int round = 0; round < 50000; ++round) {
            unsigned int n = 0;
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, buffer, 80);
            EVP_DigestFinal_ex(ctx, buffer, &n);
        }
        benchmark::DoNotOptimize(buffer);
    }
    EVP_MD_CTX_free(ctx);
}
BENCHMARK(BM_Sha512KeyDerivationLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
