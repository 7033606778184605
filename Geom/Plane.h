#pragma once

#include "Geom/Mat2.h"
#include "Geom/Mat4.h"

// Planes in three and two dimensions, Plane3 and Plane2 (floats) with DPlane3 and DPlane2
// (doubles): a normal n and a distance d; p lies on the plane when n . p + d = 0 and the
// signed distance n . p + d is positive on the side n points to. The normal need not be of
// unit length and no transform normalises it.
//
// Transform applies an affine matrix (row vectors, translation in the last row) to the
// plane; MulNormal only its linear part to n, keeping d. The Left forms apply the matrix
// from the left (component i = matrix row i . vector) and return a new plane.
namespace Geom {

template <class T>
struct TPlane3 {
    TVec3<T> n;
    T d;

    TPlane3() = default;
    constexpr TPlane3(const TVec3<T>& n_, T d_) : n(n_), d(d_) {}

    static TPlane3 FromDPlane3(const TPlane3<double>& p)
        requires IsFloat<T>
    {
        return TPlane3(Detail::Cast<T>(p.n), T(p.d));
    }
    static TPlane3 FromPlane3(const TPlane3<float>& p)
        requires IsDouble<T>
    {
        return TPlane3(Detail::Cast<T>(p.n), T(p.d));
    }

    T Distance(const TVec3<T>& p) const { return n.Dot(p) + d; }
    // The point of the plane nearest the origin: n * (-d / |n|^2).
    TVec3<T> PointNearestOrigin() const { return n * (-d / n.Dot(n)); }

    TPlane3& MulNormal(const TMat3<T>& m);
    TPlane3& Transform(const TMat4<T>& m);
    TPlane3 MulNormalCopy(const TMat3<T>& m) const { return TPlane3(*this).MulNormal(m); }
    TPlane3 TransformCopy(const TMat4<T>& m) const { return TPlane3(*this).Transform(m); }
    TPlane3 LeftMulNormalCopy(const TMat3<T>& m) const;
    TPlane3 LeftTransformCopy(const TMat4<T>& m) const;

    // Least-squares plane through the points: normal = eigenvector of the smallest
    // covariance eigenvalue, through the mean. Fewer than 3 points: false, plane unchanged.
    bool FitPoints(const TVec3<T>* points, i32 count);
    // (a + b) divided by the length of the summed normal (unless it is 0).
    TPlane3 Bisector(const TPlane3& other) const;

    u32 Hash() const { return Detail::HashScalars<T, 4>(&n.x); }
    bool Read(Stream& s) { return n.Read(s) && Detail::ReadScalars(s, &d, 1); }
    bool Write(Stream& s) const { return n.Write(s) && Detail::WriteScalars(s, &d, 1); }
    bool operator==(const TPlane3& o) const { return n == o.n && d == o.d; }
};

template <class T>
struct TPlane2 {
    TVec2<T> n;
    T d;

    TPlane2() = default;
    constexpr TPlane2(const TVec2<T>& n_, T d_) : n(n_), d(d_) {}

    static TPlane2 FromDPlane2(const TPlane2<double>& p)
        requires IsFloat<T>
    {
        return TPlane2(Detail::Cast<T>(p.n), T(p.d));
    }
    static TPlane2 FromPlane2(const TPlane2<float>& p)
        requires IsDouble<T>
    {
        return TPlane2(Detail::Cast<T>(p.n), T(p.d));
    }

    T Distance(const TVec2<T>& p) const { return n.Dot(p) + d; }
    TVec2<T> PointNearestOrigin() const { return n * (-d / n.Dot(n)); }

    TPlane2& MulNormal(const TMat2<T>& m);
    TPlane2& Transform(const TMat3<T>& m);
    TPlane2 MulNormalCopy(const TMat2<T>& m) const { return TPlane2(*this).MulNormal(m); }
    TPlane2 TransformCopy(const TMat3<T>& m) const { return TPlane2(*this).Transform(m); }
    TPlane2 LeftMulNormalCopy(const TMat2<T>& m) const;
    TPlane2 LeftTransformCopy(const TMat3<T>& m) const;

    u32 Hash() const { return Detail::HashScalars<T, 3>(&n.x); }
    bool Read(Stream& s) { return n.Read(s) && Detail::ReadScalars(s, &d, 1); }
    bool Write(Stream& s) const { return n.Write(s) && Detail::WriteScalars(s, &d, 1); }
    bool operator==(const TPlane2& o) const { return n == o.n && d == o.d; }
};

using Plane3 = TPlane3<float>;
using Plane2 = TPlane2<float>;
using DPlane3 = TPlane3<double>;
using DPlane2 = TPlane2<double>;

extern template struct TPlane3<float>;
extern template struct TPlane3<double>;
extern template struct TPlane2<float>;
extern template struct TPlane2<double>;

}  // namespace Geom
