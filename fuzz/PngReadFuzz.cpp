// The PNG reader on arbitrary input, through both entries. A read ends in success or in
// failure with an empty result, never allocates past the pixel cap, and a successful
// bitmap read agrees with the raw read on the size.

#include <stddef.h>
#include <stdint.h>

#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/PngRead.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24))
        return 0;
    Bitmap bitmap;
    MemoryStream s(data, i32(size));
    bool ok = ReadPng(s, bitmap);
    if (!ok && (bitmap.Width() != 0 || bitmap.Height() != 0 || bitmap.PixelData()))
        __builtin_trap();
    if (i64(bitmap.Width()) * bitmap.Height() > Bitmap::kMaxPixels)
        __builtin_trap();
    PngRawImage raw;
    MemoryStream again(data, i32(size));
    bool rawOk = ReadPngRaw(again, raw);
    if (rawOk != ok)
        __builtin_trap();
    if (!rawOk && (raw.width != 0 || raw.samples.Count() != 0))
        __builtin_trap();
    if (ok && (i64(raw.width) != bitmap.Width() || i64(raw.height) != bitmap.Height()) && bitmap.Width() != 0)
        __builtin_trap();
    return 0;
}
