/*
 * Checks flat polygons held as a ring of points with a plane and two user values, along with the
 * point welder that clipping can use. Small rings are built with their planes fitted, then
 * measured, classified, clipped, simplified, merged, split and streamed, and compared with results
 * worked out by hand. Several tests also pin down what stays untouched when an operation refuses
 * its input. The order of the points matters throughout, because it decides which way the fitted
 * normal faces.
 */
#include <gtest/gtest.h>

#include "Geom/PointWelder.h"
#include "Geom/Polygon.h"
#include "tests/Geom/GeomTestUtil.h"
#include "tests/IO/TestStreams.h"

using namespace Geom;
using namespace GeomTest;

namespace {

Polygon Ring(std::initializer_list<Vec3> pts) {
    Polygon p;
    for (const Vec3& q : pts)
        p.points.PushBack(q);
    // The plane is derived from the points just added, so it has to be set last; tests that need a
    // bit-equal plane overwrite it afterwards.
    p.plane = p.FitPlane();
    return p;
}

// The unit square in z = 0, clockwise seen from +z (so its fitted normal is +z).
Polygon Square(float x0 = 0, float y0 = 0, float size = 1) {
    return Ring({{x0, y0, 0}, {x0, y0 + size, 0}, {x0 + size, y0 + size, 0}, {x0 + size, y0, 0}});
}

}  // namespace

TEST(PolygonTest, MeasuresAndPlaneFit) {
    Polygon sq = Square();
    EXPECT_EQ(sq.plane, Plane3(Vec3(0, 0, 1), 0));
    EXPECT_EQ(sq.Area(), 1);
    EXPECT_EQ(sq.Centroid(), Vec3(0.5f, 0.5f, 0));
    Polygon lifted = Ring({{0, 0, 3}, {1, 0, 3}, {1, 1, 3}, {0, 1, 3}});
    // This ring runs counter-clockwise seen from +z, so its normal is -z, and -z + 3 = 0 puts the
    // plane at z = 3.
    EXPECT_EQ(lifted.plane, Plane3(Vec3(0, 0, -1), 3));
    // A fan triangle folding back adds its area.
    Polygon dart = Ring({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 0.5f, 0}});  // signed area 1.5
    // The fan from the first point has triangles of signed area 2 and -0.5. Their sizes are
    // summed, giving 2.5 rather than 1.5.
    EXPECT_FLOAT_EQ(dart.Area(), 2 + 0.5f);
    Polygon empty;
    EXPECT_EQ(empty.FitPlane(), Plane3(Vec3(0, 0, 0), 0));
    EXPECT_EQ(empty.Centroid(), Vec3(0, 0, 0));
    EXPECT_EQ(empty.ClassifyPlane(Plane3(Vec3(1, 0, 0), 0), 0), 0);
}

TEST(PolygonTest, ClassificationAgainstPlanes) {
    Polygon sq = Square();
    struct Case {
        Plane3 plane;
        i32 classify;
        bool straddles, positiveSide, negativeSide;
    } cases[] = {
        {{{1, 0, 0}, -0.5f}, 2, true, false, false},
        {{{1, 0, 0}, -1}, -1, false, false, true},  // x = 1 touches: on-plane points are allowed
        {{{1, 0, 0}, 1}, 1, false, true, false},
        {{{0, 0, 1}, 0}, 0, false, false, false},
    };
    // The codes are 2 for points on both sides, 1 or -1 for one side and 0 for a ring lying in the
    // plane. A ring in the plane counts as being on neither side, so both IsOnSide calls are false
    // for it.
    for (const Case& c : cases) {
        EXPECT_EQ(sq.ClassifyPlane(c.plane, 1e-4f), c.classify);
        EXPECT_EQ(sq.StraddlesPlane(c.plane, 1e-4f), c.straddles);
        EXPECT_EQ(sq.IsOnSide(c.plane, 1, 1e-4f), c.positiveSide);
        EXPECT_EQ(sq.IsOnSide(c.plane, -1, 1e-4f), c.negativeSide);
    }
}

TEST(PolygonTest, ClipByPlaneOutcomes) {
    Polygon on = Square();
    // Clipping keeps the side where the plane equation is negative. The ring is 1e-5 off the
    // plane, within the 1e-4 tolerance, so it counts as lying in it: the call returns true yet
    // keeps all four points.
    EXPECT_TRUE(on.ClipByPlane(Plane3(Vec3(0, 0, 1), 1e-5f), nullptr, 1e-4f));
    EXPECT_EQ(on.points.Count(), 4);
    Polygon touching = Square();
    // Non-zero user values are set first so that the reset of an emptied polygon is visible.
    touching.userFlags = 3;
    touching.userData = 9;
    EXPECT_TRUE(touching.ClipByPlane(Plane3(Vec3(1, 0, 0), 0), nullptr, 1e-4f));  // keeps x <= 0: only an edge
    EXPECT_EQ(touching.points.Count(), 0);
    EXPECT_EQ(touching.userFlags, 0u);
    EXPECT_EQ(touching.userData, 0u);
    Polygon inside = Square();
    // Nothing lies beyond x = 5, so the ring is left alone and the result is false.
    EXPECT_FALSE(inside.ClipByPlane(Plane3(Vec3(1, 0, 0), -5), nullptr, 1e-4f));
    EXPECT_EQ(inside.points.Count(), 4);
    Polygon none;
    EXPECT_FALSE(none.ClipByPlane(Plane3(Vec3(1, 0, 0), 0), nullptr, 0));

    Polygon cut = Square();
    // The plane x = 0.25 keeps the strip from 0 to 0.25. New points take the place of the removed
    // corners in ring order, so index 2 is the cut on the top edge.
    ASSERT_TRUE(cut.ClipByPlane(Plane3(Vec3(1, 0, 0), -0.25f), nullptr, 1e-4f));
    EXPECT_FLOAT_EQ(cut.Area(), 0.25f);
    ASSERT_EQ(cut.points.Count(), 4);
    EXPECT_EQ(cut.points[1], Vec3(0, 1, 0));
    EXPECT_EQ(cut.points[2], Vec3(0.25f, 1, 0));

    // Two neighbours sharing the edge x = 1 cut by one plane get bit-identical new points
    // through the welder.
    Polygon a = Ring({{0, 0, 0}, {0.3f, 1.7f, 0}, {1, 1.1f, 0}, {1, 0.1f, 0}});
    Polygon b = Ring({{1, 0.1f, 0}, {1, 1.1f, 0}, {2.1f, 1.3f, 0}, {2, 0, 0}});
    Plane3 slant(Vec3(0.1f, 1, 0.0f) / Vec3(0.1f, 1, 0).Length(), -0.7f);
    PointWelder welder(0.01f, 1e-4f);
    // The two rings walk the shared edge in opposite directions, so interpolation alone could
    // round differently. The welder must be the same object for both calls, so that the second one
    // finds the point stored by the first.
    ASSERT_TRUE(a.ClipByPlane(slant, &welder, 1e-5f));
    ASSERT_TRUE(b.ClipByPlane(slant, &welder, 1e-5f));
    i32 shared = 0;
    for (const Vec3& p : a.points)
        for (const Vec3& q : b.points)
            shared += p.x == 1 && memcmp(&p, &q, sizeof(Vec3)) == 0;
    EXPECT_EQ(shared, 2);  // the kept corner (1, 0.1) and the new point on the shared edge
}

TEST(PolygonTest, SimplifyRemovesRepeatsAndCollinearPoints) {
    // Of the seven points, the repeated start, the midpoint (0, 1, 0) and the closing copy of the
    // first point go, which leaves the four corners. A second pass finds nothing to remove and
    // returns false.
    Polygon p = Ring({{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 2, 0}, {1, 0, 0}, {0, 0, 0}});
    EXPECT_TRUE(p.Simplify(1e-4f));
    ASSERT_EQ(p.points.Count(), 4);
    EXPECT_EQ(p.points[1], Vec3(0, 2, 0));
    EXPECT_FALSE(p.Simplify(1e-4f));
    Polygon line = Ring({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    EXPECT_TRUE(line.Simplify(1e-4f));
    // A collinear ring shrinks to its two ends, while a ring of identical points shrinks to
    // nothing.
    EXPECT_EQ(line.points.Count(), 2);
    Polygon point = Ring({{1, 1, 1}, {1, 1, 1}});
    EXPECT_TRUE(point.Simplify(1e-4f));
    EXPECT_EQ(point.points.Count(), 0);
    // These three points form a right angle, but a tolerance of 1 is wide enough to accept it.
    EXPECT_TRUE(p.IsVertexCollinear(0, 1, 2, 1.0f));
    // The new point is compared with the last one and not with the first: (1, 0, 0) repeats the
    // end and is dropped, while (0, 0, 0) equals the start and is still added.
    p.AppendUnique(Vec3(1, 0, 0));
    EXPECT_EQ(p.points.Count(), 4);
    p.AppendUnique(Vec3(0, 0, 0));
    EXPECT_EQ(p.points.Count(), 5);
}

TEST(PolygonTest, OverlapMergeAndContainment) {
    Polygon a = Square(), far = Square(3, 0), overlapping = Square(0.5f, 0.5f), neighbour = Square(1, 0);
    EXPECT_TRUE(a.Overlaps(overlapping, 1e-4f));
    EXPECT_FALSE(a.Overlaps(far, 1e-4f));
    EXPECT_FALSE(a.Overlaps(neighbour, 1e-4f));  // sharing an edge separates

    Polygon merged;
    merged.userFlags = 77;
    a.userFlags = 5;
    ASSERT_TRUE(a.MergeAdjacent(neighbour, merged));
    // Four plus four points, less the shared pair counted twice, make six. The result takes its
    // flags and plane from the polygon the call is made on, replacing the 77.
    EXPECT_EQ(merged.points.Count(), 6);  // both shared points stay
    EXPECT_FLOAT_EQ(merged.Area(), 2);
    EXPECT_EQ(merged.userFlags, 5u);
    EXPECT_EQ(merged.plane, a.plane);
    // A neighbour that keeps both junctions convex merges; one that makes a junction
    // concave is refused, out untouched.
    Polygon wedge = Ring({{1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {1.5f, 0, 0}});
    // Merging demands matching planes, so the fitted plane is overwritten to make sure the outline
    // alone decides. The tilted case below shows that 1e-7 in the offset is enough to refuse.
    wedge.plane = a.plane;
    Polygon out;
    out.userData = 123;
    EXPECT_TRUE(Polygon(a).MergeAdjacent(wedge, out));
    Polygon hook = Ring({{1, 0, 0}, {1, 1, 0}, {2, 1.5f, 0}, {0.5f, 2, 0}});
    hook.plane = a.plane;
    out = Polygon();
    out.userData = 123;
    EXPECT_FALSE(a.MergeAdjacent(hook, out));
    EXPECT_EQ(out.userData, 123u);
    EXPECT_FALSE(a.MergeAdjacent(far, out));
    Polygon tilted = neighbour;
    tilted.plane.d = 1e-7f;
    EXPECT_FALSE(a.MergeAdjacent(tilted, out));

    // The point is projected along the normal, so its height of 10 above the square does not
    // matter.
    EXPECT_TRUE(a.ContainsAlongNormal(Vec3(0.5f, 0.5f, 10)));
    EXPECT_TRUE(a.ContainsAlongNormal(Vec3(0.2f, 0.7f, -3)));
    EXPECT_FALSE(a.ContainsAlongNormal(Vec3(1.5f, 0.5f, 0)));
    EXPECT_FALSE(Polygon().ContainsAlongNormal(Vec3(0, 0, 0)));
}

TEST(PolygonTest, SplitAtFlatVertices) {
    // Midpoints of the two long sides are flat: the chord between them halves the ring.
    Polygon p = Ring({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}});
    Array<IndexList> pieces;
    p.SplitAtFlatVertices(pieces, 1e-4f);
    ASSERT_EQ(pieces.Count(), 2);
    // The chord joins the flat vertices 1 and 4, so both of these indices appear in both pieces.
    const i32 first[4] = {0, 1, 4, 5}, second[4] = {1, 2, 3, 4};
    ASSERT_EQ(pieces[0].Count(), 4);
    ASSERT_EQ(pieces[1].Count(), 4);
    for (i32 i = 0; i < 4; ++i) {
        EXPECT_EQ(pieces[0][i], first[i]);
        EXPECT_EQ(pieces[1][i], second[i]);
    }
    // The array still holds two pieces from the previous call, so a count of one also shows that
    // old results are cleared.
    Square().SplitAtFlatVertices(pieces, 1e-4f);
    ASSERT_EQ(pieces.Count(), 1);
    EXPECT_EQ(pieces[0].Count(), 4);
}

TEST(PolygonTest, StreamFormAndForgedCounts) {
    Polygon p = Square();
    p.userFlags = 0x01020304;
    p.userData = 0x1122334455667788ull;
    ModelStream s;
    ASSERT_TRUE(p.Write(s));
    ASSERT_EQ(s.data.size(), 4u + 4 * 12 + 16 + 4 + 8);
    EXPECT_EQ(s.data[0], 4);
    s.pos = 0;
    Polygon back;
    ASSERT_TRUE(back.Read(s, false));
    EXPECT_EQ(back.points.Count(), 4);
    EXPECT_EQ(back.points[2], p.points[2]);
    EXPECT_EQ(back.plane, p.plane);
    EXPECT_EQ(back.userData, p.userData);

    // The old format carries userData in 4 bytes.
    std::vector<u8> old(s.data.begin(), s.data.end() - 4);
    ModelStream o(old);
    ASSERT_TRUE(back.Read(o, true));
    EXPECT_EQ(back.userData, 0x55667788u);

    // A stream that ends early, and counts the bytes cannot hold, fail and change nothing.
    Polygon kept = Square(5, 5);
    struct Case {
        u32 count;
        size_t keep;
        bool seekable;
    } cases[] = {
        {4, 30, true}, {4, 79, false}, {0x7FFFFFFF, 200, true}, {0x7FFFFFFF, 200, false},
        {0xFFFFFFFF, 200, false}, {100, 200, true},
    };
    // The full form takes 80 bytes, so 79 is one short. A count of 100 needs 1200 bytes of points
    // where 196 remain, and the two largest counts overflow 32 bits when multiplied by the point
    // size.
    for (const Case& c : cases) {
        std::vector<u8> bytes(s.data.begin(), s.data.end());
        bytes.resize(c.keep, 0);
        memcpy(bytes.data(), &c.count, 4);
        ModelStream f(bytes, c.seekable);
        Polygon target = kept;
        EXPECT_FALSE(target.Read(f, false)) << c.count;
        EXPECT_EQ(target.points.Count(), 4);
        EXPECT_EQ(target.points[0], kept.points[0]);
        if (c.seekable) {
            EXPECT_LT(f.readSizes.size(), 2u);  // refused before reading points
        }
    }
}

TEST(PolygonTest, WelderSnapsNearbyPoints) {
    PointWelder w(0.5f, 0.01f);
    Vec3 a(1, 1, 1), b(1.005f, 1, 0.999f), c(1.02f, 1, 1), d(1.0049f, 1.0f, 0.999f);
    // Weld returns true when the point is new and gets stored, and false when it was replaced by a
    // stored one. The second point is about 0.005 from the first, inside the 0.01 tolerance; the
    // third is 0.02 away and becomes a new entry.
    EXPECT_TRUE(w.Weld(a));
    EXPECT_FALSE(w.Weld(b));
    EXPECT_EQ(b, Vec3(1, 1, 1));
    EXPECT_TRUE(w.Weld(c));
    EXPECT_FALSE(w.Weld(d));
    EXPECT_EQ(d, Vec3(1, 1, 1));  // the nearer of the two stored points
    // Points across a cell border still find each other; far ones do not.
    Vec3 e(0.4999f, 0, 0), f(0.5001f, 0, 0), g(3, 3, 3);
    EXPECT_TRUE(w.Weld(e));
    EXPECT_FALSE(w.Weld(f));
    EXPECT_EQ(f, e);
    EXPECT_TRUE(w.Weld(g));
    // Coordinates far beyond the integer range, and a NaN, must still be accepted, and as new.
    Vec3 huge(1e30f, -1e30f, NAN);
    EXPECT_TRUE(w.Weld(huge));
    for (i32 i = 0; i < 500; ++i) {
        Vec3 q(float(i), 0, 0);
        EXPECT_TRUE(w.Weld(q));
    }
    // A lookup after hundreds of insertions shows that earlier entries can still be found as the
    // welder fills up.
    Vec3 again(250.001f, 0, 0);
    EXPECT_FALSE(w.Weld(again));
    EXPECT_EQ(again, Vec3(250, 0, 0));
}
