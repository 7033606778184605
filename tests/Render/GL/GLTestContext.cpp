/*
 * Supports the GL tests: it pins the driver, opens a window and device around each test, saves
 * pictures on request, scripts the loader's symbol lookups and draws textured or plain quads. A
 * scripted lookup falls through to the real one for names it has no answer for. The drawing
 * helpers keep their objects as members and need a successful Create before they are used.
 */
#include "tests/Render/GL/GLTestContext.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Render/GL/OpenGLWrapper.h"

namespace {
// Before any test loads GL through the loader.
class PinEnvironment : public ::testing::Environment {
public:
    // googletest runs this before the first test's set-up. It also owns the environment registered
    // below, so nothing here may delete it.
    void SetUp() override { PinGLDriver(); }
};
::testing::Environment* const s_pinEnvironment = ::testing::AddGlobalTestEnvironment(new PinEnvironment);
}  // namespace

void GLDeviceTest::SetUp() {
    // A failed open returns from here before the device is made, as the device needs the window's
    // context.
    ASSERT_TRUE(m_window.Open()) << m_window.GetError();
    m_device = new RenderDeviceGLES20();
}

void GLDeviceTest::TearDown() {
    // The device goes first, while the context its GL objects live in still exists.
    delete m_device;
    m_device = nullptr;
    m_window.Close();
}

bool WritePng(const Bitmap& bitmap, const char* path) {
    FILE* file = fopen(path, "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, u32(bitmap.Width()), u32(bitmap.Height()), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    Array<u8> row;
    row.Resize(bitmap.Width() * 4);
    for (i32 y = 0; y < bitmap.Height(); ++y) {
        const u32* pixels = bitmap.Row(y);
        for (i32 x = 0; x < bitmap.Width(); ++x) {
            u32 p = pixels[x];
            // PNG wants the bytes as R, G, B, A while a pixel is 0xAARRGGBB: 0xFF00FFFF is written
            // as 00 FF FF FF. Shifting keeps this independent of the machine's byte order.
            row[4 * x] = u8(p >> 16);
            row[4 * x + 1] = u8(p >> 8);
            row[4 * x + 2] = u8(p);
            row[4 * x + 3] = u8(p >> 24);
        }
        png_write_row(png, row.Data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what is still buffered, so a full disk may only show up here.
    return fclose(file) == 0;
}

void SavePicture(const Bitmap& bitmap, const char* name) {
    const char* folder = getenv("TESSARO_PICTURES");
    // Without the variable, or with it empty, no picture is written. The folder must already
    // exist, since fopen does not create it, and a failed write fails the test.
    if (!folder || !folder[0])
        return;
    String path = String::FromFormat("%s/%s.png", folder, name);
    EXPECT_TRUE(WritePng(bitmap, path.CStr())) << path.CStr();
}

// ============================================================================
// Lookups
// ============================================================================

bool ScriptedLookup::Scripted(const char* name, void** address) const {
    // Provided names come first, so a name in both lists gets its provided address.
    for (const Provided& p : m_provided) {
        if (strcmp(p.name, name) == 0) {
            *address = p.address;
            return true;
        }
    }
    for (const String& refused : m_refused) {
        if (refused == name) {
            *address = nullptr;
            return true;
        }
    }
    // Returning false leaves *address unwritten, so callers may read it only on true. True with a
    // null address is a scripted refusal, which must not fall through to the real lookup.
    return false;
}

bool ScriptedLookup::LoadLibrary(DynamicLibrary& lib, const char* name) {
    return !refuseLibrary && Lookup::LoadLibrary(lib, name);
}

void* ScriptedLookup::GetSymbol(DynamicLibrary& lib, const char* name) {
    void* address;
    return Scripted(name, &address) ? address : Lookup::GetSymbol(lib, name);
}

void* ScriptedLookup::GetGlxProc(const char* name) {
    // Checked before the shared script, so this list wins even over a provided address, and it
    // hides a name from the GLX query alone.
    for (const String& refused : m_refusedGlx) {
        if (refused == name)
            return nullptr;
    }
    void* address;
    return Scripted(name, &address) ? address : Lookup::GetGlxProc(name);
}

// ============================================================================
// Drawing helpers
// ============================================================================

bool RgbaTarget::Create(RenderDeviceGLES20* device, i32 width, i32 height) {
    texture = device->CreateTexture(Texture::kType2D, width, height, Texture::kFormatRgba, 1);
    frameBuffer = device->CreateFrameBuffer();
    if (!texture || !frameBuffer || !device->SetTextureData(0, Bitmap(), -1))
        return false;
    // Stays bound on success, so later draws land in the texture. When a step fails, the objects
    // made so far remain in the members.
    device->BindFrameBuffer(frameBuffer.Get());
    if (!device->AttachTexture(0, texture.Get(), 0, -1) || !device->CheckFrameBufferStatus())
        return false;
    return device->SetViewport(Rect{0, 0, width, height});
}

namespace {

const char* kQuadVertex =
    "attribute vec2 position;\n"
    "attribute vec2 uv;\n"
    "varying vec2 v_uv;\n"
    "void main() { v_uv = uv; gl_Position = vec4(position, 0.0, 1.0); }\n";
const char* kTexturedFragment =
    "uniform sampler2D tex;\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_FragColor = texture2D(tex, v_uv); }\n";
const char* kColorFragment =
    "uniform vec4 color;\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_FragColor = color; }\n";

}  // namespace

bool QuadRenderer::Create(RenderDeviceGLES20* device, bool textured) {
    program = device->CreateProgram();
    if (!program || !Program::BuildFromSource(program.Get(), device, kQuadVertex, textured ? kTexturedFragment : kColorFragment))
        return false;
    // Four floats a vertex: position at byte 0 and uv at byte 8, 16 bytes in all.
    VertexFormat format(16);
    format.FindOrAdd("position").SetFormat(VertexAttribute::kTypeFloat, 2, 0);
    format.FindOrAdd("uv").SetFormat(VertexAttribute::kTypeFloat, 2, 8);
    vertices = device->CreateVertexBuffer(4, 0, format);
    if (!vertices)
        return false;
    // Texture row 0 (v = 0) at the top of the viewport.
    const f32 data[16] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
    device->BindVertexBuffer(vertices.Get());
    return device->SetVertexBufferData(data, 0, 4);
}

bool QuadRenderer::Draw(RenderDeviceGLES20* device) {
    // Program and buffer are bound again on each call because other draws may have changed them.
    // The "color" or "tex" uniform is left to the caller.
    device->UseProgram(program.Get());
    device->BindVertexBuffer(vertices.Get());
    return device->DrawArrays(4, 0, 4);
}
