#pragma once

#include "Core/Types.h"

// The 16-byte xor/rotate generator that fills memory before it is wiped. Its state is two
// words {s0, s1} owned by the caller; Entropy::MakeSeed refreshes it and Aes::SetMask
// draws the cipher's state mask from it.
struct JunkGenerator {
    // Advances state one step and returns the step's result, the new s1.
    static TS_FORCEINLINE u64 Step(u64 state[2]) {
        u64 s0 = state[0], s1 = state[1];
        u64 x = s1 ^ 0xfc93a7acd7858525ull;
        u64 y = s0 ^ 0x8311457b90bbcd81ull;
        state[0] = ((x >> 1) | (s1 << 63)) + s0;
        state[1] = ((y << 55) | (y >> 9)) + s1;
        return state[1];
    }
};
