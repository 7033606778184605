/*
 * Checks quaternions against known angles, exact packed bit patterns and Eigen's quaternions.
 * Conversions to and from axis and angle, matrices, Euler angles, packed integers and streams are
 * run both ways and compared with their input. A quaternion and its negative describe the same
 * rotation, so most round trips are compared through a helper that ignores the common sign.
 * Vectors are rows multiplied from the left, so Eigen's column-vector matrices have to be
 * transposed first.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "Geom/Quat.h"
#include "tests/Geom/GeomTestUtil.h"
#include "tests/IO/TestStreams.h"

using namespace Geom;
using namespace GeomTest;

namespace {
// Equal components up to the common sign of all four.
::testing::AssertionResult SameRotation(const Quat& a, const Quat& b, float tol) {
    // A negative dot product means the two lie in opposite halves of the sphere, so b is flipped
    // before the largest component difference is taken.
    float s = a.Dot(b) < 0 ? -1.0f : 1.0f;
    float d = 0;
    for (i32 i = 0; i < 4; ++i)
        d = fmaxf(d, fabsf(a[i] - s * b[i]));
    if (d <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "off by " << d << " for (" << a.x << ", " << a.y << ", " << a.z << ", "
                                         << a.w << ") and (" << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

Quat RandomUnit(Random& rnd) {
    Quat q(float(rnd.Uniform(-1, 1)), float(rnd.Uniform(-1, 1)), float(rnd.Uniform(-1, 1)), float(rnd.Uniform(-1, 1)));
    return q.Normalize();
}
}  // namespace

TEST(QuatTest, AxisAngleConversions) {
    // A zero axis cannot be normalised, so x, y and z stay 0 while w is still the cosine of half
    // the angle. The result is not a unit quaternion.
    Quat z = Quat::FromAxisAngle(Vec3(0, 0, 0), 60);
    EXPECT_EQ(z, Quat(0, 0, 0, cosf(30 * 0.017453292f)));
    // The axis has length 2 and is normalised first; otherwise z would come out as 2 rather than
    // 1.
    Quat half = Quat::FromAxisAngle(Vec3(0, 0, 2), 180);
    EXPECT_NEAR(half.z, 1, 1e-7f);
    EXPECT_NEAR(half.w, 0, 1e-7f);
    float degrees;
    Vec3 axis;
    // With no rotation there is no axis to report, so it comes back as zero.
    Quat::Identity().ToAxisAngle(degrees, axis);
    EXPECT_EQ(degrees, 0);
    EXPECT_EQ(axis, Vec3(0, 0, 0));
    Quat::FromAxisAngle(Vec3(0, 3, 4), 70).ToAxisAngle(degrees, axis);
    EXPECT_NEAR(degrees, 70, 1e-4f);
    EXPECT_TRUE(Near3(axis, Vec3(0, 0.6f, 0.8f), 1e-6f));
}

TEST(QuatTest, MatrixRowsAreTheImagesOfTheAxes) {
    EXPECT_EQ(Quat::Identity().ToMat3(), Mat3::Identity());
    Vec3 x(1, 0, 0);
    x.MulMat3(Quat(0, 0, sinf(0.78539816f), cosf(0.78539816f)).ToMat3());
    EXPECT_TRUE(Near3(x, Vec3(0, 1, 0), 1e-6f));
    // Each branch of the matrix-to-quaternion conversion.
    struct Case {
        Vec3 axis;
        float degrees;
        Quat expect;
    } cases[] = {
        {{1, 0, 0}, 0, {0, 0, 0, 1}},    {{1, 0, 0}, 180, {1, 0, 0, 0}},
        {{0, 1, 0}, 180, {0, 1, 0, 0}},  {{0, 0, 1}, 180, {0, 0, 1, 0}},
        {{1, 1, 1}, 240, Quat::FromAxisAngle(Vec3(1, 1, 1), 240)},
    };
    // The half turns have w = 0 and one dominant component each, while the first row has only w.
    // The last row is a tie: w = cos 120° = -0.5 and x = y = z = 0.5. Its w is negative, so a
    // conversion may return the opposite sign.
    for (const Case& c : cases) {
        Mat3 m = Quat::FromAxisAngle(c.axis, c.degrees).ToMat3();
        EXPECT_TRUE(SameRotation(Quat::FromMat3(m), c.expect, 1e-6f)) << c.degrees;
        EXPECT_TRUE(SameRotation(Quat::FromMat4(Mat4::FromMat3(m)), c.expect, 1e-6f));
    }
    Random rnd(9);
    for (i32 i = 0; i < 1000; ++i) {
        Quat q = RandomUnit(rnd);
        EXPECT_TRUE(SameRotation(Quat::FromMat3(q.ToMat3()), q, 1e-5f));
        // Eigen's constructor takes w first, unlike the x, y, z, w order used here.
        Eigen::Quaterniond e(q.w, q.x, q.y, q.z);
        Eigen::Matrix3d ref = e.toRotationMatrix().transpose();  // row-vector convention
        EXPECT_LE(MaxDiff(q.ToMat3(), ref, 3), 1e-6);
    }
}

TEST(QuatTest, PackedLayoutsBitForBit) {
    // The top two bits hold the index of the dropped largest component, 3 for w, and the three
    // 10-bit fields each hold 512, which stands for zero. The sign of w is not stored: the
    // quaternion is negated so that w is positive, and unpacking returns +1.
    EXPECT_EQ(Quat(0, 0, 0, -1).Pack32(), 0xE0080200u);
    EXPECT_EQ(Quat::Unpack32(0xE0080200u), Quat(0, 0, 0, 1));
    // Ties go to x; -q_i encodes as 0, +q_i as 1024 clamped to 1023.
    EXPECT_EQ(Quat(0.5f, -0.5f, 0.5f, 0.5f).Pack32(), 0x3FFFFC00u);
    // The three 16-bit fields start at bits 14, 30 and 46 with 0x8000 for zero, and the index sits
    // in the top two bits. The low 14 bits stay zero.
    EXPECT_EQ(Quat(0, 0, 0, -1).Pack64(), 0xE000200020000000ull);
    EXPECT_EQ(Quat(0, 0.6f, 0, 0.8f).Pack64() & 0x3FFF, 0u);
    EXPECT_EQ(Quat(0, 0.6f, 0, 0.8f).Pack64() >> 62, 3u);
    u16 p[3];
    // This form keeps x, y and z and drops w, so the whole quaternion is negated to make w
    // positive. Then x = -0.5 becomes 32768 - 16384 = 16384.
    Quat(0.5f, 0.5f, 0.5f, -0.5f).Pack48(p);
    EXPECT_EQ(p[0], 16384);
    EXPECT_EQ(p[2], 16384);
    Quat::Identity().Pack48(p);
    EXPECT_EQ(p[1], 32768);
    const u16 full[3] = {65535, 65535, 65535};
    // Three components near 1 have squares summing to about 3, which leaves nothing for w, so it
    // is clamped to 0 rather than taken from the root of a negative number.
    EXPECT_EQ(Quat::Unpack48(full).w, 0);
    DQuat d(0, 0, 0, -1);
    EXPECT_EQ(d.Pack32(), 0xE0080200u);
}

TEST(QuatTest, PackedFormsRoundTrip) {
    Random rnd(10);
    for (i32 i = 0; i < 2000; ++i) {
        Quat q = RandomUnit(rnd);
        // Half a field step of the stored components, which are at most 1/sqrt(2).
        EXPECT_TRUE(SameRotation(Quat::Unpack32(q.Pack32()), q, 1.5e-3f));
        EXPECT_TRUE(SameRotation(Quat::Unpack64(q.Pack64()), q, 2.5e-5f));
        u16 p[3];
        q.Pack48(p);
        // w is rebuilt from the rounded x, y, z: near w = 0 its error grows.
        if (fabsf(q.w) > 0.2f) {
            // Rounding moves x, y and z by up to about 1.5e-5 each, and dividing by w = 0.2 can
            // grow that to roughly 1.3e-4 in w, which is under the tolerance.
            EXPECT_TRUE(SameRotation(Quat::Unpack48(p), q, 2e-4f));
        }
    }
}

TEST(QuatTest, NlerpAndIntegration) {
    Quat a = Quat::FromAxisAngle(Vec3(1, 2, 3), 50);
    Quat b(-a.x, -a.y, -a.z, -a.w);
    Quat r = a;
    // The two inputs have a negative dot product, and the receiver is the one that gets flipped.
    // At weight 0 the result is therefore -a and not a.
    r.Nlerp(b, 0);
    EXPECT_EQ(r, Quat(-a.x, -a.y, -a.z, -a.w).Normalize());
    Quat c = Quat::FromAxisAngle(Vec3(0, 0, 1), 90);
    Quat m = Quat::Identity();
    m.Nlerp(c, 0.5f);
    EXPECT_TRUE(SameRotation(m, Quat::FromAxisAngle(Vec3(0, 0, 1), 45), 1e-6f));
    // The square of 1e-38 underflows to zero in float, so Normalize has to leave the value as it
    // is instead of dividing by zero.
    Quat tiny(0, 0, 0, 1e-38f);
    tiny.Normalize();
    EXPECT_EQ(tiny.w, 1e-38f);

    Random rnd(11);
    for (i32 i = 0; i < 100; ++i) {
        Quat q = RandomUnit(rnd);
        Vec3 w = rnd.Vec3In<float>(-0.1, 0.1);
        Eigen::Quaterniond e(q.w, q.x, q.y, q.z), o(0, w.x, w.y, w.z);
        // The step adds half the product of q and the pure quaternion (w, 0) without
        // renormalising. At these sizes a renormalised result could differ by more than the
        // tolerance.
        Eigen::Quaterniond d = e * o;
        Quat s = q;
        s.Integrate(w);
        EXPECT_NEAR(s.x, q.x + 0.5 * d.x(), 1e-6);
        EXPECT_NEAR(s.w, q.w + 0.5 * d.w(), 1e-6);
    }
}

TEST(QuatTest, EulerRotations) {
    Vec3 x(1, 0, 0);
    x.MulMat3(Mat3::FromEuler(90, 0, 0));
    EXPECT_TRUE(Near3(x, Vec3(0, 1, 0), 1e-6f));
    // The GUI turns quads with FromEuler(a, 0, 0): rows (c, s, 0), (-s, c, 0), (0, 0, 1).
    float a = 33 * 0.017453292f;
    Mat3 g = Mat3::FromEuler(33, 0, 0);
    EXPECT_LE(MaxDiff(g, ToEigen(Mat3(Vec3(cosf(a), sinf(a), 0), Vec3(-sinf(a), cosf(a), 0), Vec3(0, 0, 1)), 3), 3),
              1e-6);
    // The second angle lifts the x axis towards +z, which fixes its sign.
    Vec3 up(1, 0, 0);
    up.MulMat3(Mat3::FromEuler(0, 30, 0));
    EXPECT_TRUE(Near3(up, Vec3(cosf(0.5235988f), 0, sinf(0.5235988f)), 1e-6f));
    EXPECT_TRUE(Near3(Mat3::FromEuler(30, 20, 10).ToEuler(), Vec3(30, 20, 10), 1e-3f));
    EXPECT_TRUE(Near3(Vec3::FromDVec3(DMat3::FromEuler(-120, 45, -60).ToEuler()), Vec3(-120, 45, -60), 1e-5f));
    EXPECT_TRUE(Near3(Mat3::Identity().ToEuler(), Vec3(0, 0, 0), 1e-5f));
    EXPECT_EQ(Mat4::FromEuler(0, 0, 0), Mat4::Identity());
    Vec4 p = Mat4::FromEuler(90, 0, 0).TransformPoint(Vec3(1, 0, 0));
    EXPECT_TRUE(Near3(p.Xyz(), Vec3(0, 1, 0), 1e-6f));
    EXPECT_EQ(Mat4::FromEuler(30, 20, 10).GetMat3(), Mat3::FromEuler(30, 20, 10));
}

TEST(QuatTest, ComposeAndDecomposeAreInverse) {
    Random rnd(12);
    for (i32 i = 0; i < 200; ++i) {
        Quat q = RandomUnit(rnd);
        // Scales are drawn positive because a negative one could not be told apart from a change
        // in the rotation.
        Vec3 t = rnd.Vec3In<float>(-100, 100), s = rnd.Vec3In<float>(0.1, 10);
        Mat4 m = Mat4::Compose(q, t, s);
        Quat q2;
        Vec3 t2, s2;
        m.Decompose(q2, t2, s2);
        EXPECT_EQ(t2, t);
        EXPECT_TRUE(Near3(s2, s, 1e-4f * 10));
        EXPECT_TRUE(SameRotation(q2, q, 1e-5f));
    }
    DQuat dq;
    DVec3 dt, ds;
    DMat4::Compose(DQuat::Identity(), DVec3(1, 2, 3), DVec3(2, 0, 4)).Decompose(dq, dt, ds);
    EXPECT_EQ(ds, DVec3(2, 0, 4));  // a zero scale leaves its column zero
}

TEST(QuatTest, StreamRoundTrip) {
    ModelStream s;
    // This is not a unit quaternion, so reading it back exactly shows that streaming does not
    // normalise.
    DQuat q(0.1, 0.2, 0.3, 0.4);
    ASSERT_TRUE(q.Write(s));
    EXPECT_EQ(s.data.size(), 32u);
    s.pos = 0;
    DQuat back;
    ASSERT_TRUE(back.Read(s));
    EXPECT_EQ(back, q);
}
