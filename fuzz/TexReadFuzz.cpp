// The TEX reader on arbitrary input. A read ends in success or in failure with an empty
// bitmap; a success has the size its header states (each side at least 1).
//
// What was read is written back and read again. Plain pixels come back exactly, with or
// without the mip chain (the last input byte picks the writer's options). Small images are
// also compressed: the format follows the alpha, and the block formats that keep alpha
// exactly (opaque DXT1, binary alpha in DXT3) give it back unchanged.

#include <stddef.h>
#include <stdint.h>

#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/TexImage.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Compressing runs the encoders' endpoint searches on every block: kept to small images.
constexpr i64 kMaxCompressedPixels = 64;

u32 Word(const MemoryStream& s, i32 at) {
    const u8* p = s.GetData() + at;
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

i32 ChainLength(const Bitmap& image) {
    i32 levels = 1;
    for (i32 side = image.Width() > image.Height() ? image.Width() : image.Height(); side > 1; side >>= 1)
        ++levels;
    return levels;
}

// Writes image with the given mode and flags and reads the file back; false when either
// fails. The file's header and length must be those of the image and its levels.
bool WriteAndRead(const Bitmap& image, u32 mode, u32 flags, u32* format, Bitmap& back) {
    MemoryStream file;
    TexImage written;
    if (!TexImage::Write(written, mode, file, image, flags, format, 255))
        return false;
    Check(file.Size() >= i32(TexImage::kHeaderSize));
    TexImage header;
    header.width = Word(file, 0);
    header.height = Word(file, 4);
    header.format = Word(file, 8);
    header.levelCount = i32(Word(file, 12));
    Check(header.width == u32(image.Width()) && header.height == u32(image.Height()));
    Check(header.format == *format);
    Check(header.levelCount == ((flags & TexImage::kMipChain) ? ChainLength(image) : 1));
    i64 bytes = TexImage::kHeaderSize;
    for (i32 level = 0; level < header.levelCount; ++level)
        bytes += header.GetLevelSize(u32(level));
    Check(bytes == file.Size());
    MemoryStream in(file.GetData(), file.Size());
    TexImage state;
    return ReadTex(state, in, back);
}

void CheckRoundTrips(const Bitmap& image, u8 options) {
    const u32 chain = (options & 1) ? TexImage::kMipChain : 0;
    const u32 gamma = (options & 2) ? TexImage::kMipGamma : 0;
    u32 format = 0;
    Bitmap back;
    Check(WriteAndRead(image, 0, chain | gamma, &format, back));
    Check(format == TexImage::kFormatPixels);
    Check(back.Width() == image.Width() && back.Height() == image.Height());
    for (i32 y = 0; y < image.Height(); ++y)
        for (i32 x = 0; x < image.Width(); ++x)
            Check(back.Row(y)[x] == image.Row(y)[x]);

    if (i64(image.Width()) * image.Height() > kMaxCompressedPixels)
        return;
    const u32 ati = (options & 4) ? ((options & 8) ? TexImage::kAti2 : TexImage::kAti1) : 0;
    const u32 flags = chain | gamma | ati | ((options & 16) ? TexImage::kWrapEdges : 0) |
                      ((options & 32) ? TexImage::kPerceptual : 0);
    Check(WriteAndRead(image, TexImage::kModeCompress, flags, &format, back));
    Check(back.Width() == image.Width() && back.Height() == image.Height());
    const bool binary = image.IsAlphaBinary(), transparent = image.HasTransparency();
    if (ati)
        Check(format == ((ati & TexImage::kAti2) ? TexImage::kFormatAti2 : TexImage::kFormatAti1));
    else if (binary)
        Check(format == (transparent ? TexImage::kFormatDxt3 : TexImage::kFormatDxt1));
    else
        Check(format == TexImage::kFormatDxt3 || format == TexImage::kFormatDxt5);
    if (format == TexImage::kFormatDxt1 || (format == TexImage::kFormatDxt3 && binary)) {
        for (i32 y = 0; y < image.Height(); ++y)
            for (i32 x = 0; x < image.Width(); ++x)
                Check(back.Row(y)[x] >> 24 == image.Row(y)[x] >> 24);
    }
}

}  // namespace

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
        CheckRoundTrips(bitmap, data[size - 1]);
    }
    return 0;
}
