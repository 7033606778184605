#include "IO/BitStream.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/IO/TestStreams.h"

// Random fields written in one go come back the same, read through sources that deliver
// any number of bytes per read.
TEST(BitStreamTest, FieldsRoundTrip) {
    std::mt19937 rng(5);
    std::vector<std::pair<u32, u32>> fields;
    ModelStream sink;
    BitStream writer(&sink);
    for (int i = 0; i < 20000; ++i) {
        u32 n = rng() % 33;
        u32 v = n == 32 ? u32(rng()) : u32(rng()) & ((1u << n) - 1);
        fields.emplace_back(v, n);
        ASSERT_TRUE(writer.WriteBits(v, n));
    }
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(writer.GetByteCount(), sink.data.size());
    for (u64 piece : {1ull, 3ull, 8ull, 9000ull, ~0ull}) {
        ModelStream source(sink.data);
        source.maxPerRead = piece;
        BitStream reader(&source);
        for (auto [v, n] : fields) {
            u32 got = 0;
            ASSERT_TRUE(reader.ReadBits32(&got, n)) << piece;
            ASSERT_EQ(got, v) << piece << " " << n;
        }
        // The last byte's unused bits, then the end.
        reader.Align();
        u32 extra;
        EXPECT_FALSE(reader.ReadBits(&extra, 1));
    }
}

TEST(BitStreamTest, ReadEdges) {
    ModelStream source(std::vector<u8>{0x78, 0x56, 0x34, 0x12, 0xFF});
    source.maxPerRead = 2;  // the 32-bit read crosses refills
    BitStream reader(&source);
    u32 v = 0;
    ASSERT_TRUE(reader.ReadBits32(&v, 32));
    EXPECT_EQ(v, 0x12345678u);
    ASSERT_TRUE(reader.ReadBits(&v, 3));
    EXPECT_EQ(v, 7u);
    reader.Align();  // drops the other 5 bits of the byte
    EXPECT_FALSE(reader.ReadBits(&v, 1));
    // At the end the bits already taken stay: a 12-bit read of one byte fails, and after
    // it a 4-bit read cannot be satisfied either, but the 8 bits are held.
    ModelStream one(std::vector<u8>{0xA5});
    BitStream r1(&one);
    EXPECT_FALSE(r1.ReadBits(&v, 12));
    ASSERT_TRUE(r1.ReadBits(&v, 8));
    EXPECT_EQ(v, 0xA5u);
    // SkipBuffered moves only over bytes that are buffered.
    ModelStream data(std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    BitStream r2(&data);
    ASSERT_TRUE(r2.ReadBits(&v, 8));
    EXPECT_EQ(r2.Buffered(), 9u);
    EXPECT_FALSE(r2.SkipBuffered(10));
    EXPECT_TRUE(r2.SkipBuffered(4));
    ASSERT_TRUE(r2.ReadBits(&v, 8));
    EXPECT_EQ(v, 6u);
    u8 bytes[3];
    ASSERT_TRUE(r2.ReadBytes(bytes, 3));
    EXPECT_EQ(bytes[2], 9);
    EXPECT_FALSE(r2.ReadBytes(bytes, 2));
    // A failing source fails the read.
    ModelStream broken(std::vector<u8>{1, 2});
    broken.failReads = true;
    BitStream r3(&broken);
    EXPECT_FALSE(r3.ReadBits(&v, 1));
}

TEST(BitStreamTest, WriteEdges) {
    ModelStream sink;
    BitStream writer(&sink);
    ASSERT_TRUE(writer.WriteBits(5, 3));
    EXPECT_TRUE(sink.data.empty());
    ASSERT_TRUE(writer.Align());  // one byte, upper 5 bits zero
    EXPECT_EQ(sink.data, (std::vector<u8>{0x05}));
    // Whole bytes after alignment go out unchanged in one write.
    sink.ClearLog();
    u8 bytes[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(writer.WriteBytes(bytes, 4));
    EXPECT_EQ(sink.writeSizes, (std::vector<u32>{4}));
    // After an odd number of bits they are shifted.
    ASSERT_TRUE(writer.WriteBits(1, 1));
    ASSERT_TRUE(writer.WriteBytes(bytes, 2));
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(sink.data, (std::vector<u8>{0x05, 0x11, 0x22, 0x33, 0x44, 0x23, 0x44, 0x00}));
    EXPECT_EQ(writer.GetByteCount(), 8u);
    // 32 aligned bits are one write of four bytes.
    sink.ClearLog();
    ASSERT_TRUE(writer.WriteBits(0xDEADBEEF, 32));
    EXPECT_EQ(sink.writeSizes, (std::vector<u32>{4}));
    // Switching streams first writes the pending bits to the old one.
    ASSERT_TRUE(writer.WriteBits(3, 2));
    ModelStream other;
    size_t before = sink.data.size();
    ASSERT_TRUE(writer.SetStream(&other));
    EXPECT_EQ(sink.data.size(), before + 1);
    EXPECT_EQ(sink.data.back(), 3);
    EXPECT_EQ(writer.GetByteCount(), 0u);
    // A failed write is reported; Detach without force keeps the stream then.
    other.writeLimit = 0;
    ASSERT_TRUE(writer.WriteBits(1, 1));
    EXPECT_FALSE(writer.WriteBits(0xFFFF, 16));
    EXPECT_FALSE(writer.Detach(false));
    EXPECT_EQ(writer.GetStream(), &other);
    EXPECT_TRUE(writer.Detach(true));
    EXPECT_EQ(writer.GetStream(), nullptr);
}
