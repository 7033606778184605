/*
 * Builds one-pixel frames and outlines from untextured quads: a draw call splits its rectangle
 * into thin strips, plus corners and an interior for the bevelled frame, and sends them through
 * one helper that writes four vertices into the command buffer. Corner colours are worked out per
 * byte from two edge colours before drawing. No state is kept between calls.
 */
#include "Gui/FrameDraw.h"

#include "Render/CommandBuffer.h"
#include "Render/CommandBufferBase.h"

namespace {

void Quad(CommandBufferBase* buffer, i32 x, i32 y, i32 w, i32 h, u32 colour) {
    u8* memory = static_cast<u8*>(buffer->AllocPrimitive(CommandBufferBase::kTriangleFan, 4, 32));
    // A refused allocation skips this quad and EndPrimitive with it; the callers go on and still
    // return true.
    if (!memory)
        return;
    const f32 x0 = f32(x), y0 = f32(y), x1 = f32(x + w), y1 = f32(y + h);
    WriteGuiVertex(memory, x0, y0, colour, 0, 0);
    WriteGuiVertex(memory + 32, x1, y0, colour, 0, 0);
    WriteGuiVertex(memory + 64, x1, y1, colour, 0, 0);
    WriteGuiVertex(memory + 96, x0, y1, colour, 0, 0);
    buffer->EndPrimitive();
}

// Alpha 0xff becomes 0x3f; the colour bytes stay as they are.
u32 QuarterAlpha(u32 colour) { return (colour & 0x00ffffffu) | (((colour >> 24) >> 2) << 24); }

}  // namespace

u32 BlendFrameColours(u32 p, u32 q) {
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8) {
        u32 pc = (p >> shift) & 0xff;
        u32 qc = (q >> shift) & 0xff;
        // Two bytes of 255 give 128 + 127 = 255, so the sum cannot carry into the next byte.
        out |= (((pc * 129) >> 8) + ((qc >> 1) & 127)) << shift;
    }
    return out;
}

bool DrawFrameRect(CommandBufferBase* buffer, const Rect& r, u32 a, u32 b, u32 c, u32 d, u32 overrideColour,
                   u32 flags) {
    const i32 x = r.x, y = r.y, w = r.w, h = r.h;
    if (w < 1 || h < 1)
        return true;
    u32 topLeft = BlendFrameColours(a, c);
    u32 topRight = BlendFrameColours(b, c);
    u32 bottomLeft = BlendFrameColours(a, c);
    u32 bottomRight = BlendFrameColours(b, d);
    Quad(buffer, x, y, 1, 1, (flags & 1) ? QuarterAlpha(topLeft) : topLeft);
    // A frame one or two pixels wide has nothing between its corners, and w - 2 would be zero or
    // negative.
    if (w >= 3)
        Quad(buffer, x + 1, y, w - 2, 1, (flags & 64) ? overrideColour : c);
    Quad(buffer, x + w - 1, y, 1, 1, (flags & 2) ? QuarterAlpha(topRight) : topRight);
    Quad(buffer, x, y + h - 1, 1, 1, (flags & 4) ? QuarterAlpha(bottomLeft) : bottomLeft);
    if (w >= 3)
        Quad(buffer, x + 1, y + h - 1, w - 2, 1, (flags & 128) ? overrideColour : d);
    Quad(buffer, x + w - 1, y + h - 1, 1, 1, (flags & 8) ? QuarterAlpha(bottomRight) : bottomRight);
    if (h >= 3) {
        Quad(buffer, x, y + 1, 1, h - 2, (flags & 16) ? overrideColour : a);
        Quad(buffer, x + w - 1, y + 1, 1, h - 2, (flags & 32) ? overrideColour : b);
    }
    if ((overrideColour >> 24) != 0 && w >= 3 && h >= 3)
        Quad(buffer, x + 1, y + 1, w - 2, h - 2, overrideColour);
    return true;
}

bool DrawRectOutline(CommandBufferBase* buffer, const Rect& r, u32 colour) {
    if (r.w < 1 || r.h < 1)
        return true;
    Quad(buffer, r.x, r.y, r.w, 1, colour);
    Quad(buffer, r.x, r.y + r.h - 1, r.w, 1, colour);
    Quad(buffer, r.x, r.y, 1, r.h, colour);
    Quad(buffer, r.x + r.w - 1, r.y, 1, r.h, colour);
    return true;
}
