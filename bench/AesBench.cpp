/*
 * Measures AES-256 throughput by kind of work: single blocks, runs of independent blocks, chained
 * blocks in both directions, key setup and a long counter run. Our side goes through Keyed, which
 * picks the implementation from the benchmark's argument, keys a context and puts the earlier
 * choice back when the benchmark returns. That choice is a static setting rather than part of the
 * context, so without the restore one run would decide it for the next. The library side goes
 * through LibraryRun, given a cipher, a direction and a size.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "Crypto/Aes.h"

// AES-256 against the library on the same 16 KiB, and counter mode on 64 MiB
// (BM_Aes256CounterLayer/1 against BM_Aes256CounterLayerLibrary). Each of ours runs twice:
// argument 0 on the lookup tables, 1 on the processor's AES instructions (skipped where
// there are none).
// Set OPENSSL_ia32cap="~0x200000200000000" to measure the library without its instructions.

namespace {

constexpr size_t kBytes = 16 * 1024;
constexpr i64 kBlocks = (i64)(kBytes / 16);
// A large document's body, for counter mode.
constexpr size_t kLargeBytes = 64 << 20;

// The earlier setting is saved by the same call that changes it, and this happens before the key
// is set, so key setup also runs under the chosen implementation. The destructor restores it on a
// skipped run too.
struct Keyed {
    explicit Keyed(benchmark::State& state) : was(Aes::UseProcessorInstructions(state.range(0) != 0)) {
        u8 key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = (u8)(i * 7 + 1);
        aes.Init(256);
        aes.SetKey(key);
        // The request may not take effect, so the setting is read back. After SkipWithError the
        // timed loop runs zero times, while the code behind it still executes.
        if (state.range(0) && !Aes::UsesProcessorInstructions())
            state.SkipWithError("the processor has no AES instructions");
        state.SetLabel(state.range(0) ? "instructions" : "tables");
    }
    ~Keyed() { Aes::UseProcessorInstructions(was); }
    bool was;
    Aes aes;
};

void BM_Aes256Encrypt(benchmark::State& state) {
    Keyed k(state);
    std::vector<u8> data(kBytes, 0x5a);
    for (auto _ : state) {
        // Blocks are encrypted in place, so a pass works on the output of the one before. 16384 /
        // 16 makes 1024 calls a pass.
        for (size_t i = 0; i < kBytes; i += 16)
            k.aes.EncryptBlock(data.data() + i);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((i64)(state.iterations() * kBytes));
}
BENCHMARK(BM_Aes256Encrypt)->Arg(0)->Arg(1);

void BM_Aes256Decrypt(benchmark::State& state) {
    Keyed k(state);
    std::vector<u8> data(kBytes, 0x5a);
    for (auto _ : state) {
        for (size_t i = 0; i < kBytes; i += 16)
            k.aes.DecryptBlock(data.data() + i);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((i64)(state.iterations() * kBytes));
}
BENCHMARK(BM_Aes256Decrypt)->Arg(0)->Arg(1);

// Many independent blocks per call, as counter mode hands them over.
void BM_Aes256EncryptBlocks(benchmark::State& state) {
    Keyed k(state);
    std::vector<u8> data(kBytes, 0x5a);
    for (auto _ : state) {
        // The same 1024 blocks as in BM_Aes256Encrypt, but in one call.
        k.aes.EncryptBlocks(data.data(), kBlocks);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((i64)(state.iterations() * kBytes));
}
BENCHMARK(BM_Aes256EncryptBlocks)->Arg(0)->Arg(1);

// Chained-block encryption, where each block waits for the previous one.
void BM_Aes256ChainedEncrypt(benchmark::State& state) {
    Keyed k(state);
    u8 iv[16] = {};
    std::vector<u8> data(kBytes, 0x5a);
    for (auto _ : state) {
        // Reloading the block starts a new chain for each pass, inside the timing.
        k.aes.SetBlock(iv);
        k.aes.EncryptChain(data.data(), kBlocks);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((i64)(state.iterations() * kBytes));
}
BENCHMARK(BM_Aes256ChainedEncrypt)->Arg(0)->Arg(1);

void BM_Aes256ChainedDecrypt(benchmark::State& state) {
    Keyed k(state);
    u8 iv[16] = {};
    std::vector<u8> data(kBytes, 0x5a);
    for (auto _ : state) {
        k.aes.SetBlock(iv);
        k.aes.DecryptChain(data.data(), kBlocks);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((i64)(state.iterations() * kBytes));
}
BENCHMARK(BM_Aes256ChainedDecrypt)->Arg(0)->Arg(1);

void BM_Aes256KeySetup(benchmark::State& state) {
    Keyed k(state);
    u8 key[32] = {1, 2, 3};
    for (auto _ : state) {
        // Keyed has already run Init and set a first key, so the loop times rekeying an existing
        // context.
        k.aes.SetKey(key);
        benchmark::DoNotOptimize(&k.aes);
    }
}
BENCHMARK(BM_Aes256KeySetup)->Arg(0)->Arg(1);

// Counter mode over a document's body as the document format applies it: a context keyed,
// the counter loaded, one call over the whole run.
void BM_Aes256CounterLayer(benchmark::State& state) {
    Keyed k(state);
    const u8 iv[16] = {0x9a, 0x61, 0x5f, 0xe7, 0xc0, 0x52, 0x95, 0x2a, 0x1d, 0x17, 0x29, 0xfc, 0xdc, 0x25, 0xcb, 0xc5};
    std::vector<u8> data(kLargeBytes, 0x5a);
    for (auto _ : state) {
        k.aes.SetBlock(iv);
        // 64 MiB / 16 gives 4194304 blocks in this one call.
        k.aes.ApplyCounterKeystream(data.data(), (i64)(kLargeBytes / 16));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((i64)(state.iterations() * kLargeBytes));
}
BENCHMARK(BM_Aes256CounterLayer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The context is set up once, so a chain value or counter runs on from pass to pass, where our
// benchmarks reload theirs. Input and output are separate buffers, so the input stays the same
// throughout.
void LibraryRun(benchmark::State& state, const EVP_CIPHER* cipher, bool encrypt, size_t bytes = kBytes) {
    u8 key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = (u8)(i * 7 + 1);
    u8 iv[16] = {};
    // An update may write up to one block more than it is given, hence the 16 spare bytes.
    std::vector<u8> data(bytes, 0x5a), out(bytes + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0);
    // With padding on, a decrypting update would hold back its last block. Off, whole blocks in
    // give the same number out, and bytes that are no real ciphertext decrypt without a padding
    // check.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        EVP_CipherUpdate(ctx, out.data(), &n, data.data(), (int)bytes);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((i64)(state.iterations() * bytes));
}

void BM_Aes256EncryptLibrary(benchmark::State& state) { LibraryRun(state, EVP_aes_256_ecb(), true); }
BENCHMARK(BM_Aes256EncryptLibrary);

void BM_Aes256CounterLibrary(benchmark::State& state) { LibraryRun(state, EVP_aes_256_ctr(), true); }
BENCHMARK(BM_Aes256CounterLibrary);

void BM_Aes256CounterLayerLibrary(benchmark::State& state) {
    LibraryRun(state, EVP_aes_256_ctr(), true, kLargeBytes);
}
BENCHMARK(BM_Aes256CounterLayerLibrary)->Unit(benchmark::kMillisecond);

void BM_Aes256ChainedEncryptLibrary(benchmark::State& state) { LibraryRun(state, EVP_aes_256_cbc(), true); }
BENCHMARK(BM_Aes256ChainedEncryptLibrary);

void BM_Aes256ChainedDecryptLibrary(benchmark::State& state) { LibraryRun(state, EVP_aes_256_cbc(), false); }
BENCHMARK(BM_Aes256ChainedDecryptLibrary);

}  // namespace
