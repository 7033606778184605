#pragma once

#include <random>
#include <vector>

#include "Core/Types.h"

// Inputs and models shared by the cryptography tests.
namespace CryptoTestData {

// n bytes from the generator.
inline std::vector<u8> RandomBytes(size_t n, std::mt19937& rng) {
    std::vector<u8> v(n);
    for (auto& b : v)
        b = (u8)rng();
    return v;
}

// Junk generator step, written out from its definition: advances the state, returns its
// new second word.
inline u64 JunkStep(u64 s[2]) {
    u64 a = s[0] ^ 0x8311457b90bbcd81ull;
    u64 n0 = (((s[1] ^ 0xfc93a7acd7858525ull) >> 1) | (s[1] << 63)) + s[0];
    u64 n1 = ((a << 55) | (a >> 9)) + s[1];
    s[0] = n0;
    s[1] = n1;
    return n1;
}

}  // namespace CryptoTestData
