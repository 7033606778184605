// The PNG reader on arbitrary input, through both entries. The first byte picks how the
// rest becomes a file, so that mutations get past the checksums to the decoding:
//   0: the bytes as they are;
//   1: a chunk sequence whose CRCs are recomputed here;
//   2: an image assembled here: 13 header bytes, a palette count and entries, a tRNS
//      length and bytes, then scanline data that is zlib-compressed into one IDAT.
// A read ends in success or in failure with an empty result, never holds more than the
// pixel cap, and the bitmap and raw entries agree.

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/PngRead.h"

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

void PutChunk(std::vector<uint8_t>& out, const char* name, const uint8_t* data, uint32_t n) {
    uint8_t head[8] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    memcpy(head + 4, name, 4);
    out.insert(out.end(), head, head + 8);
    if (n)
        out.insert(out.end(), data, data + n);
    uLong crc = crc32(0, head + 4, 4);
    if (n)
        crc = crc32(crc, data, n);
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(crc >> s));
}

// Walks the chunks after the signature and rewrites each CRC that lies inside the data.
void FixCrcs(std::vector<uint8_t>& f) {
    size_t at = 8;
    while (at + 8 <= f.size()) {
        uint32_t n = uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
        if (n > f.size() || at + 12 + n > f.size())
            return;
        uLong crc = crc32(0, f.data() + at + 4, 4 + n);
        for (int i = 0; i < 4; ++i)
            f[at + 8 + n + i] = uint8_t(crc >> (24 - 8 * i));
        at += 12 + n;
    }
}

bool Assemble(const uint8_t* p, size_t n, std::vector<uint8_t>& f) {
    if (n < 15)
        return false;
    f.assign(kSignature, kSignature + 8);
    PutChunk(f, "IHDR", p, 13);
    p += 13;
    n -= 13;
    size_t entries = p[0];
    ++p;
    --n;
    if (entries && n >= entries * 3) {
        PutChunk(f, "PLTE", p, uint32_t(entries * 3));
        p += entries * 3;
        n -= entries * 3;
    }
    if (n >= 1) {
        size_t t = p[0] % 8;
        ++p;
        --n;
        if (t && n >= t) {
            PutChunk(f, "tRNS", p, uint32_t(t));
            p += t;
            n -= t;
        }
    }
    uLongf size = compressBound(uLong(n));
    std::vector<uint8_t> z(size);
    if (compress2(z.data(), &size, p, uLong(n), 1) != Z_OK)
        return false;
    PutChunk(f, "IDAT", z.data(), uint32_t(size));
    PutChunk(f, "IEND", nullptr, 0);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 24))
        return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    switch (data[0] % 3) {
    case 1:
        FixCrcs(file);
        break;
    case 2:
        if (!Assemble(data + 1, size - 1, file))
            return 0;
        break;
    default:
        break;
    }
    Bitmap bitmap;
    MemoryStream s(file.data(), i32(file.size()));
    bool ok = ReadPng(s, bitmap);
    if (!ok && (bitmap.Width() != 0 || bitmap.Height() != 0 || bitmap.PixelData()))
        __builtin_trap();
    if (i64(bitmap.Width()) * bitmap.Height() > Bitmap::kMaxPixels)
        __builtin_trap();
    PngRawImage raw;
    MemoryStream again(file.data(), i32(file.size()));
    bool rawOk = ReadPngRaw(again, raw);
    if (rawOk != ok)
        __builtin_trap();
    if (!rawOk && (raw.width != 0 || raw.samples.Count() != 0))
        __builtin_trap();
    if (ok && !bitmap.IsEmpty() && (i64(raw.width) != bitmap.Width() || i64(raw.height) != bitmap.Height()))
        __builtin_trap();
    return 0;
}
