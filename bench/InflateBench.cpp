/*
 * Measures how fast several decoders unpack the same data. Each benchmark fetches a data set,
 * compresses it once outside the timed loop, then decodes it in every iteration and compares the
 * resulting length with the original; a failure or a wrong length marks the run as an error. The
 * contents are not compared, only the decoder's status and the size. Output buffers are allocated
 * before the loop, so their allocation isn't timed, but per-call setup inside the loop is.
 */
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "IO/Inflate.h"
#include "IO/InflateBuffer.h"
#include "IO/InflateStream.h"
#include "IO/MemoryStream.h"
#include "bench/CodecBenchData.h"

// Decoding speed against zlib and libdeflate on the same zlib-framed data (all verify the
// Adler-32 but the count): Inflate::Process into a flat buffer, InflateStream read into a
// flat buffer, InflateBuffer straight into a flat buffer (the whole-buffer case,
// libdeflate's peer) and its count without output, and zlib's inflate and libdeflate's
// decoder into a flat buffer. Bytes processed are uncompressed bytes. The sets: the project's
// documents, 100 MB of their words in random order, a binary and random bytes.

namespace {

using namespace CodecBench;

// Makes the zlib-framed input at level 6. compressBound gives a worst-case size, so the output
// always fits; compress2 then replaces size with the real length and the vector is cut to it.
// Callers check for an empty set first.
std::vector<u8> Compressed(Set set) {
    const std::vector<u8>& data = Data(set);
    uLongf size = compressBound(uLong(data.size()));
    std::vector<u8> out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), 6);
    out.resize(size);
    return out;
}

// A consumer of Process's output: its pieces copied into a flat buffer, as the peers write.
class FlatSink : public Stream {
public:
    // Keeps a reference: the vector must outlive the sink and already have its full size, since
    // Write fills it and never grows it.
    explicit FlatSink(std::vector<u8>& bytes) : m_bytes(bytes) {}
    bool Write(const void* buffer, u32 count, u32* done) override {
        *done = 0;
        // m_at never exceeds the buffer size, so the subtraction can't wrap. With 100 bytes and 90
        // filled, a piece of 20 is refused whole, leaving done at 0 and the position unchanged.
        if (count > m_bytes.size() - m_at)
            return false;
        memcpy(m_bytes.data() + m_at, buffer, count);
        m_at += count;
        *done = count;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kWritable; }
    size_t Size() const { return m_at; }

private:
    std::vector<u8>& m_bytes;
    size_t m_at = 0;
};

void BM_InflateProcess(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Data(set);
    if (data.empty()) {
        // SkipWithError only records the error, so the return is needed to keep the loop from
        // running.
        state.SkipWithError("no input");
        return;
    }
    std::vector<u8> z = Compressed(set);
    std::vector<u8> out(data.size());
    // The decoder is built once and reused; Init attaches it to the new source and sink in each
    // iteration.
    Inflate inflate;
    for (auto _ : state) {
        MemoryStream in(z.data(), i32(z.size()));
        FlatSink sink(out);
        inflate.Init(&in, &sink);
        inflate.SetContainer(DeflateContainer::kZlib);
        // The sink's size is checked too, so a decode that reports success but stops short still
        // counts as a failure.
        if (!inflate.Process() || sink.Size() != data.size())
            state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
}

void BM_InflateStreamRead(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Data(set);
    if (data.empty()) {
        state.SkipWithError("no input");
        return;
    }
    std::vector<u8> z = Compressed(set);
    std::vector<u8> out(data.size());
    for (auto _ : state) {
        MemoryStream in(z.data(), i32(z.size()));
        // A new stream per iteration, so its construction and destruction are part of the time.
        InflateStream s(&in, DeflateContainer::kZlib, false);
        u32 done = 0;
        // Asks for the whole output in a single call; a short read counts as a failure even if
        // Read returns true.
        if (!s.Read(out.data(), u32(out.size()), &done) || done != out.size())
            state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
}

void BM_InflateBuffer(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Data(set);
    if (data.empty()) {
        state.SkipWithError("no input");
        return;
    }
    std::vector<u8> z = Compressed(set);
    std::vector<u8> out(data.size());
    // Shared by all iterations, so only the Decode calls are timed and not the object's
    // construction.
    InflateBuffer inflate;
    for (auto _ : state) {
        u64 size = 0;
        if (inflate.Decode(z.data(), z.size(), out.data(), out.size(), DeflateContainer::kZlib, &size) !=
                InflateBuffer::kDecoded ||
            size != out.size())
            state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
}

// The count without output that sizes a document's text before decoding it.
void BM_InflateBufferMeasure(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Data(set);
    if (data.empty()) {
        state.SkipWithError("no input");
        return;
    }
    std::vector<u8> z = Compressed(set);
    InflateBuffer inflate;
    for (auto _ : state) {
        u64 size = 0;
        if (inflate.Measure(z.data(), z.size(), ~0ull, DeflateContainer::kZlib, &size) != InflateBuffer::kDecoded ||
            size != data.size())
            state.SkipWithError("measure failed");
    }
    // Counts uncompressed bytes although none are written, so the rate can be set beside those of
    // the decoders.
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
}

void BM_InflateZlib(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Data(set);
    if (data.empty()) {
        state.SkipWithError("no input");
        return;
    }
    std::vector<u8> z = Compressed(set);
    std::vector<u8> out(data.size());
    for (auto _ : state) {
        // uncompress takes the capacity in size and returns the decoded length in it, so it must
        // be set afresh each time. It also sets up and releases an inflate state on every call.
        uLongf size = uLongf(out.size());
        if (uncompress(out.data(), &size, z.data(), uLong(z.size())) != Z_OK || size != out.size())
            state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
}

void BM_InflateLibdeflate(benchmark::State& state, Set set) {
    const std::vector<u8>& data = Data(set);
    if (data.empty()) {
        state.SkipWithError("no input");
        return;
    }
    std::vector<u8> z = Compressed(set);
    std::vector<u8> out(data.size());
    // Allocated once outside the timed loop. A failed decode doesn't leave the function, so the
    // free after the loop is still reached.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t size = 0;
        // Passing the address of size lets libdeflate accept output shorter than the buffer and
        // report its length, hence the separate comparison.
        if (libdeflate_zlib_decompress(d, z.data(), z.size(), out.data(), out.size(), &size) != LIBDEFLATE_SUCCESS ||
            size != out.size())
            state.SkipWithError("decode failed");
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(i64(state.iterations()) * i64(data.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_InflateProcess, text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateStreamRead, text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateBuffer, text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateBufferMeasure, text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateZlib, text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateLibdeflate, text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateProcess, text100, kText100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateStreamRead, text100, kText100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateBuffer, text100, kText100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateBufferMeasure, text100, kText100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateZlib, text100, kText100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateLibdeflate, text100, kText100)->Unit(benchmark::kMillisecond);
// The measuring benchmark is registered for the two text sets alone.
BENCHMARK_CAPTURE(BM_InflateProcess, binary, kBinary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateStreamRead, binary, kBinary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateBuffer, binary, kBinary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateZlib, binary, kBinary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateLibdeflate, binary, kBinary)->Unit(benchmark::kMillisecond);
// Deflate can't shrink random bytes, so zlib falls back to stored blocks and these runs mostly
// time copying and the checksum, not Huffman decoding.
BENCHMARK_CAPTURE(BM_InflateProcess, random, kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateStreamRead, random, kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateBuffer, random, kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateZlib, random, kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateLibdeflate, random, kRandom)->Unit(benchmark::kMillisecond);
