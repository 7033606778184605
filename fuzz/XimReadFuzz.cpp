// The XIM reader on arbitrary input, with each set of options. The first byte picks the
// options and whether the payload after a 32-byte header is stored as given (bit 0 of the
// flags is forced on) or compressed here with zlib and its size written into the header,
// so that mutations reach the block decoding. A read ends in success or in failure with
// an empty bitmap, and never holds more than the pixel cap.

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/Image.h"
#include "Image/XimRead.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    Image::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 22))
        return 0;
    const u32 options = data[0] & 7;
    std::vector<uint8_t> file(data + 1, data + size);
    if ((data[0] & 0x18) && file.size() >= XimRead::kHeaderSize) {
        const size_t n = file.size() - XimRead::kHeaderSize;
        if (data[0] & 0x08) {
            file[8] |= XimRead::kFlagRaw;
        } else {
            file[8] &= u8(~XimRead::kFlagRaw);
            uLongf zsize = compressBound(uLong(n));
            std::vector<uint8_t> z(zsize);
            if (compress2(z.data(), &zsize, file.data() + XimRead::kHeaderSize, uLong(n), 1) != Z_OK)
                return 0;
            file.resize(XimRead::kHeaderSize);
            file.insert(file.end(), z.begin(), z.begin() + long(zsize));
        }
        for (int i = 0; i < 4; ++i)
            file[20 + i] = uint8_t(n >> (8 * i));
    }
    Bitmap bitmap;
    MemoryStream s(file.data(), i32(file.size()));
    XimRead reader;
    bool ok = reader.Read(s, bitmap, options);
    Check(ok || (bitmap.Width() == 0 && bitmap.Height() == 0 && !bitmap.PixelData()));
    Check(i64(bitmap.Width()) * bitmap.Height() <= Bitmap::kMaxPixels);
    return 0;
}
