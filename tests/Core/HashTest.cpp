/*
 * Checks the byte hash, the CRC-32 and the word-to-byte digest output against fixed values and
 * independent references. The hash is compared with a simple model defined here, the CRC and its
 * table with zlib's. Both sweeps read fixed-seed random buffers at eight start offsets, so code
 * that treats unaligned heads or short tails differently is exercised, and a failure repeats on
 * the next run.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "Core/Hash.h"

namespace {

// Plain word-at-a-time model of the byte hash, to check the unrolled one.
u32 ModelHash(const u8* p, size_t n) {
    // r must stay within 1 to 31: at 0 the right shift would be by 32, which is undefined for a
    // 32-bit value.
    auto rotl = [](u32 x, int r) { return (x << r) | (x >> (32 - r)); };
    auto step = [&](u32 h, u32 k) {
        k *= 0xDB91908Du;
        k = rotl(k, 15);
        k *= 0x6BE5BE6Fu;
        k ^= 0xAC5D7036u;
        return rotl(k + h + 1, 16) * 3;
    };
    u32 h = 0x53A28FC9u;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        h = step(h, u32(p[i]) | u32(p[i + 1]) << 8 | u32(p[i + 2]) << 16 | u32(p[i + 3]) << 24);
    // Between 0 and 3 bytes remain; n = 7 takes one whole word and leaves t = 3.
    u32 t = u32(n - i);
    if (t) {
        u32 k = 0;
        for (u32 j = 0; j < t; ++j)
            k |= u32(p[i + j]) << (8 * j);
        // Mixing in the tail length separates inputs that pack to the same k, such as one zero
        // byte and two.
        h = step(h, k ^ (t * 0x53A28FC9u));
    }
    h ^= h >> 15;
    h *= 0xDB91908Du;
    h ^= h >> 16;
    h *= 0x6BE5BE6Fu;
    h ^= h >> 17;
    return h;
}

std::vector<u8> RandomBytes(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> v(n);
    for (auto& b : v)
        b = u8(rng());
    return v;
}

// Computed before main, before Core start-up has run.
const u32 s_crcBeforeInit = Crc32::Update("123456789abcdefghijk", 20, 0);

}  // namespace

TEST(Hash, KnownValues) {
    EXPECT_EQ(Hash::Data("", 0), 0x424C5FBFu);
    EXPECT_EQ(Hash::Data(nullptr, 0), 0x424C5FBFu);
    EXPECT_EQ(Hash::Data("abc", 3), 0x505EED4Du);
    EXPECT_EQ(Hash::Data("abcd", 4), 0x08A3DA62u);
    // Empty input takes no step, so its hash is the final mix of the seed alone.
    EXPECT_EQ(Hash::Mix32(Hash::kSeed), Hash::kEmpty);
    EXPECT_EQ(Hash::DataAlignSafe("abc", 3), 0x505EED4Du);
}

TEST(Hash, MatchesModelForEveryLengthAndAlignment) {
    std::vector<u8> bytes = RandomBytes(300, 1);
    for (size_t align = 0; align < 8; ++align) {
        // The furthest read ends at byte 200 of 300; at align 7, n stops at 193.
        for (size_t n = 0; n + align <= 200; ++n) {
            const u8* p = bytes.data() + align;
            u32 expected = ModelHash(p, n);
            ASSERT_EQ(Hash::Data(p, n), expected) << "length " << n << " align " << align;
            ASSERT_EQ(Hash::DataAlignSafe(p, n), expected) << "length " << n << " align " << align;
        }
    }
}

TEST(Crc32, KnownValuesAndNull) {
    EXPECT_EQ(Crc32::Update("123456789", 9, 0), 0xCBF43926u);
    u32 first = Crc32::Update("1234", 4, 0);
    // A running CRC is passed back in exactly as returned, with no inversion by the caller.
    EXPECT_EQ(Crc32::Update("56789", 5, first), 0xCBF43926u);
    EXPECT_EQ(Crc32::Update(nullptr, 100, 0x12345678u), 0x12345678u);
    EXPECT_EQ(Crc32::Update("abc", 0, 0x12345678u), 0x12345678u);
    EXPECT_EQ(s_crcBeforeInit, u32(crc32(0, reinterpret_cast<const Bytef*>("123456789abcdefghijk"), 20)));
}

TEST(Crc32, MatchesZlibAtEveryAlignmentAndSplit) {
    std::vector<u8> bytes = RandomBytes(70000, 2);
    for (size_t align = 0; align < 8; ++align) {
        for (size_t n = 0; n <= 80; ++n) {
            const u8* p = bytes.data() + align;
            u32 expected = u32(crc32(0, p, uInt(n)));
            ASSERT_EQ(Crc32::Update(p, n, 0), expected) << "length " << n << " align " << align;
            // Splits at 0 and n make one half empty, which must hand the CRC through unchanged.
            for (size_t split = 0; split <= n; ++split) {
                u32 c = Crc32::Update(p, split, 0);
                ASSERT_EQ(Crc32::Update(p + split, n - split, c), expected)
                    << "length " << n << " align " << align << " split " << split;
            }
        }
        const u8* p = bytes.data() + align;
        size_t n = bytes.size() - align;
        EXPECT_EQ(Crc32::Update(p, n, 0), u32(crc32(0, p, uInt(n))));
        EXPECT_EQ(Crc32::Update(p, n, 0xDEADBEEFu), u32(crc32(0xDEADBEEFu, p, uInt(n))));
    }
}

TEST(Crc32, MakeTable) {
    u32 table[256];
    EXPECT_EQ(Crc32::MakeTable(table, Crc32::kPolynomial), 256);
    const z_crc_t* reference = get_crc_table();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(table[i], u32(reference[i])) << i;
    // Castagnoli's polynomial: a known entry.
    Crc32::MakeTable(table, 0x82F63B78u);
    // Index 0 has no bits set, so its entry is zero whatever the polynomial.
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0xF26B8303u);
}

TEST(Digest, WordsToBytesIsBigEndian) {
    const u32 words[5] = {0x01020304u, 0xA0B0C0D0u, 0, 0xFFFFFFFFu, 0x00FF00FFu};
    u8 out[20];
    ASSERT_TRUE(Digest::WordsToBytes(words, out));
    // The high byte comes first: 0xA0B0C0D0 becomes A0 B0 C0 D0.
    const u8 expected[20] = {1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF};
    EXPECT_EQ(memcmp(out, expected, 20), 0);
    EXPECT_FALSE(Digest::WordsToBytes(words, nullptr));
}
