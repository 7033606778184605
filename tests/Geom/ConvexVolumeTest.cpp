/*
 * Checks a volume bounded by planes, with an optional sphere, eight corners and a bounding box
 * kept beside them. SetFromBox fills these parts, and the tests then change the volume or query
 * it, looking at which parts follow and which stay. Planes face outwards, so a point is inside
 * when its distance to each plane is not positive. The last test fits a trapezoid around the
 * corners as seen along z.
 */
#include <gtest/gtest.h>

#include "Geom/ConvexVolume.h"
#include "Geom/Polygon.h"
#include "tests/Geom/GeomTestUtil.h"

using namespace Geom;
using namespace GeomTest;

namespace {
const Box3 kBox(Vec3(0, 0, 0), Vec3(1, 2, 3));
}

TEST(ConvexVolumeTest, AddPlaneRefusesAnEleventh) {
    ConvexVolume v;
    for (i32 i = 0; i < ConvexVolume::kMaxPlanes; ++i)
        EXPECT_TRUE(v.AddPlane(Plane3(Vec3(1, 0, 0), float(-i))));
    // A refused plane must leave the count and the last stored plane as they were.
    EXPECT_FALSE(v.AddPlane(Plane3(Vec3(0, 1, 0), 99)));
    EXPECT_EQ(v.planeCount, 10);
    EXPECT_EQ(v.planes[9], Plane3(Vec3(1, 0, 0), -9));
}

TEST(ConvexVolumeTest, SphereAndPointContainment) {
    ConvexVolume none;
    // With no planes there is nothing to exclude a sphere, so the volume holds all of space.
    EXPECT_TRUE(none.IntersectsSphere(Vec4(1e6f, -1e6f, 5, 0)));
    ConvexVolume v;
    v.SetFromBox(kBox);
    struct Case {
        Vec4 sphere;
        bool inside;
    } cases[] = {
        {{0.5f, 1, 1, 0}, true},    {{1, 1, 1, 0}, true},  // on a plane counts as inside
        {{1.5f, 1, 1, 0}, false},   {{1.5f, 1, 1, 0.5f}, true},
        {{1.5f, 1, 1, 0.49f}, false}, {{0.5f, -2, 1, 2}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(v.IntersectsSphere(c.sphere), c.inside) << c.sphere.x << " " << c.sphere.w;
}

TEST(ConvexVolumeTest, BoxCornersAndPlanesAgree) {
    ConvexVolume v;
    v.centre = Vec3(7, 7, 7);
    v.SetSphere(Vec4(1, 1, 1, 2));
    // Comes after SetSphere on purpose: it must clear the sphere's radius but leave its centre,
    // (1, 1, 1), which is not the centre of the box.
    v.SetFromBox(kBox);
    // The order is not that of Box3::Corners, where index 0 is the maximum corner.
    EXPECT_EQ(v.corners[0], Vec3(0, 2, 3));
    EXPECT_EQ(v.corners[6], Vec3(1, 0, 0));
    EXPECT_EQ(v.radiusSquared, 0);
    EXPECT_EQ(v.centre, Vec3(1, 1, 1));
    ConvexVolume copy = v;
    // Works the corners and bounds out from the planes again; the tolerance of 0 below demands the
    // very same values.
    copy.UpdateCornersFromPlanes();
    for (i32 k = 0; k < 8; ++k)
        EXPECT_TRUE(Near3(copy.corners[k], v.corners[k], 0)) << k;
    EXPECT_EQ(copy.bounds, kBox);
    // Every corner lies on its three planes.
    for (i32 k = 0; k < 8; ++k)
        for (i32 p = 0; p < 3; ++p)
            EXPECT_EQ(v.planes[ConvexVolume::kCornerPlanes[k][p]].Distance(v.corners[k]), 0);
}

TEST(ConvexVolumeTest, InflateMovesBoundariesAndSphere) {
    ConvexVolume v;
    v.SetFromBox(kBox);
    v.Inflate(1);
    // A radius of zero means no sphere, so inflating must not create one.
    EXPECT_EQ(v.radiusSquared, 0);
    EXPECT_EQ(v.bounds, Box3(Vec3(-1, -1, -1), Vec3(2, 3, 4)));
    EXPECT_TRUE(v.IntersectsSphere(Vec4(1.9f, 1, 1, 0)));
    EXPECT_EQ(v.corners[6], Vec3(1, 0, 0));  // corners stay
    v.SetSphere(Vec3(0, 0, 0), 2);
    v.Inflate(1);
    // Inflation applies to the radius, not its square: 2 + 1 = 3 gives 9, and 3 - 2 = 1 gives 1.
    EXPECT_EQ(v.radiusSquared, 9);
    v.Inflate(-2);
    EXPECT_EQ(v.radiusSquared, 1);
    EXPECT_FALSE(v.IntersectsSphere(Vec4(1.5f, 1, 1, 0)));
}

TEST(ConvexVolumeTest, ClipPolygonToTheInside) {
    ConvexVolume v;
    v.SetFromBox(kBox);
    Polygon p;
    for (Vec3 q : {Vec3(-1, -1, 1), Vec3(-1, 3, 1), Vec3(2, 3, 1), Vec3(2, -1, 1)})
        p.points.PushBack(q);
    v.ClipPolygon(p);
    // The 3 by 4 rectangle at z = 1 is cut down to the box's 1 by 2 section.
    EXPECT_NEAR(p.Area(), 2, 1e-5f);
    for (const Vec3& q : p.points)
        EXPECT_TRUE(v.IntersectsSphere(Vec4(q, 1e-5f)));
    Polygon outside;
    outside.userFlags = 5;
    for (Vec3 q : {Vec3(-3, 0, 1), Vec3(-3, 1, 1), Vec3(-2, 1, 1)})
        outside.points.PushBack(q);
    v.ClipPolygon(outside);
    // A polygon wholly outside loses its points and has its flags reset to 0.
    EXPECT_EQ(outside.points.Count(), 0);
    EXPECT_EQ(outside.userFlags, 0u);
}

TEST(ConvexVolumeTest, TrapezoidHoldsEveryCorner) {
    Random rnd(21);
    for (i32 i = 0; i < 200; ++i) {
        // A frustum-like volume: a box turned about z and its far face widened.
        ConvexVolume v;
        v.SetFromBox(Box3(Vec3(0, -1, -1), Vec3(float(rnd.Uniform(1, 10)), 1, 1)));
        float spread = float(rnd.Uniform(1, 4));
        Mat3 turn = Mat3::FromEuler(float(rnd.Uniform(0, 360)), 0, 0);
        for (i32 k = 0; k < 8; ++k) {
            Vec3 c = v.corners[k];
            if (k >= 4)
                c.y *= spread;
            c.MulMat3(turn);
            // The corners alone are changed; the planes still describe the unturned box, so the
            // fit has to follow the corners.
            v.corners[k] = c;
        }
        Trapezoid2D z;
        v.FitTrapezoid(z, 1e-4f);
        for (const Vec3& c : v.corners)
            for (const Plane2& line : z.lines)
                EXPECT_LE(line.Distance(Vec2(c.x, c.y)), 1e-3f) << i;
        EXPECT_NEAR(z.lines[0].n.Dot(z.lines[3].n), -1, 1e-5f);
        for (const Vec2& c : z.corners) {
            EXPECT_GE(c.x, z.bounds.minv.x);
            EXPECT_LE(c.y, z.bounds.maxv.y);
        }
    }
}
