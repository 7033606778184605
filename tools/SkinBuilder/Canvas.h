#pragma once

#include "Core/Array.h"
#include "Core/Types.h"

#include <initializer_list>

// A small RGBA picture (straight alpha, bytes r, g, b, a per pixel) drawn with filled
// shapes. A shape's coverage of a pixel is counted on an 8 x 8 grid of samples, and all
// geometry and blending is integer arithmetic: the same calls give the same bytes on
// every compiler and machine.
//
// Geometry is in sixteenths of a pixel (kSub units; Px converts): pixel (x, y) covers
// [16x, 16x + 16) x [16y, 16y + 16), and its samples lie at the odd sixteenths, so a
// shape edge on a whole or half pixel never passes through a sample.
namespace SkinCanvas {

constexpr i32 kSub = 16;
constexpr i32 kSamplesPerAxis = 8;
constexpr i32 kSamples = kSamplesPerAxis * kSamplesPerAxis;

// Pixels (with halves and quarters) to geometry units.
constexpr i32 Px(double pixels) { return i32(pixels * kSub + (pixels < 0 ? -0.5 : 0.5)); }

struct Rgba {
    u8 r = 0, g = 0, b = 0, a = 0;
};

// From 0xRRGGBB and an alpha byte.
constexpr Rgba Hex(u32 rgb, u8 alpha = 255) { return Rgba{u8(rgb >> 16), u8(rgb >> 8), u8(rgb), alpha}; }

class Shape {
public:
    virtual ~Shape() = default;
    // Whether the sample point (in geometry units) lies inside.
    virtual bool Contains(i32 x, i32 y) const = 0;
};

// The rectangle [x0, x1) x [y0, y1) with its corners rounded by radius r (0: square).
class RoundRect : public Shape {
public:
    RoundRect(i32 x0, i32 y0, i32 x1, i32 y1, i32 r) : m_x0(x0), m_y0(y0), m_x1(x1), m_y1(y1), m_r(r) {}
    bool Contains(i32 x, i32 y) const override;

private:
    i32 m_x0, m_y0, m_x1, m_y1, m_r;
};

// Where both shapes are (neither is owned).
class Intersection : public Shape {
public:
    Intersection(const Shape& a, const Shape& b) : m_a(a), m_b(b) {}
    bool Contains(i32 x, i32 y) const override { return m_a.Contains(x, y) && m_b.Contains(x, y); }

private:
    const Shape& m_a;
    const Shape& m_b;
};

// A closed polygon under the even-odd rule; up to kMaxPoints corners.
class Polygon : public Shape {
public:
    static constexpr i32 kMaxPoints = 24;

    Polygon() = default;
    // Pairs of coordinates in pixels: Polygon::FromPixels({x0, y0, x1, y1, ...}).
    static Polygon FromPixels(std::initializer_list<double> coordinates);
    void Add(i32 x, i32 y);
    bool Contains(i32 x, i32 y) const override;

private:
    i32 m_x[kMaxPoints] = {};
    i32 m_y[kMaxPoints] = {};
    i32 m_count = 0;
};

class Canvas {
public:
    // Transparent black.
    Canvas(i32 width, i32 height);

    i32 Width() const { return m_width; }
    i32 Height() const { return m_height; }
    // Bytes r, g, b, a row by row.
    const Array<u8>& Bytes() const { return m_bytes; }

    Rgba Get(i32 x, i32 y) const;
    void Set(i32 x, i32 y, Rgba colour);
    // Composites the colour over the picture where the shape covers it.
    void Fill(const Shape& shape, Rgba colour);
    // One pixel of the colour composited with coverage (0..kSamples) over the picture.
    void Blend(i32 x, i32 y, Rgba colour, i32 coverage);

private:
    i32 m_width;
    i32 m_height;
    Array<u8> m_bytes;
};

}  // namespace SkinCanvas
