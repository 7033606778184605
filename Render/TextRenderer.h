#pragma once

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Geom/Mat3.h"
#include "Geom/Mat4.h"

class BitmapFont;
class CommandBufferBase;
class PackedCommandBuffer;
class Program;
class RenderDevice;
class Shader;
class Texture;
class VertexBuffer;

// Draws single runs of UTF-8 text in one glyph font into a command buffer. SetFont turns the
// font into GPU resources once: a texture per page, a quad per code point of its range and
// the programs for coverage and distance-field fonts. Drawing then records, per visible
// glyph, the page texture and one 4-vertex fan; glyphs on one page batch into one draw.
//
// Layout is one line along the transform's x axis: no wrapping, tabs or line breaks. A code
// point without a glyph record neither draws nor advances. In proportional mode a glyph is
// kerned against the one before it; in fixed-width mode every glyph advances by the widest
// image and is centred in that cell. Unless snapping is off, glyph origins are truncated to
// whole pixels.
//
// Colour codes (off by default): "#RRGGBB" sets the colour, keeping its alpha; fewer than six
// digits fill the code from the right and the character after them is consumed; "##"
// draws one '#'; a '#' at the very end is dropped.
//
// The renderer does not hold the font: the caller keeps it alive. SetFont takes the glyph
// images and the kerning pairs once; advances and offsets are read from the font as it is.
// Colours start opaque white. Main thread only.
class TextRenderer : public RefCounted {
public:
    // SetFont options.
    static constexpr u32 kFixedWidth = 1;
    static constexpr u32 kNearestFilter = 2;
    static constexpr u32 kPadQuads = 4;

    TextRenderer();
    ~TextRenderer() override;
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Makes the page textures, the glyph quads and the programs. False, keeping what was
    // made so far, when the font has no code range or a device operation fails.
    bool SetFont(const BitmapFont* font, RenderDevice* device, u32 options);
    // Releases the glyph vertex buffer, the text shaders and the distance-field program,
    // and the page textures.
    void ReleaseResources();

    void SetBlendMode(u32 mode) { m_blendMode = mode; }
    void SetSize(f32 size) { m_size = size; }
    f32 GetSize() const { return m_size; }
    // Returns the previous setting.
    bool SetColorCodes(bool on);
    bool GetColorCodes() const { return m_colorCodes; }
    void SetProjection(const Geom::Mat4& projection) { m_projection = projection; }
    // Bytes r, g, b, a.
    void SetColor(const u32* packed);
    u32 GetColor() const { return m_color; }
    void SetOutlineColor(const u32* packed);
    u32 GetOutlineColor() const { return m_outlineColor; }
    void SetSpacing(i32 spacing) { m_spacing = spacing; }
    // 0 without a font.
    i32 GetLineHeight() const;
    void SetNoSnapping(bool on) { m_noSnapping = on; }
    bool GetNoSnapping() const { return m_noSnapping; }
    void PushNoSnapping(bool on);
    // Requires a matching push: an empty stack is refused (an assertion in debug builds).
    void PopNoSnapping();
    // When set, drawing records no blend, depth or program state.
    void SetCallerManagedState(bool on) { m_callerManagedState = on; }
    bool GetCallerManagedState() const { return m_callerManagedState; }
    void SetCustomProgram(const RefPtr<Program>& program);
    void SetColorFontProgram(const RefPtr<Program>& program);
    void SetDistanceFieldProgram(const RefPtr<Program>& program);
    // Takes references to the other renderer's shaders and programs.
    void ShareResources(const TextRenderer& other);
    bool IsColorFont() const;
    bool IsDistanceField() const { return m_distanceField; }
    bool IsFixedWidth() const { return m_fixedWidth; }
    i32 GetFixedAdvance() const { return m_fixedAdvance; }
    Texture* GetPageTexture(i32 page) const;
    Program* GetCoverageProgram() const { return m_coverageProgram.Get(); }
    Program* GetTextProgram() const { return m_distanceFieldProgram.Get(); }

    // The colour of a code whose first digit is at p (up to six hex digits as RRGGBB, filled
    // from the right; none gives black) with the alpha byte of current. p is left on the
    // sixth digit, or on the first character that is not a digit (end when the text ends).
    static u32 ParseColorCode(const char*& p, const char* end, u32 current);

    // Width in pixels of the run as drawing would place it, rounded half away from zero;
    // next (when above 0) is the code point that will follow, for its kerning.
    i32 GetTextWidth(const StringView& text, i32 next, f32 scale) const;
    // Where every character of the run starts, in one pass: entry i is GetTextWidth of the
    // first i code points with the i-th as next (its kerning against the one before), and a
    // last entry the whole run's width, so out gets one entry more than the run has code
    // points. Colour codes are not read: the run is measured as drawn with them off.
    void GetCharEdges(const StringView& text, f32 scale, Array<i32>& out) const;
    // Bytes of text GetTextWidth and GetCharEdges have measured so far: what measuring cost
    // a caller, for a test that weighs it.
    u64 GetMeasuredBytes() const { return m_measuredBytes; }
    // The transform's rows are (scale.x, 0, 0), (0, scale.y, 0), (position, 1).
    void DrawText(CommandBufferBase* buffer, const StringView& text, const Geom::Vec2& position,
                  const Geom::Vec2& scale);
    // Rows: x axis, y axis (down the glyphs), translation.
    void DrawTextTransformed(CommandBufferBase* buffer, const StringView& text, const Geom::Mat3& transform);
    void DrawTextPacked(PackedCommandBuffer* buffer, const StringView& text, const Geom::Vec2& position,
                        const Geom::Vec2& scale);
    void DrawTextTransformedPacked(PackedCommandBuffer* buffer, const StringView& text, const Geom::Mat3& transform);

    // One corner of a glyph quad relative to the pen at the top of the line.
    struct QuadVertex {
        f32 x, y, u, v;
    };
    // The four corners (top-left, top-right, bottom-right, bottom-left) of the code point;
    // null outside the font's range.
    const QuadVertex* GetGlyphQuad(i32 codePoint) const;

private:
    struct KerningPair {
        i32 previous;
        f32 value;
    };
    // Uniforms the drawing sets, by their index in the location cache.
    enum Uniform : i32 { kProj, kTex, kMv, kTextColor, kOutlineColor, kMsOfs, kSdfOfs, kUniformCount };

    template <bool Packed>
    void DrawTextInternal(CommandBufferBase* buffer, const StringView& text, const Geom::Mat3& transform);
    bool BuildPrograms(RenderDevice* device);
    void BuildKerning(const BitmapFont& font, i32 first, i32 last);
    TS_FORCEINLINE f32 Kerning(i32 previous, i32 current) const {
        u32 i = u32(current - m_firstCode);
        // Most code points have no pair with the one before: one well-predicted test.
        if (i >= u32(m_kerningMask.Count()) || !((m_kerningMask[i32(i)] >> (u32(previous) & 63)) & 1))
            return 0.0f;
        for (u32 k = m_kerningStart[i32(i)], end = m_kerningStart[i32(i) + 1]; k < end; ++k) {
            if (m_kerningPairs[i32(k)].previous == previous)
                return m_kerningPairs[i32(k)].value;
        }
        return 0.0f;
    }
    // The locations of the uniforms in the program; looked up again only when it changes.
    void UpdateLocations(Program* program);

    u32 m_blendMode = 1;
    Geom::Mat4 m_projection = Geom::Mat4::Identity();
    const BitmapFont* m_font = nullptr;
    RefPtr<VertexBuffer> m_glyphVertices;
    RefPtr<Shader> m_vertexShader;
    RefPtr<Shader> m_fragmentShader;
    RefPtr<Program> m_distanceFieldProgram;
    RefPtr<Program> m_coverageProgram;
    RefPtr<Program> m_customProgram;
    RefPtr<Program> m_colorFontProgram;
    Array<QuadVertex> m_quads;
    i32 m_firstCode = 0;
    Array<RefPtr<Texture>> m_pages;
    f32 m_colorFloats[4] = {1, 1, 1, 1};
    f32 m_outlineFloats[4] = {0.25f, 0.25f, 0.25f, 1.0f};
    u32 m_color = 0xFFFFFFFFu;
    u32 m_outlineColor = 0xFFFFFFFFu;
    i32 m_fixedAdvance = 0;
    i32 m_spacing = 0;
    f32 m_size = 1.0f;
    bool m_distanceField = false;
    bool m_fixedWidth = false;
    bool m_colorCodes = false;
    bool m_noSnapping = false;
    bool m_callerManagedState = false;
    mutable u64 m_measuredBytes = 0;
    StackArray<u8, 4> m_snappingStack;
    // The font's kerning pairs by the code point they precede: those of code point c are
    // m_kerningPairs[m_kerningStart[c - first] .. m_kerningStart[c - first + 1]).
    Array<u32> m_kerningStart;
    Array<KerningPair> m_kerningPairs;
    // Per code point, bit (previous & 63) set for each of its pairs.
    Array<u64> m_kerningMask;
    // Held, so that no other program can take its address while the locations are kept.
    RefPtr<Program> m_locationProgram;
    i32 m_locations[kUniformCount] = {-1, -1, -1, -1, -1, -1, -1};
};
