/*
 * Decodes a TGA stream into a bitmap of 0xAARRGGBB words. ReadImage checks the header, the size
 * limits and the least possible data length before it allocates, then fills the pixels in stored
 * order and flips the result to match the origin bits. ReadTga wraps it and empties the bitmap
 * before the attempt and again after a failure.
 */
#include "Image/TgaRead.h"

#include <string.h>

#include "Core/Array.h"
#include "Core/ByteOrder.h"
#include "IO/Stream.h"
#include "Image/Bitmap/Bitmap.h"

namespace {

constexpr u8 kTypeNone = 0;
constexpr u8 kTypeTruecolor = 2;
constexpr u8 kTypeTruecolorRle = 10;
constexpr u8 kDescriptorRightToLeft = 0x10;
constexpr u8 kDescriptorTopDown = 0x20;
// Pixels decoded per read of uncompressed data.
constexpr i32 kChunkPixels = 4096;


// Stored order is blue, green, red, then alpha if present: the bytes 10 20 30 (hex) become
// 0xFF302010.
BitmapPixel ToPixel(const u8* p, u32 bytes) {
    u32 a = bytes >= 4 ? p[3] : 255u;
    return a << 24 | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
}

bool ReadImage(Stream& s, Bitmap& bitmap) {
    u8 head[18];
    if (!ReadExact(s, head, 3))
        return false;
    const u8 idLength = head[0], mapType = head[1], type = head[2];
    if (mapType > 1)
        return false;
    if (type == kTypeNone)
        return true;
    // Colour-mapped (1, 9) and grey (3, 11) images are not read, whatever the depth.
    if (type != kTypeTruecolor && type != kTypeTruecolorRle)
        return false;
    if (!ReadExact(s, head + 3, 5) || !ReadExact(s, head + 8, 10))
        return false;
    // An image that carries a colour map is refused without reading the map.
    if (mapType == 1)
        return false;
    const u8 descriptor = head[17];
    if (descriptor > 63)
        return false;
    if (!Stream::Skip(s, idLength))
        return false;
    const u32 depth = head[16];
    if (depth != 24 && depth != 32)
        return false;
    const u32 bytes = depth / 8;
    // 64-bit values keep the product exact: two 16-bit sides can multiply to more than 32 signed
    // bits hold.
    const i64 width = Le16(head + 12), height = Le16(head + 14);
    const i64 pixels = width * height;
    if (pixels == 0)
        return true;
    if (width > Bitmap::kMaxSide || height > Bitmap::kMaxSide || pixels > Bitmap::kMaxPixels)
        return false;
    // The least the pixel data can take: every byte raw, or runs of 128 pixels.
    i64 least = type == kTypeTruecolor ? pixels * bytes : (pixels + 127) / 128 * (1 + bytes);
    // A negative size or position means unknown, and the test is skipped. For 300 run-length
    // pixels of 4 bytes, least is 3 packets of 5 bytes, 15 in all.
    i64 size = s.GetSize(), at = s.Tell();
    if (size >= 0 && at >= 0 && size - at < least)
        return false;
    if (!bitmap.Allocate(i32(width), i32(height)))
        return false;

    // Pixels in stored order, rows top to bottom of the bitmap; the orientation is
    // applied afterwards.
    BitmapPixel* out = bitmap.PixelData();
    u8 buffer[kChunkPixels * 4];
    if (type == kTypeTruecolor) {
        for (i64 done = 0; done < pixels;) {
            i32 n = i32(pixels - done < kChunkPixels ? pixels - done : kChunkPixels);
            if (!ReadExact(s, buffer, u32(n) * bytes))
                return false;
            for (i32 i = 0; i < n; ++i)
                out[done + i] = ToPixel(buffer + i * bytes, bytes);
            done += n;
        }
    } else {
        for (i64 done = 0; done < pixels;) {
            u8 packet;
            if (!ReadExact(s, &packet, 1))
                return false;
            // The low 7 bits hold the count less one, so 0x83 is a run of 4 pixels. A packet may
            // cross the end of a row, because done counts over the whole image.
            i64 count = (packet & 0x7F) + 1;
            if (count > pixels - done)
                return false;
            if (packet & 0x80) {
                if (!ReadExact(s, buffer, bytes))
                    return false;
                BitmapPixel p = ToPixel(buffer, bytes);
                for (i64 i = 0; i < count; ++i)
                    out[done + i] = p;
            } else {
                if (!ReadExact(s, buffer, u32(count) * bytes))
                    return false;
                for (i64 i = 0; i < count; ++i)
                    out[done + i] = ToPixel(buffer + i * bytes, bytes);
            }
            done += count;
        }
    }
    // Without the top-down bit the first stored row is the bottom one.
    if (!(descriptor & kDescriptorTopDown))
        bitmap.FlipVertical();
    if (descriptor & kDescriptorRightToLeft)
        bitmap.FlipHorizontal();
    return true;
}

}  // namespace

bool ReadTga(Stream& s, Bitmap& bitmap) {
    // ReadImage returns true without touching the bitmap for type 0 and for zero sizes, so it must
    // already be empty here.
    bitmap.Resize(0, 0);
    if (ReadImage(s, bitmap))
        return true;
    bitmap.Resize(0, 0);
    return false;
}
