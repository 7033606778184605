#pragma once

#include <string.h>

#include "Core/String.h"
#include "Core/Types.h"

// Message framing shared by the block digests. A record holds no partial block: whole
// blocks are compressed straight from the caller's buffer, and a remainder of 0 to
// (block size - 1) bytes is the tail that ends the message. The final block carries the
// tail, the 0x80 marker and the 64-bit bit count in its last eight bytes (big-endian for
// the SHA digests, little-endian for MD5); a tail that leaves no room for the count takes
// a second block.
namespace DigestFraming {

// The SHA-1 initial values; MD5 starts from the first four.
inline constexpr u32 kSha1Init[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};

// Counter value of a finished message; any negative value counts as finished.
constexpr u64 kFinished = ~0ull;

TS_FORCEINLINE bool IsFinished(u64 count) { return (i64)count < 0; }

TS_FORCEINLINE u32 LoadBe32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
TS_FORCEINLINE u64 LoadBe64(const u8* p) {
    u64 v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
TS_FORCEINLINE void StoreBe32(u8* p, u32 v) {
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}
TS_FORCEINLINE void StoreBe64(u8* p, u64 v) {
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

// Clears a buffer that held message bytes (passwords pass through here); the stores are
// kept even though the buffer dies right after.
TS_FORCEINLINE void Wipe(void* p, size_t n) {
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Ends the message with tail bytes [tail, tail + t), 0 <= t < kBlock.
template <i32 kBlock, class Word, void (*Compress)(Word*, const u8*, size_t), bool kLittleEndianCount = false>
void Finish(Word* state, u64* count, const u8* tail, i32 t) {
    *count += (u64)t;
    u8 block[kBlock];
    if (t > 0)
        memcpy(block, tail, (size_t)t);
    block[t] = 0x80;
    memset(block + t + 1, 0, (size_t)(kBlock - t - 1));
    if (t >= kBlock - 8) {
        Compress(state, block, 1);
        memset(block, 0, kBlock - 8);
    }
    u64 bits = *count * 8;
    if (kLittleEndianCount)
        memcpy(block + kBlock - 8, &bits, 8);
    else
        StoreBe64(block + kBlock - 8, bits);
    Compress(state, block, 1);
    Wipe(block, sizeof(block));
    *count = kFinished;
}

template <i32 kBlock, class Word, void (*Compress)(Word*, const u8*, size_t), bool kLittleEndianCount = false>
bool Update(Word* state, u64* count, const void* data, i32 length) {
    if (length < 0 || (!data && length != 0))
        return false;
    const u8* p = static_cast<const u8*>(data);
    size_t blocks = (size_t)length / kBlock;
    if (blocks) {
        Compress(state, p, blocks);
        *count += (u64)(blocks * kBlock);
        i32 rest = length - (i32)(blocks * kBlock);
        if (rest == 0)
            return true;
        Finish<kBlock, Word, Compress, kLittleEndianCount>(state, count, p + blocks * kBlock, rest);
        return true;
    }
    Finish<kBlock, Word, Compress, kLittleEndianCount>(state, count, p, length);
    return true;
}

template <i32 kBlock, class Word, void (*Compress)(Word*, const u8*, size_t), bool kLittleEndianCount = false>
bool Final(Word* state, u64* count) {
    if (!IsFinished(*count))
        Finish<kBlock, Word, Compress, kLittleEndianCount>(state, count, nullptr, 0);
    return true;
}

// Two lowercase digits per byte, high nibble first, then a NUL.
inline void WriteHex(const u8* bytes, i32 n, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (i32 i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * n] = 0;
}

// GetHexDigest and ToHexString of every digest record.
template <class Digest>
bool HexDigest(const Digest& d, char* out) {
    if (!out)
        return false;
    u8 digest[Digest::kDigestSize];
    d.GetDigest(digest);
    WriteHex(digest, Digest::kDigestSize, out);
    Wipe(digest, sizeof(digest));
    return true;
}

template <class Digest>
String HexString(const Digest& d) {
    char hex[2 * Digest::kDigestSize + 1];
    HexDigest(d, hex);
    return String::FromChars(hex, 2 * Digest::kDigestSize);
}

}  // namespace DigestFraming
