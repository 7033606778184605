#include "Render/CommandBuffer.h"

#include <string.h>

namespace {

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

VertexFormat WithGuiStride(const VertexFormat& format) {
    VertexFormat copy = format;
    copy.SetStride(32);
    return copy;
}

// The corners of a rectangle in fan order with their texture coordinates.
struct Corners {
    f32 x[4];
    f32 y[4];
    f32 u[4];
    f32 v[4];
    u32 colour;

    Corners(const Rect& r, const u32* c, const Geom::Vec2* uv0, const Geom::Vec2* uv1) {
        f32 x0 = f32(r.x);
        f32 y0 = f32(r.y);
        f32 x1 = f32(r.x + r.w);
        f32 y1 = f32(r.y + r.h);
        Geom::Vec2 a = uv0 ? *uv0 : Geom::Vec2(0, 0);
        Geom::Vec2 b = uv1 ? *uv1 : Geom::Vec2(0, 0);
        const f32 xs[4] = {x0, x1, x1, x0};
        const f32 ys[4] = {y0, y0, y1, y1};
        const f32 us[4] = {a.x, b.x, b.x, a.x};
        const f32 vs[4] = {a.y, a.y, b.y, b.y};
        memcpy(x, xs, sizeof(x));
        memcpy(y, ys, sizeof(y));
        memcpy(u, us, sizeof(u));
        memcpy(v, vs, sizeof(v));
        colour = c ? *c : 0xFFFFFFFFu;
    }
};

bool FillGuiRect(CommandBufferBase* buffer, const Rect& r, const u32* colour, const Geom::Vec2* uv0,
                 const Geom::Vec2* uv1) {
    if (r.w <= 0 || r.h <= 0)
        return true;
    GuiVertex* v = static_cast<GuiVertex*>(buffer->AllocPrimitive(CommandBufferBase::kTriangleFan, 4, 32));
    if (!v)
        return true;
    Corners c(r, colour, uv0, uv1);
    for (i32 i = 0; i < 4; ++i)
        v[i] = GuiVertex{c.x[i], c.y[i], 0.0f, c.colour, c.u[i], c.v[i], 0.0f, 0.0f};
    return true;
}

}  // namespace

bool GuiVertex::Equals(const GuiVertex& a, const GuiVertex& b) { return memcmp(&a, &b, sizeof(GuiVertex)) == 0; }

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
    return FillGuiRect(this, r, colour, uv0, uv1);
}

bool CommandBuffer::FillSolidRect(const Rect& r, const u32* colour) {
    return FillGuiRect(this, r, colour, nullptr, nullptr);
}

void CommandBuffer::UploadVertices() { SendVertices(GetVertexMark(), GetVerticesUsed() - GetVertexMark()); }

// ============================================================================
// PackedCommandBuffer
// ============================================================================

PackedCommandBuffer::PackedCommandBuffer() : CommandBufferBase(GuiFormat(true)) {}

bool PackedCommandBuffer::FillRect(const Rect& r, const u32* colour, const Geom::Vec2* uv0, const Geom::Vec2* uv1) {
    if (r.w <= 0 || r.h <= 0)
        return true;
    PackedGuiVertex* v = static_cast<PackedGuiVertex*>(AllocPrimitive(kTriangleFan, 4, 28));
    if (!v)
        return true;
    Corners c(r, colour, uv0, uv1);
    for (i32 i = 0; i < 4; ++i)
        v[i] = PackedGuiVertex{c.x[i], c.y[i], 0.0f, c.colour, c.u[i], c.v[i], 0, 0};
    return true;
}

void PackedCommandBuffer::UploadVertices() { SendVertices(GetVertexMark(), GetVerticesUsed() - GetVertexMark()); }

// ============================================================================
// FormattedCommandBuffer
// ============================================================================

FormattedCommandBuffer::FormattedCommandBuffer(const VertexFormat& format)
    : CommandBufferBase(WithGuiStride(format)) {}

bool FormattedCommandBuffer::FillRect(const Rect& r, const u32* colour, const Geom::Vec2* uv0,
                                      const Geom::Vec2* uv1) {
    return FillGuiRect(this, r, colour, uv0, uv1);
}

void FormattedCommandBuffer::UploadVertices() { SendVertices(GetVertexMark(), GetVerticesUsed() - GetVertexMark()); }
