/*
 * Encodes RGBA pixels as a complete PNG held in memory. Encode tries the five row filters on each
 * row and keeps the cheapest result, compresses all filtered rows as one stream, then writes the
 * signature and the chunks through PutChunk. The output array is not touched until compression has
 * succeeded, so a failure leaves its old contents.
 */
#include "tools/SkinBuilder/PngWriter.h"

#include "Core/Hash.h"
#include "IO/DeflateStream.h"
#include "IO/Inflate.h"
#include "IO/MemoryStream.h"

namespace {

constexpr i32 kBytesPerPixel = 4;

void PutU32(Array<u8>& out, u32 v) {
    out.PushBack(u8(v >> 24));
    out.PushBack(u8(v >> 16));
    out.PushBack(u8(v >> 8));
    out.PushBack(u8(v));
}

// Length, type, data and the CRC-32 of type and data.
void PutChunk(Array<u8>& out, const char* type, const u8* data, i32 size) {
    PutU32(out, u32(size));
    // The CRC starts at the type, leaving out the length field. The four type bytes also make
    // &out[start] a valid element when the chunk has no data.
    i32 start = out.Count();
    for (i32 i = 0; i < 4; ++i)
        out.PushBack(u8(type[i]));
    for (i32 i = 0; i < size; ++i)
        out.PushBack(data[i]);
    PutU32(out, Crc32::Update(&out[start], u64(out.Count() - start), 0));
}

// Picks whichever of left, above and upper left is nearest to a + b - c. For 10, 20 and 12 the
// estimate is 18, so 20 wins. Ties must go to a, then b, then c, as PNG readers repeat the same
// choice.
u8 Paeth(i32 a, i32 b, i32 c) {
    i32 p = a + b - c;
    i32 pa = p > a ? p - a : a - p;
    i32 pb = p > b ? p - b : b - p;
    i32 pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return u8(a);
    return u8(pb <= pc ? b : c);
}

// Row bytes filtered with type (0-4) against the previous row (null for the first).
void FilterRow(i32 type, const u8* row, const u8* previous, i32 length, u8* out) {
    for (i32 i = 0; i < length; ++i) {
        i32 a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
        i32 b = previous ? previous[i] : 0;
        i32 c = previous && i >= kBytesPerPixel ? previous[i - kBytesPerPixel] : 0;
        i32 predictor = 0;
        switch (type) {
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = Paeth(a, b, c); break;
        default: break;
        }
        // Wraps modulo 256, which a reader undoes by adding the predictor back: 3 - 5 is stored as
        // 254.
        out[i] = u8(row[i] - predictor);
    }
}

}  // namespace

namespace PngWriter {

bool Encode(i32 width, i32 height, const u8* rgba, Array<u8>& out) {
    i32 length = width * kBytesPerPixel;
    Array<u8> filtered;
    // Each row has one extra leading byte for its filter type.
    filtered.Resize((length + 1) * height);
    Array<u8> candidate;
    candidate.Resize(length);
    for (i32 y = 0; y < height; ++y) {
        const u8* row = rgba + y * length;
        const u8* previous = y > 0 ? row - length : nullptr;
        u8* dst = &filtered[y * (length + 1)];
        u64 best = ~u64(0);
        for (i32 type = 0; type <= 4; ++type) {
            FilterRow(type, row, previous, length, candidate.Data());
            u64 cost = 0;
            // Bytes are weighed as signed differences, so 254 costs 2. The strict comparison below
            // keeps the lowest filter type on a tie.
            for (i32 i = 0; i < length; ++i)
                cost += candidate[i] < 128 ? candidate[i] : 256 - candidate[i];
            if (cost < best) {
                best = cost;
                dst[0] = u8(type);
                for (i32 i = 0; i < length; ++i)
                    dst[i + 1] = candidate[i];
            }
        }
    }

    MemoryStream compressed;
    {
        // The inner scope ends the compressor before its output is read. A short write or a failed
        // Close counts as failure.
        DeflateStream deflate(&compressed, DeflateContainer::kZlib, 9);
        u32 done = 0;
        if (!deflate.Write(filtered.Data(), u32(filtered.Count()), &done) || done != u32(filtered.Count()) ||
            !deflate.Close())
            return false;
    }

    static const u8 kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    out.Resize(0);
    for (u8 b : kSignature)
        out.PushBack(b);
    u8 header[13];
    const u32 size[2] = {u32(width), u32(height)};
    for (i32 k = 0; k < 2; ++k) {
        // Most significant byte first, as PNG requires: a width of 300 becomes 0, 0, 1, 44.
        for (i32 i = 0; i < 4; ++i)
            header[k * 4 + i] = u8(size[k] >> (24 - 8 * i));
    }
    header[8] = 8;   // bits per sample
    header[9] = 6;   // truecolour with alpha
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering
    header[12] = 0;  // not interlaced
    PutChunk(out, "IHDR", header, 13);
    PutChunk(out, "IDAT", compressed.GetData(), compressed.Size());
    PutChunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace PngWriter
