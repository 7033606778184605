/*
 * Tests points against shapes and composites colours into a buffer of RGBA bytes. Fill asks the
 * shape about the 64 samples of each pixel and passes the number inside to Blend, which mixes the
 * colour into the stored bytes. Successive fills build on one another, so their order decides what
 * ends up on top.
 */
#include "tools/SkinBuilder/Canvas.h"

namespace SkinCanvas {

bool RoundRect::Contains(i32 x, i32 y) const {
    if (x < m_x0 || x >= m_x1 || y < m_y0 || y >= m_y1)
        return false;
    // The nearest point of the rectangle shrunk by the radius; inside when within r of it.
    i32 cx = x < m_x0 + m_r ? m_x0 + m_r : (x > m_x1 - m_r ? m_x1 - m_r : x);
    // Between the corners the clamp returns the coordinate itself, so that axis adds no distance.
    // For a 0..240 square with radius 48, point (1, 1) clamps to (48, 48): 47 * 47 * 2 = 4418
    // exceeds 2304, so it is outside.
    i32 cy = y < m_y0 + m_r ? m_y0 + m_r : (y > m_y1 - m_r ? m_y1 - m_r : y);
    i64 dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= i64(m_r) * m_r;
}

Polygon Polygon::FromPixels(std::initializer_list<double> coordinates) {
    Polygon p;
    const double* c = coordinates.begin();
    for (u64 i = 0; i + 1 < coordinates.size(); i += 2)
        p.Add(Px(c[i]), Px(c[i + 1]));
    return p;
}

void Polygon::Add(i32 x, i32 y) {
    if (m_count == kMaxPoints)
        return;
    m_x[m_count] = x;
    m_y[m_count] = y;
    ++m_count;
}

bool Polygon::Contains(i32 x, i32 y) const {
    bool inside = false;
    for (i32 i = 0, j = m_count - 1; i < m_count; j = i++) {
        i64 yi = m_y[i], yj = m_y[j];
        // An end exactly at y counts as not above it, so a ray crossing the outline at a corner
        // toggles once. Horizontal edges drop out here, which keeps yj - yi nonzero below.
        if ((yi > y) == (yj > y))
            continue;
        // x < the edge's x at height y, multiplied out by (yj - yi) with its sign.
        i64 lhs = (x - i64(m_x[i])) * (yj - yi);
        i64 rhs = (i64(m_x[j]) - m_x[i]) * (y - yi);
        if (yj > yi ? lhs < rhs : lhs > rhs)
            inside = !inside;
    }
    return inside;
}

Canvas::Canvas(i32 width, i32 height) : m_width(width), m_height(height) {
    m_bytes.Resize(width * height * 4);
    for (i32 i = 0; i < m_bytes.Count(); ++i)
        m_bytes[i] = 0;
}

Rgba Canvas::Get(i32 x, i32 y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return Rgba{};
    const u8* p = &m_bytes[(y * m_width + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
}

void Canvas::Set(i32 x, i32 y, Rgba colour) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    u8* p = &m_bytes[(y * m_width + x) * 4];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
}

void Canvas::Blend(i32 x, i32 y, Rgba colour, i32 coverage) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || coverage <= 0)
        return;
    // Alphas on the scale kFull = 255 x kSamples; colours premultiplied on 255 x kFull.
    constexpr i64 kFull = 255 * kSamples;
    u8* p = &m_bytes[(y * m_width + x) * 4];
    i64 sa = i64(colour.a) * (coverage > kSamples ? kSamples : coverage);
    i64 da = i64(p[3]) * kSamples;
    i64 keep = da * (kFull - sa);  // destination weight, on kFull x kFull
    i64 oa = sa * kFull + keep;    // on kFull x kFull
    // Zero only when both colour and destination are fully transparent; leaving here avoids
    // dividing by zero.
    if (oa == 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
        return;
    }
    const u8 src[3] = {colour.r, colour.g, colour.b};
    for (i32 c = 0; c < 3; ++c) {
        // Dividing by oa turns the premultiplied sum back into straight colour, rounded to
        // nearest. Opaque white at coverage 32 over opaque black has equal weights, so 127.5
        // becomes 128.
        i64 premultiplied = i64(src[c]) * sa * kFull + i64(p[c]) * keep;
        p[c] = u8((premultiplied + oa / 2) / oa);
    }
    p[3] = u8((oa * 255 + kFull * kFull / 2) / (kFull * kFull));
}

void Canvas::Fill(const Shape& shape, Rgba colour) {
    for (i32 y = 0; y < m_height; ++y) {
        for (i32 x = 0; x < m_width; ++x) {
            i32 covered = 0;
            for (i32 sy = 0; sy < kSamplesPerAxis; ++sy) {
                for (i32 sx = 0; sx < kSamplesPerAxis; ++sx)
                    covered += shape.Contains(x * kSub + sx * 2 + 1, y * kSub + sy * 2 + 1);
            }
            Blend(x, y, colour, covered);
        }
    }
}

}  // namespace SkinCanvas
