/*
 * Evaluates determinants, inverses and projections of 4x4 matrices and instantiates them for float
 * and double. The general determinant, adjugate and inverse share one set of 2x2 minors, while the
 * affine inverses go through the 3x3 inverse and then carry the translation across. Both
 * field-of-view forms reduce to a half height on the near plane and end, like the free frustum, in
 * FrustumMatrix, which divides without tests, so degenerate arguments must be caught before it.
 * The inverses finish reading the source before writing the destination, so both may be the same
 * matrix.
 */
#include "Geom/Mat4.h"

#include <string.h>

namespace Geom {

namespace {

// Four lanes of a scalar (vector instructions where the target has them).
template <class T>
struct Lanes;
template <>
struct Lanes<float> {
    typedef float V __attribute__((vector_size(16)));
};
template <>
struct Lanes<double> {
    typedef double V __attribute__((vector_size(32)));
};

// The twelve 2x2 minors of rows 0-1 (s) and rows 2-3 (c) that the Laplace expansion by
// complementary minors pairs up.
template <class T>
struct Minors {
    T s[6], c[6];

    explicit Minors(const TMat4<T>& m) {
        const TVec4<T>&a0 = m.rows[0], &a1 = m.rows[1], &a2 = m.rows[2], &a3 = m.rows[3];
        s[0] = a0.x * a1.y - a1.x * a0.y;
        s[1] = a0.x * a1.z - a1.x * a0.z;
        s[2] = a0.x * a1.w - a1.x * a0.w;
        s[3] = a0.y * a1.z - a1.y * a0.z;
        s[4] = a0.y * a1.w - a1.y * a0.w;
        s[5] = a0.z * a1.w - a1.z * a0.w;
        c[5] = a2.z * a3.w - a3.z * a2.w;
        c[4] = a2.y * a3.w - a3.y * a2.w;
        c[3] = a2.y * a3.z - a3.y * a2.z;
        c[2] = a2.x * a3.w - a3.x * a2.w;
        c[1] = a2.x * a3.z - a3.x * a2.z;
        c[0] = a2.x * a3.y - a3.x * a2.y;
    }

    // Each minor pairs with the one on the other two columns, so the indices add up to 5. For
    // diag(2, 3, 4, 5) only s[0] = 6 and c[5] = 20 are non-zero, giving 120.
    T Determinant() const { return s[0] * c[5] - s[1] * c[4] + s[2] * c[3] + s[3] * c[2] - s[4] * c[1] + s[5] * c[0]; }

    // The transposed cofactors times k. Rows are formed four elements at a time (the same
    // products, sums and signs as element by element, so the results are identical).
    TMat4<T> Adjugate(const TMat4<T>& m, T k) const {
        using V = typename Lanes<T>::V;
        const TVec4<T>&a0 = m.rows[0], &a1 = m.rows[1], &a2 = m.rows[2], &a3 = m.rows[3];
        const V plus = {1, -1, 1, -1};
        // Lane j is column j of the result, which leaves out source row j: it takes the other row
        // of that pair (order 1, 0, 3, 2) and the minors of the opposite pair. The alternating
        // cofactor signs are folded in here.
        const V x = V{a1.x, a0.x, a3.x, a2.x} * plus, y = V{a1.y, a0.y, a3.y, a2.y} * plus;
        const V z = V{a1.z, a0.z, a3.z, a2.z} * plus, w = V{a1.w, a0.w, a3.w, a2.w} * plus;
        const V p0 = {c[0], c[0], s[0], s[0]}, p1 = {c[1], c[1], s[1], s[1]}, p2 = {c[2], c[2], s[2], s[2]};
        const V p3 = {c[3], c[3], s[3], s[3]}, p4 = {c[4], c[4], s[4], s[4]}, p5 = {c[5], c[5], s[5], s[5]};
        V r[4];
        r[0] = (y * p5 - z * p4 + w * p3) * k;
        r[1] = (-x * p5 + z * p2 - w * p1) * k;
        r[2] = (x * p4 - y * p2 + w * p0) * k;
        r[3] = (-x * p3 + y * p1 - z * p0) * k;
        TMat4<T> out;
        static_assert(sizeof(V) == sizeof(TVec4<T>));
        memcpy(static_cast<void*>(out.rows), r, sizeof(r));
        return out;
    }
};

// The frustum with the given extents; arguments already checked.
template <class T>
TMat4<T> FrustumMatrix(T l, T t, T r, T b, T n, T f) {
    TMat4<T> m = TMat4<T>::Identity();
    m(0, 0) = (n + n) / (r - l);
    m(1, 1) = (n + n) / (t - b);
    m(2, 0) = (l + r) / (r - l);
    m(2, 1) = (t + b) / (t - b);
    // With n = 1 and f = 3 this is 2 and element (3, 2) is -3: z = 1 gives -1 / 1 = -1, z = 3
    // gives 3 / 3 = 1.
    m(2, 2) = (n + f) / (f - n);
    m(2, 3) = 1;
    m(3, 2) = f * T(-2) * n / (f - n);
    m(3, 3) = 0;
    return m;
}

// Perspective with the half height at distance 1 already divided as each form wants.
template <class T>
TMat4<T> SymmetricPerspective(T t, T aspect, T n, T f) {
    T r = aspect * t;
    // A value equal to its own negative is zero, so this catches a zero height or width. The
    // callers have already excluded n = f.
    if (t == -t || n <= T(0) || f <= T(0) || r == -r)
        return TMat4<T>::Identity();
    return FrustumMatrix(-r, t, r, -t, n, f);
}

template <class T>
T Sign(T v) {
    return T((v > T(0) ? 1 : 0) - (v < T(0) ? 1 : 0));
}

}  // namespace

template <class T>
T TMat4<T>::Determinant() const {
    return Minors<T>(*this).Determinant();
}

template <class T>
TMat4<T> TMat4<T>::Adjugate() const {
    return Minors<T>(*this).Adjugate(*this, T(1));
}

template <class T>
bool TMat4<T>::Inverse(TMat4& out) const {
    Minors<T> m(*this);
    T inv;
    // The test comes before out is touched; inv then scales the adjugate, so no element needs its
    // own division.
    if (!Detail::InvertibleDeterminant(m.Determinant(), &inv))
        return false;
    out = m.Adjugate(*this, inv);
    return true;
}

template <class T>
bool TMat4<T>::AffineInverse(TMat4& out) const {
    TMat3<T> r(rows[0].Xyz(), rows[1].Xyz(), rows[2].Xyz());
    TMat3<T> ri;
    if (!r.Inverse(ri))
        return false;
    TVec3<T> t;
    // The translation is computed before out is written, because InvertAffine passes this matrix
    // as out and row 3 would be lost.
    t.x = -rows[3].x * ri(0, 0) - rows[3].y * ri(1, 0) - rows[3].z * ri(2, 0);
    t.y = -rows[3].x * ri(0, 1) - rows[3].y * ri(1, 1) - rows[3].z * ri(2, 1);
    t.z = -rows[3].x * ri(0, 2) - rows[3].y * ri(1, 2) - rows[3].z * ri(2, 2);
    for (i32 i = 0; i < 3; ++i)
        out.rows[i] = TVec4<T>(ri.rows[i], 0);
    out.rows[3] = TVec4<T>(t, 1);
    return true;
}

template <class T>
bool TMat4<T>::AffineInverse3x4(TMat4& out) const {
    TMat3<T> r(rows[0].Xyz(), rows[1].Xyz(), rows[2].Xyz());
    TMat3<T> ri;
    if (!r.Inverse(ri))
        return false;
    // Column 3 is saved first: in place, the loop below overwrites it row by row.
    TVec3<T> t(rows[0].w, rows[1].w, rows[2].w);
    for (i32 i = 0; i < 3; ++i)
        out.rows[i] = TVec4<T>(ri.rows[i], -ri.rows[i].Dot(t));
    out.rows[3] = TVec4<T>(0, 0, 0, 1);
    return true;
}

template <class T>
TMat4<T> TMat4<T>::Ortho(T x0, T y0, T x1, T y1, T n, T f) {
    TMat4 m = Identity();
    if (x0 == x1 || y0 == y1 || n == f)
        return m;
    m(0, 0) = T(2) / (x1 - x0);
    // The divisor y0 - y1 flips y: for y0 = 0, y1 = 100 the scale is -0.02 and the offset 1, so 0
    // maps to 1 and 100 to -1.
    m(1, 1) = T(2) / (y0 - y1);
    m(2, 2) = T(2) / (f - n);
    m(3, 0) = -(x0 + x1) / (x1 - x0);
    m(3, 1) = -(y0 + y1) / (y0 - y1);
    m(3, 2) = -(n + f) / (f - n);
    return m;
}

template <class T>
TMat4<T> TMat4<T>::Frustum(T l, T t, T r, T b, T n, T f) {
    if (n == f || t == b || l == r || n <= T(0) || f <= T(0))
        return Identity();
    return FrustumMatrix(l, t, r, b, n, f);
}

template <class T>
TMat4<T> TMat4<T>::Perspective(T fovDegrees, T aspect, T n, T f, T zoom) {
    T h = tan(fovDegrees * T(0.5) * Real<T>::kDegToRad);
    if (n == f)
        return Identity();
    // At 90 degrees h is 1, so n = 0.5 and zoom 2 give a half height of 0.25 and a y scale of 2.
    return SymmetricPerspective(h / zoom * n, aspect, n, f);
}

template <class T>
TMat4<T> TMat4<T>::PerspectiveHorizontal(T fovDegrees, T aspect, T n, T f, T zoom) {
    T h = tan(fovDegrees * T(0.5) * Real<T>::kDegToRad);
    if (n == f)
        return Identity();
    return SymmetricPerspective(h / zoom * n / aspect, aspect, n, f);
}

template <class T>
TMat4<T> TMat4<T>::ObliqueNearPlane(const TMat4& m, const TVec4<T>& plane) {
    TMat4 r = m;
    TVec4<T> c = plane;
    // A plane and its negative describe the same points; this picks the form whose w is not
    // positive.
    if (!(c.w < T(0)))
        c = TVec4<T>(-c.x, -c.y, -c.z, -c.w);
    T qx = (Sign(c.x) + m(2, 0)) / m(0, 0);
    T qy = (Sign(c.y) + m(2, 1)) / m(1, 1);
    T qw = (T(1) - m(2, 2)) / m(3, 2);
    T s = T(2) / (c.x * qx + c.y * qy + c.z + c.w * qw);
    r(0, 2) = c.x * s;
    r(1, 2) = c.y * s;
    // The 1 taken off is column 3 of the projection: where the plane equation is zero, clip z
    // becomes -z = -w, which is depth -1.
    r(2, 2) = c.z * s - T(1);
    r(3, 2) = c.w * s;
    return r;
}

template <class T>
T TMat4<T>::FovFromZoom(T aspect, T zoom) {
    // The 3/4 cancels an aspect of 4/3, leaving atan(1) = 45 degrees, doubled to 90.
    return T(2) * atan(aspect * T(3) / (zoom * T(4))) * Real<T>::kRadToDeg;
}

template <class T>
T TMat4<T>::VerticalFovFromZoom(T, T zoom) {
    return T(2) * atan(T(3) / (zoom * T(4))) * Real<T>::kRadToDeg;
}

// The header declares these instantiations extern, so other units link against the members
// generated here.
template struct TMat4<float>;
template struct TMat4<double>;

}  // namespace Geom
