#pragma once

// The PNG reader's references: libpng with the transforms that give the reader's output
// (palette and low depths expanded, tRNS to alpha, 16-bit stripped to the high byte,
// grey to RGB, alpha 0xFF added after, BGR order, interlace handled), and the files that
// ImageMagick and the malformed-case generator write. Shared by the tests and the
// benchmark.

#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace PngTest {

struct Decoded {
    bool ok = false;
    unsigned width = 0, height = 0;
    std::vector<unsigned char> bgra;
};

struct MemoryReader {
    const unsigned char* data;
    size_t size;
    size_t at;
};

inline void ReadFromMemory(png_structp png, png_bytep out, size_t n) {
    MemoryReader* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (n > r->size - r->at)
        png_error(png, "short");
    memcpy(out, r->data + r->at, n);
    r->at += n;
}

// libpng reports errors by longjmp back into DecodeWithLibpng; nothing that function
// changes after setjmp is read after the jump.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
// Decodes with libpng into BGRA rows; rows are kept across calls so that a benchmark
// measures decoding only.
inline Decoded DecodeWithLibpng(const unsigned char* data, size_t size, std::vector<png_bytep>* rowsScratch = nullptr) {
    Decoded out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> localRows;
    std::vector<png_bytep>& rows = rowsScratch ? *rowsScratch : localRows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        out.ok = false;
        return out;
    }
    MemoryReader reader{data, size, 0};
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bgra.resize(size_t(out.width) * out.height * 4);
    rows.resize(out.height);
    for (unsigned y = 0; y < out.height; ++y)
        rows[y] = out.bgra.data() + size_t(y) * out.width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out.ok = true;
    return out;
}
#pragma GCC diagnostic pop

inline std::vector<unsigned char> ReadFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A w x h image of 16-bit RGBA samples from a fixed generator, as a PAM file; every
// fifth pixel is fully transparent.
inline void WriteSourcePam(const std::string& path, unsigned w, unsigned h, unsigned seed) {
    std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<unsigned char> bytes(head.begin(), head.end());
    unsigned s = seed;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (unsigned c = 0; c < 4; ++c) {
                s = s * 1103515245u + 12345u;
                unsigned v = (s >> 8) & 0xFFFF;
                if (c == 3 && (x + y) % 5 == 0)
                    v = 0;
                bytes.push_back((unsigned char)(v >> 8));
                bytes.push_back((unsigned char)v);
            }
    WriteFile(path, bytes);
}

inline bool Run(const std::string& command) { return system(command.c_str()) == 0; }

inline const char* kConvert = "/usr/bin/convert";

}  // namespace PngTest
