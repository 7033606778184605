/*
 * Reads an XIM image: a fixed header, then a raw or zlib payload holding offsets, quantisation
 * tables, block masks and coefficient values. ReadInternal bounds the sizes, loads the payload,
 * and has ParseLayout check it and set up the cursors before DecodePlanes uses them. DecodePlanes
 * writes each plane into its own byte of the pixel words, SpreadChroma fills the gaps left by
 * reduced chroma planes, and ConvertToRgb turns the words into colours in place. That order
 * matters, because each step works on the bytes the one before left in the bitmap.
 */
#include "Image/XimRead.h"

#include <string.h>

#include "Core/ByteOrder.h"
#include "Core/Profiler.h"
#include "IO/Inflate.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/ColorMath.h"
#include "Image/XimCodec.h"

namespace {

constexpr i32 kMaxPlanes = 4;
// Bytes of the per-coefficient stream offsets of version 0x101.
constexpr u32 kStreamOffsetBytes = 63 * 4;
// The most one block can take: its mask and 64 escaped values.
constexpr u64 kMaxBlockBytes = 8 + 64 * 3;


// Works in 64 bits so that a width near the 32-bit limit does not overflow before it is checked;
// 17 rounded to 16 gives 32.
i64 RoundUp(i64 v, i64 m) { return (v + m - 1) / m * m; }

struct PlaneGeometry {
    i32 blockWidth, blockHeight;  // 8 or 16
    i32 width, height;            // rounded up to the block size
    i64 blocks;
};

// A 16-pixel block side still holds 8 samples, each covering 2 pixels. With width 20 and
// half-width chroma, plane 1 is padded to 32 and has 2 blocks across, while plane 0 is padded to
// 24 and has 3.
PlaneGeometry Geometry(i32 plane, u32 flags, i32 width, i32 height) {
    bool chroma = plane == 1 || plane == 2;
    PlaneGeometry g;
    g.blockWidth = chroma && (flags & XimRead::kFlagHalfWidth) ? 16 : 8;
    g.blockHeight = chroma && (flags & XimRead::kFlagHalfHeight) ? 16 : 8;
    g.width = i32(RoundUp(width, g.blockWidth));
    g.height = i32(RoundUp(height, g.blockHeight));
    g.blocks = i64(g.width / g.blockWidth) * (g.height / g.blockHeight);
    return g;
}

// A bounded reader of the payload's values: every read past the end fails.
struct Cursor {
    const u8* data;
    u32 size;
    u32 at;

    // Values from -127 to 127 take one byte. The byte -128 announces a 16-bit little-endian value,
    // so 80 2C 01 (hex) reads as 300. On failure neither out nor the position changes.
    bool Value(i16& out) {
        if (at >= size)
            return false;
        i8 b = i8(data[at]);
        if (b != -128) {
            out = b;
            ++at;
            return true;
        }
        if (size - at < 3)
            return false;
        out = i16(Le16(data + at + 1));
        at += 3;
        return true;
    }
};

struct Decoder {
    // Points into the payload stream that ReadInternal holds, as do the cursors, so none of them
    // may outlive it.
    const u8* payload;
    u32 size;
    u16 version;
    i32 planes;
    u32 flags;
    i32 width, height;
    f32 tables[kMaxPlanes][64];
    u32 maskStart;
    i64 totalBlocks;
    Cursor planeCursor[kMaxPlanes];  // version 0x100
    Cursor streams[64];              // version 0x101

    // Bit k says whether coefficient k of the block is stored. Version 0x101 splits the masks into
    // eight runs of totalBlocks bytes, highest byte first: with 100 blocks, block 5 uses bytes 5,
    // 105 and so on up to 705. ParseLayout has checked that all of these lie within the payload.
    u64 Mask(i64 block) const {
        if (version == XimRead::kVersionPlanar) {
            const u8* p = payload + maskStart + block * 8;
            return u64(Le32(p)) | u64(Le32(p + 4)) << 32;
        }
        u64 m = 0;
        for (i32 k = 0; k < 8; ++k)
            m = m << 8 | payload[maskStart + k * totalBlocks + block];
        return m;
    }
};

bool ParseLayout(Decoder& d) {
    Cursor c{d.payload, d.size, 0};
    u32 offsets[kMaxPlanes] = {0, 0, 0, 0};
    i32 offsetCount = d.version == XimRead::kVersionPlanar ? d.planes : 1;
    for (i32 i = 0; i < offsetCount; ++i) {
        // c.at moves forward only after a check like this one, so the unsigned subtraction cannot
        // wrap.
        if (d.size - c.at < 4)
            return false;
        offsets[i] = Le32(d.payload + c.at);
        c.at += 4;
    }
    for (i32 p = 0; p < d.planes; ++p) {
        if (d.size - c.at < 64)
            return false;
        for (i32 n = 0; n < 64; ++n)
            d.tables[p][n] = f32(d.payload[c.at + n]);
        XimCodec::PrepareDequantTable(d.tables[p]);
        c.at += 64;
    }
    d.maskStart = c.at;
    if (u64(d.size - d.maskStart) < u64(d.totalBlocks) * 8)
        return false;
    if (d.version == XimRead::kVersionPlanar) {
        for (i32 p = 0; p < d.planes; ++p) {
            if (offsets[p] > d.size)
                return false;
            d.planeCursor[p] = Cursor{d.payload, d.size, offsets[p]};
        }
        return true;
    }
    // Here lie 63 offsets, for streams 1 to 63. Stream 0 has no entry: it starts right after them,
    // and the others count from that same point. The 64-bit sums keep a large offset from wrapping
    // past the size test.
    u64 area = offsets[0];
    if (area + kStreamOffsetBytes > d.size)
        return false;
    u64 first = area + kStreamOffsetBytes;
    d.streams[0] = Cursor{d.payload, d.size, u32(first)};
    for (i32 k = 1; k < 64; ++k) {
        i32 offset = i32(Le32(d.payload + area + 4 * (k - 1)));
        if (offset < 0 || first + u64(offset) > d.size)
            return false;
        d.streams[k] = Cursor{d.payload, d.size, u32(first + u64(offset))};
    }
    return true;
}

// Bits 8p .. 8p + 7 of every pixel word.
inline void PutByte(BitmapPixel& px, i32 shift, i32 v) {
    // InverseDct saturates to 16 bits only, so the clamp to a byte happens here: -5 becomes 0 and
    // 300 becomes 255.
    u32 b = u32(v < 0 ? 0 : (v > 255 ? 255 : v));
    px = (px & ~(0xFFu << shift)) | b << shift;
}

bool DecodePlanes(Decoder& d, Bitmap& bitmap) {
    i64 block = 0;
    for (i32 p = 0; p < d.planes; ++p) {
        PlaneGeometry g = Geometry(p, d.flags, d.width, d.height);
        const i32 sx = g.blockWidth / 8, sy = g.blockHeight / 8, shift = 8 * p;
        // The first coefficient is stored as a difference from the previous block's, starting
        // again from 0 in each plane: 100 then -3 gives 100 and 97. Unsigned 16-bit sums wrap in a
        // defined way.
        u16 predictor = 0;
        for (i32 by = 0; by < g.height; by += g.blockHeight)
            for (i32 bx = 0; bx < g.width; bx += g.blockWidth, ++block) {
                i16 coefficients[64];
                memset(coefficients, 0, sizeof(coefficients));
                u64 mask = d.Mask(block);
                while (mask) {
                    // Takes the lowest set bit, which the next line clears, so values are read in
                    // rising k. In version 0x101 stream k runs on through all planes, so blocks
                    // must be visited in stored order.
                    i32 k = __builtin_ctzll(mask);
                    mask &= mask - 1;
                    Cursor& c = d.version == XimRead::kVersionPlanar ? d.planeCursor[p] : d.streams[k];
                    if (!c.Value(coefficients[k]))
                        return false;
                }
                predictor = u16(predictor + u16(coefficients[0]));
                coefficients[0] = i16(predictor);
                i16 samples[64];
                XimCodec::InverseDct(coefficients, samples, d.tables[p]);
                // With a step of 2, samples land on even columns or rows, and SpreadChroma fills
                // those between.
                for (i32 j = 0; j < 8; ++j) {
                    BitmapPixel* row = bitmap.Row(by + j * sy);
                    for (i32 i = 0; i < 8; ++i)
                        PutByte(row[bx + i * sx], shift, samples[8 * j + i]);
                }
            }
    }
    return true;
}

inline u32 AverageChroma(u32 a, u32 b) {
    // Each channel is averaged apart, rounding down, so no carry reaches its neighbour: 10 and 13
    // give 11.
    u32 cb = ((((a >> 8) & 0xFF) + ((b >> 8) & 0xFF)) >> 1) << 8;
    u32 cr = ((((a >> 16) & 0xFF) + ((b >> 16) & 0xFF)) >> 1) << 16;
    return cb | cr;
}

inline void SetChroma(BitmapPixel& px, u32 chroma) { px = (px & 0xFF0000FFu) | chroma; }

// Columns come first, on the rows that hold samples; the second pass then builds the odd rows from
// those completed rows. A missing value is the mean of its two neighbours, and the last column or
// row, with no neighbour beyond it, copies the one before.
void SpreadChroma(const Decoder& d, Bitmap& bitmap) {
    PlaneGeometry g = Geometry(1, d.flags, d.width, d.height);
    if (d.flags & XimRead::kFlagHalfWidth) {
        const i32 step = d.flags & XimRead::kFlagHalfHeight ? 2 : 1;
        for (i32 y = 0; y < g.height; y += step) {
            BitmapPixel* row = bitmap.Row(y);
            for (i32 x = 0; x < g.width - 2; x += 2)
                SetChroma(row[x + 1], AverageChroma(row[x], row[x + 2]));
            SetChroma(row[g.width - 1], row[g.width - 2] & 0x00FFFF00u);
        }
    }
    if (d.flags & XimRead::kFlagHalfHeight) {
        for (i32 y = 0; y < g.height; y += 2) {
            BitmapPixel* row = bitmap.Row(y);
            BitmapPixel* next = bitmap.Row(y + 1);
            if (y + 2 < g.height) {
                const BitmapPixel* below = bitmap.Row(y + 2);
                for (i32 x = 0; x < d.width; ++x)
                    SetChroma(next[x], AverageChroma(row[x], below[x]));
            } else {
                for (i32 x = 0; x < d.width; ++x)
                    SetChroma(next[x], row[x] & 0x00FFFF00u);
            }
        }
    }
}

void ConvertToRgb(const Decoder& d, Bitmap& bitmap) {
    for (i32 y = 0; y < d.height; ++y) {
        BitmapPixel* row = bitmap.Row(y);
        for (i32 x = 0; x < d.width; ++x) {
            u32 px = row[x];
            u8 rgb[3];
            YCbCrToRgbTables(rgb, i32(px & 0xFF), i32((px >> 8) & 0xFF), i32((px >> 16) & 0xFF));
            // With three planes nothing has written the top byte, so alpha is set to opaque.
            u32 a = d.planes == 4 ? px >> 24 : 255u;
            row[x] = a << 24 | u32(rgb[0]) << 16 | u32(rgb[1]) << 8 | rgb[2];
        }
    }
}

bool LoadPayload(Stream& s, u32 flags, u32 size, MemoryStream& payload) {
    if (flags & XimRead::kFlagRaw)
        return Stream::Copy(payload, s, size);
    Inflate inflate(&s, &payload);
    if (!inflate.SetContainer(DeflateContainer::kZlib))
        return false;
    // Caps what a compressed payload can expand to; the test below also refuses one that comes out
    // shorter than the header says.
    inflate.SetOutputLimit(size);
    return inflate.Process() && u64(payload.Size()) == size;
}

bool ReadInternal(Stream& s, Bitmap& bitmap, u32 options) {
    u8 head[XimRead::kHeaderSize];
    if (!ReadExact(s, head, sizeof(head)))
        return false;
    Decoder d;
    d.version = Le16(head + 4);
    d.planes = Le16(head + 6);
    d.flags = Le32(head + 8);
    d.width = i32(Le32(head + 12));
    d.height = i32(Le32(head + 16));
    const u32 payloadSize = Le32(head + 20);
    if (Le32(head) != XimRead::kMagic || (d.version != XimRead::kVersionPlanar && d.version != XimRead::kVersionStreams) ||
        (d.planes != 3 && d.planes != 4))
        return false;
    // Sides of 2^31 or more turn negative in the conversion above and count as empty too. The
    // payload of an empty image is still read.
    const bool empty = d.width < 1 || d.height < 1;
    d.totalBlocks = 0;
    if (!empty) {
        i64 w16 = RoundUp(d.width, 16), h16 = RoundUp(d.height, 16);
        if (w16 > Bitmap::kMaxSide || h16 > Bitmap::kMaxSide || w16 * h16 > Bitmap::kMaxPixels)
            return false;
        for (i32 p = 0; p < d.planes; ++p)
            d.totalBlocks += Geometry(p, d.flags, d.width, d.height).blocks;
    }
    // Offsets, tables and the stream offsets of 0x101, then the blocks at their largest.
    const u64 most = 4 * kMaxPlanes + 64 * kMaxPlanes + kStreamOffsetBytes + u64(d.totalBlocks) * kMaxBlockBytes;
    // Bounds the claimed size before any memory is spent on it. A 16 x 16 image with 3 full planes
    // has 12 blocks, so the limit is 524 + 12 * 200 = 2924 bytes.
    if (payloadSize > most)
        return false;

    MemoryStream payload;
    if (!LoadPayload(s, d.flags, payloadSize, payload))
        return false;
    // Returns before ParseLayout, so the layout goes unchecked and the bitmap stays as it was
    // passed in.
    if (options & XimRead::kOptionPayloadOnly)
        return true;
    if (empty)
        return bitmap.Resize(0, 0);

    d.payload = payload.GetData();
    d.size = payloadSize;
    if (!ParseLayout(d))
        return false;
    // DecodePlanes writes whole blocks of up to 16 pixels a side, so the bitmap needs the padded
    // size until the cut below.
    if (!bitmap.Allocate(i32(RoundUp(d.width, 16)), i32(RoundUp(d.height, 16))))
        return false;
    // Three planes leave the top byte unwritten, and ConvertToRgb will not run to set it, so it is
    // made opaque beforehand.
    if ((options & XimRead::kOptionNoConversion) && d.planes == 3)
        bitmap.Fill(Image::Color{255, 255, 255, 255});
    if (!DecodePlanes(d, bitmap))
        return false;
    SpreadChroma(d, bitmap);
    if (options & XimRead::kOptionResize)
        bitmap.Resize(d.width, d.height);
    else
        bitmap.Crop(d.width, d.height);
    if (!(options & XimRead::kOptionNoConversion))
        ConvertToRgb(d, bitmap);
    return true;
}

}  // namespace

bool XimRead::Read(Stream& s, Bitmap& bitmap, u32 options) {
    PROFILE_SCOPE(1, "XimRead::Read");
    if (ReadInternal(s, bitmap, options))
        return true;
    // A failure part way through decoding can leave a padded, half-filled bitmap, which is dropped
    // here.
    bitmap.Resize(0, 0);
    return false;
}
