/*
 * Encodes 4x4 blocks of RGBA pixels with the DXT1, DXT3, DXT5, ATI1 and ATI2 encoders, decodes
 * them again, and compares the squared error measured here with the number each encoder returned.
 * The early tests pin down exact bytes for small cases, the randomised one covers the formats over
 * several kinds of block, and the last compares whole images with stb_dxt. The error helpers must
 * use the same weights as the encoders, because the totals are compared for equality.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "Image/BlockEncoder.h"
#include "Image/BlockFormat.h"
#include "tests/Image/DxtTestSupport.h"
#include "tests/Image/PngTestSupport.h"

namespace {

using namespace BlockFormat;

// The perceptual weights sum to 100 and are never divided out, so a perceptual total is on a scale
// 100 times that of the plain one. Alpha is not counted.
i64 ColorError(const u8* a, const u8* b, bool perceptual) {
    i64 sum = 0;
    for (i32 i = 0; i < 16; ++i) {
        i64 dr = a[4 * i] - b[4 * i], dg = a[4 * i + 1] - b[4 * i + 1], db = a[4 * i + 2] - b[4 * i + 2];
        sum += perceptual ? 30 * dr * dr + 59 * dg * dg + 11 * db * db : dr * dr + dg * dg + db * db;
    }
    return sum;
}

// ca and cb are byte offsets within a pixel, so one channel of a can be measured against a
// different channel of b.
i64 ChannelError(const u8* a, const u8* b, i32 ca, i32 cb) {
    i64 sum = 0;
    for (i32 i = 0; i < 16; ++i) {
        i64 d = i64(a[4 * i + ca]) - b[4 * i + cb];
        sum += d * d;
    }
    return sum;
}

// Blocks of several kinds: random, two colours, a gradient, one colour.
void MakeBlock(std::mt19937& rng, i32 kind, u8 px[64]) {
    u8 base[4] = {u8(rng()), u8(rng()), u8(rng()), u8(rng())};
    for (i32 i = 0; i < 16; ++i)
        for (i32 c = 0; c < 4; ++c) {
            u8 v;
            switch (kind) {
            case 0:
                v = u8(rng());
                break;
            case 1:
                v = (i & 1) ? base[c] : u8(255 - base[c]);
                break;
            case 2:
                // With base[c] / 2 at most 127 and i * 7 at most 105, the ramp tops out at 232.
                v = u8(std::min(255, base[c] / 2 + i * 7));
                break;
            default:
                v = base[c];
                break;
            }
            px[4 * i + c] = v;
        }
}

TEST(BlockEncoder, UniformBlocksAreExact) {
    // 0 and 255 survive the trip through 5 and 6 bits unchanged, which is why an error of exactly
    // 0 can be demanded.
    for (u8 v : {0, 255}) {
        u8 px[64];
        for (i32 i = 0; i < 64; ++i)
            px[i] = (i % 4 == 3) ? 255 : v;
        u16 out[4];
        EXPECT_EQ(EncodeColorBlockDXT1(out, px, 0), 0);
        EXPECT_EQ(out[0], v ? 0xFFFF : 0);
        EXPECT_EQ(out[1], v ? 0xFFFF : 0);
        // Both index words must be zero, so each pixel picks endpoint 0. With equal endpoints
        // index 3 would decode as transparent black.
        EXPECT_EQ(out[2] | out[3], 0);
    }
}

TEST(BlockEncoder, Dxt3AlphaIsRoundedToFourBits) {
    u8 px[64] = {};
    px[3] = 128;
    px[7] = 255;
    u64 out[2];
    // Alpha 128 lies nearest to nibble 8, which decodes as 8 * 17 = 136, so the error is 8 * 8 =
    // 64. The 255 and the zeros are exact, and so is the black colour.
    EXPECT_EQ(EncodeBlockDXT3(out, px, 0), 64);
    // Pixel 0 sits in the low nibble (8) and pixel 1 in the high one (15).
    EXPECT_EQ(out[0] & 0xFF, 0xF8u);
    u8 block[16], decoded[64];
    memcpy(block, out, 16);
    DecodeBlockDXT3(block, decoded);
    EXPECT_EQ(decoded[3], 136);
    EXPECT_EQ(decoded[7], 255);
    EXPECT_EQ(decoded[11], 0);
}

// The second argument selects the field: 0 is red (steps of 0x0800), 1 is green (0x0020), 2 is
// blue (0x0001). A full or empty field stays as it is instead of carrying into its neighbour.
TEST(BlockEncoder, Steps565StopAtTheEnds) {
    EXPECT_EQ(Step565Up(0xFFFF, 0), 0xFFFF);
    EXPECT_EQ(Step565Up(0x07FF, 0), 0x0FFF);
    EXPECT_EQ(Step565Up(0x07E0, 1), 0x07E0);
    EXPECT_EQ(Step565Up(0, 1), 0x0020);
    EXPECT_EQ(Step565Down(0, 2), 0);
    EXPECT_EQ(Step565Down(0x001F, 2), 0x001E);
    EXPECT_EQ(Step565Down(0x0800, 0), 0);
}

TEST(BlockEncoder, AlphaIndicesAreLeftAloneOnceTheLimitIsReached) {
    u8 values[16];
    for (i32 i = 0; i < 16; ++i)
        values[i] = u8(i * 16);
    u8 block[8] = {0, 255, 1, 2, 3, 4, 5, 6}, palette[8];
    AlphaPalette(block, palette);
    // Endpoints 0 and 255 offer 0, 51, 102 and so on, so the value 16 alone costs 256, far over
    // the limit of 10. The index bytes must then keep their old contents.
    EXPECT_GE(PickAlphaIndices(block, palette, values, 10), 10);
    EXPECT_EQ(block[2], 1);
    EXPECT_EQ(block[7], 6);
}

// The error each encoder reports is the error of its block as the decoders read it, and
// no index picks the transparent black of three-colour mode.
TEST(BlockEncoder, ReportedErrorsMatchTheDecodedBlocks) {
    std::mt19937 rng(9);
    for (i32 trial = 0; trial < 400; ++trial) {
        u8 px[64], decoded[64];
        MakeBlock(rng, trial % 4, px);
        // Bit 2 of trial flips the metric every four trials, so over eight trials each kind of
        // block meets both metrics.
        const u32 flags = (trial & 4) ? kPerceptual : 0;
        u16 c[4];
        i64 e = EncodeColorBlockDXT1(c, px, flags);
        u8 block[16];
        memcpy(block, c, 8);
        DecodeBlockDXT1(block, decoded);
        ASSERT_EQ(e, ColorError(px, decoded, flags)) << trial;
        for (i32 i = 0; i < 16; ++i)
            ASSERT_EQ(decoded[4 * i + 3], 255) << trial;

        u64 b3[2];
        e = EncodeBlockDXT3(b3, px, flags);
        memcpy(block, b3, 16);
        DecodeBlockDXT3(block, decoded);
        // The alpha error is added unweighted, even when the colour part carries the perceptual
        // weights.
        ASSERT_EQ(e, ColorError(px, decoded, flags) + ChannelError(px, decoded, 3, 3)) << trial;
        // The colour endpoints follow the 8 alpha bytes, low byte first. They may be equal, but
        // the first may not be the smaller.
        ASSERT_GE(u16(block[8] | block[9] << 8), u16(block[10] | block[11] << 8)) << trial;

        e = EncodeBlockDXT5(block, px, flags);
        DecodeBlockDXT5(block, decoded);
        ASSERT_EQ(e, ColorError(px, decoded, flags) + ChannelError(px, decoded, 3, 3)) << trial;
        ASSERT_GE(u16(block[8] | block[9] << 8), u16(block[10] | block[11] << 8)) << trial;
        // decoded still holds the full encoding from above, so the alpha-only call must report the
        // same alpha error as the full one reached.
        EXPECT_EQ(EncodeBlockDXT5(block, px, kAlphaOnly), ChannelError(px, decoded, 3, 3)) << trial;

        e = EncodeBlockATI1(block, px);
        DecodeBlockATI1(block, decoded);
        ASSERT_EQ(e, ChannelError(px, decoded, 0, 0)) << trial;

        e = EncodeBlockATI2(block, px);
        DecodeBlockATI2(block, decoded);
        ASSERT_EQ(e, ChannelError(px, decoded, 0, 0) + ChannelError(px, decoded, 1, 1)) << trial;
    }
}

// Alpha blocks whose values the six-value mode holds exactly (0, 255 and four steps) and
// those of two values come out exact.
TEST(BlockEncoder, AlphaBlocksFindExactPairs) {
    u8 values[16];
    for (i32 i = 0; i < 16; ++i)
        values[i] = i % 3 == 0 ? 0 : (i % 3 == 1 ? 255 : 100);
    u8 block[8];
    EXPECT_EQ(EncodeAlphaBlock(block, values), 0);
    for (i32 i = 0; i < 16; ++i)
        values[i] = i < 8 ? 3 : 200;
    EXPECT_EQ(EncodeAlphaBlock(block, values), 0);
}

// Against stb_dxt (highest quality) on the same images, both decoded by our decoders: our
// DXT1 and DXT5 may not be worse by more than half a decibel.
TEST(BlockEncoder, QualityKeepsUpWithStbDxt) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, and
    // dir points into it.
    char pattern[] = "/tmp/tessaro-dxt-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    struct Image {
        const char* name;
        DxtTest::Rgba pixels;
    } images[] = {
        {"rose (photograph)", DxtTest::FromImageMagick("rose:", 0, 0, dir)},
        {"rose at 3x", DxtTest::FromImageMagick("rose:", 210, 138, dir)},
        {"granite", DxtTest::FromImageMagick("granite:", 0, 0, dir)},
        {"logo", DxtTest::FromImageMagick("logo:", 160, 120, dir)},
        {"synthetic", DxtTest::Synthetic(123, 77)},
    };
    // The pixels are already in memory, so the directory can go before the comparison starts.
    PngTest::Run(std::string("rm -rf ") + dir);
    for (const Image& im : images) {
        // A failed conversion comes back as an empty image of width 0 and stops the test here.
        ASSERT_GT(im.pixels.w, 0) << im.name;
        for (bool dxt5 : {false, true}) {
            f64 ours = DxtTest::Psnr(
                im.pixels, DxtTest::Decode(DxtTest::Encode(im.pixels, dxt5, DxtTest::Encoder::kOurs), im.pixels.w, im.pixels.h, dxt5),
                dxt5);
            f64 stb = DxtTest::Psnr(
                im.pixels, DxtTest::Decode(DxtTest::Encode(im.pixels, dxt5, DxtTest::Encoder::kStb), im.pixels.w, im.pixels.h, dxt5),
                dxt5);
            // Half a decibel allows a mean squared error about 12% above that of stb_dxt.
            EXPECT_GE(ours, stb - 0.5) << im.name << (dxt5 ? " DXT5" : " DXT1");
            printf("%-18s %s  ours %.2f dB  stb_dxt %.2f dB\n", im.name, dxt5 ? "DXT5" : "DXT1", ours, stb);
        }
    }
}

}  // namespace
