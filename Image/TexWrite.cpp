/*
 * Turns a bitmap into a texture with optional mip levels, block-compressed or as plain pixels.
 * Write picks the format, builds the levels and sends them through WriteLevel, into either a small
 * container of its own, smallest level first, or a DDS file, largest first. For block formats
 * WriteLevel spreads rows of 4 x 4 blocks over workers; EncodeBlockRow appends to its worker's
 * buffer and notes where, and WriteLevel then joins the pieces in row order. The choice between
 * DXT3 and DXT5 runs the same path in a measuring mode that adds up errors and stores no blocks.
 */
#include <string.h>

#include "Core/JobSystem.h"
#include "Core/Locks.h"
#include "Core/ParallelFor.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/BlockEncoder.h"
#include "Image/TexImage.h"

namespace {

// One encoded block row inside a worker's buffer: y is its first pixel line, a multiple of 4,
// while start and size count bytes in that buffer. An offset stays valid when the buffer grows; a
// pointer might not.
struct Chunk {
    i32 y;
    i32 start;
    i32 size;
};

// DDS header words.
constexpr u32 kDdsMagic = 0x20534444;  // "DDS "
constexpr u32 kDdsHeaderSize = 124;
constexpr u32 kDdsCaps = 0x1, kDdsHeight = 0x2, kDdsWidth = 0x4, kDdsPitch = 0x8, kDdsPixelFormat = 0x1000;
constexpr u32 kDdsMipCount = 0x20000, kDdsLinearSize = 0x80000;
constexpr u32 kDdsFourCc = 0x4, kDdsRgb = 0x40, kDdsAlphaPixels = 0x1;
constexpr u32 kDdsCapsTexture = 0x1000, kDdsCapsComplex = 0x8, kDdsCapsMipMap = 0x400000;

// The first character lands in the low byte, and Put32 writes the low byte first, so "DXT1"
// becomes 0x31545844 and reads DXT1 in the file.
u32 FourCc(const char* s) { return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24; }

bool Put32(Stream& out, u32 v) {
    u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
    return WriteExact(out, b, 4);
}

u32 EncoderFlags(u32 flags) {
    u32 e = 0;
    if (flags & TexImage::kPerceptual)
        e |= BlockFormat::kPerceptual;
    if (flags & TexImage::kMeasureOnly)
        e |= BlockFormat::kAlphaOnly;
    if (flags & TexImage::kExhaustiveDxt1)
        e |= BlockFormat::kExhaustive;
    return e;
}

// Maps a position past the edge back into the image: with size 6, position 7 becomes 1 when
// wrapping and 5 when clamping. v must not be negative and size must be above 0, which
// WriteLevel's empty test ensures.
i32 Coordinate(i32 v, i32 size, bool wrap) {
    if (v < size)
        return v;
    return wrap ? v % size : size - 1;
}

i32 RoundUp4(i32 v) { return (v + 3) & ~3; }

bool WriteDdsHeader(Stream& out, const Bitmap& image, u32 format, i32 levels, u32 linearSize) {
    const bool chain = levels > 1;
    const bool pixels = format == TexImage::kFormatPixels;
    // 32 words are 128 bytes: the magic and the 124-byte header. Words not set below go out as 0.
    u32 words[32];
    memset(words, 0, sizeof(words));
    words[0] = kDdsMagic;
    words[1] = kDdsHeaderSize;
    words[2] = kDdsCaps | kDdsHeight | kDdsWidth | kDdsPixelFormat | (pixels ? kDdsPitch : kDdsLinearSize) |
               (chain ? kDdsMipCount : 0);
    words[3] = u32(image.Height());
    words[4] = u32(image.Width());
    words[5] = pixels ? u32(image.Width()) * 4 : linearSize;
    words[7] = u32(levels);
    words[19] = 32;
    if (pixels) {
        // Plain 0xAARRGGBB words.
        words[20] = kDdsRgb | kDdsAlphaPixels;
        words[22] = 32;
        words[23] = 0x00FF0000u;
        words[24] = 0x0000FF00u;
        words[25] = 0x000000FFu;
        words[26] = 0xFF000000u;
    } else {
        words[20] = kDdsFourCc;
        static const char* kNames[8] = {"", "", "DXT1", "DXT1", "DXT3", "DXT5", "ATI1", "ATI2"};
        words[21] = FourCc(kNames[format]);
    }
    words[27] = chain ? kDdsCapsComplex | kDdsCapsTexture | kDdsCapsMipMap : kDdsCapsTexture;
    for (u32 w : words)
        if (!Put32(out, w))
            return false;
    return true;
}

}  // namespace

struct TexImage::RowContext {
    const Bitmap* level;
    u32 format;
    u32 flags;
    u32 encoderFlags;
    i32 workers;
    MemoryStream* buffers;  // null with kMeasureOnly
    Array<Chunk>* chunks;
    i64* errors;
    Mutex* mutex;
};

// Encodes the 4 pixel lines from y as one row of blocks. Two calls running at once must have
// different worker numbers: the buffer and the error sum are used outside the lock, and a row's
// bytes must stay contiguous from start.
void TexImage::EncodeBlockRow(RowContext& c, i32 y, i32 worker) {
    MemoryStream* buffer = c.buffers ? &c.buffers[worker] : nullptr;
    const i32 start = buffer ? buffer->Size() : 0;
    const Bitmap& level = *c.level;
    const i32 w = level.Width(), h = level.Height();
    const bool wrap = (c.flags & kWrapEdges) != 0;
    i64 rowError = 0;
    for (i32 x = 0; x < RoundUp4(w); x += 4) {
        u8 pixels[64];
        for (i32 j = 0; j < 4; ++j) {
            const BitmapPixel* row = level.Row(Coordinate(y + j, h, wrap));
            for (i32 i = 0; i < 4; ++i) {
                u32 p = row[Coordinate(x + i, w, wrap)];
                u8* out = pixels + 4 * (4 * j + i);
                out[0] = u8(p >> 16);
                out[1] = u8(p >> 8);
                out[2] = u8(p);
                out[3] = u8(p >> 24);
            }
        }
        u8 block[16];
        i32 size = 0;
        switch (c.format) {
        case kFormatDxt1:
        case kFormatDxt1Alt: {
            u16 b[4];
            rowError += BlockFormat::EncodeColorBlockDXT1(b, pixels, c.encoderFlags);
            for (i32 i = 0; i < 4; ++i) {
                block[2 * i] = u8(b[i]);
                block[2 * i + 1] = u8(b[i] >> 8);
            }
            size = 8;
            break;
        }
        case kFormatDxt3: {
            u64 b[2];
            rowError += BlockFormat::EncodeBlockDXT3(b, pixels, c.encoderFlags);
            // Both words are stored low byte first: byte 10, for example, is bits 16 to 23 of
            // b[1].
            for (i32 i = 0; i < 16; ++i)
                block[i] = u8(b[i / 8] >> (8 * (i % 8)));
            size = 16;
            break;
        }
        case kFormatDxt5:
            rowError += BlockFormat::EncodeBlockDXT5(block, pixels, c.encoderFlags);
            size = 16;
            break;
        case kFormatAti1:
            rowError += BlockFormat::EncodeBlockATI1(block, pixels);
            size = 8;
            break;
        case kFormatAti2:
            rowError += BlockFormat::EncodeBlockATI2(block, pixels);
            size = 16;
            break;
        default:
            break;
        }
        if (buffer && size)
            WriteExact(*buffer, block, u32(size));
    }
    if (buffer) {
        MutexLock lock(c.mutex);
        c.chunks[worker].PushBack(Chunk{y, start, buffer->Size() - start});
    }
    c.errors[worker] += rowError;
}

bool TexImage::WriteLevel(u32 format, Stream& out, const Bitmap& level, u32 flags, i64* error) {
    if (error)
        *error = 0;
    if (level.IsEmpty())
        return false;
    if (format == kFormatPixels) {
        for (i32 y = 0; y < level.Height(); ++y)
            for (i32 x = 0; x < level.Width(); ++x)
                if (!Put32(out, level.Row(y)[x]))
                    return false;
        return true;
    }
    if (format < kFormatDxt1 || format > kFormatAti2)
        return false;
    const bool parallel = (flags & kParallel) && JobSystem::Global() && ParallelFor::Global();
    i32 workers = 1;
    if (parallel) {
        // A system that has not started yet reports its core count; it starts with at least two.
        workers = i32(JobSystem::Global()->GetWorkerCount());
        // Buffers, chunk lists and error sums are sized by this number before the work starts, so
        // it must exceed the highest worker index handed out.
        workers = workers < 2 ? 2 : workers;
    }
    const bool measure = (flags & kMeasureOnly) != 0;
    MemoryStream* buffers = measure ? nullptr : new MemoryStream[workers];
    Array<Chunk>* chunks = new Array<Chunk>[workers];
    i64* errors = new i64[workers];
    for (i32 i = 0; i < workers; ++i)
        errors[i] = 0;
    Mutex mutex;
    RowContext context{&level, format, flags, EncoderFlags(flags), workers, buffers, chunks, errors, &mutex};
    const i32 rows = RoundUp4(level.Height());
    if (parallel) {
        // EncodeBlockRow does one block row per call, so the batch size must stay 4. The lambda
        // refers to locals of this function, so the batches must be done before it goes on.
        ParallelFor::RunBatchesGlobal([&context](i32 first, i32 worker) { EncodeBlockRow(context, first, worker); },
                                      rows, 4);
    } else {
        for (i32 y = 0; y < rows; y += 4)
            EncodeBlockRow(context, y, 0);
    }
    i64 total = 0;
    for (i32 i = 0; i < workers; ++i)
        total += errors[i];
    if (error)
        *error = total;
    bool ok = true;
    if (!measure) {
        // Rows may finish in any order, so next[i] tracks the first unused chunk of worker i. If
        // worker 0 did rows 0 and 8 and worker 1 did row 4, the pieces come from workers 0, 1, 0.
        // This relies on each worker's list being in ascending y.
        Array<i32> next;
        next.Resize(workers);
        for (i32 i = 0; i < workers; ++i)
            next[i] = 0;
        for (i32 y = 0; y < rows && ok; y += 4)
            for (i32 i = 0; i < workers && ok; ++i) {
                Array<Chunk>& list = chunks[i];
                if (next[i] < list.Count() && list[next[i]].y == y) {
                    const Chunk& chunk = list[next[i]++];
                    ok = WriteExact(out, buffers[i].GetData() + chunk.start, u32(chunk.size));
                }
            }
    }
    // A failed write just clears ok, so these arrays are freed on that path too; a return added
    // above would leak them.
    delete[] buffers;
    delete[] chunks;
    delete[] errors;
    return ok;
}

bool TexImage::Write(TexImage& state, u32 mode, Stream& out, const Bitmap& image, u32 flags, u32* formatOut,
                     u8 alphaReference) {
    state = TexImage();
    if (formatOut)
        *formatOut = 0;
    if (image.IsEmpty())
        return false;

    u32 format = kFormatPixels;
    if (mode == kModeCompress) {
        if (flags & kAti2) {
            format = kFormatAti2;
        } else if (flags & kAti1) {
            format = kFormatAti1;
        } else if (image.IsAlphaBinary()) {
            format = image.HasTransparency() ? kFormatDxt3 : kFormatDxt1;
        } else {
            // Partial alpha: DXT5 only where its alpha is strictly better than DXT3's.
            MemoryStream scratch;
            i64 error3 = 0, error5 = 0;
            if (!WriteLevel(kFormatDxt3, scratch, image, flags | kMeasureOnly, &error3) ||
                !WriteLevel(kFormatDxt5, scratch, image, flags | kMeasureOnly, &error5))
                return false;
            format = error3 > error5 ? kFormatDxt5 : kFormatDxt3;
        }
    }
    if (formatOut)
        *formatOut = format;

    i32 count = 1;
    // Each side halves, rounding down, and stops at 1: 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x
    // 1, so count is 4.
    if (flags & kMipChain)
        for (i32 w = image.Width(), h = image.Height(); w > 1 || h > 1; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1)
            ++count;

    // Levels from the full size down.
    Array<Bitmap> levels;
    levels.Resize(count);
    levels[0] = image;
    const f32 gamma = (flags & kMipGamma) ? 2.2f : 1.0f;
    const bool keepCoverage = alphaReference < 255;
    const f32 coverage0 = keepCoverage ? image.AlphaCoverage(alphaReference) : 0;
    f32 previous = coverage0;
    // Each level is made from the one above, so premultiplying has to wait until this loop is
    // done. Done earlier, colour would be multiplied again from level to level, and by alpha that
    // coverage scaling had yet to change.
    for (i32 i = 1; i < count; ++i) {
        Bitmap::Downscale(levels[i - 1], levels[i], 1, gamma);
        if (keepCoverage) {
            // The target is midway between the coverage of the level above and that of the full
            // image: 0.4 and 0.5 give 0.45. Measuring again afterwards bases the next target on
            // what this level really reached.
            levels[i].ScaleAlphaToCoverage(alphaReference, (previous + coverage0) * 0.5f);
            previous = levels[i].AlphaCoverage(alphaReference);
        }
    }
    // Every level alike, the full-size one included.
    if (flags & kPremultiplied)
        for (i32 i = 0; i < count; ++i)
            levels[i].PremultiplyAlpha();

    // With kMeasureOnly left in, WriteLevel would return true without storing any blocks.
    const u32 levelFlags = flags & ~kMeasureOnly;
    if (!(flags & kDds)) {
        if (!Put32(out, u32(image.Width())) || !Put32(out, u32(image.Height())) || !Put32(out, format) ||
            !Put32(out, u32(count)))
            return false;
        for (i32 i = count - 1; i >= 0; --i)
            if (!WriteLevel(format, out, levels[i], levelFlags, nullptr))
                return false;
        return true;
    }
    // The header comes first in the file but needs the byte size of the top level, so the levels
    // are encoded to memory before it is written.
    MemoryStream scratch;
    u32 linearSize = 0;
    for (i32 i = 0; i < count; ++i) {
        if (!WriteLevel(format, scratch, levels[i], levelFlags, nullptr))
            return false;
        if (i == 0)
            linearSize = u32(scratch.Size());
    }
    if (!WriteDdsHeader(out, image, format, count, linearSize))
        return false;
    // Writing left the position at the end, and the copy has to start at the first level.
    scratch.Rewind();
    return Stream::Copy(out, scratch, scratch.Size());
}
