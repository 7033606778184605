#include "Crypto/AesX86.h"

#include "Core/Assert.h"
#include "Core/Wipe.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

// Only these functions use the instructions, so the rest of the program runs on processors
// without them.
#define TS_AES_TARGET __attribute__((target("aes,sse2")))

namespace {

constexpr i32 kMaxKeys = 15;
// Blocks in flight: the instructions' latency is hidden behind independent blocks. The
// lanes stay in registers (their results go to the caller's buffer anyway); only the
// unmasked keys are held in memory, and wiped.
constexpr i32 kLanes = 8;

TS_AES_TARGET TS_FORCEINLINE __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
TS_AES_TARGET TS_FORCEINLINE void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

TS_AES_TARGET void EncryptionKeys(const u32* enc, const u32 mask[4], i32 rounds, __m128i* keys) {
    const __m128i m = Load(mask);
    for (i32 r = 0; r <= rounds; ++r)
        keys[r] = _mm_xor_si128(Load(enc + 4 * r), m);
}

// The equivalent inverse cipher: the last encryption key, the decryption keys of rounds
// rounds-1 .. 1, then the first encryption key.
TS_AES_TARGET void DecryptionKeys(const u32* enc, const u32* dec, const u32 mask[4], i32 rounds, __m128i* keys) {
    const __m128i m = Load(mask);
    keys[0] = _mm_xor_si128(Load(enc + 4 * rounds), m);
    for (i32 r = 1; r < rounds; ++r)
        keys[r] = _mm_xor_si128(Load(dec + 4 * (rounds - r)), m);
    keys[rounds] = _mm_xor_si128(Load(enc), m);
}

// One round of the cipher (kDecrypt: of the equivalent inverse cipher), and its last.
template <bool kDecrypt>
TS_AES_TARGET TS_FORCEINLINE __m128i Round(__m128i x, __m128i key) {
    return kDecrypt ? _mm_aesdec_si128(x, key) : _mm_aesenc_si128(x, key);
}

template <bool kDecrypt>
TS_AES_TARGET TS_FORCEINLINE __m128i LastRound(__m128i x, __m128i key) {
    return kDecrypt ? _mm_aesdeclast_si128(x, key) : _mm_aesenclast_si128(x, key);
}

template <bool kDecrypt>
TS_AES_TARGET TS_FORCEINLINE __m128i TransformOne(const __m128i* keys, i32 rounds, __m128i x) {
    x = _mm_xor_si128(x, keys[0]);
    for (i32 r = 1; r < rounds; ++r)
        x = Round<kDecrypt>(x, keys[r]);
    return LastRound<kDecrypt>(x, keys[rounds]);
}

template <bool kDecrypt>
TS_AES_TARGET TS_FORCEINLINE void TransformLanes(const __m128i* keys, i32 rounds, __m128i* x) {
#pragma GCC unroll 8
    for (i32 j = 0; j < kLanes; ++j)
        x[j] = _mm_xor_si128(x[j], keys[0]);
    for (i32 r = 1; r < rounds; ++r) {
        const __m128i k = keys[r];
#pragma GCC unroll 8
        for (i32 j = 0; j < kLanes; ++j)
            x[j] = Round<kDecrypt>(x[j], k);
    }
#pragma GCC unroll 8
    for (i32 j = 0; j < kLanes; ++j)
        x[j] = LastRound<kDecrypt>(x[j], keys[rounds]);
}

// Every block alone, kLanes at a time.
template <bool kDecrypt>
TS_AES_TARGET TS_FORCEINLINE void TransformBlocks(const __m128i* keys, i32 rounds, u8* blocks, i64 count) {
    __m128i x[kLanes];
    for (; count >= kLanes; count -= kLanes, blocks += 16 * kLanes) {
        for (i32 j = 0; j < kLanes; ++j)
            x[j] = Load(blocks + 16 * j);
        TransformLanes<kDecrypt>(keys, rounds, x);
        for (i32 j = 0; j < kLanes; ++j)
            Store(blocks + 16 * j, x[j]);
    }
    for (; count > 0; --count, blocks += 16)
        Store(blocks, TransformOne<kDecrypt>(keys, rounds, Load(blocks)));
}

}  // namespace

bool AesX86::Available() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        return ((c >> 25) & 1) != 0 && ((d >> 26) & 1) != 0;
    }();
    return available;
}

TS_AES_TARGET u32 AesX86::SubWord(u32 w) {
    // The assist instruction substitutes word 1 into result word 0.
    __m128i v = _mm_set_epi32(0, 0, (int)w, 0);
    return (u32)_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(v, 0));
}

TS_AES_TARGET void AesX86::InvMixColumns(const u32 in[4], u32 out[4]) { Store(out, _mm_aesimc_si128(Load(in))); }

TS_AES_TARGET void AesX86::Encrypt(const u32* enc, const u32 mask[4], i32 rounds, u8* blocks, i64 count) {
    TS_ASSERT(rounds >= 10 && rounds < kMaxKeys);
    __m128i keys[kMaxKeys];
    EncryptionKeys(enc, mask, rounds, keys);
    TransformBlocks<false>(keys, rounds, blocks, count);
    WipeMemory(keys, sizeof(keys));
}

TS_AES_TARGET void AesX86::Decrypt(const u32* enc, const u32* dec, const u32 mask[4], i32 rounds, u8* blocks,
                                   i64 count) {
    TS_ASSERT(rounds >= 10 && rounds < kMaxKeys);
    __m128i keys[kMaxKeys];
    DecryptionKeys(enc, dec, mask, rounds, keys);
    TransformBlocks<true>(keys, rounds, blocks, count);
    WipeMemory(keys, sizeof(keys));
}

TS_AES_TARGET void AesX86::EncryptChain(const u32* enc, const u32 mask[4], i32 rounds, u8 chain[16], u8* blocks,
                                        i64 count) {
    TS_ASSERT(rounds >= 10 && rounds < kMaxKeys);
    __m128i keys[kMaxKeys];
    EncryptionKeys(enc, mask, rounds, keys);
    // Each block waits for the one before it: no lanes here.
    __m128i x = Load(chain);
    for (; count > 0; --count, blocks += 16) {
        x = TransformOne<false>(keys, rounds, _mm_xor_si128(x, Load(blocks)));
        Store(blocks, x);
    }
    Store(chain, x);
    WipeMemory(keys, sizeof(keys));
}

TS_AES_TARGET void AesX86::DecryptChain(const u32* enc, const u32* dec, const u32 mask[4], i32 rounds, u8 chain[16],
                                        u8* blocks, i64 count) {
    TS_ASSERT(rounds >= 10 && rounds < kMaxKeys);
    __m128i keys[kMaxKeys];
    DecryptionKeys(enc, dec, mask, rounds, keys);
    __m128i previous = Load(chain);
    __m128i x[kLanes];
    for (; count >= kLanes; count -= kLanes, blocks += 16 * kLanes) {
        for (i32 j = 0; j < kLanes; ++j)
            x[j] = Load(blocks + 16 * j);
        const __m128i last = x[kLanes - 1];
        TransformLanes<true>(keys, rounds, x);
        // From the end, so that each ciphertext block is still there for its successor.
        for (i32 j = kLanes - 1; j > 0; --j)
            Store(blocks + 16 * j, _mm_xor_si128(x[j], Load(blocks + 16 * (j - 1))));
        Store(blocks, _mm_xor_si128(x[0], previous));
        previous = last;
    }
    for (; count > 0; --count, blocks += 16) {
        __m128i cipher = Load(blocks);
        Store(blocks, _mm_xor_si128(TransformOne<true>(keys, rounds, cipher), previous));
        previous = cipher;
    }
    Store(chain, previous);
    WipeMemory(keys, sizeof(keys));
}

#else

bool AesX86::Available() { return false; }
u32 AesX86::SubWord(u32) { TS_ASSERT(false); return 0; }
void AesX86::InvMixColumns(const u32*, u32*) { TS_ASSERT(false); }
void AesX86::Encrypt(const u32*, const u32*, i32, u8*, i64) { TS_ASSERT(false); }
void AesX86::Decrypt(const u32*, const u32*, const u32*, i32, u8*, i64) { TS_ASSERT(false); }
void AesX86::EncryptChain(const u32*, const u32*, i32, u8*, u8*, i64) { TS_ASSERT(false); }
void AesX86::DecryptChain(const u32*, const u32*, const u32*, i32, u8*, u8*, i64) { TS_ASSERT(false); }

#endif
