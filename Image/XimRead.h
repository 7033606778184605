#pragma once

#include "Core/Types.h"

class Bitmap;
class Stream;

// XIM (".xim") reader: the engine's own lossy format of three planes (Y, Cb, Cr) or four
// (with alpha), each cut into 8 x 8 blocks (16 wide and/or high for subsampled chroma) of
// quantised DCT coefficients behind 64-bit presence masks, the payload stored raw or as
// one zlib stream. Version 0x100 keeps each plane's values together; 0x101 splits masks
// into byte planes and values into one stream per coefficient.
//
// Header, 32 bytes little-endian: magic "xim" 0x1A, u16 version, u16 plane count, u32
// flags (bit 0 payload raw, bit 1 chroma halved across, bit 2 chroma halved down), i32
// width, i32 height, u32 payload size, 8 bytes unused.
//
// Limits: the width and height are capped so that the working image (each side rounded up
// to 16) stays within Bitmap::kMaxSide and Bitmap::kMaxPixels; a payload larger than any
// image of that size can need is refused, and the payload is only ever held as far as the
// data really deliver it. A compressed payload must inflate to exactly the stated size.
// Every offset, mask and coefficient read is checked against the payload. Nothing is
// logged; on failure the bitmap is 0 x 0.
class XimRead {
public:
    static constexpr u32 kMagic = 0x1A6D6978;
    static constexpr u16 kVersionPlanar = 0x100;
    static constexpr u16 kVersionStreams = 0x101;
    static constexpr u32 kFlagRaw = 1;
    static constexpr u32 kFlagHalfWidth = 2;
    static constexpr u32 kFlagHalfHeight = 4;
    static constexpr u32 kHeaderSize = 32;

    // Read options.
    // The planes as decoded (chroma spread), no colour conversion; three planes start
    // from 0xFFFFFFFF.
    static constexpr u32 kOptionNoConversion = 1;
    // Stop successfully once the payload is loaded; the bitmap is not touched.
    static constexpr u32 kOptionPayloadOnly = 2;
    // Bring the working image to the true size with Resize instead of Crop.
    static constexpr u32 kOptionResize = 4;

    XimRead() = default;

    bool Read(Stream& s, Bitmap& bitmap, u32 options);
};
