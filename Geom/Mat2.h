#pragma once

#include "Geom/Vector.h"

// 2x2 matrices, Mat2 (floats) and DMat2 (doubles): two rows, row-major (element (i, j) is
// scalar 2i + j). Row vectors: p' = p * M (Vec2::MulMat2); MulVec2 is the other product,
// M * v. Plain values; no member reports failure except Read, Write (false at the first
// short transfer) and the inverses, which refuse a singular matrix.
namespace Geom {

template <class T>
struct TMat2 {
    TVec2<T> rows[2];

    TMat2() = default;
    constexpr TMat2(const TVec2<T>& r0, const TVec2<T>& r1) : rows{r0, r1} {}

    static constexpr TMat2 Identity() { return TMat2(TVec2<T>(1, 0), TVec2<T>(0, 1)); }
    static TMat2 FromDMat2(const TMat2<double>& m)
        requires IsFloat<T>
    {
        return TMat2(Detail::Cast<T>(m.rows[0]), Detail::Cast<T>(m.rows[1]));
    }
    static TMat2 FromMat2(const TMat2<float>& m)
        requires IsDouble<T>
    {
        return TMat2(Detail::Cast<T>(m.rows[0]), Detail::Cast<T>(m.rows[1]));
    }
    static TMat2 FromScale(const TVec2<T>& s) { return TMat2(TVec2<T>(s.x, 0), TVec2<T>(0, s.y)); }
    // Rotation: p * M turns p counter-clockwise by degrees (y up); 0 gives exactly the identity.
    static TMat2 FromAngle(T degrees);
    // Row 0 = d / |d| (d itself when |d| is 0), row 1 = row 0 turned a quarter left.
    static TMat2 FromDirection(const TVec2<T>& d);
    // Sample covariance (divided by n - 1): zero for no points, NaN for one.
    static TMat2 Covariance(const TVec2<T>* points, i32 n);

    T& operator()(i32 i, i32 j) { return rows[i][j]; }
    const T& operator()(i32 i, i32 j) const { return rows[i][j]; }

    TMat2& Scale(T s) {
        rows[0] *= s;
        rows[1] *= s;
        return *this;
    }
    // No change at all when s is 0.
    TMat2& operator/=(T s) {
        if (s != T(0)) {
            rows[0] = rows[0] / s;
            rows[1] = rows[1] / s;
        }
        return *this;
    }
    TMat2 operator*(T s) const { return TMat2(rows[0] * s, rows[1] * s); }
    // No zero test.
    TMat2 operator/(T s) const { return TMat2(rows[0] / s, rows[1] / s); }
    TMat2 operator+(const TMat2& b) const { return TMat2(rows[0] + b.rows[0], rows[1] + b.rows[1]); }
    TMat2 operator-(const TMat2& b) const { return TMat2(rows[0] - b.rows[0], rows[1] - b.rows[1]); }
    TMat2& operator+=(const TMat2& b) { return *this = *this + b; }
    TMat2& operator-=(const TMat2& b) { return *this = *this - b; }
    // A * B: A applies first.
    TMat2 operator*(const TMat2& b) const {
        const TMat2& a = *this;
        return TMat2(TVec2<T>(a(0, 0) * b(0, 0) + a(0, 1) * b(1, 0), a(0, 0) * b(0, 1) + a(0, 1) * b(1, 1)),
                     TVec2<T>(a(1, 0) * b(0, 0) + a(1, 1) * b(1, 0), a(1, 0) * b(0, 1) + a(1, 1) * b(1, 1)));
    }
    TMat2& operator*=(const TMat2& b) { return *this = *this * b; }
    bool operator==(const TMat2& b) const { return rows[0] == b.rows[0] && rows[1] == b.rows[1]; }

    // M * v.
    TVec2<T> MulVec2(const TVec2<T>& v) const {
        return TVec2<T>(rows[0].x * v.x + rows[0].y * v.y, rows[1].x * v.x + rows[1].y * v.y);
    }

    TMat2& Transpose() {
        T t = rows[0].y;
        rows[0].y = rows[1].x;
        rows[1].x = t;
        return *this;
    }
    TMat2 Transposed() const { return TMat2(*this).Transpose(); }
    T Determinant() const { return rows[0].x * rows[1].y - rows[1].x * rows[0].y; }
    T Trace() const { return rows[0].x + rows[1].y; }
    TMat2 Adjugated() const { return TMat2(TVec2<T>(rows[1].y, -rows[0].y), TVec2<T>(-rows[1].x, rows[0].x)); }
    TMat2& Adjugate() { return *this = Adjugated(); }
    // The adjugate times 1 / determinant. A singular matrix (zero determinant, or one whose
    // reciprocal is not finite) returns false and leaves the destination as it was.
    bool Inverse(TMat2& out) const;
    bool Invert() { return Inverse(*this); }

    bool Read(Stream& s) { return rows[0].Read(s) && rows[1].Read(s); }
    bool Write(Stream& s) const { return rows[0].Write(s) && rows[1].Write(s); }
};

using Mat2 = TMat2<float>;
using DMat2 = TMat2<double>;

template <class T>
inline void TVec2<T>::MulMat2(const TMat2<T>& m)
    requires IsFloat<T>
{
    *this = TVec2<T>(x * m(0, 0) + y * m(1, 0), x * m(0, 1) + y * m(1, 1));
}

template <class T>
inline void TVec2<T>::MulDMat2(const TMat2<T>& m)
    requires IsDouble<T>
{
    *this = TVec2<T>(x * m(0, 0) + y * m(1, 0), x * m(0, 1) + y * m(1, 1));
}

extern template struct TMat2<float>;
extern template struct TMat2<double>;

}  // namespace Geom
