/*
 * Provides a 32-bit hash over words, a table-driven CRC-32 and the byte form of a five-word
 * digest. The hash and the CRC both take whole words first and leftover bytes last.
 */
#include "Core/Hash.h"

#include <cstring>

namespace Hash {
namespace {

// r must be 1 to 31; 0 would shift by 32, which is undefined.
TS_FORCEINLINE u32 Rotl(u32 x, u32 r) { return (x << r) | (x >> (32 - r)); }

TS_FORCEINLINE u32 Step(u32 h, u32 k) {
    k *= kMul1;
    k = Rotl(k, 15);
    k *= kMul2;
    k ^= kWordConstant;
    return Rotl(k + h + 1, 16) * 3;
}

// Little-endian word; memcpy compiles to one load and is valid at any alignment.
TS_FORCEINLINE u32 Load32(const u8* p) {
    u32 w;
    memcpy(&w, p, 4);
    return w;
}

// For n = 15 the loop takes 8 bytes, the n & 4 branch 4 and the tail 3. Length 0 reads nothing and
// returns Mix32(kSeed).
TS_FORCEINLINE u32 HashBytes(const u8* p, u64 n) {
    u32 h = kSeed;
    const u8* end8 = p + (n & ~u64(7));
    for (; p != end8; p += 8) {
        h = Step(h, Load32(p));
        h = Step(h, Load32(p + 4));
    }
    if (n & 4) {
        h = Step(h, Load32(p));
        p += 4;
    }
    u32 t = u32(n & 3);
    if (t) {
        u32 k = p[0];
        if (t > 1)
            k |= u32(p[1]) << 8;
        if (t > 2)
            k |= u32(p[2]) << 16;
        // The tails 61 and 61 00 both give k = 0x61; only the factor t separates them.
        h = Step(h, k ^ (t * kSeed));
    }
    return Mix32(h);
}

}  // namespace

u32 Data(const void* data, u64 length) { return HashBytes(static_cast<const u8*>(data), length); }

u32 DataAlignSafe(const void* data, u64 length) { return HashBytes(static_cast<const u8*>(data), length); }

}  // namespace Hash

namespace Crc32 {
namespace {

struct Tables {
    u32 t[4][256];
};

constexpr Tables BuildTables() {
    Tables tables{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
        tables.t[0][i] = c;
    }
    // Table j holds the effect of a byte followed by j zero bytes, which lets Update handle four
    // bytes at once.
    for (int j = 1; j < 4; ++j) {
        for (u32 i = 0; i < 256; ++i) {
            u32 prev = tables.t[j - 1][i];
            tables.t[j][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
        }
    }
    return tables;
}

constexpr Tables s_tables = BuildTables();
static_assert(s_tables.t[0][1] == 0x77073096u);
static_assert(s_tables.t[0][255] == 0x2D02EF8Du);

}  // namespace

// Nothing to do at run time: the tables are compile-time constants, so Update also works before
// Core::Init.
void InitTables() {}

const u32* Table() { return s_tables.t[0]; }

// To continue over several blocks, pass the previous result, starting with 0: the inversion on
// entry undoes the one on return.
u32 Update(const void* data, u64 length, u32 previous) {
    if (!data)
        return previous;
    const u32(&T0)[256] = s_tables.t[0];
    const u32(&T1)[256] = s_tables.t[1];
    const u32(&T2)[256] = s_tables.t[2];
    const u32(&T3)[256] = s_tables.t[3];
    const u8* p = static_cast<const u8*>(data);
    u32 c = ~previous;
    // Bytes up to the next 4-byte boundary: an address ending in 1 gives 3, an aligned one 0.
    u64 lead = (4 - (reinterpret_cast<uintptr_t>(p) & 3)) & 3;
    if (length >= lead + 4) {
        length -= lead;
        for (; lead; --lead)
            c = (c >> 8) ^ T0[(c ^ *p++) & 0xFF];
        const u8* end = p + (length & ~u64(3));
        length &= 3;
        for (; p != end; p += 4) {
            u32 w;
            memcpy(&w, p, 4);
            u32 x = c ^ w;
            // The lowest byte of x comes first in memory and has three bytes after it, hence T3.
            c = T3[x & 0xFF] ^ T2[(x >> 8) & 0xFF] ^ T1[(x >> 16) & 0xFF] ^ T0[x >> 24];
        }
    }
    for (; length; --length)
        c = (c >> 8) ^ T0[(c ^ *p++) & 0xFF];
    return ~c;
}

// The table needs room for 256 entries. Bits shift right, so the polynomial must be given
// bit-reversed, like kPolynomial.
i32 MakeTable(u32* table, u32 polynomial) {
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ ((c & 1) ? polynomial : 0);
        table[i] = c;
    }
    return 256;
}

}  // namespace Crc32

namespace Digest {

// Writes 20 bytes, highest byte first on any host: 0x01234567 becomes 01 23 45 67.
bool WordsToBytes(const u32* words, u8* out) {
    if (!out)
        return false;
    for (int i = 0; i < 5; ++i) {
        u32 w = words[i];
        out[i * 4 + 0] = u8(w >> 24);
        out[i * 4 + 1] = u8(w >> 16);
        out[i * 4 + 2] = u8(w >> 8);
        out[i * 4 + 3] = u8(w);
    }
    return true;
}

}  // namespace Digest
