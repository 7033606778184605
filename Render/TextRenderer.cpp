/*
 * Draws and measures UTF-8 text with a bitmap font. SetFont has to succeed first: it turns each
 * glyph that has a page into a ready quad of positions and texture coordinates, uploads the pages
 * as textures, indexes the kerning pairs and builds the programs. The draw methods share one
 * template that walks the text, moves a pen along the transform's x axis and writes four vertices
 * for each visible glyph into a command buffer. Measuring uses the same font records, advances and
 * kerning, but takes its scale from the caller and not from m_size.
 */
#include "Render/TextRenderer.h"

#include <math.h>
#include <string.h>

#include "Core/Ascii.h"
#include "Core/Assert.h"
#include "Core/Utf8.h"
#include "Image/BitmapFont.h"
#include "Render/CommandBuffer.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/Program.h"
#include "Render/GL/Shader.h"
#include "Render/GL/VertexBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/Texture.h"

namespace {

// ---- Programs ----

const char* const kCoverageVertex =
    "attribute vec3 pos;\n"
    "attribute vec4 color;\n"
    "attribute vec2 uv;\n"
    "uniform mat4 proj;\n"
    "varying vec2 v_uv;\n"
    "varying vec4 v_color;\n"
    "void main() {\n"
    "    v_uv = uv;\n"
    "    v_color = color;\n"
    "    gl_Position = proj * vec4(pos, 1.0);\n"
    "}\n";

// Only the page's alpha is read; its colour channels are ignored and the vertex colour tints the
// glyph.
const char* const kCoverageFragment =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#endif\n"
    "uniform sampler2D tex;\n"
    "varying vec2 v_uv;\n"
    "varying vec4 v_color;\n"
    "void main() {\n"
    "    gl_FragColor = vec4(v_color.rgb, v_color.a * texture2D(tex, v_uv).a);\n"
    "}\n";

// Has no colour attribute: with this shader the colour comes from the textColor uniform, which is
// filled from m_colorFloats.
const char* const kTextVertex =
    "attribute vec2 pos;\n"
    "attribute vec2 uv;\n"
    "uniform mat4 mv;\n"
    "uniform mat4 proj;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    v_uv = uv;\n"
    "    gl_Position = proj * mv * vec4(pos, 0.0, 1.0);\n"
    "}\n";

// Goes into the second program when the font has no distance field, so that program is built for
// either kind of font.
const char* const kTextFragment =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#endif\n"
    "uniform sampler2D tex;\n"
    "uniform vec4 textColor;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    gl_FragColor = vec4(textColor.rgb, textColor.a * texture2D(tex, v_uv).a);\n"
    "}\n";

// Inside the glyph (alpha at least one half) the text colour, on the rim the outline colour,
// outside nothing; the mean of five samples smooths the edge.
const char* const kDistanceFieldFragment =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#endif\n"
    "uniform sampler2D tex;\n"
    "uniform vec2 msOfs;\n"
    "uniform float sdfOfs;\n"
    "uniform vec4 textColor;\n"
    "uniform vec4 outlineColor;\n"
    "varying vec2 v_uv;\n"
    "vec4 Sample(vec2 c) {\n"
    "    float a = texture2D(tex, c).a;\n"
    "    if (a >= 0.5)\n"
    "        return textColor;\n"
    "    return vec4(outlineColor.rgb, outlineColor.a * (a > sdfOfs ? 1.0 : 0.0));\n"
    "}\n"
    "void main() {\n"
    "    gl_FragColor = (Sample(v_uv) + Sample(v_uv - msOfs) + Sample(v_uv + vec2(msOfs.x, -msOfs.y)) +\n"
    "                    Sample(v_uv + vec2(-msOfs.x, msOfs.y)) + Sample(v_uv + msOfs)) * 0.2;\n"
    "}\n";

String ConvertedVertex(const char* text) {
    String source(text);
    return OpenGLWrapper::ConvertVertexShaderSource(source);
}

String ConvertedFragment(const char* text) {
    String source(text);
    return OpenGLWrapper::ConvertFragmentShaderSource(source);
}

// ---- Text walking ----

// One code point; a sequence that does not decode reads as '?' and is at least one byte.
TS_FORCEINLINE i32 NextCodePoint(const char*& p, const char* end) {
    // Reads *p without a check, so callers must have p < end.
    if (u8(*p) < 0x80)
        return u8(*p++);
    // Decoded through a copy, so that the caller's pointer can stay in a register.
    const char* q = p;
    i32 c = Utf8::Decode(q, end);
    if (c < 0) {
        // Guarantees progress: if the decoder stopped without moving, the caller's loop would stay
        // on the same byte for ever.
        if (q == p)
            ++q;
        c = '?';
    }
    p = q;
    return c;
}

// Called with p just past a '#' while colour codes are on. Returns true when the '#' starts
// a second one ("##"), which is then consumed and drawn; false when a colour code was read
// (and the character after it skipped) or the text ended.
TS_FORCEINLINE bool TakeColorCode(const char*& p, const char* end, u32& colour) {
    if (p >= end)
        return false;
    if (*p == '#') {
        ++p;
        return true;
    }
    // Parsing stops on the sixth digit or on the first character that is no hex digit, and the
    // skip below takes that one. In "#ff0000Hi" it eats the last 0 and "Hi" is drawn; in "#f00;Hi"
    // it eats the ';', and the value is 0x000f00, not a widened short form.
    colour = TextRenderer::ParseColorCode(p, end, colour);
    if (p < end)
        NextCodePoint(p, end);
    return false;
}

typedef f32 F4 __attribute__((vector_size(16)));
// A cast between F4 and U4 keeps the bits and converts no values, which WriteGlyph relies on to
// put floats and a packed colour into one register.
typedef u32 U4 __attribute__((vector_size(16)));

// The four vertices of a glyph: each corner {x, y, u, v} of its quad placed at the origin
// along the transform's axes.
template <bool Packed>
TS_FORCEINLINE void WriteGlyph(void* memory, const TextRenderer::QuadVertex* quad, f32 ox, f32 oy, f32 xx, f32 xy,
                               f32 yx, f32 yy, u32 colour) {
    if constexpr (Packed) {
        // The position is origin + x * (xx, xy) + y * (yx, yy), the same sum as in the vector
        // paths below.
        PackedGuiVertex* v = static_cast<PackedGuiVertex*>(memory);
        for (i32 k = 0; k < 4; ++k) {
            const TextRenderer::QuadVertex q = quad[k];
            v[k] = PackedGuiVertex{ox + q.x * xx + q.y * yx, oy + q.x * xy + q.y * yy, 0.0f, colour, q.u, q.v, 0, 0};
        }
    } else {
        // In vector registers: position with the colour in its last lane, then the texture
        // coordinates; two stores a vertex.
        const F4 origin = {ox, oy, 0.0f, 0.0f};
        const F4 alongX = {xx, xy, 0.0f, 0.0f};
        const F4 alongY = {yx, yy, 0.0f, 0.0f};
        // Clears z and the last lane as bits, so the colour can be or-ed in without ever passing
        // through float arithmetic.
        const U4 keepXY = {~0u, ~0u, 0u, 0u};
        const U4 colourLane = {0u, 0u, 0u, colour};
        const F4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
        u8* out = static_cast<u8*>(memory);
        // Without rotation or skew the cross terms vanish and one multiplication per corner is
        // enough. Origin (100, 50), scale 2 and corner (8, 2) give (116, 54).
        if (xy == 0.0f && yx == 0.0f) {
            // Axis-aligned, as all GUI text is: each corner scaled lane by lane.
            const F4 scale = {xx, yy, 0.0f, 0.0f};
#pragma GCC unroll 4
            for (i32 k = 0; k < 4; ++k, out += 32) {
                F4 q;
                memcpy(&q, quad + k, 16);
                const U4 position = (U4(origin + q * scale) & keepXY) | colourLane;
                // Picks lanes 2 and 3 of q and then two zeros: {u, v, 0, 0}.
                const F4 uv = __builtin_shufflevector(q, zero, 2, 3, 4, 5);
                memcpy(out, &position, 16);
                memcpy(out + 16, &uv, 16);
            }
            return;
        }
        for (i32 k = 0; k < 4; ++k, out += 32) {
            F4 q;
            memcpy(&q, quad + k, 16);
            // x and y are each spread over a whole register, so that each can be multiplied by its
            // full axis vector.
            const F4 x = __builtin_shufflevector(q, q, 0, 0, 0, 0);
            const F4 y = __builtin_shufflevector(q, q, 1, 1, 1, 1);
            const U4 position = (U4(origin + x * alongX + y * alongY) & keepXY) | colourLane;
            const F4 uv = __builtin_shufflevector(q, zero, 2, 3, 4, 5);
            memcpy(out, &position, 16);
            memcpy(out + 16, &uv, 16);
        }
    }
}

// 2.5 gives 3 and -2.5 gives -3; floorf(x + 0.5f) alone would turn -2.5 into -2.
f32 RoundHalfAway(f32 x) { return x >= 0.0f ? floorf(x + 0.5f) : -floorf(-x + 0.5f); }

// truncf by way of the integer conversion, which is one instruction; from 2^23 on a float
// is a whole number already.
TS_FORCEINLINE f32 TruncateTowardZero(f32 x) { return fabsf(x) < 8388608.0f ? f32(i32(x)) : x; }

}  // namespace

// ============================================================================
// Construction and resources
// ============================================================================

TextRenderer::TextRenderer() = default;

TextRenderer::~TextRenderer() { ReleaseResources(); }

void TextRenderer::ReleaseResources() {
    m_locationProgram.Reset();
    m_glyphVertices.Reset();
    m_vertexShader.Reset();
    m_fragmentShader.Reset();
    m_distanceFieldProgram.Reset();
    m_pages.Clear();
}

// Rebuilds what depends on the font, in order: code range, kerning, quads, textures, programs.
// Returns false at the first step that fails and leaves the later ones undone.
bool TextRenderer::SetFont(const BitmapFont* font, RenderDevice* device, u32 options) {
    if (!font || !device)
        return false;
    m_fixedWidth = (options & kFixedWidth) != 0 || (font->GetFlags() & BitmapFont::kFixedWidth) != 0;
    m_spacing = 0;
    m_font = font;
    m_kerningStart.Resize(0);
    m_kerningPairs.Resize(0);
    m_kerningMask.Resize(0);
    i32 first;
    i32 last;
    if (!font->GetCodeRange(first, last))
        return false;
    m_distanceField = (font->GetFlags() & BitmapFont::kDistanceField) != 0;
    // The quad and kerning tables are indexed by code - m_firstCode, so this must be the start of
    // the range they are sized for.
    m_firstCode = first;
    BuildKerning(*font, first, last);

    VertexFormat quadFormat(16);
    quadFormat.FindOrAdd("pos").SetFormat(VertexAttribute::kTypeFloat, 2, 0);
    quadFormat.FindOrAdd("uv").SetFormat(VertexAttribute::kTypeFloat, 2, 8);
    // Four vertices for each code of the inclusive range: 32 to 126 gives 94 * 4 + 4 = 380, which
    // is 95 quads.
    i32 count = (last - first) * 4 + 4;
    m_glyphVertices = device->CreateVertexBuffer(u32(count), 0, quadFormat);
    m_quads.Resize(count);
    // Codes without a glyph or a page keep an all-zero quad, so the index arithmetic holds across
    // gaps in the range.
    memset(static_cast<void*>(m_quads.Data()), 0, u64(count) * sizeof(QuadVertex));
    if (!m_glyphVertices || !device->BindVertexBuffer(m_glyphVertices.Get()))
        return false;

    m_fixedAdvance = 0;
    f32 pad = (options & kPadQuads) ? 1.0f : 0.0f;
    for (i32 c = first; c <= last; ++c) {
        const BitmapFontGlyph* g = font->FindGlyph(c);
        if (!g)
            continue;
        // The widest glyph with an image sets the cell width of fixed-width text.
        if (g->w >= 1 && g->h >= 1 && g->w > m_fixedAdvance)
            m_fixedAdvance = g->w;
        const Bitmap* page = g->page >= 0 ? font->GetPage(g->page) : nullptr;
        if (!page)
            continue;
        f32 pw = f32(page->Width());
        f32 ph = f32(page->Height());
        f32 x = f32(g->x);
        f32 y = f32(g->y);
        f32 w = f32(g->w);
        f32 h = f32(g->h);
        f32 yo = g->yOffset;
        QuadVertex* q = &m_quads[(c - first) * 4];
        // The corners run round the rectangle, as a triangle fan needs. yOffset is built in here,
        // while the horizontal offset is added when drawing. The pad widens the quad and its
        // texture window alike, so the image is not stretched: x = 10, w = 8 and pad = 1 on a page
        // 256 wide span -1 to 9, with u from 9/256 to 19/256.
        q[0] = QuadVertex{-pad, yo - pad, (x - pad) / pw, (y - pad) / ph};
        q[1] = QuadVertex{w + pad, yo - pad, (x + w + pad) / pw, (y - pad) / ph};
        q[2] = QuadVertex{w + pad, yo + h + pad, (x + w + pad) / pw, (y + h + pad) / ph};
        q[3] = QuadVertex{-pad, yo + h + pad, (x - pad) / pw, (y + h + pad) / ph};
    }
    if (!device->SetVertexBufferData(m_quads.Data(), 0, count))
        return false;

    // A distance field overrides kNearestFilter, since its shader compares interpolated alpha with
    // a threshold.
    bool linear = m_distanceField || (options & kNearestFilter) == 0;
    m_pages.Resize(font->GetPageCount());
    for (i32 i = 0; i < font->GetPageCount(); ++i) {
        const Bitmap* page = font->GetPage(i);
        RefPtr<Texture> texture =
            device->CreateTexture(Texture::kType2D, page->Width(), page->Height(), Texture::kFormatRgba, 1);
        m_pages[i] = texture;
        if (!texture)
            return false;
        texture->SetFileName(String("font"));
        // The filter, wrap and data calls name no texture and act on the one bound here, so the
        // bind has to come first.
        if (!device->BindTexture(u32(texture->GetType()), 0, texture.Get()) ||
            !device->SetTextureFilter(linear, linear ? 1u : 0u) || !device->SetTextureWrap(true, true) ||
            !device->SetTextureData(0, *page, -1))
            return false;
    }

    if (!BuildPrograms(device))
        return false;
    const f32 white[4] = {1, 1, 1, 1};
    const f32 grey[4] = {0.25f, 0.25f, 0.25f, 1.0f};
    memcpy(m_colorFloats, white, sizeof(white));
    memcpy(m_outlineFloats, grey, sizeof(grey));
    return true;
}

// Builds the coverage program in one call and a second program from the two member shaders. The
// second is stored in m_distanceFieldProgram and replaces what was there, so a program given to
// SetDistanceFieldProgram stays only if it is set after SetFont.
bool TextRenderer::BuildPrograms(RenderDevice* device) {
    m_vertexShader = device->CreateShader(0);
    m_fragmentShader = device->CreateShader(1);
    m_coverageProgram = device->CreateProgram();
    if (!m_vertexShader || !m_fragmentShader || !m_coverageProgram)
        return false;
    String coverageVertex = ConvertedVertex(kCoverageVertex);
    String coverageFragment = ConvertedFragment(kCoverageFragment);
    if (!Program::BuildFromSource(m_coverageProgram.Get(), device, coverageVertex.CStr(), coverageFragment.CStr()))
        return false;
    m_distanceFieldProgram = device->CreateProgram();
    if (!m_distanceFieldProgram)
        return false;
    String vertex = ConvertedVertex(kTextVertex);
    String fragment = ConvertedFragment(m_distanceField ? kDistanceFieldFragment : kTextFragment);
    // The chain stops at the first failure, so nothing is linked unless both shaders have compiled
    // and been attached.
    return m_vertexShader->SetSource(vertex.CStr(), nullptr) && m_vertexShader->Compile() &&
           m_fragmentShader->SetSource(fragment.CStr(), nullptr) && m_fragmentShader->Compile() &&
           m_distanceFieldProgram->AttachShader(m_vertexShader.Get()) &&
           m_distanceFieldProgram->AttachShader(m_fragmentShader.Get()) && m_distanceFieldProgram->Link();
}

// Groups the pairs by their second character in one flat array: those of code c run from
// m_kerningStart[c - first] up to the next start. With first = 65 and the pairs AV, TV and VA, A
// starts at 0, V starts at 1 and the entry after V is 3, so V owns pairs 1 and 2.
void TextRenderer::BuildKerning(const BitmapFont& font, i32 first, i32 last) {
    const HashMap<u32, f32>& pairs = font.GetKerningPairs();
    i32 range = last - first + 1;
    // One entry more than there are codes, so that the last code has an end as well.
    m_kerningStart.Resize(range + 1);
    for (u32& start : m_kerningStart)
        start = 0;
    // Counts per code point, then their running sums as start positions.
    for (const auto& entry : pairs) {
        // The high 16 bits of a key hold the current character, the low 16 bits the one before it.
        i32 current = i32(entry.key >> 16);
        // Counted one slot further on, so that the running sum leaves in each code's own slot the
        // number of pairs before it.
        if (current >= first && current <= last)
            ++m_kerningStart[current - first + 1];
    }
    for (i32 i = 1; i <= range; ++i)
        m_kerningStart[i] += m_kerningStart[i - 1];
    m_kerningPairs.Resize(i32(m_kerningStart[range]));
    m_kerningMask.Resize(range);
    for (u64& mask : m_kerningMask)
        mask = 0;
    // A moving write position for each code; m_kerningStart itself must stay unchanged for the
    // lookups.
    Array<u32> fill;
    fill.Resize(range);
    for (i32 i = 0; i < range; ++i)
        fill[i] = m_kerningStart[i];
    for (const auto& entry : pairs) {
        i32 current = i32(entry.key >> 16);
        if (current >= first && current <= last) {
            i32 previous = i32(entry.key & 0xFFFF);
            m_kerningPairs[i32(fill[current - first]++)] = KerningPair{previous, entry.value};
            // A 64-bit filter for each code. A clear bit proves that there is no pair with that
            // predecessor; a set bit may be a collision, as 65 and 129 both use bit 1, so the
            // pairs still have to be compared.
            m_kerningMask[current - first] |= u64(1) << (u32(previous) & 63);
        }
    }
}

void TextRenderer::UpdateLocations(Program* program) {
    // Names are looked up only when the program changes; draws in a row with one program reuse the
    // locations.
    if (program == m_locationProgram.Get())
        return;
    // Must follow the order of the constants that index m_locations, such as kProj and kTex, or
    // values would go to the wrong uniforms.
    static const char* const kNames[kUniformCount] = {"proj", "tex", "mv", "textColor", "outlineColor", "msOfs",
                                                      "sdfOfs"};
    m_locationProgram = program;
    for (i32 i = 0; i < kUniformCount; ++i)
        m_locations[i] = program ? program->FindUniformLocation(kNames[i]) : -1;
}

// Takes the place of the coverage program; a distance-field font, or a colour font with a program
// of its own, goes before it.
void TextRenderer::SetCustomProgram(const RefPtr<Program>& program) { m_customProgram = program; }

void TextRenderer::SetColorFontProgram(const RefPtr<Program>& program) { m_colorFontProgram = program; }

void TextRenderer::SetDistanceFieldProgram(const RefPtr<Program>& program) { m_distanceFieldProgram = program; }

void TextRenderer::ShareResources(const TextRenderer& other) {
    m_vertexShader = other.m_vertexShader;
    m_fragmentShader = other.m_fragmentShader;
    m_distanceFieldProgram = other.m_distanceFieldProgram;
    m_coverageProgram = other.m_coverageProgram;
    m_customProgram = other.m_customProgram;
    m_colorFontProgram = other.m_colorFontProgram;
}

bool TextRenderer::IsColorFont() const {
    // A kColor font without a colour program does not count as one, which matches the fallback in
    // DrawTextInternal.
    return m_font && (m_font->GetFlags() & BitmapFont::kColor) != 0 && m_colorFontProgram;
}

Texture* TextRenderer::GetPageTexture(i32 page) const {
    return page >= 0 && page < m_pages.Count() ? m_pages[page].Get() : nullptr;
}

// Null outside the font's range; a code inside it that has no glyph yields its zeroed quad, not
// null.
const TextRenderer::QuadVertex* TextRenderer::GetGlyphQuad(i32 codePoint) const {
    i32 i = codePoint - m_firstCode;
    return i >= 0 && i * 4 < m_quads.Count() ? &m_quads[i * 4] : nullptr;
}

// ============================================================================
// Settings
// ============================================================================

bool TextRenderer::SetColorCodes(bool on) {
    bool previous = m_colorCodes;
    m_colorCodes = on;
    // The old value lets a caller restore the setting afterwards.
    return previous;
}

// Red sits in the lowest byte and alpha in the highest: 0x800000FF becomes 1, 0, 0 and about
// 0.502. The packed form goes into the vertices, the floats into the textColor uniform.
void TextRenderer::SetColor(const u32* packed) {
    m_color = *packed;
    for (i32 i = 0; i < 4; ++i)
        m_colorFloats[i] = f32((m_color >> (8 * i)) & 0xFF) / 255.0f;
}

void TextRenderer::SetOutlineColor(const u32* packed) {
    m_outlineColor = *packed;
    for (i32 i = 0; i < 4; ++i)
        m_outlineFloats[i] = f32((m_outlineColor >> (8 * i)) & 0xFF) / 255.0f;
}

i32 TextRenderer::GetLineHeight() const { return m_font ? m_font->GetLineHeight() : 0; }

// Saves the current state before changing it, so calls can nest; each one needs its own
// PopNoSnapping.
void TextRenderer::PushNoSnapping(bool on) {
    m_snappingStack.PushBack(m_noSnapping ? 1 : 0);
    m_noSnapping = on;
}

void TextRenderer::PopNoSnapping() {
    i32 n = m_snappingStack.Count();
    TS_DEBUG_ASSERT(n > 0);
    // Where the assertion is compiled out, an unmatched pop changes nothing.
    if (n == 0)
        return;
    m_noSnapping = m_snappingStack[n - 1] != 0;
    m_snappingStack.Resize(n - 1);
}

// ============================================================================
// Measuring and drawing
// ============================================================================

u32 TextRenderer::ParseColorCode(const char*& p, const char* end, u32 current) {
    u32 value = 0;
    i32 digits = 0;
    while (p < end) {
        i32 d = Ascii::HexValue(*p);
        // With no hex digit at all the value stays 0, which gives black.
        if (d < 0)
            break;
        value = value * 16 + u32(d);
        if (++digits == 6)
            break;  // on the sixth digit, which the caller's skip consumes
        ++p;
    }
    // The digits read as RRGGBB but the packed colour has red lowest, so the bytes trade places:
    // "ff8000" gives 0x0080ff in the low 24 bits. Alpha stays that of the current colour.
    u32 r = (value >> 16) & 0xFF;
    u32 g = (value >> 8) & 0xFF;
    u32 b = value & 0xFF;
    return r | (g << 8) | (b << 16) | (current & 0xFF000000u);
}

// next is the character that will follow the text, or 0 for none. Its kerning against the last
// character is added, so a text measured in pieces keeps the kerning at the joints.
i32 TextRenderer::GetTextWidth(const StringView& text, i32 next, f32 scale) const {
    if (!m_font)
        return 0;
    m_measuredBytes += u64(text.Length());
    const BitmapFont& font = *m_font;
    bool kerning = !m_fixedWidth && m_kerningPairs.Count() > 0;
    f32 width = 0.0f;
    i32 prev = -1;
    u32 colour = m_color;
    const char* p = text.Data();
    const char* end = p + text.Length();
    while (p < end) {
        i32 c = NextCodePoint(p, end);
        // A colour code adds no width and leaves prev alone, so kerning works across it. The
        // parsed colour itself has no use here.
        if (c == '#' && m_colorCodes && !TakeColorCode(p, end, colour))
            continue;
        const BitmapFontGlyph* g = font.FindGlyph(c);
        if (g) {
            if (kerning && g->page >= 0)
                width += Kerning(prev, c) * scale;
            width += f32(m_spacing + (m_fixedWidth ? f32(m_fixedAdvance) : g->advance)) * scale;
        }
        // Set even for a character without a glyph, as in drawing.
        prev = c;
    }
    if (next > 0 && kerning) {
        const BitmapFontGlyph* g = font.FindGlyph(next);
        if (g && g->page >= 0)
            width += Kerning(prev, next) * scale;
    }
    // Rounded once at the end; rounding each advance would let the errors add up.
    return i32(RoundHalfAway(width));
}

// The sums run in GetTextWidth's order, so every entry is the float it would round.
void TextRenderer::GetCharEdges(const StringView& text, f32 scale, Array<i32>& out) const {
    // Yields the left edge of each code point and then the end of the text. Colour codes get no
    // special treatment: a '#' is measured as a character. Advances of 10 and 12 with a kerning of
    // -1 between them give 0, 9 and 21.
    out.Resize(0);
    // A code point takes at least one byte, so the byte length bounds the entries, with one more
    // for the end.
    out.Reserve(text.Length() + 1);
    m_measuredBytes += u64(text.Length());
    const bool kerning = m_font && !m_fixedWidth && m_kerningPairs.Count() > 0;
    f32 width = 0.0f;
    i32 prev = -1;
    const char* p = text.Data();
    const char* end = p + text.Length();
    while (p < end) {
        const i32 c = NextCodePoint(p, end);
        const BitmapFontGlyph* g = m_font ? m_font->FindGlyph(c) : nullptr;
        const f32 kern = g && kerning && g->page >= 0 ? Kerning(prev, c) * scale : 0.0f;
        out.PushBack(i32(RoundHalfAway(width + kern)));
        if (g) {
            width += kern;
            width += f32(m_spacing + (m_fixedWidth ? f32(m_fixedAdvance) : g->advance)) * scale;
        }
        prev = c;
    }
    out.PushBack(i32(RoundHalfAway(width)));
}

void TextRenderer::DrawText(CommandBufferBase* buffer, const StringView& text, const Geom::Vec2& position,
                            const Geom::Vec2& scale) {
    // The three vectors are the x axis, the y axis and the translation, which DrawTextInternal
    // reads back with 0, 1 and 2 as the first index.
    Geom::Mat3 t(Geom::Vec3(scale.x, 0, 0), Geom::Vec3(0, scale.y, 0), Geom::Vec3(position.x, position.y, 1));
    DrawTextInternal<false>(buffer, text, t);
}

void TextRenderer::DrawTextTransformed(CommandBufferBase* buffer, const StringView& text,
                                       const Geom::Mat3& transform) {
    DrawTextInternal<false>(buffer, text, transform);
}

void TextRenderer::DrawTextPacked(PackedCommandBuffer* buffer, const StringView& text, const Geom::Vec2& position,
                                  const Geom::Vec2& scale) {
    Geom::Mat3 t(Geom::Vec3(scale.x, 0, 0), Geom::Vec3(0, scale.y, 0), Geom::Vec3(position.x, position.y, 1));
    DrawTextInternal<true>(buffer, text, t);
}

void TextRenderer::DrawTextTransformedPacked(PackedCommandBuffer* buffer, const StringView& text,
                                             const Geom::Mat3& transform) {
    DrawTextInternal<true>(buffer, text, transform);
}

// The one walk behind all four draw methods; Packed only picks the vertex layout, through
// WriteGlyph and stride. State and uniforms come first, then each character has its kerning
// applied, its quad placed and the pen moved on.
template <bool Packed>
void TextRenderer::DrawTextInternal(CommandBufferBase* buffer, const StringView& text, const Geom::Mat3& transform) {
    if (m_pages.Count() == 0 || !m_font || !buffer)
        return;
    // The transform times the size, read element by element (the callers have just
    // written it the same way, so each read is forwarded from its store).
    const f32 size = m_size;
    const f32 xx = transform(0, 0) * size, xy = transform(0, 1) * size;
    const f32 yx = transform(1, 0) * size, yy = transform(1, 1) * size;

    // When the caller manages the state, blend mode, depth test and program stay as the buffer has
    // them.
    if (!m_callerManagedState) {
        buffer->SetBlendMode(m_blendMode);
        buffer->SetDepthTest(0);
        Program* program;
        if (m_distanceField)
            program = m_distanceFieldProgram.Get();
        else if ((m_font->GetFlags() & BitmapFont::kColor) && m_colorFontProgram)
            program = m_colorFontProgram.Get();
        else if (m_customProgram)
            program = m_customProgram.Get();
        else
            program = m_coverageProgram.Get();
        buffer->SetProgram(program);
    }
    // Uniforms go to the buffer's current program, which the caller may have chosen.
    UpdateLocations(buffer->GetProgram());
    buffer->SetUniformMat4At(m_locations[kProj], m_projection);
    buffer->SetUniformIntAt(m_locations[kTex], 0);
    if (m_distanceField) {
        // The offsets are in texture coordinates of the page as uploaded.
        Texture* page = m_pages[0].Get();
        f32 pw = page && page->GetWidth() > 0 ? f32(page->GetWidth()) : 1.0f;
        f32 ph = page && page->GetHeight() > 0 ? f32(page->GetHeight()) : 1.0f;
        // The length of the transformed axis is the scale along it, even under rotation.
        f32 sx = Geom::Vec3(xx, xy, transform(0, 2) * size).Length();
        f32 sy = Geom::Vec3(yx, yy, transform(1, 2) * size).Length();
        // WriteGlyph has already applied the transform to the vertices, so mv must not do it
        // again.
        buffer->SetUniformMat4At(m_locations[kMv], Geom::Mat4::Identity());
        buffer->SetUniformVec4At(m_locations[kTextColor],
                                 Geom::Vec4(m_colorFloats[0], m_colorFloats[1], m_colorFloats[2], m_colorFloats[3]));
        buffer->SetUniformVec4At(m_locations[kOutlineColor], Geom::Vec4(m_outlineFloats[0], m_outlineFloats[1],
                                                                        m_outlineFloats[2], m_outlineFloats[3]));
        // A quarter of an output unit in texture coordinates: a page 256 wide at scale 2 gives
        // 0.25 / 256 / 2, about 0.00049.
        buffer->SetUniformVec2At(m_locations[kMsOfs], Geom::Vec2(0.25f / pw / sx, 0.25f / ph / sy));
        // In the built-in shader, alpha above 0.425 but below 0.5 takes the outline colour.
        buffer->SetUniformFloatAt(m_locations[kSdfOfs], 0.425f);
    }

    const BitmapFont& font = *m_font;
    const bool fixed = m_fixedWidth;
    const bool kerning = !fixed && m_kerningPairs.Count() > 0;
    const bool snap = !m_noSnapping;
    const f32 spacing = f32(m_spacing);
    const f32 fixedAdvance = f32(m_fixedAdvance);
    // Must equal the bytes WriteGlyph writes for one vertex: two 16-byte stores when not packed.
    const i32 stride = Packed ? 28 : 32;
    // Read once: the vertex stores below may alias anything as far as the compiler knows.
    const QuadVertex* const quads = m_quads.Data();
    const i32 firstCode = m_firstCode;
    const RefPtr<Texture>* const pages = m_pages.Data();
    const i32 pageCount = m_pages.Count();
    const bool colorCodes = m_colorCodes;
    const i32 fixedCell = m_fixedAdvance + m_spacing;
    // The font's glyph records, read in place: FindGlyph(c) is glyphs + (c - fontFirst)
    // below the limit.
    i32 fontFirst = 0;
    i32 fontLast = -1;
    font.GetCodeRange(fontFirst, fontLast);
    const i32 rangeSize = fontLast - fontFirst + 1;
    // The smaller of the two counts, so an index below it is within both the records and the code
    // range.
    const i32 glyphCount = font.GetGlyphCount() < rangeSize ? font.GetGlyphCount() : rangeSize;
    const u32 glyphLimit = fontFirst >= 0 && glyphCount > 0 ? u32(glyphCount) : 0u;
    const BitmapFontGlyph* const glyphs = glyphLimit > 0 ? font.FindGlyph(fontFirst) : nullptr;
    const u64* const kerningMask = m_kerningMask.Data();
    const u32 kerningCount = u32(m_kerningMask.Count());
    const u32* const kerningStart = m_kerningStart.Data();
    const KerningPair* const kerningPairs = m_kerningPairs.Data();
    // The translation is scaled by m_size too: position (10, 5) at size 2 starts the pen at (20,
    // 10).
    f32 penX = transform(2, 0) * size;
    f32 penY = transform(2, 1) * size;
    u32 colour = m_color;
    // Means no predecessor; it matches no stored pair, as those hold values from 0 to 65535.
    i32 prev = -1;
    // The run of glyphs that continues the buffer's last draw: its texture, the memory of
    // the next fan, how many more fit and how many were written.
    Texture* runTexture = nullptr;
    u8* runMemory = nullptr;
    i32 runRoom = 0;
    i32 runCount = 0;
    const char* p = text.Data();
    const char* end = p + text.Length();
    while (p < end) {
        i32 c = NextCodePoint(p, end);
        if (c == '#' && colorCodes && !TakeColorCode(p, end, colour))
            continue;
        // Unsigned, so a code below fontFirst wraps to a huge number and a single comparison
        // covers both ends: 9 - 32 becomes 4294967273.
        const u32 index = u32(c - fontFirst);
        if (index >= glyphLimit) {
            // A character without a record draws nothing and does not move the pen, but the next
            // one is kerned against it and not against the glyph before.
            prev = c;
            continue;
        }
        const BitmapFontGlyph* g = glyphs + index;
        // A negative page means no image: kerning and drawing are skipped, but the advance below
        // still counts.
        if (g->page >= 0) {
            f32 offset;
            if (fixed) {
                // Centres the image in its cell with integer division: a cell of 12 and a width of
                // 7 give 5 / 2 = 2.
                offset = f32((fixedCell - g->w) / 2);
            } else {
                // Kerning(prev, c) over the local copies.
                const u32 k = u32(c - firstCode);
                // The filter is tested first, so the pair list is walked only when a match is
                // possible.
                if (kerning && k < kerningCount && ((kerningMask[k] >> (u32(prev) & 63)) & 1)) {
                    for (u32 i = kerningStart[k], stop = kerningStart[k + 1]; i < stop; ++i) {
                        if (kerningPairs[i].previous == prev) {
                            // Moves the pen itself, so the text after this glyph shifts as well;
                            // the offset below moves only the glyph.
                            penX += kerningPairs[i].value * xx;
                            penY += kerningPairs[i].value * xy;
                            break;
                        }
                    }
                }
                offset = g->xOffset + g->xOffset2;
            }
            f32 ox = penX + offset * xx;
            f32 oy = penY + offset * xy;
            // Only the drawn origin is snapped, while the pen keeps its fraction. Advances of 7.5
            // from 0 draw at 0, 7, 15 and 22, and no error builds up.
            if (snap) {
                ox = TruncateTowardZero(ox);
                oy = TruncateTowardZero(oy);
            }
            // An empty image draws nothing; its quad would cover no pixel.
            if (g->w >= 1 && g->h >= 1) {
                Texture* texture = g->page < pageCount ? pages[g->page].Get() : nullptr;
                const QuadVertex* quad = quads + (c - firstCode) * 4;
                // With the same texture and reserved memory left, the glyph is written without any
                // call into the buffer.
                if (runRoom > 0 && texture == runTexture) {
                    WriteGlyph<Packed>(runMemory, quad, ox, oy, xx, xy, yx, yy, colour);
                    runMemory += 4 * stride;
                    --runRoom;
                    ++runCount;
                } else {
                    // The fans written so far belong to the earlier draw, so they are committed
                    // before the texture changes and a new primitive is allocated.
                    buffer->CommitFans(runCount);
                    runCount = 0;
                    runRoom = 0;
                    buffer->SetTexture(texture ? u32(texture->GetType()) : 0u, 0, texture);
                    void* memory = buffer->AllocPrimitive(CommandBufferBase::kTriangleFan, 4, stride);
                    // Without memory the glyph is dropped and runRoom stays 0, so the next one
                    // tries again; the pen moves on either way.
                    if (memory) {
                        WriteGlyph<Packed>(memory, quad, ox, oy, xx, xy, yx, yy, colour);
                        buffer->EndPrimitive();
                        // The bytes left bound the glyphs left.
                        void* next = nullptr;
                        // Reserved after EndPrimitive, so that the fans extend the draw just
                        // finished. If there is no room, the next glyph starts a primitive of its
                        // own.
                        runRoom = buffer->ReserveFans(stride, i32(end - p), &next);
                        runMemory = static_cast<u8*>(next);
                        runTexture = texture;
                    }
                }
            }
        }
        // The same terms as in GetTextWidth, so that drawn and measured advances agree.
        f32 advance = spacing + (fixed ? fixedAdvance : g->advance);
        penX += advance * xx;
        penY += advance * xy;
        prev = c;
    }
    // The glyphs of the last run are written but not yet reported to the buffer; without this call
    // they would be lost.
    buffer->CommitFans(runCount);
}
