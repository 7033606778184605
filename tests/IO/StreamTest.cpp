/*
 * Checks the character reading, pushback and bulk transfer helpers of Stream against a
 * ModelStream, which can cap the bytes per read, refuse reads or seeks, limit writes, and record
 * the calls it receives. Tests set those knobs, run a helper, then compare the result, the
 * position and the recorded request sizes. The recorded sizes matter as much as the data, since
 * they show how a transfer was split and that empty requests cause no call.
 */
#include "IO/Stream.h"

#include <gtest/gtest.h>

#include "tests/IO/TestStreams.h"

namespace {

TEST(StreamTest, UngetIsLastInFirstOutAndKeepsTheCharacterCount) {
    ModelStream s(std::string("xy"));
    EXPECT_EQ(s.ReadChar(), 'x');
    EXPECT_EQ(s.GetCharCount(), 1);
    s.UngetChar(65);
    s.UngetChar(66);
    // A pushback lowers the count by one, so two of them after one read give 1 - 2 = -1. Reading
    // both back restores 1.
    EXPECT_EQ(s.GetCharCount(), -1);
    EXPECT_EQ(s.ReadChar(), 66);
    EXPECT_EQ(s.ReadChar(), 65);
    EXPECT_EQ(s.GetCharCount(), 1);
    EXPECT_EQ(s.ReadChar(), 'y');
    EXPECT_EQ(s.GetCharCount(), 2);
    // The end delivers -1 and leaves the count alone.
    EXPECT_EQ(s.ReadChar(), -1);
    EXPECT_EQ(s.GetCharCount(), 2);
    // Pushing back the end marker is ignored, so a reader can return whatever ReadChar gave it
    // without checking for the end.
    s.UngetChar(-1);
    EXPECT_EQ(s.GetUngetCount(), 0);
    EXPECT_EQ(s.GetCharCount(), 2);
}

TEST(StreamTest, UngetStackGrowsPastItsInlineRoom) {
    ModelStream s(std::string("z"));
    for (i32 c = 0; c < 12; ++c)
        s.UngetChar(200 + c);
    // The twelve values return in reverse order of pushing. The count goes from 0 to -12 and back
    // to 0, so reading z afterwards makes it 1.
    for (i32 c = 11; c >= 0; --c)
        EXPECT_EQ(s.ReadChar(), 200 + c);
    EXPECT_EQ(s.ReadChar(), 'z');
    EXPECT_EQ(s.GetCharCount(), 1);
}

TEST(StreamTest, ReadCharOfAFailingStreamIsMinusOne) {
    ModelStream s(std::string("abc"));
    s.failReads = true;
    EXPECT_EQ(s.ReadChar(), -1);
    EXPECT_EQ(s.GetCharCount(), 0);
}

TEST(StreamTest, ReadAllOfASeekableStreamStartsAtTheBeginning) {
    ModelStream s(std::string("0123456789"));
    // The position must not matter here: ten bytes come back, not the six after it.
    s.pos = 4;
    Array<u8> out;
    ASSERT_TRUE(Stream::ReadAll(s, out, 3, 0x7FFFFFFF));
    ASSERT_EQ(out.Count(), 10);
    EXPECT_EQ(memcmp(out.Data(), "0123456789", 10), 0);
    // The third argument asks for spare room beyond the data: 10 bytes plus 3 need a capacity of
    // 13, while Count stays 10.
    EXPECT_GE(out.Capacity(), 13);
}

TEST(StreamTest, ReadAllOfAnUnseekableStreamReadsTheRest) {
    std::string text(20000, 'q');
    text[4] = 'A';
    ModelStream s(text, false);
    s.pos = 4;
    // Short reads must not be taken for the end: at 3000 bytes a time, the 19996 remaining bytes
    // need at least seven reads.
    s.maxPerRead = 3000;
    Array<u8> out;
    ASSERT_TRUE(Stream::ReadAll(s, out, 0, 0x7FFFFFFF));
    ASSERT_EQ(out.Count(), 19996);
    EXPECT_EQ(out[0], 'A');
}

TEST(StreamTest, ReadAllRefusesWhatExceedsTheLimit) {
    Array<u8> out;
    out.PushBack(7);
    ModelStream seekable(std::string("0123456789"));
    EXPECT_FALSE(Stream::ReadAll(seekable, out, -1, 100));
    EXPECT_EQ(out.Count(), 1);  // untouched
    EXPECT_FALSE(Stream::ReadAll(seekable, out, 0, 9));
    // The spare room counts toward the limit: 10 + 2 exceeds 11, while 10 + 1 below just fits.
    EXPECT_FALSE(Stream::ReadAll(seekable, out, 2, 11));
    EXPECT_TRUE(Stream::ReadAll(seekable, out, 1, 11));
    ModelStream unseekable(std::string(10000, 'x'), false);
    // With no size to check beforehand, the excess has to be found while reading.
    EXPECT_FALSE(Stream::ReadAll(unseekable, out, 0, 9999));
    ModelStream failing(std::string("abc"), false);
    failing.failReads = true;
    EXPECT_FALSE(Stream::ReadAll(failing, out, 0, 100));
}

TEST(StreamTest, ReadFullyGathersShortDeliveriesAndFailsAtTheEnd) {
    ModelStream s(std::string("0123456789"));
    s.maxPerRead = 3;
    char buffer[10] = {};
    ASSERT_TRUE(Stream::ReadFully(s, buffer, 7));
    EXPECT_EQ(std::string(buffer, 7), "0123456");
    // Each request asks for what is still missing: 7, then 4 after three bytes arrive, then 1.
    EXPECT_EQ(s.readSizes, (std::vector<u32>{7, 4, 1}));
    // Three bytes are left after the first seven, so a request for four fails.
    EXPECT_FALSE(Stream::ReadFully(s, buffer, 4));
    ModelStream failing(std::string("abc"));
    failing.failReads = true;
    EXPECT_FALSE(Stream::ReadFully(failing, buffer, 1));
    EXPECT_TRUE(Stream::ReadFully(failing, buffer, 0));
}

TEST(StreamTest, ExactTransfersTakeOneCallAndFailWhenItFallsShort) {
    ModelStream s(std::string("0123456789"));
    s.maxPerRead = 3;
    char buffer[10] = {};
    EXPECT_TRUE(ReadExact(s, buffer, 3));
    EXPECT_FALSE(ReadExact(s, buffer, 4));  // where ReadFully would go on
    EXPECT_TRUE(ReadExact(s, buffer, 0));
    // The request for zero bytes made no call, so two sizes are recorded.
    EXPECT_EQ(s.readSizes, (std::vector<u32>{3, 4}));
    ModelStream out;
    out.writeLimit = 5;
    EXPECT_TRUE(WriteExact(out, "abc", 3));
    // Three of the five allowed bytes are used up, so two more fit and the write falls short.
    EXPECT_FALSE(WriteExact(out, "def", 3));
    EXPECT_TRUE(WriteExact(out, nullptr, 0));
    EXPECT_EQ(out.writeSizes, (std::vector<u32>{3, 3}));
}

TEST(StreamTest, CopyMovesExactCountsInChunks) {
    ModelStream src(std::vector<u8>(10000, 5));
    ModelStream dst;
    ASSERT_TRUE(Stream::Copy(dst, src, 8193));
    // The chunk is 8192 bytes, so 8193 takes a second read of one byte and does not read past the
    // requested count.
    EXPECT_EQ(src.readSizes, (std::vector<u32>{8192, 1}));
    EXPECT_EQ(dst.data.size(), 8193u);

    ModelStream shortSrc(std::vector<u8>(100, 1));
    ModelStream dst2;
    EXPECT_FALSE(Stream::Copy(dst2, shortSrc, 200));

    ModelStream empty;
    ModelStream dst3;
    // A count of -1 copies until the source ends, so an empty source succeeds without a write,
    // whereas an exact count fails if the source runs out.
    EXPECT_TRUE(Stream::Copy(dst3, empty, -1));
    EXPECT_TRUE(dst3.writeSizes.empty());

    ModelStream all(std::vector<u8>(20000, 9), false);
    all.maxPerRead = 5000;
    ModelStream dst4;
    EXPECT_TRUE(Stream::Copy(dst4, all, -1));
    EXPECT_EQ(dst4.data, all.data);

    ModelStream refusing;
    refusing.writeLimit = 10;
    ModelStream src5(std::vector<u8>(100, 1));
    EXPECT_FALSE(Stream::Copy(refusing, src5, -1));
}

TEST(StreamTest, SkipAndWriteZeros) {
    ModelStream s(std::vector<u8>(10000, 1));
    s.pos = 100;
    EXPECT_TRUE(Stream::Skip(s, 0));
    EXPECT_TRUE(s.readSizes.empty());
    EXPECT_TRUE(s.seeks.empty());
    // A negative count moves back from the current position, here from 100 to 95.
    EXPECT_TRUE(Stream::Skip(s, -5));
    EXPECT_EQ(s.seeks.size(), 1u);
    EXPECT_EQ(s.seeks[0], (std::pair<i64, u32>(-5, Stream::kSeekCur)));
    EXPECT_EQ(s.pos, 95u);
    EXPECT_TRUE(Stream::Skip(s, 9000));
    EXPECT_EQ(s.pos, 9095u);
    EXPECT_FALSE(Stream::Skip(s, 1000));  // the stream ends first

    ModelStream w(std::vector<u8>(20, 0xFF));
    w.pos = 2;
    // Zeros overwrite existing bytes from the position on and then extend the stream: 2 + 10000
    // gives 10002, and the two bytes before stay as they were.
    EXPECT_TRUE(Stream::WriteZeros(w, 10000));
    ASSERT_EQ(w.data.size(), 10002u);
    EXPECT_EQ(w.data[1], 0xFF);
    for (u64 i = 2; i < w.data.size(); ++i)
        ASSERT_EQ(w.data[i], 0) << i;
    // As with Skip, a negative count steps back: 10002 - 2 = 10000.
    EXPECT_TRUE(Stream::WriteZeros(w, -2));
    EXPECT_EQ(w.pos, 10000u);
    w.writeLimit = w.written + 100;
    EXPECT_FALSE(Stream::WriteZeros(w, 200));
}

TEST(StreamTest, BaseDefaults) {
    Stream base;
    u32 done = 1;
    u8 byte;
    EXPECT_FALSE(base.Read(&byte, 1, &done));
    EXPECT_FALSE(base.Write(&byte, 1, &done));
    EXPECT_TRUE(base.Close());
    EXPECT_EQ(base.GetFlags(), 0u);
    EXPECT_FALSE(base.Seek(0, 0));
    EXPECT_EQ(base.Tell(), -1);
    EXPECT_EQ(base.GetSize(), -1);
    // An unknown size and position do not count as the end.
    EXPECT_FALSE(base.IsAtEnd());
    EXPECT_EQ(base.Clone(), nullptr);
    EXPECT_EQ(base.ReadChar(), -1);

    // The size of an unseekable stream is unknown and costs no seek.
    ModelStream unseekable(std::string("abc"), false);
    EXPECT_EQ(unseekable.GetSize(), -1);
    EXPECT_TRUE(unseekable.seeks.empty());

    ModelStream s(std::string("abcdef"));
    s.pos = 2;
    EXPECT_EQ(s.GetSize(), 6);
    // Asking for the size must leave the position where it was.
    EXPECT_EQ(s.pos, 2u);
    EXPECT_FALSE(s.IsAtEnd());
    s.pos = 6;
    EXPECT_TRUE(s.IsAtEnd());
}

}  // namespace
