#include "Crypto/Sha512.h"

#include "Core/String.h"
#include "Crypto/DigestFraming.h"

using namespace DigestFraming;

namespace {

constexpr u64 kInit[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

constexpr u64 kRound[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

TS_FORCEINLINE u64 Rotr(u64 x, int n) { return (x >> n) | (x << (64 - n)); }
TS_FORCEINLINE u64 BigSigma0(u64 x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
TS_FORCEINLINE u64 BigSigma1(u64 x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
TS_FORCEINLINE u64 SmallSigma0(u64 x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
TS_FORCEINLINE u64 SmallSigma1(u64 x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }

// One round; the caller rotates the roles of the eight working variables.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, k, w)                          \
    do {                                                                   \
        u64 t1 = h + BigSigma1(e) + (g ^ (e & (f ^ g))) + (k) + (w);       \
        d += t1;                                                           \
        h = t1 + BigSigma0(a) + ((a & b) | (c & (a | b)));                 \
    } while (0)

#define SHA512_EIGHT(i, w0, w1, w2, w3, w4, w5, w6, w7)              \
    SHA512_ROUND(a, b, c, d, e, f, g, h, kRound[(i) + 0], w0);      \
    SHA512_ROUND(h, a, b, c, d, e, f, g, kRound[(i) + 1], w1);      \
    SHA512_ROUND(g, h, a, b, c, d, e, f, kRound[(i) + 2], w2);      \
    SHA512_ROUND(f, g, h, a, b, c, d, e, kRound[(i) + 3], w3);      \
    SHA512_ROUND(e, f, g, h, a, b, c, d, kRound[(i) + 4], w4);      \
    SHA512_ROUND(d, e, f, g, h, a, b, c, kRound[(i) + 5], w5);      \
    SHA512_ROUND(c, d, e, f, g, h, a, b, kRound[(i) + 6], w6);      \
    SHA512_ROUND(b, c, d, e, f, g, h, a, kRound[(i) + 7], w7)

// Message schedule step for the sixteen-word window.
#define SHA512_NEXT(j) \
    (w[j] += SmallSigma1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] + SmallSigma0(w[((j) + 1) & 15]))

void Compress(u64* state, const u8* p, size_t blocks) {
    u64 a = state[0], b = state[1], c = state[2], d = state[3];
    u64 e = state[4], f = state[5], g = state[6], h = state[7];
    // The schedule holds (words derived from) the message: cleared before returning.
    u64 w[16];
    for (; blocks; --blocks, p += 128) {
        for (int j = 0; j < 16; ++j)
            w[j] = LoadBe64(p + 8 * j);
        SHA512_EIGHT(0, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        SHA512_EIGHT(8, w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]);
        for (int i = 16; i < 80; i += 16) {
            SHA512_EIGHT(i, SHA512_NEXT(0), SHA512_NEXT(1), SHA512_NEXT(2), SHA512_NEXT(3),
                         SHA512_NEXT(4), SHA512_NEXT(5), SHA512_NEXT(6), SHA512_NEXT(7));
            SHA512_EIGHT(i + 8, SHA512_NEXT(8), SHA512_NEXT(9), SHA512_NEXT(10), SHA512_NEXT(11),
                         SHA512_NEXT(12), SHA512_NEXT(13), SHA512_NEXT(14), SHA512_NEXT(15));
        }
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
    Wipe(w, sizeof(w));
}

#undef SHA512_NEXT
#undef SHA512_EIGHT
#undef SHA512_ROUND

}  // namespace

void Sha512::Init() {
    for (int i = 0; i < 8; ++i)
        m_h[i] = kInit[i];
    m_count = 0;
}

bool Sha512::Update(const void* data, i32 length) {
    return DigestFraming::Update<kBlockSize, u64, Compress>(m_h, &m_count, data, length);
}

bool Sha512::Final() { return DigestFraming::Final<kBlockSize, u64, Compress>(m_h, &m_count); }

bool Sha512::GetDigest(u8* out) const {
    if (!out)
        return false;
    for (int i = 0; i < 8; ++i)
        StoreBe64(out + 8 * i, m_h[i]);
    return true;
}

bool Sha512::GetHexDigest(char* out) const { return HexDigest(*this, out); }

String Sha512::ToHexString() const { return HexString(*this); }
