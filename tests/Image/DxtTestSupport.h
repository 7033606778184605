#pragma once

// Block encoding of whole RGBA images for the encoder tests and the benchmark: ours, and
// the field's stb_dxt on the same pixels (border blocks repeat the last row and column),
// decoded by the engine's own decoders, and the PSNR of a result. The test images: a
// photograph and a texture that ImageMagick carries built in, and synthetic pictures.

#include <math.h>
#include <stdlib.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include "Core/Types.h"
#include "Image/BlockEncoder.h"
#include "Image/BlockFormat.h"
#include "tests/TestFiles.h"

namespace DxtTest {

struct Rgba {
    i32 w = 0, h = 0;
    std::vector<u8> px;  // R, G, B, A

    u8* At(i32 x, i32 y) { return px.data() + (size_t(y) * w + x) * 4; }
    const u8* At(i32 x, i32 y) const { return px.data() + (size_t(y) * w + x) * 4; }
};

// An ImageMagick image ("rose:", "granite:", a file) at the given size (0: as it is), RGBA.
inline Rgba FromImageMagick(const std::string& source, i32 w, i32 h, const std::string& dir) {
    Rgba out;
    std::string resize = w > 0 ? " -resize " + std::to_string(w) + "x" + std::to_string(h) + "!" : "";
    std::string raw = dir + "/im.rgba", size = dir + "/im.size";
    std::string cmd = "/usr/bin/convert " + source + resize + " -depth 8 -write rgba:" + raw + " -format '%w %h' info:" +
                      size + " 2>/dev/null";
    if (system(cmd.c_str()) != 0)
        return out;
    std::string dims = TestFiles::ReadText(size);
    if (sscanf(dims.c_str(), "%d %d", &out.w, &out.h) != 2)
        return Rgba();
    out.px = TestFiles::ReadFileBytes(raw);
    if (out.px.size() != size_t(out.w) * out.h * 4)
        return Rgba();
    return out;
}

// Smooth gradients, hard edges, thin lines, a checker and an alpha ramp with holes.
inline Rgba Synthetic(i32 w, i32 h) {
    Rgba out;
    out.w = w;
    out.h = h;
    out.px.resize(size_t(w) * h * 4);
    u32 seed = 12345;
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            u8* p = out.At(x, y);
            seed = seed * 1103515245u + 12345u;
            i32 noise = i32((seed >> 16) & 7) - 3;
            i32 r = x * 255 / w, g = y * 255 / h, b = ((x / 8 + y / 8) & 1) ? 200 : 40;
            if ((x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3) < w * w / 16) {
                r = 250;
                g = 220;
                b = 10;
            }
            if (x % 37 == 0 || y % 53 == 0)
                r = g = b = 0;
            p[0] = u8(std::min(255, std::max(0, r + noise)));
            p[1] = u8(std::min(255, std::max(0, g + noise)));
            p[2] = u8(std::min(255, std::max(0, b + noise)));
            i32 a = (x + 2 * y) * 255 / (w + 2 * h);
            p[3] = u8((x / 16 + y / 16) % 5 == 0 ? 0 : a);
        }
    return out;
}

inline void Gather(const Rgba& im, i32 bx, i32 by, u8 out[64]) {
    for (i32 j = 0; j < 4; ++j)
        for (i32 i = 0; i < 4; ++i) {
            const u8* p = im.At(std::min(bx + i, im.w - 1), std::min(by + j, im.h - 1));
            memcpy(out + 4 * (4 * j + i), p, 4);
        }
}

enum class Encoder { kOurs, kStb };

// Blocks of 8 (DXT1) or 16 (DXT5) bytes in rows.
inline std::vector<u8> Encode(const Rgba& im, bool dxt5, Encoder encoder, u32 flags = 0) {
    std::vector<u8> out;
    const i32 bytes = dxt5 ? 16 : 8;
    for (i32 by = 0; by < im.h; by += 4)
        for (i32 bx = 0; bx < im.w; bx += 4) {
            u8 pixels[64], block[16];
            Gather(im, bx, by, pixels);
            if (encoder == Encoder::kStb) {
                stb_compress_dxt_block(block, pixels, dxt5 ? 1 : 0, STB_DXT_HIGHQUAL);
            } else if (dxt5) {
                BlockFormat::EncodeBlockDXT5(block, pixels, flags);
            } else {
                u16 b[4];
                BlockFormat::EncodeColorBlockDXT1(b, pixels, flags);
                for (i32 i = 0; i < 4; ++i) {
                    block[2 * i] = u8(b[i]);
                    block[2 * i + 1] = u8(b[i] >> 8);
                }
            }
            out.insert(out.end(), block, block + bytes);
        }
    return out;
}

inline Rgba Decode(const std::vector<u8>& blocks, i32 w, i32 h, bool dxt5) {
    Rgba out;
    out.w = w;
    out.h = h;
    out.px.resize(size_t(w) * h * 4);
    const u8* b = blocks.data();
    for (i32 by = 0; by < h; by += 4)
        for (i32 bx = 0; bx < w; bx += 4, b += dxt5 ? 16 : 8) {
            u8 pixels[64];
            if (dxt5)
                BlockFormat::DecodeBlockDXT5(b, pixels);
            else
                BlockFormat::DecodeBlockDXT1(b, pixels);
            for (i32 i = 0; i < 16; ++i)
                if (bx + i % 4 < w && by + i / 4 < h)
                    memcpy(out.At(bx + i % 4, by + i / 4), pixels + 4 * i, 4);
        }
    return out;
}

// Over red, green and blue, and alpha too when asked; infinity when equal.
inline f64 Psnr(const Rgba& a, const Rgba& b, bool withAlpha) {
    f64 sum = 0;
    const i32 channels = withAlpha ? 4 : 3;
    for (size_t i = 0; i < a.px.size(); i += 4)
        for (i32 c = 0; c < channels; ++c) {
            f64 d = f64(a.px[i + c]) - f64(b.px[i + c]);
            sum += d * d;
        }
    if (sum == 0)
        return INFINITY;
    f64 mse = sum / (f64(a.px.size() / 4) * channels);
    return 10.0 * log10(255.0 * 255.0 / mse);
}

}  // namespace DxtTest
