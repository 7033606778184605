/*
 * Implements 8x8 block arithmetic and the tables and reorderings of a transform codec. A block
 * goes through Mul with the DCT basis and its transpose, is divided elementwise by a quantisation
 * table and laid out by ZigZag; FromZigZag, MulElementwise and the transposed products lead back.
 * Nothing here rounds the quotients, so that step belongs to the caller. Products and reorderings
 * build their result in a local first, which lets source and destination overlap.
 */
#include "Geom/Mat8.h"

#include <math.h>
#include <string.h>

namespace Geom {

// Indexed by row-major position, not by scan position: entry 8 (row 1, column 0) is 2, so that
// coefficient comes third. Each of 0..63 must occur exactly once, or ZigZag would leave a slot of
// its buffer unset.
const u8 Mat8::kJpegOrder[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,
};

// The same indexing and the same once-only rule as kJpegOrder. Distance 25 shows the ties: (0, 5),
// (3, 4), (4, 3) and (5, 0) take positions 22 to 25.
const u8 Mat8::kRadialOrder[64] = {
    0,  1,  4,  9,  15, 22, 33, 43,  //
    2,  3,  6,  11, 17, 26, 35, 45,  //
    5,  7,  8,  13, 20, 28, 37, 50,  //
    10, 12, 14, 19, 23, 31, 41, 52,  //
    16, 18, 21, 24, 30, 39, 48, 56,  //
    25, 27, 29, 32, 40, 46, 54, 59,  //
    34, 36, 38, 42, 49, 55, 58, 61,  //
    44, 47, 51, 53, 57, 60, 62, 63,
};

// Quality 50 uses the base tables unscaled.
const u8 Mat8::kLuminanceTable[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};

const u8 Mat8::kChrominanceTable[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,
};

Mat8& Mat8::operator*=(float s) {
    float* e = Data();
    for (i32 i = 0; i < 64; ++i)
        e[i] *= s;
    return *this;
}

Mat8 Mat8::operator*(float s) const {
    Mat8 r = *this;
    return r *= s;
}

Mat8& Mat8::operator/=(float s) {
    if (s == 0.0f)
        return *this;
    float* e = Data();
    for (i32 i = 0; i < 64; ++i)
        e[i] /= s;
    return *this;
}

// Has its own loop because operator/= would skip a zero divisor; here that yields infinities or
// NaN.
Mat8 Mat8::operator/(float s) const {
    Mat8 r = *this;
    float* e = r.Data();
    for (i32 i = 0; i < 64; ++i)
        e[i] /= s;
    return r;
}

Mat8& Mat8::operator+=(const Mat8& b) {
    float* e = Data();
    const float* f = b.Data();
    for (i32 i = 0; i < 64; ++i)
        e[i] += f[i];
    return *this;
}

Mat8 Mat8::operator+(const Mat8& b) const {
    Mat8 r = *this;
    return r += b;
}

Mat8& Mat8::operator-=(const Mat8& b) {
    float* e = Data();
    const float* f = b.Data();
    for (i32 i = 0; i < 64; ++i)
        e[i] -= f[i];
    return *this;
}

Mat8 Mat8::operator-(const Mat8& b) const {
    Mat8 r = *this;
    return r -= b;
}

// The sum goes into r because writing straight into out would destroy elements of a or b that
// later sums still read.
void Mat8::Mul(Mat8& out, const Mat8& a, const Mat8& b) {
    Mat8 r;
    for (i32 i = 0; i < 8; ++i) {
        for (i32 j = 0; j < 8; ++j) {
            float s = 0.0f;
            for (i32 k = 0; k < 8; ++k)
                s += a(i, k) * b(k, j);
            r(i, j) = s;
        }
    }
    out = r;
}

Mat8& Mat8::operator*=(const Mat8& b) {
    Mul(*this, *this, b);
    return *this;
}

Vec8 Mat8::MulVec8(const Vec8& v) const {
    Vec8 w;
    for (i32 r = 0; r < 8; ++r) {
        float s = 0.0f;
        for (i32 k = 0; k < 8; ++k)
            s += (*this)(r, k) * v[k];
        w[r] = s;
    }
    return w;
}

Mat8& Mat8::MulElementwise(const Mat8& b) {
    float* e = Data();
    const float* f = b.Data();
    for (i32 i = 0; i < 64; ++i)
        e[i] *= f[i];
    return *this;
}

// A zero in b gives infinity or NaN; tables from SetQuantization have no entry below 1.
Mat8& Mat8::DivElementwise(const Mat8& b) {
    float* e = Data();
    const float* f = b.Data();
    for (i32 i = 0; i < 64; ++i)
        e[i] /= f[i];
    return *this;
}

Mat8& Mat8::Transpose() {
    for (i32 r = 0; r < 8; ++r) {
        // Starting above the diagonal swaps each pair once; a full loop would swap it back.
        for (i32 c = r + 1; c < 8; ++c) {
            float t = (*this)(r, c);
            (*this)(r, c) = (*this)(c, r);
            (*this)(c, r) = t;
        }
    }
    return *this;
}

void Mat8::Transposed(Mat8& out) const {
    Mat8 r = *this;
    out = r.Transpose();
}

Mat8& Mat8::SetDctBasis() {
    const double pi = 3.14159265358979323846;
    for (i32 u = 0; u < 8; ++u) {
        // These factors are sqrt(1/8) and sqrt(2/8). They give each row unit length, as in row 0,
        // where 8 * 0.125 = 1, so the transpose undoes the transform.
        double c = u == 0 ? 0.35355339059327373 : 0.5;
        for (i32 x = 0; x < 8; ++x)
            (*this)(u, x) = float(c * cos((2 * x + 1) * u * pi / 16.0));
    }
    return *this;
}

Mat8& Mat8::SetQuantization(i32 quality, bool chroma) {
    i32 q = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    // Quality 25 doubles the table and 75 halves it. The clamp to at least 1 keeps the division
    // away from zero.
    float f = q < 50 ? 50.0f / float(q) : (q > 50 ? float(100 - q) / 50.0f : 1.0f);
    const u8* base = chroma ? kChrominanceTable : kLuminanceTable;
    float* e = Data();
    for (i32 i = 0; i < 64; ++i) {
        float p = float(base[i]) * f;
        // Adding a half before truncation rounds to nearest: 11 at quality 75 gives 5.5 and
        // becomes 6.
        i32 v = i32(signbit(p) ? p - 0.5f : p + 0.5f);
        // At quality 100 the factor is 0, so the lower limit turns every entry into 1; at quality
        // 1 a base of 16 gives 800 and is cut to 255.
        e[i] = float(v < 1 ? 1 : (v > 255 ? 255 : v));
    }
    return *this;
}

// Scatters through the table: in[8] lands at scan position 2 in JPEG order. The local buffer
// allows in to point into out.
void Mat8::ZigZag(Mat8& out, const float* in, bool jpegOrder) {
    const u8* order = jpegOrder ? kJpegOrder : kRadialOrder;
    float scan[64];
    for (i32 n = 0; n < 64; ++n)
        scan[order[n]] = in[n];
    memcpy(out.Data(), scan, sizeof(scan));
}

// Gathers through the table that ZigZag scatters through, so it restores the block only when
// jpegOrder is the same in both calls.
Mat8& Mat8::FromZigZag(const float* in, bool jpegOrder) {
    const u8* order = jpegOrder ? kJpegOrder : kRadialOrder;
    float rowMajor[64];
    for (i32 n = 0; n < 64; ++n)
        rowMajor[n] = in[order[n]];
    memcpy(Data(), rowMajor, sizeof(rowMajor));
    return *this;
}

}  // namespace Geom
