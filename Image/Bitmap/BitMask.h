#pragma once

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

class Bitmap;

// One bit per pixel: which pixels of an image are "on". Rows are padded to a multiple of 8
// bits (the stride); pixel (x, y) is bit y * stride + x of the word array, least
// significant bit first. Bits of a row beyond the width and of the last word beyond the
// bit count belong to no pixel. Sizes are refused when negative or when the bit count
// would not fit 31 bits.
class BitMask {
public:
    BitMask() = default;
    // The image's size; a pixel is on when its alpha is 128 or more.
    explicit BitMask(const Bitmap& image);

    i32 Width() const { return m_width; }
    i32 Height() const { return m_height; }
    i32 Stride() const { return m_stride; }
    i32 BitCount() const { return m_bitCount; }
    const Array<u64>& Words() const { return m_bits; }
    bool Get(i32 x, i32 y) const;

    // Every bit 0 afterwards; false (nothing changed) for a refused size.
    bool Resize(i32 width, i32 height);
    void Swap(BitMask& other);
    // Pixels x0 .. x1 - 1 of row y, clipped to the row; nothing for a row outside.
    void SetSpan(u32 y, i32 x0, i32 x1, u8 value);
    void Fill(bool value);
    // The mask from (x0, y0) on, box-filtered into a width x height bitmap of alpha alone
    // (colour 0): mask column x0 + i goes to output column i * width / mask width (16.16
    // steps), rows alike. Mask positions outside the mask contribute nothing and output
    // cells outside the bitmap are not touched; cells nothing reaches stay 0. With a gamma
    // other than 1, on and off bits contribute through the gamma table and the mean is
    // raised to 1 / gamma. False when the bitmap refuses the size.
    bool ToBitmap(Bitmap& out, u32 width, u32 height, i32 x0, i32 y0, f32 gamma) const;

private:
    void SetRange(i64 first, i64 end, bool value);

    RefCounts m_counts;
    i32 m_width = 0;
    i32 m_stride = 0;
    i32 m_height = 0;
    Array<u64> m_bits;
    i32 m_bitCount = 0;
};
