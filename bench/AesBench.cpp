#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "Crypto/Aes.h"

// AES-256 block encryption against the library; set OPENSSL_ia32cap="~0x200000200000000"
// to measure the library without its AES instructions.

namespace {

constexpr size_t kBytes = 16 * 1024;

void BM_Aes256Encrypt(benchmark::State& state) {
    u8 key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = (u8)(i * 7 + 1);
    std::vector<u8> data(kBytes, 0x5a);
    Aes aes;
    aes.Init(256);
    aes.SetKey(key);
    for (auto _ : state) {
        for (size_t i = 0; i < kBytes; i += 16)
            aes.EncryptBlock(data.data() + i);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((i64)(state.iterations() * kBytes));
}
BENCHMARK(BM_Aes256Encrypt);

void BM_Aes256Decrypt(benchmark::State& state) {
    u8 key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = (u8)(i * 7 + 1);
    std::vector<u8> data(kBytes, 0x5a);
    Aes aes;
    aes.Init(256);
    aes.SetKey(key);
    for (auto _ : state) {
        for (size_t i = 0; i < kBytes; i += 16)
            aes.DecryptBlock(data.data() + i);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((i64)(state.iterations() * kBytes));
}
BENCHMARK(BM_Aes256Decrypt);

// Chained-block encryption, where each block waits for the previous one.
void BM_Aes256ChainedEncrypt(benchmark::State& state) {
    u8 key[32] = {}, iv[16] = {};
    std::vector<u8> data(kBytes, 0x5a);
    Aes aes;
    aes.Init(256);
    aes.SetKey(key);
    for (auto _ : state) {
        aes.SetBlock(iv);
        for (size_t i = 0; i < kBytes; i += 16) {
            aes.XorBlock(data.data() + i);
            aes.EncryptState();
            aes.GetBlock(data.data() + i);
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((i64)(state.iterations() * kBytes));
}
BENCHMARK(BM_Aes256ChainedEncrypt);

void BM_Aes256KeySetup(benchmark::State& state) {
    u8 key[32] = {1, 2, 3};
    Aes aes;
    aes.Init(256);
    for (auto _ : state) {
        aes.SetKey(key);
        benchmark::DoNotOptimize(&aes);
    }
}
BENCHMARK(BM_Aes256KeySetup);

void LibraryRun(benchmark::State& state, const EVP_CIPHER* cipher) {
    u8 key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = (u8)(i * 7 + 1);
    u8 iv[16] = {};
    std::vector<u8> data(kBytes, 0x5a), out(kBytes + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), (int)kBytes);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((i64)(state.iterations() * kBytes));
}

void BM_Aes256EncryptLibrary(benchmark::State& state) { LibraryRun(state, EVP_aes_256_ecb()); }
BENCHMARK(BM_Aes256EncryptLibrary);

void BM_Aes256ChainedEncryptLibrary(benchmark::State& state) { LibraryRun(state, EVP_aes_256_cbc()); }
BENCHMARK(BM_Aes256ChainedEncryptLibrary);

}  // namespace
