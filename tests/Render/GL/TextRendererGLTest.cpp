#include <math.h>
#include <string.h>

#include "Image/BitmapFont.h"
#include "Render/TextRenderer.h"
#include "tests/Render/GL/GuiTestTools.h"

namespace {

// A glyph of the test font.
struct GlyphSpec {
    i32 code;
    i32 x, y, w, h;
    f32 advance, xOffset, yOffset;
    i32 page;
};

// Two pages, kerning a-b = -1; 'x' on page 1, ' ' without an image.
const GlyphSpec kGlyphs[] = {
    {'a', 0, 0, 7, 9, 8, 0, 3, 0},  {'b', 8, 0, 6, 11, 7, 1, 1, 0}, {'#', 16, 0, 5, 8, 6, 0, 3, 0},
    {'x', 1, 2, 5, 5, 5.5f, 0, 6, 1}, {' ', 0, 0, 0, 0, 4, 0, 0, -1},
};

// The glyph images, so that a read-back can be read by eye: '#' strokes at full alpha, the
// rest faint and different from texel to texel.
const char* const kImages[] = {
    ".......", "..###..", ".#...#.", ".....#.", "..####.", ".#...#.", ".#...#.", "..####.", ".......",
    "#.....", "#.....", "#.....", "####..", "#...#.", "#...#.", "#...#.", "#...#.", "#...#.", "####..", "......",
    ".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#.", ".....",
    "#...#", ".#.#.", "..#..", ".#.#.", "#...#",
};

u8 Faint(i32 x, i32 y) { return u8(12 + (x * 29 + y * 53) % 40); }

void BuildFont(BitmapFont& font, i32 recordedPageSize, u32 flags) {
    ASSERT_TRUE(font.Create(recordedPageSize, recordedPageSize, 12, 32, 126));
    font.SetFlags(flags);
    const i32 sizes[2][2] = {{64, 32}, {16, 16}};
    Bitmap pages[2];
    for (i32 p = 0; p < 2; ++p) {
        pages[p].Resize(sizes[p][0], sizes[p][1]);
        for (i32 y = 0; y < sizes[p][1]; ++y) {
            for (i32 x = 0; x < sizes[p][0]; ++x)
                pages[p].Row(y)[x] = u32(Faint(x, y)) << 24 | 0xFFFFFFu;
        }
    }
    i32 row = 0;
    for (const GlyphSpec& s : kGlyphs) {
        BitmapFontGlyph g;
        g.codePoint = s.code;
        g.x = s.x;
        g.y = s.y;
        g.w = s.w;
        g.h = s.h;
        g.advance = s.advance;
        g.xOffset = s.xOffset;
        g.yOffset = s.yOffset;
        g.page = s.page;
        ASSERT_TRUE(font.SetGlyph(g));
        for (i32 y = 0; y < s.h; ++y, ++row) {
            for (i32 x = 0; x < s.w; ++x) {
                if (kImages[row][x] == '#')
                    pages[s.page].Row(s.y + y)[s.x + x] = 0xFFFFFFFFu;
            }
        }
    }
    ASSERT_TRUE(font.SetKerning('a', 'b', -1.0f));
    font.AddPage(pages[0]);
    font.AddPage(pages[1]);
}

const GlyphSpec* Spec(i32 code) {
    for (const GlyphSpec& s : kGlyphs) {
        if (s.code == code)
            return &s;
    }
    return nullptr;
}

// Draws the glyph images into the picture as the GPU does with blending off and nearest
// sampling: each quad overwrites its pixels with the colour and the page's alpha.
class Composite {
public:
    Composite(const BitmapFont& font, i32 w, i32 h) : m_font(font), m_picture(w, h) {
        for (i32 y = 0; y < h; ++y) {
            for (i32 x = 0; x < w; ++x)
                m_picture.Row(y)[x] = 0;
        }
    }
    // A run of (code point, colour) pairs from the pen position, with kerning a-b.
    void Run(const i32* codes, const u32* colours, i32 n, f32 penX, i32 penY) {
        i32 prev = -1;
        for (i32 i = 0; i < n; ++i) {
            const GlyphSpec* s = Spec(codes[i]);
            if (prev == 'a' && codes[i] == 'b')
                penX -= 1.0f;
            i32 ox = i32(penX + s->xOffset);
            i32 oy = penY + i32(s->yOffset);
            for (i32 y = 0; y < s->h; ++y) {
                for (i32 x = 0; x < s->w; ++x) {
                    u32 c = colours[i];
                    m_picture.Row(oy + y)[ox + x] =
                        Pixel(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, m_font.GetPage(s->page)->Row(s->y + y)[s->x + x] >> 24);
                }
            }
            penX += s->advance;
            prev = codes[i];
        }
    }
    const Bitmap& Picture() const { return m_picture; }

private:
    const BitmapFont& m_font;
    Bitmap m_picture;
};

class TextRendererTest : public GuiBufferTest {
protected:
    void SetUp() override {
        GuiBufferTest::SetUp();
        BuildFont(m_font, 64, 0);
        m_text = new TextRenderer();
        ASSERT_TRUE(m_text->SetFont(&m_font, m_device, TextRenderer::kNearestFilter));
        m_text->SetProjection(Geom::Mat4::Ortho(0, 0, f32(W), f32(H), 0, 1));
        m_text->SetBlendMode(0);
    }
    void TearDown() override {
        m_text.Reset();
        GuiBufferTest::TearDown();
    }
    // The x of the first vertex of the n-th glyph quad drawn this frame.
    f32 QuadX(i32 n) const { return reinterpret_cast<const GuiVertex*>(m_buffer->GetVertexStorage())[4 * n].x; }

    BitmapFont m_font;
    RefPtr<TextRenderer> m_text;
};

TEST_F(TextRendererTest, GlyphsMatchACompositeOfThePageAtTheirQuads) {
    const u32 orange = VertexColour(0xFF, 0x80, 0x00, 0xFF);
    const u32 mint = VertexColour(0x00, 0xFF, 0x80, 0xFF);
    const u32 shortCode = VertexColour(0x00, 0x00, 0x0F, 0xFF);
    const u32 white = 0xFFFFFFFFu;
    EXPECT_EQ(m_text->GetColor(), white) << "colours start opaque white";
    EXPECT_EQ(m_text->GetOutlineColor(), white);

    m_buffer->Reset(false);
    m_device->ResetStats();
    m_text->DrawText(m_buffer.Get(), "ab", Geom::Vec2(5, 7), Geom::Vec2(1, 1));
    m_text->SetColorCodes(true);
    // Codes, "##", a glyph on the second page, a short code that eats the space, and a
    // '#' at the very end.
    m_text->DrawText(m_buffer.Get(), "#ff8000a#00ff80b##x#0f a#", Geom::Vec2(5, 30), Geom::Vec2(1, 1));
    ASSERT_TRUE(m_buffer->Submit(true));
    RenderStats stats;
    m_device->GetStats(stats);
    EXPECT_EQ(stats.drawCalls, 3u) << "page 0 (both lines so far), page 1, page 0 again";

    Composite expected(m_font, W, H);
    const i32 line1[2] = {'a', 'b'};
    const u32 colours1[2] = {white, white};
    expected.Run(line1, colours1, 2, 5, 7);
    const i32 line2[5] = {'a', 'b', '#', 'x', 'a'};
    const u32 colours2[5] = {orange, mint, mint, mint, shortCode};
    expected.Run(line2, colours2, 5, 5, 30);
    Bitmap out = ReadBack();
    i32 wrong = 0;
    for (i32 y = 0; y < H; ++y) {
        for (i32 x = 0; x < W; ++x)
            wrong += out.Row(y)[x] != expected.Picture().Row(y)[x] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
    SavePicture(out, "text-glyphs");
    SavePicture(expected.Picture(), "text-glyphs-expected");
}

// A line longer than the buffer's room: the glyphs that do not fit go after a flush, across
// a page change too, and none is lost or drawn twice.
TEST_F(TextRendererTest, LineLongerThanTheBufferFlushesMidLine) {
    m_buffer->SetDevice(nullptr, false);
    m_buffer->SetCapacity(14);  // three glyphs and two vertices to spare
    m_buffer->SetDevice(m_device, false);
    m_buffer->Reset(false);
    m_buffer->GetAndResetFlushCount();
    m_text->DrawText(m_buffer.Get(), "abaxbab a", Geom::Vec2(5, 7), Geom::Vec2(1, 1));
    ASSERT_TRUE(m_buffer->Submit(true));
    EXPECT_EQ(m_buffer->GetAndResetFlushCount(), 3) << "after the third and the sixth glyph, and the submit";

    Composite expected(m_font, W, H);
    const i32 line[9] = {'a', 'b', 'a', 'x', 'b', 'a', 'b', ' ', 'a'};
    u32 colours[9];
    for (u32& c : colours)
        c = 0xFFFFFFFFu;
    expected.Run(line, colours, 9, 5, 7);
    Bitmap out = ReadBack();
    i32 wrong = 0;
    for (i32 y = 0; y < H; ++y) {
        for (i32 x = 0; x < W; ++x)
            wrong += out.Row(y)[x] != expected.Picture().Row(y)[x] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
}

// A view of exactly the text's bytes in memory of their own, so that a read past its end is
// one past the allocation (which the sanitizer build reports).
class ExactText {
public:
    explicit ExactText(const char* text) : m_length(i32(strlen(text))), m_bytes(new char[size_t(m_length)]) {
        memcpy(m_bytes, text, size_t(m_length));
    }
    ~ExactText() { delete[] m_bytes; }
    ExactText(const ExactText&) = delete;
    ExactText& operator=(const ExactText&) = delete;
    StringView View() const { return StringView(m_bytes, m_length); }

private:
    i32 m_length;
    char* m_bytes;
};

TEST_F(TextRendererTest, WidthIsTheSumOfAdvancesAndKerning) {
    const struct {
        const char* text;
        bool codes;
        i32 next;
        f32 scale;
        i32 spacing;
        i32 width;
    } cases[] = {
        {"ab", false, -1, 1, 0, 8 - 1 + 7},
        {"#ff0000ab", true, -1, 1, 0, 14},
        {"a##b", true, -1, 1, 0, 8 + 6 + 7},
        {"#ff", false, -1, 1, 0, 6},  // '#' and two glyphs without an image or advance
        {"a#", true, -1, 1, 0, 8},
        {"\t\n", false, -1, 1, 0, 0},
        {" a", false, -1, 1, 0, 12},
        {"a", false, 'b', 1, 0, 7},
        {"a", false, ' ', 1, 0, 8},
        {"ab", false, -1, 2, 0, 28},
        {"ab", false, -1, 1, 2, 18},
        {"x", false, -1, 1, 0, 6},  // 5.5 rounds away from zero
        {"xxx", false, -1, 1, 0, 17},
        {"\xC3\xA9", false, -1, 1, 0, 0},  // outside the font's range
    };
    for (const auto& c : cases) {
        m_text->SetColorCodes(c.codes);
        m_text->SetSpacing(c.spacing);
        ExactText text(c.text);
        EXPECT_EQ(m_text->GetTextWidth(text.View(), c.next, c.scale), c.width) << c.text;
    }
    // Codes cut short by the end of the text draw what comes before them.
    m_text->SetColorCodes(true);
    m_text->SetSpacing(0);
    const char* const cut[] = {"ab#", "ab#f", "ab#0f"};
    for (const char* c : cut) {
        ExactText text(c);
        m_buffer->Reset(false);
        m_text->DrawText(m_buffer.Get(), text.View(), Geom::Vec2(0, 0), Geom::Vec2(1, 1));
        EXPECT_EQ(m_buffer->GetVerticesUsed(), 8) << c;
        EXPECT_EQ(m_text->GetTextWidth(text.View(), -1, 1), 14) << c;
    }
    m_buffer->Discard(false);
}

// Every edge is the width of the run up to that character with the character as next, as
// measuring each prefix would give it: kerning, fractional advances rounded at each edge,
// scale, spacing, code points outside the font and bytes that do not decode.
TEST_F(TextRendererTest, CharEdgesAreTheWidthsOfEveryPrefix) {
    const char* const texts[] = {"", "ab", "aab b", "xxx x", " a\tb", "\xC3\xA9" "ab", "a\xFF" "b", "ab\xE2\x82"};
    for (const char* t : texts) {
        for (f32 scale : {1.0f, 1.5f}) {
            for (i32 spacing : {0, 2}) {
                SCOPED_TRACE(::testing::Message() << '"' << t << "\" scale " << scale << " spacing " << spacing);
                m_text->SetSpacing(spacing);
                const String text(t);
                Array<i32> edges;
                const u64 measured = m_text->GetMeasuredBytes();
                m_text->GetCharEdges(StringView(text), scale, edges);
                EXPECT_EQ(m_text->GetMeasuredBytes() - measured, u64(text.Length()));
                ASSERT_EQ(edges.Count(), text.CharCount() + 1);
                for (i32 i = 0; i <= text.CharCount(); ++i) {
                    const i32 offset = text.ByteOffsetOfChar(i);
                    const StringView prefix(text.CStr(), offset);
                    const u64 before = m_text->GetMeasuredBytes();
                    EXPECT_EQ(edges[i], m_text->GetTextWidth(prefix, text.CharAtByte(offset), scale)) << i;
                    EXPECT_EQ(m_text->GetMeasuredBytes() - before, u64(offset));
                }
            }
        }
    }
    m_text->SetSpacing(0);
}

TEST_F(TextRendererTest, FixedWidthCentresEachGlyphInTheWidestImage) {
    BitmapFont fixedFont;
    BuildFont(fixedFont, 64, BitmapFont::kFixedWidth);
    RefPtr<TextRenderer> text = new TextRenderer();
    ASSERT_TRUE(text->SetFont(&fixedFont, m_device, 0));
    EXPECT_TRUE(text->IsFixedWidth());
    EXPECT_EQ(text->GetFixedAdvance(), 7);
    EXPECT_EQ(text->GetTextWidth("ab#", -1, 1), 21) << "no kerning, 7 each";
    m_buffer->Reset(false);
    text->DrawText(m_buffer.Get(), "ab#", Geom::Vec2(10, 0), Geom::Vec2(1, 1));
    EXPECT_EQ(QuadX(0), 10.0f);
    EXPECT_EQ(QuadX(1), 17.0f) << "(7 - 6) / 2 = 0";
    EXPECT_EQ(QuadX(2), 25.0f) << "(7 - 5) / 2 = 1";
    m_buffer->Discard(false);
}

TEST_F(TextRendererTest, SnappingTruncatesGlyphOriginsTowardZero) {
    const struct {
        f32 x;
        bool snap;
        f32 quadX;
    } cases[] = {{-2.7f, true, -2.0f}, {3.6f, true, 3.0f}, {3.6f, false, 3.6f}, {-2.7f, false, -2.7f}};
    for (const auto& c : cases) {
        m_buffer->Reset(false);
        m_text->PushNoSnapping(!c.snap);
        m_text->DrawText(m_buffer.Get(), "a", Geom::Vec2(c.x, 0), Geom::Vec2(1, 1));
        m_text->PopNoSnapping();
        EXPECT_EQ(QuadX(0), c.quadX) << c.x;
        EXPECT_FALSE(m_text->GetNoSnapping());
    }
    m_buffer->Discard(false);
}

// A run turned a quarter clockwise: the advance goes down the screen, the glyphs' y axis
// to the left; the packed buffer gets the same corners.
TEST_F(TextRendererTest, TransformedTextFollowsItsAxes) {
    const Geom::Mat3 turned(Geom::Vec3(0, 1, 0), Geom::Vec3(-1, 0, 0), Geom::Vec3(50, 10, 1));
    const struct {
        i32 vertex;
        f32 x, y, u, v;
    } expected[] = {
        {0, 47, 10, 0, 0},        // 'a' top left: 3 down its y axis
        {1, 47, 17, 7.0f / 64, 0},  // top right: 7 along the run
        {4, 49, 18, 8.0f / 64, 0},  // 'b': pen 10 + 8 - 1 (kerning), x offset 1
    };
    m_buffer->Reset(false);
    m_text->DrawTextTransformed(m_buffer.Get(), "ab", turned);
    RefPtr<PackedCommandBuffer> packed = new PackedCommandBuffer();
    packed->SetDevice(m_device, false);
    packed->Reset(false);
    m_text->DrawTextTransformedPacked(packed.Get(), "ab", turned);
    const GuiVertex* v = reinterpret_cast<const GuiVertex*>(m_buffer->GetVertexStorage());
    const PackedGuiVertex* p = reinterpret_cast<const PackedGuiVertex*>(packed->GetVertexStorage());
    for (const auto& e : expected) {
        EXPECT_EQ(v[e.vertex].x, e.x) << e.vertex;
        EXPECT_EQ(v[e.vertex].y, e.y) << e.vertex;
        EXPECT_EQ(v[e.vertex].u, e.u) << e.vertex;
        EXPECT_EQ(v[e.vertex].v, e.v) << e.vertex;
        EXPECT_EQ(v[e.vertex].colour, 0xFFFFFFFFu);
        EXPECT_EQ(v[e.vertex].z, 0.0f);
        EXPECT_EQ(v[e.vertex].u2, 0.0f);
        EXPECT_EQ(p[e.vertex].x, e.x) << e.vertex;
        EXPECT_EQ(p[e.vertex].y, e.y) << e.vertex;
        EXPECT_EQ(p[e.vertex].u2, 0) << e.vertex;
    }
    EXPECT_EQ(packed->GetVerticesUsed(), 8);
    packed->Discard(false);
    packed->SetDevice(nullptr, false);
    m_buffer->Discard(false);
}

// The offsets of the distance-field samples are in texture coordinates of the page as
// uploaded, whatever page size the font file records.
TEST_F(TextRendererTest, DistanceFieldOffsetFollowsTheTexturesSize) {
    BitmapFont sdf;
    ASSERT_TRUE(sdf.Create(2048, 2048, 12, 32, 126));
    sdf.SetFlags(BitmapFont::kDistanceField);
    BitmapFontGlyph g;
    g.codePoint = 'a';
    g.w = 10;
    g.h = 10;
    g.advance = 10;
    g.page = 0;
    ASSERT_TRUE(sdf.SetGlyph(g));
    sdf.AddPage(Bitmap(216, 216));
    RefPtr<TextRenderer> text = new TextRenderer();
    ASSERT_TRUE(text->SetFont(&sdf, m_device, 0));
    ASSERT_TRUE(text->IsDistanceField());
    m_buffer->Reset(false);
    text->DrawText(m_buffer.Get(), "a", Geom::Vec2(0, 0), Geom::Vec2(2, 2));
    EXPECT_EQ(m_buffer->GetProgram(), text->GetTextProgram());
    i32 location = text->GetTextProgram()->GetUniformLocation(String("msOfs"));
    ASSERT_GE(location, 0);
    EXPECT_TRUE(m_buffer->IsUniformCached(location, Geom::Vec2(0.25f / 216 / 2, 0.25f / 216 / 2)));
    ASSERT_TRUE(m_buffer->Submit(true));
}

TEST_F(TextRendererTest, SetFontMakesOnePageTexturePerPageAndRefusesAFontWithoutRange) {
    i32 fonts = 0;
    for (RenderResource* r = m_device->GetRegistry()->GetFirst(); r; r = r->GetNextInRegistry())
        fonts += r->GetFileName() == "font" ? 1 : 0;
    EXPECT_EQ(fonts, 2);
    EXPECT_EQ(m_text->GetLineHeight(), 12);
    ASSERT_NE(m_text->GetPageTexture(1), nullptr);
    EXPECT_EQ(m_text->GetPageTexture(1)->GetWidth(), 16);
    const TextRenderer::QuadVertex* q = m_text->GetGlyphQuad('b');
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[2].x, 6.0f);
    EXPECT_EQ(q[2].y, 12.0f);
    EXPECT_EQ(q[2].u, 14.0f / 64);
    EXPECT_EQ(q[2].v, 11.0f / 32);

    BitmapFont empty;
    RefPtr<TextRenderer> text = new TextRenderer();
    EXPECT_FALSE(text->SetFont(&empty, m_device, 0));
    EXPECT_EQ(text->GetLineHeight(), 0);
    m_buffer->Reset(false);
    text->DrawText(m_buffer.Get(), "ab", Geom::Vec2(0, 0), Geom::Vec2(1, 1));
    EXPECT_EQ(m_buffer->GetStream().Count(), 0) << "no page textures, nothing drawn";
}

// Text and rectangles in one frame, the text clipped by a scissor (a look by eye with
// $TESSARO_PICTURES).
TEST_F(TextRendererTest, TextOverRectanglesInOneFrame) {
    m_text->SetBlendMode(1);
    m_text->SetColorCodes(true);
    BeginFrame();
    const u32 panel = VertexColour(40, 60, 90, 255);
    const u32 frame = VertexColour(200, 200, 220, 255);
    m_buffer->FillRect(Rect{4, 4, 120, 40}, &frame, nullptr, nullptr);
    m_buffer->FillRect(Rect{5, 5, 118, 38}, &panel, nullptr, nullptr);
    m_buffer->PushScissor(Rect{5, 5, 60, 38}, false);
    m_text->DrawText(m_buffer.Get(), "ab ab#ff8000##x", Geom::Vec2(8, 8), Geom::Vec2(1, 1));
    m_text->DrawText(m_buffer.Get(), "#80ff80xab ba ab ab ab", Geom::Vec2(8, 24), Geom::Vec2(1, 1));
    m_buffer->PopScissor();
    ASSERT_TRUE(m_buffer->Submit(true));
    m_device->SetScissor(Rect());
    Bitmap out = ReadBack();
    SavePicture(out, "text-over-rectangles");
    // Inside the scissor, full-alpha texels of the glyphs show their run's colour over the
    // panel: pen positions from the advances (a 8, b 7 with a-b kerning -1, space 4, # 6,
    // x 5.5), boxes from the glyph offsets.
    const struct {
        const char* what;
        i32 x, y;
        u32 rgb;
    } strokes[] = {
        {"first a", 10, 12, 0xFFFFFF},     {"first b", 16, 9, 0xFFFFFF},   {"second a", 28, 12, 0xFFFFFF},
        {"second b", 34, 9, 0xFFFFFF},     {"orange #", 41, 11, 0xFF8000}, {"orange # bar", 40, 13, 0xFF8000},
        {"orange x", 46, 14, 0xFF8000},    {"orange x", 50, 14, 0xFF8000}, {"mint x", 8, 30, 0x80FF80},
        {"mint a after x", 15, 28, 0x80FF80},
    };
    for (const auto& s : strokes)
        EXPECT_EQ(out.Row(s.y)[s.x] & 0xFFFFFFu, s.rgb) << s.what << " at " << s.x << "," << s.y;
    // Clipped at column 65: the second line runs past it.
    for (i32 y = 24; y < 40; ++y)
        EXPECT_EQ(out.Row(y)[80], Pixel(40, 60, 90, 255)) << y;
}

}  // namespace
