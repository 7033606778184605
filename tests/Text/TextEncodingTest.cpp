/*
 * Checks that text survives the trip into encoded bytes and back, and that the bytes themselves
 * are exact. Encoded runs the stream writer and Decoded the decoder, while Joined builds the
 * expected text without either. Tables of literal bytes pin what a round trip can't show, since an
 * encoder and a decoder wrong in the same way would still agree. The last test gives the writer
 * sinks with too little room and expects the failure to reach the caller.
 */
#include "Text/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IO/MemoryStream.h"
#include "tests/Text/TestStreams.h"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<u8>;

// The write is checked with EXPECT_TRUE because the fatal ASSERT macros need a function returning
// void. After a failed write the bytes so far are still returned and compared.
Bytes Encoded(const std::vector<std::string>& lines, u32 encoding, u32 lineEndMode) {
    Array<String> strings;
    for (const std::string& l : lines)
        strings.PushBack(String::FromChars(l.data(), i32(l.size())));
    MemoryStream out;
    EXPECT_TRUE(TextEncoding::WriteLines(out, strings, encoding, lineEndMode));
    return Bytes(out.GetData(), out.GetData() + out.GetSize());
}

// The result is built from the length and not up to a terminator, so zero bytes inside a decoded
// text, as in "abc\0defg", reach the comparison.
std::string Decoded(const Bytes& bytes, u32* encoding) {
    String text;
    *encoding = TextEncoding::Decode(bytes.data(), i32(bytes.size()), text);
    return std::string(text.CStr(), size_t(text.Length()));
}

// lineEndMode indexes the array unchecked and must be 0, 1 or 2. A break goes before every line
// but the first, so {"a", ""} in mode 1 gives "a\r\n" and {""} gives an empty text.
std::string Joined(const std::vector<std::string>& lines, u32 lineEndMode) {
    const char* ends[] = {"\n", "\r\n", "\r"};
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += ends[lineEndMode];
        out += lines[i];
    }
    return out;
}

// Texts mostly of ASCII, as a guess without a mark needs; each with characters of two,
// three and four bytes.
const std::vector<std::vector<std::string>> kTexts = {
    {"plain ascii", "", "second line", "last"},
    {"h\xc3\xa9llo w\xc3\xb6rld and more text", "price 5 \xe2\x82\xac each, plus tax"},
    {"astral \xf0\x9f\x98\x80 smile and \xf0\x90\x8d\x88 gothic", "max \xf4\x8f\xbf\xbf here", ""},
    {""},
};

// Every text in every encoding with every line end: the stream writer and the whole-text
// encoder agree, and decoding gives the text and the encoding back.
TEST(TextEncodingTest, EveryEncodingAndLineEndRoundTrips) {
    for (const auto& lines : kTexts) {
        for (u32 enc = 0; enc < TextEncoding::kEncodingCount; ++enc) {
            for (u32 mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(testing::Message() << "text \"" << lines[0] << "\" encoding " << enc << " mode " << mode);
                Bytes written = Encoded(lines, enc, mode);
                std::string joined = Joined(lines, mode);
                Array<u8> whole;
                TextEncoding::EncodeText(String::FromChars(joined.data(), i32(joined.size())), enc, whole);
                // The writer adds the breaks itself, while the joined text already holds them.
                // Equality therefore also shows that breaks are encoded like the text and that
                // none follows the last line.
                EXPECT_EQ(written, Bytes(whole.begin(), whole.end()));
                u32 detected = 99;
                std::string back = Decoded(written, &detected);
                // The mark written for some encodings must be consumed by decoding; left in, it
                // would show here as extra bytes at the front.
                EXPECT_EQ(back, joined);
                // An empty text without a mark is indistinguishable from empty UTF-8.
                u32 expected = joined.empty() && (enc == 2 || enc == 4) ? 0 : enc;
                EXPECT_EQ(detected, expected);
            }
        }
    }
}

// The surrogate bytes follow from U+1F600: less 0x10000 it is 0xF600, whose upper ten bits 0x3D
// give the unit D83D and lower ten 0x200 give DE00. Encoding 2 stores these as 3D D8 00 DE,
// encoding 4 as D8 3D DE 00.
TEST(TextEncodingTest, BytesOfMarksLineEndsAndWideCharacters) {
    struct Case {
        std::vector<std::string> lines;
        u32 encoding, mode;
        Bytes bytes;
    };
    // A malformed run counts once: the cut-off E2 82 and the five-byte form each give a single
    // U+FFFD. Literals such as "a\xff" "b" are split because b is a hex digit and would otherwise
    // join the escape.
    const Case cases[] = {
        {{"a", "b", "c"}, 3, 1, {0xFF, 0xFE, 'a', 0, 0x0D, 0, 0x0A, 0, 'b', 0, 0x0D, 0, 0x0A, 0, 'c', 0}},
        {{"a", "b"}, 5, 2, {0xFE, 0xFF, 0, 'a', 0, 0x0D, 0, 'b'}},
        {{"a", "b"}, 1, 0, {0xEF, 0xBB, 0xBF, 'a', 0x0A, 'b'}},
        {{"a", "b"}, 0, 7, {'a', 'b'}},  // an unknown mode has no line end
        {{"\xe2\x82\xac"}, 2, 0, {0xAC, 0x20}},
        {{"\xf0\x9f\x98\x80"}, 2, 0, {0x3D, 0xD8, 0x00, 0xDE}},
        {{"\xf0\x9f\x98\x80"}, 4, 0, {0xD8, 0x3D, 0xDE, 0x00}},
        // Not UTF-8, or past U+10FFFF: U+FFFD in 16 bits, the bytes as they are in UTF-8.
        {{"a\xff" "b"}, 2, 0, {'a', 0, 0xFD, 0xFF, 'b', 0}},
        {{"\xe2\x82"}, 4, 0, {0xFF, 0xFD}},
        {{"\xf8\x88\x80\x80\x80"}, 2, 0, {0xFD, 0xFF}},
        {{"a\xff" "b"}, 0, 0, {'a', 0xFF, 'b'}},
        // A lone surrogate kept by decoding goes back as its unit.
        {{"\xed\xa0\x80" "A"}, 2, 0, {0x00, 0xD8, 'A', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.encoding << " mode " << c.mode << " " << c.lines[0]);
        EXPECT_EQ(Encoded(c.lines, c.encoding, c.mode), c.bytes);
    }
}

TEST(TextEncodingTest, DecodingChoosesByMarkOrByZeroBytes) {
    struct Case {
        Bytes bytes;
        std::string text;
        u32 encoding;
    };
    // Zeros at odd offsets select encoding 2, at even offsets 4; zeros at both, or one among eight
    // bytes, leave 0. An odd last byte of 16-bit input is dropped, so 41 00 42 gives "A". The s
    // suffix keeps the text past its first zero, where a plain literal would end.
    const Case cases[] = {
        {{}, "", 0},
        {{'A'}, "A", 0},
        {{'h', 0xC3, 0xA9, '\n', 'x'}, "h\xc3\xa9\nx", 0},
        {{0xEF, 0xBB, 0xBF}, "", 1},
        {{0xEF, 0xBB, 0xBF, 'a', 0}, "a\0"s, 1},  // a mark decides even against the zeros
        {{0xFE, 0xFF}, "", 5},
        {{0xFF, 0xFE}, "", 3},
        {{0xFF, 0xFE, 'a'}, "", 3},
        {{0x41, 0, 0x42, 0}, "AB", 2},
        {{0, 0x41, 0, 0x42}, "AB", 4},
        {{0x41, 0, 0x42}, "A", 2},
        {{0, 0, 0, 0}, "\0\0\0\0"s, 0},
        {{'a', 'b', 'c', 0, 'd', 'e', 'f', 'g'}, "abc\0defg"s, 0},
        {{0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\xf0\x9f\x98\x80", 3},
        {{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xf0\x9f\x98\x80", 5},
        // Lone and reversed surrogates stay, each as its own sequence.
        {{0xFF, 0xFE, 0x00, 0xD8, 'A', 0}, "\xed\xa0\x80" "A", 3},
        {{0xFF, 0xFE, 0x00, 0xDC, 0x00, 0xD8}, "\xed\xb0\x80\xed\xa0\x80", 3},
        {{0xFF, 0xFE, 'a', 0, 0x3D, 0xD8}, "a\xed\xa0\xbd", 3},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        u32 encoding = 99;
        EXPECT_EQ(Decoded(c.bytes, &encoding), c.text) << "case " << i;
        EXPECT_EQ(encoding, c.encoding) << "case " << i;
    }
}

// Any 16-bit file read in and written out in its own encoding comes back unit for unit,
// whatever its surrogates.
TEST(TextEncodingTest, SixteenBitFilesComeBackUnitForUnit) {
    // The list holds true pairs (D800 DC00 and DBFF DFFF), a reversed pair, D834 parted from DD1E
    // by a letter, and a high surrogate at the very end. The genuine FFFD must come back too, so
    // it can't serve as a sign of bad input.
    const std::vector<u32> units = {'a', 0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0xDC00, 0xD800, 0xD834, 'b', 0xDD1E,
                                    0xFFFD, 0xFFFF, 0, 0x0100, 0xE000, 0xD800};
    for (u32 enc : {TextEncoding::kUtf16LeBom, TextEncoding::kUtf16BeBom}) {
        Bytes file = enc == TextEncoding::kUtf16LeBom ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
        for (u32 u : units) {
            // The cast keeps the low eight bits: D834 splits into lo 34 and hi D8, stored as 34 D8
            // or D8 34.
            u8 lo = u8(u), hi = u8(u >> 8);
            file.push_back(enc == TextEncoding::kUtf16LeBom ? lo : hi);
            file.push_back(enc == TextEncoding::kUtf16LeBom ? hi : lo);
        }
        String text;
        ASSERT_EQ(TextEncoding::Decode(file.data(), i32(file.size()), text), enc);
        Array<u8> back;
        TextEncoding::EncodeText(text, enc, back);
        EXPECT_EQ(Bytes(back.begin(), back.end()), file) << enc;
    }
}

TEST(TextEncodingTest, WriterReportsAFailedWrite) {
    Array<String> lines;
    for (int i = 0; i < 2000; ++i)
        lines.PushBack(String("a line of text that fills the buffer"));
    LimitedSink roomy(1 << 20);
    EXPECT_TRUE(TextEncoding::WriteLines(roomy, lines, TextEncoding::kUtf16LeBom, TextEncoding::kLineEndCrLf));
    // Each line takes 72 bytes and each break 4, so with the mark the output is 2 + 2000 * 72 +
    // 1999 * 4 = 151,998 bytes, more than any of these rooms.
    for (u32 room : {0u, 1u, 100u, 9000u, 50000u}) {
        LimitedSink tight(room);
        EXPECT_FALSE(TextEncoding::WriteLines(tight, lines, TextEncoding::kUtf16LeBom, TextEncoding::kLineEndCrLf))
            << room;
    }
    // With no lines and no mark there is nothing to write, so even a sink without room succeeds.
    // The mark alone is enough to make the second call fail.
    LimitedSink none(0);
    Array<String> empty;
    EXPECT_TRUE(TextEncoding::WriteLines(none, empty, TextEncoding::kUtf8, 0));
    EXPECT_FALSE(TextEncoding::WriteLines(none, empty, TextEncoding::kUtf8Bom, 0));
}

}  // namespace
