/*
 * Computes MD5 by handing one compression function to the shared DigestFraming templates. Init
 * sets the four state words and the count, Update and Final let the framing feed 64-byte blocks
 * and the padding to Compress, and the getters read the state words. Init must come first, since
 * nothing else gives the record its starting values. GetDigest reads the state as it stands, so
 * the message has to be finished before its result is the MD5 of the message.
 */
#include "Crypto/Md5.h"

#include "Core/String.h"
#include "Crypto/DigestFraming.h"

using namespace DigestFraming;

namespace {

// n must lie in 1..31, as a shift by 32 is undefined; the steps below use 4 to 23.
TS_FORCEINLINE u32 Rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// memcpy lets p have any alignment. The bytes are taken in host order, which is the order MD5
// needs on a little-endian processor.
TS_FORCEINLINE u32 LoadLe32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

TS_FORCEINLINE void StoreLe32(u8* p, u32 v) { memcpy(p, &v, 4); }

// One step: a = b + rotl(a + fn(b, c, d) + word + constant, shift).
#define MD5_STEP(fn, a, b, c, d, w, k, s)        \
    do {                                         \
        a += fn(b, c, d) + (w) + (k);            \
        a = Rotl(a, s) + b;                      \
    } while (0)

// Selects bit by bit without a NOT: where x is 1 the result is z ^ (y ^ z) = y, where x is 0 it is
// z.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the selector: x where z is 1, y where it is 0.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Each block starts from the state the previous one left, so blocks must be passed in message
// order. p must hold 64 * blocks bytes; with 0 blocks the state is unchanged.
void Compress(u32* state, const u8* p, size_t blocks) {
    for (; blocks; --blocks, p += 64) {
        u32 w[16];
        for (int j = 0; j < 16; ++j)
            w[j] = LoadLe32(p + 4 * j);
        u32 a = state[0], b = state[1], c = state[2], d = state[3];

        // A step rewrites only its first argument. The arguments turn by one place per step, so
        // after four steps each name has its role back and no values need to be moved. This round
        // takes the message words in order.
        MD5_STEP(MD5_F, a, b, c, d, w[0], 0xd76aa478u, 7);
        MD5_STEP(MD5_F, d, a, b, c, w[1], 0xe8c7b756u, 12);
        MD5_STEP(MD5_F, c, d, a, b, w[2], 0x242070dbu, 17);
        MD5_STEP(MD5_F, b, c, d, a, w[3], 0xc1bdceeeu, 22);
        MD5_STEP(MD5_F, a, b, c, d, w[4], 0xf57c0fafu, 7);
        MD5_STEP(MD5_F, d, a, b, c, w[5], 0x4787c62au, 12);
        MD5_STEP(MD5_F, c, d, a, b, w[6], 0xa8304613u, 17);
        MD5_STEP(MD5_F, b, c, d, a, w[7], 0xfd469501u, 22);
        MD5_STEP(MD5_F, a, b, c, d, w[8], 0x698098d8u, 7);
        MD5_STEP(MD5_F, d, a, b, c, w[9], 0x8b44f7afu, 12);
        MD5_STEP(MD5_F, c, d, a, b, w[10], 0xffff5bb1u, 17);
        MD5_STEP(MD5_F, b, c, d, a, w[11], 0x895cd7beu, 22);
        MD5_STEP(MD5_F, a, b, c, d, w[12], 0x6b901122u, 7);
        MD5_STEP(MD5_F, d, a, b, c, w[13], 0xfd987193u, 12);
        MD5_STEP(MD5_F, c, d, a, b, w[14], 0xa679438eu, 17);
        MD5_STEP(MD5_F, b, c, d, a, w[15], 0x49b40821u, 22);

        // The word index now starts at 1 and advances by 5 modulo 16: 1, 6, 11, then 16 mod 16 =
        // 0.
        MD5_STEP(MD5_G, a, b, c, d, w[1], 0xf61e2562u, 5);
        MD5_STEP(MD5_G, d, a, b, c, w[6], 0xc040b340u, 9);
        MD5_STEP(MD5_G, c, d, a, b, w[11], 0x265e5a51u, 14);
        MD5_STEP(MD5_G, b, c, d, a, w[0], 0xe9b6c7aau, 20);
        MD5_STEP(MD5_G, a, b, c, d, w[5], 0xd62f105du, 5);
        MD5_STEP(MD5_G, d, a, b, c, w[10], 0x02441453u, 9);
        MD5_STEP(MD5_G, c, d, a, b, w[15], 0xd8a1e681u, 14);
        MD5_STEP(MD5_G, b, c, d, a, w[4], 0xe7d3fbc8u, 20);
        MD5_STEP(MD5_G, a, b, c, d, w[9], 0x21e1cde6u, 5);
        MD5_STEP(MD5_G, d, a, b, c, w[14], 0xc33707d6u, 9);
        MD5_STEP(MD5_G, c, d, a, b, w[3], 0xf4d50d87u, 14);
        MD5_STEP(MD5_G, b, c, d, a, w[8], 0x455a14edu, 20);
        MD5_STEP(MD5_G, a, b, c, d, w[13], 0xa9e3e905u, 5);
        MD5_STEP(MD5_G, d, a, b, c, w[2], 0xfcefa3f8u, 9);
        MD5_STEP(MD5_G, c, d, a, b, w[7], 0x676f02d9u, 14);
        MD5_STEP(MD5_G, b, c, d, a, w[12], 0x8d2a4c8au, 20);

        // Here the index starts at 5 and advances by 3: 5, 8, 11, 14, then 17 mod 16 = 1.
        MD5_STEP(MD5_H, a, b, c, d, w[5], 0xfffa3942u, 4);
        MD5_STEP(MD5_H, d, a, b, c, w[8], 0x8771f681u, 11);
        MD5_STEP(MD5_H, c, d, a, b, w[11], 0x6d9d6122u, 16);
        MD5_STEP(MD5_H, b, c, d, a, w[14], 0xfde5380cu, 23);
        MD5_STEP(MD5_H, a, b, c, d, w[1], 0xa4beea44u, 4);
        MD5_STEP(MD5_H, d, a, b, c, w[4], 0x4bdecfa9u, 11);
        MD5_STEP(MD5_H, c, d, a, b, w[7], 0xf6bb4b60u, 16);
        MD5_STEP(MD5_H, b, c, d, a, w[10], 0xbebfbc70u, 23);
        MD5_STEP(MD5_H, a, b, c, d, w[13], 0x289b7ec6u, 4);
        MD5_STEP(MD5_H, d, a, b, c, w[0], 0xeaa127fau, 11);
        MD5_STEP(MD5_H, c, d, a, b, w[3], 0xd4ef3085u, 16);
        MD5_STEP(MD5_H, b, c, d, a, w[6], 0x04881d05u, 23);
        MD5_STEP(MD5_H, a, b, c, d, w[9], 0xd9d4d039u, 4);
        MD5_STEP(MD5_H, d, a, b, c, w[12], 0xe6db99e5u, 11);
        MD5_STEP(MD5_H, c, d, a, b, w[15], 0x1fa27cf8u, 16);
        MD5_STEP(MD5_H, b, c, d, a, w[2], 0xc4ac5665u, 23);

        // The last round starts at 0 and advances by 7: 0, 7, 14, then 21 mod 16 = 5.
        MD5_STEP(MD5_I, a, b, c, d, w[0], 0xf4292244u, 6);
        MD5_STEP(MD5_I, d, a, b, c, w[7], 0x432aff97u, 10);
        MD5_STEP(MD5_I, c, d, a, b, w[14], 0xab9423a7u, 15);
        MD5_STEP(MD5_I, b, c, d, a, w[5], 0xfc93a039u, 21);
        MD5_STEP(MD5_I, a, b, c, d, w[12], 0x655b59c3u, 6);
        MD5_STEP(MD5_I, d, a, b, c, w[3], 0x8f0ccc92u, 10);
        MD5_STEP(MD5_I, c, d, a, b, w[10], 0xffeff47du, 15);
        MD5_STEP(MD5_I, b, c, d, a, w[1], 0x85845dd1u, 21);
        MD5_STEP(MD5_I, a, b, c, d, w[8], 0x6fa87e4fu, 6);
        MD5_STEP(MD5_I, d, a, b, c, w[15], 0xfe2ce6e0u, 10);
        MD5_STEP(MD5_I, c, d, a, b, w[6], 0xa3014314u, 15);
        MD5_STEP(MD5_I, b, c, d, a, w[13], 0x4e0811a1u, 21);
        MD5_STEP(MD5_I, a, b, c, d, w[4], 0xf7537e82u, 6);
        MD5_STEP(MD5_I, d, a, b, c, w[11], 0xbd3af235u, 10);
        MD5_STEP(MD5_I, c, d, a, b, w[2], 0x2ad7d2bbu, 15);
        MD5_STEP(MD5_I, b, c, d, a, w[9], 0xeb86d391u, 21);

        // Adding to the old state, not replacing it, keeps the block's steps from simply being run
        // backwards.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

#undef MD5_I
#undef MD5_H
#undef MD5_G
#undef MD5_F
#undef MD5_STEP

}  // namespace

// MD5 starts from the same four words as the first four of SHA-1, so that table serves both and
// its fifth word is not used here. An edit to the table would change both digests.
void Md5::Init() {
    for (int i = 0; i < 4; ++i)
        m_h[i] = kSha1Init[i];
    m_count = 0;
}

// The RFC 1321 padding is the SHA framing with the bit count little-endian.
bool Md5::Update(const void* data, i32 length) {
    return DigestFraming::Update<kBlockSize, u32, Compress, true>(m_h, &m_count, data, length);
}

bool Md5::Final() { return DigestFraming::Final<kBlockSize, u32, Compress, true>(m_h, &m_count); }

// out must have room for 16 bytes: word i goes to bytes 4 * i to 4 * i + 3, the last to 12..15.
bool Md5::GetDigest(u8* out) const {
    if (!out)
        return false;
    for (int i = 0; i < 4; ++i)
        StoreLe32(out + 4 * i, m_h[i]);
    return true;
}

bool Md5::GetHexDigest(char* out) const { return HexDigest(*this, out); }

String Md5::ToHexString() const { return HexString(*this); }
