#include "Crypto/AesX86.h"

#include "Core/Assert.h"
#include "Core/Wipe.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#include "Crypto/DigestFraming.h"

// Only these functions use the instructions, so the rest of the program runs on processors
// without them.
#define TS_AES_TARGET __attribute__((target("aes,sse2")))

namespace {

using DigestFraming::LoadBe64;
using DigestFraming::StoreBe64;

constexpr i32 kMaxKeys = 15;
// The work functions' frames: the unmasked keys, spilled lanes and saved registers.
constexpr size_t kWorkFrameBytes = 1024;
// Blocks in flight: the instructions' latency is hidden behind independent blocks. On
// x86-64 the lanes stay in registers; on 32-bit x86 some spill into the work frame.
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
#pragma GCC unroll 8
        for (i32 j = 0; j < kLanes; ++j)
            x[j] = Load(blocks + 16 * j);
        TransformLanes<kDecrypt>(keys, rounds, x);
#pragma GCC unroll 8
        for (i32 j = 0; j < kLanes; ++j)
            Store(blocks + 16 * j, x[j]);
    }
    for (; count > 0; --count, blocks += 16)
        Store(blocks, TransformOne<kDecrypt>(keys, rounds, Load(blocks)));
}

// The counter block high:low + step, wrapping at 2^128, in memory order.
TS_AES_TARGET TS_FORCEINLINE __m128i CounterBlock(u64 high, u64 low, u64 step) {
    const u64 l = low + step;
    const u64 h = high + (l < low ? 1 : 0);
    return _mm_set_epi64x((long long)__builtin_bswap64(l), (long long)__builtin_bswap64(h));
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

namespace {

// Each entry point runs its work in a function of its own and then clears the stack that
// the work used: the unmasked round keys live there, and so does whatever the compiler
// spills of the lanes (plaintext, keystream), which on 32-bit x86 is most of them.

TS_AES_TARGET TS_NOINLINE void EncryptWork(const u32* enc, const u32 mask[4], i32 rounds, u8* blocks, i64 count) {
    __m128i keys[kMaxKeys];
    EncryptionKeys(enc, mask, rounds, keys);
    TransformBlocks<false>(keys, rounds, blocks, count);
}

TS_AES_TARGET TS_NOINLINE void DecryptWork(const u32* enc, const u32* dec, const u32 mask[4], i32 rounds, u8* blocks,
                                           i64 count) {
    __m128i keys[kMaxKeys];
    DecryptionKeys(enc, dec, mask, rounds, keys);
    TransformBlocks<true>(keys, rounds, blocks, count);
}

TS_AES_TARGET TS_NOINLINE void EncryptChainWork(const u32* enc, const u32 mask[4], i32 rounds, u8 chain[16],
                                                u8* blocks, i64 count) {
    __m128i keys[kMaxKeys];
    EncryptionKeys(enc, mask, rounds, keys);
    // Each block waits for the one before it: no lanes here.
    __m128i x = Load(chain);
    for (; count > 0; --count, blocks += 16) {
        x = TransformOne<false>(keys, rounds, _mm_xor_si128(x, Load(blocks)));
        Store(blocks, x);
    }
    Store(chain, x);
}

TS_AES_TARGET TS_NOINLINE void DecryptChainWork(const u32* enc, const u32* dec, const u32 mask[4], i32 rounds,
                                                u8 chain[16], u8* blocks, i64 count) {
    __m128i keys[kMaxKeys];
    DecryptionKeys(enc, dec, mask, rounds, keys);
    __m128i previous = Load(chain);
    __m128i x[kLanes];
    for (; count >= kLanes; count -= kLanes, blocks += 16 * kLanes) {
#pragma GCC unroll 8
        for (i32 j = 0; j < kLanes; ++j)
            x[j] = Load(blocks + 16 * j);
        const __m128i last = x[kLanes - 1];
        TransformLanes<true>(keys, rounds, x);
        // From the end, so that each ciphertext block is still there for its successor.
#pragma GCC unroll 8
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
}

TS_AES_TARGET TS_NOINLINE void CounterWork(const u32* enc, const u32 mask[4], i32 rounds, u8 counter[16], u8* blocks,
                                           i64 count) {
    __m128i keys[kMaxKeys];
    EncryptionKeys(enc, mask, rounds, keys);
    u64 high = LoadBe64(counter), low = LoadBe64(counter + 8);
    // The keystream is XORed into the data straight from the lanes.
    __m128i x[kLanes];
    for (; count >= kLanes; count -= kLanes, blocks += 16 * kLanes) {
#pragma GCC unroll 8
        for (i32 j = 0; j < kLanes; ++j)
            x[j] = CounterBlock(high, low, u64(j));
        TransformLanes<false>(keys, rounds, x);
#pragma GCC unroll 8
        for (i32 j = 0; j < kLanes; ++j)
            Store(blocks + 16 * j, _mm_xor_si128(x[j], Load(blocks + 16 * j)));
        const u64 next = low + kLanes;
        high += next < low ? 1 : 0;
        low = next;
    }
    for (; count > 0; --count, blocks += 16) {
        Store(blocks, _mm_xor_si128(TransformOne<false>(keys, rounds, CounterBlock(high, low, 0)), Load(blocks)));
        high += low == ~0ull ? 1 : 0;
        ++low;
    }
    StoreBe64(counter, high);
    StoreBe64(counter + 8, low);
}

}  // namespace

void AesX86::Encrypt(const u32* enc, const u32 mask[4], i32 rounds, u8* blocks, i64 count) {
    TS_ASSERT(rounds >= 10 && rounds < kMaxKeys);
    EncryptWork(enc, mask, rounds, blocks, count);
    WipeStackBelow<kWorkFrameBytes>();
}

void AesX86::Decrypt(const u32* enc, const u32* dec, const u32 mask[4], i32 rounds, u8* blocks, i64 count) {
    TS_ASSERT(rounds >= 10 && rounds < kMaxKeys);
    DecryptWork(enc, dec, mask, rounds, blocks, count);
    WipeStackBelow<kWorkFrameBytes>();
}

void AesX86::EncryptChain(const u32* enc, const u32 mask[4], i32 rounds, u8 chain[16], u8* blocks, i64 count) {
    TS_ASSERT(rounds >= 10 && rounds < kMaxKeys);
    EncryptChainWork(enc, mask, rounds, chain, blocks, count);
    WipeStackBelow<kWorkFrameBytes>();
}

void AesX86::DecryptChain(const u32* enc, const u32* dec, const u32 mask[4], i32 rounds, u8 chain[16], u8* blocks,
                          i64 count) {
    TS_ASSERT(rounds >= 10 && rounds < kMaxKeys);
    DecryptChainWork(enc, dec, mask, rounds, chain, blocks, count);
    WipeStackBelow<kWorkFrameBytes>();
}

void AesX86::ApplyCounterKeystream(const u32* enc, const u32 mask[4], i32 rounds, u8 counter[16], u8* blocks,
                                   i64 count) {
    TS_ASSERT(rounds >= 10 && rounds < kMaxKeys);
    CounterWork(enc, mask, rounds, counter, blocks, count);
    WipeStackBelow<kWorkFrameBytes>();
}

#else

bool AesX86::Available() { return false; }
u32 AesX86::SubWord(u32) { TS_ASSERT(false); return 0; }
void AesX86::InvMixColumns(const u32*, u32*) { TS_ASSERT(false); }
void AesX86::Encrypt(const u32*, const u32*, i32, u8*, i64) { TS_ASSERT(false); }
void AesX86::Decrypt(const u32*, const u32*, const u32*, i32, u8*, i64) { TS_ASSERT(false); }
void AesX86::EncryptChain(const u32*, const u32*, i32, u8*, u8*, i64) { TS_ASSERT(false); }
void AesX86::DecryptChain(const u32*, const u32*, const u32*, i32, u8*, u8*, i64) { TS_ASSERT(false); }
void AesX86::ApplyCounterKeystream(const u32*, const u32*, i32, u8*, u8*, i64) { TS_ASSERT(false); }

#endif
