#include "IO/Crc32Stream.h"

#include <gtest/gtest.h>

#include "tests/IO/ZipTestTools.h"

using namespace ZipTest;

// Read and write paths, in pieces of any size, give the field's CRC-32 of the bytes.
TEST(Crc32StreamTest, MatchesTheFieldsCrc) {
    TempDir dir;
    const std::pair<const char*, Bytes> inputs[] = {
        {"empty", {}}, {"abc", {'a', 'b', 'c'}}, {"binary", CodecTest::Binary(300000, 1)}};
    for (const auto& [what, data] : inputs) {
        WriteFileBytes(dir / "in", data);
        std::string expected =
            Capture("python3 -c \"import zlib,sys;print('%08x'%zlib.crc32(open(sys.argv[1],'rb').read()))\" " + dir / "in");
        for (u32 piece : {1u, 7u, 4096u, 1u << 20}) {
            SCOPED_TRACE(std::string(what) + " in pieces of " + std::to_string(piece));
            ModelStream source(data);
            Crc32Stream reading(&source);
            bool ok;
            EXPECT_TRUE(ReadToEnd(reading, piece, &ok) == data);
            ModelStream sink;
            Crc32Stream writing(&sink);
            for (size_t at = 0; at < data.size(); at += piece) {
                u32 n = u32(std::min<size_t>(piece, data.size() - at)), done = 0;
                ASSERT_TRUE(writing.Write(data.data() + at, n, &done));
            }
            EXPECT_TRUE(sink.data == data);
            char hex[2][9];
            snprintf(hex[0], 9, "%08x", reading.GetCrc());
            snprintf(hex[1], 9, "%08x", writing.GetCrc());
            EXPECT_EQ(hex[0], expected);
            EXPECT_EQ(hex[1], expected);
        }
    }
}

TEST(Crc32StreamTest, InnerStreamBehaviour) {
    // Seeking moves the inner stream and leaves the checksum alone.
    ModelStream source(std::string("abcdef"));
    Crc32Stream s(&source);
    EXPECT_EQ(s.GetFlags(), source.GetFlags());
    u8 b[3];
    u32 done;
    ASSERT_TRUE(s.Read(b, 3, &done));
    EXPECT_EQ(s.GetCrc(), 0x352441C2u);
    ASSERT_TRUE(s.Seek(0, Stream::kSeekSet));
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_EQ(s.GetCrc(), 0x352441C2u);
    // Every byte offered counts, even those a failing inner stream refused.
    ModelStream narrow;
    narrow.writeLimit = 1;
    ASSERT_TRUE(s.Attach(&narrow));
    EXPECT_EQ(s.GetCrc(), 0u);
    EXPECT_FALSE(s.Write("abc", 3, &done));
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(s.GetCrc(), 0x352441C2u);
    // Closed, it forgets the inner stream: a sink that takes everything, but cannot read.
    EXPECT_TRUE(s.Close());
    EXPECT_EQ(s.GetInner(), nullptr);
    EXPECT_TRUE(s.Write("x", 1, &done));
    EXPECT_EQ(done, 1u);
    EXPECT_FALSE(s.Read(b, 1, &done));
}
