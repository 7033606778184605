/*
 * Runs the whole-image filters of Bitmap on tiny hand-made images whose results can be worked out
 * on paper. Each test fills pixel words directly through Row, calls one group of filters and
 * compares single words, sizes or statistics. Where several filters should agree, as the box
 * filters do on a 2 x 2 block, one result serves as the reference for the others. In-place filters
 * get a copy of the source when the test still needs the original afterwards.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "Image/Bitmap/Bitmap.h"

namespace {

// Writes the raw word through Row and not through Fill, so no red and blue exchange comes between
// the constant and the stored pixel.
Bitmap Uniform(i32 w, i32 h, u32 word) {
    Bitmap b(w, h);
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x)
            b.Row(y)[x] = word;
    return b;
}

// With four different bytes, a filter that swaps or mixes channels cannot give the same word back.
constexpr u32 kWord = 0x40C08020u;  // four distinct channels

TEST(BitmapFilters, ReductionSizes) {
    struct Case {
        i32 w, h;
        i32 kind;  // 0 Downscale n=2, 1 HalfSizeBox, 2 HalfSizeTent
        i32 nw, nh;
    };
    // Kind 0 divides each side by 4 and the other kinds by 2, rounding down. If just one side
    // reaches 0 it is held at 1: 8 x 2 gives 2 x 0, so 2 x 1. If both reach 0, as for 3 x 3 with
    // kind 0, the result is empty.
    const Case cases[] = {{8, 2, 0, 2, 1}, {4, 12, 0, 1, 3}, {3, 3, 0, 0, 0}, {1, 1, 1, 0, 0},
                          {5, 4, 1, 2, 2}, {1, 6, 1, 1, 3}, {1, 1, 2, 0, 0}, {7, 1, 2, 3, 1}};
    for (const Case& c : cases) {
        Bitmap src = Uniform(c.w, c.h, kWord), dst;
        if (c.kind == 0)
            Bitmap::Downscale(src, dst, 2, 1.0f);
        else if (c.kind == 1)
            Bitmap::HalfSizeBox(src, dst);
        else
            Bitmap::HalfSizeTent(src, dst);
        EXPECT_EQ(dst.Width(), c.nw) << c.w << "x" << c.h << " kind " << c.kind;
        EXPECT_EQ(dst.Height(), c.nh) << c.w << "x" << c.h << " kind " << c.kind;
        if (!dst.IsEmpty()) {  // a uniform image keeps its colour through every filter
            EXPECT_EQ(dst.Row(0)[0], kWord);
        }
    }
    Bitmap g = Uniform(8, 8, kWord);
    // n = 1 halves each side, 8 to 4. With gamma 2.2 the values go to linear light and back, and
    // the round trip must still land on the same bytes.
    g.DownscaleInPlace(1, 2.2f);
    EXPECT_EQ(g.Width(), 4);
    EXPECT_EQ(g.Row(3)[3], kWord);
}

TEST(BitmapFilters, BoxFiltersAverageEachChannelInPlace) {
    Bitmap b(2, 2);
    b.Row(0)[0] = 0x00000000u;
    b.Row(0)[1] = 0x04080C10u;
    b.Row(1)[0] = 0x08101820u;
    b.Row(1)[1] = 0xFCF8F4F0u;
    Bitmap box, down;
    Bitmap::HalfSizeBox(b, box);
    // n = 1 at gamma 1 is the same 2 x 2 mean as HalfSizeBox, so the two words must match exactly.
    Bitmap::Downscale(b, down, 1, 1.0f);
    EXPECT_EQ(box.Row(0)[0], 0x42444648u);  // alpha (0+4+8+252)/4 = 66 ... blue (0+16+32+240)/4 = 72
    EXPECT_EQ(down.Row(0)[0], box.Row(0)[0]);
    Bitmap area;
    ASSERT_TRUE(Bitmap::ResampleArea(b, area, 1, 1, 0, 0, 1.0f));
    EXPECT_EQ(area.Row(0)[0], box.Row(0)[0]);
    // Starting at source (1, 1) leaves one pixel for the single cell, so its value comes through
    // without averaging.
    ASSERT_TRUE(Bitmap::ResampleArea(b, area, 1, 1, 1, 1, 1.0f));  // only the last pixel
    EXPECT_EQ(area.Row(0)[0], 0xFCF8F4F0u);
    EXPECT_FALSE(Bitmap::ResampleArea(b, area, -1, 1, 0, 0, 1.0f));
}

TEST(BitmapFilters, CoverageAndItsCorrection) {
    Bitmap b(4, 1);
    const u32 alphas[4] = {0, 100, 200, 255};
    for (i32 x = 0; x < 4; ++x)
        b.Row(0)[x] = alphas[x] << 24 | 0x123456;
    // Two of the four alphas, 200 and 255, lie above 127, and 2 / 4 is 0.5.
    EXPECT_FLOAT_EQ(b.AlphaCoverage(127), 0.5f);
    Bitmap same = b;
    // The coverage asked for is already there, so not one byte may change.
    same.ScaleAlphaToCoverage(127, 0.5f);
    EXPECT_EQ(memcmp(same.PixelData(), b.PixelData(), 16), 0);
    // Coverage 0.75 needs a third alpha above 127. At 1.5 the 100 becomes 150 and passes, while
    // 200 would become 300 and is held at 255 so that it cannot spill out of its byte.
    b.ScaleAlphaToCoverage(127, 0.75f);  // alpha x 1.5
    EXPECT_EQ(b.Row(0)[1], 150u << 24 | 0x123456);
    EXPECT_EQ(b.Row(0)[2], 255u << 24 | 0x123456);
    EXPECT_FLOAT_EQ(b.AlphaCoverage(127), 0.75f);
    // No pixels means no ratio to form: the result is 0, not 0 / 0.
    EXPECT_EQ(Bitmap().AlphaCoverage(0), 0.0f);
}

TEST(BitmapFilters, DistanceFieldGrowsAwayFromTheEdge) {
    Bitmap b(8, 1);
    for (i32 x = 0; x < 8; ++x)
        b.Row(0)[x] = (x < 4 ? 0xFFu : 0u) << 24 | 0xABCDEF;
    b.AlphaToDistanceField(16.0f);
    // The edge lies between x = 3 and x = 4 and stands for 128, and each pixel of distance is
    // worth 16. So x = 3 gives 128 + 16 = 144, x = 0 gives 128 + 4 * 16 = 192 and x = 7 gives 128
    // - 4 * 16 = 64.
    const u32 want[8] = {192, 176, 160, 144, 112, 96, 80, 64};
    for (i32 x = 0; x < 8; ++x) {
        EXPECT_EQ(b.Row(0)[x] >> 24, want[x]) << x;
        EXPECT_EQ(b.Row(0)[x] & 0xFFFFFF, 0xABCDEFu);
    }
    Bitmap clear = Uniform(3, 3, 0x00FFFFFFu);  // no inside at all: saturates, no overflow
    clear.AlphaToDistanceField(1.0f);
    EXPECT_EQ(clear.Row(1)[1] >> 24, 0u);
}

TEST(BitmapFilters, ContentBoundsAndEmptiness) {
    Bitmap b = Uniform(10, 10, 0);
    EXPECT_EQ(b.GetContentBounds(2, true), Rect{});
    b.Row(0)[0] = 0xFF000000u;
    // The one pixel at (0, 0) grows by a margin of 2, but left and above there is no room, so the
    // sides are 1 + 2 = 3.
    EXPECT_EQ(b.GetContentBounds(2, false), (Rect{0, 0, 3, 3}));
    b.Row(5)[7] = 0x00000001u;  // empty by alpha, not by bytes
    EXPECT_EQ(b.GetContentBounds(0, false), (Rect{0, 0, 1, 1}));
    EXPECT_EQ(b.GetContentBounds(0, true), (Rect{0, 0, 8, 6}));
    EXPECT_TRUE(b.IsColumnEmpty(7, false));
    EXPECT_FALSE(b.IsColumnEmpty(7, true));
    // Row 11 does not exist in a 10 x 10 bitmap and counts as empty.
    EXPECT_TRUE(b.IsRowEmpty(11, true));
    // From (1, 1) the solid pixel at (0, 0) is a direct diagonal neighbour; from (2, 2) it is two
    // steps away.
    EXPECT_TRUE(b.HasAlphaNear(1, 1, 0));
    EXPECT_FALSE(b.HasAlphaNear(2, 2, 0));
    // Row 0 is copied over all the rows below it, which also wipes the alpha-less word at (7, 5).
    b.ExtendLastRow();  // row 0 is the lowest with alpha
    EXPECT_EQ(b.Row(9)[0], 0xFF000000u);
    EXPECT_EQ(b.Row(5)[7], 0u);
}

TEST(BitmapFilters, AlphaCornersFillInnerCorners) {
    Bitmap b = Uniform(3, 3, 0x00102030u);
    b.Row(0)[1] = 0xFF000000u;  // above the centre
    b.Row(1)[0] = 0xFF000000u;  // left of the centre
    b.FillAlphaCorners(77);
    // 77 is 0x4D. The fill replaces alpha alone, so the colour 102030 stays.
    EXPECT_EQ(b.Row(1)[1], 0x4D102030u);
    EXPECT_EQ(b.Row(0)[0] >> 24, 77u);  // right and below solid, left and above outside
    EXPECT_EQ(b.Row(2)[2] >> 24, 0u);
    EXPECT_EQ(b.Row(0)[2] >> 24, 0u);
}

TEST(BitmapFilters, ConvolveAndOffset) {
    Bitmap b(3, 1);
    b.Row(0)[0] = 0x10101010u;
    b.Row(0)[1] = 0x20202020u;
    b.Row(0)[2] = 0x30303030u;
    Bitmap identity = b;
    const f32 one[1] = {1.0f};
    identity.Convolve(one, 1, false, 255);
    EXPECT_EQ(memcmp(identity.PixelData(), b.PixelData(), 12), 0);
    Bitmap blur = b;
    // The left and right neighbours count half each and the centre not at all, so the middle pixel
    // becomes (0x10 + 0x30) / 2 = 0x20.
    const f32 box[9] = {0, 0, 0, 0.5f, 0, 0.5f, 0, 0, 0};
    blur.Convolve(box, 3, true, 255);
    EXPECT_EQ(blur.Row(0)[1], 0x20202020u);
    EXPECT_EQ(blur.Row(0)[0], 0x28282828u);  // (0x30 + 0x20) / 2 with wrapping
    Bitmap noWrap = b;
    noWrap.Convolve(box, 3, false, 255);
    EXPECT_EQ(noWrap.Row(0)[0], 0x10101010u);
    Bitmap shifted = b;
    shifted.Offset(1, 0, false);
    EXPECT_EQ(shifted.Row(0)[0], 0u);
    EXPECT_EQ(shifted.Row(0)[1], 0x10101010u);
    // The bitmap has one row, so the vertical shift of 5 wraps back to row 0. The pixel at x = 0
    // goes to -1, which wraps to 2.
    b.Offset(-1, 5, true);
    EXPECT_EQ(b.Row(0)[2], 0x10101010u);
}

TEST(BitmapFilters, Comparisons) {
    Bitmap a = Uniform(4, 4, 0xFF808080u), red = a, blue = a;
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 4; ++x) {
            // 0x80 + 10 is 138, so the sum stays in its own byte and exactly one channel differs.
            red.Row(y)[x] += 10u << 16;
            blue.Row(y)[x] += 10u;
        }
    // The squared error is 10 * 10 = 100 in one channel. Weighted, red counts 0.30 and blue 0.11,
    // giving 30 and 11; unweighted, it is the mean over three channels, 100 / 3. 65025 is 255
    // squared.
    EXPECT_NEAR(Bitmap::Psnr(a, red, true), 10 * log10(65025.0 / 30.0), 1e-9);
    EXPECT_NEAR(Bitmap::Psnr(a, blue, true), 10 * log10(65025.0 / 11.0), 1e-9);
    EXPECT_NEAR(Bitmap::Psnr(a, red, false), 10 * log10(65025.0 / (100.0 / 3)), 1e-9);
    // Images of different size cannot be compared and give 0, the opposite end from a perfect
    // match.
    EXPECT_EQ(Bitmap::Psnr(a, Uniform(2, 2, 0), false), 0.0);
    // No error: infinity by statement, for equal images and for two empty ones (not NaN).
    for (bool weighted : {false, true}) {
        EXPECT_EQ(Bitmap::Psnr(a, a, weighted), INFINITY);
        EXPECT_EQ(Bitmap::Psnr(Bitmap(), Bitmap(), weighted), INFINITY);
    }
    Bitmap p = Uniform(4, 4, 0), q = Uniform(4, 4, 0);
    p.Row(1)[1] = 0xFF000000u;
    q.Row(1)[2] = 0xFF000000u;
    i32 ox, oy;
    Bitmap::FindBestOffset(p, q, ox, oy, 0.01);
    // The dot is at x = 1 in p and x = 2 in q, so p has to move by +1.
    EXPECT_EQ(ox, 1);
    EXPECT_EQ(oy, 0);
    EXPECT_DOUBLE_EQ(Bitmap::AlphaDifference(p, q, 1, 0), 0.0);
    // This is a sum over the pixels, not a mean: one pixel of 255 gives 255 squared although the
    // image has 16.
    EXPECT_DOUBLE_EQ(p.AlphaSquaredError(0), 255.0 * 255.0);
}

TEST(BitmapFilters, BleedSpreadsColourIntoTransparentPixels) {
    Bitmap b = Uniform(5, 1, 0x80FFFFFFu);  // alpha 128: below the threshold
    b.Row(0)[0] = 0xFF102030u;
    Bitmap one = b;
    // One pass reaches just the direct neighbour of the solid pixel. It takes that colour with
    // alpha 0, and pixels further out end as 0.
    one.BleedColors(200, 1, true, false);
    EXPECT_EQ(one.Row(0)[1], 0x00102030u);
    EXPECT_EQ(one.Row(0)[2], 0x00000000u);
    // A pass count of -1 carries on until the colour has reached the far end, four pixels away.
    // The solid source pixel itself is left as it was.
    b.BleedColors(200, -1, false, true);
    EXPECT_EQ(b.Row(0)[0], 0xFF102030u);
    EXPECT_EQ(b.Row(0)[4], 0x00102030u);
}

TEST(BitmapFilters, ProjectColorsWeighsByDirection) {
    Bitmap src(1, 1), dst;
    src.Row(0)[0] = 0x7700FF00u;  // red 0, green 255, blue 0
    // These are the three unit axes, so each channel projects onto itself and the pixel must come
    // back unchanged.
    const f32 axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Bitmap::ProjectColors(src, 3, dst, axes, false, true);
    EXPECT_EQ(dst.Row(0)[0], 0x7700FF00u);
    // With the first axis alone, pure green has no part along (1, 0, 0), so the colour drops to 0.
    // Alpha 0x77 is not part of the projection.
    src.ProjectColorsInPlace(1, axes, true, false);
    EXPECT_EQ(src.Row(0)[0], 0x77000000u);  // w0 is 0: nothing to share
}

}  // namespace
