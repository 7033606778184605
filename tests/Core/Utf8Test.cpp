/*
 * Tests UTF-8 coding, the single-byte code page tables and the buffer converters, with iconv as
 * the independent reference. The helpers wrap the pointer-and-length calls in strings and vectors;
 * FromCodePage and ToUtf32 ask for the size with a null output first, convert, and then compare
 * the two counts. The table, byte and code point tests loop over kPages, so a page added there is
 * covered by all three. DefaultPage changes a default that other code shares: it expects UTF-8 on
 * entry and selects it again at its end.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Utf8.h"

namespace {

struct PageCase {
    u32 page;
    const char* iconvName;
    // Number of bytes with no character, marked 0xFFFF in the forward table. The rest must have a
    // reverse entry: 5 undefined bytes leave 251 mapped ones.
    int undefinedBytes;
    // Number of second-level blocks in the reverse table, one for each high byte among the page's
    // code points. ISO-8859-1 stays within U+00xx and needs one; CP1252 reaches 00, 01, 02, 20 and
    // 21 and needs five.
    int reversePages;
};

const PageCase kPages[] = {
    {CodePage::kIso8859_1, "ISO-8859-1", 0, 1},
    {CodePage::kIso8859_2, "ISO-8859-2", 0, 3},
    {CodePage::kWindows1252, "CP1252", 5, 5},
    {CodePage::kWindows1250, "CP1250", 5, 5},
};

// Converts in one go; false when iconv rejects any of the input.
bool Iconv(const char* to, const char* from, const std::string& in, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    // An EXPECT records the failure and carries on, so the return below is still needed; an ASSERT
    // cannot stand in a function that returns a value.
    EXPECT_NE(cd, (iconv_t)-1) << from << " -> " << to;
    if (cd == (iconv_t)-1)
        return false;
    // Enough for the single characters converted here. Output past 64 bytes would make iconv fail,
    // which the caller could not tell from rejected input.
    char buffer[64];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer;
    size_t dstLeft = sizeof(buffer);
    // iconv moves src and dst as it works, so afterwards dst marks the end of the output and
    // srcLeft counts the bytes not consumed.
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == size_t(-1) || srcLeft != 0)
        return false;
    out->assign(buffer, dst);
    return true;
}

// Eight bytes exceed the longest form, which takes six. A negative value yields "?" and not an
// empty string.
std::string EncodeUtf8(i32 cp) {
    char buf[8];
    i32 n = Utf8::Encode(cp, buf, buf + sizeof(buf));
    return std::string(buf, size_t(n));
}

// The output is a single-byte page, so it needs no more bytes than the UTF-8 input has; the result
// is then cut to the count returned.
std::string ToCodePage(const std::string& utf8, u32 page) {
    std::string out(utf8.size() + 4, '\0');
    i64 n = TextConvert::Utf8ToCodePage(utf8.data(), i64(utf8.size()), out.data(), i64(out.size()), page);
    out.resize(size_t(n));
    return out;
}

std::string FromCodePage(const std::string& bytes, u32 page) {
    // The null output with capacity 0 makes this a sizing call; the second call gets exactly that
    // capacity, so a wrong size shows up as a different count.
    i64 need = TextConvert::CodePageToUtf8(bytes.data(), i64(bytes.size()), nullptr, 0, page);
    std::string out(size_t(need), '\0');
    i64 n = TextConvert::CodePageToUtf8(bytes.data(), i64(bytes.size()), out.data(), need, page);
    EXPECT_EQ(n, need);
    out.resize(size_t(n));
    return out;
}

std::vector<u32> ToUtf32(const std::string& s, u32 page) {
    i64 need = TextConvert::ToUtf32(s.data(), i64(s.size()), nullptr, 0, page);
    // One element more than the capacity passed on, filled with a marker that a write past the end
    // would destroy.
    std::vector<u32> out(size_t(need) + 1, 0xDEAD);
    i64 n = TextConvert::ToUtf32(s.data(), i64(s.size()), out.data(), need, page);
    EXPECT_EQ(n, need);
    EXPECT_EQ(out[size_t(need)], 0xDEADu);  // wrote no more than asked
    out.resize(size_t(n));
    return out;
}

}  // namespace

// Each row also checks where the pointer stops, since callers resume there. For E2 82 AC the
// payload bits give 0x2000 + 0x80 + 0x2C = 0x20AC and an advance of 3; for E2 82 41 the result is
// -1 with an advance of 2, so the A is decoded next.
TEST(Utf8, DecodeCases) {
    struct Case {
        const char* bytes;
        // Given explicitly because the end pointer, not the terminating zero, must stop Decode.
        int length;
        i32 codePoint;
        // Bytes passed over, also on failure. A byte that cannot start a sequence gives 0, so a
        // caller that loops must step over it by itself.
        int advance;
    };
    const Case cases[] = {
        {"A", 1, 'A', 1},
        {"\xC3\xA9", 2, 0xE9, 2},
        {"\x80", 1, -1, 0},                                   // lone continuation byte
        {"\xFE", 1, -1, 0},
        {"\xFF", 1, -1, 0},
        {"\xC3", 1, -1, 1},                                   // end right after the lead
        {"\xE2\x82", 2, -1, 2},                               // end inside the sequence
        {"\xC3" "A", 2, -1, 1},                               // the A is not swallowed
        {"\xE2\x82" "A", 3, -1, 2},
        {"\xE2\x82\xAC", 3, 0x20AC, 3},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
        {"\xC0\x80", 2, 0, 2},                                // overlong forms decode as they are
        {"\xED\xA0\x80", 3, 0xD800, 3},                       // so do surrogates
        {"\xF8\x88\x80\x80\x80", 5, 0x200000, 5},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0x7FFFFFFF, 6},
    };
    for (const Case& c : cases) {
        const char* p = c.bytes;
        EXPECT_EQ(Utf8::Decode(p, c.bytes + c.length), c.codePoint) << c.bytes;
        EXPECT_EQ(p - c.bytes, c.advance) << c.bytes;
    }
    const char* empty = "x";
    // On an empty range Decode returns -1 and leaves the pointer alone; had it moved, the next
    // check would read the terminator instead of 'x'.
    EXPECT_EQ(Utf8::Decode(empty, empty), -1);
    EXPECT_EQ(*empty, 'x');
}

TEST(Utf8, EncodeCases) {
    EXPECT_EQ(EncodeUtf8(0x10FFFF), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(EncodeUtf8(0x7FFFFFFF), "\xFD\xBF\xBF\xBF\xBF\xBF");
    EXPECT_EQ(EncodeUtf8(0), std::string(1, '\0'));
    EXPECT_EQ(EncodeUtf8(-5), "?");
    char one[1] = {'x'};
    // Two bytes are needed and one is there: Encode returns 0 and writes nothing, not even the
    // first byte. The "?" for a negative value needs room too, as the zero-length call below
    // shows.
    EXPECT_EQ(Utf8::Encode(0xE9, one, one + 1), 0);
    EXPECT_EQ(one[0], 'x');
    EXPECT_EQ(Utf8::Encode(-1, one, one), 0);

    // Pairs on both sides of each length change, such as 0x7FF with 2 bytes and 0x800 with 3. For
    // a negative value EncodedSize says 0 although Encode writes one "?", hence the special case
    // in the loop.
    const struct {
        i32 cp;
        i32 size;
    } sizes[] = {{-1, 0},       {0, 1},         {0x7F, 1},      {0x80, 2},       {0x7FF, 2},
                 {0x800, 3},    {0xFFFF, 3},    {0x10000, 4},   {0x1FFFFF, 4},   {0x200000, 5},
                 {0x3FFFFFF, 5}, {0x4000000, 6}, {0x7FFFFFFF, 6}};
    for (const auto& s : sizes) {
        EXPECT_EQ(Utf8::EncodedSize(s.cp), s.size) << std::hex << s.cp;
        EXPECT_EQ(i32(EncodeUtf8(s.cp).size()), s.cp < 0 ? 1 : s.size) << std::hex << s.cp;
    }
}

TEST(Utf8, EncodeDecodeRoundTripAgreesWithIconv) {
    for (i32 cp = 0; cp <= 0x10FFFF; ++cp) {
        std::string bytes = EncodeUtf8(cp);
        const char* p = bytes.data();
        ASSERT_EQ(Utf8::Decode(p, p + bytes.size()), cp);
        ASSERT_EQ(p, bytes.data() + bytes.size());
        // Surrogates round-trip through Encode and Decode above, but iconv rejects them, so there
        // is nothing to compare.
        if (cp >= 0xD800 && cp < 0xE000)
            continue;
        // Compares everything up to 0x800, then multiples of 0x1000 only.
        if ((cp & 0xFFF) != 0 && cp > 0x800)
            continue;  // iconv is slow: sample the upper planes
        // The bytes of this integer are passed as UTF-32LE, which presumes a little-endian
        // machine.
        u32 wide = u32(cp);
        std::string fromIconv;
        ASSERT_TRUE(Iconv("UTF-8", "UTF-32LE", std::string(reinterpret_cast<char*>(&wide), 4), &fromIconv));
        ASSERT_EQ(bytes, fromIconv) << std::hex << cp;
    }
    // Samples the range beyond Unicode: 1114112 takes four bytes, 3342337 five, 90243112 six. The
    // step after 812188012 is 2436564037, which still fits in u32 and ends the loop without
    // wrapping.
    for (u32 cp = 0x110000; cp < 0x80000000u; cp = cp * 3 + 1) {
        std::string bytes = EncodeUtf8(i32(cp));
        const char* p = bytes.data();
        ASSERT_EQ(Utf8::Decode(p, p + bytes.size()), i32(cp));
    }
}

TEST(CodePage, TablesAreExactInverses) {
    for (const PageCase& pc : kPages) {
        const u16* fwd = CodePage::ForwardTable(pc.page);
        const i16* rev = CodePage::ReverseTable(pc.page);
        ASSERT_TRUE(fwd && rev);
        int undefined = 0;
        for (int b = 0; b < 256; ++b) {
            if (b < 0x80) {
                EXPECT_EQ(fwd[b], b);
            }
            if (fwd[b] == 0xFFFF) {
                ++undefined;
            } else {
                EXPECT_EQ(CodePage::ReverseLookup(rev, fwd[b]), b);
            }
        }
        EXPECT_EQ(undefined, pc.undefinedBytes) << pc.iconvName;
        int pages = 0, mapped = 0;
        for (int i = 0; i < 256; ++i) {
            if (rev[i] < 0)
                continue;
            // The first 256 entries hold either a negative value or the offset of a 256-entry
            // block. Blocks are packed in order, so the offsets must run 256, 512, 768 and so on.
            EXPECT_EQ(rev[i], 256 + pages * 256) << pc.iconvName;
            ++pages;
            for (int j = 0; j < 256; ++j)
                mapped += rev[rev[i] + j] >= 0;
        }
        EXPECT_EQ(pages, pc.reversePages) << pc.iconvName;
        // The lookups above prove that each defined byte is found again; this count proves that
        // the reverse table holds no further entries.
        EXPECT_EQ(mapped, 256 - pc.undefinedBytes) << pc.iconvName;
    }
    EXPECT_EQ(CodePage::ForwardTable(CodePage::kUtf8), nullptr);
    EXPECT_EQ(CodePage::ReverseTable(6), nullptr);
}

TEST(CodePage, EveryByteMatchesIconv) {
    for (const PageCase& pc : kPages) {
        for (int b = 0; b < 256; ++b) {
            std::string byte(1, char(b));
            std::string expected;
            // iconv's refusal marks an undefined byte, for which the converters must give "?".
            if (!Iconv("UTF-8", pc.iconvName, byte, &expected))
                expected = "?";
            ASSERT_EQ(FromCodePage(byte, pc.page), expected) << pc.iconvName << " byte " << b;
            std::vector<u32> wide = ToUtf32(byte, pc.page);
            ASSERT_EQ(wide.size(), 1u);
            ASSERT_EQ(EncodeUtf8(i32(wide[0])), expected) << pc.iconvName << " byte " << b;
        }
    }
}

TEST(CodePage, EveryBmpCodePointMatchesIconv) {
    for (const PageCase& pc : kPages) {
        iconv_t cd = iconv_open(pc.iconvName, "UTF-8");
        ASSERT_NE(cd, (iconv_t)-1);
        for (i32 cp = 0; cp <= 0xFFFF; ++cp) {
            if (cp >= 0xD800 && cp < 0xE000)
                continue;
            std::string utf8 = EncodeUtf8(cp);
            char out[8];
            char* src = utf8.data();
            size_t srcLeft = utf8.size();
            char* dst = out;
            size_t dstLeft = sizeof(out);
            // Null arguments put the shared descriptor back in its initial state, so a rejected
            // character cannot affect the next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
            std::string expected = rc == size_t(-1) ? std::string("?") : std::string(out, dst);
            ASSERT_EQ(ToCodePage(utf8, pc.page), expected) << pc.iconvName << " U+" << std::hex << cp;
            u32 wide = u32(cp);
            // The capacity passed is 1, so the 'x' behind it must survive.
            char one[2] = {0, 'x'};
            ASSERT_EQ(TextConvert::FromUtf32(&wide, 1, one, 1, pc.page), 1);
            ASSERT_EQ(std::string(one, 1), expected) << pc.iconvName << " U+" << std::hex << cp;
            ASSERT_EQ(one[1], 'x');
        }
        iconv_close(cd);
    }
}

TEST(CodePage, EdgeCases) {
    std::vector<u32> grin = ToUtf32("\xF0\x9F\x98\x80", CodePage::kUtf8);
    // ToUtf32 turns a character above U+FFFF into one '?', while FromUtf32 writes such a value as
    // four bytes.
    EXPECT_EQ(grin, std::vector<u32>{'?'});
    EXPECT_EQ(FromCodePage("\x80", CodePage::kWindows1252), "\xE2\x82\xAC");
    EXPECT_EQ(FromCodePage("\x80", CodePage::kIso8859_1), "\xC2\x80");
    EXPECT_EQ(ToCodePage("\xE2\x82\xAC", CodePage::kIso8859_2), "?");
    EXPECT_EQ(ToCodePage("\xE2\x82\xAC", CodePage::kWindows1250), "\x80");
    EXPECT_EQ(FromCodePage("a\x81z", CodePage::kWindows1252), "a?z");
    // Broken sequences become one "?" each and never swallow the next character.
    EXPECT_EQ(ToCodePage("\xC3" "A\x80" "B\xE9!", CodePage::kIso8859_1), "?A?B?!");
    // The six results are the lone C3, A, the cut E2 82, the character above U+FFFF, z, and the C3
    // cut off by the end.
    EXPECT_EQ(ToUtf32("\xC3" "A\xE2\x82" "\xF0\x9F\x98\x80" "z\xC3", CodePage::kUtf8),
              (std::vector<u32>{'?', 'A', '?', '?', 'z', '?'}));
}

TEST(CodePage, DefaultPage) {
    EXPECT_EQ(CodePage::GetDefault(), CodePage::kUtf8);  // start-up selected UTF-8
    CodePage::SetDefault(CodePage::kWindows1252);
    EXPECT_EQ(CodePage::Resolve(CodePage::kDefault), CodePage::kWindows1252);
    EXPECT_EQ(FromCodePage("\x80", CodePage::kDefault), "\xE2\x82\xAC");
    // Page 0 selects UTF-8 again. Without this call the changed default would leak into later
    // tests.
    CodePage::SetDefault(0);
    EXPECT_EQ(CodePage::GetDefault(), CodePage::kUtf8);
    // A lone 0x80 is not valid UTF-8 yet comes through unchanged, because this page is copied and
    // not checked.
    EXPECT_EQ(FromCodePage("\x80", CodePage::kDefault), "\x80");
}

TEST(TextConvert, SizingAndFullOutput) {
    const u32 wide[] = {'a', 0xE9, 0x20AC, 0x1F600, 0xFFFFFFFFu};
    i64 need = TextConvert::FromUtf32(wide, 5, nullptr, 0, CodePage::kUtf8);
    EXPECT_EQ(need, 1 + 2 + 3 + 4 + 1);
    char out[16];
    EXPECT_EQ(TextConvert::FromUtf32(wide, 5, out, need, CodePage::kUtf8), need);
    EXPECT_EQ(std::string(out, size_t(need)), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80?");
    // A character that does not fit ends the output; nothing after it is squeezed in.
    const u32 wideThenNarrow[] = {0x20AC, 'b'};
    // The first character needs three bytes and has two; 'b' alone would fit, but the result must
    // be 0.
    EXPECT_EQ(TextConvert::FromUtf32(wideThenNarrow, 2, out, 2, CodePage::kUtf8), 0);
    EXPECT_EQ(TextConvert::CodePageToUtf8("\xE9z", 2, out, 1, CodePage::kIso8859_1), 0);
    EXPECT_EQ(TextConvert::CodePageToUtf8("\xE9z", 2, out, 2, CodePage::kIso8859_1), 2);
    EXPECT_EQ(TextConvert::CodePageToUtf8("\xE9z", 2, nullptr, 0, CodePage::kIso8859_1), 3);
    // Code page 1 copies, never past the capacity.
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(TextConvert::CodePageToUtf8("abcdef", 6, out, 4, CodePage::kUtf8), 4);
    EXPECT_EQ(out[4], 'x');
    EXPECT_EQ(TextConvert::CodePageToUtf8("abcdef", 6, nullptr, 0, CodePage::kUtf8), 6);
    // The sizing call returns the input length, 4, for two characters: an upper bound, not the
    // exact count.
    EXPECT_EQ(TextConvert::Utf8ToCodePage("\xC3\xA9\xC3\xA9", 4, nullptr, 0, CodePage::kIso8859_1), 4);
    EXPECT_EQ(TextConvert::Utf8ToCodePage("\xC3\xA9\xC3\xA9", 4, out, 1, CodePage::kIso8859_1), 1);
    EXPECT_EQ(TextConvert::ToUtf32("abc", 3, reinterpret_cast<u32*>(out), 2, CodePage::kUtf8), 2);
    // A null input gives 0 even with a length of 3.
    EXPECT_EQ(TextConvert::ToUtf32(nullptr, 3, nullptr, 0, CodePage::kUtf8), 0);
}
