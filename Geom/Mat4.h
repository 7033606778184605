#pragma once

#include "Geom/Mat3.h"

// 4x4 matrices, Mat4 (floats) and DMat4 (doubles): four rows, row-major (element (i, j) is
// scalar 4i + j). Row vectors: p' = p * M, so an affine matrix keeps its translation in
// row 3 (elements 12, 13, 14) with element 15 = 1, and A * B applies A first.
//
// Projections map to a left-handed clip space looking along +z with depth in [-1, 1] (near
// plane -1, far plane +1); a perspective matrix puts z into w. Degenerate projection
// arguments give the identity. The inverses refuse a singular matrix: they return false and
// leave the destination as it was. Read and Write return false at the first short transfer.
// Everything else follows IEEE arithmetic without a report.
namespace Geom {

template <class T>
struct TQuat;

template <class T>
struct TMat4 {
    TVec4<T> rows[4];

    TMat4() = default;
    constexpr TMat4(const TVec4<T>& r0, const TVec4<T>& r1, const TVec4<T>& r2, const TVec4<T>& r3)
        : rows{r0, r1, r2, r3} {}

    static constexpr TMat4 Identity() {
        return TMat4(TVec4<T>(1, 0, 0, 0), TVec4<T>(0, 1, 0, 0), TVec4<T>(0, 0, 1, 0), TVec4<T>(0, 0, 0, 1));
    }
    // Rows 0-2 from the 3x3 with 0 appended, row 3 = (0, 0, 0, 1); either precision.
    static TMat4 FromMat3(const TMat3<float>& m) { return FromMat3Rows(m); }
    static TMat4 FromDMat3(const TMat3<double>& m) { return FromMat3Rows(m); }
    static TMat4 FromDMat4(const TMat4<double>& m)
        requires IsFloat<T>
    {
        TMat4 r;
        for (i32 i = 0; i < 4; ++i)
            r.rows[i] = Detail::Cast<T>(m.rows[i]);
        return r;
    }
    static TMat4 FromMat4(const TMat4<float>& m)
        requires IsDouble<T>
    {
        TMat4 r;
        for (i32 i = 0; i < 4; ++i)
            r.rows[i] = Detail::Cast<T>(m.rows[i]);
        return r;
    }
    // Rows 0-2 from the 3x3 with 0 appended, row 3 = (t, 1).
    static TMat4 FromMat3Translation(const TMat3<T>& m, const TVec3<T>& t)
        requires IsFloat<T>
    {
        return FromMat3Rows(m).SetTranslation(t);
    }
    static TMat4 FromDMat3Translation(const TMat3<T>& m, const TVec3<T>& t)
        requires IsDouble<T>
    {
        return FromMat3Rows(m).SetTranslation(t);
    }
    TMat3<T> GetMat3() const
        requires IsFloat<T>
    {
        return TMat3<T>(rows[0].Xyz(), rows[1].Xyz(), rows[2].Xyz());
    }
    TMat3<T> GetDMat3() const
        requires IsDouble<T>
    {
        return TMat3<T>(rows[0].Xyz(), rows[1].Xyz(), rows[2].Xyz());
    }

    // Orthographic projection of the box [x0, x1] x [y0, y1] x [n, f]: x0 goes to -1 and x1
    // to +1, y0 to +1 and y1 to -1 (so (0, 0, w, h) puts the top-left pixel corner at
    // (-1, 1)), n to -1 and f to +1. The identity when any extent is zero.
    static TMat4 Ortho(T x0, T y0, T x1, T y1, T n, T f);
    // Perspective frustum, arguments in Ortho's order; the identity when n = f, t = b,
    // l = r, n <= 0 or f <= 0.
    static TMat4 Frustum(T l, T t, T r, T b, T n, T f);
    // Symmetric frustum from a vertical (Perspective) or horizontal field of view in degrees,
    // divided by zoom; the identity for degenerate arguments.
    static TMat4 Perspective(T fovDegrees, T aspect, T n, T f, T zoom);
    static TMat4 PerspectiveHorizontal(T fovDegrees, T aspect, T n, T f, T zoom);
    // Replaces the near plane of a projection (column 3 = (0, 0, 1, 0)) by the view-space
    // plane (a, b, c, d).
    static TMat4 ObliqueNearPlane(const TMat4& projection, const TVec4<T>& plane);
    // Horizontal field of view for a zoom (90 degrees at aspect 4/3 and zoom 1), and the
    // vertical one, which ignores aspect.
    static T FovFromZoom(T aspect, T zoom);
    static T VerticalFovFromZoom(T aspect, T zoom);

    // Rotation by yaw, pitch and roll in degrees (as Mat3::FromEuler), no translation.
    static TMat4 FromEuler(T yaw, T pitch, T roll);
    // Rotation q with column j scaled by s[j], translation t.
    static TMat4 Compose(const TQuat<T>& q, const TVec3<T>& t, const TVec3<T>& s);
    // The inverse of Compose for positive scales; returns the rotation.
    TQuat<T> Decompose(TQuat<T>& q, TVec3<T>& t, TVec3<T>& s) const;

    T& operator()(i32 i, i32 j) { return rows[i][j]; }
    const T& operator()(i32 i, i32 j) const { return rows[i][j]; }
    T* Data() { return &rows[0].x; }
    const T* Data() const { return &rows[0].x; }

    // Row 3 becomes (t, 1).
    TMat4& SetTranslation(const TVec3<T>& t) {
        rows[3] = TVec4<T>(t, 1);
        return *this;
    }
    TMat4& Scale(T s) {
        for (TVec4<T>& r : rows)
            r = r * s;
        return *this;
    }
    // No change at all when s is 0.
    TMat4& operator/=(T s) {
        if (s != T(0)) {
            for (TVec4<T>& r : rows)
                r = TVec4<T>(r.x / s, r.y / s, r.z / s, r.w / s);
        }
        return *this;
    }
    TMat4 operator*(T s) const { return TMat4(*this).Scale(s); }
    // No zero test.
    TMat4 operator/(T s) const {
        TMat4 m;
        for (i32 i = 0; i < 4; ++i)
            m.rows[i] = TVec4<T>(rows[i].x / s, rows[i].y / s, rows[i].z / s, rows[i].w / s);
        return m;
    }
    TMat4 operator+(const TMat4& b) const {
        return TMat4(rows[0] + b.rows[0], rows[1] + b.rows[1], rows[2] + b.rows[2], rows[3] + b.rows[3]);
    }
    TMat4 operator-(const TMat4& b) const {
        return TMat4(rows[0] - b.rows[0], rows[1] - b.rows[1], rows[2] - b.rows[2], rows[3] - b.rows[3]);
    }
    TMat4& operator+=(const TMat4& b) { return *this = *this + b; }
    TMat4& operator-=(const TMat4& b) { return *this = *this - b; }
    // A * B: row i = sum over k of A[i][k] * row k of B; A applies first.
    TS_FORCEINLINE TMat4 operator*(const TMat4& b) const {
        TMat4 r;
        for (i32 i = 0; i < 4; ++i) {
            const TVec4<T>& a = rows[i];
            r.rows[i] = TVec4<T>(a.x * b.rows[0].x + a.y * b.rows[1].x + a.z * b.rows[2].x + a.w * b.rows[3].x,
                                 a.x * b.rows[0].y + a.y * b.rows[1].y + a.z * b.rows[2].y + a.w * b.rows[3].y,
                                 a.x * b.rows[0].z + a.y * b.rows[1].z + a.z * b.rows[2].z + a.w * b.rows[3].z,
                                 a.x * b.rows[0].w + a.y * b.rows[1].w + a.z * b.rows[2].w + a.w * b.rows[3].w);
        }
        return r;
    }
    TMat4& operator*=(const TMat4& b) { return *this = *this * b; }
    bool operator==(const TMat4& b) const {
        return rows[0] == b.rows[0] && rows[1] == b.rows[1] && rows[2] == b.rows[2] && rows[3] == b.rows[3];
    }

    // p * M for a point (p, 1), without the division by w.
    TVec4<T> TransformPoint(const TVec3<T>& p) const {
        return rows[0] * p.x + rows[1] * p.y + rows[2] * p.z + rows[3];
    }

    TMat4& Transpose() { return *this = Transposed(); }
    TMat4 Transposed() const {
        TMat4 m;
        for (i32 i = 0; i < 4; ++i)
            for (i32 j = 0; j < 4; ++j)
                m(j, i) = (*this)(i, j);
        return m;
    }
    T Determinant() const;
    T Trace() const { return rows[0].x + rows[1].y + rows[2].z + rows[3].w; }
    // The inverse times the determinant.
    TMat4 Adjugate() const;
    // General inverse by complementary 2x2 minors, one division.
    bool Inverse(TMat4& out) const;
    bool Invert() { return Inverse(*this); }
    // Affine inverse of [R 0; t 1] (column 3 is ignored and becomes (0, 0, 0, 1)): R^-1 and
    // -t * R^-1. False when R is singular.
    bool AffineInverse(TMat4& out) const;
    bool InvertAffine() { return AffineInverse(*this); }
    // Affine inverse with the translation in column 3 (rows 0-2 = [R | t], row 3 ignored):
    // rows 0-2 = [R^-1 | -R^-1 t], row 3 = (0, 0, 0, 1). False when R is singular.
    bool AffineInverse3x4(TMat4& out) const;
    bool InvertAffine3x4() { return AffineInverse3x4(*this); }

    bool Read(Stream& s) { return rows[0].Read(s) && rows[1].Read(s) && rows[2].Read(s) && rows[3].Read(s); }
    bool Write(Stream& s) const {
        return rows[0].Write(s) && rows[1].Write(s) && rows[2].Write(s) && rows[3].Write(s);
    }

private:
    template <class S>
    static TMat4 FromMat3Rows(const TMat3<S>& m) {
        TMat4 r = Identity();
        for (i32 i = 0; i < 3; ++i)
            r.rows[i] = TVec4<T>(T(m(i, 0)), T(m(i, 1)), T(m(i, 2)), 0);
        return r;
    }
};

using Mat4 = TMat4<float>;
using DMat4 = TMat4<double>;

template <class T>
inline TMat3<T> TMat3<T>::FromMat4(const TMat4<float>& m) {
    return TMat3(TVec3<T>(T(m(0, 0)), T(m(0, 1)), T(m(0, 2))), TVec3<T>(T(m(1, 0)), T(m(1, 1)), T(m(1, 2))),
                 TVec3<T>(T(m(2, 0)), T(m(2, 1)), T(m(2, 2))));
}

template <class T>
inline TMat3<T> TMat3<T>::FromDMat4(const TMat4<double>& m) {
    return TMat3(TVec3<T>(T(m(0, 0)), T(m(0, 1)), T(m(0, 2))), TVec3<T>(T(m(1, 0)), T(m(1, 1)), T(m(1, 2))),
                 TVec3<T>(T(m(2, 0)), T(m(2, 1)), T(m(2, 2))));
}

extern template struct TMat4<float>;
extern template struct TMat4<double>;

}  // namespace Geom
