/*
 * Checks Sha512 against two oracles: OpenSSL for the published digest, and a plain model that can
 * pad in either layout. The model is compared with OpenSSL under the published layout, then
 * supplies the expected digests under the program's own layout. Those are held against streamed
 * hashing on the portable and the instruction path, and against the one-block functions. The
 * choice of path is static state of Sha512, so tests change it through a scope that puts the old
 * choice back.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "Crypto/Sha512.h"
#include "tests/Crypto/CryptoTestData.h"
#include "tests/Crypto/InstructionPaths.h"

// The final block of Sha512 holds up to 119 tail bytes followed by a 64-bit bit count;
// the published layout holds 111 and a 128-bit count. The model below pads either way
// over a plain compression, and is itself checked against the library with the published
// layout.

namespace {

// Indexed by round number in ModelDigest. A wrong word here would break the comparison of the
// model with OpenSSL, which does not involve Sha512 at all, so that test tells a faulty model from
// a faulty class.
const u64 kRound[80] = {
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

// n must lie between 1 and 63: with 0 the left shift would be by 64, which is undefined for a
// 64-bit value.
u64 Rotr(u64 x, int n) { return (x >> n) | (x << (64 - n)); }

// Pads a copy of the message, then compresses it block by block. With 112 bytes, the own layout
// adds 0x80, seven zeros and the 8-byte count, filling one block of 128. The published layout has
// no room left for its 16-byte count after the 0x80, so it pads to 240 and ends at 256, two
// blocks. With remainders up to 111 or from 120 on, both layouts yield the same bytes.
std::vector<u8> ModelDigest(std::vector<u8> m, bool ownLayout) {
    u64 bits = (u64)m.size() * 8;
    m.push_back(0x80);
    size_t countAt = ownLayout ? 120 : 112;
    while (m.size() % 128 != countAt)
        m.push_back(0);
    // The upper half of the 128-bit count, zero because the bit length fits in 64 bits.
    if (!ownLayout)
        m.insert(m.end(), 8, 0);
    for (int i = 7; i >= 0; --i)
        m.push_back((u8)(bits >> (8 * i)));

    u64 h[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
                0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
    for (size_t off = 0; off < m.size(); off += 128) {
        u64 w[80];
        for (int t = 0; t < 16; ++t) {
            w[t] = 0;
            for (int k = 0; k < 8; ++k)
                w[t] = (w[t] << 8) | m[off + 8 * t + k];
        }
        for (int t = 16; t < 80; ++t) {
            u64 s0 = Rotr(w[t - 15], 1) ^ Rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
            u64 s1 = Rotr(w[t - 2], 19) ^ Rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        u64 v[8];
        std::copy(h, h + 8, v);
        for (int t = 0; t < 80; ++t) {
            u64 t1 = v[7] + (Rotr(v[4], 14) ^ Rotr(v[4], 18) ^ Rotr(v[4], 41)) + ((v[4] & v[5]) ^ (~v[4] & v[6])) +
                     kRound[t] + w[t];
            u64 t2 = (Rotr(v[0], 28) ^ Rotr(v[0], 34) ^ Rotr(v[0], 39)) + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
            // Moves the eight working words up by one place; the ranges overlap, so the copy has
            // to run from the end. t1 and t2 are computed beforehand because they need the old
            // positions. Afterwards v[4] holds the former v[3], ready for t1 to be added, and v[0]
            // is free for the new value.
            std::copy_backward(v, v + 7, v + 8);
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; ++i)
            h[i] += v[i];
    }
    std::vector<u8> out;
    for (u64 x : h)
        for (int i = 7; i >= 0; --i)
            out.push_back((u8)(x >> (8 * i)));
    return out;
}

std::vector<u8> ReferenceDigest(const std::vector<u8>& m) {
    std::vector<u8> out(64);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(m.data(), m.size(), out.data(), &n, EVP_sha512(), nullptr), 1);
    return out;
}

// A nonzero firstPiece must be a multiple of 128, as the callers ensure, so that the message stays
// open for the second Update. If it covers the whole message, the second Update has length 0.
std::vector<u8> Hash(const std::vector<u8>& m, size_t firstPiece = 0) {
    Sha512 h;
    h.Init();
    if (firstPiece) {
        EXPECT_TRUE(h.Update(m.data(), (i32)firstPiece));
    }
    EXPECT_TRUE(h.Update(m.data() + firstPiece, (i32)(m.size() - firstPiece)));
    EXPECT_TRUE(h.Final());
    std::vector<u8> out(64);
    h.GetDigest(out.data());
    return out;
}

using CryptoTestData::RandomBytes;

TEST(Sha512, VectorInstructionsAreUsedWhereTheProcessorHasThem) {
    const bool listed = CpuinfoListsFlags({"avx2", "bmi1", "bmi2"});
    // The pointer size is part of the condition because a 32-bit build is expected to report no
    // instructions even on a processor that lists the flags.
    EXPECT_EQ(Sha512::ProcessorInstructionsAvailable(), listed && sizeof(void*) == 8);
    EXPECT_EQ(Sha512::UsesProcessorInstructions(), Sha512::ProcessorInstructionsAvailable());
}

TEST(Sha512, ModelWithPublishedLayoutMatchesLibrary) {
    std::mt19937 rng(11);
    for (size_t n = 0; n <= 300; ++n) {
        std::vector<u8> m = RandomBytes(n, rng);
        ASSERT_EQ(ModelDigest(m, false), ReferenceDigest(m)) << "length " << n;
    }
}

// Lengths up to ten blocks and beyond, whole and with a first piece of whole blocks: both
// paths, every count of blocks per call (odd counts leave the vector path a single block).
TEST(Sha512, OwnFinalBlockForRemainders112To119) {
    for (bool instructions : InstructionPaths<Sha512>()) {
        // Restores the previous path when the iteration ends, also when a failed ASSERT returns
        // from the test early, so later tests don't inherit this choice.
        UseInstructionPath<Sha512> use(instructions);
        SCOPED_TRACE(instructions ? "instructions" : "portable");
        std::mt19937 rng(12);
        for (size_t n = 0; n <= 1300; ++n) {
            std::vector<u8> m = RandomBytes(n, rng);
            std::vector<u8> own = ModelDigest(m, true);
            bool differs = n % 128 >= 112 && n % 128 <= 119;
            // Compares model and library only, proving that the two layouts really part at these
            // remainders and nowhere else; otherwise the next check could pass without exercising
            // the own layout.
            ASSERT_EQ(own != ReferenceDigest(m), differs) << "length " << n;
            ASSERT_EQ(Hash(m), own) << "length " << n;
            if (n >= 128) {
                ASSERT_EQ(Hash(m, n / 128 * 128), own) << "length " << n;
                // Splits near the middle, so both calls can carry several blocks. For n = 1300 the
                // first piece is 5 * 128 + 128 = 768 bytes and the second 532, whereas the split
                // above gives 1280 and 20.
                ASSERT_EQ(Hash(m, n / 256 * 128 + 128), own) << "length " << n;
            }
        }
        // The remainders are 112, 119 and 5: both ends of the differing range, and one length
        // where the digest equals the published one.
        for (size_t n : {(size_t)(1 << 16) + 112, (size_t)(1 << 20) + 119, (size_t)(1 << 20) + 128 * 3 + 5}) {
            std::vector<u8> m = RandomBytes(n, rng);
            EXPECT_EQ(Hash(m), ModelDigest(m, true)) << "length " << n;
            EXPECT_EQ(Hash(m) != ReferenceDigest(m), n % 128 >= 112 && n % 128 <= 119) << "length " << n;
        }
    }
}

// A message framed once in its block and digested as often as it changes: every length one
// block holds gives the digest the framing gives, and a longer one is refused.
TEST(Sha512, OneBlockDigestsMatchTheFramedMessage) {
    std::mt19937 rng(13);
    for (i32 n = 0; n <= Sha512::kOneBlockBytes; ++n) {
        std::vector<u8> m = RandomBytes(size_t(n), rng);
        u8 block[Sha512::kBlockSize];
        // Nonzero filler behind the message shows that PadOneBlock clears the gap itself and does
        // not rely on a zeroed block.
        memset(block, 0x5A, sizeof(block));
        memcpy(block, m.data(), m.size());
        ASSERT_TRUE(Sha512::PadOneBlock(block, n));
        std::vector<u8> digest(Sha512::kDigestSize);
        Sha512::DigestOneBlock(block, digest.data());
        ASSERT_EQ(digest, ModelDigest(m, true)) << "length " << n;
        ASSERT_EQ(digest, Hash(m)) << "length " << n;
    }
    u8 block[Sha512::kBlockSize] = {};
    EXPECT_FALSE(Sha512::PadOneBlock(block, Sha512::kOneBlockBytes + 1));
    EXPECT_FALSE(Sha512::PadOneBlock(block, -1));
    EXPECT_FALSE(Sha512::PadOneBlock(nullptr, 0));
}

TEST(Sha512, StoredDocumentVector) {
    // 112 is the smallest remainder at which the layouts differ, so this fixed digest pins the own
    // layout without help from the model. No Final is needed: 112 bytes are not a whole block, so
    // the Update already ends the message.
    std::vector<u8> m(112, 'a');
    Sha512 h;
    h.Init();
    EXPECT_TRUE(h.Update(m.data(), 112));
    char hex[129];
    EXPECT_TRUE(h.GetHexDigest(hex));
    EXPECT_STREQ(hex,
                 "31fdede9d46efe02fee3f405ceac5d073a62290e2e2b4df429a39651fe642fde"
                 "4c8899714e1fe4b7b8f8e17dc33e7d267bf8b9cf320f603470fb917debe8c508");
}

}  // namespace
