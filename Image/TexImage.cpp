/*
 * Loads ".tex" textures: a header first, then one mip level, then its conversion to bitmap pixels.
 * ReadTex drives the path: Read for the header alone, IsValid and a size check, Read again for the
 * last level, and DecodeLevel. The TexImage carries the parsed header and the stream position
 * between those calls, so the header is not read twice and a seek is left out where reading is
 * sequential.
 */
#include "Image/TexImage.h"

#include "Core/ByteOrder.h"
#include "Core/Profiler.h"
#include "IO/Stream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/BlockFormat.h"

namespace {

// Level bytes are read in pieces of this size, so that the array grows only as far as
// the stream really delivers data.
constexpr u32 kReadPiece = 1 << 20;


// Gives 0 for format 1 and unknown codes; GetLevelSize divides by this, so it checks IsValid first
// and handles format 1 apart.
u32 BlockBytes(u32 format) {
    switch (format) {
    case TexImage::kFormatDxt1:
    case TexImage::kFormatDxt1Alt:
    case TexImage::kFormatAti1:
        return 8;
    case TexImage::kFormatDxt3:
    case TexImage::kFormatDxt5:
    case TexImage::kFormatAti2:
        return 16;
    default:
        return 0;
    }
}

i32 FloorLog2(u32 v) {
    i32 n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

}  // namespace

bool TexImage::IsValid() const {
    if (format < kFormatPixels || format > kFormatAti2 || levelCount < 1)
        return false;
    u32 side = width > height ? width : height;
    // A side of 256 allows up to 1 + 8 = 9 levels, 256 down to 1.
    return levelCount <= 1 + FloorLog2(side);
}

u32 TexImage::LevelWidth(u32 level) const {
    // Levels are stored smallest first. Width 256 with 9 levels gives 256 >> 8 = 1 for level 0 and
    // 256 for level 8.
    u32 s = u32(levelCount - 1) - level;
    u32 w = width >> s;
    return w ? w : 1;
}

u32 TexImage::LevelHeight(u32 level) const {
    u32 s = u32(levelCount - 1) - level;
    u32 h = height >> s;
    return h ? h : 1;
}

i32 TexImage::GetLevelSize(u32 level) const {
    if (!IsValid() || level >= u32(levelCount))
        return -1;
    u64 w = LevelWidth(level), h = LevelHeight(level);
    // Each factor is below 2^32 and the units are checked before the last multiply.
    u64 units = format == kFormatPixels ? w * h : ((w + 3) / 4) * ((h + 3) / 4);
    // A 5 x 5 DXT1 level takes 2 * 2 blocks of 8 bytes, 32 in all.
    u64 unitBytes = format == kFormatPixels ? 4 : BlockBytes(format);
    if (units > 0x7FFFFFFFu / unitBytes)
        return -1;
    return i32(units * unitBytes);
}

i32 TexImage::GetImageSize() const {
    if (!IsValid())
        return -1;
    return GetLevelSize(u32(levelCount - 1));
}

bool TexImage::Read(u32 header[4], Stream& s, Array<u8>& bytes, i32 level) {
    PROFILE_SCOPE(1, "TexImage::Read");
    bytes.Resize(0);
    if (format == 0) {
        u8 head[kHeaderSize];
        for (i32 i = 0; i < 4; ++i)
            if (!ReadExact(s, head + 4 * i, 4))
                return false;
        width = Le32(head);
        height = Le32(head + 4);
        format = Le32(head + 8);
        levelCount = i32(Le32(head + 12));
        position = kHeaderSize;
    }
    header[0] = width;
    header[1] = height;
    header[2] = format;
    header[3] = u32(levelCount);
    if (level < 0)
        return true;
    const i32 size = GetLevelSize(u32(level));
    if (size < 0)
        return false;
    i64 offset = kHeaderSize;
    // Earlier levels are no larger than the requested one, so none of these sizes is -1. For a 4 x
    // 4 image of format 1 with 3 levels, level 2 starts at 16 + 4 + 16 = 36.
    for (i32 i = 0; i < level; ++i)
        offset += GetLevelSize(u32(i));
    if (position != offset && !s.Seek(offset, Stream::kSeekSet)) {
        position = -1;
        return false;
    }
    position = offset;
    // A negative size skips this early check; a short stream then fails in the loop below.
    const i64 streamSize = s.GetSize();
    if (streamSize >= 0 && streamSize - offset < size) {
        position = -1;
        return false;
    }
    for (i32 done = 0; done < size;) {
        u32 n = u32(size - done) < kReadPiece ? u32(size - done) : kReadPiece;
        bytes.Resize(done + i32(n));
        // The data pointer is fetched after each Resize, which may move the array.
        if (!Stream::ReadFully(s, bytes.Data() + done, n)) {
            bytes.Resize(0);
            position = -1;
            return false;
        }
        done += i32(n);
    }
    position += size;
    return true;
}

bool TexImage::DecodeLevel(u32 level, const Array<u8>& bytes, Bitmap& out) {
    const i32 size = GetLevelSize(level);
    if (size < 0 || size != bytes.Count())
        return false;
    const u32 w = LevelWidth(level), h = LevelHeight(level);
    if (w > u32(Bitmap::kMaxSide) || h > u32(Bitmap::kMaxSide) || u64(w) * h > u64(Bitmap::kMaxPixels))
        return false;
    if (!out.Resize(i32(w), i32(h), Bitmap::kDefaultFill))
        return false;
    const u8* p = bytes.Data();
    if (format == kFormatPixels) {
        for (u32 y = 0; y < h; ++y) {
            BitmapPixel* row = out.Row(i32(y));
            for (u32 x = 0; x < w; ++x, p += 4)
                row[x] = Le32(p);
        }
        return true;
    }
    const u32 blockBytes = BlockBytes(format);
    u8 pixels[64];
    for (u32 y = 0; y < h; y += 4)
        for (u32 x = 0; x < w; x += 4, p += blockBytes) {
            switch (format) {
            case kFormatDxt1:
            case kFormatDxt1Alt:
                BlockFormat::DecodeBlockDXT1(p, pixels);
                break;
            case kFormatDxt3:
                BlockFormat::DecodeBlockDXT3(p, pixels);
                break;
            case kFormatDxt5:
                BlockFormat::DecodeBlockDXT5(p, pixels);
                break;
            case kFormatAti1:
                BlockFormat::DecodeBlockATI1(p, pixels);
                break;
            default:
                BlockFormat::DecodeBlockATI2(p, pixels);
                break;
            }
            // Blocks overhang sides that are not multiples of 4: at width 5 the second block
            // contributes column 4 alone, yet p still moves past the whole block.
            for (u32 i = 0; i < 16; ++i) {
                u32 px = x + i % 4, py = y + i / 4;
                if (px >= w || py >= h)
                    continue;
                const u8* c = pixels + 4 * i;
                // The decoded bytes 0, 1 and 2 become red, green and blue of the 0xAARRGGBB pixel,
                // and byte 3 becomes alpha.
                out.Row(i32(py))[px] = u32(c[3]) << 24 | u32(c[0]) << 16 | u32(c[1]) << 8 | c[2];
            }
        }
    return true;
}

bool ReadTex(TexImage& state, Stream& s, Bitmap& out) {
    Array<u8> bytes;
    u32 header[4];
    // Level -1 reads the header alone, so the dimensions are known before memory goes into level
    // bytes.
    bool ok = state.Read(header, s, bytes, -1) && state.IsValid();
    if (ok) {
        // The full-size image must fit a bitmap before its bytes are read.
        u64 w = state.width ? state.width : 1, h = state.height ? state.height : 1;
        ok = w <= u64(Bitmap::kMaxSide) && h <= u64(Bitmap::kMaxSide) && w * h <= u64(Bitmap::kMaxPixels);
    }
    ok = ok && state.Read(header, s, bytes, state.levelCount - 1) &&
         state.DecodeLevel(u32(state.levelCount - 1), bytes, out);
    bytes.Clear();
    if (!ok)
        out.Resize(0, 0);
    return ok;
}
