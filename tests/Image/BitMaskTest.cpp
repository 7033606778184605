#include <gtest/gtest.h>
#include <math.h>

#include "Image/Bitmap/BitMask.h"
#include "Image/Bitmap/Bitmap.h"

namespace {

TEST(BitMask, LayoutAndAlphaThreshold) {
    Bitmap image(10, 2);
    image.Fill(Image::Color{1, 2, 3, 127});
    image.Row(1)[3] = 0x80000000u;
    BitMask m(image);
    EXPECT_EQ(m.Stride(), 16);
    EXPECT_EQ(m.BitCount(), 32);
    EXPECT_EQ(m.Words().Count(), 1);
    EXPECT_EQ(m.Words()[0], u64(1) << 19);
    EXPECT_TRUE(m.Get(3, 1));
    EXPECT_FALSE(m.Get(2, 1));
    EXPECT_FALSE(m.Resize(-1, 3));
    EXPECT_FALSE(m.Resize(1 << 20, 1 << 12));
    EXPECT_EQ(m.Width(), 10);
}

TEST(BitMask, SpansAndFillsTouchOnlyTheirBits) {
    BitMask m;
    ASSERT_TRUE(m.Resize(200, 3));  // stride 200: rows cross word boundaries
    m.SetSpan(1, -5, 1000, 1);
    for (i32 x = 0; x < 200; ++x) {
        ASSERT_FALSE(m.Get(x, 0));
        ASSERT_TRUE(m.Get(x, 1));
        ASSERT_FALSE(m.Get(x, 2));
    }
    m.SetSpan(3, 0, 10, 1);  // beyond the last row: nothing
    m.SetSpan(1, 7, 190, 0);  // whole words and partial ends cleared
    for (i32 x = 0; x < 200; ++x)
        ASSERT_EQ(m.Get(x, 1), x < 7 || x >= 190) << x;
    m.Fill(true);
    for (i32 x = 0; x < 200; ++x)
        ASSERT_TRUE(m.Get(x, 2));
    m.Fill(false);
    for (u64 w : m.Words())
        ASSERT_EQ(w, 0u);
    m.Fill(true);
    ASSERT_TRUE(m.Resize(5, 5));
    for (u64 w : m.Words())
        ASSERT_EQ(w, 0u);
    BitMask other;
    other.Swap(m);
    EXPECT_EQ(other.Width(), 5);
    EXPECT_EQ(m.Width(), 0);
}

u32 Alpha(const Bitmap& b, i32 x, i32 y) { return b.Row(y)[x] >> 24; }

TEST(BitMask, ToBitmapAveragesIntoAlpha) {
    BitMask m;
    ASSERT_TRUE(m.Resize(8, 4));
    m.Fill(true);
    Bitmap out;
    ASSERT_TRUE(m.ToBitmap(out, 4, 2, 0, 0, 1.0f));
    for (i32 y = 0; y < 2; ++y)
        for (i32 x = 0; x < 4; ++x)
            EXPECT_EQ(out.Row(y)[x], 0xFF000000u);
    // Half the columns on: alpha 127 (the integer mean of 255 and 0), and through gamma 2.2
    // the mean 0.5 raised to 1 / 2.2.
    m.Fill(false);
    for (u32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 8; x += 2)
            m.SetSpan(y, x, x + 1, 1);
    ASSERT_TRUE(m.ToBitmap(out, 4, 2, 0, 0, 1.0f));
    EXPECT_EQ(Alpha(out, 3, 1), 127u);
    ASSERT_TRUE(m.ToBitmap(out, 4, 2, 0, 0, 2.2f));
    EXPECT_EQ(Alpha(out, 3, 1), u32(pow(0.5, 1 / 2.2) * 255 + 0.5));
    // From an offset the rest of the mask maps onto the first cells; cells nothing reaches
    // stay 0.
    m.Fill(true);
    ASSERT_TRUE(m.ToBitmap(out, 8, 4, 4, 2, 1.0f));
    EXPECT_EQ(Alpha(out, 3, 1), 255u);
    EXPECT_EQ(out.Row(3)[7], 0u);
}

// Negative offsets used to read and write outside: now the part before the mask gives
// nothing and the output is never written beyond its size.
TEST(BitMask, NegativeOffsetsAreClipped) {
    BitMask m;
    ASSERT_TRUE(m.Resize(16, 16));
    m.Fill(true);
    Bitmap out;
    ASSERT_TRUE(m.ToBitmap(out, 16, 16, -4, -8, 1.0f));
    EXPECT_EQ(out.Row(0)[0], 0u);       // mask (-4, -8): outside
    EXPECT_EQ(Alpha(out, 4, 8), 255u);  // mask (0, 0)
    EXPECT_EQ(Alpha(out, 15, 15), 255u);
    ASSERT_TRUE(m.ToBitmap(out, 3, 3, -1000000, -7, 2.2f));
    BitMask empty;
    ASSERT_TRUE(empty.ToBitmap(out, 2, 2, 0, 0, 1.0f));
    EXPECT_EQ(out.Row(1)[1], 0u);
    EXPECT_FALSE(m.ToBitmap(out, 0x80000000u, 1, 0, 0, 1.0f));
}

}  // namespace
