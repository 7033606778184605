#include "Image/BlockEncoder.h"

#include <math.h>
#include <string.h>

#include "Geom/Mat3.h"
#include "Image/BlockFormat.h"

namespace BlockFormat {

namespace {

constexpr i64 kNoLimit = 0x7FFFFFFFFFFFFFFFll;

// The colour half of DXT3 and DXT5 blocks: graphics hardware and other readers always
// decode it with four colours, while the engine's decoder applies the DXT1 ordering test.
// Pairs with c0 < c1 would decode differently under the two readings (index 2 is the
// midpoint in one and a third in the other), so they are not tried; c0 = c1 reads alike.
constexpr u32 kFourColorOnly = 0x10000;

i32 RoundHalfAway(f32 v) { return i32(v + (v < 0 ? -0.5f : 0.5f)); }

i32 ClampByte(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

u16 To565(i32 r, i32 g, i32 b) {
    return u16(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
}

// The best endpoint pair of a colour block so far. The searches meet the same pair many
// times; a pair evaluated before cannot be strictly better than the best since, so it is
// skipped through a small set of the pairs seen (which changes no result).
struct ColorSearch {
    static constexpr u32 kSeenSlots = 2048;

    const u8* pixels;
    u32 flags;
    i64 best = kNoLimit;
    u16 c0 = 0, c1 = 0;
    u32 seenCount = 0;
    u64 seen[kSeenSlots];  // pair + 1; 0 = empty

    ColorSearch(const u8* p, u32 f) : pixels(p), flags(f) { memset(seen, 0, sizeof(seen)); }

    // True the first time a pair is met (and whenever the set is full).
    bool FirstTime(u16 a, u16 b) {
        if (seenCount >= kSeenSlots / 2)
            return true;
        const u64 key = (u64(a) << 16 | b) + 1;
        u32 h = u32(key * 0x9E3779B97F4A7C15ull >> 53);
        while (seen[h]) {
            if (seen[h] == key)
                return false;
            h = (h + 1) & (kSeenSlots - 1);
        }
        seen[h] = key;
        ++seenCount;
        return true;
    }

    void Try(u16 a, u16 b) {
        if (a < b && (flags & kFourColorOnly))
            return;
        if (FirstTime(a, b))
            Evaluate(a, b);
    }

    void Evaluate(u16 a, u16 b) {
        if (a < b && (flags & kFourColorOnly))
            return;
        u16 block[4] = {a, b, 0, 0};
        u8 palette[16];
        ColorPaletteDXT1(block, palette);
        i64 e = PickColorIndices(block, palette, pixels, best, flags);
        if (e < best) {
            best = e;
            c0 = a;
            c1 = b;
        }
    }
    void TryBoth(u16 a, u16 b) {
        Try(a, b);
        Try(b, a);
    }
};

// The line fit of one channel: the sorted values against their rank, extended to the
// ends of the rank range, then moved into 0..255. lo and hi are L' and H'.
void LineFit(const u8 values[16], i32& lo, i32& hi) {
    i32 sorted[16];
    for (i32 i = 0; i < 16; ++i)
        sorted[i] = values[i];
    for (i32 i = 1; i < 16; ++i)
        for (i32 j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) {
            i32 t = sorted[j];
            sorted[j] = sorted[j - 1];
            sorted[j - 1] = t;
        }
    f32 mean = 0;
    for (i32 v : sorted)
        mean += f32(v);
    mean /= 16.0f;
    f32 slope = 0;
    for (i32 i = 0; i < 16; ++i)
        slope += (f32(sorted[i]) - mean) * (f32(i) - 7.5f);
    slope /= 340.0f;
    f32 low = mean - 7.5f * slope;
    i32 a = RoundHalfAway(low), b = RoundHalfAway(low + 15.0f * slope);
    i32 l = a < b ? a : b, h = a < b ? b : a;
    i32 h2 = h + (l < 0 ? l : 0);
    i32 l2 = l + (h2 >= 256 ? h2 - 255 : 0);
    lo = ClampByte(l2);
    hi = ClampByte(h2);
}

struct AlphaSearch {
    const u8* values;
    i64 best = kNoLimit;
    u8 block[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    void Try(i32 a0, i32 a1) {
        u8 candidate[8] = {u8(a0), u8(a1), 0, 0, 0, 0, 0, 0};
        u8 palette[8];
        AlphaPalette(candidate, palette);
        i32 limit = best > 0x7FFFFFFF ? 0x7FFFFFFF : i32(best);
        i32 e = PickAlphaIndices(candidate, palette, values, limit);
        if (e < best) {
            best = e;
            memcpy(block, candidate, 8);
        }
    }
};

i32 Saturate(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

u16 Step565Up(u16 colour, i32 channel) {
    static const u16 kShift[3] = {11, 5, 0};
    static const u16 kMax[3] = {31, 63, 31};
    u16 v = u16((colour >> kShift[channel]) & kMax[channel]);
    return v == kMax[channel] ? colour : u16(colour + (1 << kShift[channel]));
}

u16 Step565Down(u16 colour, i32 channel) {
    static const u16 kShift[3] = {11, 5, 0};
    static const u16 kMax[3] = {31, 63, 31};
    u16 v = u16((colour >> kShift[channel]) & kMax[channel]);
    return v == 0 ? colour : u16(colour - (1 << kShift[channel]));
}

i64 PickColorIndices(u16 block[4], const u8 palette[16], const u8 pixels[64], i64 limit, u32 flags) {
    const i32 candidates = palette[15] != 0 ? 4 : 3;
    const bool perceptual = (flags & kPerceptual) != 0;
    u32 indices = 0;
    i64 sum = 0;
    for (i32 i = 0; i < 16; ++i) {
        const u8* p = pixels + 4 * i;
        i64 bestError = kNoLimit;
        u32 bestIndex = 0;
        for (i32 k = 0; k < candidates; ++k) {
            const u8* c = palette + 4 * k;
            i64 dr = i64(p[0]) - c[0], dg = i64(p[1]) - c[1], db = i64(p[2]) - c[2];
            i64 e = perceptual ? 30 * dr * dr + 59 * dg * dg + 11 * db * db : dr * dr + dg * dg + db * db;
            if (e < bestError) {
                bestError = e;
                bestIndex = u32(k);
            }
        }
        indices |= bestIndex << (2 * i);
        sum += bestError;
        if (sum >= limit)
            break;
    }
    block[2] = u16(indices);
    block[3] = u16(indices >> 16);
    return sum;
}

i32 PickAlphaIndices(u8 block[8], const u8 palette[8], const u8 values[16], i32 limit) {
    u64 indices = 0;
    i32 sum = 0;
    for (i32 i = 0; i < 16; ++i) {
        i32 bestError = 0x7FFFFFFF;
        u64 bestIndex = 0;
        for (i32 k = 0; k < 8; ++k) {
            i32 d = i32(values[i]) - palette[k];
            if (d * d < bestError) {
                bestError = d * d;
                bestIndex = u64(k);
            }
        }
        indices |= bestIndex << (3 * i);
        sum += bestError;
        if (sum >= limit)
            return sum;
    }
    for (i32 b = 0; b < 6; ++b)
        block[2 + b] = u8(indices >> (8 * b));
    return sum;
}

i64 EncodeColorBlockDXT1(u16 out[4], const u8 pixels[64], u32 flags) {
    ColorSearch search(pixels, flags);
    Geom::Vec3 points[16];
    Geom::Vec3 lo(255, 255, 255), hi(0, 0, 0), mean(0, 0, 0);
    u16 quantised[16];
    for (i32 i = 0; i < 16; ++i) {
        const u8* p = pixels + 4 * i;
        points[i] = Geom::Vec3(p[0], p[1], p[2]);
        for (i32 c = 0; c < 3; ++c) {
            lo[c] = fminf(lo[c], points[i][c]);
            hi[c] = fmaxf(hi[c], points[i][c]);
        }
        mean += points[i];
        quantised[i] = To565(p[0], p[1], p[2]);
    }
    mean = mean * (1.0f / 16.0f);

    // 1. The principal axis of the colours.
    Geom::Mat3 covariance = Geom::Mat3::Covariance(points, 16);
    Geom::Vec3 values = Geom::Mat3::SymmetricEigenvalues(covariance);
    Geom::Vec3 axis(0, 0, 0);
    bool haveAxis = false;
    if (values.x != 0 && values.y != 0 && values.z != 0) {
        Geom::Vec3 vectors[3];
        Geom::Mat3::SymmetricEigenvectors(covariance, values, vectors);
        axis = vectors[0];
        f32 l = axis.LengthSquared();
        haveAxis = l > 0 && isfinite(l);
    }
    if (!haveAxis) {
        axis = hi - lo;
        for (i32 i = 0; i < 5; ++i)
            axis.MulMat3(covariance);
        f32 l = axis.Length();
        haveAxis = l > 0 && isfinite(l);
        if (haveAxis)
            axis = axis * (1.0f / l);
    }
    // 2. The ends of the colours along it.
    if (haveAxis) {
        f32 tmin = 1e37f, tmax = -1e37f, len2 = axis.LengthSquared();
        for (const Geom::Vec3& p : points) {
            f32 t = (p - mean).Dot(axis) / len2;
            tmin = fminf(tmin, t);
            tmax = fmaxf(tmax, t);
        }
        i32 e[2][3];
        for (i32 c = 0; c < 3; ++c) {
            e[0][c] = ClampByte(RoundHalfAway(fminf(fmaxf(mean[c] + axis[c] * tmin, 0.0f), 255.0f)));
            e[1][c] = ClampByte(RoundHalfAway(fminf(fmaxf(mean[c] + axis[c] * tmax, 0.0f), 255.0f)));
        }
        search.TryBoth(To565(e[0][0], e[0][1], e[0][2]), To565(e[1][0], e[1][1], e[1][2]));
    }
    // 3. A line fit per channel, combined in all eight ways.
    i32 low[3], high[3];
    static const i32 kDrop[3] = {3, 2, 3};
    for (i32 c = 0; c < 3; ++c) {
        u8 channel[16];
        for (i32 i = 0; i < 16; ++i)
            channel[i] = pixels[4 * i + c];
        LineFit(channel, low[c], high[c]);
        low[c] >>= kDrop[c];
        high[c] >>= kDrop[c];
    }
    for (i32 k = 0; k < 8; ++k) {
        i32 p[3], q[3];
        for (i32 c = 0; c < 3; ++c) {
            bool up = (k >> c) & 1;
            p[c] = up ? high[c] : low[c];
            q[c] = up ? low[c] : high[c];
        }
        search.TryBoth(u16(p[0] << 11 | p[1] << 5 | p[2]), u16(q[0] << 11 | q[1] << 5 | q[2]));
    }
    // 4. Every pair of the block's own colours.
    for (i32 i = 0; i < 16; ++i)
        for (i32 j = i; j < 16; ++j) {
            search.Try(quantised[j], quantised[i]);
            search.Try(quantised[i], quantised[j]);
        }
    // 5. Neighbours of the best pair, one 565 step on each end, while that helps.
    for (bool improved = true; improved;) {
        improved = false;
        const u16 b0 = search.c0, b1 = search.c1;
        const i64 before = search.best;
        for (i32 m0 = 0; m0 < 6; ++m0) {
            u16 a = m0 < 3 ? Step565Down(b0, m0) : Step565Up(b0, m0 - 3);
            for (i32 m1 = 0; m1 < 6; ++m1) {
                u16 b = m1 < 3 ? Step565Down(b1, m1) : Step565Up(b1, m1 - 3);
                search.TryBoth(a, b);
            }
        }
        improved = search.best < before;
    }
    // 6. Everything, on request.
    if (flags & kExhaustive)
        for (u32 a = 0; a < 65536 && search.best > 0; ++a)
            for (u32 b = 0; b < 65536; ++b)
                search.Evaluate(u16(a), u16(b));
    // 7. The chosen pair and its indices.
    out[0] = search.c0;
    out[1] = search.c1;
    u8 palette[16];
    ColorPaletteDXT1(out, palette);
    return PickColorIndices(out, palette, pixels, kNoLimit, flags);
}

i64 EncodeBlockDXT3(u64 out[2], const u8 pixels[64], u32 flags) {
    u64 alpha = 0;
    i64 error = 0;
    for (i32 i = 0; i < 16; ++i) {
        i32 a = pixels[4 * i + 3];
        i32 q = (a * 15 + 127) / 255;
        alpha |= u64(q) << (4 * i);
        error += i64(17 * q - a) * (17 * q - a);
    }
    out[0] = alpha;
    if (!(flags & kAlphaOnly)) {
        u16 colour[4];
        error += EncodeColorBlockDXT1(colour, pixels, flags | kFourColorOnly);
        out[1] = u64(colour[0]) | u64(colour[1]) << 16 | u64(colour[2]) << 32 | u64(colour[3]) << 48;
    } else {
        out[1] = 0;
    }
    return error;
}

i64 EncodeBlockDXT5(u8 out[16], const u8 pixels[64], u32 flags) {
    i64 error = 0;
    memset(out + 8, 0, 8);
    if (!(flags & kAlphaOnly)) {
        u16 colour[4];
        error += EncodeColorBlockDXT1(colour, pixels, flags | kFourColorOnly);
        for (i32 i = 0; i < 4; ++i) {
            out[8 + 2 * i] = u8(colour[i]);
            out[9 + 2 * i] = u8(colour[i] >> 8);
        }
    }
    u8 alpha[16];
    for (i32 i = 0; i < 16; ++i)
        alpha[i] = pixels[4 * i + 3];
    return error + EncodeAlphaBlock(out, alpha);
}

i64 EncodeAlphaBlock(u8 out[8], const u8 values[16]) {
    AlphaSearch search{values};
    // 1, 2. The line fit, both ways round.
    i32 lo, hi;
    LineFit(values, lo, hi);
    search.Try(lo, hi);
    search.Try(hi, lo);
    // 3. Both ends one step at a time, from the best pair, while that helps.
    for (bool improved = true; improved;) {
        const i32 b0 = search.block[0], b1 = search.block[1];
        const i64 before = search.best;
        for (i32 m = 0; m < 4; ++m)
            search.Try(Saturate(b0 + ((m & 1) ? 1 : -1)), Saturate(b1 + ((m & 2) ? 1 : -1)));
        improved = search.best < before;
    }
    // 4. Small endpoints (dark blocks), meanwhile the range of the values.
    i32 vmin = 255, vmax = 0;
    for (i32 i = 0; i < 16; ++i) {
        vmin = values[i] < vmin ? values[i] : vmin;
        vmax = values[i] > vmax ? values[i] : vmax;
    }
    for (i32 a0 = 0; a0 <= 15; ++a0)
        for (i32 a1 = 15; a1 >= 0; --a1)
            search.Try(a0, a1);
    // 5. Every pair inside the range.
    for (i32 a0 = vmin; a0 <= vmax && search.best > 0; ++a0)
        for (i32 a1 = vmax; a1 >= vmin && search.best > 0; --a1)
            search.Try(a0, a1);
    memcpy(out, search.block, 8);
    return search.best;
}

i64 EncodeBlockATI1(u8 out[8], const u8 pixels[64]) {
    u8 red[16];
    for (i32 i = 0; i < 16; ++i)
        red[i] = pixels[4 * i];
    return EncodeAlphaBlock(out, red);
}

i64 EncodeBlockATI2(u8 out[16], const u8 pixels[64]) {
    u8 red[16], green[16];
    for (i32 i = 0; i < 16; ++i) {
        red[i] = pixels[4 * i];
        green[i] = pixels[4 * i + 1];
    }
    return EncodeAlphaBlock(out, red) + EncodeAlphaBlock(out + 8, green);
}

}  // namespace BlockFormat
