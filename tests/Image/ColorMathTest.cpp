/*
 * Checks the colour conversions: text to colour, bytes and packed words to floats and back,
 * dithering, YCbCr, YCoCg, HSV, HSL, sRGB curves, shared-exponent and RGBM encodings. Most tests
 * convert a known value, compare it with a worked result, and convert it back where an inverse
 * exists. Two word layouts run through them: Color keeps red in the lowest byte, while a packed
 * pixel keeps blue there. The lookup tables are global and are built once for the whole suite.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "IO/MemoryStream.h"
#include "Image/ColorMath.h"

namespace {

class ColorMath : public testing::Test {
protected:
    // Runs before the first test of the suite, so a single test picked by a filter also finds the
    // tables filled.
    static void SetUpTestSuite() { Image::BuildColorTables(); }
};

TEST_F(ColorMath, ParseColorReadsHexDigits) {
    struct Case {
        const char* text;
        u8 r, g, b, a;
    };
    // The third argument of ParseColor supplies alpha when the text has no more than six digits.
    // With eight, the first two are alpha. Nine digits push the first one out: 123456789 is read
    // as 0x23456789, so alpha is 0x23. Spaces and a leading # or 0x are skipped.
    const Case cases[] = {
        {"FF8000", 255, 128, 0, 0x7F},   {"ff8000", 255, 128, 0, 0x7F},  {"#ff8000", 255, 128, 0, 0x7F},
        {"0xff8000", 255, 128, 0, 0x7F}, {"0XFF8000", 255, 128, 0, 0x7F}, {"12345678", 0x34, 0x56, 0x78, 0x12},
        {"0x80ff8000", 255, 128, 0, 0x80}, {"ff 80 00", 255, 128, 0, 0x7F}, {"", 0, 0, 0, 0x7F},
        {"123456789", 0x45, 0x67, 0x89, 0x23},
    };
    for (const Case& c : cases) {
        Image::Color out;
        u32 word = ParseColor(out, c.text, 0x7F);
        EXPECT_EQ(out, (Image::Color{c.r, c.g, c.b, c.a})) << c.text;
        EXPECT_EQ(word, out.ToU32()) << c.text;
    }
    Image::Color out;
    // A null text returns 0 although the colour becomes opaque white, so here the result does not
    // match ToU32. The alpha of 400 ends up as 255.
    EXPECT_EQ(ParseColor(out, nullptr, 400), 0u);
    EXPECT_EQ(out, (Image::Color{255, 255, 255, 255}));
}

TEST_F(ColorMath, ByteAndFloatFormsKeepTheirChannelOrder) {
    const Image::Color c{0x11, 0x22, 0x33, 0x44};
    FloatColor f = ColorToVec4(c);
    EXPECT_FLOAT_EQ(f.r, 0x11 / 255.0f);
    EXPECT_FLOAT_EQ(f.a, 0x44 / 255.0f);
    FloatColor p = PackedToVec4(0x44112233u);  // the same colour as a pixel word
    EXPECT_FLOAT_EQ(p.r, f.r);
    EXPECT_FLOAT_EQ(p.b, f.b);
    u32 word;
    Vec4ToColor(word, f.r, f.g, f.b, f.a);
    // The same four channels give 0x44332211 as a Color word and 0x44112233 as a packed one, with
    // red and blue trading places.
    EXPECT_EQ(word, 0x44332211u);
    Vec4ToPacked(word, f.r, f.g, f.b, f.a);
    EXPECT_EQ(word, 0x44112233u);
    // Out-of-range input is clamped and NaN becomes 0. The 0.5 is 127.5 before rounding and comes
    // out as 0x80.
    Vec4ToColor(word, -1.0f, 2.0f, 0.5f, NAN);
    EXPECT_EQ(word, 0x0080FF00u);
    u8 bytes[4] = {9, 9, 9, 9};
    Vec3ToBytes(bytes, 0.0f, 1.0f, 0.2f);
    EXPECT_EQ(bytes[2], 51);
    // Only three bytes may be written, so the fourth keeps its 9.
    EXPECT_EQ(bytes[3], 9);

    MemoryStream s;
    ASSERT_TRUE(WriteColor(c, s));
    ASSERT_TRUE(WritePackedColor(Image::PackedColor{0x44112233u}, s));
    const u8 want[8] = {0x11, 0x22, 0x33, 0x44, 0x33, 0x22, 0x11, 0x44};
    EXPECT_EQ(memcmp(s.GetData(), want, 8), 0);
    // Seven bytes hold one whole colour and three bytes of the next. The second read must fail and
    // leave packed at its old value.
    MemoryStream in(want, 7);
    Image::Color back{};
    Image::PackedColor packed{7};
    EXPECT_TRUE(ReadColor(back, in));
    EXPECT_EQ(back, c);
    EXPECT_FALSE(ReadPackedColor(packed, in));
    EXPECT_EQ(packed.packed, 7u);
}

TEST_F(ColorMath, DitheringCarriesByLuminanceOfTheFractions) {
    u32 out;
    Vec4ToColorDithered(out, 10.0f / 255, 20.0f / 255, 30.0f / 255, 1.0f);
    EXPECT_EQ(out, 0xFF1E140Au);  // no fractions: exact
    // Fractions 0.9 everywhere: index trunc(0.9 * 8) = 7 adds one to each channel.
    Vec4ToColorDithered(out, 10.9f / 255, 20.9f / 255, 30.9f / 255, 0.0f);
    EXPECT_EQ(out, 0x001F150Bu);
    const f32 rgba[4] = {10.9f / 255, 20.9f / 255, 30.9f / 255, 0.0f};
    Vec4ToPackedDithered(out, rgba);
    // The carries are the same as above, but red now sits in bits 16 to 23 and blue in the lowest
    // byte.
    EXPECT_EQ(out, 0x000B151Fu);
    // Green's fraction alone at 0.5: index 2 (0.295 * 8), which carries into red only.
    Vec4ToColorDithered(out, 0, 20.5f / 255, 0, 1.0f);
    // Red rises to 1 without a fraction of its own, while green stays at 20 (0x14) although the
    // fraction was green's.
    EXPECT_EQ(out, 0xFF001401u);
}

TEST_F(ColorMath, YCbCrAndYCoCg) {
    for (i32 y = 0; y < 256; ++y) {
        u8 out[4];
        // Chroma 128 is neutral, so each luma value must come back as the same grey, with no
        // rounding drift.
        YCbCrToRgb(out, y, 128, 128);
        EXPECT_EQ(out[0], y);
        EXPECT_EQ(out[1], y);
        EXPECT_EQ(out[2], y);
        EXPECT_EQ(out[3], 255);
        YCbCrToRgbTables(out, y, 128, 128);
        EXPECT_EQ(out[1], y);
    }
    u8 out[4];
    YCbCrToRgb(out, 128, 0, 255);  // clamps
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 0);
    const u8 red[3] = {255, 0, 0};
    u8 y, cb, cr;
    RgbToYCbCr(red, y, cb, cr);
    // Pure red has luma 0.299 * 255 = 76.2, and its Cb of about 84.97 rounds to 85. Cr comes to
    // 255.5 and has to be held at 255.
    EXPECT_EQ(y, 76);
    EXPECT_EQ(cb, 85);
    EXPECT_EQ(cr, 255);
    for (i32 r = 0; r < 256; r += 5)
        for (i32 g = 0; g < 256; g += 3)
            for (i32 b = 0; b < 256; ++b) {
                const u8 rgb[3] = {u8(r), u8(g), u8(b)};
                // The fields are 16 bits wide because the chroma differences of 8-bit channels
                // need a ninth bit to be reversible.
                u16 yy, co, cg;
                RgbToYCoCg(rgb, yy, co, cg);
                u8 back[3];
                YCoCgToRgb(back, yy, co, cg);
                // About 1.1 million colours must return bit for bit. ASSERT stops at the first
                // mismatch instead of flooding the log.
                ASSERT_EQ(memcmp(rgb, back, 3), 0) << r << " " << g << " " << b;
            }
}

TEST_F(ColorMath, HsvAndHsl) {
    struct Case {
        u8 rgb[3];
        f32 h, s, v;
    };
    const Case cases[] = {{{255, 0, 0}, 0, 1, 1},     {{0, 0, 0}, 0, 0, 0},       {{0, 255, 0}, 120, 1, 1},
                          {{0, 0, 255}, 240, 1, 1},   {{255, 0, 255}, 300, 1, 1}, {{128, 128, 128}, 0, 0, 128 / 255.0f}};
    for (const Case& c : cases) {
        f32 h, s, v;
        RgbToHsv(c.rgb, h, s, v);
        EXPECT_FLOAT_EQ(h, c.h);
        EXPECT_FLOAT_EQ(s, c.s);
        EXPECT_FLOAT_EQ(v, c.v);
        u8 back[3];
        HsvToRgb(back, h, s, v);
        EXPECT_EQ(memcmp(back, c.rgb, 3), 0) << c.h;
        f32 l;
        // This overwrites h and s with the HSL values, so it has to follow the HSV round trip that
        // still needs the old ones.
        RgbToHsl(c.rgb, h, s, l);
        HslToRgb(back, h, s, l);
        EXPECT_EQ(memcmp(back, c.rgb, 3), 0) << c.h;
    }
    u8 out[3];
    // Hue 360 must wrap round to red, the same as hue 0.
    HsvToRgb(out, 360, 1, 1);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    const u8 white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    f32 h, s, l;
    // At lightness 1 and 0 the usual saturation formula divides zero by zero. The result has to be
    // 0 and not NaN.
    RgbToHsl(white, h, s, l);
    EXPECT_EQ(s, 0.0f);
    RgbToHsl(black, h, s, l);
    EXPECT_EQ(s, 0.0f);
}

TEST_F(ColorMath, SrgbCurvesAndTables) {
    EXPECT_EQ(SrgbToLinearFast(1.0f), 1.0f);
    EXPECT_EQ(SrgbToLinearFast(0.0f), 0.0f);
    for (i32 i = 0; i <= 100; ++i) {
        f32 c = i / 100.0f;
        // The tolerance of 0.002 is about half of one 8-bit step (1/255).
        EXPECT_NEAR(SrgbToLinearFast(c), SrgbToLinear(c), 2e-3f) << c;
        EXPECT_NEAR(LinearToSrgbFast(c), LinearToSrgb(c), 2e-3f) << c;
        EXPECT_NEAR(LinearToSrgb(SrgbToLinear(c)), c, 1e-5f);
    }
    EXPECT_NEAR(LinearToSrgbFast(0.001f), LinearToSrgb(0.001f), 1e-4f);  // the fine table's range
    FloatColor v = SrgbToLinearVec4(FloatRgb{0.5f, 0.5f, 0.5f}, 0.25f);
    EXPECT_EQ(v.a, 0.25f);
    EXPECT_NEAR(v.r, 0.214f, 1e-3f);
    // The table is indexed by value + 1024, so negative values can be looked up: -5 clamps to 0
    // and 300 to 255.
    EXPECT_EQ(Image::RangeLimitTable[1024 - 5], 0);
    EXPECT_EQ(Image::RangeLimitTable[1024 + 300], 255);
    EXPECT_EQ(Image::PlaceRed[256 + 0x12], 0x120000u);
    EXPECT_EQ(Image::PlaceBlueOpaque[0], 0xFF000000u);
}

TEST_F(ColorMath, SharedExponentAndRgbm) {
    struct Case {
        f32 in[3];
        f32 out[3];
    };
    const Case cases[] = {{{1, 1, 1}, {1, 1, 1}},
                          {{70000, 0, -3}, {65408, 0, 0}},
                          {{0.5f, 0.25f, 0}, {0.5f, 0.25f, 0}},
                          {{1000, 1, 0}, {1000, 2, 0}}};  // 1 rounds to one step of the shared exponent: 2
    for (const Case& c : cases) {
        u32 packed;
        EncodeRgb9e5(packed, c.in[0], c.in[1], c.in[2]);
        FloatRgb back = DecodeRgb9e5(packed);
        EXPECT_EQ(back.r, c.out[0]);
        EXPECT_EQ(back.g, c.out[1]);
        EXPECT_EQ(back.b, c.out[2]);
    }
    u32 out;
    // The largest channel, 2 / 4 = 0.5, is 127.5 of 255 and is rounded up to 128. Red is then 0.5
    // / (128 / 255) * 255, or about 254.
    EncodeRgbm(out, 2.0f, 1.0f, 0.0f, 4.0f);  // 0.5, 0.25, 0 with a multiplier of 128/255
    EXPECT_EQ(out & 0xFF, 254u);
    EXPECT_EQ((out >> 8) & 0xFF, 127u);
    EXPECT_EQ(out >> 24, 128u);
    // Each channel is divided by the largest, raised to 1 / gamma and scaled back: green is 0.5 *
    // (0.25 / 0.5)^2 = 0.125.
    FloatRgb g = GammaRelativeToMax(0.5f, 0.25f, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(g.r, 0.5f);
    EXPECT_FLOAT_EQ(g.g, 0.125f);
    // With all channels zero there is no maximum to divide by, and the result must still be 0.
    FloatRgb zero = GammaRelativeToMax(0, 0, 0, 2.2f);
    EXPECT_EQ(zero.r, 0.0f);
}

}  // namespace
