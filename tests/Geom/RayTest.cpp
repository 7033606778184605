/*
 * Checks ray, sphere, swept sphere and box queries against slow references computed in doubles.
 * Each random test builds a scene in floats, finds the first contact by sampling a function along
 * the ray and bisecting, and compares that with the fast result. Cases too close to a boundary are
 * skipped, because float and double may rightly disagree there, and counters at the end make sure
 * enough cases were really compared. Hand-made cases cover parallel, behind and overlapping
 * starts, and the last test checks that neighbouring triangles leave no gaps between them.
 */
#include <gtest/gtest.h>

#include "Geom/Box.h"
#include "Geom/Ray.h"
#include "tests/Geom/GeomTestUtil.h"

using namespace Geom;
using namespace GeomTest;

namespace {

// ---- Brute-force references in doubles ------------------------------------------------

double SegmentDistance(const DVec3& p, const DVec3& a, const DVec3& b) {
    // The projection onto the edge is clamped to its ends. The two ends must differ, or the
    // division is 0/0.
    DVec3 e = b - a;
    double s = (p - a).Dot(e) / e.Dot(e);
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    return (p - (a + e * s)).Length();
}

// Barycentric (u towards b, v towards c) of p projected onto the triangle's plane.
void Barycentric(const DVec3& p, const DVec3& a, const DVec3& b, const DVec3& c, double& u, double& v) {
    // Solves the 2x2 least-squares system for the two edge weights, which drops the part of q
    // perpendicular to the plane. A triangle without area makes the denominator zero.
    DVec3 e1 = b - a, e2 = c - a, q = p - a;
    double d11 = e1.Dot(e1), d12 = e1.Dot(e2), d22 = e2.Dot(e2), q1 = q.Dot(e1), q2 = q.Dot(e2);
    double den = d11 * d22 - d12 * d12;
    u = (d22 * q1 - d12 * q2) / den;
    v = (d11 * q2 - d12 * q1) / den;
}

double TriangleDistance(const DVec3& p, const DVec3& a, const DVec3& b, const DVec3& c) {
    double u, v;
    Barycentric(p, a, b, c, u, v);
    // If the projection falls inside the triangle, the distance is the height above the plane;
    // otherwise the nearest point lies on one of the three edges.
    if (u >= 0 && v >= 0 && u + v <= 1)
        return (p - (a + (b - a) * u + (c - a) * v)).Length();
    return fmin(SegmentDistance(p, a, b), fmin(SegmentDistance(p, b, c), SegmentDistance(p, c, a)));
}

DVec3 D(const Vec3& v) { return DVec3::FromVec3(v); }

// The first t in [0, maxT] where f(t) <= 0, refined by bisection; -1 when none. The
// smallest f over the samples is returned: near 0 it marks a grazing case.
template <class F>
double FirstRoot(F f, double maxT, i32 steps, double& smallest) {
    smallest = 1e30;
    double first = -1, prev = 0;
    // The loop goes on after the first root because the smallest value has to cover the whole
    // range. A dip below zero that is narrower than one step can be missed, which is why callers
    // discard cases whose minimum is near 0.
    for (i32 i = 0; i <= steps; ++i) {
        double t = maxT * i / steps;
        double v = f(t);
        smallest = fmin(smallest, v);
        if (v <= 0 && first < 0) {
            double lo = prev, hi = t;
            // Sixty halvings take the bracket down to double precision. If the first sample is
            // already at or below zero there is nothing to bracket, and the answer is t = 0.
            for (i32 k = 0; k < 60 && i > 0; ++k) {
                double mid = 0.5 * (lo + hi);
                (f(mid) <= 0 ? hi : lo) = mid;
            }
            first = hi;
        }
        prev = t;
    }
    return first;
}

struct Triangle {
    Vec3 a, b, c;
};

Triangle RandomTriangle(Random& rnd) {
    return Triangle{rnd.Vec3In<float>(-3, 3), rnd.Vec3In<float>(-3, 3), rnd.Vec3In<float>(-3, 3)};
}

}  // namespace

TEST(RayTest, DistanceModes) {
    Ray3 r(Vec3(0, 0, 0), Vec3(2, 0, 0));
    struct Case {
        Vec3 p;
        float line, ray, segment;
    } cases[] = {
        {{1, 1, 0}, 1, 1, 1},
        {{3, 0, 4}, 4, 4, kMiss},
        {{-1, 3, 0}, 3, kMiss, kMiss},
    };
    // The distance is given only if the foot of the perpendicular lies in the chosen range;
    // otherwise the result is kMiss, not the distance to an end. With direction (2, 0, 0), the
    // point (3, 0, 4) has its foot at t = 1.5: on the ray, but past the segment.
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(r.Distance(c.p, kLine), c.line);
        EXPECT_FLOAT_EQ(r.Distance(c.p, kRay), c.ray);
        EXPECT_FLOAT_EQ(r.Distance(c.p, kSegment), c.segment);
        EXPECT_FLOAT_EQ(r.DistanceSquared(c.p, kLine), c.line * c.line);
    }
    Ray2 r2(Vec2(1, 1), Vec2(0, 1));
    EXPECT_FLOAT_EQ(r2.Distance(Vec2(4, 1.5f), kSegment), 3);
    EXPECT_EQ(r2.Distance(Vec2(4, 2.5f), kSegment), kMiss);
    EXPECT_EQ(Ray3::FromDoubles(DVec3(1, 2, 3), DVec3(0, 0, 1)).c, Vec3(1, 2, 3));
}

TEST(RayTest, TriangleAndSphereSpecialCases) {
    Ray3 down(Vec3(0, 0, 5), Vec3(0, 0, -1));
    float u = -1, v = -1;
    EXPECT_EQ(Ray3(Vec3(0, 0, 5), Vec3(1, 0, 0)).IntersectTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), u, v, 0),
              kMiss);
    // The ray passes exactly through the first corner, so both weights are 0. Corners count as
    // hits.
    EXPECT_EQ(down.IntersectTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), u, v, 0), 5);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Ray3(Vec3(0, 0, -5), Vec3(0, 0, -1)).IntersectTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), u, v, 0),
              -5);  // behind the origin: returned as it is
    EXPECT_EQ(RaySphereRoots(Vec3(1, 0, 0), Vec3(0, 0, 0), 1), Vec2(kMiss, kMiss));
    // The origin is inside the sphere, so the entry lies behind it. On the y axis the sphere spans
    // 0.5 - 2 = -1.5 to 0.5 + 2 = 2.5.
    Vec2 inside = Ray3(Vec3(0, 0, 0), Vec3(0, 1, 0)).IntersectSphere(Vec4(0, 0.5f, 0, 2));
    EXPECT_FLOAT_EQ(inside.x, -1.5f);
    EXPECT_FLOAT_EQ(inside.y, 2.5f);
    Vec3 n(9, 9, 9);
    EXPECT_EQ(SweptSpherePoint(Vec3(1.5f, 0, 0), down, n, 1, 10), kMiss);
    // The point is 0.6 off the path of a unit sphere, so contact comes when the centre is sqrt(1 -
    // 0.36) = 0.8 above it, at 5 - 0.8 = 4.2.
    EXPECT_FLOAT_EQ(SweptSpherePoint(Vec3(0.6f, 0, 0), down, n, 1, 10), 4.2f);
    // The point is already within the radius at the start, so the time is 0 and the normal is set
    // to zero.
    EXPECT_EQ(SweptSpherePoint(Vec3(0, 0, 5.5f), down, n, 1, 10), 0);
    EXPECT_EQ(n, Vec3(0, 0, 0));
    EXPECT_FLOAT_EQ(SweptSpherePoint(Vec3(0, 0, 0), down, n, 1, 10), 4);
    EXPECT_EQ(n, Vec3(0, 0, 1));
    // A plane approached from below is flipped; a sphere already cutting it misses.
    Plane3 z0(Vec3(0, 0, 1), 0);
    // Time counts in multiples of the direction, not in length: the centre travels from z = -5 to
    // -1 at 2 per unit, so contact is at 2.
    EXPECT_FLOAT_EQ(SweptSpherePlane(Ray3(Vec3(0, 0, -5), Vec3(0, 0, 2)), n, z0, 1, 10), 2);
    EXPECT_EQ(n, Vec3(0, 0, -1));
    EXPECT_EQ(SweptSpherePlane(Ray3(Vec3(0, 0, 0.5f), Vec3(0, 0, -1)), n, z0, 1, 10), kMiss);
    EXPECT_EQ(SweptSpherePlane(Ray3(Vec3(0, 0, 5), Vec3(1, 0, 0)), n, z0, 1, 10), kMiss);
    // Contact would come at 4, just past the limit of 3.9.
    EXPECT_EQ(SweptSpherePlane(down, n, z0, 1, 3.9f), kMiss);
}

TEST(RayTest, RayTriangleMatchesSampling) {
    Random rnd(16);
    i32 hits = 0, compared = 0;
    for (i32 i = 0; i < 2000; ++i) {
        Triangle tri = RandomTriangle(rnd);
        // Aimed at a point of the triangle's plane in and around it.
        float ua = float(rnd.Uniform(-0.3, 1.0)), va = float(rnd.Uniform(-0.3, 1.0));
        Vec3 aim = tri.a + (tri.b - tri.a) * ua + (tri.c - tri.a) * va;
        Vec3 origin = rnd.Vec3In<float>(-5, 5);
        // About a quarter of the directions point away from the target. Those crossings have
        // negative t, which IntersectTriangle is expected to return as well.
        Ray3 ray(origin, (aim - origin) * float(rnd.Uniform(0.3, 1.5) * (rnd.Int(0, 3) ? 1 : -1)));
        DVec3 a = D(tri.a), b = D(tri.b), c = D(tri.c), o = D(ray.c), d = D(ray.d);
        DVec3 n = (b - a).Cross(c - a);
        if (fabs(n.Dot(d)) < 1e-2 * n.Length() * d.Length())
            continue;  // nearly parallel
        // The crossing of the plane, sampled from far behind the origin along the line.
        auto side = [&](double t) { return n.Dot(o + d * (t - 100) - a) * (n.Dot(d) > 0 ? -1 : 1); };
        double smallest;
        // The side function is signed so that it starts positive and falls through zero at the
        // plane. Sampling covers -100 to 100 in steps of 0.01, and a failed search gives -1 - 100
        // = -101, which the next check catches.
        double t = FirstRoot(side, 200, 20000, smallest) - 100;
        if (t < -99)
            continue;
        double u, v;
        Barycentric(o + d * t, a, b, c, u, v);
        // The smallest of the three weights is positive inside the triangle and negative outside.
        // Near zero the ray passes along an edge, where rounding decides the outcome.
        double margin = fmin(u, fmin(v, 1 - u - v));
        if (fabs(margin) < 1e-3)
            continue;
        ++compared;
        float fu, fv;
        float got = ray.IntersectTriangle(tri.a, tri.b, tri.c, fu, fv, 0);
        if (margin > 0) {
            ++hits;
            EXPECT_NEAR(got, t, 1e-3 * (1 + fabs(t))) << i;
            EXPECT_NEAR(fu, u, 1e-3) << i;
            EXPECT_NEAR(fv, v, 1e-3) << i;
        } else {
            EXPECT_EQ(got, kMiss) << i;
        }
    }
    // These bounds keep the test from passing simply because most cases were skipped, or because
    // nearly all of them were hits or misses.
    EXPECT_GT(compared, 1500);
    EXPECT_GT(hits, 500);
    EXPECT_GT(compared - hits, 300);
}

TEST(RayTest, RaySphereMatchesSampling) {
    Random rnd(17);
    i32 hits = 0;
    for (i32 i = 0; i < 1000; ++i) {
        Vec4 sphere(float(rnd.Uniform(-3, 3)), float(rnd.Uniform(-3, 3)), float(rnd.Uniform(-3, 3)),
                    float(rnd.Uniform(0.2, 3)));
        Vec3 origin = rnd.Vec3In<float>(-6, 6);
        Vec3 aim = sphere.Xyz() + rnd.Vec3In<float>(-1.5, 1.5) * sphere.w;
        Vec3 dir = aim - origin;
        // A unit direction makes t a true length, so the sampled distances and the returned roots
        // can be compared directly.
        Ray3 ray(origin, dir / dir.Length());
        DVec3 o = D(ray.c), d = D(ray.d), c = D(sphere.Xyz());
        double r = sphere.w;
        // Entry and exit from far behind the origin along the line.
        double smallest;
        // The offset of 20 puts the first sample far behind the origin, so entries with negative t
        // are found too.
        double entry = FirstRoot([&](double t) { return (o + d * (t - 20) - c).Length() - r; }, 40, 40000, smallest);
        if (fabs(smallest) < 1e-3)
            continue;  // grazing
        Vec2 got = ray.IntersectSphere(sphere);
        if (entry < 0) {
            EXPECT_EQ(got, Vec2(kMiss, kMiss)) << i;
            continue;
        }
        ++hits;
        // The same search runs backwards from t = 20, so the first root it meets is the exit, and
        // 20 - exit turns it back into a position along the ray.
        double exit = FirstRoot([&](double t) { return (o + d * (20 - t) - c).Length() - r; }, 40, 40000, smallest);
        EXPECT_NEAR(got.x, entry - 20, 1e-3) << i;
        EXPECT_NEAR(got.y, 20 - exit, 1e-3) << i;
    }
    EXPECT_GT(hits, 200);
}

TEST(RayTest, SweptSphereTriangleMatchesSampling) {
    Random rnd(18);
    i32 hits = 0, misses = 0;
    for (i32 i = 0; i < 1500; ++i) {
        Triangle tri = RandomTriangle(rnd);
        Vec3 n = (tri.b - tri.a).Cross(tri.c - tri.a);
        // The cross product is twice the area, so triangles below an area of 0.25 are left out;
        // their normals would be too inexact.
        if (n.Length() < 0.5f)
            continue;
        n = n / n.Length();
        Plane3 plane(n, -n.Dot(tri.a));
        float radius = float(rnd.Uniform(0.1, 1.5));
        Vec3 origin = rnd.Vec3In<float>(-6, 6);
        Vec3 aim = tri.a + (tri.b - tri.a) * float(rnd.Uniform(-0.5, 1)) + (tri.c - tri.a) * float(rnd.Uniform(-0.5, 1));
        Ray3 ray(origin, (aim - origin) * float(rnd.Uniform(0.3, 1.2)));
        float maxT = 2.5f;
        DVec3 a = D(tri.a), b = D(tri.b), c = D(tri.c), o = D(ray.c), d = D(ray.d);
        // The sphere touches the triangle where the centre's distance to it equals the radius,
        // which covers the face, the edges and the corners with one function.
        auto gap = [&](double t) { return TriangleDistance(o + d * t, a, b, c) - radius; };
        // A sphere that overlaps at the start has no first contact to compare, so these cases are
        // dropped.
        if (gap(0) < 1e-3)
            continue;  // starts in contact
        double smallest;
        double first = FirstRoot(gap, maxT, 20000, smallest);
        // Contact right at maxT may fall on either side of the limit after rounding, so it is
        // dropped along with the grazing cases.
        if (fabs(smallest) < 2e-3 || (first >= 0 && first > maxT - 1e-3))
            continue;  // grazing, or contact at the very end
        Vec3 normal(0, 0, 0);
        float got = SweptSphereTriangle(plane, tri.a, tri.b, tri.c, ray, normal, radius, maxT, kAllFeatures);
        if (first < 0) {
            ++misses;
            EXPECT_EQ(got, kMiss) << i;
            continue;
        }
        ++hits;
        ASSERT_NEAR(got, first, 1e-3) << i;
        // The normal is the unit vector from the touched point to the centre.
        DVec3 centre = o + d * first;
        double u, v;
        Barycentric(centre, a, b, c, u, v);
        EXPECT_NEAR(normal.Length(), 1, 1e-3) << i;
        // Going back from the centre by one radius along the normal must land on the triangle,
        // which checks the direction of the normal as well as its length.
        DVec3 probe = centre - DVec3::FromVec3(normal) * double(radius);
        EXPECT_LT(TriangleDistance(probe, a, b, c), 1e-2) << i;
        // The separate overlap query must agree with the sweep: it reports contact just after the
        // found time and none at the start.
        EXPECT_TRUE(SphereTriangleOverlap(plane, tri.a, tri.b, tri.c, ray.At(got + 1e-3f), kAllFeatures, radius)) << i;
        EXPECT_FALSE(SphereTriangleOverlap(plane, tri.a, tri.b, tri.c, ray.c, kAllFeatures, radius)) << i;
    }
    EXPECT_GT(hits, 150);
    EXPECT_GT(misses, 150);
}

TEST(RayTest, BoxSlabTestMatchesSampling) {
    Random rnd(19);
    i32 hits = 0;
    for (i32 i = 0; i < 2000; ++i) {
        Vec3 lo = rnd.Vec3In<float>(-3, 2);
        Box3 box(lo, lo + rnd.Vec3In<float>(0.2, 3));
        Vec3 origin = rnd.Vec3In<float>(-6, 6);
        Vec3 aim = lo + (box.maxv - lo) * 0.5f + rnd.Vec3In<float>(-2, 2);
        Ray3 ray(origin, (aim - origin) * float(rnd.Uniform(0.2, 1)));
        float maxT = float(rnd.Uniform(0.5, 3));
        // Gives the largest amount by which the point lies beyond one of the six faces. It is zero
        // or less exactly when the point is inside or on the box.
        auto outside = [&](const Box3& b, double t) {
            double worst = -1e30;
            for (i32 a = 0; a < 3; ++a) {
                double x = double(ray.c[a]) + double(ray.d[a]) * t;
                worst = fmax(worst, fmax(double(b.minv[a]) - x, x - double(b.maxv[a])));
            }
            return worst;
        };
        double smallest;
        double first = FirstRoot([&](double t) { return outside(box, t); }, maxT, 20000, smallest);
        if (fabs(smallest) < 1e-3 || fabs(first - maxT) < 1e-3)
            continue;
        bool expect = first >= 0;
        hits += expect;
        EXPECT_EQ(box.RayHits(ray, maxT), expect) << i;
        // A ray that misses returns maxT from RayEntry, so the reference falls back to the same
        // value.
        EXPECT_NEAR(box.RayEntry(ray, maxT), expect ? first : maxT, 1e-3) << i;
    }
    EXPECT_GT(hits, 300);
    Box3 unit(Vec3(0, 0, 0), Vec3(1, 1, 1));
    // A ray starting inside hits at once, even with a tiny maxT, and its entry is 0 instead of a
    // negative time.
    EXPECT_TRUE(unit.RayHits(Ray3(Vec3(0.5f, 0.5f, 0.5f), Vec3(1, 0, 0)), 1e-6f));
    EXPECT_EQ(unit.RayEntry(Ray3(Vec3(0.5f, 0.5f, 0.5f), Vec3(1, 0, 0)), 7), 0);
    EXPECT_FALSE(unit.RayHits(Ray3(Vec3(2, 0.5f, 0.5f), Vec3(1, 0, 0)), 100));
}

// Triangles that share edges leave no gap: every line through the inside of a jittered
// height field crosses at least one triangle, also lines aimed at points of the shared
// edges themselves.
TEST(RayTest, SharedEdgesAreWatertight) {
    Random rnd(20);
    const i32 n = 16;
    Vec3 grid[n + 1][n + 1];
    for (i32 y = 0; y <= n; ++y) {
        for (i32 x = 0; x <= n; ++x) {
            // Border points keep their coordinate across the border, so the field's outline stays
            // a square. The 0.3 limit leaves neighbours at least 0.4 apart, so grid points keep
            // their order.
            float jx = (x == 0 || x == n) ? 0 : float(rnd.Uniform(-0.3, 0.3));
            float jy = (y == 0 || y == n) ? 0 : float(rnd.Uniform(-0.3, 0.3));
            grid[y][x] = Vec3(x + jx, y + jy, float(rnd.Uniform(-0.2, 0.2)));
        }
    }
    Array<Triangle> tris;
    for (i32 y = 0; y < n; ++y) {
        for (i32 x = 0; x < n; ++x) {
            const Vec3 &p00 = grid[y][x], &p10 = grid[y][x + 1], &p01 = grid[y + 1][x], &p11 = grid[y + 1][x + 1];
            // Each cell is cut along one of its two diagonals at random. Both choices wind their
            // triangles the same way round.
            if (rnd.Int(0, 1)) {
                tris.PushBack(Triangle{p00, p10, p11});
                tris.PushBack(Triangle{p00, p11, p01});
            } else {
                tris.PushBack(Triangle{p00, p10, p01});
                tris.PushBack(Triangle{p10, p11, p01});
            }
        }
    }
    auto crossings = [&](const Vec3& target, const Vec3& dir) {
        PlueckerLine line = Ray3(target - dir * 3.0f, dir).ToPluecker();
        i32 count = 0;
        for (const Triangle& t : tris)
            count += TriangleCrossing(line, t.a, t.b, t.c);
        return count;
    };
    auto tilt = [&]() { return Vec3(float(rnd.Uniform(-0.2, 0.2)), float(rnd.Uniform(-0.2, 0.2)), -1); };
    for (i32 i = 0; i < 2000; ++i) {
        // The field's height stays within 0.2 and the tilt within 0.2 per unit, so a line drifts
        // by at most 0.04 sideways on its way to the surface. Staying 1 away from the border
        // therefore keeps its crossing inside the field.
        Vec3 target(float(rnd.Uniform(1, n - 1)), float(rnd.Uniform(1, n - 1)), 0);
        EXPECT_EQ(crossings(target, tilt()), 1) << i;
    }
    i32 edgeLines = 0;
    for (const Triangle& t : tris) {
        // Each inner edge belongs to two triangles and so is visited from both, in opposite
        // directions.
        const Vec3* c[3] = {&t.a, &t.b, &t.c};
        for (i32 e = 0; e < 3; ++e) {
            const Vec3& a = *c[e];
            const Vec3& b = *c[(e + 1) % 3];
            if (a.x < 1 || a.y < 1 || b.x < 1 || b.y < 1 || a.x > n - 1 || a.y > n - 1 || b.x > n - 1 ||
                b.y > n - 1)
                continue;  // keep to shared edges inside the field
            for (i32 k = 0; k < 4; ++k) {
                Vec3 onEdge = a + (b - a) * float(rnd.Uniform(0.05, 0.95));
                // A line aimed at an edge may count for both neighbours, so at least one crossing
                // is asked for, not exactly one. Zero would mean a gap between them.
                EXPECT_GE(crossings(onEdge, tilt()), 1);
                ++edgeLines;
            }
        }
    }
    EXPECT_GT(edgeLines, 3000);
}
