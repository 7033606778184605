/*
 * Computes SHA-256 by handing one compression function to the shared DigestFraming templates. Init
 * sets the eight state words and the count, Update and Final pass them to the framing, which calls
 * Compress on whole 64-byte blocks, and GetDigest writes the words out. Compress keeps only a
 * sixteen-word window of the message schedule and renews it in place while the rounds consume it,
 * so the order of the rounds is also the order of the schedule.
 */
#include "Crypto/Sha256.h"

#include "Core/String.h"
#include "Crypto/DigestFraming.h"

using namespace DigestFraming;

namespace {

constexpr u32 kInit[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

constexpr u32 kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// n must lie in 1..31, since a shift by 32 is undefined.
TS_FORCEINLINE u32 Rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }
TS_FORCEINLINE u32 BigSigma0(u32 x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
TS_FORCEINLINE u32 BigSigma1(u32 x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
TS_FORCEINLINE u32 SmallSigma0(u32 x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
TS_FORCEINLINE u32 SmallSigma1(u32 x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

// t1 has to be taken before h is overwritten. The argument w must appear only once here:
// SHA256_NEXT changes the window, so a second use would advance the schedule twice.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, k, w)                          \
    do {                                                                   \
        u32 t1 = h + BigSigma1(e) + (g ^ (e & (f ^ g))) + (k) + (w);       \
        d += t1;                                                           \
        h = t1 + BigSigma0(a) + ((a & b) | (c & (a | b)));                 \
    } while (0)

// Does rounds i to i + 7. After eight turns each variable has its first role back, so groups can
// follow one another without moving values.
#define SHA256_EIGHT(i, w0, w1, w2, w3, w4, w5, w6, w7)              \
    SHA256_ROUND(a, b, c, d, e, f, g, h, kRound[(i) + 0], w0);      \
    SHA256_ROUND(h, a, b, c, d, e, f, g, kRound[(i) + 1], w1);      \
    SHA256_ROUND(g, h, a, b, c, d, e, f, kRound[(i) + 2], w2);      \
    SHA256_ROUND(f, g, h, a, b, c, d, e, kRound[(i) + 3], w3);      \
    SHA256_ROUND(e, f, g, h, a, b, c, d, kRound[(i) + 4], w4);      \
    SHA256_ROUND(d, e, f, g, h, a, b, c, kRound[(i) + 5], w5);      \
    SHA256_ROUND(c, d, e, f, g, h, a, b, kRound[(i) + 6], w6);      \
    SHA256_ROUND(b, c, d, e, f, g, h, a, kRound[(i) + 7], w7)

// w[j] still holds the word of 16 rounds ago, and the offsets 14, 9 and 1 reach 2, 7 and 15 rounds
// back. In round 18, j is 2 and the step reads w[0] (already renewed as word 16), w[11] and w[3].
#define SHA256_NEXT(j) \
    (w[j] += SmallSigma1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] + SmallSigma0(w[((j) + 1) & 15]))

void Compress(u32* state, const u8* p, size_t blocks) {
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    // The schedule holds (words derived from) the message: cleared before returning.
    u32 w[16];
    for (; blocks; --blocks, p += 64) {
        for (int j = 0; j < 16; ++j)
            w[j] = LoadBe32(p + 4 * j);
        SHA256_EIGHT(0, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        SHA256_EIGHT(8, w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]);
        for (int i = 16; i < 64; i += 16) {
            // The passes for i = 16, 32 and 48 make up the remaining 48 rounds. Each slot must be
            // renewed once per pass and in rising order, as later slots read the new values of
            // earlier ones.
            SHA256_EIGHT(i, SHA256_NEXT(0), SHA256_NEXT(1), SHA256_NEXT(2), SHA256_NEXT(3),
                         SHA256_NEXT(4), SHA256_NEXT(5), SHA256_NEXT(6), SHA256_NEXT(7));
            SHA256_EIGHT(i + 8, SHA256_NEXT(8), SHA256_NEXT(9), SHA256_NEXT(10), SHA256_NEXT(11),
                         SHA256_NEXT(12), SHA256_NEXT(13), SHA256_NEXT(14), SHA256_NEXT(15));
        }
        // Updates the state and reloads the working variables for the next block in one go.
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
    // One wipe after the loop is enough, because every block reuses the same sixteen words.
    Wipe(w, sizeof(w));
}

#undef SHA256_NEXT
#undef SHA256_EIGHT
#undef SHA256_ROUND

}  // namespace

// Zeroing the count also reopens a finished record for a new message.
void Sha256::Init() {
    for (int i = 0; i < 8; ++i)
        m_h[i] = kInit[i];
    m_count = 0;
}

bool Sha256::Update(const void* data, i32 length) {
    return DigestFraming::Update<kBlockSize, u32, Compress>(m_h, &m_count, data, length);
}

bool Sha256::Final() { return DigestFraming::Final<kBlockSize, u32, Compress>(m_h, &m_count); }

// out must have room for 32 bytes.
bool Sha256::GetDigest(u8* out) const {
    if (!out)
        return false;
    for (int i = 0; i < 8; ++i)
        StoreBe32(out + 4 * i, m_h[i]);
    return true;
}

bool Sha256::GetHexDigest(char* out) const { return HexDigest(*this, out); }

String Sha256::ToHexString() const { return HexString(*this); }
