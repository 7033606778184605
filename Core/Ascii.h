#pragma once

#include "Core/Types.h"

// ASCII classes and case for the engine's text readers, over bytes and code points alike:
// a value outside 0..127 (a negative char, a code point from 128 up) is in no class and keeps
// its case.
namespace Ascii {

constexpr bool IsDigit(i32 c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(i32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAlnum(i32 c) { return IsDigit(c) || IsLetter(c); }

// The value of a hexadecimal digit of either case, -1 for any other character.
constexpr i32 HexValue(i32 c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
constexpr bool IsHexDigit(i32 c) { return HexValue(c) >= 0; }

constexpr i32 ToLower(i32 c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether the n bytes at a and at b are equal but for the case of ASCII letters.
inline bool EqualsNoCase(const char* a, const char* b, u64 n) {
    for (u64 i = 0; i < n; ++i) {
        if (ToLower(a[i]) != ToLower(b[i]))
            return false;
    }
    return true;
}

// The decimal digits of value in groups of three, separated by commas ("67,108,864"),
// written to out (room for kGroupedBytes) and returned.
constexpr i32 kGroupedBytes = 27;
inline const char* FormatGrouped(u64 value, char* out) {
    char digits[20];
    i32 n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    i32 o = 0;
    for (i32 i = n - 1; i >= 0; --i) {
        out[o++] = digits[i];
        if (i > 0 && i % 3 == 0)
            out[o++] = ',';
    }
    out[o] = 0;
    return out;
}

}  // namespace Ascii
