/*
 * Tests the 8x8 float matrix used for JPEG-style block coding: its two scan orders, the scaled
 * quantization tables and the cosine basis. The order tables are rebuilt here from their rules and
 * compared with the stored ones, where an entry gives the scan position of a cell. Results that
 * should be exact are compared byte by byte, those of the transform within a tolerance.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "Geom/Mat8.h"

using Geom::Mat8;
using Geom::Vec8;

namespace {
// 37 is odd, so i * 37 modulo 64 takes each value from 0 to 63 once. The entries are therefore
// distinct and a misplaced one shows, and the offset 20.5 gives both signs but no zero.
Mat8 Sample() {
    Mat8 m;
    for (i32 i = 0; i < 64; ++i)
        m.Data()[i] = float((i * 37) % 64) - 20.5f;
    return m;
}
}  // namespace

TEST(Mat8Test, ScanOrderTables) {
    // The JPEG zig-zag: walk the anti-diagonals, alternating direction.
    u8 zigzag[64];
    i32 seq = 0;
    for (i32 s = 0; s < 15; ++s) {
        for (i32 k = 0; k <= s; ++k) {
            // Even diagonals run upwards from the first column, odd ones downwards from the first
            // row. For s = 1 this visits (0, 1) and then (1, 0), so cell 8 gets position 2.
            i32 r = s % 2 == 0 ? s - k : k;
            i32 c = s - r;
            // Diagonals past the seventh stick out of the block, and their outside cells take no
            // number.
            if (r < 8 && c < 8)
                zigzag[8 * r + c] = u8(seq++);
        }
    }
    EXPECT_EQ(memcmp(zigzag, Mat8::kJpegOrder, 64), 0);
    EXPECT_EQ(Mat8::kJpegOrder[8], 2);
    EXPECT_EQ(Mat8::kJpegOrder[2], 5);
    // The radial order: by r^2 + c^2, then by row.
    std::vector<i32> pos(64);
    for (i32 n = 0; n < 64; ++n)
        pos[n] = n;
    std::stable_sort(pos.begin(), pos.end(), [](i32 a, i32 b) {
        // Cells (0, 1) and (1, 0) both have distance 1, so the lower row goes first and they get
        // positions 1 and 2.
        i32 da = (a / 8) * (a / 8) + (a % 8) * (a % 8), db = (b / 8) * (b / 8) + (b % 8) * (b % 8);
        return da != db ? da < db : a / 8 < b / 8;
    });
    for (i32 k = 0; k < 64; ++k)
        EXPECT_EQ(Mat8::kRadialOrder[pos[k]], k);
    const u8 firstRow[8] = {0, 1, 4, 9, 15, 22, 33, 43}, firstColumn[8] = {0, 2, 5, 10, 16, 25, 34, 44};
    for (i32 i = 0; i < 8; ++i) {
        EXPECT_EQ(Mat8::kRadialOrder[i], firstRow[i]);
        EXPECT_EQ(Mat8::kRadialOrder[8 * i], firstColumn[i]);
    }
}

TEST(Mat8Test, ZigZagRoundTripsInBothOrders) {
    Mat8 m = Sample();
    for (bool jpeg : {true, false}) {
        Mat8 scan, back;
        Mat8::ZigZag(scan, m.Data(), jpeg);
        back.FromZigZag(scan.Data(), jpeg);
        EXPECT_EQ(memcmp(back.Data(), m.Data(), 256), 0);
        EXPECT_EQ(scan.Data()[2], m.Data()[8]);
        // Position 4 tells the orders apart: the zig-zag has cell (1, 1) there, the radial order
        // (0, 2).
        EXPECT_EQ(scan.Data()[4], m.Data()[jpeg ? 9 : 2]);
    }
}

TEST(Mat8Test, QuantizationTables) {
    Mat8 q;
    // Quality 50 is the factor 1 and returns the stored table unchanged.
    q.SetQuantization(50, false);
    for (i32 i = 0; i < 64; ++i)
        EXPECT_EQ(q.Data()[i], Mat8::kLuminanceTable[i]);
    EXPECT_EQ(q(0, 7), 61);
    Mat8 q1, q0, qn;
    q1.SetQuantization(1, true);
    // Qualities below 1 are treated as 1, where the factor is 50 / 1.
    q0.SetQuantization(0, true);
    qn.SetQuantization(-7, true);
    EXPECT_EQ(memcmp(q1.Data(), q0.Data(), 256), 0);
    EXPECT_EQ(memcmp(q1.Data(), qn.Data(), 256), 0);
    EXPECT_EQ(q1(0, 0), 255);  // 17 * 50 capped
    Mat8 q100, q150;
    // At 100 the scaled entries would fall below 1 and are raised to it, and a higher quality
    // behaves the same.
    q100.SetQuantization(100, false);
    q150.SetQuantization(150, false);
    for (i32 i = 0; i < 64; ++i) {
        EXPECT_EQ(q100.Data()[i], 1);
        EXPECT_EQ(q150.Data()[i], 1);
    }
    q.SetQuantization(75, false);
    EXPECT_EQ(q(0, 0), 8);     // 16 * 0.5
    EXPECT_EQ(q(0, 1), 6);     // 11 * 0.5 = 5.5 rounds away from zero
    q.SetQuantization(10, true);
    EXPECT_EQ(q(0, 0), 85);    // 17 * 5
    EXPECT_EQ(q(7, 7), 255);
}

TEST(Mat8Test, ArithmeticAndTheDctBasis) {
    Mat8 m = Sample();
    Mat8 kept = m;
    m /= 0.0f;
    EXPECT_EQ(memcmp(m.Data(), kept.Data(), 256), 0);
    Mat8 inf = m / 0.0f;
    EXPECT_TRUE(isinf(inf(0, 0)));
    // The sample has no zero, so one is planted to reach the 0 / 0 case.
    m.Data()[5] = 0;
    EXPECT_TRUE(isnan((m / 0.0f).Data()[5]));

    Mat8 a = Sample(), square;
    Mat8::Mul(square, a, a);
    // Both operands and the target are the same object here, so the product needs a copy of its
    // input to match the separate output above.
    a *= a;
    EXPECT_EQ(memcmp(a.Data(), square.Data(), 256), 0);

    Mat8 t;
    t.SetDctBasis();
    // Row 0 is constant at 1 / sqrt(8).
    EXPECT_EQ(t(0, 3), 0.35355339f);
    Mat8 tt, id;
    // The rows are orthonormal, so the transpose is the inverse and the product is the identity.
    t.Transposed(tt);
    Mat8::Mul(id, t, tt);
    for (i32 r = 0; r < 8; ++r)
        for (i32 c = 0; c < 8; ++c)
            EXPECT_NEAR(id(r, c), r == c ? 1 : 0, 1e-6f);
    // A constant block transforms to its DC term alone.
    Mat8 flat;
    for (i32 i = 0; i < 64; ++i)
        flat.Data()[i] = 10;
    Mat8 coeff, tmp;
    // The transform is t * block * transposed t. Each side multiplies a constant by 8 *
    // 0.35355339, so 10 becomes 28.28 and then 80.
    Mat8::Mul(tmp, t, flat);
    Mat8::Mul(coeff, tmp, tt);
    EXPECT_NEAR(coeff(0, 0), 80, 1e-4f);
    EXPECT_NEAR(coeff(3, 5), 0, 1e-4f);
    Vec8 v;
    for (i32 i = 0; i < 8; ++i)
        v[i] = 10;
    EXPECT_NEAR(t.MulVec8(v)[0], 10 * 8 * 0.35355339f, 1e-4f);
    Mat8 d = Sample();
    // Dividing the sample by itself gives 1 in each cell, as none is zero, and the second step
    // then leaves the 10 of flat.
    d.DivElementwise(Sample()).MulElementwise(flat);
    EXPECT_EQ(d(2, 2), 10);
}
