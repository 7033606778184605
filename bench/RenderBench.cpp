#include <benchmark/benchmark.h>

#include <vector>

#include "Core/JobSystem.h"
#include "Core/ParallelFor.h"
#include "Image/Bitmap/Bitmap.h"
#include "Render/GL/RenderDeviceGLES20.h"
#include "Render/Texture.h"
#include "tests/Render/GL/GLWindow.h"

// The renderer on Mesa's software driver (run under tests/with-display.sh, as `make bench`
// does): texture upload through the device beside the driver's own call on the same data,
// the software block decode on one worker and on all, and the GL calls that redundant
// state changes cost. Absolute GL times on a software renderer are context only.

namespace {

// One window and device for all GL benchmarks; null when no display can be had.
RenderDeviceGLES20* Device() {
    static GLWindow* window = nullptr;
    static RenderDeviceGLES20* device = nullptr;
    if (!window) {
        window = new GLWindow();
        if (window->Open())
            device = new RenderDeviceGLES20();
    }
    return device;
}

constexpr i32 kSide = 2048;

void BM_TextureUploadDevice(benchmark::State& state) {
    RenderDeviceGLES20* device = Device();
    if (!device) {
        state.SkipWithError("no display");
        return;
    }
    Bitmap bitmap(kSide, kSide);
    for (i32 i = 0; i < kSide * kSide; ++i)
        bitmap.PixelData()[i] = u32(i) * 2654435761u;
    RefPtr<Texture> texture = device->CreateTexture(Texture::kType2D, kSide, kSide, Texture::kFormatRgba, 1);
    device->SetTextureData(0, bitmap, -1);
    GL::glFinish();
    for (auto _ : state) {
        device->SetTextureData(0, bitmap, -1);
        GL::glFinish();
    }
    state.SetBytesProcessed(state.iterations() * i64(kSide) * kSide * 4);
}
BENCHMARK(BM_TextureUploadDevice)->Unit(benchmark::kMillisecond);

// The same upload as one direct driver call, for the device's overhead.
void BM_TextureUploadDriver(benchmark::State& state) {
    RenderDeviceGLES20* device = Device();
    if (!device) {
        state.SkipWithError("no display");
        return;
    }
    std::vector<u32> pixels(size_t(kSide) * kSide);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = u32(i) * 2654435761u;
    RefPtr<Texture> texture = device->CreateTexture(Texture::kType2D, kSide, kSide, Texture::kFormatRgba, 1);
    device->SetTextureData(0, Bitmap(), -1);
    GL::glFinish();
    for (auto _ : state) {
        GL::glTexSubImage2D(GLConst::kTexture2D, 0, 0, 0, kSide, kSide, GLConst::kBgra, GLConst::kUnsignedByte,
                            pixels.data());
        GL::glFinish();
    }
    state.SetBytesProcessed(state.iterations() * i64(kSide) * kSide * 4);
}
BENCHMARK(BM_TextureUploadDriver)->Unit(benchmark::kMillisecond);

// Software decode of a 2048 x 2048 DXT5 image; the argument is the worker count (0 = all).
void BM_UnpackDxt5(benchmark::State& state) {
    const i32 blocks = (kSide / 4) * (kSide / 4);
    std::vector<u8> data(size_t(blocks) * 16);
    u32 seed = 7;
    for (u8& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = u8(seed >> 16);
    }
    std::vector<u8> out(size_t(kSide) * kSide * 4);
    JobSystem system;
    system.Start(u32(state.range(0)));
    ParallelFor loop(&system);
    for (auto _ : state) {
        bool ok = RenderDeviceGLES20::UnpackBlocks(Texture::kFormatDxt5, data.data(), data.size(), kSide, kSide,
                                                   out.data(), &loop);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(state.iterations() * i64(out.size()));
    state.counters["workers"] = double(system.GetWorkerCount());
}
BENCHMARK(BM_UnpackDxt5)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 setter calls that all ask for the state already in force.
void BM_RedundantStateChanges(benchmark::State& state) {
    RenderDeviceGLES20* device = Device();
    if (!device) {
        state.SkipWithError("no display");
        return;
    }
    CountingLookup counting;
    OpenGLWrapper::SetLookup(&counting);
    OpenGLWrapper::GetProcs();
    device->ResetStateCache();
    const Rect viewport{0, 0, 64, 64};
    const Rect scissor{2, 2, 30, 30};
    auto changes = [&] {
        for (i32 i = 0; i < 100; ++i) {
            device->SetViewport(viewport);
            device->SetScissor(scissor);
            device->SetBlendMode(1);
            device->SetDepthTest(true);
            device->SetDepthWrite(false);
            device->SetDepthFunc(3);
            device->SetColorMask(15);
            device->SetCullMode(2);
            device->SetLineWidth(1.0f);
            device->SetActiveTextureUnit(0);
        }
    };
    changes();
    CountingLookup::ResetCalls();
    u64 rounds = 0;
    for (auto _ : state) {
        changes();
        ++rounds;
    }
    state.counters["gl_calls_per_1000"] = rounds ? double(CountingLookup::Calls()) / double(rounds) : 0.0;
    state.SetItemsProcessed(state.iterations() * 1000);
    OpenGLWrapper::SetLookup(nullptr);
    OpenGLWrapper::GetProcs();
    device->ResetStateCache();
}
BENCHMARK(BM_RedundantStateChanges);

}  // namespace
