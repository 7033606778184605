/*
 * Builds 2x2 rotation, direction and covariance matrices and inverts them. The template bodies
 * live here, and the two instantiations at the end provide them for float and double; another
 * scalar type needs its own line there.
 */
#include "Geom/Mat2.h"

namespace Geom {

template <class T>
TMat2<T> TMat2<T>::FromAngle(T degrees) {
    if (degrees == T(0))
        return Identity();
    T a = degrees * Real<T>::kDegToRad;
    T c = cos(a);
    T s = sin(a);
    return TMat2(TVec2<T>(c, s), TVec2<T>(-s, c));
}

template <class T>
TMat2<T> TMat2<T>::FromDirection(const TVec2<T>& d) {
    T len = sqrt(d.x * d.x + d.y * d.y);
    TVec2<T> r0 = len == T(0) ? d : TVec2<T>(d.x / len, d.y / len);
    return TMat2(r0, TVec2<T>(-r0.y, r0.x));
}

template <class T>
TMat2<T> TMat2<T>::Covariance(const TVec2<T>* p, i32 n) {
    T div = T(n - 1);
    // n = 0 gives 0 / -1, a zero; n = 1 passes on and ends in 0 / 0, NaN.
    if (n < 1) {
        T z = T(0) / div;
        return TMat2(TVec2<T>(z, z), TVec2<T>(z, z));
    }
    T sx = 0, sy = 0;
    for (i32 i = 0; i < n; ++i) {
        sx += p[i].x;
        sy += p[i].y;
    }
    T mx = sx / T(n), my = sy / T(n);
    T c00 = 0, c01 = 0, c11 = 0;
    for (i32 i = 0; i < n; ++i) {
        T dx = p[i].x - mx, dy = p[i].y - my;
        c00 += dx * dx;
        c01 += dx * dy;
        c11 += dy * dy;
    }
    return TMat2(TVec2<T>(c00 / div, c01 / div), TVec2<T>(c01 / div, c11 / div));
}

template <class T>
bool TMat2<T>::Inverse(TMat2& out) const {
    T inv;
    if (!Detail::InvertibleDeterminant(rows[0].x * rows[1].y - rows[0].y * rows[1].x, &inv))
        return false;
    // The product is complete before out is written, so Invert can pass the matrix itself.
    out = Adjugated() * inv;
    return true;
}

template struct TMat2<float>;
template struct TMat2<double>;

}  // namespace Geom
