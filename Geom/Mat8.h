#pragma once

#include "Core/Types.h"

// The 8x8 block arithmetic of a transform codec: Mat8 holds eight Vec8 rows of floats,
// row-major (element (r, c) is float 8r + c). Matrix-vector products take the vector as a
// column. Besides the arithmetic: the orthonormal DCT-II basis (the forward 2-D transform of
// a block X is T X T'), quantisation tables from a quality level, and the reordering of 64
// coefficients between row-major order and a scan order (the JPEG zig-zag, or the radial
// order: by r^2 + c^2, ties by the smaller row).
namespace Geom {

struct Vec8 {
    float v[8];

    float& operator[](i32 i) { return v[i]; }
    const float& operator[](i32 i) const { return v[i]; }
};

struct Mat8 {
    Vec8 rows[8];

    float* Data() { return &rows[0].v[0]; }
    const float* Data() const { return &rows[0].v[0]; }
    float& operator()(i32 r, i32 c) { return rows[r].v[c]; }
    const float& operator()(i32 r, i32 c) const { return rows[r].v[c]; }

    Mat8& operator*=(float s);
    Mat8 operator*(float s) const;
    // No change at all when s is 0.
    Mat8& operator/=(float s);
    // No zero test.
    Mat8 operator/(float s) const;
    Mat8& operator+=(const Mat8& b);
    Mat8 operator+(const Mat8& b) const;
    Mat8& operator-=(const Mat8& b);
    Mat8 operator-(const Mat8& b) const;
    // out = a b; out may be a or b.
    static void Mul(Mat8& out, const Mat8& a, const Mat8& b);
    // this = this b; b may be this.
    Mat8& operator*=(const Mat8& b);
    Vec8 MulVec8(const Vec8& v) const;
    Mat8& MulElementwise(const Mat8& b);
    // No zero test (b is a quantisation table).
    Mat8& DivElementwise(const Mat8& b);
    Mat8& Transpose();
    void Transposed(Mat8& out) const;

    // Row u is the u-th DCT-II basis function.
    Mat8& SetDctBasis();
    // The luminance (chroma false) or chrominance base table scaled for quality 1..100
    // (clamped), rounded, each entry in 1..255.
    Mat8& SetQuantization(i32 quality, bool chroma);
    // out[scan position of n] = in[n] for the 64 row-major entries of in.
    static void ZigZag(Mat8& out, const float* in, bool jpegOrder);
    // this[n] = in[scan position of n].
    Mat8& FromZigZag(const float* in, bool jpegOrder);

    // Scan position of every row-major index.
    static const u8 kJpegOrder[64];
    static const u8 kRadialOrder[64];
    static const u8 kLuminanceTable[64];
    static const u8 kChrominanceTable[64];
};

}  // namespace Geom
