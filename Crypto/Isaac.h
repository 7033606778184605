#pragma once

#include "Core/Types.h"

// The ISAAC generator (32-bit words, 256-word results), as published. Draws hand out
// results from index 255 down to 0, then generate anew. Not for sharing between threads.
class Isaac {
public:
    static constexpr i32 kSize = 256;
    static constexpr i32 kDigestSize = 64;
    // Fixed inputs of the seed expansion; no stored data depends on them.
    static const u8 kSeedKey[32];
    static const u8 kSeedCounter[16];

    Isaac() = default;
    // The state predicts every draw, past and future: it is cleared.
    ~Isaac();
    Isaac(const Isaac&) = delete;
    Isaac& operator=(const Isaac&) = delete;

    // The generator for the all-zero seed.
    void Init();
    // The published initialisation: the results array is the seed when useSeed is set.
    // Generates once; 256 results are then ready.
    void RandInit(bool useSeed);
    // From fresh entropy (Entropy::HashRecord); any earlier state is overwritten.
    void Seed();
    // The deterministic part of Seed: the 16 little-endian digest words, repeated, XOR
    // an AES-256 counter-mode keystream under kSeedKey (counter kSeedCounter, its first
    // little-endian word incremented before each block) are the seed; RandInit(true),
    // then one more generation with the count left at 256.
    void SeedFromDigest(const u8 digest[kDigestSize]);
    u32 Next();
    // One generation of 256 results; the count is not touched.
    void Generate();
    // The eight-word mix of the initialisation.
    static void Mix(u32 w[8]);

    const u32* GetResults() const { return m_results; }
    u32 GetCount() const { return m_count; }

private:
    u32 m_results[kSize] = {};
    u32 m_memory[kSize] = {};
    u32 m_count = 0;  // results not yet drawn
    u32 m_a = 0;
    u32 m_b = 0;
    u32 m_c = 0;
};
