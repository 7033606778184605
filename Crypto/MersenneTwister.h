#pragma once

#include "Core/Types.h"

// MT19937: for the same seed the sequence equals the reference generator's. Used where a
// sequence must repeat from run to run, never for secrets.
class MersenneTwister {
public:
    static constexpr i32 kSize = 624;
    static constexpr u32 kDefaultSeed = 0xFACEBABEu;
    static constexpr i32 kDigestSize = 64;

    // Seed(kDefaultSeed).
    void Init();
    // The reference seeding: word i = 1812433253 * (word[i-1] ^ (word[i-1] >> 30)) + i.
    void Seed(u32 s);
    // From a fresh entropy digest (SeedFromDigest).
    void SeedFromEntropy();
    // Words 0-15 are the little-endian digest words, the rest follow the recurrence of
    // Seed; then 1,248 draws (two regenerations) are discarded.
    void SeedFromDigest(const u8 digest[kDigestSize]);
    // The older seeding: each word is the upper halves of two successive values of the
    // congruential generator s = 69069 s + 1, the first in the upper half.
    void SeedLegacy(u32 s);
    u32 Next();
    // Regenerates all words.
    void Twist();

    const u32* GetState() const { return m_state; }
    u32 GetIndex() const { return m_index; }

private:
    void FillFrom(i32 first);

    u32 m_state[kSize] = {};
    u32 m_index = 0;  // 0: the words are regenerated before the next draw
};
