/*
 * Carries planes and 2-D lines through matrices and derives planes from points or from two other
 * planes. The full transforms move the normal by the linear part and the point nearest the origin
 * by the whole matrix, then rebuild d from the pair. That point needs a normal of non-zero length.
 */
#include "Geom/Plane.h"

namespace Geom {

template <class T>
TPlane3<T>& TPlane3<T>::MulNormal(const TMat3<T>& m) {
    n = Detail::MulRowMat3(n, m);
    return *this;
}

template <class T>
TPlane3<T>& TPlane3<T>::Transform(const TMat4<T>& m) {
    // Taken before n is overwritten, since it depends on the old n and d. With n = (0, 0, 1), d =
    // -2 and a shift of 3 along z, p0 = (0, 0, 2) goes to (0, 0, 5) and d becomes -5.
    TVec3<T> p0 = PointNearestOrigin();
    TVec3<T> n1 = (m.rows[0] * n.x + m.rows[1] * n.y + m.rows[2] * n.z).Xyz();
    TVec3<T> p1 = m.TransformPoint(p0).Xyz();
    n = n1;
    d = -n1.Dot(p1);
    return *this;
}

template <class T>
TPlane3<T> TPlane3<T>::LeftMulNormalCopy(const TMat3<T>& m) const {
    return TPlane3(m.MulVec3(n), d);
}

template <class T>
TPlane3<T> TPlane3<T>::LeftTransformCopy(const TMat4<T>& m) const {
    // w = 0 keeps the translation out of the normal; w = 1 lets it move the point.
    TVec4<T> n4(n, 0), p4(PointNearestOrigin(), 1);
    TVec3<T> n1(m.rows[0].Dot(n4), m.rows[1].Dot(n4), m.rows[2].Dot(n4));
    TVec3<T> p1(m.rows[0].Dot(p4), m.rows[1].Dot(p4), m.rows[2].Dot(p4));
    return TPlane3(n1, -n1.Dot(p1));
}

template <class T>
bool TPlane3<T>::FitPoints(const TVec3<T>* points, i32 count) {
    if (count < 3)
        return false;
    TMat3<T> c = TMat3<T>::Covariance(points, count);
    TVec3<T> values = TMat3<T>::SymmetricEigenvalues(c);
    TVec3<T> vectors[3];
    TMat3<T>::SymmetricEigenvectors(c, values, vectors);
    TVec3<T> sum(0, 0, 0);
    for (i32 i = 0; i < count; ++i)
        sum += points[i];
    n = vectors[2];
    d = -n.Dot(sum / T(count));
    return true;
}

template <class T>
TPlane3<T> TPlane3<T>::Bisector(const TPlane3& b) const {
    TPlane3 s(n + b.n, d + b.d);
    T len = s.n.Length();
    // Opposite normals can cancel to length 0; the sum is then returned undivided. Dividing d as
    // well keeps the same points on the plane.
    if (!(len == T(0)))
        s = TPlane3(s.n / len, s.d / len);
    return s;
}

template <class T>
TPlane2<T>& TPlane2<T>::MulNormal(const TMat2<T>& m) {
    n = TVec2<T>(n.x * m(0, 0) + n.y * m(1, 0), n.x * m(0, 1) + n.y * m(1, 1));
    return *this;
}

template <class T>
TPlane2<T>& TPlane2<T>::Transform(const TMat3<T>& m) {
    TVec2<T> p0 = PointNearestOrigin();
    TVec3<T> n1 = Detail::MulRowMat3(TVec3<T>(n.x, n.y, 0), m);
    TVec3<T> p1 = Detail::MulRowMat3(TVec3<T>(p0.x, p0.y, 1), m);
    n = TVec2<T>(n1.x, n1.y);
    d = -(n1.x * p1.x + n1.y * p1.y);
    return *this;
}

template <class T>
TPlane2<T> TPlane2<T>::LeftMulNormalCopy(const TMat2<T>& m) const {
    return TPlane2(m.MulVec2(n), d);
}

template <class T>
TPlane2<T> TPlane2<T>::LeftTransformCopy(const TMat3<T>& m) const {
    TVec2<T> p0 = PointNearestOrigin();
    TVec3<T> n1 = m.MulVec3(TVec3<T>(n.x, n.y, 0));
    TVec3<T> p1 = m.MulVec3(TVec3<T>(p0.x, p0.y, 1));
    return TPlane2(TVec2<T>(n1.x, n1.y), -(n1.x * p1.x + n1.y * p1.y));
}

template struct TPlane3<float>;
template struct TPlane3<double>;
template struct TPlane2<float>;
template struct TPlane2<double>;

}  // namespace Geom
