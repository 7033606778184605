/*
 * Pins the system's GL driver in memory, opens a test window with a GL context, and counts GL
 * calls. Open takes one use of the loader, builds the window and context, and binds the entry
 * points once the context is current; Close undoes whatever part of that was reached. The counting
 * half sits between the loader and the system's lookup, swapping a found address for a forwarding
 * function that adds to one process-wide counter. It has to be installed before the entry points
 * are bound, as calls through addresses bound earlier are not counted.
 */
#include "tests/Render/GL/GLWindow.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>

namespace {

// Keeps the GL library, its vendor library and the driver mapped until the process ends.
// The driver keeps process-long allocations that it never frees; unmapped with the loader's
// Shutdown, they would look like leaks to the sanitizer build's leak checker.
int PinLoaded(dl_phdr_info* info, size_t, void*) {
    const char* path = info->dlpi_name;
    // RTLD_NOLOAD finds a library only if it is already mapped, so nothing new is loaded here.
    if (path && (strstr(path, "libGL") || strstr(path, "libglapi") || strstr(path, "_dri.so") || strstr(path, "libLLVM")))
        dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    // Zero lets dl_iterate_phdr go on to the next library.
    return 0;
}

}  // namespace

void PinGLDriver() {
    // Set once the walk has run, so a call that found no display or visual leaves later calls free
    // to try again.
    static bool pinned = false;
    if (pinned)
        return;
    // A throw-away context straight through the system's library loads the vendor library
    // and the driver, which are then pinned with the rest.
    void* library = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NODELETE);
    Display* display = library ? XOpenDisplay(nullptr) : nullptr;
    if (!display)
        return;
    auto chooseVisual = reinterpret_cast<decltype(GLX::glXChooseVisual)>(dlsym(library, "glXChooseVisual"));
    auto createContext = reinterpret_cast<decltype(GLX::glXCreateContext)>(dlsym(library, "glXCreateContext"));
    auto destroyContext = reinterpret_cast<decltype(GLX::glXDestroyContext)>(dlsym(library, "glXDestroyContext"));
    int attributes[] = {GLXConst::kRgba, 0};
    XVisualInfo* visual = chooseVisual ? chooseVisual(display, DefaultScreen(display), attributes) : nullptr;
    if (visual && createContext && destroyContext) {
        GLXContext context = createContext(display, visual, nullptr, True);
        dl_iterate_phdr(&PinLoaded, nullptr);
        pinned = true;
        if (context)
            destroyContext(display, context);
    }
    if (visual)
        XFree(visual);
    XCloseDisplay(display);
}

bool GLWindow::Open() {
    PinGLDriver();
    // A failed Init still counts as a use, hence the Shutdown here; m_initialized stays false, so
    // Close does not give back a second one.
    if (!OpenGLWrapper::Init()) {
        m_error = "OpenGLWrapper::Init failed (is DISPLAY set to a running X server?)";
        OpenGLWrapper::Shutdown();
        return false;
    }
    // From here on a failing step just returns, and Close releases what exists so far.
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
    // X refuses a window whose depth differs from its parent's if it would inherit the border, so
    // a pixel is given.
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
            // GLX puts off destroying a context while it is current, so it is released first.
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
    // Comes last, because the GLX calls above go through pointers that the final Shutdown clears.
    if (m_initialized)
        OpenGLWrapper::Shutdown();
    m_initialized = false;
}

namespace {

u64 s_glCalls = 0;

// Id keeps entry points of the same signature apart: without it they would share one real pointer
// and forward to the wrong function.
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
    // Null stays null, so the loader still sees a missing function as missing.
    if (!address)
        return nullptr;
    for (const WrapEntry& entry : kWrapEntries) {
        if (strcmp(entry.name, name) == 0)
            return entry.wrap(address);
    }
    // A name outside the table is handed back unwrapped and its calls are not counted.
    return address;
}

}  // namespace

void* CountingLookup::GetSymbol(DynamicLibrary& lib, const char* name) {
    return WrapCounted(name, Lookup::GetSymbol(lib, name));
}

void* CountingLookup::GetGlxProc(const char* name) { return WrapCounted(name, Lookup::GetGlxProc(name)); }

u64 CountingLookup::Calls() { return s_glCalls; }

void CountingLookup::ResetCalls() { s_glCalls = 0; }

