/*
 * Produces the MT19937 sequence from 624 state words. Each seeding fills the state and sets the
 * index to 0, which makes the next draw run Twist first; Next then tempers one word per call and
 * wraps the index to 0 after the last. A record never seeded holds zero words and draws only
 * zeros.
 */
#include "Crypto/MersenneTwister.h"

#include <string.h>

#include "Crypto/DigestFraming.h"
#include "Crypto/Entropy.h"

namespace {

constexpr i32 kN = MersenneTwister::kSize;
constexpr i32 kM = 397;
constexpr u32 kMatrix = 0x9908b0dfu;
constexpr u32 kUpper = 0x80000000u;
constexpr u32 kLower = 0x7fffffffu;

TS_FORCEINLINE u32 Twisted(u32 upper, u32 lower, u32 far) {
    u32 y = (upper & kUpper) | (lower & kLower);
    // The low bit becomes a mask, 1 giving 0xffffffff and 0 giving 0, so kMatrix goes in without a
    // branch.
    return far ^ (y >> 1) ^ ((0u - (y & 1)) & kMatrix);
}

}  // namespace

void MersenneTwister::Init() { Seed(kDefaultSeed); }

void MersenneTwister::FillFrom(i32 first) {
    for (i32 i = first; i < kN; ++i)
        m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + (u32)i;
    m_index = 0;
}

void MersenneTwister::Seed(u32 s) {
    m_state[0] = s;
    FillFrom(1);
}

void MersenneTwister::SeedFromEntropy() {
    u8 digest[kDigestSize];
    Entropy::HashRecord(digest);
    SeedFromDigest(digest);
    DigestFraming::Wipe(digest, sizeof(digest));
}

void MersenneTwister::SeedFromDigest(const u8 digest[kDigestSize]) {
    memcpy(m_state, digest, 16 * sizeof(u32));
    FillFrom(16);
    for (i32 i = 0; i < 2 * kN; ++i)
        Next();
}

void MersenneTwister::SeedLegacy(u32 s) {
    for (i32 i = 0; i < kN; ++i) {
        u32 w = s & 0xffff0000u;
        s = 69069u * s + 1;
        m_state[i] = w | (s >> 16);
        s = 69069u * s + 1;
    }
    m_index = 0;
}

void MersenneTwister::Twist() {
    u32* mt = m_state;
    i32 i = 0;
    for (; i < kN - kM; ++i)
        mt[i] = Twisted(mt[i], mt[i + 1], mt[i + kM]);
    // From i = 227 the far word is mt[i - 227], already renewed in this pass, so both loops must
    // run upwards.
    for (; i < kN - 1; ++i)
        mt[i] = Twisted(mt[i], mt[i + 1], mt[i + kM - kN]);
    mt[kN - 1] = Twisted(mt[kN - 1], mt[0], mt[kM - 1]);
}

u32 MersenneTwister::Next() {
    if (m_index == 0)
        Twist();
    u32 y = m_state[m_index];
    if (++m_index == (u32)kN)
        m_index = 0;
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}
