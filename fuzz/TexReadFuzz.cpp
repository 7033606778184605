// The TEX reader on arbitrary input. A read ends in success or in failure with an empty
// bitmap; a success has the size its header states (each side at least 1).

#include <stddef.h>
#include <stdint.h>

#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/TexImage.h"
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
    TexImage state;
    bool ok = ReadTex(state, s, bitmap);
    Check(ok || (bitmap.Width() == 0 && bitmap.Height() == 0 && !bitmap.PixelData()));
    if (ok) {
        Check(u32(bitmap.Width()) == (state.width ? state.width : 1u));
        Check(u32(bitmap.Height()) == (state.height ? state.height : 1u));
    }
    return 0;
}
