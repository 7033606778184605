#pragma once

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"
#include "Image/ColorMath.h"

class Bitmap;
class Stream;

// A bitmap of four IEEE half floats per pixel, packed in a u64 (red in bits 0-15, then
// green, blue, alpha), rows top first without gaps. Sizes are refused when negative or
// over Bitmap::kMaxPixels. Stream form (little-endian): u32 width, u32 height, then the
// rows of u64 pixels. Conversions to and from Bitmap place red in bits 16-23 of the
// pixel word and blue in bits 0-7.
class HalfBitmap {
public:
    // (0, 0, 0, 1).
    static constexpr u64 kDefaultFill = u64(0x3C00) << 48;

    HalfBitmap() = default;

    i32 Width() const { return m_width; }
    i32 Height() const { return m_height; }
    u64* Pixels() { return m_pixels.Data(); }
    const u64* Pixels() const { return m_pixels.Data(); }
    u64& At(i32 x, i32 y) { return m_pixels[y * m_width + x]; }
    u64 At(i32 x, i32 y) const { return m_pixels[y * m_width + x]; }

    // Entries keep their index; new ones take fill.
    bool Resize(i32 w, i32 h, u64 fill = kDefaultFill);
    // Read on a readable stream, else Write.
    bool Serialize(Stream& s);
    // A short read leaves the bitmap resized and partly filled.
    bool Read(Stream& s);
    bool Write(Stream& s) const;
    void Swap(HalfBitmap& other);
    void Fill(u64 pixel);
    // Some alpha differs from 1.0.
    bool HasAlpha() const;
    // False for a negative position; a negative size means the source's; clipped to both.
    static bool CopyRect(HalfBitmap& dst, const HalfBitmap& src, i32 dx, i32 dy, i32 sx, i32 sy, i32 w, i32 h);
    // Box filter by 2^shift; an axis that would become 0 is averaged whole into 1.
    void ReduceTo(HalfBitmap& dst, i32 shift) const;
    void Reduce(i32 shift);
    // Bilinear, coordinates clamped into the bitmap.
    FloatColor Sample(f32 x, f32 y) const;

    void FromBitmap(const Bitmap& b);
    void FromBitmapSrgb(const Bitmap& b);
    // Each pixel word read as RGB9E5; alpha 1.
    void FromBitmapRgb9e5(const Bitmap& b);
    bool ToBitmap(Bitmap& b) const;
    bool ToBitmapSrgb(Bitmap& b) const;
    bool ToBitmapSrgbDithered(Bitmap& b) const;
    // Each pixel word becomes the RGB9E5 of red, green and blue; alpha is dropped.
    bool ToBitmapRgb9e5(Bitmap& b) const;

    // Spreads colour from pixels whose alpha is above the threshold into the others, one
    // ring per pass; every pass reads only colours valid when it began. The others are
    // first reset to 0 (only their alpha with alphaOnly).
    bool DilateColors(i32 passLimit, bool fourNeighbours, bool alphaOnly, f32 threshold);

private:
    template <class F>
    bool ToBitmapWith(Bitmap& b, F convert) const;

    RefCounts m_counts;
    i32 m_width = 0;
    i32 m_height = 0;
    Array<u64> m_pixels;
};
