/*
 * Supplies the constants and bit mixing for the 80 rounds of SHA-512. A compression adds one
 * constant and one schedule word per round, mixes its working state with the two Big functions and
 * stretches sixteen message words to eighty with the two Small ones. The vector code takes the
 * constants and the Big functions from here but has its own 256-bit forms of the Small ones, so
 * their shift counts must agree.
 */
#pragma once

#include "Core/Types.h"

// The SHA-512 round constants and round functions (FIPS 180-4), shared by the portable
// compression and the vector one.
namespace Sha512Round {

// Entry t belongs to round t. The vector code reads entries t and t + 1 with one aligned 16-byte
// load, so the alignment must not drop below 16.
alignas(64) inline constexpr u64 kConstants[80] = {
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

// n must be 1 to 63: at 0 the left shift would be by 64, which is undefined for a 64-bit value.
TS_FORCEINLINE u64 Rotr(u64 x, int n) { return (x >> n) | (x << (64 - n)); }
TS_FORCEINLINE u64 BigSigma0(u64 x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
TS_FORCEINLINE u64 BigSigma1(u64 x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
// The last term is a shift, not a rotation: its low 7 bits drop out.
TS_FORCEINLINE u64 SmallSigma0(u64 x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
TS_FORCEINLINE u64 SmallSigma1(u64 x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }

}  // namespace Sha512Round
