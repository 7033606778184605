/*
 * Checks reading, writing and editing of BitmapFont without font files on disk. FixtureWords lays
 * out a small font as 32-bit words, Deflated packs them into a zlib stream and ReadFont feeds that
 * to the reader. Good input is checked field by field, and bad input is made by replacing or
 * cutting words before packing, so that the zlib layer stays valid and the font checks are what is
 * tested. The round trips go through Written and back through ReadFont, and ExpectSameFont
 * compares the two fonts through their getters.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "IO/MemoryStream.h"
#include "Image/BitmapFont.h"

namespace {

// memcpy takes the bit pattern without breaking the aliasing rules: 1.0f gives 0x3F800000, not 1.
u32 FloatBits(f32 v) {
    u32 u;
    memcpy(&u, &v, 4);
    return u;
}

// A ".fnt" file: the words, little-endian, in one zlib stream.
std::vector<unsigned char> Deflated(const std::vector<u32>& words) {
    // The words are copied in host order, so the result is little-endian on a little-endian
    // machine.
    std::vector<unsigned char> raw(words.size() * 4);
    if (!words.empty())
        memcpy(raw.data(), words.data(), raw.size());
    // compress2 needs room for the worst case, which compressBound gives. It then stores the real
    // length in size, and without the resize below the file would end in unused bytes.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<unsigned char> out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

bool ReadFont(BitmapFont& font, const std::vector<unsigned char>& file) {
    MemoryStream s(file.data(), i32(file.size()));
    return font.Read(s);
}

// Code points 65..66, one kerning pair, one 2 x 1 page whose pixels have four distinct
// channels; metrics given as integers (version 0: no version word) or floats.
std::vector<u32> FixtureWords(bool floats, u32 flags) {
    // Integer metrics go in as two's complement, so -1 is 0xFFFFFFFF; float metrics go in as their
    // bit pattern.
    auto metric = [&](i32 v, f32 f) { return floats ? FloatBits(f) : u32(v); };
    std::vector<u32> w = {flags};
    // The version word sits right after the flags, so the words after it lie one index later than
    // in the integer form.
    if (floats)
        w.push_back(0x10001);
    // The line height comes first and two sizes follow, then the code range 65..66 and the glyph
    // count. The count has to be last - first + 1, here 2.
    for (u32 v : {16u, 64u, 32u, 65u, 66u, 2u})
        w.push_back(v);
    // Glyph 65: advance, x offset, y offset, second x offset, extra, x, y, w, h, page.
    for (u32 v : {metric(7, 7.25f), metric(-1, -1.5f), metric(3, 3.0f), metric(0, 0.5f), metric(9, 9.0f)})
        w.push_back(v);
    // The rectangle at (0, 0), 2 x 1, covers page 0 exactly, so any larger x, y, width or height
    // falls outside.
    for (u32 v : {0u, 0u, 2u, 1u, 0u})
        w.push_back(v);
    for (u32 v : {metric(4, 4.0f), 0u, 0u, 0u, 0u})
        w.push_back(v);
    // Glyph 66 has page -1: it has an advance but no image, and its empty rectangle belongs to no
    // page.
    for (u32 v : {0u, 0u, 0u, 0u, u32(-1)})
        w.push_back(v);
    w.push_back(1);
    // The first code of the pair is in the low half and the second in the high half: 65 then 66 is
    // 0x00420041.
    w.push_back(66u << 16 | 65u);
    w.push_back(metric(-2, -2.5f));
    // One page follows: width 2, height 1 and then its two pixel words.
    w.push_back(1);
    for (u32 v : {2u, 1u, 0x80112233u, 0x00445566u})
        w.push_back(v);
    return w;
}

TEST(BitmapFont, ReadsIntegerAndFloatMetricsByVersion) {
    struct Case {
        bool floats;
        u32 version;
        f32 advance, xOffset, xOffset2, kerning;
    };
    const Case cases[] = {{false, 0, 7, -1, 0, -2}, {true, 0x10001, 7.25f, -1.5f, 0.5f, -2.5f}};
    for (const Case& c : cases) {
        // Only the float form has the flag that announces a version word. Without the flag the
        // reader takes the version as 0 and the metrics as integers.
        u32 flags = BitmapFont::kColor | (c.floats ? BitmapFont::kHasVersion : 0);
        BitmapFont font;
        ASSERT_TRUE(ReadFont(font, Deflated(FixtureWords(c.floats, flags)))) << c.floats;
        EXPECT_EQ(font.GetVersion(), c.version);
        EXPECT_EQ(font.GetLineHeight(), 16);
        i32 first, last;
        EXPECT_TRUE(font.GetCodeRange(first, last));
        EXPECT_EQ(first, 65);
        EXPECT_EQ(last, 66);
        const BitmapFontGlyph* g = font.FindGlyph(65);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->codePoint, 65);
        EXPECT_EQ(g->advance, c.advance);
        EXPECT_EQ(g->xOffset, c.xOffset);
        EXPECT_EQ(g->xOffset2, c.xOffset2);
        EXPECT_EQ(g->w, 2);
        EXPECT_EQ(g->page, 0);
        // A code inside the range always finds a glyph, even one without an image. Just outside,
        // at 64 and 67, the result is null.
        EXPECT_EQ(font.FindGlyph(66)->page, -1);
        EXPECT_EQ(font.FindGlyph(64), nullptr);
        EXPECT_EQ(font.FindGlyph(67), nullptr);
        EXPECT_EQ(font.GetKerning(65, 66), c.kerning);
        // The order of a pair matters: 66 then 65 is another key and has no kerning.
        EXPECT_EQ(font.GetKerning(66, 65), 0.0f);
        // The low 16 bits of 0x10042 are 66. If the code were cut to 16 bits, it would wrongly
        // find the pair 65, 66.
        EXPECT_EQ(font.GetKerning(65, 0x10042), 0.0f);
        ASSERT_EQ(font.GetPageCount(), 1);
        EXPECT_EQ(font.GetPage(0)->Row(0)[0], 0x80112233u);  // a colour page keeps its pixels
        EXPECT_EQ(font.GetPage(0)->Row(0)[1], 0x00445566u);
        EXPECT_EQ(font.GetPage(1), nullptr);
    }
}

TEST(BitmapFont, CoveragePagesBecomeWhiteWithTheirAlpha) {
    BitmapFont font;
    ASSERT_TRUE(ReadFont(font, Deflated(FixtureWords(false, 0))));
    // Without kColor a page holds coverage: alpha 0x80 is repeated in all four bytes and the
    // colour 112233 is dropped. The second pixel has alpha 0 and so becomes 0.
    EXPECT_EQ(font.GetPage(0)->Row(0)[0], 0x80808080u);
    EXPECT_EQ(font.GetPage(0)->Row(0)[1], 0u);
}

// Here a is the font before writing and b the one read back; the order matters for the flags.
void ExpectSameFont(const BitmapFont& a, const BitmapFont& b) {
    // A written file always carries the version word.
    EXPECT_EQ(a.GetFlags() | BitmapFont::kHasVersion, b.GetFlags());
    EXPECT_EQ(a.GetLineHeight(), b.GetLineHeight());
    i32 aw, ah, bw, bh, af, al, bf, bl;
    a.GetPageSize(aw, ah);
    b.GetPageSize(bw, bh);
    EXPECT_EQ(aw, bw);
    EXPECT_EQ(ah, bh);
    a.GetCodeRange(af, al);
    b.GetCodeRange(bf, bl);
    // The loop below uses the range of a to look up glyphs in b, so different ranges must stop the
    // test before a null glyph is compared.
    ASSERT_EQ(af, bf);
    ASSERT_EQ(al, bl);
    // The test af >= 0 skips the loop for a font that has no code range.
    for (i32 c = af; c <= al && af >= 0; ++c)
        EXPECT_EQ(memcmp(a.FindGlyph(c), b.FindGlyph(c), sizeof(BitmapFontGlyph)), 0) << c;
    EXPECT_EQ(a.GetKerningCount(), b.GetKerningCount());
    // These codes take in the pairs 33, 34 and 39, 32 of the round trip and many pairs without
    // kerning. The fixture pair 65, 66 lies outside, so its test checks it separately.
    for (u32 p = 30; p < 40; ++p)
        for (u32 q = 30; q < 40; ++q)
            EXPECT_EQ(a.GetKerning(p, q), b.GetKerning(p, q));
    ASSERT_EQ(a.GetPageCount(), b.GetPageCount());
    for (i32 i = 0; i < a.GetPageCount(); ++i) {
        const Bitmap* pa = a.GetPage(i);
        const Bitmap* pb = b.GetPage(i);
        ASSERT_EQ(pa->Width(), pb->Width());
        ASSERT_EQ(pa->Height(), pb->Height());
        for (i32 y = 0; y < pa->Height(); ++y)
            EXPECT_EQ(memcmp(pa->Row(y), pb->Row(y), size_t(pa->Width()) * 4), 0);
    }
}

std::vector<unsigned char> Written(const BitmapFont& font) {
    MemoryStream out;
    EXPECT_TRUE(font.Write(out, 9));
    // The bytes are copied out because the stream and its buffer end with this function.
    return std::vector<unsigned char>(out.GetData(), out.GetData() + out.Size());
}

TEST(BitmapFont, ReadOfWriteGivesTheSameFont) {
    BitmapFont font;
    ASSERT_TRUE(font.Create(64, 32, 12, 40, 32));
    font.SetFlags(BitmapFont::kColor | BitmapFont::kFixedWidth);
    Bitmap page(5, 3);
    // The factors run from 1 to 15, so each pixel is different. The largest, 15 * 0x01020304 =
    // 0x0F1E2D3C, still has no carry between bytes.
    for (i32 y = 0; y < 3; ++y)
        for (i32 x = 0; x < 5; ++x)
            page.Row(y)[x] = 0x01020304u * u32(1 + x + 5 * y);
    font.AddPage(page);
    font.AddPage(Bitmap(4, 4));
    for (i32 c = 32; c <= 40; ++c) {
        // Each rectangle has to fit its page, 5 x 3 or 4 x 4: x is at most 2 and the width 2, so
        // the right edge is at most 4, and the bottom is 1 + 2 = 3. The fractions are exact in
        // binary, so equality can be asked for after the round trip.
        BitmapFontGlyph g{c, 5.5f + c, -0.25f, 1.75f, 0.125f, 3.0f, c % 3, 1, 2, 2, c % 2};
        ASSERT_TRUE(font.SetGlyph(g));
    }
    ASSERT_TRUE(font.SetKerning(33, 34, -1.25f));
    ASSERT_TRUE(font.SetKerning(39, 32, 0.5f));
    BitmapFont back;
    ASSERT_TRUE(ReadFont(back, Written(font)));
    // A version above this limit is what tells the reader that the metrics are floats.
    EXPECT_GT(back.GetVersion(), BitmapFont::kIntegerMetricsVersion);
    ExpectSameFont(font, back);

    BitmapFont empty;  // no range, no pages
    BitmapFont emptyBack;
    ASSERT_TRUE(ReadFont(emptyBack, Written(empty)));
    ExpectSameFont(empty, emptyBack);
}

// A font read from a file without a version word (integer metrics) is written with float
// metrics; the version written must say so, or a re-read takes the floats as integers.
TEST(BitmapFont, RewrittenIntegerFontKeepsItsMetrics) {
    BitmapFont font;
    ASSERT_TRUE(ReadFont(font, Deflated(FixtureWords(false, BitmapFont::kColor))));
    ASSERT_EQ(font.GetVersion(), 0u);
    BitmapFont back;
    ASSERT_TRUE(ReadFont(back, Written(font)));
    // 7.0f has the bits 0x40E00000, so a reader that took them as an integer would give an advance
    // of 1088421888.
    EXPECT_EQ(back.FindGlyph(65)->advance, 7.0f);
    EXPECT_EQ(back.GetKerning(65, 66), -2.0f);
    ExpectSameFont(font, back);
}

TEST(BitmapFont, BadFilesFailCleanly) {
    struct Case {
        const char* name;
        size_t index;  // word to replace in the integer fixture
        u32 value;
    };
    // Word indices: 0 flags, 1-3 sizes, 4 first, 5 last, 6 glyph count, 7-16 glyph 65
    // (12 x, 13 y, 14 w, 15 h, 16 page), 17-26 glyph 66, 27 kerning count, 30 page count,
    // 31-32 page size.
    const Case cases[] = {
        {"count below the range", 5, 67},
        {"count above the range", 4, 66},
        {"negative first", 4, u32(-1)},
        {"last before first", 5, 64},
        {"negative glyph count", 6, u32(-2)},
        {"page index beyond the pages", 16, 1},
        {"negative page index", 16, u32(-2)},
        {"rectangle past the page's right edge", 12, 1},
        {"rectangle past the page's bottom", 15, 2},
        {"negative rectangle width", 14, u32(-1)},
        {"rectangle overflowing 32 bits", 12, 0x7FFFFFFF},
        {"negative kerning count", 27, u32(-1)},
        {"negative page count", 30, u32(-1)},
        {"no pages for a glyph image", 30, 0},
        {"page larger than the data", 31, 8192},
        {"page over the pixel cap", 32, 0x7FFFFFFF},
    };
    // One word is replaced at a time, so a failure belongs to the named case. For the right edge,
    // x = 1 plus width 2 is 3 on a page 2 wide. With x = 0x7FFFFFFF the same sum wraps to a
    // negative number in 32 bits, which a plain comparison with the page width would let through.
    for (const Case& c : cases) {
        std::vector<u32> words = FixtureWords(false, 0);
        ASSERT_LT(c.index, words.size());
        words[c.index] = c.value;
        BitmapFont font;
        EXPECT_FALSE(ReadFont(font, Deflated(words))) << c.name;
    }
    // A glyph count of 65,537 over a range that large.
    std::vector<u32> words = {0, 16, 64, 32, 0, 65536, 65537};
    // The range 0..65536 does hold 65,537 codes, so a mismatch between count and range is not the
    // reason for this refusal.
    BitmapFont font;
    EXPECT_FALSE(ReadFont(font, Deflated(words)));
    // Every truncation of a good file.
    std::vector<u32> good = FixtureWords(true, BitmapFont::kHasVersion);
    // Each cut file is a complete zlib stream that holds too few words, from none up to all but
    // the last.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<u32> part(good.begin(), good.begin() + n);
        EXPECT_FALSE(ReadFont(font, Deflated(part))) << n;
    }
    // The same object has just failed many reads and must still take a good file.
    ASSERT_TRUE(ReadFont(font, Deflated(good)));
    std::vector<unsigned char> file = Deflated(good);
    file[file.size() - 2] ^= 0x40;  // the Adler-32 trailer is past the last word read
    // Here the packed bytes themselves are cut: after 10 of them the inflater has no more input.
    EXPECT_FALSE(ReadFont(font, std::vector<unsigned char>(file.begin(), file.begin() + 10)));
}

TEST(BitmapFont, CreateRefusesBadArgumentsWithoutChange) {
    BitmapFont font;
    // A good font comes first, so the checks after the loop can show that the refused calls left
    // it alone.
    ASSERT_TRUE(font.Create(256, 128, 16, 32, 126));
    // Each row is page width, page height, line height, first and last code, with one value wrong.
    // 8193 is one over 8192, and the line height 129 is one more than the page height 128.
    const i32 bad[][5] = {{256, 128, 16, 0, 126},    {256, 128, 16, 32, 0x10000}, {0, 128, 16, 32, 126},
                          {8193, 128, 16, 32, 126},  {256, 128, 0, 32, 126},      {256, 128, 129, 32, 126}};
    for (const auto& b : bad)
        EXPECT_FALSE(font.Create(b[0], b[1], b[2], b[3], b[4]));
    i32 first, last;
    font.GetCodeRange(first, last);
    EXPECT_EQ(first, 32);
    EXPECT_EQ(last, 126);
    EXPECT_EQ(font.GetLineHeight(), 16);
    // Create gives each code of the range a glyph at once, with page -1 until an image is set.
    EXPECT_EQ(font.FindGlyph(100)->page, -1);
    // 127 is one past the last code. 0x10000 below does not fit the 16 bits that a kerning key has
    // for each code.
    EXPECT_FALSE(font.SetGlyph(BitmapFontGlyph{127}));
    EXPECT_FALSE(font.SetKerning(0x10000, 1, 1.0f));
}

TEST(BitmapFont, EqualizeDigitWidthsCentresDigitsInTheWidestAdvance) {
    BitmapFont font;
    ASSERT_TRUE(font.Create(64, 64, 8, 48, 57));
    for (i32 c = 48; c <= 57; ++c)
        font.SetGlyph(BitmapFontGlyph{c, f32(c == 49 ? 4 : 8), 1.0f});
    ASSERT_TRUE(font.EqualizeDigitWidths());
    EXPECT_EQ(font.FindGlyph(49)->advance, 8.0f);
    // The digit 1 grows from 4 to the widest advance 8, and half of the extra space goes to its
    // left: 1 + (8 - 4) / 2 = 3. The others already have width 8 and keep their offset of 1.
    EXPECT_EQ(font.FindGlyph(49)->xOffset, 3.0f);
    EXPECT_EQ(font.FindGlyph(48)->xOffset, 1.0f);

    BitmapFont partial;
    // The range starts at 49, so the digit 0 (code 48) is missing. The call must refuse before it
    // changes a glyph: 49 keeps advance 0 and does not take the 9 of its neighbour.
    ASSERT_TRUE(partial.Create(64, 64, 8, 49, 60));
    partial.SetGlyph(BitmapFontGlyph{50, 9.0f});
    EXPECT_FALSE(partial.EqualizeDigitWidths());
    EXPECT_EQ(partial.FindGlyph(49)->advance, 0.0f);
}

}  // namespace
