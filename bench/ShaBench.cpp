/*
 * Hashes pseudo-random data of several sizes with our digest classes and with OpenSSL's EVP calls,
 * then times an iterated SHA-512 in both. BM_Digest and BM_DigestLibrary are templates over the
 * digest, and BM_Sha512 wraps the first to switch the processor instructions on or off around it.
 * Input is made before each timed loop.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "Crypto/Md5.h"
#include "Crypto/Sha512.h"

// Digest throughput (SHA-512, MD5) against the library, and the document key derivation: 50,000 rounds
// over a 64-byte digest and a 16-byte salt. Compare BM_Sha512/67108864/1 with
// BM_DigestLibrary<EVP_sha512>/67108864 for the bulk figure.

namespace {

std::vector<u8> Data(size_t n) {
    std::vector<u8> v(n);
    u32 x = 12345;
    // The top byte is taken because the low bits of such a generator repeat quickly; the fixed
    // start gives the same data in every run, beginning with the byte 5.
    for (auto& b : v)
        b = (u8)((x = x * 1664525u + 1013904223u) >> 24);
    return v;
}

template <class Digest>
void BM_Digest(benchmark::State& state) {
    std::vector<u8> data = Data((size_t)state.range(0));
    u8 digest[Digest::kDigestSize];
    for (auto _ : state) {
        // Set-up and padding are timed too, which shows at 80 bytes and all but vanishes at 64 MB.
        Digest h;
        h.Init();
        h.Update(data.data(), (i32)data.size());
        h.Final();
        h.GetDigest(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((i64)state.iterations() * state.range(0));
}

template <const EVP_MD* (*Md)()>
void BM_DigestLibrary(benchmark::State& state) {
    std::vector<u8> data = Data((size_t)state.range(0));
    u8 digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &n, Md(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((i64)state.iterations() * state.range(0));
}

// SHA-512 on the portable rounds (second argument 0) and on the processor's vector
// instructions (1, skipped where there are none).
void BM_Sha512(benchmark::State& state) {
    const bool was = Sha512::UseProcessorInstructions(state.range(1) != 0);
    // No return is needed here: after SkipWithError the timed loop in BM_Digest runs zero times,
    // and the old setting is still put back below.
    if (state.range(1) && !Sha512::UsesProcessorInstructions())
        state.SkipWithError("the processor has no AVX2 and BMI2");
    state.SetLabel(state.range(1) ? "instructions" : "portable");
    BM_Digest<Sha512>(state);
    Sha512::UseProcessorInstructions(was);
}
BENCHMARK(BM_Sha512)->ArgsProduct({{80, 1024, 1 << 16, 1 << 20, 64 << 20}, {0, 1}});
BENCHMARK_TEMPLATE(BM_DigestLibrary, EVP_sha512)->Arg(80)->Arg(1024)->Arg(1 << 16)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK_TEMPLATE(BM_Digest, Md5)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_DigestLibrary, EVP_md5)->Arg(64)->Arg(1024)->Arg(1 << 20);

void BM_Sha512KeyDerivation(benchmark::State& state) {
    u8 buffer[80];
    for (int i = 0; i < 80; ++i)
        buffer[i] = (u8)i;
    for (auto _ : state) {
        for (int round = 0; round < 50000; ++round) {
            // 80 bytes and the padding fit one 128-byte block, so a round is one block of work.
            // Each round hashes the digest of the one before, so the rounds cannot run side by
            // side.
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
    // One context serves all rounds, reset by EVP_DigestInit_ex, so its allocation is not timed.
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
