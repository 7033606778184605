#include <gtest/gtest.h>

#include "Geom/Triangulate.h"
#include "tests/Geom/GeomTestUtil.h"

using namespace Geom;
using namespace GeomTest;

namespace {

double Orient(const Vec2& a, const Vec2& b, const Vec2& c) {
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

double RingArea(const Array<Vec2>& p) {
    double s = 0;
    for (i32 i = 0; i < p.Count(); ++i)
        s += Orient(Vec2(0, 0), p[i], p[(i + 1) % p.Count()]);
    return 0.5 * s;
}

// Whether segments ab and cd cross at a point inside both (not at an end point).
bool ProperCross(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d, double eps) {
    double d1 = Orient(a, b, c), d2 = Orient(a, b, d), d3 = Orient(c, d, a), d4 = Orient(c, d, b);
    return ((d1 > eps && d2 < -eps) || (d1 < -eps && d2 > eps)) && ((d3 > eps && d4 < -eps) || (d3 < -eps && d4 > eps));
}

bool StrictlyInside(const Vec2& p, const Vec2& a, const Vec2& b, const Vec2& c, double eps) {
    return Orient(a, b, p) > eps && Orient(b, c, p) > eps && Orient(c, a, p) > eps;
}

// A random simple polygon: star-shaped around the origin (convex when the radius is fixed),
// clockwise or counter-clockwise.
Array<Vec2> StarPolygon(Random& rnd, i32 n, bool convex, bool clockwise) {
    Array<double> angles;
    for (i32 i = 0; i < n; ++i)
        angles.PushBack(double(i) / n * 6.283185307179586 + rnd.Uniform(0, 0.8) * 6.283185307179586 / n);
    Array<Vec2> p;
    for (i32 i = 0; i < n; ++i) {
        double a = angles[clockwise ? n - 1 - i : i];
        double r = convex ? 10 : rnd.Uniform(2, 10);
        p.PushBack(Vec2(float(r * cos(a)), float(r * sin(a))));
    }
    return p;
}

// Counter-clockwise triangles covering the ring's area with disjoint interiors.
void CheckTiling(const Array<Vec2>& p, const Array<IndexList>& tris, const char* what) {
    ASSERT_EQ(tris.Count(), p.Count() - 2) << what;
    double area = 0;
    for (const IndexList& t : tris) {
        ASSERT_EQ(t.Count(), 3);
        for (i32 k = 0; k < 3; ++k)
            ASSERT_TRUE(t[k] >= 0 && t[k] < p.Count());
        double a = 0.5 * Orient(p[t[0]], p[t[1]], p[t[2]]);
        EXPECT_GE(a, 0) << what;
        area += a;
    }
    EXPECT_NEAR(area, fabs(RingArea(p)), 1e-4 * fabs(RingArea(p))) << what;
    const double eps = 1e-6;
    for (i32 i = 0; i < tris.Count(); ++i) {
        for (i32 j = i + 1; j < tris.Count(); ++j) {
            const IndexList &s = tris[i], &t = tris[j];
            bool overlap = false;
            for (i32 a = 0; a < 3; ++a)
                for (i32 b = 0; b < 3; ++b)
                    overlap |= ProperCross(p[s[a]], p[s[(a + 1) % 3]], p[t[b]], p[t[(b + 1) % 3]], eps);
            Vec2 cs = (p[s[0]] + p[s[1]] + p[s[2]]) * (1.0f / 3), ct = (p[t[0]] + p[t[1]] + p[t[2]]) * (1.0f / 3);
            overlap |= StrictlyInside(cs, p[t[0]], p[t[1]], p[t[2]], eps);
            overlap |= StrictlyInside(ct, p[s[0]], p[s[1]], p[s[2]], eps);
            EXPECT_FALSE(overlap) << what << " triangles " << i << " and " << j;
        }
    }
}

}  // namespace

TEST(TriangulateTest, RandomSimplePolygonsTileTheirArea) {
    Random rnd(22);
    for (i32 i = 0; i < 400; ++i) {
        i32 n = rnd.Int(3, 40);
        bool convex = i % 4 == 0, clockwise = i % 3 == 0, improve = i % 2 == 0;
        Array<Vec2> p = StarPolygon(rnd, n, convex, clockwise);
        Array<IndexList> tris;
        ASSERT_TRUE(Triangulate2D(p, tris, improve)) << i;
        CheckTiling(p, tris, convex ? "convex" : "concave");
        if (HasFatalFailure() || HasFailure())
            FAIL() << "polygon " << i << " of " << n << " points";
    }
}

TEST(TriangulateTest, SmallRings) {
    // Convex quadrilaterals: after the flip pass the diagonal left is the one whose two
    // triangles have the smaller largest corner |cos|.
    auto worstCos = [](const Array<Vec2>& p, i32 a, i32 b, i32 c) {
        float w = 0;
        for (i32 k = 0; k < 3; ++k) {
            i32 t[3] = {a, b, c};
            w = fmaxf(w, fabsf(Triangulation::CornerCosine(p[t[(k + 2) % 3]], p[t[k]], p[t[(k + 1) % 3]])));
        }
        return w;
    };
    Random rnd(24);
    for (i32 i = 0; i < 300; ++i) {
        Array<Vec2> quad = StarPolygon(rnd, 4, false, false);
        if (!Triangulation::IsConvex(quad[3], quad[0], quad[1]) || !Triangulation::IsConvex(quad[0], quad[1], quad[2]) ||
            !Triangulation::IsConvex(quad[1], quad[2], quad[3]) || !Triangulation::IsConvex(quad[2], quad[3], quad[0]))
            continue;
        Array<IndexList> tris;
        ASSERT_TRUE(Triangulate2D(quad, tris, true));
        ASSERT_EQ(tris.Count(), 2);
        float diag02 = fmaxf(worstCos(quad, 0, 1, 2), worstCos(quad, 0, 2, 3));
        float diag13 = fmaxf(worstCos(quad, 1, 2, 3), worstCos(quad, 1, 3, 0));
        bool uses02 = false;
        for (const IndexList& t : tris)
            uses02 |= (t[0] == 0 || t[1] == 0 || t[2] == 0) && (t[0] == 2 || t[1] == 2 || t[2] == 2);
        EXPECT_LE(uses02 ? diag02 : diag13, uses02 ? diag13 : diag02) << i;
        CheckTiling(quad, tris, "quad");
    }

    // A clockwise ring comes out counter-clockwise, indices in the caller's order.
    Array<Vec2> cw;
    for (Vec2 v : {Vec2(0, 0), Vec2(0, 1), Vec2(1, 0)})
        cw.PushBack(v);
    Array<IndexList> one;
    ASSERT_TRUE(Triangulate2D(cw, one, false));
    ASSERT_EQ(one.Count(), 1);
    EXPECT_GT(Orient(cw[one[0][0]], cw[one[0][1]], cw[one[0][2]]), 0);

    // A repeated vertex does not block the ears it belongs to: the square is covered; the
    // flat remainder of the duplicate and its neighbour has no ear, so the result is false.
    Array<Vec2> repeated;
    for (Vec2 v : {Vec2(0, 0), Vec2(2, 0), Vec2(2, 2), Vec2(2, 2), Vec2(0, 2)})
        repeated.PushBack(v);
    Array<IndexList> r;
    EXPECT_FALSE(Triangulate2D(repeated, r, false));
    ASSERT_EQ(r.Count(), 2);
    EXPECT_EQ(Orient(repeated[r[0][0]], repeated[r[0][1]], repeated[r[0][2]]) +
                  Orient(repeated[r[1][0]], repeated[r[1][1]], repeated[r[1][2]]),
              8);

    // Collinear points only: no ear at all; what out held stays.
    Array<Vec2> line;
    for (Vec2 v : {Vec2(0, 0), Vec2(1, 0), Vec2(2, 0), Vec2(3, 0)})
        line.PushBack(v);
    Array<IndexList> kept = one;
    EXPECT_FALSE(Triangulate2D(line, kept, true));
    EXPECT_EQ(kept.Count(), 1);
}

TEST(TriangulateTest, ThreeDimensionalPolygonKeepsItsWinding) {
    Random rnd(23);
    for (i32 i = 0; i < 100; ++i) {
        Array<Vec2> flat = StarPolygon(rnd, rnd.Int(3, 20), i % 2 == 0, i % 3 == 0);
        Mat3 turn = Mat3::FromEuler(float(rnd.Uniform(0, 360)), float(rnd.Uniform(-90, 90)), float(rnd.Uniform(0, 360)));
        Vec3 shift = rnd.Vec3In<float>(-50, 50);
        Polygon poly;
        for (const Vec2& q : flat) {
            Vec3 v(q.x, q.y, 0);
            v.MulMat3(turn);
            poly.points.PushBack(v + shift);
        }
        Vec3 n = poly.FitPlane().n;
        Array<IndexList> tris;
        tris.PushBack(IndexList());  // cleared first
        ASSERT_TRUE(Polygon::Triangulate(poly.points, tris)) << i;
        ASSERT_EQ(tris.Count(), flat.Count() - 2);
        float area = 0;
        for (const IndexList& t : tris) {
            const Vec3 &a = poly.points[t[0]], &b = poly.points[t[1]], &c = poly.points[t[2]];
            Vec3 tn = (c - a).Cross(b - a);
            EXPECT_GE(tn.Dot(n), -1e-3f) << i;
            area += 0.5f * tn.Length();
        }
        EXPECT_NEAR(area, fabs(RingArea(flat)), 1e-3 * fabs(RingArea(flat))) << i;
    }
    // A triangle comes back as itself, in its own cyclic order.
    Array<Vec3> tri;
    for (Vec3 v : {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0)})
        tri.PushBack(v);
    Array<IndexList> out;
    ASSERT_TRUE(Polygon::Triangulate(tri, out));
    ASSERT_EQ(out.Count(), 1);
    i32 start = out[0][0];
    EXPECT_EQ(out[0][1], (start + 1) % 3);
    EXPECT_EQ(out[0][2], (start + 2) % 3);
    Array<Vec3> two;
    two.PushBack(Vec3(0, 0, 0));
    EXPECT_TRUE(Polygon::Triangulate(two, out));
    EXPECT_EQ(out.Count(), 0);
}

namespace {

struct RingCase {
    Vec2 p;
    bool inside;
};

// Every case against the ring given counter-clockwise and clockwise.
template <size_t N, size_t M>
void ExpectInRing(const Vec2 (&points)[N], const RingCase (&cases)[M]) {
    Array<Vec2> ring, reversed;
    for (size_t i = 0; i < N; ++i) {
        ring.PushBack(points[i]);
        reversed.PushBack(points[N - 1 - i]);
    }
    for (const RingCase& c : cases) {
        EXPECT_EQ(Triangulation::PointInRing(c.p, ring), c.inside) << c.p.x << "," << c.p.y;
        EXPECT_EQ(Triangulation::PointInRing(c.p, reversed), c.inside) << c.p.x << "," << c.p.y;
    }
}

}  // namespace

TEST(TriangulateTest, PointInRingFollowsTheEvenOddRule) {
    // A comb: a block with two notches cut down from its top edge and a bay cut in from its
    // right edge.
    const Vec2 comb[] = {Vec2(0, 0),  Vec2(10, 0), Vec2(10, 4), Vec2(7, 4),   Vec2(7, 6),  Vec2(10, 6),
                         Vec2(10, 10), Vec2(6, 10), Vec2(6, 5),  Vec2(5, 5),   Vec2(5, 10), Vec2(3, 10),
                         Vec2(3, 5),   Vec2(2, 5),  Vec2(2, 10), Vec2(0, 10)};
    const RingCase inComb[] = {
        {Vec2(1, 1), true},      {Vec2(9, 1), true},      {Vec2(1, 9), true},     {Vec2(4, 9), true},
        {Vec2(8, 9), true},      {Vec2(2.5f, 4.9f), true}, {Vec2(5.5f, 4.5f), true},
        {Vec2(2.5f, 7), false},  {Vec2(5.5f, 9.9f), false}, {Vec2(8, 5), false},   {Vec2(9.9f, 5), false},
        {Vec2(-1, 5), false},    {Vec2(11, 5), false},    {Vec2(5, -0.1f), false}, {Vec2(5, 10.1f), false},
        {Vec2(-100, 1), false},  {Vec2(1e6f, 1e6f), false},
    };
    ExpectInRing(comb, inComb);

    // Rays through vertices: a notch from the top turns at (5, 4), one from the bottom at
    // (5, 3), and the right wall passes straight through (10, 5).
    const Vec2 notched[] = {Vec2(0, 0),  Vec2(4, 0),  Vec2(5, 3), Vec2(6, 0), Vec2(10, 0), Vec2(10, 5),
                            Vec2(10, 10), Vec2(7, 10), Vec2(5, 4), Vec2(3, 10), Vec2(0, 10)};
    const RingCase rays[] = {
        {Vec2(1, 4), true},  {Vec2(6, 4), true},   {Vec2(1, 3), true},  {Vec2(5.5f, 3), true},
        {Vec2(1, 5), true},  {Vec2(-1, 4), false}, {Vec2(-1, 3), false}, {Vec2(-1, 5), false},
        {Vec2(5, 2), false}, {Vec2(5, 5), false},  {Vec2(11, 5), false}, {Vec2(5, 3.5f), true},
    };
    ExpectInRing(notched, rays);

    // Fewer than three points enclose nothing.
    Array<Vec2> few;
    EXPECT_FALSE(Triangulation::PointInRing(Vec2(0, 0), few));
    few.PushBack(Vec2(0, 0));
    EXPECT_FALSE(Triangulation::PointInRing(Vec2(0, 0), few));
    few.PushBack(Vec2(1, 1));
    EXPECT_FALSE(Triangulation::PointInRing(Vec2(0.5f, 0.5f), few));

    // Random concave rings: a point is in the ring exactly when it is inside one of the
    // triangles that tile it (points close to an edge are left out).
    Random rnd(25);
    for (i32 i = 0; i < 100; ++i) {
        Array<Vec2> p = StarPolygon(rnd, rnd.Int(3, 30), false, i % 2 == 0);
        Array<IndexList> tris;
        ASSERT_TRUE(Triangulate2D(p, tris, false));
        for (i32 k = 0; k < 50; ++k) {
            Vec2 q(float(rnd.Uniform(-11, 11)), float(rnd.Uniform(-11, 11)));
            bool nearEdge = false, inTriangle = false;
            for (const IndexList& t : tris) {
                const Vec2 &a = p[t[0]], &b = p[t[1]], &c = p[t[2]];
                inTriangle |= StrictlyInside(q, a, b, c, 0);
                for (i32 e = 0; e < 3; ++e) {
                    const Vec2 &u = p[t[e]], &v = p[t[(e + 1) % 3]];
                    double len = sqrt((double(v.x) - u.x) * (double(v.x) - u.x) + (double(v.y) - u.y) * (double(v.y) - u.y));
                    nearEdge |= fabs(Orient(u, v, q)) < 1e-3 * (len + 1);
                }
            }
            if (!nearEdge) {
                EXPECT_EQ(Triangulation::PointInRing(q, p), inTriangle) << i << " " << q.x << "," << q.y;
            }
        }
    }
}
