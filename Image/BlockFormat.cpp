/*
 * Decodes compressed 4 x 4 blocks into 16 RGBA pixels. Two endpoints become a small palette, then
 * packed indices, lowest bits first, pick an entry for each pixel. The formats with their own
 * alpha run the colour decoder on bytes 8-15 first and then overwrite its alpha bytes; the one-
 * and two-channel formats use the alpha decoder for red and green. No state is kept between calls.
 */
#include "Image/BlockFormat.h"

#include <string.h>

namespace {

// Built byte by byte, so the block needs no alignment and the host's byte order does not matter.
TS_FORCEINLINE u16 ReadU16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
TS_FORCEINLINE u32 ReadU32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

}  // namespace

void BlockFormat::Expand565(u16 c, u8 rgba[4]) {
    u32 r = (c >> 11) & 31;
    u32 g = (c >> 5) & 63;
    u32 b = c & 31;
    // Filling the low bits from the top ones makes both range ends exact: 31 gives 248 | 7 = 255,
    // 0 stays 0.
    rgba[0] = u8((r << 3) | (r >> 2));
    rgba[1] = u8((g << 2) | (g >> 4));
    rgba[2] = u8((b << 3) | (b >> 2));
    rgba[3] = 255;
}

void BlockFormat::ColorPaletteDXT1(const u16 endpoints[2], u8 palette[16]) {
    Expand565(endpoints[0], palette);
    Expand565(endpoints[1], palette + 4);
    if (endpoints[0] > endpoints[1]) {
        for (i32 c = 0; c < 3; ++c) {
            u32 e0 = palette[c];
            u32 e1 = palette[4 + c];
            // The division truncates: 255 and 132 give 214 and 173.
            palette[8 + c] = u8((2 * e0 + e1) / 3);
            palette[12 + c] = u8((e0 + 2 * e1) / 3);
        }
        palette[11] = 255;
        palette[15] = 255;
    } else {
        for (i32 c = 0; c < 3; ++c)
            palette[8 + c] = u8((u32(palette[c]) + palette[4 + c]) >> 1);
        palette[11] = 255;
        memset(palette + 12, 0, 4);
    }
}

void BlockFormat::AlphaPalette(const u8 endpoints[2], u8 palette[8]) {
    u32 a0 = endpoints[0];
    u32 a1 = endpoints[1];
    palette[0] = u8(a0);
    palette[1] = u8(a1);
    if (a0 > a1) {
        // The weights add up to 7 and the division truncates: endpoints 255 and 0 give 218 at k =
        // 2 and 36 at k = 7.
        for (u32 k = 2; k < 8; ++k)
            palette[k] = u8(((8 - k) * a0 + (k - 1) * a1) / 7);
    } else {
        for (u32 k = 2; k < 6; ++k)
            palette[k] = u8(((6 - k) * a0 + (k - 1) * a1) / 5);
        palette[6] = 0;
        palette[7] = 255;
    }
}

void BlockFormat::DecodeBlockDXT1(const u8 block[8], u8 pixels[64]) {
    u16 endpoints[2] = {ReadU16(block), ReadU16(block + 2)};
    u8 palette[16];
    ColorPaletteDXT1(endpoints, palette);
    u32 indices = ReadU32(block + 4);
    for (i32 i = 0; i < 16; ++i)
        memcpy(pixels + 4 * i, palette + 4 * ((indices >> (2 * i)) & 3), 4);
}

void BlockFormat::DecodeBlockDXT3(const u8 block[16], u8 pixels[64]) {
    // Must come before the loop, since it writes the alpha bytes too.
    DecodeBlockDXT1(block + 8, pixels);
    for (i32 i = 0; i < 16; ++i) {
        // The even pixel of each pair sits in the low nibble. Times 17 repeats the nibble, so 15
        // becomes 255 and 8 becomes 136.
        u32 a4 = (block[i / 2] >> (4 * (i & 1))) & 15;
        pixels[4 * i + 3] = u8(a4 * 17);
    }
}

void BlockFormat::DecodeAlphaBlock(const u8 block[8], u8 values[16]) {
    u8 palette[8];
    AlphaPalette(block, palette);
    u64 bits = 0;
    // The 3-bit indices cross byte boundaries (pixel 2 uses bits 6-8), so all 48 bits are gathered
    // in one word first.
    for (i32 i = 0; i < 6; ++i)
        bits |= u64(block[2 + i]) << (8 * i);
    for (i32 i = 0; i < 16; ++i)
        values[i] = palette[(bits >> (3 * i)) & 7];
}

void BlockFormat::DecodeBlockDXT5(const u8 block[16], u8 pixels[64]) {
    DecodeBlockDXT1(block + 8, pixels);
    u8 alpha[16];
    DecodeAlphaBlock(block, alpha);
    for (i32 i = 0; i < 16; ++i)
        pixels[4 * i + 3] = alpha[i];
}

void BlockFormat::DecodeBlockATI1(const u8 block[8], u8 pixels[64]) {
    u8 red[16];
    DecodeAlphaBlock(block, red);
    for (i32 i = 0; i < 16; ++i) {
        pixels[4 * i] = red[i];
        pixels[4 * i + 1] = 0;
        pixels[4 * i + 2] = 0;
        pixels[4 * i + 3] = 255;
    }
}

void BlockFormat::DecodeBlockATI2(const u8 block[16], u8 pixels[64]) {
    u8 red[16];
    u8 green[16];
    DecodeAlphaBlock(block, red);
    DecodeAlphaBlock(block + 8, green);
    for (i32 i = 0; i < 16; ++i) {
        pixels[4 * i] = red[i];
        pixels[4 * i + 1] = green[i];
        pixels[4 * i + 2] = 0;
        pixels[4 * i + 3] = 255;
    }
}
