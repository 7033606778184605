/*
 * Checks planes held as a normal and an offset, where a point lies on the plane when normal·point
 * + offset is zero. The first test moves planes by matrices and checks that points moved by the
 * same matrix still lie on them. The second fits planes to point sets and compares them with an
 * eigenvector solution from Eigen. The last covers bisectors, hashes and the byte form, which goes
 * through one stream that must be rewound between writing and reading. Random inputs come from
 * fixed seeds, so a failing case can be repeated.
 */
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>

#include "Geom/Plane.h"
#include "tests/Geom/GeomTestUtil.h"
#include "tests/IO/TestStreams.h"

using namespace Geom;
using namespace GeomTest;

TEST(PlaneTest, TransformsMoveThePlaneWithTheSpace) {
    Plane3 z0(Vec3(0, 0, 1), 0);
    // The plane z = 0 moves to z = 5, and z - 5 = 0 gives the offset -5 under an unchanged normal.
    EXPECT_EQ(z0.TransformCopy(Mat4::Identity().SetTranslation(Vec3(0, 0, 5))), Plane3(Vec3(0, 0, 1), -5));
    Plane3 x1(Vec3(1, 0, 0), -1);
    Plane3 turned = x1.TransformCopy(Mat4::FromEuler(90, 0, 0));
    EXPECT_TRUE(Near3(turned.n, Vec3(0, 1, 0), 1e-6f));
    EXPECT_NEAR(turned.d, -1, 1e-6f);
    // A 2D transform is a 3x3 matrix with the rotation in the upper left and the translation in
    // the third row, which stays (0, 0, 1) here for no translation.
    Mat3 r2 = Mat3::Identity();
    Mat2 rot = Mat2::FromAngle(90);
    r2.rows[0] = Vec3(rot(0, 0), rot(0, 1), 0);
    r2.rows[1] = Vec3(rot(1, 0), rot(1, 1), 0);
    Plane2 line = Plane2(Vec2(1, 0), -1).TransformCopy(r2);
    EXPECT_NEAR(line.n.y, 1, 1e-6f);
    EXPECT_NEAR(line.d, -1, 1e-6f);
    // The normal alone is multiplied: (1, 0) becomes (3, 0) without being renormalised, and the
    // offset stays -1.
    EXPECT_EQ(Plane2(Vec2(1, 0), -1).MulNormalCopy(Mat2::FromScale(Vec2(3, 1))), Plane2(Vec2(3, 0), -1));

    // Under rotations, uniform scales and translations (the normal is carried by the
    // matrix itself, not its inverse transpose) points of the plane stay on it; the left
    // forms apply the transpose.
    Random rnd(13);
    for (i32 i = 0; i < 300; ++i) {
        DPlane3 p(rnd.Vec3In<double>(-1, 1), rnd.Uniform(-5, 5));
        DMat3 rs = DMat3::FromEuler(rnd.Uniform(0, 360), rnd.Uniform(-90, 90), rnd.Uniform(0, 360));
        rs.Scale(rnd.Uniform(0.1, 10));
        DMat4 m = DMat4::FromDMat3Translation(rs, rnd.Vec3In<double>(-10, 10));
        // The cross product is perpendicular to the normal, so adding it slides the nearest point
        // around within the plane. This holds for the non-unit normals drawn here too.
        DVec3 q = p.PointNearestOrigin() + p.n.Cross(rnd.Vec3In<double>(-3, 3));
        DPlane3 moved = p.TransformCopy(m);
        EXPECT_NEAR(moved.Distance(m.TransformPoint(q).Xyz()), 0, 1e-9);
        DPlane3 left = p.LeftTransformCopy(m.Transposed());
        EXPECT_NEAR(left.d, moved.d, 1e-9);
        EXPECT_NEAR(left.n.x, moved.n.x, 1e-12);
        EXPECT_EQ(p.MulNormalCopy(rs).n, p.LeftMulNormalCopy(rs.Transposed()).n);
        DMat2 turn = DMat2::FromAngle(rnd.Uniform(0, 360));
        double k = rnd.Uniform(0.1, 10);
        DMat3 r(DVec3(turn(0, 0) * k, turn(0, 1) * k, 0), DVec3(turn(1, 0) * k, turn(1, 1) * k, 0),
                DVec3(rnd.Uniform(-5, 5), rnd.Uniform(-5, 5), 1));
        DPlane2 p2(DVec2(p.n.x, p.n.y), p.d);
        DVec2 q2 = p2.PointNearestOrigin() + DVec2(-p2.n.y, p2.n.x) * rnd.Uniform(-3, 3);
        DPlane2 moved2 = p2.TransformCopy(r);
        DVec3 image = DVec3(q2.x, q2.y, 1);
        image.MulDMat3(r);
        EXPECT_NEAR(moved2.Distance(DVec2(image.x, image.y)), 0, 1e-9);
        EXPECT_NEAR(p2.LeftTransformCopy(r.Transposed()).d, moved2.d, 1e-9);
    }
}

TEST(PlaneTest, FitPointsTakesTheSmallestEigenvector) {
    Plane3 p(Vec3(1, 2, 3), 4);
    Vec3 two[2] = {{0, 0, 0}, {1, 1, 1}};
    // Two points do not fix a plane, so the fit fails and must leave the old value in place.
    EXPECT_FALSE(p.FitPoints(two, 2));
    EXPECT_EQ(p, Plane3(Vec3(1, 2, 3), 4));
    Vec3 square[4] = {{0, 0, 3}, {1, 0, 3}, {1, 1, 3}, {0, 1, 3}};
    ASSERT_TRUE(p.FitPoints(square, 4));
    EXPECT_TRUE(Near3(p.n, Vec3(0, 0, 1), 1e-6f) || Near3(p.n, Vec3(0, 0, -1), 1e-6f));
    EXPECT_NEAR(p.d, -3 * p.n.z, 1e-5f);

    // Noisy planar sets against the reference solver; tolerance 1e-4 on the normal (up to
    // sign) and on d.
    Random rnd(14);
    for (i32 i = 0; i < 200; ++i) {
        Vec3 n = rnd.Vec3In<float>(-1, 1);
        n = n / n.Length();
        Vec3 u = n.Cross(Vec3(0.3f, 0.5f, 0.7f));
        u = u / u.Length();
        Vec3 w = n.Cross(u);
        i32 count = rnd.Int(3, 50);
        Array<Vec3> pts;
        Eigen::MatrixXd m(count, 3);
        for (i32 k = 0; k < count; ++k) {
            Vec3 q = u * float(rnd.Uniform(-5, 5)) + w * float(rnd.Uniform(-3, 3)) + n * float(rnd.Uniform(-0.05, 0.05));
            pts.PushBack(q);
            m.row(k) << q.x, q.y, q.z;
        }
        Eigen::RowVector3d mean = m.colwise().mean();
        Eigen::MatrixXd centred = m.rowwise() - mean;
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(centred.transpose() * centred / double(count - 1));
        Eigen::Vector3d ref = es.eigenvectors().col(0);
        // When the two smallest eigenvalues nearly coincide, as for points close to one line, the
        // normal is poorly determined and the two solvers may rightly disagree.
        if (es.eigenvalues()(1) - es.eigenvalues()(0) < 1e-2)
            continue;
        Plane3 fit;
        ASSERT_TRUE(fit.FitPoints(pts.Data(), count));
        double sign = fit.n.x * ref(0) + fit.n.y * ref(1) + fit.n.z * ref(2) < 0 ? -1 : 1;
        EXPECT_TRUE(Near3(fit.n * float(sign), Vec3(float(ref(0)), float(ref(1)), float(ref(2))), 1e-4f)) << i;
        // The least-squares plane passes through the mean of the points, which gives the reference
        // offset.
        EXPECT_NEAR(fit.d * sign, -ref.dot(mean.transpose()), 1e-4) << i;
    }
}

TEST(PlaneTest, BisectorHashAndStream) {
    Plane3 b = Plane3(Vec3(1, 0, 0), 0).Bisector(Plane3(Vec3(0, 1, 0), -2));
    EXPECT_TRUE(Near3(b.n, Vec3(0.70710678f, 0.70710678f, 0), 1e-6f));
    EXPECT_NEAR(b.d, -1.41421356f, 1e-6f);
    // Opposite normals cancel to zero, so there is no length to divide by and the plain sums come
    // back: normal 0, offset 1 + 1 = 2.
    Plane3 opposite = Plane3(Vec3(1, 0, 0), 1).Bisector(Plane3(Vec3(-1, 0, 0), 1));
    EXPECT_EQ(opposite, Plane3(Vec3(0, 0, 0), 2));
    // Negative zero compares equal to zero, so equal planes must also hash alike despite their
    // different bits.
    EXPECT_EQ(Plane3(Vec3(0, -0.0f, 1), -0.0f).Hash(), Plane3(Vec3(0, 0, 1), 0).Hash());
    EXPECT_EQ(DPlane2(DVec2(-0.0, 1), 2).Hash(), DPlane2(DVec2(0, 1), 2).Hash());
    EXPECT_EQ(Plane3::FromDPlane3(DPlane3::FromPlane3(b)), b);

    ModelStream s;
    ASSERT_TRUE(b.Write(s));
    ASSERT_TRUE(DPlane2(DVec2(1, 2), 3).Write(s));
    EXPECT_EQ(s.data.size(), 16u + 24u);
    s.pos = 0;
    Plane3 back;
    DPlane2 back2;
    ASSERT_TRUE(back.Read(s) && back2.Read(s));
    EXPECT_EQ(back, b);
    EXPECT_EQ(back2, DPlane2(DVec2(1, 2), 3));
    s.pos = 0;
    s.data.resize(14);
    EXPECT_FALSE(back.Read(s));
}
