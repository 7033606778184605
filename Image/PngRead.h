#pragma once

#include "Core/Array.h"
#include "Core/Types.h"

class Bitmap;
class Stream;

// PNG reader: the whole colour model (depths 1-16, grey, truecolour, palette, grey and
// truecolour with alpha, Adam7, palette and colour-key transparency) into 32-bit pixels.
// Every chunk's CRC is checked and chunk names are compared exactly; ancillary chunks
// other than tRNS are skipped, so no gamma or colour space is applied. 16-bit samples
// keep their high byte, low depths are scaled up, grey becomes r = g = b, a colour key
// gives alpha 0, and a pixel without alpha gets 255.
//
// Limits: at most Bitmap::kMaxPixels pixels and Bitmap::kMaxSide a side (a size with a 0
// in it reads as an empty image); a chunk longer than the rest of the stream
// is refused before it is read; the image data must inflate to exactly the size the
// header implies. Nothing is logged; every failure is a false result, running out of
// memory included.

// The IHDR payload, width and height in host order.
struct PngHeader {
    u32 width = 0;
    u32 height = 0;
    u8 bitDepth = 0;
    u8 colorType = 0;
    u8 compression = 0;
    u8 filter = 0;
    u8 interlace = 0;

    // False for a short payload or an invalid field.
    static bool Read(Stream& s, PngHeader& header);
    // 1, 3, 1, 2, 4 for colour types 0, 2, 3, 4, 6; 0 for any other.
    static u32 GetChannelCount(const PngHeader& header);
    // The filter unit: the bytes of one pixel, 1 below 8 bits; 0 for a bad colour type.
    static u32 GetBytesPerPixel(const PngHeader& header);
};

// The samples as stored, for callers that convert themselves. samples holds width x
// unit x height bytes, pixel (x, y) at (y * width + x) * unit: 16-bit samples stay
// big-endian; depths below 8 hold one unscaled sample per byte.
struct PngRawImage {
    u32 width = 0;
    u32 height = 0;
    u32 channelCount = 0;
    u32 bitDepth = 0;
    u16 hasKey = 0;
    u16 key[3] = {0, 0, 0};
    // Pixel words 0xAARRGGBB, as many as PLTE gave (with tRNS alpha).
    Array<u32> palette;
    Array<u8> samples;

    void Swap(PngRawImage& other);
    // Numbers 0, arrays freed.
    void Clear();
};

// Reads one PNG from the stream's position. On failure the bitmap is 0 x 0.
bool ReadPng(Stream& s, Bitmap& bitmap);
// On failure the record is cleared.
bool ReadPngRaw(Stream& s, PngRawImage& raw);

namespace PngRead {
// The chunk reader behind both entries: fills the bitmap when given (first emptied),
// else the raw record.
bool ReadInternal(Stream& s, Bitmap* bitmap, PngRawImage* raw);
}  // namespace PngRead
