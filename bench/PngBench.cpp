/*
 * Generates PNG files in memory with libpng, then decodes each set with ReadPng and with libpng so
 * the byte rates can be set side by side. Files picks the images for a set number, Encode writes
 * them and Cached keeps the result, so encoding happens once per set and before the timed loop.
 * Either decoder ends its benchmark with an error at the first file it can't read. The atlas
 * benchmark is separate: it packs one fixed list of rectangles with a page flag off and on.
 */
#include <benchmark/benchmark.h>
#include <png.h>

#include <random>
#include <vector>

#include "IO/MemoryStream.h"
#include "Image/AtlasBase.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/PngRead.h"
#include "tests/Image/PngTestSupport.h"

// PNG decoding against libpng with the same transforms (the reader's output: BGRA, 16-bit
// stripped, palette and grey expanded), in one run on the same files: a 2048 x 2048 RGBA
// image, the same size in RGB, a 1024 x 1024 16-bit RGBA Adam7 image and a set of
// skin-sized images. The files are written by libpng at start-up from smooth gradients with
// a little noise, filtered as libpng chooses. Bytes processed are output bytes (4 per
// pixel). Then atlas packing.

namespace {

struct SourceImage {
    u32 width, height;
    int colorType, depth, interlace;
    unsigned seed;
};

void WriteToVector(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void FlushNothing(png_structp) {}

std::vector<unsigned char> Encode(const SourceImage& im) {
    int channels = im.colorType == PNG_COLOR_TYPE_RGBA ? 4 : im.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    size_t sampleBytes = im.depth == 16 ? 2 : 1;
    size_t rowBytes = size_t(im.width) * channels * sampleBytes;
    std::vector<unsigned char> pixels(rowBytes * im.height);
    std::mt19937 rng(im.seed);
    for (u32 y = 0; y < im.height; ++y)
        for (u32 x = 0; x < im.width; ++x)
            for (int c = 0; c < channels; ++c) {
                // For the first three channels the x and y weights add up to 4 (1+3, 2+2, 3+1), so
                // the division brings the sum back under 65536 before the noise; channel 3 has 4+3
                // and wraps when cut to 16 bits. The noise adds up to 1023, at most 4 steps in an
                // 8-bit sample.
                u32 v = (x * (c + 1) * 65535 / im.width + y * (3 - c % 3) * 65535 / im.height) / 4 + (rng() & 0x3FF);
                if (im.colorType == PNG_COLOR_TYPE_PALETTE)
                    v = ((x / 4 + y / 4) & 15) << 8;
                unsigned char* p = pixels.data() + y * rowBytes + (size_t(x) * channels + c) * sampleBytes;
                // PNG stores 16-bit samples high byte first; 8-bit ones keep just that high byte.
                if (sampleBytes == 2) {
                    p[0] = (unsigned char)(v >> 8);
                    p[1] = (unsigned char)v;
                } else {
                    p[0] = (unsigned char)(v >> 8);
                }
            }
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WriteToVector, FlushNothing);
    png_set_IHDR(png, info, im.width, im.height, im.depth, im.colorType, im.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (im.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[16];
        png_byte alpha[16];
        // i * 17 spreads the alpha evenly from 0 to 255, so every entry but the last is
        // see-through to some degree.
        for (int i = 0; i < 16; ++i) {
            palette[i] = png_color{png_byte(i * 16), png_byte(255 - i * 8), png_byte(i * 5)};
            alpha[i] = png_byte(i * 17);
        }
        png_set_PLTE(png, info, palette, 16);
        png_set_tRNS(png, info, alpha, 16, nullptr);
    }
    png_write_info(png, info);
    // png_write_image needs all rows at once, as Adam7 goes over the image in several passes.
    std::vector<png_bytep> rows(im.height);
    for (u32 y = 0; y < im.height; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::vector<unsigned char>> Files(int set) {
    std::vector<SourceImage> images;
    if (set == 0)
        images.push_back({2048, 2048, PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE, 1});
    else if (set == 1)
        images.push_back({1024, 1024, PNG_COLOR_TYPE_RGBA, 16, PNG_INTERLACE_ADAM7, 2});
    else if (set == 3)
        images.push_back({2048, 2048, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, 3});
    else
        for (unsigned i = 0; i < 64; ++i) {
            // Each four images hold one 4-bit palette, one RGB and two RGBA. Image 5 is RGB, 16 +
            // 5 * 8 = 56 wide and 16 + 0 * 12 = 16 high.
            int type = i % 4 == 0 ? PNG_COLOR_TYPE_PALETTE : (i % 4 == 1 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA);
            images.push_back({16 + i % 7 * 8, 16 + i % 5 * 12, type, type == PNG_COLOR_TYPE_PALETTE ? 4 : 8,
                              PNG_INTERLACE_NONE, 10 + i});
        }
    std::vector<std::vector<unsigned char>> files;
    for (const SourceImage& im : images)
        files.push_back(Encode(im));
    return files;
}

// set must be 0 to 3, the size of the table. The static storage keeps the returned reference valid
// for the whole run.
const std::vector<std::vector<unsigned char>>& Cached(int set) {
    static std::vector<std::vector<unsigned char>> sets[4];
    if (sets[set].empty())
        sets[set] = Files(set);
    return sets[set];
}

void BM_PngDecode(benchmark::State& state, int set) {
    const auto& files = Cached(set);
    Bitmap bitmap;
    i64 bytes = 0;
    for (auto _ : state) {
        for (const auto& f : files) {
            MemoryStream s(f.data(), i32(f.size()));
            if (!ReadPng(s, bitmap)) {
                state.SkipWithError("decode failed");
                return;
            }
            // Widened to 64 bits before multiplying; a 2048 x 2048 image counts as 16777216 bytes
            // whatever its file format.
            bytes += i64(bitmap.Width()) * bitmap.Height() * 4;
        }
        benchmark::DoNotOptimize(bitmap.PixelData());
    }
    state.SetBytesProcessed(bytes);
}

void BM_PngDecodeLibpng(benchmark::State& state, int set) {
    const auto& files = Cached(set);
    std::vector<png_bytep> rows;
    i64 bytes = 0;
    for (auto _ : state) {
        for (const auto& f : files) {
            PngTest::Decoded d = PngTest::DecodeWithLibpng(f.data(), f.size(), &rows);
            if (!d.ok) {
                state.SkipWithError("decode failed");
                return;
            }
            bytes += i64(d.bgra.size());
            benchmark::DoNotOptimize(d.bgra.data());
        }
    }
    state.SetBytesProcessed(bytes);
}

BENCHMARK_CAPTURE(BM_PngDecode, Rgba2048, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngDecodeLibpng, Rgba2048, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngDecode, Rgb2048, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngDecodeLibpng, Rgb2048, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngDecode, Rgba16Adam7, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngDecodeLibpng, Rgba16Adam7, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngDecode, SkinSet, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PngDecodeLibpng, SkinSet, 2)->Unit(benchmark::kMicrosecond);

// 10,000 random rectangles of 4..64 pixels a side, first fit over 1024 x 1024 pages
// (a new page when none takes one), as the skin loader packs its images; occupancy is the
// placed area over the area of the pages used.
void BM_AtlasPack(benchmark::State& state) {
    const bool merge = state.range(0) != 0;
    // The fixed seed gives both flag settings the same list; rng() % 61 is 0 to 60, hence sides of
    // 4 to 64.
    std::mt19937 rng(99);
    std::vector<std::pair<i32, i32>> sizes;
    for (i32 i = 0; i < 10000; ++i)
        sizes.push_back({4 + i32(rng() % 61), 4 + i32(rng() % 61)});
    f64 occupancy = 0;
    i64 pageCount = 0;
    for (auto _ : state) {
        std::vector<AtlasBase*> pages;
        i64 placed = 0;
        for (const auto& s : sizes) {
            Rect r{0, 0, s.first, s.second};
            bool done = false;
            // Pages are tried oldest first; the assignment in the condition records success and
            // ends the search.
            for (AtlasBase* p : pages)
                if ((done = p->Alloc(r)))
                    break;
            if (!done) {
                AtlasBase* p = new AtlasBase;
                p->Reset(1);
                p->SetFlag(merge ? 1 : 0);
                p->Init(1024, 1024);
                pages.push_back(p);
                // The result is not looked at: with sides of at most 64, any rectangle fits an
                // empty 1024 x 1024 page.
                p->Alloc(r);
            }
            placed += r.GetArea();
        }
        pageCount = i64(pages.size());
        // A mean side of 34 gives about 11.6 million pixels in all, some 11 pages' worth; the last
        // page counts in full, even if nearly empty.
        occupancy = f64(placed) / (f64(pageCount) * 1024 * 1024);
        for (AtlasBase* p : pages)
            delete p;
    }
    state.counters["pages"] = f64(pageCount);
    state.counters["occupancy"] = occupancy;
}
BENCHMARK(BM_AtlasPack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
