#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "IO/Deflate.h"
#include "IO/MemoryStream.h"
#include "bench/CodecBenchData.h"
#include "tests/IO/CodecTestData.h"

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
BENCHMARK_CAPTURE(BM_Deflate, randomUtf8, kRandomUtf8)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeflateZlib, randomUtf8, kRandomUtf8)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

namespace {

// Level 11 against level 9 and zlib's level 9 on the first MiB of each set: the optimal
// parse is slow, so it gets a slice of its own, and the other two run on the same slice.
const std::vector<u8>& Slice(Set set) {
    static std::vector<u8> slices[4];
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

// Level 11 against level 9, zlib's level 9 and zopfli (an outside command, run on the same
// files when it is installed) over a corpus of text, binary, repetitive and small files: the
// project's Markdown documents, random words, small alphabets, bases, copies lying exactly
// 32,768 bytes back, random bytes, slices of this program, runs and structured records, and
// small pieces of each. Every run reports the corpus's total compressed "bytes" and "ratio";
// level 11 reports in "larger" how many files it wrote larger than level 9, and "saved" its
// total against level 9's (1 - level 11 / level 9).
namespace {

struct CorpusFile {
    std::string name;
    std::vector<u8> bytes;
};

const std::vector<CorpusFile>& Corpus() {
    static const std::vector<CorpusFile> corpus = [] {
        std::vector<CorpusFile> files;
        auto add = [&files](std::string name, std::vector<u8> bytes) {
            if (!bytes.empty())
                files.push_back({std::move(name), std::move(bytes)});
        };
        add("words-48k", CodecTest::Words(49152, 1));
        add("words-305k", CodecTest::Words(305000, 2));
        for (const std::string& path : TextFiles())
            add(path.substr(path.rfind('/') + 1), ReadFileBytes(path));
        add("etaoin-64k", CodecTest::Drawn(65537, 9, CodecTest::Letters("etaoin shrdlu\n", 14)));
        add("etaoin-20k", CodecTest::Drawn(20000, 1, CodecTest::Letters("etaoin shrdlu\n", 14)));
        add("aab0ff-20k", CodecTest::Drawn(20000, 5, CodecTest::Letters("aab\0\xff", 5)));
        add("bases-90k", CodecTest::BaseLines(90000, 3));
        add("bases-5k", CodecTest::BaseLines(5000, 4));
        add("far-70k", CodecTest::FarRepeats(70000, 1, 5));
        add("far-100k", CodecTest::FarRepeats(100000, 2, 8));
        add("random-50k", CodecTest::Random(50000, 1));
        add("random-1k", CodecTest::Random(1000, 2));
        const std::vector<u8>& program = Data(kBinary);
        for (size_t part = 1; part <= 3 && program.size() > (1u << 20); ++part) {
            size_t at = program.size() * part / 4;
            add("binary-" + std::to_string(part), std::vector<u8>(program.begin() + long(at), program.begin() + long(at + 131072)));
        }
        add("runs", CodecTest::Runs(200000, 3));
        add("records", CodecTest::Binary(300000, 4));
        std::string log;
        for (u32 i = 0; log.size() < 200000; ++i)
            log += "2024-05-" + std::to_string(10 + i % 20) + " worker " + std::to_string(i % 7) + ": job " +
                   std::to_string(i * 7919 % 100000) + (i % 5 ? " done\n" : " retried after a timeout\n");
        add("log", std::vector<u8>(log.begin(), log.end()));
        // Small files, 100 bytes to 3 KB, cut from the text, the program and words.
        const std::vector<u8>& text = Data(kText);
        std::mt19937 rng(5);
        for (u32 i = 0; i < 36; ++i) {
            size_t n = 100 + rng() % 2900;
            std::vector<u8> bytes;
            if (i % 3 == 2) {
                bytes = CodecTest::Words(n, 100 + i);
            } else {
                const std::vector<u8>& from = i % 3 == 0 ? text : program;
                if (from.size() <= n)
                    continue;
                size_t at = rng() % (from.size() - n);
                bytes.assign(from.begin() + long(at), from.begin() + long(at + n));
            }
            add("small-" + std::to_string(i), std::move(bytes));
        }
        return files;
    }();
    return corpus;
}

// One encoder per level and one output for every file, as the other benchmarks keep theirs:
// the figures are the compressor's, not those of allocating its tables for each small file.
// (An encoder keeps level 11's larger symbol buffer once it has had it.)
size_t DeflateSize(const std::vector<u8>& data, i32 level) {
    static Deflate encoders[Deflate::kMaxLevel + 1];
    static MemoryStream out;
    Deflate& deflate = encoders[level];
    MemoryStream in(data.data(), i32(data.size()));
    out.Clear();
    deflate.Init(&in, &out, level);
    deflate.SetContainer(DeflateContainer::kRaw);
    return deflate.Process() ? size_t(out.Size()) : 0;
}

size_t CorpusBytes(const std::vector<CorpusFile>& corpus) {
    size_t total = 0;
    for (const CorpusFile& f : corpus)
        total += f.bytes.size();
    return total;
}

void BM_DeflateCorpus(benchmark::State& state) {
    const std::vector<CorpusFile>& corpus = Corpus();
    i32 level = i32(state.range(0));
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const CorpusFile& f : corpus) {
            size_t n = DeflateSize(f.bytes, level);
            if (n == 0)
                state.SkipWithError("encode failed");
            total += n;
        }
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(CorpusBytes(corpus)));
    state.counters["bytes"] = double(total);
    state.counters["ratio"] = double(total) / double(CorpusBytes(corpus));
    if (level == 11) {
        u32 larger = 0;
        size_t nine = 0;
        for (const CorpusFile& f : corpus) {
            size_t a = DeflateSize(f.bytes, 9);
            nine += a;
            larger += DeflateSize(f.bytes, 11) > a ? 1 : 0;
        }
        state.counters["larger"] = double(larger);
        state.counters["saved"] = 1.0 - double(total) / double(nine);
    }
}
BENCHMARK(BM_DeflateCorpus)->Arg(9)->Arg(11)->Unit(benchmark::kMillisecond);

void BM_DeflateCorpusZlib(benchmark::State& state) {
    const std::vector<CorpusFile>& corpus = Corpus();
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const CorpusFile& f : corpus)
            total += CodecTest::ZlibCompress(f.bytes, 9, -15).size();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(CorpusBytes(corpus)));
    state.counters["bytes"] = double(total);
    state.counters["ratio"] = double(total) / double(CorpusBytes(corpus));
}
BENCHMARK(BM_DeflateCorpusZlib)->Unit(benchmark::kMillisecond);

// zopfli's raw Deflate output of each file (its default 15 iterations), the command run
// once per file: its start-up is a few milliseconds against seconds of work.
void BM_DeflateCorpusZopfli(benchmark::State& state) {
    if (system("command -v zopfli >/dev/null 2>&1") != 0) {
        state.SkipWithError("zopfli is not installed");
        return;
    }
    const std::vector<CorpusFile>& corpus = Corpus();
    char folder[] = "/tmp/deflate-corpus-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<std::string> paths;
    for (const CorpusFile& f : corpus) {
        paths.push_back(std::string(folder) + "/" + f.name);
        TestFiles::WriteFileBytes(paths.back(), f.bytes);
    }
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const std::string& path : paths) {
            FILE* p = popen(("zopfli --deflate -c '" + path + "'").c_str(), "r");
            if (!p) {
                state.SkipWithError("zopfli did not start");
                break;
            }
            char chunk[65536];
            size_t n;
            while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
                total += n;
            pclose(p);
        }
    }
    for (const std::string& path : paths)
        remove(path.c_str());
    rmdir(folder);
    state.SetBytesProcessed(i64(state.iterations()) * i64(CorpusBytes(corpus)));
    state.counters["bytes"] = double(total);
    state.counters["ratio"] = double(total) / double(CorpusBytes(corpus));
}
BENCHMARK(BM_DeflateCorpusZopfli)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
