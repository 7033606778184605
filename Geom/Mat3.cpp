/*
 * Inverts 3x3 matrices, builds axis frames and covariances, and solves the symmetric eigenproblem
 * in closed form. The eigen solver works in two calls: SymmetricEigenvalues gives the values,
 * largest first, and SymmetricEigenvectors takes them with the same matrix and writes one vector
 * for each. Both covariance methods return symmetric matrices, the form these two need.
 */
#include "Geom/Mat3.h"

// The conversions from 4x4 matrices are instantiated here with the rest.
#include "Geom/Mat4.h"

namespace Geom {

// The transposed cofactors: multiplied by the matrix they give the determinant times the identity,
// which is why Inverse only has to scale them.
template <class T>
TMat3<T> TMat3<T>::Adjugate() const {
    const TMat3& m = *this;
    return TMat3(TVec3<T>(m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1), m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2),
                          m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)),
                 TVec3<T>(m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2), m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0),
                          m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)),
                 TVec3<T>(m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0), m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1),
                          m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)));
}

template <class T>
bool TMat3<T>::Inverse(TMat3& out) const {
    T inv;
    if (!Detail::InvertibleDeterminant(Determinant(), &inv))
        return false;
    out = Adjugate() * inv;
    return true;
}

// Row axis is the derived one; a and b fill the other two in rising order, so axis 1 puts a in row
// 0 and b in row 2. Any value but 1 or 2 derives row 0.
template <class T>
TMat3<T> TMat3<T>::FromAxes(const TVec3<T>& a, const TVec3<T>& b, i32 axis) {
    i32 ia = 1, ib = 2, ic = 0;
    if (axis == 2) {
        ia = 0;
        ib = 1;
        ic = 2;
    } else if (axis == 1) {
        ia = 0;
        ib = 2;
        ic = 1;
    }
    TMat3 m;
    TVec3<T> u = a;
    T lu = u.Length();
    if (!(lu == T(0)))  // a NaN length divides too
        u = u / lu;
    // Takes out of b its part along u, so a keeps its direction and b gives way. A zero a makes
    // this 0 / 0, so a must have length.
    TVec3<T> v = b - u * (u.Dot(b) / u.Dot(u));
    T lv = v.Length();
    if (!(lv == T(0)))
        v = v / lv;
    m.rows[ia] = u;
    m.rows[ib] = v;
    // Taking the next two rows in cyclic order keeps the frame right-handed: for axis 1, row 2 x
    // row 0, and z x x is y.
    m.rows[ic] = m.rows[(ic + 1) % 3].Cross(m.rows[(ic + 2) % 3]);
    return m;
}

template <class T>
TMat3<T> TMat3<T>::Covariance(const TVec3<T>* p, i32 n) {
    T div = T(n - 1);
    if (n < 1) {
        T z = T(0) / div;
        TVec3<T> r(z, z, z);
        return TMat3(r, r, r);
    }
    TVec3<T> sum(0, 0, 0);
    for (i32 i = 0; i < n; ++i)
        sum += p[i];
    TVec3<T> mean(sum.x / T(n), sum.y / T(n), sum.z / T(n));
    T c00 = 0, c01 = 0, c02 = 0, c11 = 0, c12 = 0, c22 = 0;
    for (i32 i = 0; i < n; ++i) {
        TVec3<T> d = p[i] - mean;
        c00 += d.x * d.x;
        c01 += d.x * d.y;
        c02 += d.x * d.z;
        c11 += d.y * d.y;
        c12 += d.y * d.z;
        c22 += d.z * d.z;
    }
    return TMat3(TVec3<T>(c00 / div, c01 / div, c02 / div), TVec3<T>(c01 / div, c11 / div, c12 / div),
                 TVec3<T>(c02 / div, c12 / div, c22 / div));
}

template <class T>
TMat3<T> TMat3<T>::WeightedCovariance(const TVec4<T>* p, i32 n) {
    if (n < 1) {
        TVec3<T> z(0, 0, 0);
        return TMat3(z, z, z);
    }
    T total = 0;
    for (i32 i = 0; i < n; ++i)
        total += p[i].w;
    TVec3<T> mean(0, 0, 0);
    T squares = 0;
    for (i32 i = 0; i < n; ++i) {
        T f = p[i].w / total;
        mean += p[i].Xyz() * f;
        squares += f * f;
    }
    T c00 = 0, c01 = 0, c02 = 0, c11 = 0, c12 = 0, c22 = 0;
    for (i32 i = 0; i < n; ++i) {
        T f = p[i].w / total;
        TVec3<T> d = p[i].Xyz() - mean;
        c00 += f * d.x * d.x;
        c01 += f * d.x * d.y;
        c02 += f * d.x * d.z;
        c11 += f * d.y * d.y;
        c12 += f * d.y * d.z;
        c22 += f * d.z * d.z;
    }
    // The weighted counterpart of n - 1: with n equal weights of 1 / n this is 1 - 1 / n, and the
    // result matches Covariance. A single point gives 0 / 0.
    T div = T(1) - squares;
    return TMat3(TVec3<T>(c00 / div, c01 / div, c02 / div), TVec3<T>(c01 / div, c11 / div, c12 / div),
                 TVec3<T>(c02 / div, c12 / div, c22 / div));
}

template <class T>
TVec3<T> TMat3<T>::SymmetricEigenvalues(const TMat3& a) {
    T p1 = a(0, 1) * a(0, 1) + a(0, 2) * a(0, 2) + a(1, 2) * a(1, 2);
    // With next to nothing off the diagonal, the diagonal holds the eigenvalues and only needs
    // sorting. This also keeps p below from being zero, as for a multiple of the identity.
    if (fabs(p1) <= Real<T>::kTiny) {
        T v0 = a(0, 0), v1 = a(1, 1), v2 = a(2, 2), t;
        if (v0 < v1) {
            t = v0;
            v0 = v1;
            v1 = t;
        }
        if (v1 < v2) {
            t = v1;
            v1 = v2;
            v2 = t;
        }
        if (v0 < v1) {
            t = v0;
            v0 = v1;
            v1 = t;
        }
        return TVec3<T>(v0, v1, v2);
    }
    T q = (a(0, 0) + a(1, 1) + a(2, 2)) / T(3);
    T d0 = a(0, 0) - q, d1 = a(1, 1) - q, d2 = a(2, 2) - q;
    T p2 = d0 * d0 + d1 * d1 + d2 * d2 + T(2) * p1;
    T p = sqrt(p2 / T(6));
    TMat3 b = a;
    b(0, 0) -= q;
    b(1, 1) -= q;
    b(2, 2) -= q;
    b = b / p;
    T r = (b(0, 0) * (b(1, 1) * b(2, 2) - b(2, 1) * b(1, 2)) + b(0, 1) * (b(1, 2) * b(2, 0) - b(2, 2) * b(1, 0)) +
           b(0, 2) * (b(2, 1) * b(1, 0) - b(2, 0) * b(1, 1))) /
          T(2);
    // Rounding can push r just past 1 or -1, where acos would return NaN.
    r = r < T(-1) ? T(-1) : (r > T(1) ? T(1) : r);
    T phi = acos(r) / T(3);
    // phi lies between 0 and pi / 3, so l1 is the largest and l3 the smallest; l2 follows from the
    // trace. Rows (2, 1, 0), (1, 2, 0), (0, 0, 3) give q = 7/3, p = 2/3, r = -1, and so 3, 3, 1.
    T l1 = q + T(2) * p * cos(phi);
    T l3 = q + T(2) * p * cos(phi + Real<T>::kTwoPiOver3);
    T l2 = T(3) * q - l1 - l3;
    return TVec3<T>(l1, l2, l3);
}

template <class T>
i32 TMat3<T>::SymmetricEigenvectors(const TMat3& a, const TVec3<T>& values, TVec3<T>* out) {
    for (i32 i = 0; i < 3; ++i) {
        TMat3 m = a;
        m(0, 0) -= values[i];
        m(1, 1) -= values[i];
        m(2, 2) -= values[i];
        // An eigenvector is perpendicular to each row of a - value * I, so the cross product of
        // two independent rows points along it.
        TVec3<T> c[3] = {m.rows[1].Cross(m.rows[2]), m.rows[2].Cross(m.rows[0]), m.rows[0].Cross(m.rows[1])};
        // The first largest magnitude wins, components in the order x of all three, then y,
        // then z; NaN never wins, and all zeros leave the first.
        i32 best = 0;
        T bestMag = T(0);
        for (i32 k = 0; k < 3; ++k) {
            for (i32 j = 0; j < 3; ++j) {
                T mag = fabs(c[j][k]);
                if (mag > bestMag) {
                    bestMag = mag;
                    best = j;
                }
            }
        }
        T len = c[best].Length();
        // A repeated eigenvalue can leave all three products zero, as 3 does in the example above;
        // out[i] is then the zero vector, not a unit one.
        if (len == T(0))
            len = T(1);
        out[i] = c[best] / len;
    }
    return 3;
}

template struct TMat3<float>;
template struct TMat3<double>;

}  // namespace Geom
