#pragma once

#include <string.h>

#include "Render/CommandBufferBase.h"

// The vertex of the GUI's command buffer, 32 bytes: position, colour bytes r, g, b, a,
// texture coordinate and a second texture coordinate ("pos", "color", "uv", "uv2").
struct GuiVertex {
    f32 x, y, z;
    u32 colour;
    f32 u, v;
    f32 u2, v2;

    // All 32 bytes equal.
    static bool Equals(const GuiVertex& a, const GuiVertex& b);
};
static_assert(sizeof(GuiVertex) == 32, "the GUI vertex is 32 bytes");

// The 28-byte vertex of PackedCommandBuffer: "uv2" as two normalised 16-bit words.
struct PackedGuiVertex {
    f32 x, y, z;
    u32 colour;
    f32 u, v;
    u16 u2, v2;
};
static_assert(sizeof(PackedGuiVertex) == 28, "the packed vertex is 28 bytes");

// Writes a GUI vertex as two 16-byte halves (position and colour, texture coordinates):
// two stores instead of eight, on the path every rectangle and glyph takes.
TS_FORCEINLINE void WriteGuiVertex(void* to, f32 x, f32 y, u32 colour, f32 u, f32 v) {
    typedef f32 Half __attribute__((vector_size(16)));
    f32 colourBits;
    memcpy(&colourBits, &colour, 4);
    const Half position = {x, y, 0.0f, colourBits};
    const Half coordinates = {u, v, 0.0f, 0.0f};
    memcpy(to, &position, 16);
    memcpy(static_cast<u8*>(to) + 16, &coordinates, 16);
}

// Each component times 65535, rounded half away from zero, into 0..65535.
void PackUnorm16x2(const Geom::Vec2& value, u16 out[2]);

// The GUI's command buffer: GuiVertex, everything the GUI, the code editor and the text
// renderer draw.
class CommandBuffer : public CommandBufferBase {
public:
    CommandBuffer();

    bool FillRect(const Rect& r, const u32* colour, const Geom::Vec2* uv0, const Geom::Vec2* uv1) override;
    // FillRect with all texture coordinates 0.
    bool FillSolidRect(const Rect& r, const u32* colour);

protected:
    void UploadVertices() override;
};

// The same with PackedGuiVertex.
class PackedCommandBuffer : public CommandBufferBase {
public:
    PackedCommandBuffer();

    bool FillRect(const Rect& r, const u32* colour, const Geom::Vec2* uv0, const Geom::Vec2* uv1) override;

protected:
    void UploadVertices() override;
};

// A buffer of GuiVertex under the caller's attribute names and types; the vertices are
// laid out as GuiVertex whatever stride the format gives, so its stride is taken as 32.
class FormattedCommandBuffer : public CommandBufferBase {
public:
    explicit FormattedCommandBuffer(const VertexFormat& format);

    bool FillRect(const Rect& r, const u32* colour, const Geom::Vec2* uv0, const Geom::Vec2* uv1) override;

protected:
    void UploadVertices() override;
};
