#pragma once

#include "Core/Array.h"
#include "Core/Types.h"

// Writes 8-bit RGBA pictures as PNG files: IHDR, one IDAT and IEND, nothing else (no
// time, gamma or text chunks), so the bytes depend on the pixels alone. Each row takes
// the filter with the smallest sum of absolute filtered values; the data is one zlib
// stream at level 9.
namespace PngWriter {
// rgba holds width x height pixels, bytes r, g, b, a row by row. False when the
// compressor fails.
bool Encode(i32 width, i32 height, const u8* rgba, Array<u8>& out);
}  // namespace PngWriter
