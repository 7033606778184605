// Bitmap operations that compute new pixels from many old ones: power-of-two and half-size
// reduction, area resampling, alpha coverage, distance fields, alpha analysis, convolution,
// shifts, comparisons, colour bleeding and projection, alpha runs as a region. Channels are summed in place in the
// pixel word (alpha in bits 24-31) and go back to the bits they came from.
//
// Sections: reduction and resampling; alpha coverage and distance field; alpha analysis;
// convolution and offset; comparisons; bleeding and projection.

#include <math.h>
#include <string.h>

#include <utility>

#include "Image/Bitmap/Bitmap.h"
#include "Image/RectRegion.h"

namespace {

// Marks a distance that no sweep has reached yet. It is so large that adding 1 or the diagonal
// step leaves an f32 unchanged, so unreached cells stay finite and equal.
constexpr f32 kFar = 1e37f;

i32 ClampByte(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Add 0.5 with the sign, truncate, clamp; in float first, so that no value overflows.
u32 RoundByte(f64 v) {
    // Written as a negated comparison so that NaN also lands here and becomes 0.
    if (!(v > 0))
        return 0;
    if (v >= 255)
        return 255;
    return u32(ClampByte(i32(v + 0.5)));
}

// Index 0 is blue, 1 green, 2 red and 3 alpha, so shifting by 8 * c puts a value back where it was
// read.
u32 Channel(u32 p, i32 c) { return (p >> (8 * c)) & 0xFF; }

// Neighbouring f32 values around 1 lie much further apart than this tolerance, so the test amounts
// to g != 1. A NaN gamma compares false and takes the plain integer path.
bool UsesGamma(f32 g) { return fabsf(g - 1.0f) > 1e-37f; }

i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// C++ gives the remainder the sign of the dividend, so negative coordinates need the extra step:
// Wrap(-1, 5) gets -1 from the remainder and returns 4. n must be positive.
i32 Wrap(i32 v, i32 n) {
    i32 m = v % n;
    return m < 0 ? m + n : m;
}

}  // namespace

// ---- Reduction and resampling ----

void Bitmap::BuildGammaTable(f32 out[256], f32 g) {
    // Entry i is (i / 255)^g, the constant being 1 / 255. Callers average these entries and undo
    // the curve with the power 1 / g.
    for (i32 i = 0; i < 256; ++i)
        out[i] = powf(f32(i) * 0.003921569f, g);
}

// Averages blocks of 2^n by 2^n pixels. Columns and rows that do not fill a block are dropped:
// width 10 with n = 2 gives 2 columns and ignores the last two. dst must be another bitmap than
// src, because it is resized before the pixels are read.
void Bitmap::Downscale(const Bitmap& src, Bitmap& dst, i32 n, f32 gamma) {
    // Keeps 1 << n a positive i32.
    n = Clamp(n, 0, 30);
    i32 f = 1 << n;
    i32 nw = src.m_width / f, nh = src.m_height / f;
    // The result is empty when both sides are shorter than a block. If just one is, that side
    // collapses to a single pixel and the block shrinks to fit it: 3 x 16 with n = 2 uses 3 x 4
    // blocks and yields 1 x 4.
    if (nw == 0 && nh == 0) {
        dst.Resize(0, 0);
        return;
    }
    i32 bw = nw == 0 ? src.m_width : f;
    i32 bh = nh == 0 ? src.m_height : f;
    nw = nw == 0 ? 1 : nw;
    nh = nh == 0 ? 1 : nh;
    dst.Resize(nw, nh);
    bool useGamma = UsesGamma(gamma);
    f32 table[256];
    if (useGamma)
        BuildGammaTable(table, gamma);
    f64 area = f64(bw) * bh;
    for (i32 y = 0; y < nh; ++y) {
        for (i32 x = 0; x < nw; ++x) {
            u64 sum[4] = {0, 0, 0, 0};
            f64 fsum[4] = {0, 0, 0, 0};
            for (i32 by = 0; by < bh; ++by) {
                const BitmapPixel* row = src.m_rows[y * bh + by].pixels + x * bw;
                for (i32 bx = 0; bx < bw; ++bx)
                    for (i32 c = 0; c < 4; ++c) {
                        if (useGamma)
                            fsum[c] += table[Channel(row[bx], c)];
                        else
                            sum[c] += Channel(row[bx], c);
                    }
            }
            u32 out = 0;
            for (i32 c = 0; c < 4; ++c) {
                // The two paths round differently: the gamma path rounds to nearest, while the
                // integer path truncates, so a sum of 7 over 4 pixels gives 1. Alpha goes through
                // the gamma curve like the colours.
                u32 v = useGamma ? RoundByte(pow(fsum[c] / area, 1.0 / gamma) * 255.0) : u32(sum[c] / u64(area));
                out |= v << (8 * c);
            }
            dst.m_rows[y].pixels[x] = out;
        }
    }
}

// Works through a temporary because Downscale resizes its target before it reads the source.
void Bitmap::DownscaleInPlace(i32 n, f32 gamma) {
    Bitmap out;
    Downscale(*this, out, n, gamma);
    Swap(out);
}

// Averages 2 x 2 blocks, or pairs when one side is a single pixel. An odd last column or row is
// dropped: 1 x 5 becomes 1 x 2 and the fifth row is unused.
void Bitmap::HalfSizeBox(const Bitmap& src, Bitmap& dst) {
    if (src.m_width < 2 && src.m_height < 2) {
        dst.Resize(0, 0);
        return;
    }
    i32 bw = src.m_width < 2 ? 1 : 2;
    i32 bh = src.m_height < 2 ? 1 : 2;
    i32 nw = src.m_width / bw, nh = src.m_height / bh;
    // Divides by the number of pixels in a block, 4 or 2; the one-pixel case has already returned.
    // The shift truncates, so 10, 11, 11, 11 sum to 43 and give 10.
    i32 shift = bw * bh == 4 ? 2 : 1;
    dst.Resize(nw, nh);
    for (i32 y = 0; y < nh; ++y)
        for (i32 x = 0; x < nw; ++x) {
            u32 sum[4] = {0, 0, 0, 0};
            for (i32 by = 0; by < bh; ++by)
                for (i32 bx = 0; bx < bw; ++bx) {
                    u32 p = src.m_rows[y * bh + by].pixels[x * bw + bx];
                    for (i32 c = 0; c < 4; ++c)
                        sum[c] += Channel(p, c);
                }
            u32 out = 0;
            for (i32 c = 0; c < 4; ++c)
                out |= (sum[c] >> shift) << (8 * c);
            dst.m_rows[y].pixels[x] = out;
        }
}

void Bitmap::HalfSizeBoxInPlace() {
    Bitmap out;
    HalfSizeBox(*this, out);
    Swap(out);
}

// Halves the size with a 3 x 3 kernel weighted 1 2 1 on both axes, centred on source pixel (2i,
// 2j), so neighbouring results share source pixels. Coordinates are clamped at the border: for i =
// 0 the left sample repeats column 0, which then has weight 3 against 1 for column 1.
void Bitmap::HalfSizeTent(const Bitmap& src, Bitmap& dst) {
    i32 nw = src.m_width / 2, nh = src.m_height / 2;
    if (nw == 0 && nh == 0) {
        dst.Resize(0, 0);
        return;
    }
    nw = nw == 0 ? 1 : nw;
    nh = nh == 0 ? 1 : nh;
    dst.Resize(nw, nh);
    for (i32 j = 0; j < nh; ++j)
        for (i32 i = 0; i < nw; ++i) {
            u32 rowSum[3][4];
            for (i32 r = 0; r < 3; ++r) {
                const BitmapPixel* row = src.m_rows[Clamp(2 * j - 1 + r, 0, src.m_height - 1)].pixels;
                u32 l = row[Clamp(2 * i - 1, 0, src.m_width - 1)];
                u32 m = row[Clamp(2 * i, 0, src.m_width - 1)];
                u32 rr = row[Clamp(2 * i + 1, 0, src.m_width - 1)];
                for (i32 c = 0; c < 4; ++c)
                    rowSum[r][c] = Channel(l, c) + 2 * Channel(m, c) + Channel(rr, c);
            }
            u32 out = 0;
            for (i32 c = 0; c < 4; ++c) {
                // Each row is divided by 4 before the rows are combined, so fractions are lost
                // twice. Row sums 3, 5, 3 become 0, 1, 0 and end as 0, although 3 + 10 + 3 = 16
                // divided once by 16 would be 1. A uniform 255 stays 255.
                u32 v = ((rowSum[0][c] >> 2) + 2 * (rowSum[1][c] >> 2) + (rowSum[2][c] >> 2)) >> 2;
                out |= (v > 255 ? 255 : v) << (8 * c);
            }
            dst.m_rows[j].pixels[i] = out;
        }
}

void Bitmap::HalfSizeTentInPlace() {
    Bitmap out;
    HalfSizeTent(*this, out);
    Swap(out);
}

// Adds every source pixel it visits to exactly one destination cell, then lets StoreAccumulator
// turn the sums into means. The scale comes from the full source size even when x0 or y0 skip a
// part: from 8 to 4 columns with x0 = 4, the four remaining pixels land in columns 0, 0, 1, 1 and
// columns 2 and 3 stay zero. dst must not be src, since it is cleared first.
bool Bitmap::ResampleArea(const Bitmap& src, Bitmap& dst, i32 nw, i32 nh, i32 x0, i32 y0, f32 gamma) {
    if (!dst.Resize(nw, nh))
        return false;
    // Clears the target up front so that an empty source leaves a zero-filled bitmap of the
    // requested size and still counts as success.
    if (!dst.IsEmpty())
        memset(dst.m_pixels, 0, u64(nw) * u64(nh) * 4);
    if (dst.IsEmpty() || src.IsEmpty())
        return true;
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    bool useGamma = UsesGamma(gamma);
    f32 table[256];
    if (useGamma)
        BuildGammaTable(table, gamma);
    Array<AreaCell> cells;
    cells.Resize(nw * nh);
    // All-zero bits are 0 both as u32 and as f32, so one clear prepares the sums for either path.
    memset(cells.Data(), 0, u64(cells.Count()) * sizeof(AreaCell));
    // Steps in 16.16 fixed point, rounded down. From 3 to 2 columns sx is 43690, so x = 0, 1, 2
    // map to 0, 0 and 87380 >> 16 = 1.
    i64 sx = (i64(nw) << 16) / src.m_width;
    i64 sy = (i64(nh) << 16) / src.m_height;
    // Slot k of a cell must mean the same channel here and in kShift in StoreAccumulator; change
    // both tables together.
    static const i32 kOrder[4] = {2, 1, 0, 3};  // red, green, blue, alpha
    for (i32 y = y0; y < src.m_height; ++y) {
        i64 dy = (i64(y - y0) * sy) >> 16;
        if (dy >= nh)
            break;
        const BitmapPixel* row = src.m_rows[y].pixels;
        i64 acc = 0;
        for (i32 x = x0; x < src.m_width; ++x, acc += sx) {
            i64 dx = acc >> 16;
            if (dx >= nw)
                break;
            AreaCell& cell = cells[i32(dy * nw + dx)];
            for (i32 k = 0; k < 4; ++k) {
                u32 v = Channel(row[x], kOrder[k]);
                if (useGamma)
                    cell.sum[k].f += table[v];
                else
                    cell.sum[k].i += v;
            }
            ++cell.count;
        }
    }
    StoreAccumulator(dst, useGamma, cells.Data(), useGamma ? 1.0f / gamma : 1.0f);
    return true;
}

// The result is built aside and swapped in on success, so a failed resize leaves this bitmap as it
// was.
bool Bitmap::ResampleAreaInPlace(i32 nw, i32 nh, i32 x0, i32 y0, f32 gamma) {
    Bitmap out;
    if (!ResampleArea(*this, out, nw, nh, x0, y0, gamma))
        return false;
    Swap(out);
    return true;
}

// Expects dst to have its final size and cells to hold one entry per dst pixel, row by row.
// gammaPath must match the path that filled the sums, as it selects which member of the sum is
// read.
void Bitmap::StoreAccumulator(Bitmap& dst, bool gammaPath, const AreaCell* cells, f32 invGamma) {
    static const i32 kShift[4] = {16, 8, 0, 24};  // red, green, blue, alpha
    for (i32 y = 0; y < dst.m_height; ++y)
        for (i32 x = 0; x < dst.m_width; ++x) {
            const AreaCell& cell = cells[i64(y) * dst.m_width + x];
            u32 out = 0;
            for (i32 k = 0; k < 4; ++k) {
                u32 v;
                if (gammaPath) {
                    // A cell that received no pixel has a zero sum too; the count test just avoids
                    // dividing by zero.
                    f64 mean = cell.count ? f64(cell.sum[k].f) / cell.count : f64(cell.sum[k].f);
                    v = RoundByte(pow(mean, f64(invGamma)) * 255.0);
                } else {
                    u32 mean = cell.count ? cell.sum[k].i / cell.count : cell.sum[k].i;
                    v = mean > 255 ? 255 : mean;
                }
                out |= v << kShift[k];
            }
            dst.m_rows[y].pixels[x] = out;
        }
}

// ---- Alpha coverage and distance field ----

f32 Bitmap::AlphaCoverage(u8 threshold) const {
    if (IsEmpty())
        return 0;
    // The comparison is strict: with threshold 127, alphas 0, 127, 128 and 255 count two pixels
    // and give 0.5.
    u64 above = 0;
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x)
            above += (m_rows[y].pixels[x] >> 24) > threshold;
    return f32(f64(above) / (f64(m_width) * m_height));
}

// Multiplies every alpha by the ratio of wanted to measured coverage, once, without measuring
// again. Going from 0.25 to 0.5 doubles alpha: 100 becomes 200, and 200 stops at 255.
void Bitmap::ScaleAlphaToCoverage(u8 threshold, f32 target) {
    f64 c = AlphaCoverage(threshold);
    // The zero test has to come before the division. c != c is true for NaN, and a ratio of
    // exactly 1 leaves the pixels untouched.
    if (c == 0 || c != c || f64(target) / c == 1.0)
        return;
    f64 scale = f64(target) / c;
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x) {
            BitmapPixel& p = m_rows[y].pixels[x];
            f64 a = f64(p >> 24) * scale / 255.0;
            a = a < 0 ? 0 : (a > 1 ? 1 : a);
            p = (p & 0x00FFFFFFu) | RoundByte(a * 255.0) << 24;
        }
}

// Replaces alpha by a signed distance to the edge of the shape, where alpha of 128 or more is
// inside; colours are kept. Two grids hold the distance to the nearest inside and outside pixel,
// and their difference is scaled and centred on 128. With scale 16, an inside pixel next to the
// edge gets 128 + 16 = 144 and its outside neighbour 112.
void Bitmap::AlphaToDistanceField(f32 scale) {
    if (m_width < 1 || m_height < 1)
        return;
    const i32 w = m_width, h = m_height;
    Array<f32> grids[2];  // 0: distance to the inside, 1: distance to the outside
    for (i32 g = 0; g < 2; ++g) {
        grids[g].Resize(w * h);
        for (i32 y = 0; y < h; ++y)
            for (i32 x = 0; x < w; ++x) {
                bool inside = (m_rows[y].pixels[x] >> 24) >= 128;
                // Grid 0 starts at zero on inside pixels and grid 1 on outside ones, so at each
                // pixel one of the two distances is 0.
                grids[g][y * w + x] = (inside == (g == 0)) ? 0 : kFar;
            }
    }
    const f32 diagonal = sqrtf(2.0f);
    auto relax = [&](Array<f32>& d, i32 x, i32 y) {
        f32 best = d[y * w + x];
        for (i32 dy = -1; dy <= 1; ++dy)
            for (i32 dx = -1; dx <= 1; ++dx) {
                i32 nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h)
                    continue;
                f32 v = d[ny * w + nx] + (dx != 0 && dy != 0 ? diagonal : 1.0f);
                best = v < best ? v : best;
            }
        d[y * w + x] = best;
    };
    // Updates happen in place, so a sweep carries distances along its own direction and both are
    // needed. In a one-row bitmap with its zero at x = 3, the forward sweep gives x = 2 the value
    // 1; the backward sweep then gives x = 1 and x = 0 the values 2 and 3.
    for (Array<f32>& d : grids) {
        for (i32 y = 0; y < h; ++y)
            for (i32 x = 0; x < w; ++x)
                relax(d, x, y);
        for (i32 y = h - 1; y >= 0; --y)
            for (i32 x = w - 1; x >= 0; --x)
                relax(d, x, y);
    }
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            // If the shape has no outside pixel, grid 1 keeps kFar throughout; with a positive
            // scale RoundByte then clamps the result to 255.
            f64 v = (f64(grids[1][y * w + x]) - grids[0][y * w + x]) * scale + 128.0;
            BitmapPixel& p = m_rows[y].pixels[x];
            p = (p & 0x00FFFFFFu) | RoundByte(v) << 24;
        }
}

// ---- Alpha analysis ----

namespace {
// zeroTest asks for the whole word to be zero. A pixel such as 0x00FF0000 is thus empty by alpha
// but not under zeroTest.
bool PixelEmpty(u32 p, bool zeroTest) { return zeroTest ? p == 0 : (p >> 24) == 0; }
}  // namespace

// Adds a rectangle one pixel high for each horizontal run with alpha above threshold. With
// threshold 0, a row of alphas 0, 9, 9, 0, 9 gives a run at x = 1 of width 2 and one at x = 4 of
// width 1. A threshold of -1 takes every pixel.
void Bitmap::AlphaRunsToRegion(RectRegion& region, i32 threshold) const {
    region.Clear();
    for (i32 y = 0; y < m_height; ++y) {
        const BitmapPixel* row = m_rows[y].pixels;
        for (i32 x = 0; x < m_width;) {
            if (i32(row[x] >> 24) <= threshold) {
                ++x;
                continue;
            }
            i32 start = x;
            // Leaves x on the first pixel after the run, which is why the outer loop has no
            // increment of its own.
            while (x < m_width && i32(row[x] >> 24) > threshold)
                ++x;
            region.AddRect(Rect{start, y, x - start, 1});
        }
    }
    region.Compact();
}

// A column outside the bitmap counts as empty, so callers may probe past the edges.
bool Bitmap::IsColumnEmpty(i32 x, bool zeroTest) const {
    if (x < 0 || x >= m_width || m_rows.Count() == 0)
        return true;
    for (i32 y = 0; y < m_height; ++y)
        if (!PixelEmpty(m_rows[y].pixels[x], zeroTest))
            return false;
    return true;
}

bool Bitmap::IsRowEmpty(i32 y, bool zeroTest) const {
    if (y < 0 || y >= m_height || m_rows.Count() == 0)
        return true;
    for (i32 x = 0; x < m_width; ++x)
        if (!PixelEmpty(m_rows[y].pixels[x], zeroTest))
            return false;
    return true;
}

Rect Bitmap::GetContentBounds(i32 margin, bool zeroTest) const {
    // Starts as an inverted box, so the first pixel found sets all four sides; x1 still at -1
    // afterwards means nothing was found.
    i32 x0 = m_width, y0 = m_height, x1 = -1, y1 = -1;
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x)
            if (!PixelEmpty(m_rows[y].pixels[x], zeroTest)) {
                x0 = x < x0 ? x : x0;
                y0 = y < y0 ? y : y0;
                x1 = x > x1 ? x : x1;
                y1 = y > y1 ? y : y1;
            }
    if (x1 < 0)
        return Rect{};
    // x1 and y1 are inclusive, hence the + 1: content in columns 2 to 4 has width 3. The margin is
    // applied after the empty case has returned, so it cannot turn an empty result into a
    // rectangle.
    Rect r{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    r.Inflate(margin, margin);
    return r.Intersect(Rect{0, 0, m_width, m_height});
}

// Looks for non-zero alpha in the 3 x 3 block around (x, y). The axes differ: rows are clamped
// into edge to height - edge, so a point far above tests the top permitted row, while columns
// outside the bitmap are skipped.
bool Bitmap::HasAlphaNear(i32 x, i32 y, i32 edge) const {
    i32 lo = edge, hi = m_height - edge;
    for (i32 dy = -1; dy <= 1; ++dy) {
        i32 ry = Clamp(y + dy, lo, hi);
        // Still needed after the clamp: with edge 0 the upper limit equals m_height, one past the
        // last row.
        if (ry < 0 || ry >= m_height)
            continue;
        for (i32 dx = -1; dx <= 1; ++dx) {
            i32 rx = x + dx;
            if (rx < 0 || rx >= m_width)
                continue;
            if ((m_rows[ry].pixels[rx] >> 24) > 0)
                return true;
        }
    }
    return false;
}

// Finds the lowest row with some alpha and copies it over the rows beneath. A bitmap without such
// a row is left unchanged.
void Bitmap::ExtendLastRow() {
    for (i32 y = m_height - 1; y >= 0; --y) {
        if (IsRowEmpty(y, false))
            continue;
        for (i32 below = y + 1; below < m_height; ++below)
            memcpy(m_rows[below].pixels, m_rows[y].pixels, u64(m_width) * 4);
        return;
    }
}

void Bitmap::FillAlphaCorners(u8 alpha) {
    if (IsEmpty())
        return;
    // Decisions read this snapshot of alpha, so a pixel filled earlier in the scan cannot cause
    // its neighbours to be filled as well.
    Array<u8> a;
    a.Resize(m_width * m_height);
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x)
            a[y * m_width + x] = u8(m_rows[y].pixels[x] >> 24);
    // Positions outside the bitmap are not solid, so the border can form a corner with a solid
    // pixel opposite.
    auto solid = [&](i32 x, i32 y) {
        return x >= 0 && y >= 0 && x < m_width && y < m_height && a[y * m_width + x] >= 128;
    };
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x) {
            // Pixels already at the requested alpha or above are skipped, so alpha is raised here
            // and not lowered.
            if (a[y * m_width + x] >= alpha)
                continue;
            // Exactly one solid neighbour on each axis marks an inner corner, for example solid to
            // the left and above but not to the right or below. A pixel between two solid ones on
            // the same axis does not qualify.
            bool horizontal = solid(x - 1, y) != solid(x + 1, y);
            bool vertical = solid(x, y - 1) != solid(x, y + 1);
            if (horizontal && vertical)
                m_rows[y].pixels[x] = (m_rows[y].pixels[x] & 0x00FFFFFFu) | u32(alpha) << 24;
        }
}

// ---- Convolution and offset ----

void Bitmap::Convolve(const f32* kernel, i32 size, bool wrap, i32 amount) {
    if (IsEmpty() || size < 1)
        return;
    // Source pixels come from a copy, because the loop overwrites this bitmap while later kernels
    // still need the old values.
    Bitmap src(*this);
    i32 a = Clamp(amount, 0, 255);
    // An odd kernel is centred: size 3 covers offsets -1 to 1. An even one leans up and left: size
    // 4 covers -2 to 1.
    i32 half = size / 2;
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x) {
            f32 sum[4] = {0, 0, 0, 0};
            for (i32 ky = 0; ky < size; ++ky)
                for (i32 kx = 0; kx < size; ++kx) {
                    i32 sx = x + kx - half, sy = y + ky - half;
                    if (wrap) {
                        sx = Wrap(sx, m_width);
                        sy = Wrap(sy, m_height);
                    } else if (sx < 0 || sy < 0 || sx >= m_width || sy >= m_height) {
                        // Weights that fall outside are left out and the rest are not rescaled. A
                        // 3 x 3 kernel of 1/9 on solid 255 yields 4 * 255 / 9, about 113, in a
                        // corner.
                        continue;
                    }
                    u32 p = src.m_rows[sy].pixels[sx];
                    f32 k = kernel[ky * size + kx];
                    for (i32 c = 0; c < 4; ++c)
                        sum[c] += k * f32(Channel(p, c));
                }
            u32 old = src.m_rows[y].pixels[x];
            u32 out = 0;
            for (i32 c = 0; c < 4; ++c) {
                u32 filtered = RoundByte(sum[c] < 0 ? 0 : sum[c]);
                // The weights make both ends exact. Amount 0 gives (256 * old + filtered) >> 8,
                // which is old, and amount 255 gives (old + 256 * filtered) >> 8, which is
                // filtered, because the smaller term stays below 256.
                u32 v = (Channel(old, c) * u32(256 - a) + filtered * u32(a + 1)) >> 8;
                out |= (v > 255 ? 255 : v) << (8 * c);
            }
            m_rows[y].pixels[x] = out;
        }
}

void Bitmap::Offset(i32 dx, i32 dy, bool wrap) {
    if (IsEmpty())
        return;
    // Each target pixel fetches its source from a copy, so content moves by (dx, dy) without
    // reading pixels already overwritten. Without wrap the vacated area becomes zero.
    Bitmap src(*this);
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x) {
            // 64-bit, so extreme offsets cannot overflow the subtraction.
            i64 sx = i64(x) - dx, sy = i64(y) - dy;
            if (wrap) {
                sx = ((sx % m_width) + m_width) % m_width;
                sy = ((sy % m_height) + m_height) % m_height;
            }
            bool inside = sx >= 0 && sy >= 0 && sx < m_width && sy < m_height;
            m_rows[y].pixels[x] = inside ? src.m_rows[i32(sy)].pixels[i32(sx)] : 0;
        }
}

// ---- Comparisons ----

f64 Bitmap::AlphaDifference(const Bitmap& a, const Bitmap& b, i32 dx, i32 dy) {
    if (a.IsEmpty())
        return 0;
    f64 sum = 0;
    for (i32 y = 0; y < a.m_height; ++y)
        for (i32 x = 0; x < a.m_width; ++x) {
            // Pixel (x, y) of a is compared with (x + dx, y + dy) of b, and positions outside b
            // count as alpha 0. The sum is divided by the area of a, so the result lies between 0
            // and 1.
            i64 bx = i64(x) + dx, by = i64(y) + dy;
            i32 ab = 0;
            if (bx >= 0 && by >= 0 && bx < b.m_width && by < b.m_height)
                ab = i32(b.m_rows[i32(by)].pixels[i32(bx)] >> 24);
            i32 d = i32(a.m_rows[y].pixels[x] >> 24) - ab;
            sum += f64(d < 0 ? -d : d) / 255.0;
        }
    return sum / (f64(a.m_width) * a.m_height);
}

// Tries the zero offset and three one-pixel shifts. Bitmaps of different size keep the zero
// offset.
void Bitmap::FindBestOffset(const Bitmap& a, const Bitmap& b, i32& ox, i32& oy, f64 minGain) {
    ox = oy = 0;
    if (a.m_width != b.m_width || a.m_height != b.m_height)
        return;
    f64 best = AlphaDifference(a, b, 0, 0);
    static const i32 kOffsets[3][2] = {{1, 0}, {0, 1}, {1, 1}};
    for (const auto& o : kOffsets) {
        f64 d = AlphaDifference(a, b, o[0], o[1]);
        // A candidate must improve on the best so far, not on the starting value, by minGain. With
        // minGain 0.01 and differences 0.10, 0.095, 0.08, the first shift is rejected and the
        // second accepted.
        if (best - d >= minGain) {
            best = d;
            ox = o[0];
            oy = o[1];
        }
    }
}

// Returns the plain sum over the bitmap, not a mean, so results for different sizes are not
// directly comparable.
f64 Bitmap::AlphaSquaredError(i32 value) const {
    f64 sum = 0;
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x) {
            f64 d = f64(i32(m_rows[y].pixels[x] >> 24) - value);
            sum += d * d;
        }
    return sum;
}

// Compares colour channels and ignores alpha. A size mismatch returns 0, while identical images
// return infinity.
f64 Bitmap::Psnr(const Bitmap& a, const Bitmap& b, bool weighted) {
    if (a.m_width != b.m_width || a.m_height != b.m_height)
        return 0;
    static const f64 kWeights[3] = {0.11, 0.59, 0.3};  // blue, green, red
    f64 sum = 0;
    for (i32 y = 0; y < a.m_height; ++y)
        for (i32 x = 0; x < a.m_width; ++x) {
            u32 p = a.m_rows[y].pixels[x], q = b.m_rows[y].pixels[x];
            for (i32 c = 0; c < 3; ++c) {
                f64 d = f64(Channel(p, c)) - f64(Channel(q, c));
                sum += d * d * (weighted ? kWeights[c] : 1.0);
            }
        }
    // No error at all, empty images included: stated, not left to a division by zero
    // (which gave NaN for two empty images).
    if (sum == 0)
        return INFINITY;
    // The weights add up to 1, so the weighted sum is divided by the pixel count and the plain one
    // by three times that. 65025 is 255 squared: an error of 1 in every channel gives a mean of 1
    // and about 48.13 dB.
    f64 mse = sum / (f64(a.m_width) * a.m_height * (weighted ? 1 : 3));
    return 10.0 * log10(65025.0 / mse);
}

// ---- Bleeding and projection ----

// Pixels filled during a pass count as filled only from the next pass on, so the result
// does not depend on the order of the queue; averages round to nearest.
void Bitmap::BleedColors(i32 threshold, i32 maxPasses, bool fourNeighbours, bool keepColour) {
    if (IsEmpty())
        return;
    const i32 w = m_width, h = m_height;
    Array<u8> state;  // 1 filled, 2 queued
    state.Resize(w * h);
    bool any = false;
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            BitmapPixel& p = m_rows[y].pixels[x];
            bool filled = i32(p >> 24) > threshold;
            state[y * w + x] = filled ? 1 : 0;
            any |= filled;
        }
    // Must come before the clearing loop, which would otherwise wipe a bitmap that has no filled
    // pixel to bleed from.
    if (!any)
        return;
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x)
            if (!state[y * w + x]) {
                BitmapPixel& p = m_rows[y].pixels[x];
                // Alpha is zeroed either way. keepColour decides what remains in pixels that the
                // passes do not reach; the others get a new colour and keep alpha 0.
                p = keepColour ? (p & 0x00FFFFFFu) : 0;
            }
    static const i32 kNeighbours[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    const i32 count = fourNeighbours ? 4 : 8;
    Array<i32> queue, next;
    // Marking a pixel as queued at once keeps it from entering the list twice when several filled
    // pixels touch it.
    auto enqueueAround = [&](i32 x, i32 y, Array<i32>& into) {
        for (i32 k = 0; k < count; ++k) {
            i32 nx = x + kNeighbours[k][0], ny = y + kNeighbours[k][1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || state[ny * w + nx] != 0)
                continue;
            state[ny * w + nx] = 2;
            into.PushBack(ny * w + nx);
        }
    };
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x)
            if (state[y * w + x] == 1)
                enqueueAround(x, y, queue);
    // Each pass fills one ring around the filled area, so maxPasses = 2 reaches two steps out. A
    // negative limit runs until the queue is empty.
    for (i32 pass = 0; queue.Count() > 0 && (maxPasses < 0 || pass < maxPasses); ++pass) {
        Array<u32> colours;
        colours.Resize(queue.Count());
        for (i32 q = 0; q < queue.Count(); ++q) {
            i32 x = queue[q] % w, y = queue[q] / w;
            u32 sum[3] = {0, 0, 0}, n = 0;
            for (i32 k = 0; k < count; ++k) {
                i32 nx = x + kNeighbours[k][0], ny = y + kNeighbours[k][1];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || state[ny * w + nx] != 1)
                    continue;
                u32 p = m_rows[ny].pixels[nx];
                for (i32 c = 0; c < 3; ++c)
                    sum[c] += Channel(p, c);
                ++n;
            }
            u32 out = 0;
            // Adding n / 2 rounds to nearest: a sum of 5 over 2 neighbours gives (5 + 1) / 2 = 3.
            for (i32 c = 0; c < 3 && n > 0; ++c)
                out |= ((sum[c] + n / 2) / n) << (8 * c);
            colours[q] = out;
        }
        next.Resize(0);
        for (i32 q = 0; q < queue.Count(); ++q) {
            i32 x = queue[q] % w, y = queue[q] / w;
            BitmapPixel& p = m_rows[y].pixels[x];
            p = (p & 0xFF000000u) | colours[q];
            state[queue[q]] = 1;
        }
        for (i32 q = 0; q < queue.Count(); ++q)
            enqueueAround(queue[q] % w, queue[q] / w, next);
        std::swap(queue, next);
    }
}

// Reads each colour as a direction (red x, green y, blue z), takes its dot product with n vectors
// of three floats and stores the normalised results as red, green, blue and, for n = 4, alpha. dst
// may be src, because a pixel is read in full before it is written.
void Bitmap::ProjectColors(const Bitmap& src, i32 n, Bitmap& dst, const f32* vectors, bool square, bool unitRange) {
    n = Clamp(n, 0, 4);
    if (&dst != &src && !dst.Resize(src.m_width, src.m_height))
        return;
    for (i32 y = 0; y < src.m_height; ++y)
        for (i32 x = 0; x < src.m_width; ++x) {
            u32 p = src.m_rows[y].pixels[x];
            // Maps bytes 0 to 255 onto -1 to 1; with unitRange, blue maps onto 0 to 1 instead.
            f64 v[3] = {2.0 * Channel(p, 2) / 255.0 - 1, 2.0 * Channel(p, 1) / 255.0 - 1,
                        unitRange ? Channel(p, 0) / 255.0 : 2.0 * Channel(p, 0) / 255.0 - 1};
            f64 length = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (length != 0)
                for (f64& c : v)
                    c /= length;
            f64 weights[4] = {0, 0, 0, 0};
            f64 total = 0;
            for (i32 k = 0; k < n; ++k) {
                const f32* vk = vectors + 3 * k;
                f64 wk = vk[0] * v[0] + vk[1] * v[1] + vk[2] * v[2];
                wk = wk > 0 ? wk : 0;
                // Squaring favours the closest vector. Dot products 0.8 and 0.6 give bytes 146 and
                // 109 plain, but 163 and 92 squared.
                if (square)
                    wk *= wk;
                weights[k] = wk;
                total += wk;
            }
            // If no vector faces the colour's direction the total is 0, and the weights stay zero
            // instead of becoming NaN.
            if (total != 0)
                for (f64& wk : weights)
                    wk /= total;
            u32 alpha = n < 4 ? (p >> 24) : RoundByte(weights[3] * 255.0);
            dst.m_rows[y].pixels[x] = alpha << 24 | RoundByte(weights[0] * 255.0) << 16 |
                                      RoundByte(weights[1] * 255.0) << 8 | RoundByte(weights[2] * 255.0);
        }
}

void Bitmap::ProjectColorsInPlace(i32 n, const f32* vectors, bool square, bool unitRange) {
    Bitmap out;
    ProjectColors(*this, n, out, vectors, square, unitRange);
    Swap(out);
}
