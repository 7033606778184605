#pragma once

#include "Core/Types.h"

// Encoders of the 4 x 4 block formats of BlockFormat.h. Each takes 16 pixels of R, G, B, A
// bytes in block order, writes one block in the same layout the decoders read, and
// returns its squared error against the pixels as the decoders will give them back:
// colour (dR^2 + dG^2 + dB^2, or 30 dR^2 + 59 dG^2 + 11 dB^2 with kPerceptual; alpha never
// counts), one channel d^2. Every search keeps the strictly better candidate and stops an
// evaluation as soon as its partial error reaches the best so far. The encoders cannot
// fail.
namespace BlockFormat {

// Encoder flags.
constexpr u32 kPerceptual = 0x2;
// DXT3 and DXT5: leave the colour block out and count only the alpha error.
constexpr u32 kAlphaOnly = 0x4;
// DXT1: also try every one of the 2^32 endpoint pairs (slow: for offline use).
constexpr u32 kExhaustive = 0x8;

// out = c0, c1 and the 32-bit index word (low half first). The principal axis, a
// per-channel line fit, every pair of the block's own colours and a neighbour search in
// 565 steps supply the candidates. Index 3 (transparent black in three-colour mode) is
// never chosen.
i64 EncodeColorBlockDXT1(u16 out[4], const u8 pixels[64], u32 flags);
// The colour half of DXT3 and DXT5 keeps c0 >= c1, so that it decodes alike under the
// ordering test of BlockFormat.h and the always-four-colour reading of graphics hardware.
// out[0] = 4-bit alphas (pixel i at bits 4i), out[1] = the colour block.
i64 EncodeBlockDXT3(u64 out[2], const u8 pixels[64], u32 flags);
// Alpha block at bytes 0-7, colour block at 8-15.
i64 EncodeBlockDXT5(u8 out[16], const u8 pixels[64], u32 flags);
i64 EncodeAlphaBlock(u8 out[8], const u8 values[16]);
// Red into one alpha block.
i64 EncodeBlockATI1(u8 out[8], const u8 pixels[64]);
// Red into bytes 0-7, green into 8-15.
i64 EncodeBlockATI2(u8 out[16], const u8 pixels[64]);

// Sets the index word of block (c0, c1 in block[0], block[1]) against the palette; stops
// once the sum reaches limit (the indices so far are kept) and returns the sum.
i64 PickColorIndices(u16 block[4], const u8 palette[16], const u8 pixels[64], i64 limit, u32 flags);
// The same over an alpha palette; when the limit is reached the block is not touched.
i32 PickAlphaIndices(u8 block[8], const u8 palette[8], const u8 values[16], i32 limit);

// One step of a 565 channel (0 red, 1 green, 2 blue), unchanged at the channel's end.
u16 Step565Up(u16 colour, i32 channel);
u16 Step565Down(u16 colour, i32 channel);

}  // namespace BlockFormat
