/*
 * Builds what the GUI drawing tests need: a small program, a solid texture, a device that logs its
 * calls and a fixture that ties them to a command buffer. A test calls BeginFrame to set the
 * common state, records its own drawing, and then checks the result through the device's log, the
 * recorded stream or the pixels read back. The fixture owns the device through a plain pointer, so
 * its teardown order matters.
 */
#include "tests/Render/GL/GuiTestTools.h"

#include "Geom/Mat4.h"

namespace {

const char* const kGuiVertex =
    "attribute vec3 pos;\n"
    "attribute vec4 color;\n"
    "attribute vec2 uv;\n"
    "uniform mat4 proj;\n"
    "varying vec2 v_uv;\n"
    "varying vec4 v_color;\n"
    "void main() { v_uv = uv; v_color = color; gl_Position = proj * vec4(pos, 1.0); }\n";
// Only the texture's alpha is used, so with the white texture the output is the plain vertex
// colour.
const char* const kGuiFragment =
    "uniform sampler2D tex;\n"
    "varying vec2 v_uv;\n"
    "varying vec4 v_color;\n"
    "void main() { gl_FragColor = vec4(v_color.rgb, v_color.a * texture2D(tex, v_uv).a); }\n";

}  // namespace

// Returns null when the program cannot be created or built; callers check the pointer.
RefPtr<Program> MakeGuiProgram(RenderDeviceGLES20* device) {
    RefPtr<Program> program = device->CreateProgram();
    if (!program || !Program::BuildFromSource(program.Get(), device, kGuiVertex, kGuiFragment))
        return RefPtr<Program>();
    return program;
}

RefPtr<Texture> MakeSolidTexture(RenderDeviceGLES20* device, i32 w, i32 h, u32 pixel) {
    RefPtr<Texture> texture = device->CreateTexture(Texture::kType2D, w, h, Texture::kFormatRgba, 1);
    Bitmap bitmap;
    if (!texture || !bitmap.Resize(w, h))
        return RefPtr<Texture>();
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x)
            bitmap.Row(y)[x] = pixel;
    }
    // The filter, wrap and data calls name no texture and work on the bound one, so the bind comes
    // first. The texture is still bound when the function returns.
    device->BindTexture(0, 0, texture.Get());
    if (!device->SetTextureFilter(false, 0) || !device->SetTextureWrap(true, true) ||
        !device->SetTextureData(0, bitmap, -1))
        return RefPtr<Texture>();
    return texture;
}

// ============================================================================
// LoggingDevice
// ============================================================================

bool LoggingDevice::UseProgram(Program* program) {
    // Like the other overrides, this writes its line before forwarding, so a call the device
    // refuses is in the log too.
    Write("UseProgram");
    return RenderDeviceGLES20::UseProgram(program);
}

bool LoggingDevice::BindVertexBuffer(VertexBuffer* buffer) {
    // The null suffix lets a test tell an unbind from a bind.
    Write(buffer ? "BindVertexBuffer" : "BindVertexBuffer null");
    return RenderDeviceGLES20::BindVertexBuffer(buffer);
}

bool LoggingDevice::BindIndexBuffer(IndexBuffer* buffer) {
    Write(buffer ? "BindIndexBuffer" : "BindIndexBuffer null");
    return RenderDeviceGLES20::BindIndexBuffer(buffer);
}

bool LoggingDevice::BindTexture(u32 type, u32 unit, Texture* texture) {
    Write(String::FromFormat("BindTexture %u%s", unit, texture ? "" : " null"));
    return RenderDeviceGLES20::BindTexture(type, unit, texture);
}

bool LoggingDevice::SetBlendFuncSeparate(u32 srcRgb, u32 dstRgb, u32 srcAlpha, u32 dstAlpha) {
    Write(String::FromFormat("SetBlendFuncSeparate %u %u %u %u", srcRgb, dstRgb, srcAlpha, dstAlpha));
    return RenderDeviceGLES20::SetBlendFuncSeparate(srcRgb, dstRgb, srcAlpha, dstAlpha);
}

bool LoggingDevice::SetVertexBufferData(const void* data, i32 first, i32 count) {
    Write(String::FromFormat("SetVertexBufferData %d %d", first, count));
    return RenderDeviceGLES20::SetVertexBufferData(data, first, count);
}

bool LoggingDevice::SetIndexBufferData(const void* data, i32 first, i32 count) {
    Write(String::FromFormat("SetIndexBufferData %d %d", first, count));
    return RenderDeviceGLES20::SetIndexBufferData(data, first, count);
}

bool LoggingDevice::DrawElements(u32 primitive, i32 firstIndex, u32 count) {
    Write(String::FromFormat("DrawElements %u %d %u", primitive, firstIndex, count));
    return RenderDeviceGLES20::DrawElements(primitive, firstIndex, count);
}

bool LoggingDevice::SetUniformVec4Array(i32 location, i32 count, const f32* value) {
    // Location 2 with 4 vectors gives "SetUniformVec4Array 2 4", with " null" added when no data
    // is passed.
    Write(String::FromFormat("SetUniformVec4Array %d %d%s", location, count, value ? "" : " null"));
    return RenderDeviceGLES20::SetUniformVec4Array(location, count, value);
}

bool LoggingDevice::SetViewport(const Rect& viewport) {
    Write(String::FromFormat("SetViewport %d %d %d %d", viewport.x, viewport.y, viewport.w, viewport.h));
    return RenderDeviceGLES20::SetViewport(viewport);
}

// Two logged calls give, for example, "UseProgram; DrawElements 3 0 12", with no separator at
// either end.
String LoggingDevice::Joined() const {
    String out;
    for (i32 i = 0; i < calls.Count(); ++i) {
        if (i > 0)
            out += "; ";
        out += calls[i];
    }
    return out;
}

// ============================================================================
// GuiBufferTest
// ============================================================================

void GuiBufferTest::SetUp() {
    // A failed ASSERT leaves SetUp at once, yet TearDown still runs, so it has to cope with
    // members that were never set.
    ASSERT_TRUE(m_window.Open());
    m_device = new LoggingDevice();
    ASSERT_TRUE(m_target.Create(m_device, W, H));
    m_program = MakeGuiProgram(m_device);
    m_white = MakeSolidTexture(m_device, 1, 1, 0xFFFFFFFFu);
    ASSERT_TRUE(m_program && m_white);
    m_buffer = new CommandBuffer();
    m_buffer->SetCapacity(16384);
    m_buffer->SetDevice(m_device, false);
    // Gives the first test drawing a known background, since a new texture's contents are not
    // defined.
    ClearTarget();
}

void GuiBufferTest::TearDown() {
    // The buffer lets go of the device first, then the GL objects are released while the device
    // and context still exist; the device and the window go last.
    if (m_buffer)
        m_buffer->SetDevice(nullptr, false);
    m_buffer.Reset();
    m_white.Reset();
    m_program.Reset();
    m_target = RgbaTarget();
    delete m_device;
    m_device = nullptr;
    m_window.Close();
}

void GuiBufferTest::BeginFrame() {
    m_buffer->Reset(false);
    m_buffer->SetProgram(m_program.Get());
    m_buffer->SetUniformMat4("proj", Geom::Mat4::Ortho(0, 0, f32(W), f32(H), 0, 1));
    // Sampler value 0 matches the unit that the white texture is set on below.
    m_buffer->SetUniformInt("tex", 0);
    m_buffer->SetTexture(0, 0, m_white.Get());
    m_buffer->SetBlendMode(0);
    m_buffer->SetDepthTest(0);
}

void GuiBufferTest::ClearTarget() {
    const f32 clear[4] = {0, 0, 0, 0};
    // A GL clear is cut to the scissor box, so the scissor a test left behind is replaced before
    // clearing.
    m_device->SetScissor(Rect());
    m_device->SetClearColor(clear);
    m_device->Clear(1);
}

Bitmap GuiBufferTest::ReadBack() {
    Bitmap out;
    // A failed read marks the test as failed but does not stop it; the bitmap is returned either
    // way.
    EXPECT_TRUE(m_device->ReadFrameBufferPixels(0, 0, W, H, out));
    return out;
}

// Steps from record to record instead of scanning for the opcode, since an argument word may hold
// the same value. When there is no draw record, lastCount is left untouched.
i32 GuiBufferTest::CountDraws(i32* lastCount) const {
    const Array<u32>& s = m_buffer->GetStream();
    i32 draws = 0;
    // Walks whole records: every opcode the tests record has a fixed length.
    static const u8 kLength[CommandBufferBase::kOpCount] = {2, 2, 4, 2, 2, 2, 2, 1, 3, 3, 2, 2, 5, 3, 3, 3, 3, 3,
                                                             3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 0, 2, 2, 2, 3, 2,
                                                             2, 2, 2, 2, 2, 2, 2, 5, 3, 5, 5, 1, 3, 2, 3, 2, 4};
    for (i32 i = 0; i < s.Count();) {
        u32 op = s[i];
        if (op == CommandBufferBase::kOpDraw) {
            ++draws;
            // The index count is the fourth word of a draw record; later draws overwrite it, so
            // the last one remains.
            if (lastCount)
                *lastCount = i32(s[i + 3]);
        }
        if (op == CommandBufferBase::kOpDrawRanges) {
            // The third word holds the number of ranges, each two words long: 2 ranges make a
            // record of 3 + 2 * 2 = 7 words. These records are stepped over and not counted as
            // draws.
            i += 3 + 2 * i32(s[i + 2]);
            continue;
        }
        i += op < CommandBufferBase::kOpCount ? kLength[op] : 1;
    }
    return draws;
}
