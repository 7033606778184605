/*
 * Stores an image as rows of 64-bit words, each holding four half floats with red in the lowest 16
 * bits and alpha in the highest. Arithmetic widens the halves to floats and packs the result
 * again, so reduction, sampling and dilation share the same small helpers. Conversions from 8-bit
 * bitmaps fill the words directly, while those back to bitmaps run through one template that takes
 * the pixel converter. Reading and writing use the same layout: width, height, then rows without
 * padding.
 */
#include "Image/Bitmap/HalfBitmap.h"

#include <math.h>
#include <string.h>

#include <utility>

#include "Core/MathUtil.h"
#include "IO/Stream.h"
#include "Image/Bitmap/Bitmap.h"

namespace {

void Unpack(u64 p, u16 h[4]) {
    for (i32 i = 0; i < 4; ++i)
        h[i] = u16(p >> (16 * i));
}

u64 Pack(const u16 h[4]) { return u64(h[0]) | u64(h[1]) << 16 | u64(h[2]) << 32 | u64(h[3]) << 48; }

void ToFloats(u64 p, f32 out[4]) {
    for (i32 i = 0; i < 4; ++i)
        out[i] = Math::HalfToFloat(u16(p >> (16 * i)));
}

u64 FromFloats(const f32 v[4]) {
    u16 h[4];
    Vec4ToHalf(h, v);
    return Pack(h);
}

// A short read counts as failure, even if the stream itself reports success.
bool ReadWord(Stream& s, u32* v) {
    u32 done = 0;
    return s.Read(v, 4, &done) && done == 4;
}

bool WriteWord(Stream& s, u32 v) {
    u32 done = 0;
    return s.Write(&v, 4, &done) && done == 4;
}

}  // namespace

// Refuses negative or oversized dimensions before touching anything; the product is taken in 64
// bits so it cannot wrap. An unchanged size returns early and does not apply fill.
bool HalfBitmap::Resize(i32 w, i32 h, u64 fill) {
    if (w < 0 || h < 0 || i64(w) * h > Bitmap::kMaxPixels)
        return false;
    if (w == m_width && h == m_height)
        return true;
    i32 old = m_pixels.Count();
    m_pixels.Resize(w * h);
    // Filling starts at the old element count, not per row: going from 4 x 4 to 8 x 4 writes fill
    // to indices 16 to 31.
    for (i32 i = old; i < m_pixels.Count(); ++i)
        m_pixels[i] = fill;
    m_width = w;
    m_height = h;
    return true;
}

bool HalfBitmap::Serialize(Stream& s) { return (s.GetFlags() & Stream::kReadable) ? Read(s) : Write(s); }

bool HalfBitmap::Read(Stream& s) {
    u32 w, h;
    if (!ReadWord(s, &w) || !ReadWord(s, &h))
        return false;
    // Rejects values that would turn negative in the cast; Resize then applies the pixel limit
    // before memory is requested.
    if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu || !Resize(i32(w), i32(h)))
        return false;
    if (m_width == 0 || m_height == 0)
        return true;
    Array<u64> scratch;
    scratch.Resize(m_width);
    u32 rowBytes = u32(m_width) * 8;
    for (i32 y = 0; y < m_height; ++y) {
        u32 done = 0;
        // A row is read aside and copied once complete, so a truncated stream leaves no half-read
        // row. The new size and the rows before it remain.
        if (!s.Read(scratch.Data(), rowBytes, &done) || done != rowBytes)
            return false;
        memcpy(m_pixels.Data() + i64(y) * m_width, scratch.Data(), rowBytes);
    }
    return true;
}

bool HalfBitmap::Write(Stream& s) const {
    if (!WriteWord(s, u32(m_width)) || !WriteWord(s, u32(m_height)))
        return false;
    u32 rowBytes = u32(m_width) * 8;
    for (i32 y = 0; y < m_height && rowBytes > 0; ++y) {
        u32 done = 0;
        if (!s.Write(m_pixels.Data() + i64(y) * m_width, rowBytes, &done) || done != rowBytes)
            return false;
    }
    return true;
}

void HalfBitmap::Swap(HalfBitmap& o) {
    std::swap(m_width, o.m_width);
    std::swap(m_height, o.m_height);
    std::swap(m_pixels, o.m_pixels);
}

void HalfBitmap::Fill(u64 pixel) {
    for (u64& p : m_pixels)
        p = pixel;
}

// 0x3C00 is 1.0 as a half float. Any other alpha counts, values above 1 included.
bool HalfBitmap::HasAlpha() const {
    for (u64 p : m_pixels)
        if (u16(p >> 48) != 0x3C00)
            return true;
    return false;
}

// Negative offsets fail, while a negative w or h means the full source extent. The size is then
// clipped to both images: from a 10-wide source at sx = 8 into a 4-wide target at dx = 1, at most
// 2 columns are copied. A rectangle clipped to nothing still returns true.
bool HalfBitmap::CopyRect(HalfBitmap& dst, const HalfBitmap& src, i32 dx, i32 dy, i32 sx, i32 sy, i32 w, i32 h) {
    if (dx < 0 || dy < 0 || sx < 0 || sy < 0)
        return false;
    if (w < 0)
        w = src.m_width;
    if (h < 0)
        h = src.m_height;
    auto min = [](i32 a, i32 b) { return a < b ? a : b; };
    w = min(w, min(src.m_width - sx, dst.m_width - dx));
    h = min(h, min(src.m_height - sy, dst.m_height - dy));
    for (i32 y = 0; y < h && w > 0; ++y)
        memmove(dst.Pixels() + i64(dy + y) * dst.m_width + dx, src.Pixels() + i64(sy + y) * src.m_width + sx, u64(w) * 8);
    return true;
}

// Averages blocks of 2^shift pixels per side and drops incomplete ones. A side shorter than a
// block collapses to one pixel: 2 x 8 with shift 2 uses 2 x 4 blocks and gives 1 x 2.
void HalfBitmap::ReduceTo(HalfBitmap& dst, i32 shift) const {
    shift = shift < 0 ? 0 : (shift > 30 ? 30 : shift);
    i32 f = 1 << shift;
    i32 nw = m_width / f, nh = m_height / f;
    if (nw == 0 && nh == 0) {
        dst.Resize(0, 0);
        return;
    }
    i32 fx = nw == 0 ? m_width : f, fy = nh == 0 ? m_height : f;
    nw = nw == 0 ? 1 : nw;
    nh = nh == 0 ? 1 : nh;
    // Building the result aside and swapping at the end lets dst be this same image, which Reduce
    // relies on.
    HalfBitmap out;
    out.Resize(nw, nh);
    f32 scale = 1.0f / (f32(fx) * f32(fy));
    for (i32 y = 0; y < nh; ++y)
        for (i32 x = 0; x < nw; ++x) {
            f32 sum[4] = {0, 0, 0, 0};
            for (i32 by = 0; by < fy; ++by)
                for (i32 bx = 0; bx < fx; ++bx) {
                    f32 v[4];
                    ToFloats(At(x * fx + bx, y * fy + by), v);
                    for (i32 c = 0; c < 4; ++c)
                        sum[c] += v[c];
                }
            for (f32& c : sum)
                c *= scale;
            out.At(x, y) = FromFloats(sum);
        }
    dst.Swap(out);
}

void HalfBitmap::Reduce(i32 shift) { ReduceTo(*this, shift); }

// Interpolates between four pixels whose centres lie on whole coordinates: x = 1.25 mixes 0.75 of
// column 1 with 0.25 of column 2. Outside the image the edge pixel repeats, and an empty image
// gives zeros.
FloatColor HalfBitmap::Sample(f32 x, f32 y) const {
    if (m_width < 1 || m_height < 1)
        return FloatColor{0, 0, 0, 0};
    f32 fx = floorf(x), fy = floorf(y);
    // Compares as float before converting, because casting a float beyond the i32 range is
    // undefined.
    auto clampX = [&](f32 v) { return v < 0 ? 0 : (v > f32(m_width - 1) ? m_width - 1 : i32(v)); };
    auto clampY = [&](f32 v) { return v < 0 ? 0 : (v > f32(m_height - 1) ? m_height - 1 : i32(v)); };
    i32 x0 = clampX(fx), x1 = clampX(fx + 1), y0 = clampY(fy), y1 = clampY(fy + 1);
    // Uses the floor before clamping, so the fractions stay between 0 and 1. At x = -0.5 both
    // columns clamp to 0 and the fraction no longer matters.
    f32 tx = x - fx, ty = y - fy;
    f32 a[4], b[4], c[4], d[4], out[4];
    ToFloats(At(x0, y0), a);
    ToFloats(At(x1, y0), b);
    ToFloats(At(x0, y1), c);
    ToFloats(At(x1, y1), d);
    for (i32 i = 0; i < 4; ++i) {
        f32 top = a[i] + (b[i] - a[i]) * tx;
        f32 bottom = c[i] + (d[i] - c[i]) * tx;
        out[i] = top + (bottom - top) * ty;
    }
    return FloatColor{out[0], out[1], out[2], out[3]};
}

// ---- Conversions ----

void HalfBitmap::FromBitmap(const Bitmap& b) {
    Resize(b.Width(), b.Height());
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x) {
            u32 p = b.Row(y)[x];
            const f32 k = 1.0f / 255.0f;
            // Moves red from bits 16-23 of the bitmap word to slot 0, the order used here; byte
            // 255 becomes 1.0.
            f32 v[4] = {f32((p >> 16) & 0xFF) * k, f32((p >> 8) & 0xFF) * k, f32(p & 0xFF) * k, f32(p >> 24) * k};
            At(x, y) = FromFloats(v);
        }
}

void HalfBitmap::FromBitmapSrgb(const Bitmap& b) {
    Resize(b.Width(), b.Height());
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x) {
            FloatColor c = SrgbToLinearVec4(PackedToVec4(b.Row(y)[x]));
            f32 v[4] = {c.r, c.g, c.b, c.a};
            At(x, y) = FromFloats(v);
        }
}

void HalfBitmap::FromBitmapRgb9e5(const Bitmap& b) {
    Resize(b.Width(), b.Height());
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x) {
            FloatRgb c = DecodeRgb9e5(b.Row(y)[x]);
            // The shared-exponent format spends its 32 bits on three colours and an exponent, so
            // alpha is set to 1.
            f32 v[4] = {c.r, c.g, c.b, 1.0f};
            At(x, y) = FromFloats(v);
        }
}

// convert receives the four halves, red first, and returns the finished bitmap word. The method
// fails when the target cannot be resized.
template <class F>
bool HalfBitmap::ToBitmapWith(Bitmap& b, F convert) const {
    if (!b.Resize(m_width, m_height))
        return false;
    for (i32 y = 0; y < m_height; ++y)
        for (i32 x = 0; x < m_width; ++x) {
            u16 h[4];
            Unpack(At(x, y), h);
            b.Row(y)[x] = convert(h);
        }
    return true;
}

bool HalfBitmap::ToBitmap(Bitmap& b) const {
    return ToBitmapWith(b, [](const u16* h) { return Image::SwapRedBlue(HalfToColor(h)); });
}

bool HalfBitmap::ToBitmapSrgb(Bitmap& b) const {
    return ToBitmapWith(b, [](const u16* h) { return Image::SwapRedBlue(HalfToSrgbColor(h)); });
}

bool HalfBitmap::ToBitmapSrgbDithered(Bitmap& b) const {
    return ToBitmapWith(b, [](const u16* h) { return Image::SwapRedBlue(HalfToSrgbColorDithered(h)); });
}

// The encoded word is stored as it is, without the red and blue swap of the other conversions,
// matching how FromBitmapRgb9e5 reads it. Alpha is lost.
bool HalfBitmap::ToBitmapRgb9e5(Bitmap& b) const {
    return ToBitmapWith(b, [](const u16* h) {
        FloatColor c = HalfToVec4(h);
        u32 out;
        EncodeRgb9e5(out, c.r, c.g, c.b);
        return out;
    });
}

// ---- Dilation ----

bool HalfBitmap::DilateColors(i32 passLimit, bool fourNeighbours, bool alphaOnly, f32 threshold) {
    const i32 w = m_width, h = m_height;
    auto valid = [&](u64 p) { return Math::HalfToFloat(u16(p >> 48)) > threshold; };
    bool any = false;
    for (u64 p : m_pixels)
        any |= valid(p);
    // With no valid pixel there is no colour to spread, and returning here keeps the image from
    // being cleared below.
    if (!any)
        return true;
    enum : u8 { kValid = 1, kQueued = 2 };
    Array<u8> state;
    state.Resize(w * h);
    Array<i32> frontier, next;
    // The four straight neighbours come first, so limiting a loop to four entries selects them.
    static const i32 kAround[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // Queues all eight neighbours even in four-neighbour mode. A pixel that touches the valid area
    // diagonally can thus be queued before it has a usable neighbour.
    auto queueAround = [&](i32 x, i32 y, Array<i32>& into) {
        for (const auto& d : kAround) {
            i32 nx = x + d[0], ny = y + d[1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || state[ny * w + nx] != 0)
                continue;
            state[ny * w + nx] = kQueued;
            into.PushBack(ny * w + nx);
        }
    };
    for (i32 i = 0; i < w * h; ++i) {
        if (valid(m_pixels[i])) {
            state[i] = kValid;
        } else {
            state[i] = 0;
            // The mask clears alpha and keeps the colour. Without alphaOnly the whole pixel
            // becomes zero.
            m_pixels[i] = alphaOnly ? (m_pixels[i] & 0x0000FFFFFFFFFFFFull) : 0;
        }
    }
    for (i32 i = 0; i < w * h; ++i) {
        if (state[i] != 0)
            continue;
        i32 x = i % w, y = i / w;
        for (const auto& d : kAround) {
            i32 nx = x + d[0], ny = y + d[1];
            if (nx >= 0 && ny >= 0 && nx < w && ny < h && state[ny * w + nx] == kValid) {
                state[i] = kQueued;
                frontier.PushBack(i);
                break;
            }
        }
    }
    const i32 neighbours = fourNeighbours ? 4 : 8;
    bool filledLast = true;
    Array<i32> filled;
    // A pass that fills nothing would leave the states unchanged and repeat forever under a
    // negative passLimit, hence filledLast.
    for (i32 pass = 0; frontier.Count() > 0 && filledLast && (passLimit < 0 || pass < passLimit); ++pass) {
        filled.Resize(0);
        next.Resize(0);
        Array<u64> colours;
        colours.Resize(frontier.Count());
        for (i32 q = 0; q < frontier.Count(); ++q) {
            i32 i = frontier[q], x = i % w, y = i / w;
            f32 sum[3] = {0, 0, 0};
            i32 n = 0;
            for (i32 k = 0; k < neighbours; ++k) {
                i32 nx = x + kAround[k][0], ny = y + kAround[k][1];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || state[ny * w + nx] != kValid)
                    continue;
                f32 v[4];
                ToFloats(m_pixels[ny * w + nx], v);
                for (i32 c = 0; c < 3; ++c)
                    sum[c] += v[c];
                ++n;
            }
            if (n == 0) {
                // Cannot clash with a real colour, whose top 16 bits are zero.
                colours[q] = ~0ull;
                continue;
            }
            u16 hv[3];
            for (i32 c = 0; c < 3; ++c)
                hv[c] = Math::FloatToHalf(sum[c] / f32(n));
            colours[q] = u64(hv[0]) | u64(hv[1]) << 16 | u64(hv[2]) << 32;
        }
        for (i32 q = 0; q < frontier.Count(); ++q) {
            i32 i = frontier[q];
            if (colours[q] == ~0ull) {
                // Example in four-neighbour mode with just (0, 0) valid: the first pass fills (1,
                // 0) and (0, 1) while (1, 1) waits, and the second pass fills it from those two.
                next.PushBack(i);  // still waiting for a valid neighbour
                continue;
            }
            // Replaces the colour and keeps the alpha bits, which were cleared earlier.
            m_pixels[i] = (m_pixels[i] & 0xFFFF000000000000ull) | colours[q];
            filled.PushBack(i);
        }
        // Pixels become valid after the whole pass has been computed, so averages depend on
        // earlier passes and not on queue order.
        for (i32 i : filled)
            state[i] = kValid;
        for (i32 i : filled)
            queueAround(i % w, i / w, next);
        filledLast = filled.Count() > 0;
        std::swap(frontier, next);
    }
    return true;
}
