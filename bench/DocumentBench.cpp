#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Core/Heap.h"
#include "Core/String.h"
#include "IO/File.h"
#include "IO/MemoryStream.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Text/TextDocument.h"
#include "bench/CodecBenchData.h"

// Saving and opening documents in memory against the field's pipeline on the same text:
// Deflate at level 9 plus AES-256-CBC under a PBKDF2-HMAC-SHA512 key of 50,000 iterations
// (the library and zlib, in process), and the time of one key derivation each.
// The text is words of the project's Markdown documents (CodecBenchData.h) in random
// order, 1, 10 and 100 MB.

namespace {

constexpr char kPassword[] = "bench password 1";

const std::string& Text(i64 megabytes) { return CodecBench::WordText(megabytes); }

String AsString(const std::string& text) {
    String s;
    s.AssignRange(text.data(), text.data() + text.size());
    return s;
}

void BM_DocumentDeriveKey(benchmark::State& state) {
    u8 key[DocumentFormat::kKeyBytes] = {1, 2, 3};
    for (auto _ : state) {
        DocumentFormat::DeriveDocumentKey(reinterpret_cast<const u8*>(kPassword), i32(sizeof(kPassword) - 1), key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_DocumentDeriveKey)->Unit(benchmark::kMillisecond);

void BM_DocumentDeriveKeyPbkdf2(benchmark::State& state) {
    u8 salt[8] = {1, 2, 3, 4, 5, 6, 7, 8}, key[48];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(kPassword, int(sizeof(kPassword) - 1), salt, 8, 50000, EVP_sha512(), 48, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_DocumentDeriveKeyPbkdf2)->Unit(benchmark::kMillisecond);

void BM_DocumentSave(benchmark::State& state) {
    String text = AsString(Text(state.range(0)));
    ProtectedString password;
    password.Store(String(kPassword));
    // Room for the document, its pages touched, before the timing, as the pipeline has for
    // its own.
    MemoryStream out;
    out.Resize(text.Length() + 4096);
    out.Clear();
    for (auto _ : state) {
        if (!DocumentFormat::Write(out, text, password))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * text.Length());
    state.counters["ratio"] = double(out.Size()) / double(text.Length());
}
// The CPU column of the save and its pipeline is the whole process's: every thread's work.
BENCHMARK(BM_DocumentSave)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The editor's save of a document held as lines: straight from the lines (0), or, as it
// was, the lines joined into one text first (1). "peak" is the engine heap's highest use
// during one save above what it held before, over the text's size.
void BM_DocumentSaveLines(benchmark::State& state) {
    const bool joined = state.range(1) != 0;
    TextDocument document;
    {
        String text = AsString(Text(state.range(0)));
        document.SetText(text);
    }
    ProtectedString password;
    password.Store(String(kPassword));
    MemoryStream out;
    double peak = 0;
    for (auto _ : state) {
        out.Clear();
        const HeapStats held = Heap::Global().GetStats(false);
        const u64 before = held.allocBlocks * 16 + held.allocSize;
        Heap::Global().ResetStats();
        bool ok;
        if (joined) {
            String text = document.GetText();
            ok = DocumentFormat::Write(out, text, password);
        } else {
            ok = DocumentFormat::Write(out, document, password);
        }
        if (!ok)
            state.SkipWithError("write failed");
        peak = double(Heap::Global().GetStats(false).peakAllocSize - before);
    }
    const i64 bytes = document.GetTextBytes();
    state.SetBytesProcessed(i64(state.iterations()) * bytes);
    state.counters["ratio"] = double(out.Size()) / double(bytes);
    state.counters["peak"] = peak / double(bytes);
}
BENCHMARK(BM_DocumentSaveLines)
    ->ArgsProduct({{1, 10, 100}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DocumentOpen(benchmark::State& state) {
    String text = AsString(Text(state.range(0)));
    ProtectedString password;
    password.Store(String(kPassword));
    MemoryStream document;
    DocumentFormat::Write(document, text, password);
    for (auto _ : state) {
        String back;
        MemoryStream in(document.GetData(), document.Size());
        if (!DocumentFormat::Read(in, password, back))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * text.Length());
}
BENCHMARK(BM_DocumentOpen)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The editor's open into a document's lines: straight into the lines of an empty document
// (0), or, as it was, the whole text read first and then split (1), or straight into a
// document that holds the same text already, whose lines go once the new ones are in (2,
// the editor's open over an open document). "peak" as for BM_DocumentSaveLines.
void BM_DocumentOpenLines(benchmark::State& state) {
    const i64 mode = state.range(1);
    String text = AsString(Text(state.range(0)));
    ProtectedString password;
    password.Store(String(kPassword));
    MemoryStream document;
    DocumentFormat::Write(document, text, password);
    const i64 bytes = text.Length();
    TextDocument open;
    if (mode == 2)
        open.SetText(text);
    text.Clear();
    double peak = 0;
    for (auto _ : state) {
        TextDocument fresh;
        TextDocument& lines = mode == 2 ? open : fresh;
        const HeapStats held = Heap::Global().GetStats(false);
        const u64 before = held.allocBlocks * 16 + held.allocSize;
        Heap::Global().ResetStats();
        MemoryStream in(document.GetData(), document.Size());
        bool ok;
        if (mode == 1) {
            String back;
            ok = DocumentFormat::Read(in, password, back);
            lines.SetText(back);
        } else {
            ok = DocumentFormat::Read(in, password, lines);
        }
        if (!ok || lines.GetTextBytes() != bytes)
            state.SkipWithError("read failed");
        peak = double(Heap::Global().GetStats(false).peakAllocSize - before);
    }
    state.SetBytesProcessed(i64(state.iterations()) * bytes);
    state.counters["peak"] = peak / double(bytes);
}
BENCHMARK(BM_DocumentOpenLines)
    ->ArgsProduct({{1, 10, 100}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A text of mb MB in lines of about lineBytes bytes (0: one line), words of the text set.
std::string ShapedText(i64 mb, i64 lineBytes) {
    const std::string& words = Text(mb);
    std::string text(words);
    i64 inLine = 0;
    for (char& c : text) {
        if (c != ' ' && c != '\n') {
            ++inLine;
            continue;
        }
        const bool end = lineBytes > 0 && inLine >= lineBytes;
        c = end ? '\n' : ' ';
        inLine = end ? 0 : inLine + 1;
    }
    return text;
}

// Opening a document in the shapes that stress the line path: args MB, line length (0 = one
// line), and 0 the whole text (the peer), 1 into lines, 2 into lines with the cap a byte short
// of the text (refused once the text is counted). "peak" as for BM_DocumentSaveLines. The
// result is released outside the timing: that is the heap's cost of freeing, the same for
// any open.
void BM_DocumentOpenShapes(benchmark::State& state) {
    const i64 mb = state.range(0), lineBytes = state.range(1), mode = state.range(2);
    static std::map<std::pair<i64, i64>, std::vector<u8>> documents;
    ProtectedString password;
    password.Store(String(kPassword));
    std::vector<u8>& document = documents[{mb, lineBytes}];
    const i64 bytes = mb << 20;
    if (document.empty()) {
        String text = AsString(ShapedText(mb, lineBytes));
        MemoryStream out;
        DocumentFormat::Write(out, text, password);
        document.assign(out.GetData(), out.GetData() + out.Size());
    }
    double peak = 0;
    for (auto _ : state) {
        const HeapStats held = Heap::Global().GetStats(false);
        const u64 before = held.allocBlocks * 16 + held.allocSize;
        Heap::Global().ResetStats();
        MemoryStream in(document.data(), i32(document.size()));
        String back;
        TextDocument lines;
        bool ok;
        i64 got = 0;
        if (mode == 0) {
            ok = DocumentFormat::Read(in, password, back);
            got = back.Length();
        } else {
            ok = DocumentFormat::Read(in, password, lines, mode == 2 ? bytes - 1 : DocumentFormat::kMaxTextBytes);
            got = lines.GetTextBytes();
        }
        if (ok != (mode != 2) || (ok && got != bytes))
            state.SkipWithError("read failed");
        peak = double(Heap::Global().GetStats(false).peakAllocSize - before);
        state.PauseTiming();
        back.Clear();
        lines.SetText(String());
        lines.FinishRelease();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations()) * bytes);
    state.counters["peak"] = peak / double(bytes);
}
BENCHMARK(BM_DocumentOpenShapes)
    ->ArgsProduct({{64, 256}, {100, 0}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The pipeline: gzip -9 | openssl enc -aes-256-cbc -pbkdf2 -iter 50000 -md sha512, in process.
bool PipelineKey(const u8 salt[8], u8 key[32], u8 iv[16]) {
    u8 both[48];
    if (!PKCS5_PBKDF2_HMAC(kPassword, int(sizeof(kPassword) - 1), salt, 8, 50000, EVP_sha512(), 48, both))
        return false;
    memcpy(key, both, 32);
    memcpy(iv, both + 32, 16);
    return true;
}

// z and out are sized before the timing and keep their size, so that the pipeline, like a
// save into a stream that holds its room, allocates and clears nothing in the loop.
bool PipelineSave(const std::string& text, std::vector<u8>& z, std::vector<u8>& out, size_t* outBytes) {
    uLongf zlen = uLongf(z.size());
    if (compress2(z.data(), &zlen, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9) != Z_OK)
        return false;
    u8 salt[8] = {9, 8, 7, 6, 5, 4, 3, 2}, key[32], iv[16];
    if (!PipelineKey(salt, key, iv))
        return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    bool ok = out.size() >= zlen + 32 && EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) &&
              EVP_EncryptUpdate(ctx, out.data(), &n1, z.data(), int(zlen)) &&
              EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    *outBytes = size_t(n1 + n2);
    return ok;
}

// z and text are the peer's working memory, made once by the caller: what a pass costs is
// the decoding, not fresh pages or the heap it runs on.
bool PipelineOpen(const std::vector<u8>& in, size_t textSize, std::vector<u8>& z, std::vector<u8>& text) {
    u8 salt[8] = {9, 8, 7, 6, 5, 4, 3, 2}, key[32], iv[16];
    if (!PipelineKey(salt, key, iv))
        return false;
    z.resize(in.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) &&
              EVP_DecryptUpdate(ctx, z.data(), &n1, in.data(), int(in.size())) &&
              EVP_DecryptFinal_ex(ctx, z.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    text.resize(textSize);
    uLongf tlen = uLongf(textSize);
    return ok && uncompress(text.data(), &tlen, z.data(), uLong(n1 + n2)) == Z_OK && tlen == textSize;
}

void BM_DocumentSavePipeline(benchmark::State& state) {
    const std::string& text = Text(state.range(0));
    std::vector<u8> z(compressBound(uLong(text.size()))), out(z.size() + 32);
    size_t outBytes = 0;
    for (auto _ : state) {
        if (!PipelineSave(text, z, out, &outBytes))
            state.SkipWithError("pipeline failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
    state.counters["ratio"] = double(outBytes) / double(text.size());
}
BENCHMARK(BM_DocumentSavePipeline)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_DocumentOpenPipeline(benchmark::State& state) {
    const std::string& text = Text(state.range(0));
    std::vector<u8> z(compressBound(uLong(text.size()))), document(z.size() + 32), back;
    size_t documentBytes = 0;
    PipelineSave(text, z, document, &documentBytes);
    document.resize(documentBytes);
    z.resize(document.size() + 32);
    back.resize(text.size());
    for (auto _ : state) {
        if (!PipelineOpen(document, text.size(), z, back))
            state.SkipWithError("pipeline failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
}
BENCHMARK(BM_DocumentOpenPipeline)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's peak resident memory (VmHWM), 0 where the system does not tell it.
i64 ResidentPeakKiB() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char row[256];
    long long kib = 0;
    while (fgets(row, sizeof row, f))
        if (sscanf(row, "VmHWM: %lld kB", &kib) == 1)
            break;
    fclose(f);
    return i64(kib);
}

// Opens the document file TESSARO_BENCH_DOCUMENT (password TESSARO_BENCH_PASSWORD, "bench
// password" unless set) into the lines as the editor's open does, the argument's count of
// times, each over the text the last one opened; the time is the last open's. Run alone in a
// fresh process (bench/document_opens.py), its first open is the editor's first: every page
// it takes is fresh. The editor's bound on kept free memory is applied.
void BM_DocumentOpenFile(benchmark::State& state) {
    const char* path = getenv("TESSARO_BENCH_DOCUMENT");
    if (!path) {
        state.SkipWithError("TESSARO_BENCH_DOCUMENT is not set");
        return;
    }
    const char* word = getenv("TESSARO_BENCH_PASSWORD");
    ProtectedString password;
    password.Store(String(word ? word : "bench password"));
    Heap::Global().SetKeptFreeBytes(u64(1) << 30);
    TextDocument lines;
    for (auto _ : state) {
        double seconds = 0;
        for (i64 turn = 0; turn < state.range(0); ++turn) {
            const auto start = std::chrono::steady_clock::now();
            File file;
            if (!file.Open(String(path), File::kModeRead, File::kDefaultShare) ||
                !DocumentFormat::Read(file, password, lines))
                state.SkipWithError("the document did not open");
            file.Close();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        state.SetIterationTime(seconds);
    }
    state.counters["bytes"] = double(lines.GetTextBytes());
    state.counters["lines"] = double(lines.GetLineCount());
    state.counters["peak_MiB"] = double(ResidentPeakKiB()) / 1024.0;
}
BENCHMARK(BM_DocumentOpenFile)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
