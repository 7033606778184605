/*
 * Checks how a String is stored in a stream, either as a four-byte length followed by its bytes or
 * as quoted text with escapes. Round trips run through MemoryStream, while ModelStream supplies
 * short reads, write limits and lengths that do not match the data. A failed read must leave the
 * target String as it was, which the tests show by filling it with "kept" first. Reads must also
 * stop exactly after their own item, so that whatever follows in the stream can be read next.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Core/String.h"
#include "IO/MemoryStream.h"
#include "IO/StringStream.h"
#include "tests/IO/TestStreams.h"
#include "tests/MemoryScan.h"

namespace {

// Builds stored text by hand, with the length in the host's byte order. The length is independent
// of the bytes, so a caller can claim more than it supplies.
std::string Stored(u32 length, const std::string& bytes) {
    std::string s(reinterpret_cast<const char*>(&length), 4);
    return s + bytes;
}

TEST(StringStreamTest, WriteStoresTheLengthAndTheBytes) {
    MemoryStream m;
    ASSERT_TRUE(StringStream::Write(String("abc"), m));
    ASSERT_TRUE(StringStream::Write(String(), m));
    // The size is 4 + 3 for "abc" plus 4 for the empty String, which is stored as a zero length
    // alone. It is passed explicitly because the expected bytes contain zeros.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.GetData()), m.GetSize()),
              std::string("\x03\x00\x00\x00" "abc" "\x00\x00\x00\x00", 11));
}

TEST(StringStreamTest, RoundTrips) {
    std::mt19937 rng(7);
    // The lengths include both sides of 4096, above which a length is checked against a seekable
    // stream before the text is read.
    for (i32 length : {0, 1, 5, 4095, 4096, 4097, 70000, 300000}) {
        std::string text(size_t(length), ' ');
        for (char& c : text)
            c = char(1 + rng() % 255);
        String s = String::FromChars(text.data(), length);
        MemoryStream m;
        ASSERT_TRUE(StringStream::Serialize(s, m));  // writable: writes
        ASSERT_TRUE(StringStream::Write(s, m));
        m.Rewind();
        // Reading goes through a read-only view: Serialize reads.
        MemoryStream view = MemoryStream::FromBuffer(m.GetData(), m.Size());
        // The first target already holds text, so reading has to replace it, not append to it.
        String a = "old", b;
        ASSERT_TRUE(StringStream::Serialize(a, view)) << length;
        ASSERT_TRUE(StringStream::Read(b, view));
        EXPECT_TRUE(a == s) << length;
        EXPECT_TRUE(b == s) << length;
        EXPECT_TRUE(view.IsAtEnd());
    }
}

TEST(StringStreamTest, ReadsFromStreamsThatDeliverPieces) {
    std::string text(10000, 'p');
    ModelStream s(Stored(10000, text), false);
    // The text arrives in at least 31 pieces, since 30 * 333 is 9990, and they must be gathered
    // into one String.
    s.maxPerRead = 333;
    String out;
    ASSERT_TRUE(StringStream::Read(out, s));
    EXPECT_EQ(out.Length(), 10000);
}

TEST(StringStreamTest, AnEmbeddedNulCutsTheText) {
    MemoryStream m = MemoryStream::FromBuffer("\x05\x00\x00\x00" "ab\0cd", 9);
    String s;
    ASSERT_TRUE(StringStream::Read(s, m));
    EXPECT_EQ(s.Length(), 2);
    EXPECT_EQ(s, "ab");
    // The text ends at the zero byte, yet the stored five bytes are consumed, so a following item
    // would still be found at its start.
    EXPECT_TRUE(m.IsAtEnd());

    std::string big(5000, 'x');
    big[100] = 0;
    ModelStream longer(Stored(5000, big));
    ASSERT_TRUE(StringStream::Read(s, longer));
    EXPECT_EQ(s.Length(), 100);
}

// A stored length is not trusted: reading fails, and the String keeps its text, when the
// length cannot be a String or the stream cannot hold it.
// Short texts are read through a stack buffer, which keeps none of the text afterwards,
// whether the read succeeds or the stream ends early.
TEST(StringStreamTest, ReadLeavesNoTextOnTheStack) {
    if (!MemoryScan::kStackScanApplies)
        GTEST_SKIP() << "the address sanitizer keeps frames on a stack of its own";
    // Being static, the text lies outside the test's own stack frame, where the scan could
    // otherwise mistake it for a leftover.
    static const std::string kSecret = "pass phrase: correct horse battery staple";
    // The second length claims ten bytes more than the stream holds, which covers the path where
    // reading fails midway.
    for (u32 stored : {u32(kSecret.size()), u32(kSecret.size() + 10)}) {
        bool left = MemoryScan::LeavesOnStack(
            [&] {
                ModelStream in(Stored(stored, kSecret));
                String s;
                StringStream::Read(s, in);
            },
            kSecret.data(), kSecret.size());
        EXPECT_FALSE(left) << stored;
    }
}

TEST(StringStreamTest, ForgedLengthsFail) {
    struct Case {
        u32 length;
        u32 bytesPresent;
        bool seekable;
    } cases[] = {
        {0xFFFFFFFFu, 10, true},   // would wrap length + 1
        {0xFFFFFFFFu, 10, false},
        {0x80000000u, 10, true},
        {0x7FFFFFFFu, 10, true},
        {0x7FFFFFFFu, 10, false},  // size unknown: fails when the bytes run out
        {0x40000000u, 100, false},
        {5000, 4999, true},
        {5000, 4999, false},
        {6, 5, true},
        {6, 5, false},
    };
    // The cases missing a single byte, 5000 with 4999 and 6 with 5, lie on either side of the 4096
    // boundary, and run with and without a known stream size.
    for (const Case& c : cases) {
        ModelStream s(Stored(c.length, std::string(c.bytesPresent, 'z')), c.seekable);
        String out = "kept";
        EXPECT_FALSE(StringStream::Read(out, s)) << c.length << " " << c.seekable;
        EXPECT_EQ(out, "kept");
        // A seekable stream is refused before anything is read past the length.
        if (c.seekable && c.length > 4096) {
            // Position 4 means that just the length was read.
            EXPECT_EQ(s.pos, 4u) << c.length;
        }
    }
    // Two bytes cannot fill the four-byte length, so the read fails before there is a length to
    // judge.
    ModelStream truncatedHeader(std::string("\x05\x00", 2));
    String out = "kept";
    EXPECT_FALSE(StringStream::Read(out, truncatedHeader));
    EXPECT_EQ(out, "kept");
}

TEST(StringStreamTest, ShortWritesFail) {
    ModelStream full;
    // The limit falls inside the length here, and inside the text below, where 4 + 3 bytes are
    // needed and 6 are allowed.
    full.writeLimit = 3;
    EXPECT_FALSE(StringStream::Write(String("abc"), full));
    ModelStream almost;
    almost.writeLimit = 6;
    EXPECT_FALSE(StringStream::Write(String("abc"), almost));
    // The quoted form takes five bytes, which a fresh limit of 6 would admit; it fails because the
    // write before has used up part of it.
    EXPECT_FALSE(StringStream::WriteQuoted(String("abc"), almost));
}

TEST(StringStreamTest, QuotedRoundTrip) {
    String text = String("say \"hi\"\\ \x01 tab\t \xC3\xA9");
    MemoryStream m;
    ASSERT_TRUE(StringStream::WriteQuoted(text, m));
    // Quotes, backslashes, control characters and bytes above 127 are written as escapes, so the
    // two bytes of the accented letter become \xc3\xa9.
    EXPECT_EQ(m.ToString(), "\"say \\\"hi\\\"\\\\ \\x01 tab\\t \\xc3\\xa9\"");
    m.Rewind();
    // Escapes are kept as they are: reading gives back the escaped text.
    String read;
    ASSERT_TRUE(StringStream::ReadQuoted(read, m));
    EXPECT_EQ(read, text.Escape());
}

// An escaped quote does not end the text, but a quote after an escaped backslash does: in the
// fourth case the second backslash belongs to the first, so the quote closes and x comes next.
TEST(StringStreamTest, ReadQuoted) {
    struct Case {
        const char* input;
        bool ok;
        const char* text;
        i32 next;  // the character after the closing quote, -1 at the end
    } cases[] = {
        {"\"abc\" rest", true, "abc", ' '},
        {"\"\"", true, "", -1},
        {"\"a\\\"b\"", true, "a\\\"b", -1},
        {"\"a\\\\\"x", true, "a\\\\", 'x'},
        {"\"caf\xC3\xA9\"", true, "caf\xC3\xA9", -1},
        {"abc\"", false, nullptr, 0},
        {"\"unterminated", false, nullptr, 0},
        {"\"ends in escape\\", false, nullptr, 0},
        {"", false, nullptr, 0},
    };
    for (const auto& c : cases) {
        MemoryStream m = MemoryStream::FromCString(c.input);
        String s = "kept";
        ASSERT_EQ(StringStream::ReadQuoted(s, m), c.ok) << c.input;
        if (c.ok) {
            EXPECT_STREQ(s.CStr(), c.text) << c.input;
            // Reading stops right behind the closing quote and consumes nothing more.
            EXPECT_EQ(m.ReadChar(), c.next) << c.input;
        } else {
            EXPECT_EQ(s, "kept");
        }
    }
    // Pushed-back characters are read first.
    MemoryStream m = MemoryStream::FromCString("b\"");
    // Pushback is last in, first out, so the opening quote is pushed after the a in order to be
    // read before it.
    m.UngetChar('a');
    m.UngetChar('"');
    String s;
    ASSERT_TRUE(StringStream::ReadQuoted(s, m));
    EXPECT_EQ(s, "ab");
}

}  // namespace
