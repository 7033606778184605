/*
 * Builds vertices for rectangles in 2D drawing and hands them to a shared base buffer, in three
 * variants that differ in vertex layout. Each constructor gives the base its vertex format, and
 * FillRect then reserves four vertices there as a triangle fan and writes the corners in place.
 * UploadVertices later sends the vertices from the mark up to the used count. The stride in the
 * format, the stride passed when reserving and the size of the vertex struct must agree.
 */
#include "Render/CommandBuffer.h"

#include <string.h>

namespace {

// Both layouts match up to byte 24; only uv2 differs. Two 16-bit values end the vertex at 24 + 4 =
// 28 bytes, two floats at 24 + 8 = 32.
VertexFormat GuiFormat(bool packed) {
    VertexFormat format(packed ? 28 : 32);
    format.FindOrAdd("pos").SetFormat(VertexAttribute::kTypeFloat, 3, 0);
    format.FindOrAdd("color").SetFormat(VertexAttribute::kTypeUnsignedByteNormalized, 4, 12);
    format.FindOrAdd("uv").SetFormat(VertexAttribute::kTypeFloat, 2, 16);
    if (packed)
        format.FindOrAdd("uv2").SetFormat(VertexAttribute::kTypeUnsignedShortNormalized, 2, 24);
    else
        format.FindOrAdd("uv2").SetFormat(VertexAttribute::kTypeFloat, 2, 24);
    return format;
}

// Forces the stride to 32 on a copy, because FormattedCommandBuffer writes GuiVertex data whatever
// stride the caller's format had. Attribute offsets are kept as given.
VertexFormat WithGuiStride(const VertexFormat& format) {
    VertexFormat copy = format;
    copy.SetStride(32);
    return copy;
}

// Writes the rectangle's corners in fan order, (x, y), (x + w, y), (x + w, y + h), (x, y + h),
// with their texture coordinates.
template <class Vertex>
bool FillRectOf(CommandBufferBase* buffer, i32 stride, const Rect& r, const u32* colour, const Geom::Vec2* uv0,
                const Geom::Vec2* uv1) {
    // An empty or negative rectangle counts as success and reserves nothing.
    if (r.w <= 0 || r.h <= 0)
        return true;
    Vertex* v = static_cast<Vertex*>(buffer->AllocPrimitive(CommandBufferBase::kTriangleFan, 4, stride));
    // A failed reservation also returns true, so the result does not tell whether anything was
    // drawn.
    if (!v)
        return true;
    const f32 x0 = f32(r.x);
    const f32 y0 = f32(r.y);
    const f32 x1 = f32(r.x + r.w);
    const f32 y1 = f32(r.y + r.h);
    // Each missing corner falls back to (0, 0) on its own; with both null, all four vertices get
    // the same coordinate.
    const Geom::Vec2 a = uv0 ? *uv0 : Geom::Vec2(0, 0);
    const Geom::Vec2 b = uv1 ? *uv1 : Geom::Vec2(0, 0);
    const u32 c = colour ? *colour : 0xFFFFFFFFu;
    // Chosen at compile time by vertex size, so the brace initialisation below is only
    // instantiated for the packed vertex.
    if constexpr (sizeof(Vertex) == 32) {
        WriteGuiVertex(v, x0, y0, c, a.x, a.y);
        WriteGuiVertex(v + 1, x1, y0, c, b.x, a.y);
        WriteGuiVertex(v + 2, x1, y1, c, b.x, b.y);
        WriteGuiVertex(v + 3, x0, y1, c, a.x, b.y);
    } else {
        v[0] = Vertex{x0, y0, 0.0f, c, a.x, a.y, 0, 0};
        v[1] = Vertex{x1, y0, 0.0f, c, b.x, a.y, 0, 0};
        v[2] = Vertex{x1, y1, 0.0f, c, b.x, b.y, 0, 0};
        v[3] = Vertex{x0, y1, 0.0f, c, a.x, b.y, 0, 0};
    }
    return true;
}

}  // namespace

// Compares bytes, not numbers: 0.0 and -0.0 differ, while NaNs with identical bits are equal.
bool GuiVertex::Equals(const GuiVertex& a, const GuiVertex& b) { return memcmp(&a, &b, sizeof(GuiVertex)) == 0; }

// Maps 0..1 to 0..65535, rounding to nearest: 0.5 scales to 32767.5 and is stored as 32768.
// Clamping comes before the cast, since converting an out-of-range float to an integer is
// undefined.
void PackUnorm16x2(const Geom::Vec2& value, u16 out[2]) {
    const f32 in[2] = {value.x, value.y};
    for (i32 i = 0; i < 2; ++i) {
        f32 scaled = in[i] * 65535.0f;
        // NaN and negative values give 0.
        if (!(scaled > 0.0f))
            out[i] = 0;
        else if (scaled >= 65535.0f)
            out[i] = 65535;
        else
            out[i] = u16(scaled + 0.5f);
    }
}

// ============================================================================
// CommandBuffer
// ============================================================================

CommandBuffer::CommandBuffer() : CommandBufferBase(GuiFormat(false)) {}

bool CommandBuffer::FillRect(const Rect& r, const u32* colour, const Geom::Vec2* uv0, const Geom::Vec2* uv1) {
    return FillRectOf<GuiVertex>(this, 32, r, colour, uv0, uv1);
}

bool CommandBuffer::FillSolidRect(const Rect& r, const u32* colour) {
    return FillRectOf<GuiVertex>(this, 32, r, colour, nullptr, nullptr);
}

// With the mark at 8 and 12 vertices used, this passes 8 and 4.
void CommandBuffer::UploadVertices() { SendVertices(GetVertexMark(), GetVerticesUsed() - GetVertexMark()); }

// ============================================================================
// PackedCommandBuffer
// ============================================================================

PackedCommandBuffer::PackedCommandBuffer() : CommandBufferBase(GuiFormat(true)) {}

bool PackedCommandBuffer::FillRect(const Rect& r, const u32* colour, const Geom::Vec2* uv0, const Geom::Vec2* uv1) {
    return FillRectOf<PackedGuiVertex>(this, 28, r, colour, uv0, uv1);
}

void PackedCommandBuffer::UploadVertices() { SendVertices(GetVertexMark(), GetVerticesUsed() - GetVertexMark()); }

// ============================================================================
// FormattedCommandBuffer
// ============================================================================

FormattedCommandBuffer::FormattedCommandBuffer(const VertexFormat& format)
    : CommandBufferBase(WithGuiStride(format)) {}

bool FormattedCommandBuffer::FillRect(const Rect& r, const u32* colour, const Geom::Vec2* uv0,
                                      const Geom::Vec2* uv1) {
    return FillRectOf<GuiVertex>(this, 32, r, colour, uv0, uv1);
}

void FormattedCommandBuffer::UploadVertices() { SendVertices(GetVertexMark(), GetVerticesUsed() - GetVertexMark()); }
