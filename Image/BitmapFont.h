#pragma once

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"
#include "Image/Bitmap/Bitmap.h"

class Stream;

// One glyph: its code point, metrics and its image rectangle on a page.
struct BitmapFontGlyph {
    i32 codePoint = 0;
    f32 advance = 0;   // pen movement after the glyph
    f32 xOffset = 0;   // of the image from the pen
    f32 yOffset = 0;   // of the image from the top of the line
    f32 xOffset2 = 0;  // added to xOffset when the image is placed
    f32 extra = 0;     // kept and copied; drawing does not use it
    i32 x = 0;
    i32 y = 0;
    i32 w = 0;
    i32 h = 0;
    i32 page = -1;  // -1: no image (a space)
};

// A glyph font: one glyph per code point of a contiguous range, kerning pairs and the
// page bitmaps that hold the glyph images.
//
// File (".fnt"): one zlib stream of little-endian 32-bit words: flags, the version when
// flags has kHasVersion, line height, page width and height, first and last code point,
// the glyphs (count, then words 1-10 of each record), the kerning pairs (count, then key
// and value of each) and the pages (count, then each in the raw bitmap form). Versions
// up to kIntegerMetricsVersion store metrics and kerning values as integers, later ones
// as floats; Write stores floats and so always writes a later version.
//
// A read checks what the lookups and the renderer rely on: the glyph count is last -
// first + 1 (at most 65,536; a font without glyphs has the range -1..-1), counts are
// bounded before anything is sized, every glyph's page index names a page (or is -1) and
// its rectangle lies inside that page. A bad file fails with false and leaves the font
// partly filled; nothing is logged.
class BitmapFont : public RefCounted {
public:
    // Flag bits.
    static constexpr u32 kDistanceField = 1;
    static constexpr u32 kColor = 2;
    static constexpr u32 kFixedWidth = 4;
    static constexpr u32 kHasVersion = 0x40000000;
    static constexpr u32 kIntegerMetricsVersion = 0x10000;
    static constexpr u32 kCurrentVersion = 0x10001;
    static constexpr i32 kMaxGlyphs = 65536;
    static constexpr i32 kMaxKerningPairs = 1 << 20;
    static constexpr i32 kMaxPages = 1024;

    BitmapFont() = default;

    // Flags 0, range -1..-1, pages, glyphs and kerning emptied; version and sizes kept.
    void Clear();
    void ClearPages();
    // Empty glyphs for the code points min(a, b)..max(a, b) over pages of the given size;
    // false, changing nothing, unless 1 <= min, max < 0x10000, the page sizes are 1..8192
    // and 1 <= cell <= min(page sizes).
    bool Create(i32 pageWidth, i32 pageHeight, i32 cellSize, i32 a, i32 b);
    // The pair's key is current << 16 | previous; codes above 0xFFFF have no pairs.
    bool SetKerning(u32 previous, u32 current, f32 value);
    f32 GetKerning(u32 previous, u32 current) const;
    // Null outside the range or without one.
    const BitmapFontGlyph* FindGlyph(i32 codePoint) const {
        if (m_first < 0 || codePoint < m_first || codePoint > m_last || codePoint - m_first >= m_glyphs.Count())
            return nullptr;
        return &m_glyphs[codePoint - m_first];
    }
    // Overwrites the glyph of record.codePoint; false outside the range.
    bool SetGlyph(const BitmapFontGlyph& record);
    void AddPage(const Bitmap& page);
    const Bitmap* GetPage(i32 index) const;
    i32 GetPageCount() const { return m_pages.Count(); }
    void GetPageSize(i32& w, i32& h) const {
        w = m_pageWidth;
        h = m_pageHeight;
    }
    // False without a range.
    bool GetCodeRange(i32& first, i32& last) const {
        first = m_first;
        last = m_last;
        return m_first >= 0;
    }
    i32 GetLineHeight() const { return m_lineHeight; }
    u32 GetFlags() const { return m_flags; }
    void SetFlags(u32 flags) { m_flags = flags; }
    u32 GetVersion() const { return m_version; }
    i32 GetGlyphCount() const { return m_glyphs.Count(); }
    i32 GetKerningCount() const { return m_kerning.Count(); }
    // The pairs by key (current << 16 | previous), for callers that index them their own way.
    const HashMap<u32, f32>& GetKerningPairs() const { return m_kerning; }

    bool Read(Stream& s);
    // Deflates at the given level; false at the first failed write.
    bool Write(Stream& s, i32 level) const;
    // Words 1-10 of a record; metrics as integers up to kIntegerMetricsVersion.
    static bool ReadGlyph(BitmapFontGlyph& record, Stream& s, u32 version);
    static bool WriteGlyph(const BitmapFontGlyph& record, Stream& s);
    // Read on a readable stream, else Write at level 9.
    bool Serialize(Stream& s);
    // Gives the digits 0-9 the widest digit's advance, centring each image in its cell.
    bool EqualizeDigitWidths();

private:
    bool ReadBody(Stream& s);

    u32 m_version = kCurrentVersion;
    u32 m_flags = 0;
    i32 m_lineHeight = 0;
    i32 m_pageWidth = 0;
    i32 m_pageHeight = 0;
    i32 m_first = -1;
    i32 m_last = -1;
    Array<BitmapFontGlyph> m_glyphs;
    HashMap<u32, f32> m_kerning;
    Array<Bitmap> m_pages;
};
