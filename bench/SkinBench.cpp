#include <benchmark/benchmark.h>

#include <vector>

#include "Gui/Skin.h"
#include "IO/MemoryStream.h"
#include "IO/Stream.h"
#include "IO/Vfs.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/PngRead.h"
#include "bench/BenchGui.h"
#include "tests/Image/PngTestSupport.h"

// Loading the default skin from the embedded archive: the description parsed, the sixteen
// pictures inflated and decoded, the two glyph fonts read and every frame and icon cut into
// the atlas (the texture upload belongs to the GUI root and is measured there). Beside it,
// the decoding of the same pictures alone, by our reader and by libpng, for scale.

namespace {

bool MountDefaultSkin() {
    return MountEmbeddedSkin();
}

// The PNG files of the default skin, read out of the archive once.
const std::vector<std::vector<unsigned char>>& SkinPictures() {
    static std::vector<std::vector<unsigned char>> files = [] {
        std::vector<std::vector<unsigned char>> out;
        if (!MountDefaultSkin())
            return out;
        Array<String> names = Vfs::FindFiles("Gui/Skin.default/*.png", true);
        for (const String& name : names) {
            RefPtr<VfsFile> f(Vfs::OpenFile(name));
            Array<u8> bytes;
            if (f && Stream::ReadAll(*f, bytes, 0, 1 << 20))
                out.emplace_back(bytes.Data(), bytes.Data() + bytes.Count());
        }
        return out;
    }();
    return files;
}

void BM_SkinLoadDefault(benchmark::State& state) {
    if (!MountDefaultSkin()) {
        state.SkipWithError("the embedded skin archive did not mount");
        return;
    }
    i32 pages = 0;
    for (auto _ : state) {
        RefPtr<Skin> skin = new Skin();
        if (!skin->Load(String::FromCString(kDefaultSkinPath))) {
            state.SkipWithError("the default skin did not load");
            return;
        }
        pages = skin->PageCount();
        skin->Finish(true);
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_SkinLoadDefault)->Unit(benchmark::kMicrosecond);

void BM_SkinPicturesDecodeOurs(benchmark::State& state) {
    const auto& files = SkinPictures();
    for (auto _ : state) {
        for (const auto& file : files) {
            MemoryStream s(file.data(), i32(file.size()));
            Bitmap bitmap;
            benchmark::DoNotOptimize(ReadPng(s, bitmap));
        }
    }
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_SkinPicturesDecodeOurs)->Unit(benchmark::kMicrosecond);

void BM_SkinPicturesDecodeLibpng(benchmark::State& state) {
    const auto& files = SkinPictures();
    for (auto _ : state) {
        for (const auto& file : files)
            benchmark::DoNotOptimize(PngTest::DecodeWithLibpng(file.data(), file.size()).ok);
    }
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_SkinPicturesDecodeLibpng)->Unit(benchmark::kMicrosecond);

}  // namespace
