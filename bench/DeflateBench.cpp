#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "IO/Deflate.h"
#include "IO/MemoryStream.h"
#include "bench/CodecBenchData.h"

// Encoding speed and output size against zlib on the same data, zlib framing, at the
// levels the editor uses (9) and two faster ones. "ratio" is output size / input size.

namespace {

using namespace CodecBench;

void BM_Deflate(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Data(set);
    if (data.empty()) {
        state.SkipWithError("no input");
        return;
    }
    i32 level = i32(state.range(0));
    MemoryStream out;
    Deflate deflate;
    for (auto _ : state) {
        MemoryStream in(data.data(), i32(data.size()));
        out.Clear();
        deflate.Init(&in, &out, level);
        deflate.SetContainer(DeflateContainer::kZlib);
        if (!deflate.Process())
            state.SkipWithError("encode failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
    state.counters["ratio"] = double(out.Size()) / double(data.size());
}

void BM_DeflateZlib(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Data(set);
    if (data.empty()) {
        state.SkipWithError("no input");
        return;
    }
    int level = int(state.range(0));
    std::vector<u8> out(compressBound(uLong(data.size())));
    uLongf size = 0;
    for (auto _ : state) {
        size = uLongf(out.size());
        if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK)
            state.SkipWithError("encode failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
    state.counters["ratio"] = double(size) / double(data.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Deflate, text, kText)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeflateZlib, text, kText)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Deflate, binary, kBinary)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeflateZlib, binary, kBinary)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Deflate, random, kRandom)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeflateZlib, random, kRandom)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

namespace {

// Level 11 against level 9 and zlib's level 9 on the first MiB of each set: the optimal
// parse is slow, so it gets a slice of its own, and the other two run on the same slice.
const std::vector<u8>& Slice(Set set) {
    static std::vector<u8> slices[3];
    std::vector<u8>& s = slices[set];
    if (s.empty()) {
        const std::vector<u8>& all = Data(set);
        s.assign(all.begin(), all.begin() + long(all.size() < (1u << 20) ? all.size() : (1u << 20)));
    }
    return s;
}

void BM_DeflateSlice(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Slice(set);
    i32 level = i32(state.range(0));
    MemoryStream out;
    Deflate deflate;
    for (auto _ : state) {
        MemoryStream in(data.data(), i32(data.size()));
        out.Clear();
        deflate.Init(&in, &out, level);
        deflate.SetContainer(DeflateContainer::kZlib);
        if (!deflate.Process())
            state.SkipWithError("encode failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
    state.counters["bytes"] = double(out.Size());
    state.counters["ratio"] = double(out.Size()) / double(data.size());
}

void BM_DeflateZlibSlice(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Slice(set);
    std::vector<u8> out(compressBound(uLong(data.size())));
    uLongf size = 0;
    for (auto _ : state) {
        size = uLongf(out.size());
        if (compress2(out.data(), &size, data.data(), uLong(data.size()), 9) != Z_OK)
            state.SkipWithError("encode failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
    state.counters["bytes"] = double(size);
    state.counters["ratio"] = double(size) / double(data.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_DeflateSlice, text1M, kText)->Arg(9)->Arg(11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeflateZlibSlice, text1M, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeflateSlice, binary1M, kBinary)->Arg(9)->Arg(11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeflateZlibSlice, binary1M, kBinary)->Unit(benchmark::kMillisecond);
