/*
 * Computes SHA-1 by handing one compression function to the shared DigestFraming templates, which
 * cut the message into 64-byte blocks and pad it. The state words and the byte count are all that
 * passes between calls: Init sets them, Update and Final advance them, and GetDigest reads them as
 * they stand.
 */
#include "Crypto/Sha1.h"

#include "Core/String.h"
#include "Crypto/DigestFraming.h"

using namespace DigestFraming;

namespace {

TS_FORCEINLINE u32 Rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// Rounds 0-19, 20-39, 40-59 and 60-79 differ only in the function of b, c, d and the
// constant; the caller rotates the roles of the five working variables.
#define SHA1_ROUND(a, b, c, d, e, fn, k, w)            \
    do {                                               \
        e += Rotl(a, 5) + (fn) + (k) + (w);            \
        b = Rotl(b, 30);                               \
    } while (0)

// Five rounds move each role once around the five variables, so the next group can start from a
// again. The round counts per function must therefore stay multiples of five.
#define SHA1_FIVE(fnm, k, w0, w1, w2, w3, w4)                  \
    SHA1_ROUND(a, b, c, d, e, fnm(b, c, d), k, w0);            \
    SHA1_ROUND(e, a, b, c, d, fnm(a, b, c), k, w1);            \
    SHA1_ROUND(d, e, a, b, c, fnm(e, a, b), k, w2);            \
    SHA1_ROUND(c, d, e, a, b, fnm(d, e, a), k, w3);            \
    SHA1_ROUND(b, c, d, e, a, fnm(c, d, e), k, w4)

#define SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
// Each result bit is the value that at least two of the three inputs share.
#define SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

void Compress(u32* state, const u8* p, size_t blocks) {
    u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (; blocks; --blocks, p += 64) {
        u32 w[80];
        for (int j = 0; j < 16; ++j)
            w[j] = LoadBe32(p + 4 * j);
        // Word 16, for example, mixes words 13, 8, 2 and 0, so the words must be built in rising
        // order.
        for (int j = 16; j < 80; ++j)
            w[j] = Rotl(w[j - 3] ^ w[j - 8] ^ w[j - 14] ^ w[j - 16], 1);
        for (int i = 0; i < 20; i += 5) {
            SHA1_FIVE(SHA1_CH, 0x5a827999u, w[i], w[i + 1], w[i + 2], w[i + 3], w[i + 4]);
        }
        for (int i = 20; i < 40; i += 5) {
            SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1u, w[i], w[i + 1], w[i + 2], w[i + 3], w[i + 4]);
        }
        for (int i = 40; i < 60; i += 5) {
            SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdcu, w[i], w[i + 1], w[i + 2], w[i + 3], w[i + 4]);
        }
        for (int i = 60; i < 80; i += 5) {
            SHA1_FIVE(SHA1_PARITY, 0xca62c1d6u, w[i], w[i + 1], w[i + 2], w[i + 3], w[i + 4]);
        }
        // The sums go back into the working variables too, because these are loaded from the state
        // only once, before the loop.
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
    }
}

#undef SHA1_MAJ
#undef SHA1_PARITY
#undef SHA1_CH
#undef SHA1_FIVE
#undef SHA1_ROUND

}  // namespace

void Sha1::Init() {
    for (int i = 0; i < 5; ++i)
        m_h[i] = kSha1Init[i];
    m_count = 0;
}

// A length such as 100, not a positive multiple of 64, ends the message.
bool Sha1::Update(const void* data, i32 length) {
    return DigestFraming::Update<kBlockSize, u32, Compress>(m_h, &m_count, data, length);
}

bool Sha1::Final() { return DigestFraming::Final<kBlockSize, u32, Compress>(m_h, &m_count); }

bool Sha1::GetDigest(u8* out) const {
    if (!out)
        return false;
    for (int i = 0; i < 5; ++i)
        StoreBe32(out + 4 * i, m_h[i]);
    return true;
}

bool Sha1::GetHexDigest(char* out) const { return HexDigest(*this, out); }

String Sha1::ToHexString() const { return HexString(*this); }
