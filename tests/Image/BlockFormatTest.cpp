/*
 * Feeds hand-built compressed blocks to the decoders and compares the pixels with values worked
 * out by hand. ColorBlock and AlphaBlock pack endpoints and indices into bytes, the decoders
 * unpack them, and Pixel reads a result back as one word. The palettes are also tested alone,
 * since the order of the two endpoints decides how the remaining entries are made. Nothing here
 * uses the encoders, so a failure points to decoding or to the helpers.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "Image/BlockFormat.h"

namespace {

using namespace BlockFormat;

// Stores the low byte first, whatever the byte order of the host.
void Put16(u8* p, u16 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}

// A colour block whose pixel i takes index indices[i].
void ColorBlock(u8* block, u16 c0, u16 c1, const u8 indices[16]) {
    Put16(block, c0);
    Put16(block + 2, c1);
    u32 word = 0;
    // Two bits per pixel with pixel 0 lowest. The memcpy below keeps that order in the bytes only
    // on a little-endian host.
    for (i32 i = 0; i < 16; ++i)
        word |= u32(indices[i] & 3) << (2 * i);
    memcpy(block + 4, &word, 4);
}

// An alpha block whose pixel i takes index indices[i] (3 bits each, across byte edges).
void AlphaBlock(u8* block, u8 a0, u8 a1, const u8 indices[16]) {
    block[0] = a0;
    block[1] = a1;
    u64 bits = 0;
    // The sixteen indices fill 48 bits. Pixel 2 takes bits 6 to 8 and so straddles the first two
    // index bytes.
    for (i32 i = 0; i < 16; ++i)
        bits |= u64(indices[i] & 7) << (3 * i);
    for (i32 i = 0; i < 6; ++i)
        block[2 + i] = u8(bits >> (8 * i));
}

u32 Pixel(const u8* pixels, i32 i) {
    u32 p;
    memcpy(&p, pixels + 4 * i, 4);
    return p;  // 0xAABBGGRR
}

// Each of the four indices occurs four times, in an order that differs when read backwards, so a
// reversed bit order would show.
const u8 kCycle[16] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 2, 2, 3, 3};
const u8 kRamp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};

TEST(BlockFormatTest, ExpandsFiveSixFiveByReplicatingTopBits) {
    const struct {
        u16 c;
        u8 r, g, b;
    } cases[] = {{0x0000, 0, 0, 0}, {0xFFFF, 255, 255, 255}, {0x0800, 8, 0, 0}, {0x0020, 0, 4, 0},
                 {0x0001, 0, 0, 8}, {0x8410, 132, 130, 132}, {0xF800, 255, 0, 0}};
    for (const auto& c : cases) {
        u8 rgba[4];
        Expand565(c.c, rgba);
        EXPECT_EQ(rgba[0], c.r) << std::hex << c.c;
        EXPECT_EQ(rgba[1], c.g) << std::hex << c.c;
        EXPECT_EQ(rgba[2], c.b) << std::hex << c.c;
        EXPECT_EQ(rgba[3], 255);
    }
}

TEST(BlockFormatTest, ColourPaletteChoosesItsModeByEndpointOrder) {
    u8 palette[16];
    u16 fourColour[2] = {0xFFFF, 0x0000};
    ColorPaletteDXT1(fourColour, palette);
    // The first endpoint is larger, so entries 2 and 3 lie at one third and two thirds: (2 * 255 +
    // 0) / 3 = 170, then 85.
    const u8 expectedFour[16] = {255, 255, 255, 255, 0, 0, 0, 255, 170, 170, 170, 255, 85, 85, 85, 255};
    EXPECT_EQ(memcmp(palette, expectedFour, 16), 0);

    u16 threeColour[2] = {0x0000, 0xFFFF};
    ColorPaletteDXT1(threeColour, palette);
    // With the smaller endpoint first, entry 2 is the midpoint, 255 / 2 truncated to 127, and
    // entry 3 is black with alpha 0.
    const u8 expectedThree[16] = {0, 0, 0, 255, 255, 255, 255, 255, 127, 127, 127, 255, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(palette, expectedThree, 16), 0);
}

TEST(BlockFormatTest, EqualColourEndpointsGiveThreeColoursAndTransparentBlackInEveryFormat) {
    const u16 c = 0x8410;  // (132, 130, 132)
    const u32 colour = 0xFF848284u;
    u8 dxt1[8];
    ColorBlock(dxt1, c, c, kCycle);
    u8 dxt3[16];
    memset(dxt3, 0xFF, 8);  // alpha 15 everywhere
    memcpy(dxt3 + 8, dxt1, 8);
    u8 dxt5[16];
    u8 alphaIndices[16] = {};
    // All indices are 0, so each pixel takes the first endpoint, 200 or 0xC8.
    AlphaBlock(dxt5, 200, 10, alphaIndices);  // alpha 200 everywhere
    memcpy(dxt5 + 8, dxt1, 8);

    u8 p1[64], p3[64], p5[64];
    DecodeBlockDXT1(dxt1, p1);
    DecodeBlockDXT3(dxt3, p3);
    DecodeBlockDXT5(dxt5, p5);
    for (i32 i = 0; i < 16; ++i) {
        // Index 3 gives black in all three formats, but only DXT1 takes its alpha from the colour
        // palette. The other two keep the alpha of their own alpha half.
        bool black = kCycle[i] == 3;
        EXPECT_EQ(Pixel(p1, i), black ? 0x00000000u : colour) << "DXT1 pixel " << i;
        EXPECT_EQ(Pixel(p3, i), black ? 0xFF000000u : colour) << "DXT3 pixel " << i << ": colour black, own alpha";
        EXPECT_EQ(Pixel(p5, i), black ? 0xC8000000u : (colour & 0x00FFFFFFu) | 0xC8000000u) << "DXT5 pixel " << i;
    }
}

TEST(BlockFormatTest, ColourIndicesRunFromTheLowestBits) {
    u8 block[8];
    ColorBlock(block, 0xFFFF, 0x0000, kCycle);
    u8 pixels[64];
    DecodeBlockDXT1(block, pixels);
    const u32 entries[4] = {0xFFFFFFFFu, 0xFF000000u, 0xFFAAAAAAu, 0xFF555555u};
    for (i32 i = 0; i < 16; ++i)
        EXPECT_EQ(Pixel(pixels, i), entries[kCycle[i]]) << "pixel " << i;
}

TEST(BlockFormatTest, AlphaPaletteInterpolatesSixOrFourValues) {
    const struct {
        u8 a0, a1;
        u8 expected[8];
    } cases[] = {
        {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        {90, 90, {90, 90, 90, 90, 90, 90, 0, 255}},
        {200, 100, {200, 100, 185, 171, 157, 142, 128, 114}},
    };
    for (const auto& c : cases) {
        u8 endpoints[2] = {c.a0, c.a1};
        u8 palette[8];
        AlphaPalette(endpoints, palette);
        for (i32 k = 0; k < 8; ++k)
            EXPECT_EQ(palette[k], c.expected[k]) << int(c.a0) << "/" << int(c.a1) << " entry " << k;
    }
}

TEST(BlockFormatTest, AlphaIndicesCrossByteEdges) {
    u8 block[8];
    // Indices 0, 1 and 2 make the first index byte 0x88: 1 << 3 gives 0x08, and the low two bits
    // of 2 land at the top as 0x80.
    AlphaBlock(block, 255, 0, kRamp);
    u8 values[16];
    DecodeAlphaBlock(block, values);
    const u8 palette[8] = {255, 0, 218, 182, 145, 109, 72, 36};
    for (i32 i = 0; i < 16; ++i)
        EXPECT_EQ(values[i], palette[kRamp[i]]) << "pixel " << i;
}

TEST(BlockFormatTest, ExplicitAlphaNibblesScaleBySeventeen) {
    u8 block[16] = {};
    block[0] = 0x1F;  // pixel 0 nibble 15, pixel 1 nibble 1
    block[7] = 0x80;  // pixel 15 nibble 8
    u8 pixels[64];
    DecodeBlockDXT3(block, pixels);
    EXPECT_EQ(pixels[3], 255);
    EXPECT_EQ(pixels[7], 17);
    EXPECT_EQ(pixels[11], 0);
    // Nibble 8 decodes as 8 * 17 = 136. The factor 17 maps 15 to exactly 255.
    EXPECT_EQ(pixels[63], 136);
}

TEST(BlockFormatTest, SingleAndDualChannelBlocksFillTheOtherChannels) {
    u8 ati2[16];
    // Red uses the eight-value mode and green the six-value mode, so swapped channels could not
    // pass unnoticed.
    AlphaBlock(ati2, 255, 0, kRamp);
    AlphaBlock(ati2 + 8, 0, 255, kRamp);
    u8 pixels[64];
    // Only the first 8 bytes matter to ATI1. They land in red, with green and blue 0 and alpha
    // 255.
    DecodeBlockATI1(ati2, pixels);
    const u8 red[8] = {255, 0, 218, 182, 145, 109, 72, 36};
    const u8 green[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (i32 i = 0; i < 16; ++i)
        EXPECT_EQ(Pixel(pixels, i), 0xFF000000u | red[kRamp[i]]) << "ATI1 pixel " << i;
    DecodeBlockATI2(ati2, pixels);
    for (i32 i = 0; i < 16; ++i)
        EXPECT_EQ(Pixel(pixels, i), 0xFF000000u | u32(green[kRamp[i]]) << 8 | red[kRamp[i]]) << "ATI2 pixel " << i;
}

}  // namespace
