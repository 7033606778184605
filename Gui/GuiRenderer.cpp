// The GuiContext's drawing side: its four programs, images and nine-piece frames from the
// skin's atlas pages, and the per-frame render pass.

#include <math.h>

#include "Gui/GuiContext.h"
#include "Gui/Tooltip.h"
#include "Render/CommandBuffer.h"
#include "Render/CommandBufferBase.h"
#include "Render/GL/Program.h"
#include "Render/RenderDevice.h"
#include "Render/Texture.h"

namespace {

// Turns atlas images, nine-piece frames and the built-in pointer into four-vertex triangle fans in
// the GUI's command buffer, and runs the pass that draws the widget trees. A frame call resolves
// its name, picks and places the pieces and sends each one through DrawImage; an image call takes
// its record the same way. BuildPrograms has to succeed first, as the drawing code selects among
// the programs it stores. The programs drawn with take their coordinates through m_projection,
// which is sent again at each selection.
const char* const kColourVertex =
    "attribute vec3 pos;\nattribute vec4 color;\n\nuniform mat4 proj;\n\nvarying vec4 colOut;\n\nvoid main(void) "
    "{\n\tgl_Position = proj * vec4( pos, 1.0);\n\tcolOut = color;\n}\n";
const char* const kColourFragment =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n\nvarying vec4 colOut;\n\nvoid main(void) {\n\tgl_FragColor = "
    "colOut;\n}\n";
const char* const kTexturedVertex =
    "attribute vec3 pos;\nattribute vec4 color;\nattribute vec2 uv;\n\nuniform mat4 proj;\n\nvarying vec4 "
    "colOut;\nvarying vec2 uvOut;\n\nvoid main(void) {\n\tgl_Position = proj * vec4( pos, 1.0);\n\tuvOut = "
    "uv;\n\tcolOut = color;\n}\n";
// Ends inside an open main(), so each fragment string built on it must supply the statements and
// the closing brace. The varyings have to match those of kTexturedVertex.
#define TS_GUI_TEXTURED_HEADER                                                                                    \
    "#ifdef GL_ES\nprecision highp float;\n#endif\n\nvarying vec4 colOut;\nvarying vec2 uvOut;\nuniform sampler2D " \
    "tex;\n\nvoid main(void) {\n\t"
const char* const kTexturedFragment = TS_GUI_TEXTURED_HEADER "gl_FragColor = texture2D(tex, uvOut) * colOut;\n}\n";
// The test comes after the multiplication, so vertex alpha counts too: texel alpha 0.8 with colour
// alpha 0.5 gives 0.4 and the pixel is dropped.
const char* const kAlphaTestFragment = TS_GUI_TEXTURED_HEADER
    "gl_FragColor = texture2D(tex, uvOut) * colOut;\n\tif (gl_FragColor.a < 0.5) discard;\n}\n";
// Plain average of the three channels after colouring, with alpha kept: (0.9, 0.6, 0.3) becomes
// 0.6 in each.
const char* const kGreyFragment = TS_GUI_TEXTURED_HEADER
    "vec4 res = texture2D(tex, uvOut) * colOut;\n\tres.r = res.g = res.b = (res.r + res.g + "
    "res.b)*(1.0/3.0);\n\tgl_FragColor = res;\n}\n";
#undef TS_GUI_TEXTURED_HEADER

// A program that cannot be created and one that does not build both come back as null, so the
// caller only has to test the pointer.
RefPtr<Program> Build(RenderDevice* device, const char* vertex, const char* fragment) {
    RefPtr<Program> program(device->CreateProgram());
    if (!program || !Program::BuildFromSource(program.Get(), device, vertex, fragment))
        return RefPtr<Program>();
    return program;
}

// ((tint channel + 1) * colour channel) >> 8, per byte.
u32 Modulate(u32 colour, u32 tint) {
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8) {
        u32 c = (colour >> shift) & 0xff;
        u32 t = (tint >> shift) & 0xff;
        // The + 1 makes a tint of 255 leave the channel exact, (256 * c) >> 8 = c, while 0 still
        // gives 0. Tint 127 on 200 gives 25600 >> 8 = 100. The result never exceeds 255, so
        // nothing spills into the next channel.
        out |= (((t + 1) * c) >> 8) << shift;
    }
    return out;
}

i32 Max(i32 a, i32 b) { return a > b ? a : b; }

}  // namespace

// Without a device the stored programs stay as they were. Otherwise all four are attempted even
// after a failure, and a failed one is left null.
bool GuiContext::BuildPrograms() {
    RenderDevice* device = m_commandBuffer ? m_commandBuffer->GetDevice() : nullptr;
    if (!device)
        return false;
    m_colourProgram = Build(device, kColourVertex, kColourFragment);
    m_texturedProgram = Build(device, kTexturedVertex, kTexturedFragment);
    m_alphaTestProgram = Build(device, kTexturedVertex, kAlphaTestFragment);
    m_greyProgram = Build(device, kTexturedVertex, kGreyFragment);
    return m_colourProgram && m_texturedProgram && m_alphaTestProgram && m_greyProgram;
}

void GuiContext::UseColourProgram() {
    if (!m_commandBuffer || !m_colourProgram)
        return;
    // The program must be selected before its uniforms are set, since the values go to the program
    // in use.
    m_commandBuffer->SetProgram(m_colourProgram.Get());
    m_commandBuffer->SetUniformMat4("proj", m_projection);
}

void GuiContext::UseTexturedProgram() {
    if (!m_commandBuffer || !m_texturedProgram)
        return;
    m_commandBuffer->SetProgram(m_texturedProgram.Get());
    m_commandBuffer->SetUniformMat4("proj", m_projection);
    // 0 is the texture unit, the same one BindImageTexture binds.
    m_commandBuffer->SetUniformInt("tex", 0);
}

// The buffer must not be null. A page without a texture is treated like page -1, so the texture of
// an earlier draw does not stay bound.
void GuiContext::BindImageTexture(CommandBufferBase* buffer, const AtlasImage& image) {
    Texture* texture = image.page >= 0 ? GetAtlasTexture(image.page) : nullptr;
    if (texture)
        buffer->SetTexture(u32(texture->GetType()), 0, texture);
    else
        buffer->UnbindTexture(0);
}

void GuiContext::GetImageUV(const AtlasImage& image, Geom::Vec2* uv0, Geom::Vec2* uv1) const {
    // One divisor serves both axes, so pages are taken as square; the fallback to 1 avoids
    // dividing by zero. With a page size of 1024, x = 256 and w = 128 give u from 0.25 to 0.375.
    f32 s = f32(m_pageSize > 0 ? m_pageSize : 1);
    *uv0 = Geom::Vec2(f32(image.x) / s, f32(image.y) / s);
    *uv1 = Geom::Vec2(f32(image.x + image.w) / s, f32(image.y + image.h) / s);
}

// The quad takes its colour from the colour argument; image.colour is not read here.
void GuiContext::DrawImage(const AtlasImage& image, const Rect& dest, u32 colour, bool grey, f32 angle) {
    CommandBufferBase* buffer = m_commandBuffer;
    if (!buffer)
        return;
    // The page is tested before grey, so grey has no effect on a plain coloured quad.
    Program* program = image.page < 0 ? m_colourProgram.Get() : grey ? m_greyProgram.Get() : m_texturedProgram.Get();
    if (program) {
        buffer->SetProgram(program);
        buffer->SetUniformMat4("proj", m_projection);
        if (image.page >= 0)
            buffer->SetUniformInt("tex", 0);
    }
    BindImageTexture(buffer, image);

    // Corners run round the outline from the upper left, as a triangle fan needs; the u and v
    // arrays below must keep the same order.
    f32 x[4] = {f32(dest.x), f32(dest.x + dest.w), f32(dest.x + dest.w), f32(dest.x)};
    f32 y[4] = {f32(dest.y), f32(dest.y), f32(dest.y + dest.h), f32(dest.y + dest.h)};
    // Rotation is in radians about the centre of dest. For a 100 by 50 rectangle at the origin
    // turned by a quarter circle, the centre is (50, 25) and corner (0, 0) moves to (75, -25).
    // Angle 0 skips this and keeps the whole-pixel corners exact.
    if (!(angle == 0.0f)) {
        f32 cx = f32(dest.x) + f32(dest.w) * 0.5f;
        f32 cy = f32(dest.y) + f32(dest.h) * 0.5f;
        f32 c = cosf(angle);
        f32 s = sinf(angle);
        for (i32 i = 0; i < 4; ++i) {
            f32 dx = x[i] - cx;
            f32 dy = y[i] - cy;
            x[i] = cx + dx * c - dy * s;
            y[i] = cy + dx * s + dy * c;
        }
    }
    Geom::Vec2 uv0, uv1;
    GetImageUV(image, &uv0, &uv1);
    const f32 u[4] = {uv0.x, uv1.x, uv1.x, uv0.x};
    const f32 v[4] = {uv0.y, uv0.y, uv1.y, uv1.y};

    // Four vertices of 32 bytes each, the stride used below. When no memory is given the quad is
    // skipped, and EndPrimitive is not called.
    u8* memory = static_cast<u8*>(buffer->AllocPrimitive(CommandBufferBase::kTriangleFan, 4, 32));
    if (!memory)
        return;
    for (i32 i = 0; i < 4; ++i)
        WriteGuiVertex(memory + i * 32, x[i], y[i], colour, u[i], v[i]);
    buffer->EndPrimitive();
}

void GuiContext::DrawImageRecord(const Skin::IconDef& image, const Rect& dest, bool grey, bool useGivenSize,
                                 f32 angle) {
    AtlasImage atlas{image.color, image.piece.x, image.piece.y, image.piece.w, image.piece.h, image.piece.page};
    // With its own size the image sits at dest's corner and is not centred: a 16 by 16 piece in a
    // 40 by 40 dest covers only the first 16 pixels each way.
    Rect r{dest.x, dest.y, useGivenSize ? dest.w : image.piece.w, useGivenSize ? dest.h : image.piece.h};
    DrawImage(atlas, r, image.color, grey, angle);
}

void GuiContext::DrawImageByName(const String& name, const Rect& dest, bool grey, bool useGivenSize, f32 angle) {
    if (const Skin::IconDef* image = FindImage(name))
        DrawImageRecord(*image, dest, grey, useGivenSize, angle);
}

const Skin::FrameDef* GuiContext::DrawFrame(const String& frameName, const Rect& r, u32 edges, u32 pieceMask) {
    return DrawFrameTinted(0xFFFFFFFFu, frameName, r, edges, pieceMask);
}

const Skin::FrameDef* GuiContext::DrawFrameTinted(u32 tint, const String& frameName, const Rect& r, u32 edges,
                                                  u32 pieceMask) {
    const Skin::FrameDef* frame = FindFrame(frameName);
    if (frame)
        DrawFrameRecord(*frame, r, edges, pieceMask, tint);
    // Null tells the caller that the name is unknown; a known frame is returned even if the masks
    // left no piece to draw.
    return frame;
}

void GuiContext::DrawFrameRecord(const Skin::FrameDef& frame, const Rect& r, u32 edges, u32 pieceMask, u32 tint) {
    // An edge bit switches that side and both its corners to the joined set. With only the top bit
    // set, the upper left, upper and upper right pieces are joined ones; the middle never is.
    const u32 top = edges & Widget::kEdgeTop;
    const u32 bottom = edges & Widget::kEdgeBottom;
    const u32 left = edges & Widget::kEdgeLeft;
    const u32 right = edges & Widget::kEdgeRight;
    // Per piece, in drawing order: whether it comes from the joined set.
    const bool joined[9] = {(top | left) != 0, top != 0,    (top | right) != 0,   left != 0,           false,
                            right != 0,        (bottom | left) != 0, bottom != 0, (bottom | right) != 0};
    const u32 pieces = frame.mask & pieceMask;
    const u32 colour = Modulate(frame.color, tint);

    for (i32 i = 0; i < 9; ++i) {
        if (!(pieces & Skin::MaskBit(i)))
            continue;
        const Skin::Piece* set = joined[i] ? frame.joinedPieces : frame.pieces;
        const Skin::Piece& p = set[i];
        // An absent piece (never cut into the atlas) draws nothing rather than a plain quad.
        if (p.page < 0)
            continue;
        // Neighbour sizes come from the set chosen for this piece. Where a joined corner meets a
        // plain side, the two line up only if both sets give that corner the same size.
        const Skin::Piece& tl = set[Skin::kUpperLeft];
        const Skin::Piece& t = set[Skin::kUpper];
        const Skin::Piece& tr = set[Skin::kUpperRight];
        const Skin::Piece& l = set[Skin::kLeft];
        const Skin::Piece& rt = set[Skin::kRight];
        const Skin::Piece& bl = set[Skin::kLowerLeft];
        const Skin::Piece& b = set[Skin::kLower];
        const Skin::Piece& br = set[Skin::kLowerRight];
        Rect d;
        switch (i) {
        case Skin::kUpperLeft: d = Rect{r.x, r.y, tl.w, tl.h}; break;
        // Corners keep their own size and the sides stretch between them: with r.w = 200 and
        // corners 10 and 12 wide, the upper side starts at r.x + 10 and is 178 wide.
        case Skin::kUpper: d = Rect{r.x + tl.w, r.y, r.w - tl.w - tr.w, t.h}; break;
        case Skin::kUpperRight: d = Rect{r.x + r.w - tr.w, r.y, tr.w, tr.h}; break;
        case Skin::kLeft: d = Rect{r.x, r.y + tl.h, l.w, r.h - tl.h - bl.h}; break;
        // The middle is inset by the larger of side and corner, measured at the upper left and
        // lower right. With l.w = 4, tl.w = 8, rt.w = 4, br.w = 10 and r.w = 100 it starts 8 in
        // and is 82 wide.
        case Skin::kMiddle: {
            i32 x0 = Max(l.w, tl.w);
            i32 y0 = Max(t.h, tl.h);
            d = Rect{r.x + x0, r.y + y0, r.w - Max(rt.w, br.w) - x0, r.h - Max(b.h, br.h) - y0};
            break;
        }
        case Skin::kRight: d = Rect{r.x + r.w - rt.w, r.y + tr.h, rt.w, r.h - tr.h - br.h}; break;
        case Skin::kLowerLeft: d = Rect{r.x, r.y + r.h - bl.h, bl.w, bl.h}; break;
        case Skin::kLower: d = Rect{r.x + bl.w, r.y + r.h - b.h, r.w - bl.w - br.w, b.h}; break;
        default: d = Rect{r.x + r.w - br.w, r.y + r.h - br.h, br.w, br.h}; break;
        }
        AtlasImage image{colour, p.x, p.y, p.w, p.h, p.page};
        DrawImage(image, d, colour, false, 0.0f);
    }
}

// ---------------------------------------------------------------------------------------
// The frame's pass

void GuiContext::DrawSoftwarePointer() {
    // Relies on Render having checked the buffer and selected the colour program, which reads no
    // texture coordinates; hence the zeros passed for them.
    CommandBufferBase* buffer = m_commandBuffer;
    const f32 px = f32(RoundedMouseX());
    const f32 py = f32(RoundedMouseY());
    // Offsets from the pointer position, with the tip at (0, 0). The fan starts at the tip, and
    // the third point, (20, 20), forms the notch at the back.
    const f32 dx[4] = {0, 32, 20, 16};
    const f32 dy[4] = {0, 16, 20, 32};
    // The half-transparent black shadow is drawn first so that the white arrow covers it. With the
    // pointer at (100, 50), the shadow's tip is at (98, 54) and the arrow's at (100, 50).
    const f32 shiftX[2] = {-2, 0};
    const f32 shiftY[2] = {4, 0};
    const u32 colours[2] = {0x80000000u, 0xffffffffu};
    for (i32 q = 0; q < 2; ++q) {
        u8* memory = static_cast<u8*>(buffer->AllocPrimitive(CommandBufferBase::kTriangleFan, 4, 32));
        if (!memory)
            return;
        for (i32 i = 0; i < 4; ++i)
            WriteGuiVertex(memory + i * 32, px + dx[i] + shiftX[q], py + dy[i] + shiftY[q], colours[q], 0, 0);
        buffer->EndPrimitive();
    }
}

void GuiContext::Render() {
    // These references keep both widgets alive until the pass ends, even if a call made during it
    // replaces the members. The root must exist.
    RefPtr<Widget> root(m_root);
    RefPtr<Tooltip> tooltip(m_tooltipWidget);
    // Done ahead of the arrangement, so that a geometry change made by the refresh is placed in
    // this same frame.
    if (m_language) {
        root->RefreshNewlyAttached();
        if (tooltip)
            tooltip->RefreshNewlyAttached();
    }
    // A geometry change made since the last frame is never drawn unarranged.
    ArrangePending();
    CommandBufferBase* buffer = m_commandBuffer;
    if (!buffer)
        return;
    RenderDevice* device = buffer->GetDevice();
    // Both trees get their resources before either is drawn.
    root->CreateResourcesTree(device);
    if (tooltip)
        tooltip->CreateResourcesTree(device);
    // Without a depth test, drawing order alone decides what is on top: root tree, then tooltip,
    // then pointer.
    buffer->SetDepthTest(0);
    root->DrawTree(buffer, nullptr);
    if (tooltip && tooltip->IsVisible())
        tooltip->DrawTree(buffer, nullptr);
    // Replaces whatever scissor rectangle the trees set last, before the pointer is drawn.
    buffer->SetScissor(Rect{0, 0, 0, 0});
    UseColourProgram();
    if (softwarePointer)
        DrawSoftwarePointer();
}
