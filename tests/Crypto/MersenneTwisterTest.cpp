/*
 * Compares MersenneTwister draw by draw with std::mt19937 for the kinds of seeding that can be
 * reproduced. Where seeding fills the 624 state words in its own way, the test computes those
 * words itself, loads them into a reference engine and runs both in step. Entropy seeding has no
 * expected sequence, so there the draws of two instances are only required to differ.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "Crypto/MersenneTwister.h"

namespace {

// A reference engine holding the given words, with the next draw regenerating them.
std::mt19937 ReferenceWithWords(const std::vector<u32>& words) {
    // libstdc++ reads an engine as its 624 words followed by a position. Position 624 says that
    // the words are used up, so the first draw regenerates them, as it does after ordinary
    // seeding.
    std::stringstream text;
    for (u32 w : words)
        text << w << ' ';
    text << 624;
    std::mt19937 ref;
    text >> ref;
    EXPECT_FALSE(text.fail());
    return ref;
}

void ExpectSameDraws(MersenneTwister& mt, std::mt19937& ref, int n) {
    for (int i = 0; i < n; ++i) {
        u32 expected = ref();
        u32 got = mt.Next();
        ASSERT_EQ(got, expected) << "draw " << i;
    }
}

TEST(MersenneTwister, MatchesReferenceForSeeds) {
    const u32 seeds[] = {5489u, 0u, 1u, 0x7fffffffu, 0xffffffffu, MersenneTwister::kDefaultSeed};
    for (u32 seed : seeds) {
        SCOPED_TRACE(seed);
        MersenneTwister mt;
        mt.Seed(seed);
        EXPECT_EQ(mt.GetIndex(), 0u);
        std::mt19937 ref(seed);
        // Past three regenerations.
        ExpectSameDraws(mt, ref, 3 * 624 + 5);
    }
    MersenneTwister mt;
    mt.Seed(5489);
    EXPECT_EQ(mt.Next(), 3499211612u);
}

TEST(MersenneTwister, InitRepeatsTheSameSequence) {
    MersenneTwister a, b;
    a.Init();
    std::vector<u32> first;
    for (int i = 0; i < 700; ++i)
        first.push_back(a.Next());
    b.Init();
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(b.Next(), first[(size_t)i]);
    std::mt19937 ref(MersenneTwister::kDefaultSeed);
    for (u32 v : first)
        ASSERT_EQ(v, ref());
}

TEST(MersenneTwister, LegacySeedingFillsWordsFromTheCongruentialGenerator) {
    const u32 seeds[] = {4357u, 0u, 0xdeadbeefu};
    for (u32 seed : seeds) {
        SCOPED_TRACE(seed);
        std::vector<u32> words;
        u32 s = seed;
        // A word takes its high half from the state before a step and its low half from the state
        // after it; a second step separates the words. Seed 0 gives word 0, then halves 69070 >>
        // 16 = 1 and 475628535 >> 16 = 7257, so the second word is 0x00011c59.
        for (int i = 0; i < 624; ++i) {
            u32 hi = s >> 16;
            s = 69069u * s + 1;
            words.push_back((hi << 16) | (s >> 16));
            s = 69069u * s + 1;
        }
        MersenneTwister mt;
        mt.SeedLegacy(seed);
        EXPECT_EQ(std::vector<u32>(mt.GetState(), mt.GetState() + 624), words);
        std::mt19937 ref = ReferenceWithWords(words);
        ExpectSameDraws(mt, ref, 1300);
    }
}

TEST(MersenneTwister, DigestSeedingDiscardsTwoRegenerations) {
    u8 digest[64];
    for (int i = 0; i < 64; ++i)
        digest[i] = (u8)(i * 29 + 3);
    std::vector<u32> words(624);
    for (int i = 0; i < 16; ++i)
        words[(size_t)i] = (u32)digest[4 * i] | ((u32)digest[4 * i + 1] << 8) | ((u32)digest[4 * i + 2] << 16) |
                           ((u32)digest[4 * i + 3] << 24);
    for (u32 i = 16; i < 624; ++i)
        words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + i;
    std::mt19937 ref = ReferenceWithWords(words);
    // 1248 draws are two full generations of 624, so the next draw starts a third one, matching
    // the index of 0 expected below.
    ref.discard(1248);

    MersenneTwister mt;
    mt.SeedFromDigest(digest);
    EXPECT_EQ(mt.GetIndex(), 0u);
    ExpectSameDraws(mt, ref, 700);
}

TEST(MersenneTwister, EntropySeedsDiffer) {
    MersenneTwister a, b;
    a.SeedFromEntropy();
    b.SeedFromEntropy();
    int same = 0;
    for (int i = 0; i < 16; ++i)
        same += a.Next() == b.Next();
    EXPECT_LT(same, 2);
}

}  // namespace
