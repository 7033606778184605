#pragma once

#include "Core/Types.h"

// The 4 x 4 block-compressed pixel formats: DXT1 (8 bytes a block), DXT3 and DXT5 (16),
// ATI1 (8, one channel) and ATI2 (16, two channels). Decoding is a pure function of a
// block: every bit pattern is valid, nothing fails or allocates. A decoded block is 16
// pixels of R, G, B, A bytes in row-major order.
//
// Colour blocks choose their mode by comparing the two 565 endpoints as unsigned numbers,
// in DXT3 and DXT5 as in DXT1: c0 > c1 gives four colours, otherwise three colours and
// transparent black (whose alpha DXT3 and DXT5 then replace with their own).
namespace BlockFormat {

// 565 colour to 8 bits per channel by replicating the top bits; alpha 255.
void Expand565(u16 c, u8 rgba[4]);

// The four palette entries (16 bytes) of a colour block with endpoints c0 = endpoints[0],
// c1 = endpoints[1].
void ColorPaletteDXT1(const u16 endpoints[2], u8 palette[16]);
// The eight entries of an interpolated alpha block: a0 > a1 interpolates six values
// between them, otherwise four, then 0 and 255.
void AlphaPalette(const u8 endpoints[2], u8 palette[8]);

void DecodeBlockDXT1(const u8 block[8], u8 pixels[64]);
void DecodeBlockDXT3(const u8 block[16], u8 pixels[64]);
void DecodeBlockDXT5(const u8 block[16], u8 pixels[64]);
void DecodeAlphaBlock(const u8 block[8], u8 values[16]);
// (value, 0, 0, 255).
void DecodeBlockATI1(const u8 block[8], u8 pixels[64]);
// (red, green, 0, 255) from two alpha blocks.
void DecodeBlockATI2(const u8 block[16], u8 pixels[64]);

}  // namespace BlockFormat
