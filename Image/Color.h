#pragma once

#include "Core/Types.h"

// The two byte forms of a colour.
//
// Image::Color holds the bytes r, g, b, a in this order, so that read as a little-endian
// word it is 0xAABBGGRR: the form in which bitmap operations take and return colours.
// Image::PackedColor holds 0xAARRGGBB (bytes B, G, R, A in memory): the form of a Bitmap
// pixel word. Converting between the two exchanges bits 0-7 and 16-23.
namespace Image {

struct Color {
    u8 r = 0;
    u8 g = 0;
    u8 b = 0;
    u8 a = 0;

    // As the word 0xAABBGGRR.
    u32 ToU32() const { return u32(r) | u32(g) << 8 | u32(b) << 16 | u32(a) << 24; }
    static Color FromU32(u32 v) { return Color{u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)}; }
    bool operator==(const Color& o) const { return ToU32() == o.ToU32(); }
};

struct PackedColor {
    u32 packed = 0;
};

// 0xAABBGGRR <-> 0xAARRGGBB; the exchange is its own inverse.
inline constexpr u32 SwapRedBlue(u32 c) { return (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16); }

}  // namespace Image
