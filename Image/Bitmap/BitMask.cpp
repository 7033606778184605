/*
 * Keeps one on/off bit per pixel in 64-bit words and can average them into an alpha-only bitmap.
 * Resize sets the stride and bit count the rest relies on and leaves every bit 0, so the
 * constructor only has to set the on bits. SetRange works on raw bit positions without checks:
 * SetSpan clips for it, and Fill passes the whole bit count. ToBitmap reads through Get and leaves
 * the final store to Bitmap::StoreAccumulator.
 */
#include "Image/Bitmap/BitMask.h"

#include <math.h>
#include <string.h>

#include "Image/Bitmap/Bitmap.h"

BitMask::BitMask(const Bitmap& image) {
    if (!Resize(image.Width(), image.Height()))
        return;
    for (i32 y = 0; y < m_height; ++y) {
        const BitmapPixel* row = image.Row(y);
        for (i32 x = 0; x < m_width; ++x)
            if (row[x] & 0x80000000u) {
                i64 n = i64(y) * m_stride + x;
                m_bits[i32(n >> 6)] |= u64(1) << (n & 63);
            }
    }
}

bool BitMask::Get(i32 x, i32 y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return false;
    i64 n = i64(y) * m_stride + x;
    return (m_bits[i32(n >> 6)] >> (n & 63)) & 1;
}

bool BitMask::Resize(i32 width, i32 height) {
    if (width < 0 || height < 0)
        return false;
    // Width 13 gives (13 + 7) & ~7 = 16. In 64 bits the product with height cannot overflow before
    // it is tested.
    i64 stride = (i64(width) + 7) & ~i64(7);
    if (stride * height > 0x7FFFFFFF)
        return false;
    if (m_bits.Count() > 0)
        memset(m_bits.Data(), 0, u64(m_bits.Count()) * 8);
    m_width = width;
    m_height = height;
    m_stride = i32(stride);
    m_bitCount = i32(stride * height);
    // A stride of 16 and a height of 5 make 80 bits, so (80 + 63) / 64 = 2 words. Only words past
    // the old count still need zeroing below.
    i32 words = i32((i64(m_bitCount) + 63) / 64);
    i32 old = m_bits.Count();
    m_bits.Resize(words);
    for (i32 i = old; i < words; ++i)
        m_bits[i] = 0;
    return true;
}

void BitMask::Swap(BitMask& other) {
    i32 t = m_width;
    m_width = other.m_width;
    other.m_width = t;
    t = m_height;
    m_height = other.m_height;
    other.m_height = t;
    t = m_stride;
    m_stride = other.m_stride;
    other.m_stride = t;
    t = m_bitCount;
    m_bitCount = other.m_bitCount;
    other.m_bitCount = t;
    Array<u64> bits = static_cast<Array<u64>&&>(m_bits);
    m_bits = static_cast<Array<u64>&&>(other.m_bits);
    other.m_bits = static_cast<Array<u64>&&>(bits);
}

// Single bits up to a word boundary, whole words in one fill, then single bits.
void BitMask::SetRange(i64 first, i64 end, bool value) {
    u64* words = m_bits.Data();
    i64 n = first;
    for (; n < end && (n & 63); ++n)
        value ? words[n >> 6] |= u64(1) << (n & 63) : words[n >> 6] &= ~(u64(1) << (n & 63));
    // For bits 60 to 199 the loop above handles 60 to 63, this gives (200 - 64) >> 6 = 2 words,
    // and 192 to 199 are left for the last loop.
    i64 whole = (end - n) >> 6;
    if (whole > 0) {
        memset(words + (n >> 6), value ? 0xFF : 0, u64(whole) * 8);
        n += whole * 64;
    }
    for (; n < end; ++n)
        value ? words[n >> 6] |= u64(1) << (n & 63) : words[n >> 6] &= ~(u64(1) << (n & 63));
}

void BitMask::SetSpan(u32 y, i32 x0, i32 x1, u8 value) {
    // A negative row arrives as a huge unsigned number, so one test covers both ends.
    if (y >= u32(m_height))
        return;
    x0 = x0 < 0 ? 0 : x0;
    x1 = x1 > m_width ? m_width : x1;
    if (x0 >= x1)
        return;
    i64 row = i64(y) * m_stride;
    SetRange(row + x0, row + x1, value != 0);
}

void BitMask::Fill(bool value) { SetRange(0, m_bitCount, value); }

bool BitMask::ToBitmap(Bitmap& out, u32 width, u32 height, i32 x0, i32 y0, f32 gamma) const {
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || !out.Resize(i32(width), i32(height)))
        return false;
    // Resize keeps old pixels, so the background must be cleared here.
    out.Fill(Image::Color{0, 0, 0, 0});
    if (out.IsEmpty() || m_width < 1 || m_height < 1)
        return true;
    const i32 w = out.Width(), h = out.Height();
    const bool gammaPath = fabsf(gamma - 1.0f) > 1e-37f;
    f32 on = 255, off = 0;
    if (gammaPath) {
        f32 table[256];
        Bitmap::BuildGammaTable(table, gamma);
        on = table[255];
        off = table[0];
    }
    Array<f64> sums;
    Array<u32> counts;
    sums.Resize(w * h);
    counts.Resize(w * h);
    for (i32 i = 0; i < w * h; ++i) {
        sums[i] = 0;
        counts[i] = 0;
    }
    // Four mask columns to 2 cells give a step of 32768, so columns 0 to 3 land in cells 0, 0, 1,
    // 1.
    const i64 sx = i64(w) * 65536 / m_width, sy = i64(h) * 65536 / m_height;
    i64 r = 0;
    for (i64 y = y0; y < m_height; ++y, r += sy) {
        const i64 oy = r >> 16;
        if (oy >= h)
            break;
        // Skipped rows still advance r, so a negative y0 shifts the mask down in the output.
        if (y < 0)
            continue;
        i64 c = 0;
        for (i64 x = x0; x < m_width; ++x, c += sx) {
            const i64 ox = c >> 16;
            if (ox >= w)
                break;
            if (x < 0)
                continue;
            i32 cell = i32(oy * w + ox);
            sums[cell] += Get(i32(x), i32(y)) ? on : off;
            ++counts[cell];
        }
    }
    // The resampler's finishing step over the means.
    Array<Bitmap::AreaCell> cells;
    cells.Resize(w * h);
    for (i32 i = 0; i < w * h; ++i) {
        Bitmap::AreaCell& cell = cells[i];
        memset(&cell, 0, sizeof(cell));
        if (!counts[i])
            continue;
        // Without gamma, 3 on bits out of 4 give 765 / 4 = 191.25, stored as 191. The division is
        // done here, hence the count of 1 below.
        f64 mean = sums[i] / counts[i];
        if (gammaPath)
            cell.sum[3].f = f32(mean);
        else
            cell.sum[3].i = u32(mean);
        cell.count = 1;
    }
    Bitmap::StoreAccumulator(out, gammaPath, cells.Data(), 1.0f / gamma);
    return true;
}
