/*
 * Exercises a bitmap whose pixels are four half floats packed in one 64-bit word: resizing, its
 * stream form, conversions to and from 8-bit bitmaps, reduction, sampling, copying and colour
 * dilation. Half4 builds such a word and Channel takes one channel out again, so the tests can
 * state pixels as plain numbers. Most images are only a few pixels in size, which keeps the
 * expected values easy to work out by hand.
 */
#include <gtest/gtest.h>

#include "Core/MathUtil.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/Bitmap/HalfBitmap.h"

namespace {

// Red takes the lowest 16 bits and alpha the highest, the order that Channel relies on.
u64 Half4(f32 r, f32 g, f32 b, f32 a) {
    const f32 v[4] = {r, g, b, a};
    u16 h[4];
    Vec4ToHalf(h, v);
    return u64(h[0]) | u64(h[1]) << 16 | u64(h[2]) << 32 | u64(h[3]) << 48;
}

f32 Channel(u64 p, i32 c) { return Math::HalfToFloat(u16(p >> (16 * c))); }

class HalfBitmapTest : public testing::Test {
protected:
    static void SetUpTestSuite() { Image::BuildColorTables(); }
};

TEST_F(HalfBitmapTest, ResizeKeepsLinearOrderAndRefusesBadSizes) {
    HalfBitmap b;
    ASSERT_TRUE(b.Resize(6, 1));
    for (i32 i = 0; i < 6; ++i)
        b.Pixels()[i] = u64(i + 1);
    // Pixels keep their place in the linear array, not their coordinates: the value 3 moves from
    // (2, 0) to (0, 1).
    ASSERT_TRUE(b.Resize(2, 2));
    for (i32 i = 0; i < 4; ++i)
        EXPECT_EQ(b.Pixels()[i], u64(i + 1));
    // Growing again reuses the slots that held 5 and 6: every new pixel gets the fill.
    ASSERT_TRUE(b.Resize(3, 2));
    for (i32 i = 0; i < 6; ++i)
        EXPECT_EQ(b.Pixels()[i], i < 4 ? u64(i + 1) : HalfBitmap::kDefaultFill) << i;
    EXPECT_FALSE(b.Resize(-1, 2));
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits. A refused size must leave the
    // bitmap as it was, still 3 wide.
    EXPECT_FALSE(b.Resize(65536, 65536));
    EXPECT_EQ(b.Width(), 3);
}

TEST_F(HalfBitmapTest, StreamFormAndShortReads) {
    HalfBitmap b;
    ASSERT_TRUE(b.Resize(2, 1));
    b.Pixels()[0] = 0x0102030405060708ull;
    b.Pixels()[1] = 0x1112131415161718ull;
    MemoryStream out;
    ASSERT_TRUE(b.Write(out));
    // Two 4-byte dimensions and two 8-byte pixels make 24 bytes. Byte 8 is the low byte of the
    // first pixel.
    ASSERT_EQ(out.Size(), 24);
    EXPECT_EQ(out.GetData()[8], 0x08);
    HalfBitmap back;
    MemoryStream in(out.GetData(), out.Size());
    ASSERT_TRUE(back.Serialize(in));
    EXPECT_EQ(back.Pixels()[1], b.Pixels()[1]);
    // Twenty bytes end in the middle of the second pixel.
    MemoryStream cut(out.GetData(), 20);
    EXPECT_FALSE(back.Read(cut));
    // The width reads as -1 when taken as signed, and no pixel data follows.
    const u8 huge[8] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
    MemoryStream hs(huge, 8);
    EXPECT_FALSE(back.Read(hs));
}

TEST_F(HalfBitmapTest, ConversionsKeepChannelsInPlace) {
    Bitmap src(2, 1);
    src.Row(0)[0] = 0xFF336699u;  // four distinct channels: a ff, r 33, g 66, b 99
    src.Row(0)[1] = 0x80FF0000u;
    HalfBitmap h;
    h.FromBitmap(src);
    EXPECT_NEAR(Channel(h.Pixels()[0], 0), 0x33 / 255.0f, 1e-3f);
    EXPECT_NEAR(Channel(h.Pixels()[0], 2), 0x99 / 255.0f, 1e-3f);
    // 0x3C00 is 1.0 as a half float.
    EXPECT_EQ(u16(h.Pixels()[0] >> 48), 0x3C00);
    Bitmap back;
    ASSERT_TRUE(h.ToBitmap(back));
    EXPECT_EQ(back.Row(0)[0], 0xFF336699u);
    EXPECT_EQ(back.Row(0)[1], 0x80FF0000u);
    h.FromBitmapSrgb(src);
    ASSERT_TRUE(h.ToBitmapSrgb(back));
    EXPECT_EQ(back.Row(0)[0], 0xFF336699u);
    ASSERT_TRUE(h.ToBitmapSrgbDithered(back));
    // Channels at exactly 0 or 255 have no fraction for dithering to carry. Only this pixel is
    // compared, because the first has values in between.
    EXPECT_EQ(back.Row(0)[1], 0x80FF0000u);

    HalfBitmap range;
    ASSERT_TRUE(range.Resize(1, 1));
    range.Pixels()[0] = Half4(0.5f, -1.0f, 2.0f, 1.0f);
    ASSERT_TRUE(range.ToBitmap(back));
    // 0.5 becomes 0x80, while -1 and 2 are clamped to 0 and 255.
    EXPECT_EQ(back.Row(0)[0], 0xFF8000FFu);
    range.Pixels()[0] = Half4(4.0f, 0.5f, 0.0f, 0.25f);
    ASSERT_TRUE(range.ToBitmapRgb9e5(back));
    HalfBitmap shared;
    shared.FromBitmapRgb9e5(back);
    EXPECT_EQ(Channel(shared.Pixels()[0], 0), 4.0f);
    EXPECT_EQ(Channel(shared.Pixels()[0], 1), 0.5f);
    // The shared-exponent word has no room for alpha, so the 0.25 is lost and reads back as 1.
    EXPECT_EQ(Channel(shared.Pixels()[0], 3), 1.0f);
}

TEST_F(HalfBitmapTest, ReduceCopyAndSample) {
    HalfBitmap b;
    ASSERT_TRUE(b.Resize(5, 3));
    for (i32 y = 0; y < 3; ++y)
        for (i32 x = 0; x < 5; ++x)
            b.At(x, y) = Half4(f32(x), f32(y), 0, 1);
    HalfBitmap r;
    // One halving of 5 x 3 gives 2 x 1, leaving out the odd last column and row. Pixel (1, 0)
    // averages columns 2 and 3 and rows 0 and 1.
    b.ReduceTo(r, 1);
    ASSERT_EQ(r.Width(), 2);
    ASSERT_EQ(r.Height(), 1);
    EXPECT_EQ(Channel(r.At(1, 0), 0), 2.5f);
    EXPECT_EQ(Channel(r.At(1, 0), 1), 0.5f);
    HalfBitmap tall;
    ASSERT_TRUE(tall.Resize(1, 8));
    for (i32 y = 0; y < 8; ++y)
        tall.At(0, y) = Half4(f32(y), 0, 0, 1);
    // The width is already 1 and stays there while the height is halved twice. The second pixel
    // averages rows 4 to 7, which is 5.5.
    tall.Reduce(2);
    ASSERT_EQ(tall.Height(), 2);
    EXPECT_EQ(Channel(tall.At(0, 1), 0), 5.5f);

    // Whole coordinates fall on pixels, and positions between them blend the neighbours. Positions
    // outside are clamped to the edge.
    FloatColor s = b.Sample(1.5f, 0.5f);
    EXPECT_FLOAT_EQ(s.r, 1.5f);
    EXPECT_FLOAT_EQ(s.g, 0.5f);
    s = b.Sample(-3.0f, 9.0f);
    EXPECT_EQ(s.r, 0.0f);
    EXPECT_EQ(s.g, 2.0f);

    HalfBitmap dst;
    ASSERT_TRUE(dst.Resize(3, 3, 0));
    EXPECT_FALSE(HalfBitmap::CopyRect(dst, b, 0, 0, -1, 0, 1, 1));
    // A size of -1 means as much as fits: columns 3 and 4 of the source go to columns 1 and 2.
    EXPECT_TRUE(HalfBitmap::CopyRect(dst, b, 1, 1, 3, 0, -1, -1));
    EXPECT_EQ(dst.At(2, 2), b.At(4, 1));
    EXPECT_EQ(dst.At(0, 0), 0u);
    EXPECT_TRUE(b.HasAlpha() == false);
    EXPECT_TRUE(dst.HasAlpha());
}

TEST_F(HalfBitmapTest, DilateSpreadsColourOneRingPerPass) {
    HalfBitmap b;
    ASSERT_TRUE(b.Resize(4, 1));
    b.Fill(Half4(9, 9, 9, 0));
    b.At(0, 0) = Half4(1, 0.5f, 0.25f, 1);
    HalfBitmap one = b;
    ASSERT_TRUE(one.DilateColors(1, true, false, 0.5f));
    EXPECT_EQ(Channel(one.At(1, 0), 0), 1.0f);
    EXPECT_EQ(Channel(one.At(1, 0), 3), 0.0f);  // alpha untouched after the reset
    // The 9 that stood here is gone: pixels below the alpha threshold are cleared first, and one
    // pass does not reach this far.
    EXPECT_EQ(Channel(one.At(2, 0), 0), 0.0f);
    // A count of -1 repeats until nothing is left to fill, so the colour travels three pixels.
    ASSERT_TRUE(b.DilateColors(-1, false, true, 0.5f));
    EXPECT_EQ(Channel(b.At(3, 0), 2), 0.25f);

    // With four neighbours, a pixel touching the valid one only at a corner is filled in
    // a later pass instead of being left behind.
    HalfBitmap corner;
    ASSERT_TRUE(corner.Resize(2, 2));
    corner.Fill(Half4(0, 0, 0, 0));
    corner.At(0, 0) = Half4(1, 1, 1, 1);
    ASSERT_TRUE(corner.DilateColors(-1, true, false, 0.5f));
    EXPECT_EQ(Channel(corner.At(1, 1), 0), 1.0f);
}

}  // namespace
