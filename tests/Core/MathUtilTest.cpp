/*
 * Compares the half-float conversions, the fast exponential and the sine table with reference
 * results. The compiler's _Float16 serves as the IEEE reference for halves, and ExpectedHalf
 * adjusts it to the engine's own rules. Where exact results matter, floats are compared as bit
 * patterns, which also tells -0 from 0 and lets NaNs be compared.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "Core/MathUtil.h"

namespace {

u32 Bits(f32 x) {
    u32 b;
    memcpy(&b, &x, 4);
    return b;
}

f32 FromBits(u32 b) {
    f32 x;
    memcpy(&x, &b, 4);
    return x;
}

u16 IeeeHalf(f32 x) {
    _Float16 h = static_cast<_Float16>(x);
    u16 b;
    memcpy(&b, &h, 2);
    return b;
}

// The IEEE conversion with the engine's documented differences: flush below 2^-14,
// overflow above 65504, ties away from zero, one NaN.
u16 ExpectedHalf(f32 x) {
    if (isnan(x))
        return 0x7FFF;
    u16 sign = signbit(x) ? 0x8000 : 0;
    f32 a = fabsf(x);
    // This cuts in earlier than IEEE rounding: 65519 would round down to 65504 there, but becomes
    // infinity here.
    if (a > 65504.0f)
        return sign | 0x7C00;
    if (a < 6.1035156e-5f)
        return sign;
    u16 nearest = IeeeHalf(a);
    // Despite its name this is the value of the nearest half, which can lie on either side of a.
    f32 below = static_cast<f32>(static_cast<_Float16>(a));
    // A tie sits halfway between two neighbours; IEEE picks the even one, the engine the
    // larger magnitude.
    u16 up = nearest;
    if (below != a) {
        // Finds the neighbour under a. For 1.00048828125 the nearest half is 0x3C00 (1.0), so lo
        // is 0x3C00 and hi 0x3C01; both are 2^-11 away, and the tie goes to 0x3C01.
        u16 lo = below < a ? nearest : u16(nearest - 1);
        f32 loValue;
        _Float16 loHalf;
        memcpy(&loHalf, &lo, 2);
        loValue = static_cast<f32>(loHalf);
        _Float16 hiHalf;
        u16 hi = u16(lo + 1);
        memcpy(&hiHalf, &hi, 2);
        f32 hiValue = static_cast<f32>(hiHalf);
        if (a - loValue == hiValue - a)
            up = hi;
    }
    return sign | up;
}

TEST(MathUtilTest, HalfToFloatMatchesIeeeForEveryHalf) {
    for (u32 h = 0; h < 65536; ++h) {
        _Float16 ieee;
        u16 bits = u16(h);
        memcpy(&ieee, &bits, 2);
        f32 expected = static_cast<f32>(ieee);
        f32 got = Math::HalfToFloat(bits);
        if (isnan(expected)) {
            // Every NaN half, whatever its sign or payload, must give this one pattern.
            ASSERT_EQ(Bits(got), 0x7FC00000u) << std::hex << h;
        } else {
            ASSERT_EQ(Bits(got), Bits(expected)) << std::hex << h;
        }
    }
}

TEST(MathUtilTest, FloatToHalfIsIeeeWithTheDocumentedDifferences) {
    // A sweep of the whole float range, then every rounding boundary of the half range.
    for (u64 b = 0; b <= 0xFFFFFFFFull; b += 4099) {
        f32 x = FromBits(u32(b));
        ASSERT_EQ(Math::FloatToHalf(x), ExpectedHalf(x)) << std::hex << b;
    }
    u32 ties = 0;
    for (u32 h = 0x0400; h < 0x7BFF; ++h) {
        _Float16 lo, hi;
        u16 a = u16(h), c = u16(h + 1);
        memcpy(&lo, &a, 2);
        memcpy(&hi, &c, 2);
        f32 mid = (static_cast<f32>(lo) + static_cast<f32>(hi)) * 0.5f;
        // Tests the exact midpoint, the floats just either side of it, and its negative, since
        // ties go away from zero for both signs.
        for (f32 x : {mid, nextafterf(mid, 0.0f), nextafterf(mid, INFINITY), -mid}) {
            ASSERT_EQ(Math::FloatToHalf(x), ExpectedHalf(x)) << x;
        }
        // The results differ when the lower neighbour is even: IEEE keeps it and the engine goes
        // up.
        ties += Math::FloatToHalf(mid) != IeeeHalf(mid);
    }
    EXPECT_GT(ties, 1000u) << "ties round up where IEEE rounds to even";
}

TEST(MathUtilTest, FloatToHalfEdgeValues) {
    struct Case {
        f32 in;
        u16 out;
    } cases[] = {
        {0.0f, 0x0000},      {-0.0f, 0x8000},    {1.0f, 0x3C00},       {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},  {65519.0f, 0x7C00}, {65520.0f, 0x7C00},   {-1e9f, 0xFC00},
        {INFINITY, 0x7C00},  {NAN, 0x7FFF},      {-1e-6f, 0x8000},     {6.1035156e-5f, 0x0400},
        {5.9604645e-8f, 0},  {0.33325195f, 0x3555}, {2047.5f, 0x6800}, {1.00048828125f, 0x3C01},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Math::FloatToHalf(c.in), c.out) << c.in;
    // Small halves do expand, although FloatToHalf flushes the same value, 2^-24, to zero.
    EXPECT_EQ(Math::HalfToFloat(0x0001), ldexpf(1.0f, -24));
    EXPECT_EQ(Math::HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(Math::HalfToFloat(0xFC00), -INFINITY);
}

TEST(MathUtilTest, FastExpStaysWithinItsErrorOfExpf) {
    EXPECT_EQ(Math::FastExp(0.0f), 1.0f);
    // Here and at -100 the result must equal expf exactly; the relative tolerance applies to the
    // sweep between -87 and 87.
    EXPECT_EQ(Math::FastExp(88.0f), expf(88.0f));
    EXPECT_EQ(Math::FastExp(-100.0f), expf(-100.0f));
    f32 worst = 0.0f;
    for (f32 x = -87.0f; x <= 87.0f; x += 0.000731f) {
        f32 e = expf(x);
        f32 rel = fabsf(Math::FastExp(x) - e) / e;
        if (rel > worst)
            worst = rel;
    }
    EXPECT_LT(worst, 1e-4f);
}

TEST(MathUtilTest, SineTableIsSymmetricAndExactAtTheQuarters) {
    const f32* t = Math::SineTable();
    EXPECT_EQ(t[0], 0.0f);
    // A full turn is 65536 entries, so 8192 is 45 degrees and 16384 is 90.
    EXPECT_EQ(t[8192], 0.70710677f);
    EXPECT_EQ(t[16384], 1.0f);
    EXPECT_EQ(t[49152], -1.0f);
    for (i32 k = 1; k < 16384; ++k) {
        // Mirrored entries must match exactly, while closeness to sinf is only needed within a
        // tolerance.
        ASSERT_EQ(t[16384 + k], t[16384 - k]);
        ASSERT_EQ(t[32768 + k], -t[k]);
        ASSERT_NEAR(t[k], sinf(f32(k) * 6.2831853f / 65536.0f), 2e-6f);
    }
}

}  // namespace
