/*
 * Pushes data through DeflateStream into a ModelStream and decodes what arrives there, covering a
 * stream ended by Close, one ended by its destructor, and an output that stops accepting bytes.
 */
#include "IO/DeflateStream.h"

#include <gtest/gtest.h>

#include "tests/IO/CodecTestData.h"

using namespace CodecTest;

TEST(DeflateStreamTest, WritesOneStream) {
    Bytes data = Text(120000, 91);
    for (u32 container : {DeflateContainer::kAdler, DeflateContainer::kZlib, DeflateContainer::kGzip}) {
        ModelStream sink;
        DeflateStream s(&sink, container, 9);
        EXPECT_EQ(s.GetFlags(), 5u);
        for (size_t at = 0; at < data.size();) {
            // Piece sizes vary with the offset: 1 byte at 0, 2 at 1, 4 at 3, 8 at 7.
            u32 n = u32(std::min<size_t>(1 + at % 5000, data.size() - at));
            u32 done = 0;
            ASSERT_TRUE(s.Write(data.data() + at, n, &done));
            ASSERT_EQ(done, n);
            at += n;
        }
        ASSERT_TRUE(s.Close());
        // A repeated Close succeeds, and the comparisons below would catch any bytes it added.
        EXPECT_TRUE(s.Close());
        DecodeResult r = InflateBytes(sink.data, container);
        EXPECT_TRUE(r.ok && r.out == data) << container;
        // The same bytes as the encoder on its own.
        EXPECT_TRUE(sink.data == DeflateBytes(data, container, 9)) << container;
    }
}

TEST(DeflateStreamTest, DestroyedWithoutCloseStillEndsTheStream) {
    Bytes data = Binary(50000, 92);
    ModelStream sink;
    {
        // The inner scope runs the destructor before the sink is decoded; the sink, declared
        // outside, outlives the stream.
        DeflateStream s(DeflateContainer::kZlib, 6);
        ASSERT_TRUE(s.GetDeflate().SetOutput(&sink));
        u32 done;
        ASSERT_TRUE(s.Write(data.data(), u32(data.size()), &done));
    }
    Bytes out;
    EXPECT_TRUE(ZlibDecompress(sink.data, 15, &out) && out == data);
}

TEST(DeflateStreamTest, FailingOutput) {
    Bytes data = Random(100000, 93);
    ModelStream sink;
    sink.writeLimit = 10;
    DeflateStream s(&sink, DeflateContainer::kRaw, 9);
    u32 done = 0;
    bool wrote = s.Write(data.data(), u32(data.size()), &done);
    bool closed = s.Close();
    // The failure may surface in Write or only in Close, so just one of them has to report it.
    EXPECT_FALSE(wrote && closed);
    EXPECT_FALSE(s.Close() && sink.written > 10);
}
