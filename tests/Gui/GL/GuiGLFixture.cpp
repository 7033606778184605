/*
 * Gives the GUI tests a window, a GL device and an off-screen target, and turns what the GUI draws
 * into a bitmap that can be probed pixel by pixel. Open builds the chain from the window up to the
 * GuiContext, and TearDown takes it down from the other end. A frame is Begin, drawing into the
 * command buffer, then End, which submits and reads back; RenderFrame puts the widget tree through
 * that pair. The skin folder writes pictures and text to disk and removes them when it is
 * destroyed.
 */
#include "tests/Gui/GL/GuiGLFixture.h"

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include "Data/SkinData.h"
#include "Geom/Mat4.h"
#include "IO/Vfs.h"
#include "tests/TestFiles.h"

void GuiGLTest::Open(i32 w, i32 h) {
    m_w = w;
    m_h = h;
    ASSERT_TRUE(m_window.Open()) << m_window.GetError();
    m_device = new RenderDeviceGLES20();
    ASSERT_TRUE(m_target.Create(m_device, w, h));
    m_buffer = new CommandBuffer();
    m_buffer->SetCapacity(16384);
    m_buffer->SetDevice(m_device, false);
    m_gui = new GuiContext(false);
    // There is no font yet, so the text renderer is null; LoadDefaultSkin calls InitRender again
    // once it has one.
    ASSERT_TRUE(m_gui->InitRender(m_buffer.Get(), nullptr, nullptr));
    m_gui->SetSize(w, h);
    m_gui->SetProjection(Geom::Mat4::Ortho(0, 0, f32(w), f32(h), 0, 1));
    m_gui->softwarePointer = 0;
}

void GuiGLTest::TearDown() {
    // The GUI and the font go first, while the device still exists. The window closes last,
    // because GL objects can only be deleted while their context is alive.
    m_gui.Reset();
    m_font.Reset();
    // A failed ASSERT in Open returns before the buffer is made, and TearDown still runs then.
    if (m_buffer)
        m_buffer->SetDevice(nullptr, false);
    m_buffer.Reset();
    m_target = RgbaTarget();
    delete m_device;
    m_device = nullptr;
    m_window.Close();
}

void GuiGLTest::LoadDefaultSkin() {
    // A function static, so the archive is mounted once per process and later tests reuse the
    // result.
    static bool mounted = Vfs::MountFromMemory(GetEmbeddedSkinArchive(), GetEmbeddedSkinArchiveSize(),
                                               String(kEmbeddedSkinArchiveName), nullptr);
    ASSERT_TRUE(mounted);
    ASSERT_TRUE(m_gui->LoadSkin(kDefaultSkinPath));
    const Skin::FontDef* label = m_gui->FindFont(String("label"));
    ASSERT_TRUE(label && label->font);
    m_font = new TextRenderer();
    ASSERT_TRUE(m_font->SetFont(label->font.Get(), m_device, label->RendererFlags()));
    ASSERT_TRUE(m_gui->InitRender(m_buffer.Get(), m_font.Get(), nullptr));
}

void GuiGLTest::Begin(u32 clearPixel, bool blend) {
    // Splits 0xAARRGGBB into red, green, blue, alpha from 0 to 1: 0xFF808080 gives about 0.502
    // three times, then 1.0.
    const f32 clear[4] = {f32((clearPixel >> 16) & 0xff) / 255.0f, f32((clearPixel >> 8) & 0xff) / 255.0f,
                          f32(clearPixel & 0xff) / 255.0f, f32(clearPixel >> 24) / 255.0f};
    // A GL clear is limited by the scissor, so a rectangle left by an earlier frame is replaced
    // before clearing.
    m_device->SetScissor(Rect());
    m_device->SetClearColor(clear);
    m_device->Clear(1);
    m_buffer->Reset(false);
    m_buffer->SetBlendMode(blend ? 1 : 0);
    m_buffer->SetDepthTest(0);
}

Bitmap GuiGLTest::End() {
    EXPECT_TRUE(m_buffer->Submit(true));
    Bitmap out;
    EXPECT_TRUE(m_device->ReadFrameBufferPixels(0, 0, m_w, m_h, out));
    return out;
}

Bitmap GuiGLTest::RenderFrame(u32 clearPixel, bool blend) {
    // A step of zero seconds brings the widgets up to date without advancing any timer.
    m_gui->Update(0.0f);
    Begin(clearPixel, blend);
    m_gui->Render();
    return End();
}

// ---------------------------------------------------------------------------------------

SkinFolder::SkinFolder() {
    char pattern[] = "/tmp/guiskin-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_dir = made ? made : "/tmp";
}

SkinFolder::~SkinFolder() {
    // rmdir removes only an empty folder, so the files have to go first.
    for (const std::string& f : m_files)
        unlink((m_dir + "/" + f).c_str());
    rmdir(m_dir.c_str());
}

void SkinFolder::Write(const char* name, const char* text) {
    TestFiles::WriteText(Path(name), text);
    m_files.push_back(name);
}

void SkinFolder::WriteNinePiece(const char* name, const u32 pixels[9]) {
    std::vector<unsigned char> rgba(15 * 15 * 4);
    for (i32 y = 0; y < 15; ++y) {
        for (i32 x = 0; x < 15; ++x) {
            // Integer division picks the block: x 12, y 7 gives 1 * 3 + 2 = piece 5.
            u32 p = pixels[(y / 5) * 3 + x / 5];
            unsigned char* o = &rgba[size_t(y * 15 + x) * 4];
            // PNG_FORMAT_RGBA wants the bytes in the order red, green, blue, alpha, whatever the
            // byte order of the word.
            o[0] = u8(p >> 16);
            o[1] = u8(p >> 8);
            o[2] = u8(p);
            o[3] = u8(p >> 24);
        }
    }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 15;
    image.height = 15;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, Path(name).c_str(), 0, rgba.data(), 0, nullptr));
    m_files.push_back(name);
}
