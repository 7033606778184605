#pragma once

#include <string.h>

#include "Core/Array.h"
#include "Core/Types.h"
#include "Crypto/Aes.h"
#include "Tessaro/DocumentFormat.h"

// A version 0 document (no derivation, so it is cheap to make) whose text is n bytes: prefix
// (none unless given), then unit ('a' unless given, at most 32 KiB) repeated, every byte below
// 0x90. One fixed-code Deflate block of literals and of matches of 258 at the unit's
// distance, so that a text past the caps takes a few megabytes. The Adler-32 of a repeated
// unit has a closed form; adlerFlip spoils it.
inline Array<u8> LongRunDocumentBytes(i64 n, const char* password, u32 adlerFlip = 0, const char* unit = "a",
                                      const char* prefix = "") {
    const i64 period = i64(strlen(unit));
    const i64 lead = i64(strlen(prefix));
    Array<u8> z;
    u64 bits = 0;
    i32 count = 0;
    auto put = [&](u32 value, i32 width) {  // least significant bit first
        bits |= u64(value) << count;
        count += width;
        while (count >= 8) {
            z.PushBack(u8(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    auto code = [&](u32 value, i32 width) {  // Huffman codes go most significant bit first
        u32 reversed = 0;
        for (i32 i = 0; i < width; ++i)
            reversed |= ((value >> i) & 1) << (width - 1 - i);
        put(reversed, width);
    };
    // The distance symbol of the unit's length and its extra bits.
    static const u32 kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    u32 symbol = 29;
    while (kDistanceBase[symbol] > u32(period))
        --symbol;
    const i32 extra = symbol < 4 ? 0 : i32(symbol / 2 - 1);
    auto byteAt = [&](i64 at) { return u8(at < lead ? prefix[at] : unit[(at - lead) % period]); };
    put(1, 1);  // the final block
    put(1, 2);  // fixed codes
    i64 made = 0;
    while (made < n) {
        if (made - lead >= period && n - made >= 258) {
            code(0xC0 + 5, 8);  // length 258 (symbol 285)
            code(symbol, 5);
            put(u32(period) - kDistanceBase[symbol], extra);
            made += 258;
        } else {
            code(0x30 + u32(byteAt(made)), 8);
            made += 1;
        }
    }
    code(0, 7);  // end of block
    if (count > 0)
        put(0, 8 - count);
    // The prefix byte by byte; then for the run of L bytes from (a0, b0): a = a0 + the
    // bytes' sum, b = b0 + L a0 + the sum of each byte times (L - its offset); the offsets
    // of one place of the unit step by the period.
    const u64 m = 65521;
    u64 a = 1, b = 0;
    for (i64 i = 0; i < lead && i < n; ++i) {
        a = (a + u8(prefix[i])) % m;
        b = (b + a) % m;
    }
    const i64 run = n > lead ? n - lead : 0;
    b = (b + u64(run) % m * a) % m;
    for (i64 r = 0; r < period && r < run; ++r) {
        const u64 c = u64((run - r + period - 1) / period);  // bytes at offsets r, r + period, ...
        const u64 byte = u8(unit[r]);
        const u64 weights = (c % m * (u64(run - r) % m) + m - (u64(period) % m) * ((c * (c - 1) / 2) % m) % m) % m;
        a = (a + byte * (c % m)) % m;
        b = (b + byte * weights) % m;
    }
    const u32 adler = u32(b << 16 | a) ^ adlerFlip;
    for (i32 shift = 24; shift >= 0; shift -= 8)
        z.PushBack(u8(adler >> shift));

    Array<u8> bytes;
    const i32 body = (16 + z.Count() + 15) / 16 * 16;
    bytes.Resize(DocumentFormat::kHeaderBytes + body);
    memset(bytes.Data(), 0, u64(bytes.Count()));
    memcpy(bytes.Data(), "tess", 4);
    bytes[4] = 0;
    for (i32 i = 5; i < DocumentFormat::kHeaderBytes; ++i)
        bytes[i] = u8(i * 37);  // salt1 and IV1, stored plain in version 0
    u8* plain = bytes.Data() + DocumentFormat::kHeaderBytes;
    memcpy(plain + 16, z.Data(), u64(z.Count()));
    u8 key[DocumentFormat::kKeyBytes];
    DocumentFormat::SaltedPasswordHash(reinterpret_cast<const u8*>(password), i32(strlen(password)), bytes.Data() + 5,
                                       key);
    Aes aes;
    aes.Init(256);
    aes.SetKey(key);
    aes.SetBlock(bytes.Data() + 5 + DocumentFormat::kSaltBytes);
    for (i32 at = 0; at < body; at += 16) {
        aes.XorBlock(plain + at);
        aes.EncryptState();
        aes.GetBlock(plain + at);
    }
    return bytes;
}
