#pragma once

#include "Geom/Vector.h"

// 3x3 matrices, Mat3 (floats) and DMat3 (doubles): three rows, row-major (element (i, j)
// is scalar 3i + j). Row vectors: p' = p * M (Vec3::MulMat3); MulVec3 is the other product,
// M * v, and so applies the transpose.
//
// Besides the algebra: the covariance of a point set and a closed-form eigen solver for
// symmetric matrices (eigenvalues in descending order, unit eigenvectors). Only Read and
// Write (false at the first short transfer) and the inverse (false for a singular matrix,
// destination untouched) report failure; everything else follows IEEE arithmetic.
namespace Geom {

template <class T>
struct TMat4;
template <class T>
struct TQuat;

template <class T>
struct TMat3 {
    TVec3<T> rows[3];

    TMat3() = default;
    constexpr TMat3(const TVec3<T>& r0, const TVec3<T>& r1, const TVec3<T>& r2) : rows{r0, r1, r2} {}

    static constexpr TMat3 Identity() { return TMat3(TVec3<T>(1, 0, 0), TVec3<T>(0, 1, 0), TVec3<T>(0, 0, 1)); }
    static TMat3 FromDMat3(const TMat3<double>& m)
        requires IsFloat<T>
    {
        return TMat3(Detail::Cast<T>(m.rows[0]), Detail::Cast<T>(m.rows[1]), Detail::Cast<T>(m.rows[2]));
    }
    static TMat3 FromMat3(const TMat3<float>& m)
        requires IsDouble<T>
    {
        return TMat3(Detail::Cast<T>(m.rows[0]), Detail::Cast<T>(m.rows[1]), Detail::Cast<T>(m.rows[2]));
    }
    // Upper-left 3x3 of a 4x4 matrix of either precision (rounded or widened); defined with
    // the 4x4 matrices.
    static inline TMat3 FromMat4(const TMat4<float>& m);
    static inline TMat3 FromDMat4(const TMat4<double>& m);
    static TMat3 FromScale(const TVec3<T>& s) {
        return TMat3(TVec3<T>(s.x, 0, 0), TVec3<T>(0, s.y, 0), TVec3<T>(0, 0, s.z));
    }
    // A right-handed orthonormal basis: a (normalised) becomes one row and b, made
    // orthogonal to it and normalised, the next; the row numbered axis is the cross product
    // of the other two. axis 2: rows 0, 1 = a, b; axis 1: rows 0, 2; anything else: rows 1, 2.
    static TMat3 FromAxes(const TVec3<T>& a, const TVec3<T>& b, i32 axis);
    static TMat3 FromAxesXZ(const TVec3<T>& a, const TVec3<T>& b) { return FromAxes(a, b, 1); }
    // Rotation from yaw (about z), pitch (raising local x towards +z) and roll (about local
    // x), in degrees. FromEuler(a, 0, 0) has rows (cos a, sin a, 0), (-sin a, cos a, 0),
    // (0, 0, 1). ToEuler returns angles from which FromEuler rebuilds rows 0 and 1.
    static TMat3 FromEuler(T yaw, T pitch, T roll);
    TVec3<T> ToEuler() const;

    // Sample covariance of n points (divided by n - 1): -0 everywhere for no points, NaN for
    // one. Every element is its own sum over the points in order, so the result is symmetric.
    static TMat3 Covariance(const TVec3<T>* points, i32 n);
    // Points with their weight in w: weighted means, sums divided by 1 - sum of squared
    // normalised weights; zero for no points.
    static TMat3 WeightedCovariance(const TVec4<T>* points, i32 n);
    // Eigenvalues of a symmetric matrix, largest first, in closed form (no iteration).
    static TVec3<T> SymmetricEigenvalues(const TMat3& a);
    // Unit eigenvectors for the three values (a zero vector where none can be formed);
    // returns 3.
    static i32 SymmetricEigenvectors(const TMat3& a, const TVec3<T>& values, TVec3<T>* out);

    T& operator()(i32 i, i32 j) { return rows[i][j]; }
    const T& operator()(i32 i, i32 j) const { return rows[i][j]; }

    TMat3& Scale(T s) {
        for (TVec3<T>& r : rows)
            r *= s;
        return *this;
    }
    // No change at all when s is 0.
    TMat3& operator/=(T s) {
        if (s != T(0)) {
            for (TVec3<T>& r : rows)
                r = r / s;
        }
        return *this;
    }
    TMat3 operator*(T s) const { return TMat3(rows[0] * s, rows[1] * s, rows[2] * s); }
    // No zero test.
    TMat3 operator/(T s) const { return TMat3(rows[0] / s, rows[1] / s, rows[2] / s); }
    TMat3 operator+(const TMat3& b) const { return TMat3(rows[0] + b.rows[0], rows[1] + b.rows[1], rows[2] + b.rows[2]); }
    TMat3 operator-(const TMat3& b) const { return TMat3(rows[0] - b.rows[0], rows[1] - b.rows[1], rows[2] - b.rows[2]); }
    TMat3& operator+=(const TMat3& b) { return *this = *this + b; }
    TMat3& operator-=(const TMat3& b) { return *this = *this - b; }
    // A * B: row i = sum over k of A[i][k] * row k of B; A applies first.
    TMat3 operator*(const TMat3& b) const {
        TMat3 r;
        for (i32 i = 0; i < 3; ++i)
            r.rows[i] = b.rows[0] * rows[i].x + b.rows[1] * rows[i].y + b.rows[2] * rows[i].z;
        return r;
    }
    TMat3& operator*=(const TMat3& b) { return *this = *this * b; }
    bool operator==(const TMat3& b) const { return rows[0] == b.rows[0] && rows[1] == b.rows[1] && rows[2] == b.rows[2]; }

    // M * v: component i = row i . v.
    TVec3<T> MulVec3(const TVec3<T>& v) const { return TVec3<T>(rows[0].Dot(v), rows[1].Dot(v), rows[2].Dot(v)); }

    TMat3& Transpose() { return *this = Transposed(); }
    TMat3 Transposed() const {
        return TMat3(TVec3<T>(rows[0].x, rows[1].x, rows[2].x), TVec3<T>(rows[0].y, rows[1].y, rows[2].y),
                     TVec3<T>(rows[0].z, rows[1].z, rows[2].z));
    }
    T Determinant() const {
        const TMat3& m = *this;
        return (m(1, 1) * m(2, 2) - m(2, 1) * m(1, 2)) * m(0, 0) + (m(1, 2) * m(2, 0) - m(2, 2) * m(1, 0)) * m(0, 1) +
               (m(1, 0) * m(2, 1) - m(2, 0) * m(1, 1)) * m(0, 2);
    }
    T Trace() const { return rows[0].x + rows[1].y + rows[2].z; }
    // The transposed cofactors: the inverse times the determinant.
    TMat3 Adjugate() const;
    // The adjugate times 1 / determinant. A singular matrix (zero determinant, or one whose
    // reciprocal is not finite) returns false and leaves the destination as it was.
    bool Inverse(TMat3& out) const;
    bool Invert() { return Inverse(*this); }

    bool Read(Stream& s) { return rows[0].Read(s) && rows[1].Read(s) && rows[2].Read(s); }
    bool Write(Stream& s) const { return rows[0].Write(s) && rows[1].Write(s) && rows[2].Write(s); }
};

using Mat3 = TMat3<float>;
using DMat3 = TMat3<double>;

namespace Detail {
template <class T>
TS_FORCEINLINE TVec3<T> MulRowMat3(const TVec3<T>& v, const TMat3<T>& m) {
    return TVec3<T>(v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1),
                    v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2));
}
}  // namespace Detail

template <class T>
inline void TVec3<T>::MulMat3(const TMat3<T>& m)
    requires IsFloat<T>
{
    *this = Detail::MulRowMat3(*this, m);
}

template <class T>
inline void TVec3<T>::MulDMat3(const TMat3<T>& m)
    requires IsDouble<T>
{
    *this = Detail::MulRowMat3(*this, m);
}

extern template struct TMat3<float>;
extern template struct TMat3<double>;

}  // namespace Geom
