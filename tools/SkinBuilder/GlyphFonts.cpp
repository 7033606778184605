/*
 * Renders a fixed range of code points from an outline font with FreeType and packs them into a
 * one-page BitmapFont. Rasterise opens the face, derives one baseline and one advance for all
 * glyphs, then renders each glyph and gives it a place on the page. Only when all are placed is
 * the page height known, so a second pass copies the pixels and stores the glyph records. A
 * failure on the way returns false with the error set.
 */
#include "tools/SkinBuilder/GlyphFonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

namespace {

constexpr i32 kGap = 2;

// A width of 0 means there is nothing to place or copy. Otherwise coverage holds width * height
// bytes, row by row without padding.
struct GlyphImage {
    i32 left = 0;
    i32 top = 0;  // from the top of the line
    i32 width = 0;
    i32 height = 0;
    Array<u8> coverage;
};

// The library and face, released on every path.
class Face {
public:
    // The face goes first because closing the library also destroys the faces it still owns.
    ~Face() {
        if (m_face)
            FT_Done_Face(m_face);
        if (m_library)
            FT_Done_FreeType(m_library);
    }
    // Stops at the first step that fails; the destructor releases whatever was opened by then.
    bool Open(const String& path) {
        return FT_Init_FreeType(&m_library) == 0 && FT_New_Face(m_library, path.CStr(), 0, &m_face) == 0 &&
               FT_Set_Pixel_Sizes(m_face, 0, GlyphFonts::kPixelSize) == 0;
    }
    FT_Face Get() const { return m_face; }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

// The baseline that shares the line's spare pixels out in the face's own proportion of
// ascent to descent.
i32 Baseline(FT_Face face) {
    i32 ascent = face->ascender, descent = -face->descender;
    // Rounds kLineHeight * ascent / (ascent + descent) to nearest. With ascent 1900 and descent
    // 500, 12.67 gives a baseline of 13.
    return (GlyphFonts::kLineHeight * 2 * ascent + (ascent + descent)) / (2 * (ascent + descent));
}

// The rendered glyph cut to the line; an empty image for blanks and missing glyphs.
bool RenderGlyph(FT_Face face, i32 codePoint, FT_Int32 loadFlags, i32 baseline, GlyphImage& out) {
    out = GlyphImage{};
    FT_UInt index = FT_Get_Char_Index(face, FT_ULong(codePoint));
    if (index == 0)
        return true;
    if (FT_Load_Glyph(face, index, loadFlags | FT_LOAD_RENDER) != 0)
        return false;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return false;
    // bitmap_top counts upwards from the baseline, so this is the line row of the bitmap's first
    // row. With baseline 13 and bitmap_top 14 it is -1, and one row is cut from the top; a bitmap
    // of 8 rows starting at row 10 keeps its first 6.
    i32 top = baseline - slot->bitmap_top;
    i32 from = top < 0 ? -top : 0;
    i32 to = i32(bitmap.rows);
    if (top + to > GlyphFonts::kLineHeight)
        to = GlyphFonts::kLineHeight - top;
    if (i32(bitmap.width) < 1 || to <= from)
        return true;
    out.left = slot->bitmap_left;
    out.top = top + from;
    out.width = i32(bitmap.width);
    out.height = to - from;
    out.coverage.Resize(out.width * out.height);
    for (i32 y = 0; y < out.height; ++y) {
        // Rows are stepped by pitch, as FreeType may pad them beyond the width.
        const u8* row = bitmap.buffer + (from + y) * bitmap.pitch;
        for (i32 x = 0; x < out.width; ++x)
            out.coverage[y * out.width + x] = row[x];
    }
    return true;
}

}  // namespace

namespace GlyphFonts {

bool Rasterise(const String& fontPath, Hinting hinting, BitmapFont& out, String* error) {
    Face face;
    if (!face.Open(fontPath)) {
        *error = String::FromFormat("cannot read the outline font %s", fontPath.CStr());
        return false;
    }
    FT_Int32 loadFlags = hinting == Hinting::kLight ? FT_LOAD_TARGET_LIGHT : FT_LOAD_TARGET_NORMAL;
    i32 baseline = Baseline(face.Get());
    // Every glyph advances by the face's one advance rounded to a whole pixel, less the
    // spacing the text renderer adds after each glyph.
    FT_Fixed unitsAdvance = 0;
    FT_Get_Advance(face.Get(), FT_Get_Char_Index(face.Get(), 'M'), FT_LOAD_NO_SCALE, &unitsAdvance);
    // Font units to pixels, rounded to nearest: 1229 units of 2048 at 13 pixels is 7.8, so the
    // cell is 8 and the stored advance 7.
    i32 cell = i32((unitsAdvance * kPixelSize * 2 + face.Get()->units_per_EM) / (2 * face.Get()->units_per_EM));
    i32 advance = cell - kRendererSpacing;

    // Shelves in code-point order on a page kPageWidth wide.
    Array<GlyphImage> images;
    images.Resize(kLast - kFirst + 1);
    Array<i32> px, py;
    px.Resize(images.Count());
    py.Resize(images.Count());
    i32 x = kGap / 2, y = kGap / 2, shelf = 0;
    for (i32 i = 0; i < images.Count(); ++i) {
        if (!RenderGlyph(face.Get(), kFirst + i, loadFlags, baseline, images[i])) {
            *error = String::FromFormat("cannot render U+%04X", unsigned(kFirst + i));
            return false;
        }
        const GlyphImage& g = images[i];
        if (g.width == 0)
            continue;
        // The right margin counts too: at x = 250 a glyph 6 wide needs 257 columns and starts a
        // new shelf, below the tallest glyph of the current one.
        if (x + g.width + kGap / 2 > kPageWidth) {
            x = kGap / 2;
            y += shelf + kGap;
            shelf = 0;
        }
        px[i] = x;
        py[i] = y;
        x += g.width + kGap;
        shelf = g.height > shelf ? g.height : shelf;
    }
    // The smallest power of two that holds the last shelf and its bottom margin.
    i32 pageHeight = 1;
    while (pageHeight < y + shelf + kGap / 2)
        pageHeight *= 2;

    Bitmap page(kPageWidth, pageHeight);
    for (i32 row = 0; row < pageHeight; ++row) {
        for (i32 col = 0; col < kPageWidth; ++col)
            page.Row(row)[col] = 0;
    }
    if (!out.Create(kPageWidth, pageHeight, kLineHeight, kFirst, kLast)) {
        *error = "cannot create the font";
        return false;
    }
    // Blanks and missing glyphs get a record too, so that they still advance the text; px and py
    // are set only for glyphs with a width.
    for (i32 i = 0; i < images.Count(); ++i) {
        const GlyphImage& g = images[i];
        BitmapFontGlyph record;
        record.codePoint = kFirst + i;
        record.advance = f32(advance);
        if (g.width > 0) {
            record.xOffset = f32(g.left);
            record.yOffset = f32(g.top);
            record.x = px[i];
            record.y = py[i];
            record.w = g.width;
            record.h = g.height;
            record.page = 0;
            for (i32 row = 0; row < g.height; ++row) {
                // The multiplication copies the coverage into all four bytes of the pixel, 0x80
                // becoming 0x80808080, so channel order does not matter.
                for (i32 col = 0; col < g.width; ++col)
                    page.Row(py[i] + row)[px[i] + col] = u32(g.coverage[row * g.width + col]) * 0x01010101u;
            }
        }
        out.SetGlyph(record);
    }
    out.AddPage(page);
    return true;
}

}  // namespace GlyphFonts
