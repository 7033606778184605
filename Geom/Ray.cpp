/*
 * Measures distances from points to rays and finds where rays and moving spheres meet spheres,
 * planes and triangles. The swept tests reduce to RaySphereRoots by growing the obstacle by the
 * radius and moving only the centre. SweptSphereTriangle combines the face, corner and edge tests
 * and keeps the earliest contact. TriangleCrossing decides whether a face contact lies inside the
 * triangle, using line coordinates.
 */
#include "Geom/Ray.h"

namespace Geom {

namespace {

// t of the point of the line nearest p, or a miss for the mode's range.
template <class V>
bool NearestT(const V& c, const V& d, const V& p, i32 mode, float& t) {
    // Projects p onto the line, so d must not be zero. t is written even when the mode then
    // rejects it.
    t = (p - c).Dot(d) / d.Dot(d);
    if ((mode == kRay || mode == kSegment) && t < 0.0f)
        return false;
    if (mode == kSegment && t > 1.0f)
        return false;
    return true;
}

// Gives an edge the same reference end point whichever way round its ends are passed.
bool LexLess(const Vec3& a, const Vec3& b) {
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    return a.z < b.z;
}

// u_E . v_L + v_E . u_L for the edge from a to b.
float EdgeSide(const PlueckerLine& line, const Vec3& a, const Vec3& b) {
    // Swapping a and b negates u exactly and keeps the same point in the cross product, so the
    // result is negated exactly too. The moment is direction cross point, the order ToPluecker
    // uses.
    Vec3 u = b - a;
    Vec3 v = u.Cross(LexLess(b, a) ? b : a);
    return u.Dot(line.v) + v.Dot(line.u);
}

}  // namespace

float Ray2::Distance(const Vec2& p, i32 mode) const {
    float t;
    if (!NearestT(c, d, p, mode, t))
        return kMiss;
    return (p - (c + d * t)).Length();
}

float Ray3::Distance(const Vec3& p, i32 mode) const {
    float t;
    if (!NearestT(c, d, p, mode, t))
        return kMiss;
    return (p - At(t)).Length();
}

// A miss is kMiss itself, not its square.
float Ray3::DistanceSquared(const Vec3& p, i32 mode) const {
    float t;
    if (!NearestT(c, d, p, mode, t))
        return kMiss;
    return (p - At(t)).LengthSquared();
}

Vec2 Ray3::IntersectSphere(const Vec4& sphere) const { return RaySphereRoots(c - sphere.Xyz(), d, sphere.w); }

float Ray3::IntersectTriangle(const Vec3& p1, const Vec3& p2, const Vec3& p3, float& u, float& v,
                              float epsilon) const {
    // Solves c + t d = p1 + u e1 + v e2 by Cramer's rule. For c = (0.25, 0.25, 1), d = (0, 0, -1)
    // and the triangle (0,0,0), (1,0,0), (0,1,0), det is 1, u and v are 0.25 and t is 1. The sign
    // of det is not tested, so both faces are hit.
    Vec3 e1 = p2 - p1, e2 = p3 - p1;
    Vec3 q = d.Cross(e2);
    float det = e1.Dot(q);
    if (det == 0.0f)
        return kMiss;
    Vec3 s = c - p1;
    u = s.Dot(q) / det;
    Vec3 r = s.Cross(e1);
    v = d.Dot(r) / det;
    if (u < -epsilon || v < -epsilon || u + v > 1.0f + epsilon)
        return kMiss;
    return e2.Dot(r) / det;
}

// With origin (-5, 0, 0), direction (2, 0, 0) and radius 1, a = 4, b = -20 and c = 24, so disc =
// 16 and the roots are 2 and 3. As 2a is positive, the smaller root comes first; a grazing line
// gives two equal roots.
Vec2 RaySphereRoots(const Vec3& o, const Vec3& dir, float radius) {
    DVec3 od = DVec3::FromVec3(o), dd = DVec3::FromVec3(dir);
    double r = radius;
    double a = dd.Dot(dd);
    double b = 2.0 * od.Dot(dd);
    double c = od.Dot(od) - r * r;
    double disc = b * b - 4.0 * a * c;
    if (2.0 * a == 0.0 || disc < 0.0)
        return Vec2(kMiss, kMiss);
    double root = sqrt(disc);
    return Vec2(float((-b - root) / (2.0 * a)), float((-b + root) / (2.0 * a)));
}

float SweptSpherePoint(const Vec3& point, const Ray3& ray, Vec3& normal, float radius, float maxT) {
    Vec3 o = ray.c - point;
    if (radius * radius > o.Dot(o)) {
        normal = Vec3(0, 0, 0);
        return 0.0f;
    }
    // The centre touches the point when it enters a sphere of this radius around it. A kMiss from
    // the roots is dropped by the maxT test.
    float t = RaySphereRoots(o, ray.d, radius).x;
    if (t < 0.0f || t > maxT)
        return kMiss;
    normal = (o + ray.d * t) / radius;
    return t;
}

float SweptSphereEdge(const Vec3& a, const Vec3& b, const Ray3& ray, Vec3& normal, float radius, float maxT) {
    Vec3 e = b - a;
    Vec3 o = ray.c - a;
    float ee = e.Dot(e);
    // Removing the parts along the edge leaves a circle test in the plane across it. Motion
    // parallel to the edge gives dp = 0 and so a miss. The end points must differ, because ee is a
    // divisor.
    Vec3 op = o - e * (o.Dot(e) / ee);
    Vec3 dp = ray.d - e * (ray.d.Dot(e) / ee);
    if (radius * radius > op.Dot(op))
        return kMiss;
    float t = RaySphereRoots(op, dp, radius).x;
    if (t < 0.0f || t > maxT)
        return kMiss;
    // Position of the contact along the edge, 0 at a and 1 at b. Beyond the ends the corner tests
    // apply.
    float s = (o + ray.d * t).Dot(e) / ee;
    if (!(s >= 0.0f && s <= 1.0f))
        return kMiss;
    normal = (op + dp * t) / radius;
    return t;
}

namespace {

// Contact t of the sphere with the plane turned to face the ray's origin, or kMiss when
// the sphere starts closer than its radius or moves parallel to the plane.
float FacingPlaneContact(const Ray3& ray, Plane3& plane, float radius) {
    // The plane is turned in place so the caller can use its normal. The result can be negative
    // when the sphere moves away, so callers check the range. For the plane z = 0, a centre at z =
    // 5, radius 1 and d = (0, 0, -2), t is 2.
    float dist = plane.Distance(ray.c);
    if (dist < 0.0f) {
        plane = Plane3(-plane.n, -plane.d);
        dist = -dist;
    }
    if (fabs(dist) < radius)
        return kMiss;
    float nd = plane.n.Dot(ray.d);
    if (nd == 0.0f)
        return kMiss;
    return (-plane.n.Dot(ray.c) - (plane.d - radius)) / nd;
}

}  // namespace

float SweptSpherePlane(const Ray3& ray, Vec3& normal, const Plane3& plane, float radius, float maxT) {
    Plane3 p = plane;
    float t = FacingPlaneContact(ray, p, radius);
    if (!(t >= 0.0f && t <= maxT))
        return kMiss;
    normal = p.n;
    return t;
}

float SweptSphereTriangle(const Plane3& plane, const Vec3& p1, const Vec3& p2, const Vec3& p3, const Ray3& ray,
                          Vec3& normal, float radius, float maxT, u32 features) {
    float best = kMiss;
    Plane3 p = plane;
    float t = FacingPlaneContact(ray, p, radius);
    // A face contact counts if the line through the centre along the normal crosses the triangle;
    // otherwise a corner or edge may be touched first.
    if (t >= 0.0f && t <= maxT && TriangleCrossing(Ray3(ray.At(t), p.n).ToPluecker(), p1, p2, p3)) {
        best = t;
        normal = p.n;
    }
    const Vec3* corners[3] = {&p1, &p2, &p3};
    // Kept apart from the output so that a later candidate cannot overwrite the normal of an
    // earlier contact. On equal t the first one found stays: face, then corners, then edges.
    Vec3 n;
    for (i32 i = 0; i < 3; ++i) {
        if (features & (kCorner1 << i)) {
            t = SweptSpherePoint(*corners[i], ray, n, radius, maxT);
            if (t < best) {
                best = t;
                normal = n;
            }
        }
    }
    for (i32 i = 0; i < 3; ++i) {
        if (features & (kEdge12 << i)) {
            t = SweptSphereEdge(*corners[i], *corners[(i + 1) % 3], ray, n, radius, maxT);
            if (t < best) {
                best = t;
                normal = n;
            }
        }
    }
    return best;
}

bool SphereTriangleOverlap(const Plane3& plane, const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& centre,
                           u32 features, float radius) {
    if (fabs(plane.Distance(centre)) > radius)
        return false;
    if (TriangleCrossing(Ray3(centre, plane.n).ToPluecker(), p1, p2, p3))
        return true;
    const Vec3* corners[3] = {&p1, &p2, &p3};
    float r2 = radius * radius;
    for (const Vec3* c : corners) {
        if ((*c - centre).LengthSquared() <= r2)
            return true;
    }
    for (i32 i = 0; i < 3; ++i) {
        if (features & (kEdge12 << i)) {
            const Vec3& a = *corners[i];
            // Treats the edge as a ray from a, with t = 1 at the other end. The sphere is touched
            // when the root interval overlaps [0, 1], which includes an edge lying wholly inside
            // it.
            Vec2 roots = RaySphereRoots(a - centre, *corners[(i + 1) % 3] - a, radius);
            if (roots.x <= 1.0f && roots.y >= 0.0f)
                return true;
        }
    }
    return false;
}

bool TriangleCrossing(const PlueckerLine& line, const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    float s0 = EdgeSide(line, p1, p2);
    float s1 = EdgeSide(line, p2, p3);
    float s2 = EdgeSide(line, p3, p1);
    // Equal signs mean the line passes all three edges on the same side, so either winding is
    // accepted. Three zeros, as for a line in the triangle's plane, are no crossing.
    bool n0 = signbit(s0), n1 = signbit(s1), n2 = signbit(s2);
    if (n0 != n1 || n1 != n2)
        return false;
    return !(s0 == 0.0f && s1 == 0.0f && s2 == 0.0f);
}

}  // namespace Geom
