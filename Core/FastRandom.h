#pragma once

#include "Core/Types.h"

// A small, fast 128-bit generator for shuffles and other non-secret choices. Never use it
// for keys or anything an attacker may predict: its state follows from a few outputs.
// Seeding from a value runs 64 steps so that nearby seeds give unrelated sequences.
struct FastRandom {
    u64 s0 = 0x243f6a8885a308d3ull;
    u64 s1 = 0x13198a2e03707344ull;

    FastRandom() = default;
    explicit FastRandom(u64 seed) { Seed(seed); }

    void Seed(u64 seed) {
        s0 = seed;
        s1 = seed;
        for (i32 i = 0; i < 64; ++i)
            Next();
    }

    u64 Next() {
        u64 a = s1 ^ 0xfc93a7acd7858525ull;
        u64 t = ((a >> 1) | (a << 63)) + s0;
        u64 b = s0 ^ 0x8311457b90bbcd81ull;
        s1 = s1 + ((b << 55) | (b >> 9));
        s0 = t;
        return s1;
    }
};
