#pragma once

#include "Render/CommandBuffer.h"
#include "tests/Render/GL/GLTestContext.h"

// Colours in the two forms the GUI meets: the vertex word (bytes r, g, b, a) and the
// read-back pixel (0xAARRGGBB).
constexpr u32 VertexColour(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }
constexpr u32 Pixel(u32 r, u32 g, u32 b, u32 a) { return a << 24 | r << 16 | g << 8 | b; }

// A program for GUI vertices ("pos", "color", "uv"; uniforms "proj" and "tex"): the vertex
// colour with its alpha times the texture's alpha, as the GUI draws.
RefPtr<Program> MakeGuiProgram(RenderDeviceGLES20* device);
// A texture of one pixel word (0xAARRGGBB), nearest filtering.
RefPtr<Texture> MakeSolidTexture(RenderDeviceGLES20* device, i32 w, i32 h, u32 pixel);

// A device that can write down the calls the command buffer's replay makes, one line each
// ("DrawElements 3 0 12"); binds are written by name only.
class LoggingDevice : public RenderDeviceGLES20 {
public:
    bool logging = false;
    Array<String> calls;

    bool UseProgram(Program* program) override;
    bool BindVertexBuffer(VertexBuffer* buffer) override;
    bool BindIndexBuffer(IndexBuffer* buffer) override;
    bool BindTexture(u32 type, u32 unit, Texture* texture) override;
    bool SetBlendFuncSeparate(u32 srcRgb, u32 dstRgb, u32 srcAlpha, u32 dstAlpha) override;
    bool SetVertexBufferData(const void* data, i32 first, i32 count) override;
    bool SetIndexBufferData(const void* data, i32 first, i32 count) override;
    bool DrawElements(u32 primitive, i32 firstIndex, u32 count) override;
    bool SetUniformVec4Array(i32 location, i32 count, const f32* value) override;
    bool SetViewport(const Rect& viewport) override;
    // The calls joined by "; ".
    String Joined() const;

private:
    void Write(const String& line) {
        if (logging)
            calls.PushBack(line);
    }
};

// Fixture: a logging device drawing into a W x H RGBA target (alpha is kept, so coverage
// can be compared exactly), a GUI program, a 1 x 1 white texture and the GUI's command
// buffer at the editor's capacity, bound to the device.
class GuiBufferTest : public ::testing::Test {
protected:
    static constexpr i32 W = 200;
    static constexpr i32 H = 150;

    void SetUp() override;
    void TearDown() override;
    // Reset(false), then program, projection Ortho(0, 0, W, H, 0, 1), the white texture on
    // unit 0, blending and depth test off.
    void BeginFrame();
    // Clears the target to transparent black through the device.
    void ClearTarget();
    // The whole target, top row first.
    Bitmap ReadBack();
    // Draw records (op 28) in the stream: their count and the index count of the last.
    i32 CountDraws(i32* lastCount = nullptr) const;

    GLWindow m_window;
    LoggingDevice* m_device = nullptr;
    RgbaTarget m_target;
    RefPtr<Program> m_program;
    RefPtr<Texture> m_white;
    RefPtr<CommandBuffer> m_buffer;
};
