#include "IO/ParallelDeflate.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "Core/Heap.h"
#include "Core/JobSystem.h"
#include "Core/ParallelFor.h"
#include "IO/Deflate.h"
#include "tests/Affinity.h"
#include "tests/IO/CodecTestData.h"

using namespace CodecTest;

namespace {

constexpr i32 kPiece = 65536;

Bytes Compress(const Bytes& data, u32 container, bool primed, i32 pieceBytes = kPiece,
               ParallelFor* runner = ParallelFor::Global()) {
    ParallelDeflate::Options options;
    options.container = container;
    options.pieceBytes = pieceBytes;
    options.primed = primed;
    ModelStream sink;
    if (!ParallelDeflate::Compress(data.data(), i64(data.size()), sink, options, runner))
        return {0xBA, 0xD0};
    return sink.data;
}

// Our reader and zlib (raw Deflate, then the big-endian Adler-32 of the whole text) both
// give the text back.
void ExpectBothDecode(const Bytes& stream, const Bytes& data) {
    DecodeResult ours = InflateBytes(stream, DeflateContainer::kAdler);
    EXPECT_TRUE(ours.ok);
    EXPECT_TRUE(ours.out == data);
    ASSERT_GE(stream.size(), 4u);
    Bytes body(stream.begin(), stream.end() - 4), out;
    u32 trailer = u32(stream[stream.size() - 4]) << 24 | u32(stream[stream.size() - 3]) << 16 |
                  u32(stream[stream.size() - 2]) << 8 | stream.back();
    EXPECT_TRUE(ZlibDecompress(body, -15, &out));
    EXPECT_TRUE(out == data);
    EXPECT_EQ(trailer, ZlibAdler(data));
}

// The heap's peak over one compression into sink, above what it held before.
u64 CompressionPeak(const Bytes& data, i32 pieceBytes, ParallelFor* runner, Stream& sink) {
    ParallelDeflate::Options options;
    options.pieceBytes = pieceBytes;
    const HeapStats held = Heap::Global().GetStats(false);
    Heap::Global().ResetStats();
    if (!ParallelDeflate::Compress(data.data(), i64(data.size()), sink, options, runner))
        return ~0ull;
    return Heap::Global().GetStats(false).peakAllocSize - (held.allocBlocks * 16 + held.allocSize);
}

}  // namespace

// Lengths at and around the piece size: one piece exactly, one byte over (a last piece of
// one byte), several pieces and a tail; primed or not, every container decodes.
TEST(ParallelDeflateTest, PiecesJoinIntoOneStreamAtEveryBoundary) {
    struct Case {
        const char* name;
        size_t length;
    };
    const Case cases[] = {
        {"empty", 0}, {"one byte", 1}, {"one piece", kPiece}, {"one byte over", kPiece + 1},
        {"a byte short of two", 2 * kPiece - 1}, {"five and a tail", 5 * kPiece + 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = Text(c.length, 11);
        // Noise in the text makes some blocks stored, others dynamic.
        for (size_t i = 0; i < data.size(); i += 4096)
            for (size_t j = i; j < i + 300 && j < data.size(); ++j)
                data[j] = u8(j * 2654435761u >> 13);
        for (bool primed : {true, false}) {
            SCOPED_TRACE(primed ? "primed" : "unprimed");
            ExpectBothDecode(Compress(data, DeflateContainer::kAdler, primed), data);
            Bytes out;
            EXPECT_TRUE(ZlibDecompress(Compress(data, DeflateContainer::kZlib, primed), 15, &out) && out == data);
            EXPECT_TRUE(ZlibDecompress(Compress(data, DeflateContainer::kRaw, primed), -15, &out) && out == data);
        }
    }
}

// A stretch of noise repeated across a piece boundary and again just after it: with the
// preset history the later piece refers back into the earlier one, so the repeats cost
// next to nothing; without it they are sent again.
TEST(ParallelDeflateTest, PrimedPiecesMatchAcrossTheBoundary) {
    Bytes noise = Random(20000, 5);
    Bytes data = Random(kPiece - 25000, 6);
    data.insert(data.end(), noise.begin(), noise.end());        // ends 5,000 bytes before the boundary
    data.insert(data.end(), noise.begin(), noise.end());        // crosses it
    data.insert(data.end(), noise.begin(), noise.begin() + 9000);  // within the next piece
    Bytes primed = Compress(data, DeflateContainer::kAdler, true);
    Bytes unprimed = Compress(data, DeflateContainer::kAdler, false);
    ExpectBothDecode(primed, data);
    ExpectBothDecode(unprimed, data);
    // The first 45,000 bytes hold all the noise there is.
    EXPECT_LT(primed.size(), kPiece - 25000 + 20000 + 2000u);
    EXPECT_GT(unprimed.size(), primed.size() + 10000);
}

// Primed pieces of text cost little against one stream; the same output on any number of
// workers.
TEST(ParallelDeflateTest, PrimedTextStaysCloseToOneStreamOnAnyRunner) {
    Bytes data = Text(2 << 20, 3);
    Bytes one = DeflateBytes(data, DeflateContainer::kAdler, 9);
    Bytes pieces = Compress(data, DeflateContainer::kAdler, true, 262144);
    ExpectBothDecode(pieces, data);
    EXPECT_LT(double(pieces.size()), double(one.size()) * 1.005);
    JobSystem single;
    ASSERT_TRUE(single.Start(1));
    ParallelFor serial(&single);
    EXPECT_TRUE(Compress(data, DeflateContainer::kAdler, true, 262144, &serial) == pieces);
    EXPECT_TRUE(Compress(data, DeflateContainer::kAdler, true, 262144, nullptr) == pieces);
}

TEST(ParallelDeflateTest, RefusesBadArguments) {
    ModelStream sink;
    ParallelDeflate::Options options;
    u8 byte = 0;
    EXPECT_FALSE(ParallelDeflate::Compress(&byte, -1, sink, options, nullptr));
    EXPECT_FALSE(ParallelDeflate::Compress(nullptr, 5, sink, options, nullptr));
    options.pieceBytes = 0;
    EXPECT_FALSE(ParallelDeflate::Compress(&byte, 1, sink, options, nullptr));
    options.pieceBytes = 1024;
    options.container = DeflateContainer::kGzip;
    EXPECT_FALSE(ParallelDeflate::Compress(&byte, 1, sink, options, nullptr));
}

// A sink that takes some bytes and then refuses.
TEST(ParallelDeflateTest, ReportsAFailingOutput) {
    struct Refusing : Stream {
        u32 left = 1000;
        bool Write(const void*, u32 count, u32* done) override {
            *done = 0;
            if (count > left)
                return false;
            left -= count;
            *done = count;
            return true;
        }
        u32 GetFlags() const override { return kOpen | kWritable; }
    } sink;
    Bytes data = Random(3 * kPiece, 9);
    ParallelDeflate::Options options;
    options.pieceBytes = kPiece;
    EXPECT_FALSE(ParallelDeflate::Compress(data.data(), i64(data.size()), sink, options, ParallelFor::Global()));
}

// The receiver learns the stream's whole length before the first byte and may refuse it;
// a refused stream is told the same length as the accepted one and gets nothing.
TEST(ParallelDeflateTest, TellsTheLengthFirst) {
    Bytes data = Text(3 * kPiece + 5, 8);
    u64 accepted = 0;
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        ModelStream sink;
        u64 told = 0;
        size_t before = 1;
        ParallelDeflate::Options options;
        options.pieceBytes = kPiece;
        options.onSize = [&](u64 bytes) {
            told = bytes;
            before = sink.data.size();
            return accept;
        };
        EXPECT_EQ(ParallelDeflate::Compress(data.data(), i64(data.size()), sink, options, ParallelFor::Global()), accept);
        EXPECT_EQ(before, 0u);
        if (accept) {
            EXPECT_EQ(told, sink.data.size());
            ExpectBothDecode(sink.data, data);
            accepted = told;
        } else {
            EXPECT_EQ(told, accepted);
            EXPECT_TRUE(sink.data.empty());
        }
    }
}

// Pieces go out as they are done: what the compressor holds at its peak does not grow with
// the stream (incompressible pieces, compressed one after another), and the stream is the
// one a receiver told the length first gets.
TEST(ParallelDeflateTest, HoldsNoMorePiecesForALongerStream) {
    u64 peaks[2] = {}, streams[2] = {};
    for (i32 run = 0; run < 2; ++run) {
        Bytes data = Random(size_t(run == 0 ? 8 : 48) * kPiece, 12);
        CountingStream sink;
        peaks[run] = CompressionPeak(data, kPiece, nullptr, sink);
        ASSERT_NE(peaks[run], ~0ull);
        streams[run] = sink.bytes;
        ModelStream told;
        ParallelDeflate::Options options;
        options.pieceBytes = kPiece;
        options.onSize = [](u64) { return true; };
        ASSERT_TRUE(ParallelDeflate::Compress(data.data(), i64(data.size()), told, options, nullptr));
        EXPECT_EQ(told.data, Compress(data, DeflateContainer::kAdler, true, kPiece, nullptr));
        ExpectBothDecode(told.data, data);
    }
    ASSERT_GT(streams[1], streams[0] + 40 * u64(kPiece));
#if defined(TESSARO_SYSTEM_ALLOCATOR)
    (void)peaks;
    GTEST_SKIP() << "the heap figures are the engine's heap's; this build uses the C library's";
#else
    EXPECT_LT(peaks[1], peaks[0] + 2 * u64(kPiece)) << peaks[0];
#endif
}

// With more workers than the processors the process may run on, a group holds two pieces
// per processor, not per worker: on one processor, a stream of 24 pieces holds no more
// compressed pieces at its peak than one of 4 (incompressible pieces of 1 MiB, 8 workers).
TEST(ParallelDeflateTest, HoldsTwoPiecesPerProcessorNotPerWorker) {
#if !defined(__linux__) || defined(TESSARO_SYSTEM_ALLOCATOR)
    GTEST_SKIP() << "a processor affinity and the engine's heap figures are needed";
#else
    constexpr i32 kBigPiece = 1 << 20;
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const cpu_set_t one = FirstProcessors(all, 1);
    struct EightWorkersOnOneProcessor {
        const cpu_set_t& restore;
        EightWorkersOnOneProcessor(const cpu_set_t& one, const cpu_set_t& all) : restore(all) {
            sched_setaffinity(0, sizeof one, &one);
            JobSystem::Global()->Start(8);
        }
        ~EightWorkersOnOneProcessor() {
            JobSystem::Global()->Start(0);
            sched_setaffinity(0, sizeof restore, &restore);
        }
    } workers(one, all);
    ASSERT_EQ(JobSystem::Global()->GetWorkerCount(), 8u);
    u64 peaks[2] = {};
    for (i32 run = 0; run < 2; ++run) {
        CountingStream sink;
        peaks[run] = CompressionPeak(Random(size_t(run == 0 ? 4 : 24) * kBigPiece, 21), kBigPiece,
                                     ParallelFor::Global(), sink);
        ASSERT_NE(peaks[run], ~0ull);
    }
    // Held by every worker alike: its coder, built as it takes its first piece.
    EXPECT_LT(peaks[1], peaks[0] + 4 * u64(kBigPiece)) << peaks[0];
#endif
}

TEST(ParallelDeflateTest, CombinedAdlerEqualsTheWholeSum) {
    Bytes data = Random(300000, 4);
    for (size_t split : {size_t(0), size_t(1), size_t(65521), size_t(65522), size_t(150000), data.size()}) {
        SCOPED_TRACE(split);
        u32 a = Adler32::Update(data.data(), split, 1);
        u32 b = Adler32::Update(data.data() + split, data.size() - split, 1);
        EXPECT_EQ(ParallelDeflate::CombineAdler32(a, b, data.size() - split), ZlibAdler(data));
    }
    // All bytes 0xFF drive both sums to their largest values.
    Bytes ones(200000, 0xFF);
    u32 a = Adler32::Update(ones.data(), 70000, 1);
    u32 b = Adler32::Update(ones.data() + 70000, 130000, 1);
    EXPECT_EQ(ParallelDeflate::CombineAdler32(a, b, 130000), ZlibAdler(ones));
}

// The history may only be set on a fresh stream; a longer one keeps its last 32 KiB.
TEST(ParallelDeflateTest, DictionaryOnlyBeforeInput) {
    Bytes history = Random(40000, 2);
    Bytes data(history.end() - 1000, history.end());
    ModelStream sink;
    Deflate deflate(nullptr, &sink, 9);
    deflate.SetContainer(DeflateContainer::kRaw);
    ASSERT_TRUE(deflate.SetDictionary(history.data(), u32(history.size())));
    i64 written = 0;
    ASSERT_TRUE(deflate.Write(data.data(), i64(data.size()), &written));
    EXPECT_FALSE(deflate.SetDictionary(history.data(), 10));
    ASSERT_TRUE(deflate.Finish());
    EXPECT_LT(sink.data.size(), 50u);
    // zlib with the same last 32 KiB as its dictionary reads it back.
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    ASSERT_EQ(inflateSetDictionary(&z, history.data() + history.size() - 32768, 32768), Z_OK);
    Bytes out(data.size() + 16);
    z.next_in = sink.data.data();
    z.avail_in = uInt(sink.data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    EXPECT_TRUE(out == data);
}

// Input copied out of a source gives the very stream the buffer gives, byte for byte: at
// lengths around the piece, the history and the source's slice, primed or not, in every
// container, on the job system or the calling thread. The source is asked only for
// ranges inside the input.
TEST(ParallelDeflateTest, SourceGivesTheBuffersStream) {
    const size_t lengths[] = {0, 1, 32767, 32769, kPiece, kPiece + 1, 3 * kPiece - 1, 5 * kPiece + 777};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        Bytes data = Text(length, 13);
        for (size_t i = 0; i < data.size(); i += 5000)
            data[i] = u8(i * 2654435761u >> 11);  // noise: stored and dynamic blocks
        bool inside = true;
        ParallelDeflate::Source source = [&data, &inside](i64 offset, i64 n, u8* dst) {
            inside = inside && offset >= 0 && n > 0 && u64(offset + n) <= data.size();
            if (inside)
                memcpy(dst, data.data() + offset, size_t(n));
            return inside;
        };
        const struct {
            u32 container;
            bool primed;
            ParallelFor* runner;
        } runs[] = {
            {DeflateContainer::kAdler, true, ParallelFor::Global()},
            {DeflateContainer::kAdler, true, nullptr},
            {DeflateContainer::kAdler, false, ParallelFor::Global()},
            {DeflateContainer::kRaw, true, ParallelFor::Global()},
            {DeflateContainer::kZlib, false, ParallelFor::Global()},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(testing::Message() << run.container << (run.primed ? " primed" : " unprimed")
                                            << (run.runner ? "" : " serial"));
            ParallelDeflate::Options options;
            options.container = run.container;
            options.pieceBytes = kPiece;
            options.primed = run.primed;
            ModelStream sink;
            ASSERT_TRUE(ParallelDeflate::Compress(source, i64(data.size()), sink, options, run.runner));
            EXPECT_TRUE(sink.data == Compress(data, run.container, run.primed, kPiece, run.runner));
        }
        EXPECT_TRUE(inside);
    }
}

// A source that fails, in any piece, fails the stream before anything is written.
TEST(ParallelDeflateTest, SourceFailureFailsTheStream) {
    Bytes data = Text(4 * kPiece, 14);
    for (i64 failAt : {i64(0), i64(kPiece) - 100, i64(3 * kPiece) + 5}) {
        SCOPED_TRACE(failAt);
        ParallelDeflate::Source source = [&data, failAt](i64 offset, i64 n, u8* dst) {
            if (offset <= failAt && failAt < offset + n)
                return false;
            memcpy(dst, data.data() + offset, size_t(n));
            return true;
        };
        ParallelDeflate::Options options;
        options.pieceBytes = kPiece;
        ModelStream sink;
        EXPECT_FALSE(ParallelDeflate::Compress(source, i64(data.size()), sink, options, ParallelFor::Global()));
        EXPECT_TRUE(sink.data.empty());
    }
    ParallelDeflate::Source unset;
    ModelStream sink;
    EXPECT_FALSE(ParallelDeflate::Compress(unset, 10, sink, ParallelDeflate::Options(), nullptr));
}
