/*
 * Loads, stores and edits glyph fonts as one zlib-wrapped run of 32-bit words. Read wraps the
 * source in an inflating stream and hands it to ReadBody, which resets the font and fills it in
 * stream order: header, glyphs, kerning, pages. Write emits the same order through a deflating
 * stream, so a change to one side needs the matching change to the other. Both sides and the
 * editing methods rest on one rule: the glyph at index i belongs to code point m_first + i.
 */
#include "Image/BitmapFont.h"

#include <string.h>

#include "IO/DeflateStream.h"
#include "IO/Inflate.h"
#include "IO/InflateStream.h"

namespace {

// The four bytes go into the integer as they lie in the stream, so the little-endian file form
// relies on a little-endian machine.
bool ReadU32(Stream& s, u32* v) { return ReadExact(s, v, 4); }

bool ReadI32(Stream& s, i32* v) {
    u32 u;
    if (!ReadU32(s, &u))
        return false;
    *v = i32(u);
    return true;
}

bool WriteU32(Stream& s, u32 v) { return WriteExact(s, &v, 4); }

bool WriteF32(Stream& s, f32 v) {
    u32 u;
    memcpy(&u, &v, 4);
    return WriteU32(s, u);
}

// A metric or kerning value: an integer up to the integer-metrics version, else a float.
bool ReadMetric(Stream& s, u32 version, f32* out) {
    u32 u;
    if (!ReadU32(s, &u))
        return false;
    // The same word means different things by version: 0xFFFFFFFE is -2.0 in an integer version,
    // but a float's bit pattern in a later one.
    if (version > BitmapFont::kIntegerMetricsVersion)
        memcpy(out, &u, 4);
    else
        *out = f32(i32(u));
    return true;
}

// A page in the raw bitmap form. Rows are collected as they arrive and the bitmap is
// sized only once all are there, so a size the data does not back allocates nothing.
bool ReadPage(Stream& s, Bitmap& page) {
    u32 w, h;
    if (!ReadU32(s, &w) || !ReadU32(s, &h))
        return false;
    // Holding both sides to the i32 range first keeps the 64-bit product from overflowing and
    // makes the later casts to i32 exact.
    if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu || i64(w) * h > Bitmap::kMaxPixels)
        return false;
    // A page with either side zero is valid and becomes 0 by 0; no pixel data follows it.
    if (w == 0 || h == 0)
        return page.Resize(0, 0);
    Array<BitmapPixel> pixels;
    for (u32 y = 0; y < h; ++y) {
        i32 at = i32(u64(y) * w);
        pixels.Resize(at + i32(w));
        if (!ReadExact(s, pixels.Data() + at, w * 4))
            return false;
    }
    if (!page.Allocate(i32(w), i32(h)))
        return false;
    // Copying through Row makes no assumption about how the bitmap lays out its rows in memory.
    for (u32 y = 0; y < h; ++y)
        memcpy(page.Row(i32(y)), pixels.Data() + u64(y) * w, u64(w) * 4);
    return true;
}

// The sums are 64-bit because x = 0x7FFFFFFF with w = 1 would overflow an i32 and could pass. An
// empty rectangle on the far edge (x = width, w = 0) counts as inside.
bool InsidePage(const BitmapFontGlyph& g, const Bitmap& page) {
    return g.x >= 0 && g.y >= 0 && g.w >= 0 && g.h >= 0 && i64(g.x) + g.w <= page.Width() &&
           i64(g.y) + g.h <= page.Height();
}

}  // namespace

void BitmapFont::Clear() {
    m_flags = 0;
    m_first = m_last = -1;
    ClearPages();
    m_glyphs.Resize(0);
    m_kerning.Clear();
}

void BitmapFont::ClearPages() { m_pages.Clear(); }

bool BitmapFont::Create(i32 pageWidth, i32 pageHeight, i32 cellSize, i32 a, i32 b) {
    i32 lo = a < b ? a : b;
    i32 hi = a < b ? b : a;
    if (lo < 1 || hi >= 0x10000 || pageWidth < 1 || pageWidth > 8192 || pageHeight < 1 || pageHeight > 8192)
        return false;
    if (cellSize < 1 || cellSize > (pageWidth < pageHeight ? pageWidth : pageHeight))
        return false;
    m_flags = 0;
    ClearPages();
    m_kerning.Clear();
    m_pageWidth = pageWidth;
    m_pageHeight = pageHeight;
    m_lineHeight = cellSize;
    m_first = lo;
    m_last = hi;
    m_glyphs.Resize(hi - lo + 1);
    for (i32 i = 0; i < m_glyphs.Count(); ++i) {
        // Each record is reset, so no metrics or page index of an earlier font stay behind; page
        // -1 marks the glyph as having no image yet.
        m_glyphs[i] = BitmapFontGlyph{};
        m_glyphs[i].codePoint = lo + i;
    }
    return true;
}

bool BitmapFont::SetKerning(u32 previous, u32 current, f32 value) {
    // Larger codes would alias other pairs: 0x10056 << 16 loses its top bit and gives the key of
    // 0x56. Within the limit, previous 0x41 and current 0x56 give 0x00560041.
    if (previous > 0xFFFF || current > 0xFFFF)
        return false;
    m_kerning.ValueAt(m_kerning.FindOrInsert(current << 16 | previous).index) = value;
    return true;
}

f32 BitmapFont::GetKerning(u32 previous, u32 current) const {
    if (previous > 0xFFFF || current > 0xFFFF)
        return 0;
    i32 i = m_kerning.Find(current << 16 | previous);
    // A pair that was never set reads as 0, the same as one set to 0.
    return i < 0 ? 0 : m_kerning.ValueAt(i);
}

bool BitmapFont::SetGlyph(const BitmapFontGlyph& record) {
    // FindGlyph picks the slot by the record's own code point, so overwriting the whole record
    // cannot break the index rule.
    BitmapFontGlyph* g = const_cast<BitmapFontGlyph*>(FindGlyph(record.codePoint));
    if (!g)
        return false;
    *g = record;
    return true;
}

void BitmapFont::AddPage(const Bitmap& page) {
    m_pages.Resize(m_pages.Count() + 1);
    m_pages[m_pages.Count() - 1] = page;
}

const Bitmap* BitmapFont::GetPage(i32 index) const {
    return index >= 0 && index < m_pages.Count() ? &m_pages[index] : nullptr;
}

bool BitmapFont::ReadGlyph(BitmapFontGlyph& g, Stream& s, u32 version) {
    // The order of this table is the order of the words in the stream and must match WriteGlyph.
    // The code point is not stored; ReadBody derives it from the position.
    f32* metrics[5] = {&g.advance, &g.xOffset, &g.yOffset, &g.xOffset2, &g.extra};
    for (f32* m : metrics)
        if (!ReadMetric(s, version, m))
            return false;
    i32* words[5] = {&g.x, &g.y, &g.w, &g.h, &g.page};
    for (i32* w : words)
        if (!ReadI32(s, w))
            return false;
    return true;
}

bool BitmapFont::WriteGlyph(const BitmapFontGlyph& g, Stream& s) {
    const f32 metrics[5] = {g.advance, g.xOffset, g.yOffset, g.xOffset2, g.extra};
    for (f32 m : metrics)
        if (!WriteF32(s, m))
            return false;
    const i32 words[5] = {g.x, g.y, g.w, g.h, g.page};
    for (i32 w : words)
        if (!WriteU32(s, u32(w)))
            return false;
    return true;
}

bool BitmapFont::Read(Stream& s) {
    InflateStream in(&s, DeflateContainer::kZlib, false);
    // Parsing sits in its own method so that each early return there still reaches Close.
    bool ok = ReadBody(in);
    in.Close();
    return ok;
}

bool BitmapFont::ReadBody(Stream& s) {
    m_flags = 0;
    m_first = m_last = -1;
    ClearPages();
    m_glyphs.Resize(0);
    m_kerning.Clear();

    if (!ReadU32(s, &m_flags))
        return false;
    // A stream without the version flag counts as version 0, so its metrics are read as integers.
    m_version = 0;
    if ((m_flags & kHasVersion) && !ReadU32(s, &m_version))
        return false;
    i32 count;
    if (!ReadI32(s, &m_lineHeight) || !ReadI32(s, &m_pageWidth) || !ReadI32(s, &m_pageHeight) ||
        !ReadI32(s, &m_first) || !ReadI32(s, &m_last) || !ReadI32(s, &count))
        return false;
    // FindGlyph indexes the glyphs by code point - first: the count must cover the range.
    bool noRange = count == 0 && m_first == -1 && m_last == -1;
    // For example, first 32 and last 126 need a count of 95. The 64-bit arithmetic keeps first 0
    // with last 0x7FFFFFFF from overflowing.
    bool range = m_first >= 0 && m_last >= m_first && i64(m_last) - m_first + 1 == count && count <= kMaxGlyphs;
    if (!noRange && !range)
        return false;
    m_glyphs.Resize(count);
    for (i32 i = 0; i < count; ++i) {
        m_glyphs[i] = BitmapFontGlyph{};
        if (!ReadGlyph(m_glyphs[i], s, m_version))
            return false;
        m_glyphs[i].codePoint = m_first + i;
    }

    if (!ReadI32(s, &count) || count < 0 || count > kMaxKerningPairs)
        return false;
    for (i32 i = 0; i < count; ++i) {
        u32 key;
        f32 value;
        if (!ReadU32(s, &key) || !ReadMetric(s, m_version, &value))
            return false;
        // Both halves fit in 16 bits, so SetKerning cannot refuse them. If a key occurs twice, the
        // later value wins.
        SetKerning(key & 0xFFFF, key >> 16, value);
    }

    if (!ReadI32(s, &count) || count < 0 || count > kMaxPages)
        return false;
    for (i32 i = 0; i < count; ++i) {
        Bitmap page;
        if (!ReadPage(s, page))
            return false;
        if (!(m_flags & kColor)) {
            // Coverage pages: white with the stored alpha, whatever colour the file held.
            for (i32 y = 0; y < page.Height(); ++y) {
                // The alpha byte is copied into all four channels: alpha 0x80 gives 0x80808080.
                BitmapPixel* row = page.Row(y);
                for (i32 x = 0; x < page.Width(); ++x)
                    row[x] = (row[x] >> 24) * 0x01010101u;
            }
        }
        // The array grows only after a page has been read whole, so a failure keeps just the
        // complete pages before it.
        m_pages.Resize(i + 1);
        m_pages[i].Swap(page);
    }

    // Glyphs precede pages in the stream, so their rectangles can be checked only now. The index
    // test must come before the page is looked up.
    for (const BitmapFontGlyph& g : m_glyphs) {
        if (g.page == -1)
            continue;
        if (g.page < 0 || g.page >= m_pages.Count() || !InsidePage(g, m_pages[g.page]))
            return false;
    }
    return true;
}

bool BitmapFont::Write(Stream& s, i32 level) const {
    DeflateStream out(&s, DeflateContainer::kZlib, level);
    // Metrics go out as floats, which only a version above the integer one announces.
    u32 version = m_version > kIntegerMetricsVersion ? m_version : kCurrentVersion;
    // The version flag is forced on because a reader that does not see it would take the version
    // word for the line height.
    bool ok = WriteU32(out, m_flags | kHasVersion) && WriteU32(out, version) && WriteU32(out, u32(m_lineHeight)) &&
              WriteU32(out, u32(m_pageWidth)) && WriteU32(out, u32(m_pageHeight)) && WriteU32(out, u32(m_first)) &&
              WriteU32(out, u32(m_last)) && WriteU32(out, u32(m_glyphs.Count()));
    for (i32 i = 0; ok && i < m_glyphs.Count(); ++i)
        ok = WriteGlyph(m_glyphs[i], out);
    ok = ok && WriteU32(out, u32(m_kerning.Count()));
    for (i32 i = 0; ok && i < m_kerning.Count(); ++i)
        ok = WriteU32(out, m_kerning.KeyAt(i)) && WriteF32(out, m_kerning.ValueAt(i));
    ok = ok && WriteU32(out, u32(m_pages.Count()));
    for (i32 i = 0; ok && i < m_pages.Count(); ++i)
        ok = m_pages[i].WriteRaw(out);
    // The trailer is written here, so that its failure is reported too.
    return out.Close() && ok;
}

bool BitmapFont::Serialize(Stream& s) { return (s.GetFlags() & Stream::kReadable) ? Read(s) : Write(s, 9); }

bool BitmapFont::EqualizeDigitWidths() {
    // The glyph count is either 0 or covers the whole range, so past this test FindGlyph returns a
    // record for all ten digits.
    if (m_glyphs.Count() == 0 || m_first < 0 || m_first > '0' || m_last < '9')
        return false;
    f32 widest = 0;
    for (i32 c = '0'; c <= '9'; ++c) {
        f32 a = FindGlyph(c)->advance;
        widest = a > widest ? a : widest;
    }
    for (i32 c = '0'; c <= '9'; ++c) {
        BitmapFontGlyph& g = m_glyphs[c - m_first];
        // The offset must move before the advance is replaced: with widest 10, advance 6 and
        // offset 1, it becomes 1 + (10 - 6) * 0.5 = 3.
        g.xOffset += (widest - g.advance) * 0.5f;
        g.advance = widest;
    }
    return true;
}
