#pragma once

#include "Core/Types.h"

// Fast 32-bit hash of byte ranges. The values live only in memory (hash maps, caches in
// String blocks, Name hashes): they are stable within a process, not a storage format.
namespace Hash {
constexpr u32 kSeed = 0x53A28FC9u;
constexpr u32 kMul1 = 0xDB91908Du;
constexpr u32 kMul2 = 0x6BE5BE6Fu;
constexpr u32 kWordConstant = 0xAC5D7036u;
// Hash of zero bytes.
constexpr u32 kEmpty = 0x424C5FBFu;

// The finaliser of Data on its own, for 32-bit integer keys.
constexpr u32 Mix32(u32 h) {
    h ^= h >> 15;
    h *= kMul1;
    h ^= h >> 16;
    h *= kMul2;
    h ^= h >> 17;
    return h;
}

u32 Data(const void* data, u64 length);
// Same value as Data; for pointers of any alignment (string keys).
u32 DataAlignSafe(const void* data, u64 length);
}  // namespace Hash

// Standard CRC-32 (reflected polynomial 0xEDB88320, inverted in and out), as in ZIP and PNG.
namespace Crc32 {
constexpr u32 kPolynomial = 0xEDB88320u;

// The tables are built at compile time, so Update is correct at any time; start-up still
// calls this first to keep its documented order.
void InitTables();
// The 256-entry byte table: one step of the register c over byte b, without the
// inversions, is (c >> 8) ^ Table()[(c ^ b) & 0xFF].
const u32* Table();
// Continues previous (0 to start). A null data pointer returns previous unchanged.
u32 Update(const void* data, u64 length, u32 previous);
// Fills table[256] for any reflected polynomial; returns 256.
i32 MakeTable(u32* table, u32 polynomial);
}  // namespace Crc32

namespace Digest {
// Stores five words as 20 big-endian bytes; false when out is null.
bool WordsToBytes(const u32* words, u8* out);
}  // namespace Digest
