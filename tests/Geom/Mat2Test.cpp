/*
 * Tests the 2x2 matrices in float and double, first on small cases with exact answers and then
 * against Eigen on random input. Vectors are multiplied in two ways: MulMat2 treats the vector as
 * a row on the left, MulVec2 as a column on the right, and both are checked so that a transposed
 * result shows up.
 */
#include <gtest/gtest.h>

#include "Geom/Mat2.h"
#include "tests/Geom/GeomTestUtil.h"
#include "tests/IO/TestStreams.h"

using namespace Geom;
using namespace GeomTest;

TEST(Mat2Test, BuildersFollowTheRowVectorConvention) {
    EXPECT_EQ(Mat2::FromAngle(0), Mat2::Identity());
    Vec2 p(1, 0);
    // Angles are in degrees, and row 0 is (cos, sin), so the x axis turns to +y.
    p.MulMat2(Mat2::FromAngle(90));
    EXPECT_NEAR(p.x, 0, 1e-6f);
    EXPECT_NEAR(p.y, 1, 1e-6f);
    DVec2 q(1, 0);
    q.MulDMat2(DMat2::FromAngle(90));
    EXPECT_NEAR(q.y, 1, 1e-15);

    // The direction is normalized by its length 5 into row 0, and row 1 is that row turned by 90
    // degrees, (-y, x).
    Mat2 d = Mat2::FromDirection(Vec2(3, 4));
    EXPECT_EQ(d, Mat2(Vec2(0.6f, 0.8f), Vec2(-0.8f, 0.6f)));
    Mat2 z = Mat2::FromDirection(Vec2(0, 0));
    EXPECT_EQ(z, Mat2(Vec2(0, 0), Vec2(0, 0)));
    // Row 1 starts with the negated y, so a zero direction gives -0 there. Equality treats -0 and
    // 0 alike, hence the separate sign check.
    EXPECT_TRUE(signbit(z(1, 0)));
    EXPECT_EQ(Mat2::FromScale(Vec2(2, 3)).MulVec2(Vec2(1, 1)), Vec2(2, 3));
}

TEST(Mat2Test, InverseRefusesSingularMatrices) {
    Mat2 inv;
    ASSERT_TRUE(Mat2(Vec2(2, 0), Vec2(0, 4)).Inverse(inv));
    EXPECT_EQ(inv, Mat2(Vec2(0.5f, 0), Vec2(0, 0.25f)));
    Mat2 singular(Vec2(1, 2), Vec2(2, 4));
    // A failed inverse must leave its output argument as it was.
    Mat2 untouched = Mat2::Identity();
    EXPECT_FALSE(singular.Inverse(untouched));
    EXPECT_EQ(untouched, Mat2::Identity());
    // The determinant 1e-50 lies below the smallest positive float, so the matrix is refused
    // although its diagonal has no zero.
    EXPECT_FALSE(Mat2(Vec2(1e-30f, 0), Vec2(0, 1e-20f)).Invert());  // 1 / det overflows
    DMat2 dm(DVec2(1, 2), DVec2(3, 4));
    ASSERT_TRUE(dm.Invert());
    // The determinant is 1 * 4 - 2 * 3 = -2, and dividing (4, -2), (-3, 1) by it gives these rows.
    EXPECT_EQ(dm, DMat2(DVec2(-2, 1), DVec2(1.5, -0.5)));
}

TEST(Mat2Test, ScalarDivisionByZero) {
    Mat2 m(Vec2(1, 0), Vec2(-2, 3));
    // The in-place form ignores a zero divisor, while the binary operator below follows IEEE
    // rules: 1 / 0 is infinite and 0 / 0 is NaN.
    m /= 0.0f;
    EXPECT_EQ(m, Mat2(Vec2(1, 0), Vec2(-2, 3)));
    Mat2 q = m / 0.0f;
    EXPECT_TRUE(isinf(q(0, 0)) && isnan(q(0, 1)) && q(1, 0) < 0);
}

TEST(Mat2Test, CovarianceOfPointSets) {
    Vec2 two[2] = {{0, 0}, {2, 2}};
    // The mean is (1, 1) and the deviations are -1 and 1, so each sum is 2, divided by n - 1 = 1.
    EXPECT_EQ(Mat2::Covariance(two, 2), Mat2(Vec2(2, 2), Vec2(2, 2)));
    // With one point both the sum and the divisor n - 1 are zero, which gives NaN.
    EXPECT_TRUE(isnan(Mat2::Covariance(two, 1)(0, 0)));
    Mat2 none = Mat2::Covariance(two, 0);
    EXPECT_EQ(none(1, 1), 0.0f);
}

TEST(Mat2Test, AlgebraMatchesReference) {
    Random rnd(2);
    for (i32 i = 0; i < 500; ++i) {
        DMat2 a = rnd.Matrix<DMat2>(2, 1.5), b = rnd.Matrix<DMat2>(2);
        Eigen::MatrixXd ea = ToEigen(a, 2), eb = ToEigen(b, 2);
        EXPECT_LE(MaxDiff(a * b, ea * eb, 2), 1e-14);
        EXPECT_NEAR(a.Determinant(), ea.determinant(), 1e-14);
        DMat2 inv;
        ASSERT_TRUE(a.Inverse(inv));
        EXPECT_LE(MaxDiff(inv, ea.inverse(), 2), 1e-12);
        Mat2 fa = Mat2::FromDMat2(a), fb = Mat2::FromDMat2(b);
        // The reference is built from the narrowed fa and fb, not from a and b, so the rounding of
        // the conversion is not counted as an error.
        EXPECT_LE(MaxDiff(fa * fb, ToEigen(fa, 2) * ToEigen(fb, 2), 2), 1e-6);
        Vec2 v(float(rnd.Uniform(-1, 1)), float(rnd.Uniform(-1, 1)));
        Eigen::RowVector2d ev(v.x, v.y);
        Eigen::RowVector2d ref = ev * ToEigen(fa, 2);
        Vec2 w = v;
        w.MulMat2(fa);
        EXPECT_NEAR(w.x, ref(0), 1e-6);
        EXPECT_NEAR(w.y, ref(1), 1e-6);
        Eigen::Vector2d col = ToEigen(fa, 2) * ev.transpose();
        EXPECT_NEAR(fa.MulVec2(v).y, col(1), 1e-6);
    }
}

TEST(Mat2Test, StreamRoundTripAndShortRead) {
    ModelStream s;
    DMat2 m(DVec2(1, 2), DVec2(3, 4));
    ASSERT_TRUE(m.Write(s));
    EXPECT_EQ(s.data.size(), 32u);
    s.pos = 0;
    DMat2 back;
    ASSERT_TRUE(back.Read(s));
    EXPECT_EQ(back, m);
    // Cuts the 32 bytes to three of the four doubles, so the read must report failure.
    s.data.resize(24);
    s.pos = 0;
    EXPECT_FALSE(back.Read(s));
}
