// The TGA reader on arbitrary input. A read ends in success or in failure with an empty
// bitmap, and never holds more than the pixel cap.

#include <stddef.h>
#include <stdint.h>

#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/TgaRead.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24))
        return 0;
    Bitmap bitmap;
    MemoryStream s(data, i32(size));
    bool ok = ReadTga(s, bitmap);
    Check(ok || (bitmap.Width() == 0 && bitmap.Height() == 0 && !bitmap.PixelData()));
    Check(i64(bitmap.Width()) * bitmap.Height() <= Bitmap::kMaxPixels);
    return 0;
}
