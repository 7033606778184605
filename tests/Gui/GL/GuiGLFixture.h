#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gui/GuiContext.h"
#include "Image/Bitmap/Bitmap.h"
#include "Render/CommandBuffer.h"
#include "Render/TextRenderer.h"
#include "tests/Render/GL/GLTestContext.h"

// Pixel word of a read-back (0xAARRGGBB) from a GUI colour word (0xAABBGGRR).
constexpr u32 ToPixel(u32 guiColour) {
    return (guiColour & 0xFF00FF00u) | ((guiColour & 0xFFu) << 16) | ((guiColour >> 16) & 0xFFu);
}

// The pixel word at x, y of a read-back.
inline u32 PixelAt(const Bitmap& b, i32 x, i32 y) { return b.Row(y)[x]; }

// A widget that runs a drawing function in its Draw.
class DrawingWidget : public Widget {
public:
    using DrawFn = void (*)(DrawingWidget* self, CommandBufferBase* buffer);
    DrawingWidget(GuiContext* context, DrawFn draw) : Widget(context), m_draw(draw) {}
    void Draw(CommandBufferBase* buffer) override { m_draw(this, buffer); }
    u32 colour = 0xFF0000FFu;

private:
    DrawFn m_draw;
};

// A window with a GL context, a device drawing into a W x H RGBA target (alpha kept), the
// GUI's command buffer and a GuiContext rendering into it, the built-in pointer off.
class GuiGLTest : public ::testing::Test {
protected:
    static constexpr i32 W = 160;
    static constexpr i32 H = 120;

    void SetUp() override { Open(W, H); }
    void TearDown() override;
    void Open(i32 w, i32 h);
    // The embedded default skin, with a default text renderer made from its "label" font.
    void LoadDefaultSkin();
    // Clears to the colour (0xAARRGGBB), renders the GUI with alpha blending (or none),
    // submits and reads back.
    Bitmap RenderFrame(u32 clearPixel = 0, bool blend = true);
    // Starts and ends a frame around direct drawing calls.
    void Begin(u32 clearPixel = 0, bool blend = false);
    Bitmap End();

    i32 m_w = 0;
    i32 m_h = 0;
    GLWindow m_window;
    RenderDeviceGLES20* m_device = nullptr;
    RgbaTarget m_target;
    RefPtr<CommandBuffer> m_buffer;
    RefPtr<GuiContext> m_gui;
    RefPtr<TextRenderer> m_font;
};

// A skin folder of its own under /tmp: pictures of solid 5 x 5 blocks and a description.
class SkinFolder {
public:
    SkinFolder();
    ~SkinFolder();
    SkinFolder(const SkinFolder&) = delete;
    SkinFolder& operator=(const SkinFolder&) = delete;

    // A 15 x 15 picture whose nine 5 x 5 blocks have the given pixels (0xAARRGGBB), row by row.
    void WriteNinePiece(const char* name, const u32 pixels[9]);
    void Write(const char* name, const char* text);
    std::string Path(const char* name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
    std::vector<std::string> m_files;
};
