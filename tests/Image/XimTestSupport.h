/*
 * Turns a Bitmap into the bytes of a XIM file in memory. Write has Payload build the uncompressed
 * payload, then File puts the bytes of Header in front of it and appends it either raw or
 * deflated. Payload splits the pixels into planes, encodes them in 8 by 8 blocks through XimCodec,
 * and gathers masks and values before laying them out, because the offsets at the front depend on
 * their sizes. Version, plane count and flags must be the same for the payload and the header,
 * which is why Write takes both from one Options.
 */
#pragma once

// A writer of XIM files for the tests, the fuzz corpus and the benchmark: the engine has
// no writer of its own, only the block encoder. Planes, block order, predictors, masks,
// escapes and both payload layouts follow the reader's format; subsampled chroma takes
// the mean of the pixels a sample covers. zlib compresses the payload.

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "Geom/Mat8.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/ColorMath.h"
#include "Image/XimCodec.h"
#include "Image/XimRead.h"

namespace XimTest {

struct Options {
    u16 version = XimRead::kVersionPlanar;
    bool alpha = false;
    u32 flags = 0;  // kFlagRaw, kFlagHalfWidth, kFlagHalfHeight
    i32 quality = 90;
    bool refine = false;
};

inline void Put16(std::vector<u8>& out, u32 v) {
    out.push_back(u8(v));
    out.push_back(u8(v >> 8));
}
inline void Put32(std::vector<u8>& out, u32 v) {
    Put16(out, v);
    Put16(out, v >> 16);
}

// Values from -127 to 127 take one byte; others take the escape 0x80 and two bytes, low byte
// first. So -5 becomes FB and 300 becomes 80 2C 01. -128 must go the long way, because its single
// byte would be 0x80, the escape itself.
inline void PutValue(std::vector<u8>& out, i16 v) {
    if (v >= -127 && v <= 127) {
        out.push_back(u8(i8(v)));
    } else {
        out.push_back(0x80);
        Put16(out, u16(v));
    }
}

// The payload alone (uncompressed).
inline std::vector<u8> Payload(const Bitmap& image, const Options& o) {
    const i32 planes = o.alpha ? 4 : 3, w = image.Width(), h = image.Height();
    // Plane samples at full resolution.
    std::vector<u8> samples[4];
    for (auto& s : samples)
        s.resize(size_t(w) * h);
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            u32 px = image.Row(y)[x];
            u8 rgb[3] = {u8(px >> 16), u8(px >> 8), u8(px)};
            u8 yy, cb, cr;
            RgbToYCbCr(rgb, yy, cb, cr);
            size_t i = size_t(y) * w + x;
            samples[0][i] = yy;
            samples[1][i] = cb;
            samples[2][i] = cr;
            samples[3][i] = u8(px >> 24);
        }
    // The tables are narrowed to the bytes the file stores, and the encoder below gets these bytes
    // widened again, so it quantizes with exactly the values a reader finds.
    u8 tables[4][64];
    Geom::Mat8 q;
    for (i32 p = 0; p < planes; ++p) {
        q.SetQuantization(o.quality, p == 1 || p == 2);
        for (i32 n = 0; n < 64; ++n)
            tables[p][n] = u8(q.Data()[n]);
    }
    std::vector<u64> masks;
    std::vector<u8> planeValues[4];
    std::vector<u8> streams[64];
    for (i32 p = 0; p < planes; ++p) {
        const bool chroma = p == 1 || p == 2;
        const i32 sx = chroma && (o.flags & XimRead::kFlagHalfWidth) ? 2 : 1;
        const i32 sy = chroma && (o.flags & XimRead::kFlagHalfHeight) ? 2 : 1;
        // Rounds up to whole blocks, measured in full-resolution pixels. A width of 20 gives 24
        // (three blocks) at sx 1, and (20 + 15) / 16 * 16 = 32 (two blocks) at sx 2.
        const i32 pw = (w + 8 * sx - 1) / (8 * sx) * 8 * sx, ph = (h + 8 * sy - 1) / (8 * sy) * 8 * sy;
        f32 table[64];
        for (i32 n = 0; n < 64; ++n)
            table[n] = tables[p][n];
        u16 predictor = 0;
        for (i32 by = 0; by < ph; by += 8 * sy)
            for (i32 bx = 0; bx < pw; bx += 8 * sx) {
                i32 block[64];
                for (i32 j = 0; j < 8; ++j)
                    for (i32 i = 0; i < 8; ++i) {
                        i32 sum = 0;
                        for (i32 v = 0; v < sy; ++v)
                            for (i32 u = 0; u < sx; ++u) {
                                // Blocks may reach past the image; clamping repeats the last
                                // column and row there.
                                i32 x = std::min(bx + i * sx + u, w - 1), y = std::min(by + j * sy + v, h - 1);
                                sum += samples[p][size_t(y) * w + x];
                            }
                        // Adding half the divisor rounds to nearest: four samples with sum 42 give
                        // (42 + 2) / 4 = 11.
                        block[8 * j + i] = (sum + sx * sy / 2) / (sx * sy);
                    }
                i16 c[64];
                XimCodec::EncodeBlock(c, block, table, o.refine, 1.0f);
                i16 dc = c[0];
                // The DC is stored as the difference from the previous block of the same plane:
                // 100 then 90 gives 100 and -10. It wraps at 16 bits, so adding it back in 16 bits
                // restores the DC. This must precede the mask, where bit 0 stands for a nonzero
                // difference.
                c[0] = i16(u16(dc) - predictor);
                predictor = u16(dc);
                u64 mask = 0;
                for (i32 k = 0; k < 64; ++k)
                    if (c[k] != 0) {
                        mask |= u64(1) << k;
                        PutValue(o.version == XimRead::kVersionPlanar ? planeValues[p] : streams[k], c[k]);
                    }
                masks.push_back(mask);
            }
    }
    std::vector<u8> out;
    // With three planes the planar head is 12 bytes, so the masks start at 12 + 192 = 204; six
    // blocks put the values at 204 + 48 = 252.
    const u32 head = o.version == XimRead::kVersionPlanar ? 4 * planes : 4;
    const u32 maskStart = head + 64 * planes;
    const u32 valuesStart = maskStart + u32(masks.size()) * 8;
    if (o.version == XimRead::kVersionPlanar) {
        u32 at = valuesStart;
        for (i32 p = 0; p < planes; ++p) {
            Put32(out, at);
            at += u32(planeValues[p].size());
        }
    } else {
        Put32(out, valuesStart);
    }
    for (i32 p = 0; p < planes; ++p)
        out.insert(out.end(), tables[p], tables[p] + 64);
    if (o.version == XimRead::kVersionPlanar) {
        for (u64 m : masks)
            for (i32 b = 0; b < 8; ++b)
                out.push_back(u8(m >> (8 * b)));
        for (i32 p = 0; p < planes; ++p)
            out.insert(out.end(), planeValues[p].begin(), planeValues[p].end());
    } else {
        for (i32 b = 7; b >= 0; --b)
            for (u64 m : masks)
                out.push_back(u8(m >> (8 * b)));
        // Stream 0 starts at offset 0 and gets no entry, so 63 offsets follow. Sizes 10 and 4 for
        // the first two streams give 10 and 14. The offsets count from the end of this table,
        // while valuesStart points at its beginning.
        u32 offset = 0;
        for (i32 k = 1; k < 64; ++k) {
            offset += u32(streams[k - 1].size());
            Put32(out, offset);
        }
        for (i32 k = 0; k < 64; ++k)
            out.insert(out.end(), streams[k].begin(), streams[k].end());
    }
    return out;
}

// Always 32 bytes. payloadSize is the uncompressed size, also when the payload is deflated.
inline std::vector<u8> Header(u16 version, i32 planes, u32 flags, i32 w, i32 h, u32 payloadSize) {
    std::vector<u8> out;
    Put32(out, XimRead::kMagic);
    Put16(out, version);
    Put16(out, u32(planes));
    Put32(out, flags);
    Put32(out, u32(w));
    Put32(out, u32(h));
    Put32(out, payloadSize);
    Put32(out, 0);
    Put32(out, 0);
    return out;
}

// A whole file around a payload, compressed unless kFlagRaw is set.
inline std::vector<u8> File(u16 version, i32 planes, u32 flags, i32 w, i32 h, const std::vector<u8>& payload) {
    std::vector<u8> out = Header(version, planes, flags, w, h, u32(payload.size()));
    if (flags & XimRead::kFlagRaw) {
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    uLongf size = compressBound(uLong(payload.size()));
    std::vector<u8> z(size);
    compress2(z.data(), &size, payload.data(), uLong(payload.size()), 6);
    // compress2 has replaced the bound in size with the real length; the rest of z is unused.
    out.insert(out.end(), z.begin(), z.begin() + long(size));
    return out;
}

inline std::vector<u8> Write(const Bitmap& image, const Options& o) {
    return File(o.version, o.alpha ? 4 : 3, o.flags, image.Width(), image.Height(), Payload(image, o));
}

}  // namespace XimTest
