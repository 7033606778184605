/*
 * Checks the axis-aligned boxes in two and three dimensions: emptiness, merging and intersecting,
 * the fixed order of corners and faces, the side of a plane, movement, sphere overlap and
 * streaming. The tests share one constant box and derive changed boxes from copies of it. Several
 * expectations pin down conventions that callers can index by, so a reordering inside the box code
 * shows up here. Empty boxes must stay equal to Empty() and make the calls that change a box
 * return false.
 */
#include <gtest/gtest.h>

#include "Geom/Box.h"
#include "tests/Geom/GeomTestUtil.h"
#include "tests/IO/TestStreams.h"

using namespace Geom;
using namespace GeomTest;

namespace {
// The sides 1, 2 and 3 differ, so a mix-up of axes shows in the results.
const Box3 kUnit(Vec3(0, 0, 0), Vec3(1, 2, 3));
}

TEST(BoxTest, EmptinessMergeAndIntersect) {
    Box3 e = Box3::Empty();
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(Box3(e).Merge(kUnit), kUnit);
    // The boxes share just the face x = 1. In 3D that face survives as a flat box, while the 2D
    // boxes below that share an edge at x = 1 give Empty().
    Box3 face = Box3(kUnit).Intersect(Box3(Vec3(1, 0, 0), Vec3(2, 1, 1)));
    EXPECT_EQ(face, Box3(Vec3(1, 0, 0), Vec3(1, 1, 1)));
    EXPECT_EQ(Box3(kUnit).Intersect(Box3(Vec3(0, 5, 0), Vec3(1, 6, 1))), Box3::Empty());
    EXPECT_EQ(Box3(kUnit).Intersect(e), Box3::Empty());
    Box2 edge = Box2(Vec2(0, 0), Vec2(1, 1)).Intersect(Box2(Vec2(1, 0), Vec2(2, 1)));
    EXPECT_EQ(edge, Box2::Empty());
    EXPECT_EQ(Box2(Vec2(0, 0), Vec2(2, 2)).Intersect(Box2(Vec2(1, 1), Vec2(3, 3))), Box2(Vec2(1, 1), Vec2(2, 2)));
    // Only x decides emptiness.
    Box3 odd(Vec3(0, 5, 0), Vec3(1, 1, 1));
    EXPECT_FALSE(odd.IsEmpty());
    Vec3 corners[8];
    EXPECT_EQ(odd.Corners(corners), 8);
    EXPECT_EQ(e.Corners(corners), 0);
    EXPECT_EQ(kUnit.Volume(), 6);
    EXPECT_EQ(e.Volume(), 0);
}

TEST(BoxTest, CornersAndPlanesInTheirOrder) {
    Vec3 c[8];
    ASSERT_EQ(kUnit.Corners(c), 8);
    // Index 0 is the all-maximum corner and 7 the all-minimum one. Index 1 differs from 0 in x
    // alone, and 6 from 7 in x alone.
    EXPECT_EQ(c[0], kUnit.maxv);
    EXPECT_EQ(c[7], kUnit.minv);
    EXPECT_EQ(c[1], Vec3(0, 2, 3));
    EXPECT_EQ(c[6], Vec3(1, 0, 0));
    Plane3 p[6];
    ASSERT_EQ(kUnit.FacePlanes(p), 6);
    // Normals point outwards and d is minus the distance along the normal: the top face z = 3 has
    // d = -3. The order is z, x, y, with the maximum side first in each pair.
    const Plane3 expect[6] = {{{0, 0, 1}, -3}, {{0, 0, -1}, 0}, {{1, 0, 0}, -1},
                              {{-1, 0, 0}, 0}, {{0, 1, 0}, -2}, {{0, -1, 0}, 0}};
    for (i32 i = 0; i < 6; ++i)
        EXPECT_EQ(p[i], expect[i]) << i;
    Plane3 f[3];
    // The direction has no y part, so neither y face is met and the count is 2.
    ASSERT_EQ(kUnit.FacingPlanes(Vec3(1, 0, -1), f), 2);
    EXPECT_EQ(f[0], expect[0]);  // z first: moving down meets the top
    EXPECT_EQ(f[1], expect[3]);
    Vec3 nearC, farC;
    // The sign of zero counts: -0.0f is treated as negative, so the near corner takes the maximum
    // x, 1, as it takes the maximum z for -1.
    kUnit.ExtremeCorners(Vec3(-0.0f, 1, -1), nearC, farC);
    EXPECT_EQ(nearC, Vec3(1, 0, 3));
    EXPECT_EQ(farC, Vec3(0, 2, 0));
}

TEST(BoxTest, PlaneSideWithTolerance) {
    struct Case {
        Plane3 plane;
        i32 side;
    } cases[] = {
        {{{1, 0, 0}, -5}, -1}, {{{1, 0, 0}, 5}, 1}, {{{1, 0, 0}, -0.5f}, 0},
        {{{1, 0, 0}, -1.0005f}, 0},  // touches within epsilon
        {{{0, 0, -1}, 3.01f}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kUnit.PlaneSide(c.plane, 0.001f), c.side) << c.plane.d;
}

TEST(BoxTest, MovingGrowingAndTransforming) {
    Box3 b = kUnit;
    EXPECT_TRUE(b.Grow(1));
    EXPECT_EQ(b, Box3(Vec3(-1, -1, -1), Vec3(2, 3, 4)));
    // The moves by +1 and -1 cancel, and growing by -1 undoes Grow(1), so the box must come back
    // exactly.
    EXPECT_TRUE(b.Translate(Vec3(1, 1, 1)));
    EXPECT_TRUE(b.TranslateScalar(-1));
    EXPECT_TRUE(b.GrowVec(Vec3(-1, -1, -1)));
    EXPECT_EQ(b, kUnit);
    Box3 e = Box3::Empty();
    EXPECT_FALSE(e.Grow(1));
    EXPECT_FALSE(e.Translate(Vec3(1, 1, 1)));
    EXPECT_EQ(e, Box3::Empty());
    Box2 b2(Vec2(0, 0), Vec2(1, 1));
    EXPECT_TRUE(b2.Grow(1) && b2.Translate(Vec2(1, 2)));
    EXPECT_EQ(b2, Box2(Vec2(0, 1), Vec2(3, 4)));
    EXPECT_FALSE(Box2::Empty().GrowVec(Vec2(1, 1)));

    // The transformed box bounds the transformed corners exactly for rotations by 90 degrees.
    Mat4 m = Mat4::FromEuler(90, 0, 0).SetTranslation(Vec3(10, 0, 0));
    // The turn takes (x, y) to (-y, x): x runs from -2 to 0 and y from 0 to 1. Moving by 10 then
    // gives x from 8 to 10.
    Box3 t = Box3(kUnit).Transform(m);
    EXPECT_TRUE(Near3(t.minv, Vec3(8, 0, 0), 1e-5f));
    EXPECT_TRUE(Near3(t.maxv, Vec3(10, 1, 3), 1e-5f));
    Random rnd(15);
    for (i32 i = 0; i < 100; ++i) {
        Mat4 r = Mat4::FromEuler(float(rnd.Uniform(0, 360)), float(rnd.Uniform(-90, 90)), float(rnd.Uniform(0, 360)));
        Box3 tb = Box3(kUnit).Transform(r);
        Vec3 c[8];
        kUnit.Corners(c);
        for (const Vec3& p : c) {
            // At other angles the box may be larger than the turned shape, so the check is that it
            // contains the corners, not that it is tight.
            Vec3 q = r.TransformPoint(p).Xyz();
            for (i32 a = 0; a < 3; ++a) {
                EXPECT_GE(q[a], tb.minv[a] - 1e-5f);
                EXPECT_LE(q[a], tb.maxv[a] + 1e-5f);
            }
        }
    }
}

TEST(BoxTest, SpheresAndStream) {
    // The radius is negative, yet the bounds are those for a radius of 1.
    EXPECT_EQ(Vec4(1, 2, 3, -1).SphereBounds(), Box3(Vec3(0, 1, 2), Vec3(2, 3, 4)));
    EXPECT_TRUE(kUnit.OverlapsSphere(Vec4(2, 1, 1, 1)));
    // The nearest box point is the corner (1, 2, 3), at distance sqrt(3) = 1.732, so a radius of
    // 1.7 misses and 1.75 reaches.
    EXPECT_FALSE(kUnit.OverlapsSphere(Vec4(2, 3, 4, 1.7f)));
    EXPECT_TRUE(kUnit.OverlapsSphere(Vec4(2, 3, 4, 1.75f)));
    ModelStream s;
    ASSERT_TRUE(kUnit.Write(s) && Box2(Vec2(1, 2), Vec2(3, 4)).Write(s));
    // Six floats and then four, at 4 bytes each.
    EXPECT_EQ(s.data.size(), 24u + 16u);
    // Back to the start; the boxes must be read in the order they were written.
    s.pos = 0;
    Box3 back;
    Box2 back2;
    ASSERT_TRUE(back.Read(s) && back2.Read(s));
    EXPECT_EQ(back, kUnit);
    EXPECT_EQ(back2, Box2(Vec2(1, 2), Vec2(3, 4)));
}
