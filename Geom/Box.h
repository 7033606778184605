#pragma once

#include "Geom/Ray.h"

// Axis-aligned boxes, Box2 and Box3 (floats only): minv and maxv. A box is empty when
// minv.x > maxv.x (only the x axis is tested); the empty value the members produce is
// minv = +1e37, maxv = -1e37 on every axis, so that merging any box into it gives that box.
// Face planes have outward normals.
namespace Geom {

struct Box3 {
    Vec3 minv, maxv;

    Box3() = default;
    constexpr Box3(const Vec3& lo, const Vec3& hi) : minv(lo), maxv(hi) {}

    static constexpr Box3 Empty() { return Box3(Vec3(1e37f, 1e37f, 1e37f), Vec3(-1e37f, -1e37f, -1e37f)); }
    static Box3 FromDoubles(const DVec3& lo, const DVec3& hi) { return Box3(Vec3::FromDVec3(lo), Vec3::FromDVec3(hi)); }

    bool IsEmpty() const { return minv.x > maxv.x; }
    // Per axis by the sign bit of the normal's component: far is the corner farthest along
    // the normal, near the least (-0 counts as negative).
    void ExtremeCorners(const Vec3& normal, Vec3& nearCorner, Vec3& farCorner) const;
    // 0 for an empty box; else 6 planes: +z, -z, +x, -x, +y, -y.
    i32 FacePlanes(Plane3 out[6]) const;
    // 0 for an empty box; else 8 corners, corner i taking minv on the axes whose bit is set
    // in i (bit 0 x, bit 1 y, bit 2 z): corner 0 = maxv, corner 7 = minv.
    i32 Corners(Vec3 out[8]) const;
    // The face planes that face against the direction, axes z, x, y in that order; 0 for an
    // empty box.
    i32 FacingPlanes(const Vec3& direction, Plane3 out[3]) const;
    // +1 when the box lies beyond epsilon on the positive side of the plane, -1 on the
    // negative side, 0 when it touches or straddles it.
    i32 PlaneSide(const Plane3& plane, float epsilon) const;
    Box3& Merge(const Box3& other);
    float Volume() const;
    // The empty value when either box is empty or they do not overlap; touching boxes give
    // a box of zero width.
    Box3& Intersect(const Box3& other);
    bool OverlapsSphere(const Vec4& sphere) const;
    // Slab test: the entry t (0 when the origin is inside), at most maxT; maxT on a miss.
    float RayEntry(const Ray3& ray, float maxT) const;
    bool RayHits(const Ray3& ray, float maxT) const;
    // These change a box that is not empty and return whether it was not.
    bool TranslateScalar(float s);
    bool Translate(const Vec3& v);
    bool Grow(float s);
    bool GrowVec(const Vec3& v);
    // Bounds of the box transformed by an affine matrix.
    Box3& Transform(const Mat4& m);

    bool Read(Stream& s) { return minv.Read(s) && maxv.Read(s); }
    bool Write(Stream& s) const { return minv.Write(s) && maxv.Write(s); }
    bool operator==(const Box3& o) const { return minv == o.minv && maxv == o.maxv; }

private:
    // (tNear, tFar) of the slab test.
    Vec2 Slabs(const Ray3& ray) const;
};

struct Box2 {
    Vec2 minv, maxv;

    Box2() = default;
    constexpr Box2(const Vec2& lo, const Vec2& hi) : minv(lo), maxv(hi) {}

    static constexpr Box2 Empty() { return Box2(Vec2(1e37f, 1e37f), Vec2(-1e37f, -1e37f)); }
    static Box2 FromDoubles(const DVec2& lo, const DVec2& hi) { return Box2(Vec2::FromDVec2(lo), Vec2::FromDVec2(hi)); }

    bool IsEmpty() const { return minv.x > maxv.x; }
    Box2& Merge(const Box2& other);
    Box2& Merge(const Vec2& p) { return Merge(Box2(p, p)); }
    // Per axis, x then y; the empty value as soon as an axis has no positive width
    // (rectangles that only touch give the empty value). The inputs are not tested for
    // emptiness first.
    Box2& Intersect(const Box2& other);
    bool TranslateScalar(float s);
    bool Translate(const Vec2& v);
    bool Grow(float s);
    bool GrowVec(const Vec2& v);

    bool Read(Stream& s) { return minv.Read(s) && maxv.Read(s); }
    bool Write(Stream& s) const { return minv.Write(s) && maxv.Write(s); }
    bool operator==(const Box2& o) const { return minv == o.minv && maxv == o.maxv; }
};

template <class T>
inline Box3 TVec4<T>::SphereBounds() const
    requires IsFloat<T>
{
    Box3 b;
    for (i32 i = 0; i < 3; ++i) {
        float c = (*this)[i];
        b.minv[i] = c - w < c + w ? c - w : c + w;
        b.maxv[i] = c + w > c - w ? c + w : c - w;
    }
    return b;
}

}  // namespace Geom
