#pragma once

#include "Core/Array.h"
#include "Core/Types.h"

class Bitmap;
class Stream;

// ".tex" texture files: a 16-byte header (u32 width, u32 height, u32 format 1-7, i32 level
// count, little-endian) and the mip levels back to back, smallest first, the last one the
// full-size image. Level i is (max(1, width >> s), max(1, height >> s)) with s = count - 1
// - i. Format 1 holds 0xAARRGGBB words row by row; 2 and 3 DXT1, 4 DXT3, 5 DXT5, 6 ATI1
// (into red), 7 ATI2 (into red and green) hold 4 x 4 blocks in rows, top row first.
//
// Reading: a header is valid when its format is 1-7 and its level count lies between 1 and
// 1 + log2(max(width, height)); sizes and offsets are 64-bit and a level larger than
// 2^31 - 1 bytes is invalid. Level bytes are read only as far as the stream delivers them.
// ReadTex also refuses an image beyond Bitmap::kMaxPixels or Bitmap::kMaxSide, and leaves
// the bitmap 0 x 0 on any failure. Nothing is logged.
//
// Writing (TexWrite.cpp): TexImage::Write compresses a bitmap with the block encoders of
// BlockEncoder.h, optionally with its whole mip chain, into a ".tex" or a DDS file.
class TexImage {
public:
    // File format codes.
    static constexpr u32 kFormatPixels = 1;
    static constexpr u32 kFormatDxt1 = 2;
    static constexpr u32 kFormatDxt1Alt = 3;
    static constexpr u32 kFormatDxt3 = 4;
    static constexpr u32 kFormatDxt5 = 5;
    static constexpr u32 kFormatAti1 = 6;
    static constexpr u32 kFormatAti2 = 7;
    static constexpr u32 kHeaderSize = 16;

    // Writer flags (TexImage::Write).
    static constexpr u32 kWrapEdges = 0x1;
    static constexpr u32 kMipChain = 0x2;
    static constexpr u32 kExhaustiveDxt1 = 0x4;
    static constexpr u32 kParallel = 0x8;
    static constexpr u32 kDds = 0x10;
    static constexpr u32 kPerceptual = 0x20;
    static constexpr u32 kMipGamma = 0x40;
    static constexpr u32 kAti1 = 0x100;
    static constexpr u32 kAti2 = 0x200;
    static constexpr u32 kMeasureOnly = 0x400;
    static constexpr u32 kPremultiplied = 0x80000000u;
    // Write's mode that compresses; any other writes format 1.
    static constexpr u32 kModeCompress = 1;

    u32 width = 0;
    u32 height = 0;
    u32 format = 0;  // 0: no header read yet
    i32 levelCount = 0;
    // The stream offset just after the last byte read; -1 when not known.
    i64 position = -1;

    TexImage() = default;

    // Byte size of a level; -1 for an invalid header, level or a size beyond 2^31 - 1.
    i32 GetLevelSize(u32 level) const;
    // The full-size level's size; -1 when the header is invalid.
    i32 GetImageSize() const;
    // Pixel size of a level (level < levelCount).
    u32 LevelWidth(u32 level) const;
    u32 LevelHeight(u32 level) const;
    // Format 1-7 and 1 <= level count <= 1 + log2(max(width, height)).
    bool IsValid() const;

    // Reads the header when none is held yet and copies it to header[4]; then, for a level
    // of 0 or more, that level's bytes into bytes (seeking when needed). False for a short
    // header (state untouched), an invalid level, a failed seek or a short level (position
    // then -1).
    bool Read(u32 header[4], Stream& s, Array<u8>& bytes, i32 level);
    // Decodes one level's bytes; false when their count is not the level's size or the
    // bitmap refuses the size.
    bool DecodeLevel(u32 level, const Array<u8>& bytes, Bitmap& out);

    // ---- Writing (TexWrite.cpp) ----
    struct RowContext;
    // Mode kModeCompress chooses a block format (ATI flags, else DXT1 for opaque images,
    // DXT3 for binary alpha, DXT3 or DXT5 by a trial for partial alpha); any other mode
    // writes format 1. format receives the code written (may be null). An alpha reference
    // below 255 keeps the alpha coverage of the mip levels near the full-size image's.
    // False for an empty image, a failed encoding or a short write.
    static bool Write(TexImage& state, u32 mode, Stream& out, const Bitmap& image, u32 flags, u32* format,
                      u8 alphaReference);
    // One level in the given format; error receives the summed block error (may be null).
    static bool WriteLevel(u32 format, Stream& out, const Bitmap& level, u32 flags, i64* error);
    // Encodes the block row at pixel row y into the worker's buffer.
    static void EncodeBlockRow(RowContext& context, i32 y, i32 worker);
};

// Loads the full-size level of a ".tex" file; state must be fresh. On failure the bitmap
// is 0 x 0.
bool ReadTex(TexImage& state, Stream& s, Bitmap& out);
