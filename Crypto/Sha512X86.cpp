#include "Crypto/Sha512X86.h"

#include "Core/Assert.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "Core/Wipe.h"
#include "Crypto/Sha512Round.h"

// Only these functions use the instructions, so the rest of the program runs on processors
// without them.
#define TS_SHA_TARGET __attribute__((target("avx2,bmi,bmi2")))

namespace {

using Sha512Round::BigSigma0;
using Sha512Round::BigSigma1;
using Sha512Round::kConstants;

// The schedule of two blocks, round constants added: words t and t + 1 of the first block,
// then the same two of the second, at [2t, 2t + 4). One register's worth per store.
constexpr i32 kScheduleWords = 160;
// CompressBlocks' frame: two schedules, spilled registers and saved ones.
constexpr size_t kFrameBytes = 4096;

TS_SHA_TARGET TS_FORCEINLINE __m256i Rotr(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}
TS_SHA_TARGET TS_FORCEINLINE __m256i SmallSigma0(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(Rotr(x, 1), Rotr(x, 8)), _mm256_srli_epi64(x, 7));
}
TS_SHA_TARGET TS_FORCEINLINE __m256i SmallSigma1(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(Rotr(x, 19), Rotr(x, 61)), _mm256_srli_epi64(x, 6));
}

// Words 2j and 2j + 1 of two blocks, the first block in the low lane.
TS_SHA_TARGET TS_FORCEINLINE __m256i LoadWords(const u8* first, const u8* second, int j) {
    const __m256i bigEndian = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                               7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i v = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * j)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * j)));
    return _mm256_shuffle_epi8(v, bigEndian);
}

// Words t and t + 1 of both blocks, with their round constants.
TS_SHA_TARGET TS_FORCEINLINE void StoreWords(u64* wk, int t, __m256i words) {
    const __m256i k = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kConstants + t)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 2 * t), _mm256_add_epi64(words, k));
}

// x holds the sixteen words before the next two as pairs, the pair of slot s being words
// 2s and 2s + 1 modulo 16. Computes the next pair into the oldest slot, s.
TS_SHA_TARGET TS_FORCEINLINE __m256i NextWords(__m256i* x, int s) {
    const __m256i w16 = x[s & 7], w14 = x[(s + 1) & 7], w8 = x[(s + 4) & 7], w6 = x[(s + 5) & 7];
    const __m256i w2 = x[(s + 7) & 7];
    const __m256i w15 = _mm256_alignr_epi8(w14, w16, 8);
    const __m256i w7 = _mm256_alignr_epi8(w6, w8, 8);
    const __m256i next = _mm256_add_epi64(_mm256_add_epi64(w16, SmallSigma0(w15)), _mm256_add_epi64(w7, SmallSigma1(w2)));
    x[s & 7] = next;
    return next;
}

// The sixteen message words of two blocks into x and the schedule.
TS_SHA_TARGET TS_FORCEINLINE void LoadBlocks(const u8* first, const u8* second, __m256i* x, u64* wk) {
    for (int j = 0; j < 8; ++j) {
        x[j] = LoadWords(first, second, j);
        StoreWords(wk, 2 * j, x[j]);
    }
}

// One round, the constant and word summed in kw. Ch enters as its two disjoint halves, and
// Maj as Ch(a ^ b, c, b) with b ^ c kept from the round before in bc: both keep the path
// from e to the next e short.
#define SHA512X86_ROUND(a, b, c, d, e, f, g, h, kw) \
    do {                                            \
        h += (kw);                                  \
        h += e & f;                                 \
        h += ~e & g;                                \
        h += BigSigma1(e);                          \
        d += h;                                     \
        const u64 ab = a ^ b;                       \
        h += BigSigma0(a) + ((ab & bc) ^ b);        \
        bc = ab;                                    \
    } while (0)

#define SHA512X86_WORD(w, i) (w)[((i) >> 1) * 4 + ((i) & 1)]

// Sixteen rounds over the block whose words start at w, with STEP(0) .. STEP(3) of the next
// schedule after every fourth.
#define SHA512X86_SIXTEEN(w, STEP)                                   \
    SHA512X86_ROUND(a, b, c, d, e, f, g, h, SHA512X86_WORD(w, 0));   \
    SHA512X86_ROUND(h, a, b, c, d, e, f, g, SHA512X86_WORD(w, 1));   \
    SHA512X86_ROUND(g, h, a, b, c, d, e, f, SHA512X86_WORD(w, 2));   \
    SHA512X86_ROUND(f, g, h, a, b, c, d, e, SHA512X86_WORD(w, 3));   \
    STEP(0);                                                         \
    SHA512X86_ROUND(e, f, g, h, a, b, c, d, SHA512X86_WORD(w, 4));   \
    SHA512X86_ROUND(d, e, f, g, h, a, b, c, SHA512X86_WORD(w, 5));   \
    SHA512X86_ROUND(c, d, e, f, g, h, a, b, SHA512X86_WORD(w, 6));   \
    SHA512X86_ROUND(b, c, d, e, f, g, h, a, SHA512X86_WORD(w, 7));   \
    STEP(1);                                                         \
    SHA512X86_ROUND(a, b, c, d, e, f, g, h, SHA512X86_WORD(w, 8));   \
    SHA512X86_ROUND(h, a, b, c, d, e, f, g, SHA512X86_WORD(w, 9));   \
    SHA512X86_ROUND(g, h, a, b, c, d, e, f, SHA512X86_WORD(w, 10));  \
    SHA512X86_ROUND(f, g, h, a, b, c, d, e, SHA512X86_WORD(w, 11));  \
    STEP(2);                                                         \
    SHA512X86_ROUND(e, f, g, h, a, b, c, d, SHA512X86_WORD(w, 12));  \
    SHA512X86_ROUND(d, e, f, g, h, a, b, c, SHA512X86_WORD(w, 13));  \
    SHA512X86_ROUND(c, d, e, f, g, h, a, b, SHA512X86_WORD(w, 14));  \
    SHA512X86_ROUND(b, c, d, e, f, g, h, a, SHA512X86_WORD(w, 15));  \
    STEP(3)

#define SHA512X86_NO_STEP(k) \
    do {                     \
    } while (0)

// Adds a finished block's result to the state; the next block starts from it.
#define SHA512X86_FOLD() \
    a = state[0] += a;   \
    b = state[1] += b;   \
    c = state[2] += c;   \
    d = state[3] += d;   \
    e = state[4] += e;   \
    f = state[5] += f;   \
    g = state[6] += g;   \
    h = state[7] += h

// Blocks go by pairs: while the rounds of one pair run, the schedule of the next is
// computed a few words at a time between them, so the vector and scalar units work side by
// side. An odd last block is scheduled as a pair with itself.
TS_SHA_TARGET TS_NOINLINE void CompressBlocks(u64* state, const u8* p, size_t blocks) {
    alignas(32) u64 wk[2][kScheduleWords];
    __m256i x[8];
    u64 a = state[0], b = state[1], c = state[2], d = state[3];
    u64 e = state[4], f = state[5], g = state[6], h = state[7];
    u64 bc;
    LoadBlocks(p, blocks >= 2 ? p + 128 : p, x, wk[0]);
    for (int j = 0; j < 32; ++j)
        StoreWords(wk[0], 16 + 2 * j, NextWords(x, j));
    int current = 0;
    for (;;) {
        const u64* w = wk[current];
        bc = b ^ c;
        if (blocks <= 2) {
            for (size_t block = 0; block < blocks; ++block) {
                w = wk[current] + 2 * block;
                bc = b ^ c;
                for (int chunk = 0; chunk < 5; ++chunk, w += 32) {
                    SHA512X86_SIXTEEN(w, SHA512X86_NO_STEP);
                }
                SHA512X86_FOLD();
            }
            return;
        }
        // The next pair: its sixteen loaded words now, its 64 computed ones four steps of two
        // words every sixteen rounds over the first 128 rounds of this pair.
        const u8* next = p + 256;
        u64* nw = wk[current ^ 1];
        LoadBlocks(next, blocks >= 4 ? next + 128 : next, x, nw);
        for (int i = 0; i < 4; ++i) {
            const int t = 16 + 16 * i;
#define SHA512X86_STEP(k) StoreWords(nw, t + 2 * (k), NextWords(x, k))
            SHA512X86_SIXTEEN(w, SHA512X86_STEP);
#undef SHA512X86_STEP
            w += 32;
            if (i == 2) {
                // Five chunks of sixteen: the first block is done.
                SHA512X86_FOLD();
                w = wk[current] + 2;
                bc = b ^ c;
            }
#define SHA512X86_STEP(k) StoreWords(nw, t + 8 + 2 * (k), NextWords(x, 4 + (k)))
            SHA512X86_SIXTEEN(w, SHA512X86_STEP);
#undef SHA512X86_STEP
            w += 32;
        }
        SHA512X86_SIXTEEN(w, SHA512X86_NO_STEP);
        w += 32;
        SHA512X86_SIXTEEN(w, SHA512X86_NO_STEP);
        SHA512X86_FOLD();
        current ^= 1;
        blocks -= 2;
        p = next;
    }
}

#undef SHA512X86_FOLD
#undef SHA512X86_NO_STEP
#undef SHA512X86_SIXTEEN
#undef SHA512X86_WORD
#undef SHA512X86_ROUND

}  // namespace

bool Sha512X86::Available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    }();
    return available;
}

void Sha512X86::Compress(u64 state[8], const u8* p, size_t blocks) {
    TS_ASSERT(blocks > 0);
    CompressBlocks(state, p, blocks);
    // The schedules and the registers spilled beside them hold message words.
    WipeStackBelow<kFrameBytes>();
}

#else

bool Sha512X86::Available() { return false; }
void Sha512X86::Compress(u64*, const u8*, size_t) { TS_ASSERT(false); }

#endif
