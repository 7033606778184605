#include "tests/Render/GL/GLWindow.h"

#include <string.h>

bool GLWindow::Open() {
    if (!OpenGLWrapper::Init()) {
        m_error = "OpenGLWrapper::Init failed (is DISPLAY set to a running X server?)";
        OpenGLWrapper::Shutdown();
        return false;
    }
    m_initialized = true;
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        m_error = "cannot open the display";
        return false;
    }
    int screen = DefaultScreen(m_display);
    int attributes[] = {GLXConst::kRgba,      GLXConst::kDoubleBuffer, GLXConst::kRedSize,   8,
                        GLXConst::kGreenSize, 8,                       GLXConst::kBlueSize,  8,
                        GLXConst::kDepthSize, 24,                      GLXConst::kStencilSize, 8,
                        0};
    XVisualInfo* visual = GLX::glXChooseVisual(m_display, screen, attributes);
    if (!visual) {
        m_error = "no visual";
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
        m_error = "no GL context";
        return false;
    }
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
    if (!MakeCurrent())
        return false;
    if (!OpenGLWrapper::GetProcs()) {
        m_error = "binding the entry points on the window's context failed";
        return false;
    }
    return true;
}

bool GLWindow::MakeCurrent() {
    if (!GLX::glXMakeCurrent(m_display, m_window, m_context)) {
        m_error = "cannot make the context current";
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

