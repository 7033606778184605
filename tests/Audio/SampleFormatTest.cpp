/*
 * Checks the sample conversion, decibel and interpolation helpers, then the two FIR filters built
 * on plain float taps. Conversions are compared with exact values, because clamping, rounding and
 * channel mapping are part of their contract, while the maths helpers get small tolerances. The
 * filter tests feed in short inputs whose outputs reveal which tap met which sample, and so fix
 * the order of the taps and the one-sample delay.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "Audio/FirFilter.h"
#include "Audio/SampleFormat.h"

namespace {

// 16-bit to float keeps each channel in its place, frame after frame: the first channels
// carry over, further ones are zero, and a mono source also fills the second channel.
TEST(ConvertSamplesTest, SixteenBitToFloatKeepsTheChannels) {
    struct Case {
        u32 in, out;
        std::vector<i16> source;  // two frames
        std::vector<f32> expected;
    } cases[] = {
        {2, 2, {16384, -8192, 32767, -32768}, {0.5f, -0.25f, 32767.0f / 32768, -1.0f}},
        {2, 1, {16384, -8192, 4096, 2}, {0.5f, 0.125f}},
        {1, 2, {16384, -4096}, {0.5f, 0.5f, -0.125f, -0.125f}},
        {2, 3, {16384, -8192, 4096, 2}, {0.5f, -0.25f, 0.0f, 0.125f, 2.0f / 32768, 0.0f}},
        {1, 3, {16384, -4096}, {0.5f, 0.5f, 0.0f, -0.125f, -0.125f, 0.0f}},
        {3, 2, {16384, -8192, 4096, 2, 4, 6}, {0.5f, -0.25f, 2.0f / 32768, 4.0f / 32768}},
    };
    for (const Case& c : cases) {
        // Prefilled with 9 so that a channel the conversion fails to write shows up, in particular
        // the further ones that must become zero.
        std::vector<f32> out(2 * c.out, 9.0f);
        // The arguments are bytes per sample and channel count of the source, the same pair for
        // the destination, both buffers, and the number of frames. A size of 4 means f32.
        ConvertSamples(2, c.in, 4, c.out, c.source.data(), out.data(), 2);
        EXPECT_EQ(out, c.expected) << c.in << " to " << c.out << " channels";
    }
}

TEST(ConvertSamplesTest, ConvertsFormatsAndChannels) {

    struct Case {
        f32 in;
        i16 out;
    } cases[] = {{1.0f, 32767}, {-1.0f, -32768}, {2.5f, 32767}, {-7.0f, -32768}, {NAN, 0},
                 {0.5f / 32768, 1}, {-0.5f / 32768, -1}, {0.49f / 32768, 0}};
    // Full scale is 32768, so 1.0 would become 32768 and is clamped to 32767. Halves round away
    // from zero: 0.5 / 32768 gives 1 and -0.5 / 32768 gives -1, while 0.49 / 32768 gives 0. NaN
    // becomes silence.
    for (const Case& c : cases) {
        i16 out = 123;
        ConvertSamples(4, 1, 2, 1, &c.in, &out, 1);
        EXPECT_EQ(out, c.out) << c.in;
    }

    // 24-bit both ways, sign-extended, and three source channels into two: the third drops.
    u8 s24[9] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00};
    // The bytes are little-endian: 0x800000 is the lowest 24-bit value and 0x7FFFFF the highest,
    // so dropping the low byte gives -32768 and 32767.
    i16 two[2];
    ConvertSamples(3, 3, 2, 2, s24, two, 1);
    EXPECT_EQ(two[0], -32768);
    EXPECT_EQ(two[1], 32767);
    i16 wide[4] = {1, 2, 3, 4};
    i8 narrow[3] = {9, 9, 9};
    ConvertSamples(2, 4, 1, 3, wide, narrow, 1);
    EXPECT_EQ(narrow[0], 0);
    i16 in16[2] = {-32768, 32767};
    i8 out8[4] = {9, 9, 9, 9};
    ConvertSamples(2, 2, 1, 4, in16, out8, 1);
    EXPECT_EQ(out8[0], -128);
    EXPECT_EQ(out8[1], 127);
    EXPECT_EQ(out8[2], 0) << "further destination channels are zero";
    EXPECT_EQ(out8[3], 0);
}

TEST(SampleFormatTest, DecibelsAndInterpolation) {
    EXPECT_NEAR(LinearToDecibels(10.0f), 20.0f, 1e-4);
    EXPECT_NEAR(DecibelsToLinear(-6.0206f), 0.5f, 1e-5);
    // The exponent is half of log2(10), so 4 gives 2 to the power log2(10), which is 10.
    EXPECT_NEAR(PowHalfLog2Ten(4.0f), powf(4.0f, 1.660964f), 1e-4);
    EXPECT_NEAR(TenLog2(8.0f), 30.0f, 1e-3);
    // The interpolator (an optimal fit for oversampled data, not an exact one) stays
    // within a few thousandths of a straight line through its points.
    EXPECT_NEAR(PolyInterpolate(1, 2, 3, 4, 0.0f), 2.0f, 2e-3);
    // The fraction runs from the second point to the third, so 0.5 lies halfway between 2 and 3.
    EXPECT_NEAR(PolyInterpolate(1, 2, 3, 4, 0.5f), 2.5f, 2e-3);
    EXPECT_NEAR(PolyInterpolate(0, 0, 0, 0, 0.7f), 0.0f, 1e-7);
}

TEST(FirFilterTest, DesignsTheLowPassAndItsInverse) {
    FirFilter lowPass(44100, 11025, false);
    ASSERT_EQ(lowPass.GetTapCount(), 17u);
    f64 sum = 0;
    for (u32 i = 0; i < 17; ++i)
        sum += lowPass.GetTaps()[i];
    // The sum of the taps is the gain for a constant input, so a low-pass must add up to 1.
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // Every tap carries 2r (r = 0.25): the first zero crossings sit two taps from the centre.
    EXPECT_NEAR(lowPass.GetTaps()[6], 0.0f, 1e-6);
    EXPECT_GT(lowPass.GetTaps()[7], 0.2f);

    FirFilter highPass(44100, 11025, true);
    f64 dc = 0, nyquist = 0;
    for (u32 i = 0; i < highPass.GetTapCount(); ++i) {
        dc += highPass.GetTaps()[i];
        // A signal at half the sample rate flips its sign every sample, so summing the taps with
        // alternating signs gives the gain there. The overall sign depends on where the
        // alternation starts, hence the fabs below.
        nyquist += (i & 1 ? -1.0 : 1.0) * highPass.GetTaps()[i];
    }
    EXPECT_NEAR(dc, 0.0, 1e-6) << "a high-pass blocks DC";
    EXPECT_NEAR(fabs(nyquist), 1.0, 1e-3) << "and passes the top";

    FirFilter silent(44100, 0, false);
    EXPECT_EQ(silent.GetTapCount(), 1u);
    EXPECT_EQ(silent.Process(1.0f), 0.0f);
    FirFilter huge(768000, 1, false);
    EXPECT_EQ(huge.GetTapCount(), FirFilter::kMaxTaps) << "the design's size is bounded";
    FirFilter unset;
    EXPECT_EQ(unset.Process(1.0f), 0.0f) << "a filter without taps outputs 0";
}

TEST(FirFilterTest, DelaysByOneSampleAndRestoresItsState) {
    FirFilter f;
    const f32 taps[3] = {1.0f, 10.0f, 100.0f};
    f.SetTaps(taps, 3, false);
    EXPECT_EQ(f.Process(1.0f), 0.0f) << "the input is not part of its own output";
    EXPECT_EQ(f.Process(2.0f), 100.0f) << "the newest input meets the last tap";
    FirFilter::State saved;
    // The saved history holds the inputs 1 and 2. Feeding 3 then gives 1 x 10 + 2 x 100 = 210, and
    // must do so again after Restore.
    f.Save(saved);
    EXPECT_EQ(f.Process(3.0f), 10.0f + 200.0f);
    f.Restore(saved);
    EXPECT_EQ(f.Process(3.0f), 10.0f + 200.0f);
    EXPECT_EQ(f.Process(0.0f), 1.0f + 20.0f + 300.0f) << "the oldest input meets tap 0";
    // Without the reset, the kept inputs 2, 3 and 0 would give 2 x 1 + 3 x 10 = 32.
    f.Reset();
    EXPECT_EQ(f.Process(0.0f), 0.0f);
}

TEST(StereoFirTest, SkipsZeroTapsAndSilentSides) {
    StereoFir fir;
    EXPECT_EQ(fir.Process(1.0f).left, 0.0f) << "no taps yet";
    fir.SetLength(4);
    // The first four taps belong to the left side and the last four to the right. The single 1
    // meets the right taps from last to first on successive calls: 0, 3, 2, 0.
    const f32 taps[8] = {0, 0, 0, 0, 0, 2, 3, 0};
    fir.SetTaps(taps, false);
    fir.Process(1.0f);
    fir.Process(0.0f);
    StereoFir::Output out = fir.Process(0.0f);
    EXPECT_EQ(out.left, 0.0f) << "all-zero left taps give 0";
    EXPECT_EQ(out.right, 3.0f);
    EXPECT_EQ(fir.Process(0.0f).right, 2.0f);
    EXPECT_EQ(fir.Process(0.0f).right, 0.0f) << "nothing past the non-zero span";
    const f32 uneven[8] = {1, 1, 1, 1, 0, 0, 2, 2};
    fir.SetTaps(uneven, false);
    // Both sides add up to 4, so the taps become 0.25 on the left and 0.5 on the right. By the
    // fourth call three inputs of 4 are in the history: left 3 x 4 x 0.25 = 3, right 2 x 4 x 0.5 =
    // 4.
    fir.Normalize();
    fir.Process(4.0f);
    for (i32 i = 0; i < 3; ++i)
        out = fir.Process(4.0f);
    EXPECT_FLOAT_EQ(out.left, 3.0f);
    EXPECT_FLOAT_EQ(out.right, 4.0f);
}

}  // namespace
