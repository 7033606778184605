#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Crypto/Aes.h"
#include "Crypto/Isaac.h"

// The oracle is the independent Perl implementation of the published generator (Debian
// package libmath-random-isaac-perl, installed with the build dependencies): its draws
// come from the same results array in the same order as Isaac::Next.

namespace {

// The first n draws of the oracle for seed words (missing words are zero).
std::vector<u32> OracleDraws(const std::vector<u32>& seed, int n) {
    std::string cmd = "perl -MMath::Random::ISAAC -e 'my $n = shift; my $r = Math::Random::ISAAC->new(@ARGV); "
                      "print $r->irand(), \"\\n\" for 1 .. $n' " +
                      std::to_string(n);
    for (u32 w : seed)
        cmd += " " + std::to_string(w);
    std::vector<u32> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run perl";
        return out;
    }
    unsigned long v;
    while (fscanf(p, "%lu", &v) == 1)
        out.push_back((u32)v);
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << "Math::Random::ISAAC missing? Install libmath-random-isaac-perl (make deps)";
    EXPECT_EQ(out.size(), (size_t)n);
    return out;
}

TEST(Isaac, AllZeroSeedMatchesOracle) {
    const int n = 4 * 256 + 3;
    std::vector<u32> expected = OracleDraws({}, n);
    ASSERT_EQ(expected.size(), (size_t)n);

    Isaac isaac;
    isaac.Init();
    EXPECT_EQ(isaac.GetCount(), 256u);
    // Draws hand out the results last first.
    std::vector<u32> firstGeneration(isaac.GetResults(), isaac.GetResults() + 256);
    for (int i = 0; i < n; ++i) {
        if (i == 256) {
            EXPECT_EQ(isaac.GetCount(), 0u);
        }
        u32 v = isaac.Next();
        ASSERT_EQ(v, expected[(size_t)i]) << "draw " << i;
        if (i < 256) {
            EXPECT_EQ(v, firstGeneration[(size_t)(255 - i)]);
        }
        if (i == 256) {
            // A new generation, handed out from its last result.
            EXPECT_EQ(isaac.GetCount(), 255u);
            EXPECT_EQ(v, isaac.GetResults()[255]);
        }
    }
}

TEST(Isaac, InitRestartsTheSequence) {
    Isaac isaac;
    isaac.Init();
    std::vector<u32> first;
    for (int i = 0; i < 300; ++i)
        first.push_back(isaac.Next());
    isaac.Init();
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(isaac.Next(), first[(size_t)i]);
}

// The seed is the digest words, repeated, XOR an AES-256 counter-mode keystream whose
// counter's first little-endian word is incremented before each block; after seeding,
// one more generation has run.
TEST(Isaac, DigestSeedingMatchesModelAndOracle) {
    u8 digest[64];
    for (int i = 0; i < 64; ++i)
        digest[i] = (u8)(i * 53 + 11);

    std::vector<u8> counters;
    u8 counter[16];
    memcpy(counter, Isaac::kSeedCounter, 16);
    for (int k = 0; k < 64; ++k) {
        u32 low = (u32)counter[0] | ((u32)counter[1] << 8) | ((u32)counter[2] << 16) | ((u32)counter[3] << 24);
        ++low;
        for (int j = 0; j < 4; ++j)
            counter[j] = (u8)(low >> (8 * j));
        counters.insert(counters.end(), counter, counter + 16);
    }
    std::vector<u8> keystream(counters.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, Isaac::kSeedKey, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx, keystream.data(), &len, counters.data(), (int)counters.size()), 1);
    ASSERT_EQ(len, 1024);
    EVP_CIPHER_CTX_free(ctx);

    std::vector<u32> seed(256);
    for (int i = 0; i < 256; ++i) {
        u32 d = 0, k = 0;
        for (int j = 3; j >= 0; --j) {
            d = (d << 8) | digest[4 * (i % 16) + j];
            k = (k << 8) | keystream[(size_t)(4 * i + j)];
        }
        seed[(size_t)i] = d ^ k;
    }
    const int n = 600;
    std::vector<u32> expected = OracleDraws(seed, 256 + n);
    ASSERT_EQ(expected.size(), (size_t)(256 + n));

    u32 keyed = Aes::KeyedContextCount();
    Isaac isaac;
    isaac.Init();
    isaac.SeedFromDigest(digest);
    EXPECT_EQ(Aes::KeyedContextCount(), keyed);
    EXPECT_EQ(isaac.GetCount(), 256u);
    EXPECT_EQ(isaac.GetResults()[255], expected[256]);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(isaac.Next(), expected[(size_t)(256 + i)]) << "draw " << i;
}

TEST(Isaac, EntropySeedsDifferAndReleaseTheirCipher) {
    u32 keyed = Aes::KeyedContextCount();
    Isaac a, b;
    a.Init();
    b.Init();
    a.Seed();
    b.Seed();
    EXPECT_EQ(Aes::KeyedContextCount(), keyed);
    EXPECT_EQ(a.GetCount(), 256u);
    EXPECT_EQ(a.Next(), a.GetResults()[255]);
    int same = 0;
    for (int i = 0; i < 64; ++i)
        same += a.Next() == b.Next();
    EXPECT_LT(same, 2);
}

}  // namespace
