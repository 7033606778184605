/*
 * Checks the vector types' angle conversion, component insertion and removal, hashing,
 * three-component normalization and stream form. Each test builds its own values, so none depends
 * on another. The stream tests go through an in-memory ModelStream, which is either rewound for
 * reading back or given too few bytes to force a short transfer.
 */
#include <gtest/gtest.h>

#include "Geom/Vector.h"
#include "tests/Geom/GeomTestUtil.h"
#include "tests/IO/TestStreams.h"

using namespace Geom;
using GeomTest::Near3;

TEST(VectorTest, ToAnglesGivesYawAndPitchInDegrees) {
    struct Case {
        Vec3 v;
        Vec3 angles;
    } cases[] = {
        {{0, 0, 1}, {0, 90, 0}}, {{0, 0, 0}, {0, 0, 0}},  {{-1, 0, 0}, {180, 0, 0}},
        {{0, 2, 0}, {90, 0, 0}}, {{1, 0, -1}, {0, -45, 0}}, {{0, 0, -3}, {0, -90, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Near3(c.v.ToAngles(), c.angles, 1e-4f));
        DVec3 d = DVec3::FromVec3(c.v).ToAngles();
        EXPECT_TRUE(Near3(Vec3::FromDVec3(d), c.angles, 1e-9f));
    }
}

TEST(VectorTest, InsertAndDropComponentByIndex) {
    Vec2 v(1, 2);
    EXPECT_EQ(v.InsertComponent(0, 9), Vec3(9, 1, 2));
    EXPECT_EQ(v.InsertComponent(1, 9), Vec3(1, 9, 2));
    // An index that names no position appends: 7 here and -3 below both put the 9 last.
    EXPECT_EQ(v.InsertComponent(7, 9), Vec3(1, 2, 9));
    EXPECT_EQ(DVec2(1, 2).InsertComponent(-3, 9), DVec3(1, 2, 9));
    Vec3 w(1, 2, 3);
    EXPECT_EQ(w.DropComponent(0), Vec2(2, 3));
    EXPECT_EQ(w.DropComponent(1), Vec2(1, 3));
    EXPECT_EQ(w.DropComponent(-1), Vec2(1, 2));
    EXPECT_EQ(DVec3(1, 2, 3).DropComponent(2), DVec2(1, 2));
}

TEST(VectorTest, HashTakesNegativeZeroAsZero) {
    EXPECT_EQ(Vec2(-0.0f, 0.0f).Hash(), Vec2(0.0f, 0.0f).Hash());
    EXPECT_EQ(DVec3(1, -0.0, 2).Hash(), DVec3(1, 0.0, 2).Hash());
    EXPECT_EQ(Vec4(-0.0f, -0.0f, -0.0f, 5).Hash(), Vec4(0, 0, 0, 5).Hash());
    EXPECT_NE(Vec2(1, 2).Hash(), Vec2(2, 1).Hash());
    float raw[3] = {1, 0, 3};
    // The hash covers the raw component bytes, 12 for three floats. Negative zero differs from
    // zero in its sign bit, so it has to be turned into plain zero before hashing to match raw.
    EXPECT_EQ(Vec3(1, -0.0f, 3).Hash(), Hash::Data(raw, 12));
    i32 ints[2] = {-7, 3};
    EXPECT_EQ(IVec2(-7, 3).Hash(), Hash::Data(ints, 8));
}

TEST(VectorTest, NormalizeThreeKeepsWAndZeroLength) {
    Vec4 zero(0, 0, 0, 5);
    EXPECT_EQ(zero.Normalized3(), zero);
    zero.Normalize3();
    EXPECT_EQ(zero, Vec4(0, 0, 0, 5));
    Vec4 v(3, 0, 4, 7);
    // The length of (3, 0, 4) is 5, giving 3/5 and 4/5; w takes no part and stays 7.
    EXPECT_EQ(v.Normalized3(), Vec4(0.6f, 0, 0.8f, 7));
    v.Normalize3();
    EXPECT_EQ(v, Vec4(0.6f, 0, 0.8f, 7));
}

TEST(VectorTest, StreamFormIsRawComponentsInOrder) {
    ModelStream s;
    ASSERT_TRUE(Vec3(1, 2, 3).Write(s));
    ASSERT_TRUE(IVec2(-1, 258).Write(s));
    ASSERT_TRUE(DVec2(0.5, -2).Write(s));
    ASSERT_EQ(s.data.size(), 12u + 8u + 16u);
    float f[3];
    memcpy(f, s.data.data(), 12);
    EXPECT_EQ(f[1], 2.0f);
    // Offset 16 is the Vec3's 12 bytes plus 4 for the first integer, so this is the low byte of
    // the second.
    EXPECT_EQ(s.data[16], 2);  // 258 little-endian: 02 01 00 00
    EXPECT_EQ(s.data[17], 1);
    s.pos = 0;
    Vec3 a;
    IVec2 b;
    DVec2 c;
    ASSERT_TRUE(a.Read(s) && b.Read(s) && c.Read(s));
    EXPECT_EQ(a, Vec3(1, 2, 3));
    EXPECT_EQ(b, IVec2(-1, 258));
    EXPECT_EQ(c, DVec2(0.5, -2));
}

TEST(VectorTest, ShortTransferStopsAtTheFailingComponent) {
    ModelStream w;
    w.writeLimit = 12;  // the second double moves only 4 of its 8 bytes
    EXPECT_FALSE(DVec3(1, 2, 3).Write(w));
    // The third component is never attempted once the second falls short.
    EXPECT_EQ(w.writeSizes.size(), 2u);

    float two = 2;
    ModelStream r(std::vector<u8>(reinterpret_cast<u8*>(&two), reinterpret_cast<u8*>(&two) + 4));
    Vec3 v(7, 8, 9);
    EXPECT_FALSE(v.Read(r));
    // The 4 bytes fill x only; y and z keep their old values.
    EXPECT_EQ(v, Vec3(2, 8, 9));
}
