#pragma once

#include "Geom/Plane.h"

// Rays (origin c, direction d; points c + t d, t in units of |d|) and the intersection and
// distance tests built on them. Every test returns kMiss (1e37) for a miss.
//
// Distance modes: kLine the infinite line, kRay t >= 0, kSegment 0 <= t <= 1 (from c to
// c + d). A point whose nearest t falls outside the mode's range is a miss.
namespace Geom {

enum RayMode : i32 { kLine = 0, kRay = 1, kSegment = 2 };

// Line coordinates: direction u and moment v.
struct PlueckerLine {
    Vec3 u, v;
};

struct Ray2 {
    Vec2 c, d;

    Ray2() = default;
    constexpr Ray2(const Vec2& c_, const Vec2& d_) : c(c_), d(d_) {}
    static Ray2 FromDoubles(const DVec2& c, const DVec2& d) { return Ray2(Vec2::FromDVec2(c), Vec2::FromDVec2(d)); }

    float Distance(const Vec2& p, i32 mode) const;
};

struct Ray3 {
    Vec3 c, d;

    Ray3() = default;
    constexpr Ray3(const Vec3& c_, const Vec3& d_) : c(c_), d(d_) {}
    static Ray3 FromDoubles(const DVec3& c, const DVec3& d) { return Ray3(Vec3::FromDVec3(c), Vec3::FromDVec3(d)); }

    Vec3 At(float t) const { return c + d * t; }
    float Distance(const Vec3& p, i32 mode) const;
    float DistanceSquared(const Vec3& p, i32 mode) const;
    // (t0, t1) where the line enters and leaves the sphere (t0 <= t1), or (kMiss, kMiss).
    Vec2 IntersectSphere(const Vec4& sphere) const;
    // t of the crossing with the triangle p1 p2 p3, with the barycentric u (towards p2)
    // and v (towards p3) written out; kMiss when parallel or outside by more than epsilon.
    // A crossing behind the origin is returned as it is (negative t).
    float IntersectTriangle(const Vec3& p1, const Vec3& p2, const Vec3& p3, float& u, float& v, float epsilon) const;
    // (d, d x c).
    PlueckerLine ToPluecker() const { return PlueckerLine{d, d.Cross(c)}; }
};

// Roots of |o + t d| = r, computed in doubles: (t0, t1) with t0 <= t1, or (kMiss, kMiss)
// when d is zero or the line misses.
Vec2 RaySphereRoots(const Vec3& origin, const Vec3& direction, float radius);

// Moving-sphere contact tests: a sphere of the given radius whose centre moves along the
// ray, from t = 0 up to maxT. Each returns the first contact t in [0, maxT] and writes the
// contact normal (pointing from the obstacle to the centre), or returns kMiss.
//
// A point already inside the sphere gives t = 0 and the normal (0, 0, 0).
float SweptSpherePoint(const Vec3& point, const Ray3& ray, Vec3& normal, float radius, float maxT);
// Contact with the side of the segment a-b; none when the sphere already overlaps the
// edge's infinite cylinder.
float SweptSphereEdge(const Vec3& a, const Vec3& b, const Ray3& ray, Vec3& normal, float radius, float maxT);
// Contact with the plane from the side the centre starts on; none when it starts closer
// than the radius.
float SweptSpherePlane(const Ray3& ray, Vec3& normal, const Plane3& plane, float radius, float maxT);

// Feature flags of the triangle tests: corners 1, 2, 3 and the edges 1-2, 2-3, 3-1.
enum TriangleFeature : u32 {
    kCorner1 = 1,
    kCorner2 = 2,
    kCorner3 = 4,
    kEdge12 = 8,
    kEdge23 = 16,
    kEdge31 = 32,
    kAllFeatures = 63,
};

// Earliest contact with the triangle's face and with the corners and edges the flags
// select.
float SweptSphereTriangle(const Plane3& plane, const Vec3& p1, const Vec3& p2, const Vec3& p3, const Ray3& ray,
                          Vec3& normal, float radius, float maxT, u32 features);
// True when the sphere touches the face, a corner, or an edge the flags select.
bool SphereTriangleOverlap(const Plane3& plane, const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& centre,
                           u32 features, float radius);
// True when the line passes through the triangle. Edge coordinates are formed from the
// lexicographically smaller end point, so an edge shared by two triangles gets exactly
// negated coordinates in each and no line passes between them.
bool TriangleCrossing(const PlueckerLine& line, const Vec3& p1, const Vec3& p2, const Vec3& p3);

}  // namespace Geom
