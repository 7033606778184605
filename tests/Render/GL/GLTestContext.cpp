#include "tests/Render/GL/GLTestContext.h"

#include <png.h>
#include <stdio.h>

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
