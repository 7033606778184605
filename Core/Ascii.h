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

}  // namespace Ascii
