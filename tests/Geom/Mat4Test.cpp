/*
 * Tests the 4x4 matrices: orthographic, perspective and oblique projections, general and affine
 * inverses, conversions and the stream form. Points are row vectors with the translation in row 3,
 * and projections are judged after the division by w, where depth runs from -1 at the near plane
 * to 1 at the far plane. Builders given unusable extents return the identity, and inverses report
 * failure through their return value. Random input is compared with Eigen.
 */
#include <gtest/gtest.h>

#include "Geom/Mat4.h"
#include "tests/Geom/GeomTestUtil.h"
#include "tests/IO/TestStreams.h"

using namespace Geom;
using namespace GeomTest;

namespace {
// p * M followed by the division by w.
Vec3 Project(const Mat4& m, const Vec3& p) {
    // TransformPoint takes the point with w = 1. The caller has to pick a point whose projected w
    // is not zero.
    Vec4 h = m.TransformPoint(p);
    return Vec3(h.x / h.w, h.y / h.w, h.z / h.w);
}
}  // namespace

TEST(Mat4Test, OrthoIsTheGuiProjection) {
    const float w = 800, h = 600;
    // The arguments are left, top, right, bottom, near and far. With top 0 and bottom 600, y grows
    // downwards on the input side and upwards after projection.
    Mat4 m = Mat4::Ortho(0, 0, w, h, 0, 1);
    EXPECT_TRUE(Near3(Project(m, Vec3(0, 0, 0)), Vec3(-1, 1, -1), 1e-6f));
    EXPECT_TRUE(Near3(Project(m, Vec3(w, h, 1)), Vec3(1, -1, 1), 1e-6f));
    // Pixel centres land half a pixel inside the edges, y flipped.
    struct Pixel {
        float x, y;
    } pixels[] = {{0, 0}, {799, 0}, {0, 599}, {799, 599}, {400, 300}, {123, 456}};
    for (const Pixel& p : pixels) {
        // For pixel (0, 0) the centre is (0.5, 0.5), so x = 0.5 / 800 * 2 - 1 = -0.99875 and y = 1
        // - 0.5 / 600 * 2 = 0.99833. The depth 0.5 is halfway between near and far and maps to 0.
        Vec3 ndc = Project(m, Vec3(p.x + 0.5f, p.y + 0.5f, 0.5f));
        EXPECT_NEAR(ndc.x, (p.x + 0.5f) / w * 2 - 1, 1e-6f);
        EXPECT_NEAR(ndc.y, 1 - (p.y + 0.5f) / h * 2, 1e-6f);
        EXPECT_NEAR(ndc.z, 0, 1e-6f);
    }
    EXPECT_NEAR(Project(m, Vec3(0.5f, 0.5f, 0)).x, -1 + 1 / w, 1e-6f);
    // Degenerate extents give the identity.
    EXPECT_EQ(Mat4::Ortho(5, 0, 5, 600, 0, 1), Mat4::Identity());
    // Each of these three calls makes one extent zero, in x, y and z in turn, where the scale
    // would otherwise divide by zero.
    EXPECT_EQ(Mat4::Ortho(0, 7, 800, 7, 0, 1), Mat4::Identity());
    EXPECT_EQ(Mat4::Ortho(0, 0, 800, 600, 1, 1), Mat4::Identity());
    EXPECT_EQ(DMat4::Ortho(0, 0, 800, 600, 0, 1)(3, 1), 1.0);
}

TEST(Mat4Test, PerspectiveMapsNearAndFarToDepthLimits) {
    Mat4 m = Mat4::Perspective(90, 1, 1, 100, 1);
    EXPECT_NEAR(m(0, 0), 1, 1e-6f);
    EXPECT_NEAR(m(1, 1), 1, 1e-6f);
    // The depth scale is (far + near) / (far - near) and the offset -2 * far * near / (far -
    // near). At z = 1 this gives (101 - 200) / 99 = -1, and at z = 100 it gives 100, which the
    // division by w = 100 turns into 1.
    EXPECT_NEAR(m(2, 2), 101.0f / 99, 1e-6f);
    // Copies z into w, which is what makes the later division shrink distant points.
    EXPECT_EQ(m(2, 3), 1);
    EXPECT_NEAR(m(3, 2), -200.0f / 99, 1e-6f);
    EXPECT_EQ(m(3, 3), 0);
    EXPECT_NEAR(Project(m, Vec3(0, 0, 1)).z, -1, 1e-6f);
    EXPECT_NEAR(Project(m, Vec3(0, 0, 100)).z, 1, 1e-6f);
    // The angle is now the horizontal one, so x gets 1 / tan(45) = 1 and y gets that times the
    // aspect 2.
    Mat4 wide = Mat4::PerspectiveHorizontal(90, 2, 1, 100, 1);
    EXPECT_NEAR(wide(0, 0), 1, 1e-6f);
    EXPECT_NEAR(wide(1, 1), 2, 1e-6f);
    // The frustum with the same extents is the same matrix.
    Mat4 f = Mat4::Frustum(-1, 1, 1, -1, 1, 100);
    EXPECT_LE(MaxDiff(f, ToEigen(m, 4), 4), 1e-6);

    const Mat4 id = Mat4::Identity();
    // In turn: near equal to far, near at 0, a zero angle, a zero aspect, a negative far distance,
    // and a frustum whose left equals its right.
    EXPECT_EQ(Mat4::Perspective(90, 1, 5, 5, 1), id);
    EXPECT_EQ(Mat4::Perspective(90, 1, 0, 100, 1), id);
    EXPECT_EQ(Mat4::Perspective(0, 1, 1, 100, 1), id);
    EXPECT_EQ(Mat4::Perspective(90, 0, 1, 100, 1), id);
    EXPECT_EQ(Mat4::Frustum(-1, 1, 1, -1, 1, -5), id);
    EXPECT_EQ(Mat4::Frustum(-1, 1, -1, -1, 1, 5), id);

    // The horizontal angle is 2 * atan(4/3 * 3/4) = 90 degrees. The vertical one is 2 * atan(3/4)
    // = 73.74 degrees and does not depend on the aspect, which is why 123 can stand there.
    EXPECT_NEAR(Mat4::FovFromZoom(4.0f / 3, 1), 90, 1e-4f);
    EXPECT_NEAR(Mat4::VerticalFovFromZoom(123, 1), 73.74f, 1e-2f);
    EXPECT_NEAR(DMat4::FovFromZoom(4.0 / 3, 1), 90, 1e-12);
}

TEST(Mat4Test, ObliqueNearPlaneKeepsTheOwnNearPlane) {
    Mat4 p = Mat4::Perspective(60, 1.5f, 2, 50, 1);
    // The plane z = 2 is already the near plane of p, so the matrix has to come back nearly
    // unchanged.
    Mat4 o = Mat4::ObliqueNearPlane(p, Vec4(0, 0, 1, -2));
    EXPECT_LE(MaxDiff(o, ToEigen(p, 4), 4), 1e-5);
    // A tilted plane becomes the near plane: its points map to depth -1.
    Vec4 plane(0, 0.3f, 1, -3);
    Mat4 t = Mat4::ObliqueNearPlane(p, plane);
    // Solves the plane equation for y = 1: 0.3 + 2.7 - 3 = 0. The x value is free because the
    // plane has no x term.
    Vec3 onPlane(0.4f, 1, 3 - 0.3f * 1);
    EXPECT_NEAR(Project(t, onPlane).z, -1, 1e-4f);
}

TEST(Mat4Test, InverseRefusesSingularMatrices) {
    // Rows 1 and 2 are made equal, so the determinant is 0.
    Mat4 rank3 = Mat4::Identity();
    rank3.rows[2] = Vec4(1, 1, 0, 0);
    rank3.rows[1] = Vec4(1, 1, 0, 0);
    // Starts with something other than the identity or zero, so that a write by the failed inverse
    // would show.
    Mat4 out = Mat4::Ortho(0, 0, 4, 4, 0, 1);
    const Mat4 before = out;
    EXPECT_FALSE(rank3.Inverse(out));
    EXPECT_EQ(out, before);
    Mat4 zero = Mat4::Identity() * 0.0f;
    EXPECT_FALSE(zero.Invert());
    EXPECT_EQ(zero, Mat4::Identity() * 0.0f);
    Mat4 nan = Mat4::Identity();
    // The determinant becomes NaN, which is not equal to zero, so a plain test for zero would let
    // it through.
    nan(1, 2) = NAN;
    EXPECT_FALSE(nan.Invert());
    Mat4 tiny = Mat4::Identity() * 1e-12f;  // determinant 1e-48 underflows to 0
    EXPECT_FALSE(tiny.Invert());
    EXPECT_FALSE((Mat4::Identity() * 0.0f).InvertAffine());
    EXPECT_FALSE((Mat4::Identity() * 0.0f).InvertAffine3x4());
    // The adjugate stays defined.
    EXPECT_EQ(zero.Adjugate(), Mat4::Identity() * 0.0f);
}

TEST(Mat4Test, ScalarDivisionByZero) {
    Mat4 m = Mat4::FromEuler(30, 0, 0);
    Mat4 kept = m;
    m /= 0.0f;
    EXPECT_EQ(m, kept);
    // Entry (0, 0) is cos(30) over zero, hence infinite, and entry (0, 3) is 0 / 0, hence NaN.
    Mat4 q = m / 0.0f;
    EXPECT_TRUE(isinf(q(0, 0)) && isnan(q(0, 3)));
}

// Tolerances: products and determinants 1e-5 (float) / 1e-13 (double) of the entries'
// scale; inverses of diagonally dominant matrices 1e-5 / 1e-12.
TEST(Mat4Test, AlgebraMatchesReference) {
    Random rnd(7);
    for (i32 i = 0; i < 1000; ++i) {
        DMat4 a = rnd.Matrix<DMat4>(4, 3.0), b = rnd.Matrix<DMat4>(4);
        Eigen::MatrixXd ea = ToEigen(a, 4), eb = ToEigen(b, 4);
        EXPECT_LE(MaxDiff(a * b, ea * eb, 4), 1e-13);
        EXPECT_NEAR(a.Determinant(), ea.determinant(), 1e-12 * fabs(ea.determinant()));
        DMat4 inv;
        ASSERT_TRUE(a.Inverse(inv));
        EXPECT_LE(MaxDiff(inv, ea.inverse(), 4), 1e-12);
        // The adjugate is the inverse times the determinant, which gives a reference without a
        // separate Eigen routine.
        EXPECT_LE(MaxDiff(a.Adjugate(), ea.inverse() * ea.determinant(), 4), 1e-11);

        Mat4 fa = Mat4::FromDMat4(a), fb = Mat4::FromDMat4(b);
        Eigen::MatrixXd efa = ToEigen(fa, 4), efb = ToEigen(fb, 4);
        EXPECT_LE(MaxDiff(fa * fb, efa * efb, 4), 1e-5);
        EXPECT_NEAR(fa.Determinant(), efa.determinant(), 1e-5 * fabs(efa.determinant()));
        Mat4 finv = fa;
        ASSERT_TRUE(finv.Invert());
        EXPECT_LE(MaxDiff(finv, efa.inverse(), 4), 1e-5);
        EXPECT_LE(MaxDiff(finv * fa, Eigen::MatrixXd::Identity(4, 4), 4), 1e-5);
        Mat4 prod = fa;
        prod *= fb;
        // Exact equality: the in-place product must not read entries that it has already
        // overwritten.
        EXPECT_EQ(prod, fa * fb);
    }
}

TEST(Mat4Test, AffineInversesMatchTheGeneralOne) {
    Random rnd(8);
    for (i32 i = 0; i < 200; ++i) {
        DMat3 r = rnd.Matrix<DMat3>(3, 3.0);
        DVec3 t = rnd.Vec3In<double>(-10, 10);
        // Row form, with r in the upper left and t in row 3, so the general inverse can serve as
        // the reference for both affine ones.
        DMat4 m = DMat4::FromDMat3Translation(r, t);
        DMat4 general, affine;
        ASSERT_TRUE(m.Inverse(general));
        DMat4 junk = m;
        junk(0, 3) = 5;  // column 3 is not read
        ASSERT_TRUE(junk.AffineInverse(affine));
        EXPECT_LE(MaxDiff(affine, ToEigen(general, 4), 4), 1e-12);

        DMat4 columnForm = m.Transposed();  // rows 0-2 = [R' | t]
        // Row 3 is filled with junk to show that this form ignores it. The result must still end
        // in (0, 0, 0, 1), as the transposed general inverse does.
        columnForm.rows[3] = DVec4(7, 7, 7, 7);
        DMat4 inv3x4;
        ASSERT_TRUE(columnForm.AffineInverse3x4(inv3x4));
        // The inverse of a transpose is the transpose of the inverse, so the same reference serves
        // again.
        EXPECT_LE(MaxDiff(inv3x4, ToEigen(general.Transposed(), 4), 4), 1e-12);
    }
}

TEST(Mat4Test, ConversionsAndTranslation) {
    Mat3 r = Mat3::FromEuler(40, 0, 0);
    r.Scale(2);
    Mat4 m = Mat4::FromMat3(r).SetTranslation(Vec3(5, 6, 7));
    Vec4 p = m.TransformPoint(Vec3(1, 0, 0));
    // The x axis is turned by 40 degrees about z, doubled by the scale and then moved by (5, 6,
    // 7), which gives about (6.532, 7.286, 7).
    EXPECT_TRUE(Near3(p.Xyz(), Vec3(5 + 2 * cosf(40 * 0.017453292f), 6 + 2 * sinf(40 * 0.017453292f), 7), 1e-5f));
    EXPECT_EQ(p.w, 1);
    EXPECT_EQ(Mat3::FromMat4(m), r);
    EXPECT_EQ(m.GetMat3(), r);
    EXPECT_EQ(Mat4::FromMat3Translation(r, Vec3(5, 6, 7)), m);
    DMat4 wide = DMat4::FromMat4(m);
    // Each float fits a double exactly, so the way there and back loses nothing.
    EXPECT_EQ(Mat4::FromDMat4(wide), m);
    EXPECT_EQ(DMat3::FromMat4(m), DMat3::FromMat3(r));
    // A * B applies A first: translate, then scale by 2.
    Mat4 t = Mat4::Identity().SetTranslation(Vec3(1, 0, 0));
    Mat4 s = Mat4::FromMat3(Mat3::FromScale(Vec3(2, 2, 2)));
    // The origin moves to 1 and is then doubled to 2. With the opposite order it would end at 1.
    EXPECT_EQ((t * s).TransformPoint(Vec3(0, 0, 0)).x, 2);
    EXPECT_EQ(Mat4::Identity().Trace(), 4);
}

TEST(Mat4Test, StreamFormAndShortRead) {
    ModelStream s;
    Mat4 m = Mat4::Perspective(60, 1, 1, 10, 1);
    ASSERT_TRUE(m.Write(s));
    ASSERT_EQ(s.data.size(), 64u);
    // The stream holds the 16 floats exactly as they lie in memory, so a change of layout would
    // also change the stored form.
    EXPECT_EQ(memcmp(s.data.data(), m.Data(), 64), 0);
    s.pos = 0;
    Mat4 back;
    ASSERT_TRUE(back.Read(s));
    EXPECT_EQ(back, m);
    // 40 bytes hold only 10 of the 16 floats, so the read must fail.
    s.data.resize(40);
    s.pos = 0;
    EXPECT_FALSE(back.Read(s));
}
