#pragma once

#include "Core/Types.h"

// Code points are i32: a negative value means "no character". The decoder is lenient
// (overlong forms, surrogates and values up to 31 bits decode as they are) because text
// must survive a round trip through the editor unchanged.
namespace Utf8 {
// Decodes one character at p. Returns -1 at or past end and for a sequence that does
// not decode. On failure p stays on the lead byte when the lead byte itself is bad, and
// otherwise stops on the first byte that does not continue the sequence (that byte is
// not consumed, so a walker never swallows a good character after a broken one).
i32 Decode(const char*& p, const char* end);
// One character as String and Utf8Iterator walk text: '?' for a sequence that does not
// decode, which is then at least one byte long, so p always advances (p < end).
TS_FORCEINLINE i32 DecodeWalked(const char*& p, const char* end) {
    if (u8(*p) < 0x80)
        return u8(*p++);
    const char* start = p;
    const i32 cp = Decode(p, end);
    if (cp >= 0)
        return cp;
    if (p == start)
        ++p;
    return '?';
}
// 0 for a negative code point; 1 below 0x80, 2 below 0x800, 3 below 0x10000,
// 4 below 0x200000, 5 below 0x4000000, else 6.
i32 EncodedSize(i32 codePoint);
// Bytes written (1-6), or 0 when the whole sequence does not fit before end.
// A negative code point is written as "?".
i32 Encode(i32 codePoint, char* out, char* end);
}  // namespace Utf8

// Code pages: 0 = the process default, 1 = UTF-8 (bytes as they are), 2 = ISO-8859-1,
// 3 = ISO-8859-2, 4 = Windows-1252, 5 = Windows-1250. Any other number is taken as UTF-8.
namespace CodePage {
constexpr u32 kDefault = 0;
constexpr u32 kUtf8 = 1;
constexpr u32 kIso8859_1 = 2;
constexpr u32 kIso8859_2 = 3;
constexpr u32 kWindows1252 = 4;
constexpr u32 kWindows1250 = 5;

// Sets the default code page; 0 selects UTF-8. Called by start-up before threads run.
void SetDefault(u32 page);
u32 GetDefault();
// Maps 0 to the default.
u32 Resolve(u32 page);

// Byte -> code point (0xFFFF = no character); null for pages without a table.
const u16* ForwardTable(u32 page);
// A page index of 256 entries (bits 8-15 of the code point) giving each page's offset in
// the table in u16 units, or negative; then the pages of byte values (negative = none).
const i16* ReverseTable(u32 page);
// Byte of a code point in a single-byte page's reverse table, or -1.
inline i32 ReverseLookup(const i16* table, u32 codePoint) {
    if (codePoint > 0xFFFF)
        return -1;
    i32 offset = table[codePoint >> 8];
    if (offset < 0)
        return -1;
    return table[offset + (codePoint & 0xFF)];
}
}  // namespace CodePage

// Whole-text conversions. A capacity below 1 (0 for ToUtf32) asks for the size of the
// whole result instead; otherwise the functions stop when the output is full and return
// what they wrote. Unconvertible characters become "?".
namespace TextConvert {
// UTF-8 (code page 1) or a single-byte page to code points of the Basic Multilingual Plane.
i64 ToUtf32(const char* src, i64 count, u32* out, i64 capacity, u32 page);
// Code points to UTF-8 (code page 1) or a single-byte page.
i64 FromUtf32(const u32* src, i64 count, char* out, i64 capacity, u32 page);
// A single-byte page to UTF-8; code page 1 copies.
i64 CodePageToUtf8(const char* src, i64 count, char* out, i64 capacity, u32 page);
// UTF-8 to a single-byte page; code page 1 copies. The size asked for is the source count
// (an upper bound).
i64 Utf8ToCodePage(const char* src, i64 count, char* out, i64 capacity, u32 page);
}  // namespace TextConvert
