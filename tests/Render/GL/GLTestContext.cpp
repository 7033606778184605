#include "tests/Render/GL/GLTestContext.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Render/GL/OpenGLWrapper.h"

bool GLWindow::Open() {
    if (!OpenGLWrapper::Init()) {
        ADD_FAILURE() << "OpenGLWrapper::Init failed (is DISPLAY set to a running X server?)";
        OpenGLWrapper::Shutdown();
        return false;
    }
    m_initialized = true;
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        ADD_FAILURE() << "cannot open the display";
        return false;
    }
    int screen = DefaultScreen(m_display);
    int attributes[] = {GLXConst::kRgba,      GLXConst::kDoubleBuffer, GLXConst::kRedSize,   8,
                        GLXConst::kGreenSize, 8,                       GLXConst::kBlueSize,  8,
                        GLXConst::kDepthSize, 24,                      GLXConst::kStencilSize, 8,
                        0};
    XVisualInfo* visual = GLX::glXChooseVisual(m_display, screen, attributes);
    if (!visual) {
        ADD_FAILURE() << "no visual";
        return false;
    }
    Window root = RootWindow(m_display, screen);
    m_colormap = XCreateColormap(m_display, root, visual->visual, AllocNone);
    XSetWindowAttributes set{};
    set.colormap = m_colormap;
    set.border_pixel = 0;
    m_window = XCreateWindow(m_display, root, 0, 0, kWidth, kHeight, 0, visual->depth, InputOutput, visual->visual,
                             CWColormap | CWBorderPixel, &set);
    m_context = GLX::glXCreateContext(m_display, visual, nullptr, True);
    XFree(visual);
    if (!m_context) {
        ADD_FAILURE() << "no GL context";
        return false;
    }
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
    if (!MakeCurrent())
        return false;
    if (!OpenGLWrapper::GetProcs()) {
        ADD_FAILURE() << "binding the entry points on the window's context failed";
        return false;
    }
    return true;
}

bool GLWindow::MakeCurrent() {
    if (!GLX::glXMakeCurrent(m_display, m_window, m_context)) {
        ADD_FAILURE() << "cannot make the context current";
        return false;
    }
    return true;
}

void GLWindow::Close() {
    if (m_display) {
        if (m_context) {
            GLX::glXMakeCurrent(m_display, 0, nullptr);
            GLX::glXDestroyContext(m_display, m_context);
        }
        if (m_window)
            XDestroyWindow(m_display, m_window);
        if (m_colormap)
            XFreeColormap(m_display, m_colormap);
        XCloseDisplay(m_display);
    }
    m_display = nullptr;
    m_window = 0;
    m_colormap = 0;
    m_context = nullptr;
    if (m_initialized)
        OpenGLWrapper::Shutdown();
    m_initialized = false;
}

void GLDeviceTest::SetUp() {
    ASSERT_TRUE(m_window.Open());
    m_device = new RenderDeviceGLES20();
}

void GLDeviceTest::TearDown() {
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
            row[4 * x] = u8(p >> 16);
            row[4 * x + 1] = u8(p >> 8);
            row[4 * x + 2] = u8(p);
            row[4 * x + 3] = u8(p >> 24);
        }
        png_write_row(png, row.Data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return fclose(file) == 0;
}

void SavePicture(const Bitmap& bitmap, const char* name) {
    const char* folder = getenv("TESSARO_PICTURES");
    if (!folder || !folder[0])
        return;
    String path = String::FromFormat("%s/%s.png", folder, name);
    EXPECT_TRUE(WritePng(bitmap, path.CStr())) << path.CStr();
}

// ============================================================================
// Lookups
// ============================================================================

namespace {

u64 s_glCalls = 0;

template <int Id, class F>
struct Counting;
template <int Id, class R, class... A>
struct Counting<Id, R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static R Call(A... args) {
        ++s_glCalls;
        return real(args...);
    }
    static void* Wrap(void* address) {
        real = reinterpret_cast<R (*)(A...)>(address);
        return reinterpret_cast<void*>(&Call);
    }
};

struct WrapEntry {
    const char* name;
    void* (*wrap)(void*);
};

#define TS_TEST_WRAP(name, result, params) {#name, &Counting<__COUNTER__, decltype(GL::name)>::Wrap},
const WrapEntry kWrapEntries[] = {TS_GL_ALL_FUNCTIONS(TS_TEST_WRAP)};
#undef TS_TEST_WRAP

void* WrapCounted(const char* name, void* address) {
    if (!address)
        return nullptr;
    for (const WrapEntry& entry : kWrapEntries) {
        if (strcmp(entry.name, name) == 0)
            return entry.wrap(address);
    }
    return address;
}

}  // namespace

void* CountingLookup::GetSymbol(DynamicLibrary& lib, const char* name) {
    return WrapCounted(name, Lookup::GetSymbol(lib, name));
}

void* CountingLookup::GetGlxProc(const char* name) { return WrapCounted(name, Lookup::GetGlxProc(name)); }

u64 CountingLookup::Calls() { return s_glCalls; }

void CountingLookup::ResetCalls() { s_glCalls = 0; }

bool ScriptedLookup::Scripted(const char* name, void** address) const {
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
    device->UseProgram(program.Get());
    device->BindVertexBuffer(vertices.Get());
    return device->DrawArrays(4, 0, 4);
}
