/*
 * Compares a buffered stream with the stream beneath it, first in random sequences against an
 * unbuffered twin, then in single cases. ModelStream serves as the inner stream: it records read
 * sizes and seeks, and can be set to fail reads or to accept a limited number of bytes, which
 * shows what the buffer passed on. Written bytes may stay pending until a flush, a close or
 * destruction pushes them out. The position Tell reports is the caller's, and after a read the
 * inner stream may stand well beyond it.
 */
#include "IO/BufferedStream.h"

#include <gtest/gtest.h>

#include <random>

#include "IO/MemoryStream.h"
#include "tests/IO/TestStreams.h"

namespace {

// Without the i / 251 term the bytes would repeat every 256, and data misplaced by that distance
// would go unnoticed. With it, byte 0 is 0 and byte 256 is 1.
std::vector<u8> Pattern(size_t n) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = u8(i * 7 + i / 251);
    return v;
}

// Random reads, writes, seeks and the rest on a buffered stream and on a plain one over
// the same bytes must give the same results and leave the same bytes.
TEST(BufferedStreamTest, MatchesAPlainStreamInRandomSequences) {
    for (i32 bufferSize : {1, 7, 64, 8192}) {
        for (u32 seed = 1; seed <= 25; ++seed) {
            // The seed depends only on the two loop values, so the sequence named in a failure
            // trace can be run again.
            std::mt19937 rng(seed * 977 + u32(bufferSize));
            std::vector<u8> start = Pattern(rng() % 3000);
            ModelStream plain(start);
            ModelStream inner(start);
            BufferedStream buffered(&inner, bufferSize);
            // Lengths run from 0 to twice the buffer plus 4, for example 0 to 18 for a buffer of
            // 7, so transfers fall short of the buffer, fill it and exceed it.
            i32 maxRun = bufferSize * 2 + 5;
            for (i32 step = 0; step < 200; ++step) {
                SCOPED_TRACE(testing::Message() << "size " << bufferSize << " seed " << seed << " step " << step);
                u32 op = rng() % 10;
                if (op <= 2) {
                    u32 n = rng() % u32(maxRun);
                    // The extra byte keeps the vectors from being empty when n is 0.
                    std::vector<u8> a(n + 1), b(n + 1);
                    u32 da = 0, db = 0;
                    ASSERT_EQ(plain.Read(a.data(), n, &da), buffered.Read(b.data(), n, &db));
                    ASSERT_EQ(da, db);
                    ASSERT_EQ(memcmp(a.data(), b.data(), da), 0);
                } else if (op <= 4) {
                    u32 n = rng() % u32(maxRun);
                    std::vector<u8> bytes(n);
                    u8 first = u8(rng());
                    for (u32 i = 0; i < n; ++i)
                        bytes[i] = u8(first + i * 13);
                    u32 da = 0, db = 0;
                    ASSERT_EQ(plain.Write(bytes.data(), n, &da), buffered.Write(bytes.data(), n, &db));
                    ASSERT_EQ(da, db);
                } else if (op == 5) {
                    u32 whence = rng() % 3;
                    i64 span = i64(plain.data.size()) + 20;
                    // Offsets lie between -span and span: with 100 bytes, from -120 to 120. Some
                    // targets fall before the start or beyond the end, and there both streams must
                    // agree as well.
                    i64 offset = i64(rng() % u32(2 * span + 1)) - span;
                    ASSERT_EQ(plain.Seek(offset, whence), buffered.Seek(offset, whence)) << offset << " " << whence;
                } else if (op == 6) {
                    ASSERT_EQ(plain.ReadChar(), buffered.ReadChar());
                } else if (op == 7) {
                    ASSERT_EQ(plain.GetSize(), buffered.GetSize());
                } else if (op == 8) {
                    // One in eight of these steps truncates. The rest flush the buffered stream
                    // alone, since a flush must not change anything the comparison can see.
                    if (rng() % 8 == 0)
                        ASSERT_EQ(plain.Truncate(), buffered.Truncate());
                    else
                        ASSERT_TRUE(buffered.Flush());
                } else {
                    ASSERT_EQ(plain.IsAtEnd(), buffered.IsAtEnd());
                }
                // Compared after every step, so a drifting position shows at the operation that
                // caused it.
                ASSERT_EQ(plain.Tell(), buffered.Tell());
            }
            ASSERT_TRUE(buffered.Flush());
            ASSERT_EQ(plain.data, inner.data);
        }
    }
}

TEST(BufferedStreamTest, ReadsAheadAndSkipsInsideTheBuffer) {
    ModelStream inner(Pattern(20000));
    BufferedStream b(&inner, 8192);
    EXPECT_EQ(b.GetFlags(), inner.GetFlags() | Stream::kSelfBuffered);
    u8 c;
    u32 done;
    ASSERT_TRUE(b.Read(&c, 1, &done));
    // Reading one byte fills the whole buffer, which leaves 8,191 bytes read ahead.
    EXPECT_EQ(inner.readSizes, (std::vector<u32>{8192}));
    EXPECT_EQ(b.GetReadAhead(), 8191);
    // From 1 to 101 stays within the bytes read ahead, so the inner stream need not move.
    ASSERT_TRUE(b.Seek(100, Stream::kSeekCur));
    EXPECT_TRUE(inner.seeks.empty());
    EXPECT_EQ(b.Tell(), 101);
    EXPECT_EQ(b.ReadChar(), Pattern(20000)[101]);
    // Backwards: the inner stream is put back where the logical position is.
    ASSERT_TRUE(b.Seek(-1, Stream::kSeekCur));
    EXPECT_EQ(inner.seeks.size(), 2u);
    EXPECT_EQ(inner.pos, 101u);
    EXPECT_EQ(b.Tell(), 101);
}

TEST(BufferedStreamTest, WriteAfterReadLandsAtTheLogicalPosition) {
    ModelStream inner(std::vector<u8>(100, '.'));
    BufferedStream b(&inner, 64);
    u8 buf[10];
    u32 done;
    // The buffer reads ahead of these 10 bytes, so the write below must land at 10 and not where
    // the inner stream has got to.
    ASSERT_TRUE(b.Read(buf, 10, &done));
    ASSERT_TRUE(b.Write("HELLO", 5, &done));
    ASSERT_TRUE(b.Flush());
    EXPECT_EQ(inner.Text().substr(8, 9), "..HELLO..");
    EXPECT_EQ(b.Tell(), 15);
}

TEST(BufferedStreamTest, LargeTransfersAreExact) {
    std::vector<u8> data = Pattern(50000);
    ModelStream inner(data);
    BufferedStream b(&inner, 8192);
    std::vector<u8> out(50000);
    u32 done;
    // The short read leaves 8,189 bytes in the buffer, so the long one has to join those with
    // bytes fetched from the inner stream.
    ASSERT_TRUE(b.Read(out.data(), 3, &done));
    ASSERT_TRUE(b.Read(out.data() + 3, 49997, &done));
    EXPECT_EQ(done, 49997u);
    EXPECT_EQ(out, data);

    ModelStream sink;
    BufferedStream w(&sink, 100);
    ASSERT_TRUE(w.Write(data.data(), 30, &done));
    // This is far larger than the buffer, and the 30 pending bytes must still reach the sink ahead
    // of it.
    ASSERT_TRUE(w.Write(data.data() + 30, 49970, &done));
    EXPECT_EQ(done, 49970u);
    ASSERT_TRUE(w.Flush());
    EXPECT_EQ(sink.data, data);
}

TEST(BufferedStreamTest, PendingBytesReachTheInnerStream) {
    // Declared outside the block because the buffered stream still writes to it while being
    // destroyed.
    ModelStream inner;
    {
        RefPtr<BufferedStream> b(new BufferedStream(&inner, 64));
        u32 done;
        ASSERT_TRUE(b->Write("pending", 7, &done));
        EXPECT_TRUE(inner.data.empty());
        EXPECT_EQ(b->GetSize(), 7);  // the size counts what is pending
    }
    EXPECT_EQ(inner.Text(), "pending");

    ModelStream inner2;
    {
        // The same for a stream on the stack, which goes without a RefPtr.
        BufferedStream b(&inner2, 64);
        u32 done;
        b.Write("abc", 3, &done);
    }
    EXPECT_EQ(inner2.Text(), "abc");
}

TEST(BufferedStreamTest, CloseDetaches) {
    ModelStream inner(std::string("data"));
    BufferedStream b(&inner, 16);
    u32 done;
    ASSERT_TRUE(b.Write("xy", 2, &done));
    ASSERT_TRUE(b.Close());
    // The two bytes overwrite the start of "data" and leave the rest.
    EXPECT_EQ(inner.Text(), "xyta");
    u8 c;
    EXPECT_FALSE(b.Read(&c, 1, &done));
    EXPECT_FALSE(b.Write("z", 1, &done));
    EXPECT_EQ(b.Tell(), -1);
    EXPECT_EQ(b.GetSize(), -1);
    EXPECT_EQ(b.GetFlags(), 0u);
    EXPECT_TRUE(b.Attach(&inner));
    // Closing left the inner stream usable and standing behind the two written bytes, and the new
    // attachment carries on from there.
    EXPECT_EQ(b.Tell(), 2);

    BufferedStream unattached;
    EXPECT_FALSE(unattached.Read(&c, 1, &done));
    EXPECT_EQ(unattached.Tell(), -1);
    BufferedStream zero(&inner, 0);
    EXPECT_EQ(zero.GetFlags(), 0u);
}

TEST(BufferedStreamTest, InnerFailuresAreReportedWithThePartialCount) {
    ModelStream inner;
    inner.writeLimit = 10;
    BufferedStream b(&inner, 8);
    u32 done = 0;
    ASSERT_TRUE(b.Write("0123456", 7, &done));
    // 7 pending and 13 new bytes make 20, of which the inner stream accepts 10.
    EXPECT_FALSE(b.Write("789ABCDEFGHIJ", 13, &done));
    EXPECT_EQ(inner.Text(), "0123456789");
    // done counts bytes of this call only, so the position is the 7 of the first write plus done.
    EXPECT_EQ(b.Tell(), 7 + i64(done));

    // Pending bytes the inner stream refuses keep the stream attached for a retry, and
    // what it took partly is not written twice.
    ModelStream partial;
    partial.writeLimit = 2;
    BufferedStream p(&partial, 8);
    ASSERT_TRUE(p.Write("abcde", 5, &done));
    EXPECT_FALSE(p.Close());
    EXPECT_EQ(p.GetFlags() & Stream::kOpen, Stream::kOpen);
    // The inner stream took "ab" of the five bytes, which leaves 3.
    EXPECT_EQ(p.GetPending(), 3);
    // With the limit lifted, the second Close sends only "cde"; sending everything again would
    // give "ababcde".
    partial.writeLimit = ~0ull;
    EXPECT_TRUE(p.Close());
    EXPECT_EQ(partial.Text(), "abcde");

    ModelStream failing(std::string("abcdef"));
    failing.failReads = true;
    BufferedStream r(&failing, 4);
    u8 buf[8];
    EXPECT_FALSE(r.Read(buf, 8, &done));
    // done held 5 from the write above, so 0 shows that a failed read sets it too.
    EXPECT_EQ(done, 0u);
}

TEST(BufferedStreamTest, UnseekableInnerStream) {
    ModelStream inner(std::string("hello world"), false);
    BufferedStream b(&inner, 4);
    EXPECT_EQ(b.Tell(), -1);
    EXPECT_EQ(b.ReadChar(), 'h');
    char out[16];
    u32 done;
    // Only 10 of the 16 bytes are there: a read cut short by the end succeeds, and done tells how
    // many arrived.
    ASSERT_TRUE(b.Read(out, 16, &done));
    EXPECT_EQ(std::string(out, done), "ello world");
    EXPECT_FALSE(b.Seek(0, Stream::kSeekSet));
    EXPECT_EQ(b.Tell(), -1);
}

TEST(BufferedStreamTest, OverAMemoryStreamReadsCharacters) {
    MemoryStream m = MemoryStream::FromCString("a\"b");
    // A buffer of 2 for 3 characters forces a refill in the middle of the text.
    BufferedStream b(&m, 2);
    std::string got;
    for (i32 c = b.ReadChar(); c >= 0; c = b.ReadChar())
        got += char(c);
    EXPECT_EQ(got, "a\"b");
    // ReadChar ran four times, but the last call met the end and does not count.
    EXPECT_EQ(b.GetCharCount(), 3);
    EXPECT_TRUE(b.IsAtEnd());
}

}  // namespace
