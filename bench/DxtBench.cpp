#include <benchmark/benchmark.h>
#include <squish.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/Image.h"
#include "Image/TexImage.h"
#include "Image/XimRead.h"
#include "tests/Image/DxtTestSupport.h"
#include "tests/Image/PngTestSupport.h"
#include "tests/Image/XimTestSupport.h"

// DXT1 and DXT5 encoding of a 1024 x 1024 image by our encoder (one thread, and block rows
// on the job system), stb_dxt (highest quality) and libsquish (cluster fit, its default),
// on the same pixels in one run: time per image, and the PSNR of the result decoded by our
// decoders (red, green, blue of an opaque copy for DXT1; with alpha for DXT5) as the counter
// "psnr_dB". On a loaded machine the CPU column is the steadier figure. The
// images: ImageMagick's built-in photograph scaled to 1024 x 1024 ("photo") and a
// synthetic picture of gradients, edges, lines and an alpha ramp with holes. Then XIM
// decoding of the photograph (4:4:4 and 4:2:0, zlib payload), bytes processed being the
// decoded pixels (4 a pixel).

namespace {

constexpr i32 kSide = 1024;

const DxtTest::Rgba& Source(i32 which) {
    static DxtTest::Rgba images[2];
    static bool loaded = false;
    if (!loaded) {
        char pattern[] = "/tmp/tessaro-dxtbench-XXXXXX";
        const char* dir = mkdtemp(pattern);
        images[0] = DxtTest::FromImageMagick("rose:", kSide, kSide, dir ? dir : "/tmp");
        images[1] = DxtTest::Synthetic(kSide, kSide);
        if (dir)
            PngTest::Run(std::string("rm -rf ") + dir);
        loaded = true;
    }
    return images[which];
}

Bitmap ToBitmap(const DxtTest::Rgba& im) {
    Bitmap b(im.w, im.h);
    for (i32 y = 0; y < im.h; ++y)
        for (i32 x = 0; x < im.w; ++x) {
            const u8* p = im.At(x, y);
            b.Row(y)[x] = u32(p[3]) << 24 | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
        }
    return b;
}

void Report(benchmark::State& state, const DxtTest::Rgba& im, const std::vector<u8>& blocks, bool dxt5) {
    state.counters["psnr_dB"] = DxtTest::Psnr(im, DxtTest::Decode(blocks, im.w, im.h, dxt5), dxt5);
    state.SetLabel(state.range(0) == 0 ? "photo" : "synthetic");
}

enum Who { kOurs, kOursParallel, kStb, kSquish };

// DXT1 holds no alpha here (a reader may take transparent pixels as black), so its input
// is made opaque for every encoder alike.
DxtTest::Rgba Opaque(const DxtTest::Rgba& im) {
    DxtTest::Rgba out = im;
    for (size_t i = 3; i < out.px.size(); i += 4)
        out.px[i] = 255;
    return out;
}

template <Who who, bool dxt5>
void BM_DxtEncode(benchmark::State& state) {
    const DxtTest::Rgba im = dxt5 ? Source(i32(state.range(0))) : Opaque(Source(i32(state.range(0))));
    if (im.w == 0) {
        state.SkipWithError("ImageMagick image missing");
        return;
    }
    const Bitmap bitmap = ToBitmap(im);
    std::vector<u8> blocks;
    for (auto _ : state) {
        if (who == kOurs || who == kOursParallel) {
            MemoryStream out;
            TexImage::WriteLevel(dxt5 ? TexImage::kFormatDxt5 : TexImage::kFormatDxt1, out, bitmap,
                                 who == kOursParallel ? TexImage::kParallel : 0, nullptr);
            blocks.assign(out.GetData(), out.GetData() + out.Size());
        } else if (who == kStb) {
            blocks = DxtTest::Encode(im, dxt5, DxtTest::Encoder::kStb);
        } else {
            blocks.resize(size_t(im.w / 4) * (im.h / 4) * (dxt5 ? 16 : 8));
            squish::CompressImage(im.px.data(), im.w, im.h, blocks.data(), dxt5 ? squish::kDxt5 : squish::kDxt1);
        }
        benchmark::DoNotOptimize(blocks.data());
    }
    Report(state, im, blocks, dxt5);
}

BENCHMARK_TEMPLATE(BM_DxtEncode, kOurs, false)->Name("Dxt1Encode/ours")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DxtEncode, kOursParallel, false)->Name("Dxt1Encode/ours_jobs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_DxtEncode, kStb, false)->Name("Dxt1Encode/stb_dxt")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DxtEncode, kSquish, false)->Name("Dxt1Encode/libsquish")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DxtEncode, kOurs, true)->Name("Dxt5Encode/ours")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DxtEncode, kOursParallel, true)->Name("Dxt5Encode/ours_jobs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_DxtEncode, kStb, true)->Name("Dxt5Encode/stb_dxt")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DxtEncode, kSquish, true)->Name("Dxt5Encode/libsquish")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_XimDecode(benchmark::State& state) {
    const DxtTest::Rgba& im = Source(0);
    if (im.w == 0) {
        state.SkipWithError("ImageMagick image missing");
        return;
    }
    static bool colourTables = (Image::Init(), true);
    (void)colourTables;
    XimTest::Options o;
    o.version = state.range(0) ? XimRead::kVersionStreams : XimRead::kVersionPlanar;
    o.flags = state.range(1) ? XimRead::kFlagHalfWidth | XimRead::kFlagHalfHeight : 0;
    o.quality = 85;
    const std::vector<u8> file = XimTest::Write(ToBitmap(im), o);
    Bitmap out;
    for (auto _ : state) {
        MemoryStream s(file.data(), i32(file.size()));
        XimRead reader;
        if (!reader.Read(s, out, 0)) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(out.PixelData());
    }
    state.SetBytesProcessed(i64(state.iterations()) * im.w * im.h * 4);
    state.counters["file_bytes"] = f64(file.size());
    state.SetLabel(std::string(o.version == XimRead::kVersionPlanar ? "v0x100" : "v0x101") +
                   (o.flags ? " 4:2:0" : " 4:4:4"));
}
BENCHMARK(BM_XimDecode)->Name("XimDecode/photo")->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

}  // namespace
