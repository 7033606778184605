// The window side of GameApplication on X11: error handlers, the keysym map, Init and
// the window's life, fullscreen, maximise and activation, the pointer, and starting the
// desktop's default handler. The frame loop and the event translation are in
// X11Events.cpp.

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Application/GameApplication.h"
#include "Application/Gamepad.h"
#include "Application/KeyCodes.h"
#include "Application/Platform/WindowSetup.h"
#include "Application/Platform/X11/X11Window.h"
#include "Core/ChildProcess.h"
#include "Core/Clock.h"
#include "Core/ConfigVar.h"
#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/Log.h"
#include "Core/Profiler.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/Platform/Glx/GLXFunctions.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/RenderDeviceGLES20.h"

#include <X11/keysym.h>

extern char** environ;

namespace X11Shared {
HashMap<u32, i32> s_keysyms;
String s_clipboard;
// Whether the owner's text was last dropped as too long (s_clipboard then empty).
bool s_clipboardDropped = false;
SpinLock s_clipboardLock;
bool s_connectionLost = false;
WindowSetup::FenceRing s_fences;
// The context's copy of a part of the back buffer to the window (null: none).
void (*s_copyPart)(Display*, GLXDrawable, int, int, int, int) = nullptr;
}  // namespace X11Shared

using namespace X11Shared;

namespace {

bool s_handlersInstalled = false;

// Protocol errors by kind (error code, request, minor request): the first of a kind is
// logged in full, its repeats are only counted, and the counts are logged when the window
// is released; kinds past the table's size are counted together. So an error that recurs
// every frame costs two log lines, never a flood. The handler runs on whichever thread
// made the failing call.
struct XErrorKind {
    u8 code;
    u8 request;
    u8 minor;
    u32 repeats;
    char text[80];
};
constexpr i32 kErrorKinds = 32;
XErrorKind s_errorKinds[kErrorKinds];
i32 s_errorKindCount = 0;
u32 s_otherErrors = 0;
SpinLock s_errorLock;

int OnXError(Display* display, XErrorEvent* e) {
    char text[80];
    XGetErrorText(display, e->error_code, text, sizeof(text));
    bool first = false;
    bool firstOther = false;
    s_errorLock.Lock();
    i32 i = 0;
    while (i < s_errorKindCount && !(s_errorKinds[i].code == e->error_code && s_errorKinds[i].request == e->request_code &&
                                     s_errorKinds[i].minor == e->minor_code))
        ++i;
    if (i < s_errorKindCount) {
        ++s_errorKinds[i].repeats;
    } else if (i < kErrorKinds) {
        XErrorKind& kind = s_errorKinds[s_errorKindCount++];
        kind.code = e->error_code;
        kind.request = e->request_code;
        kind.minor = e->minor_code;
        kind.repeats = 0;
        memcpy(kind.text, text, sizeof(text));
        first = true;
    } else {
        firstOther = s_otherErrors++ == 0;
    }
    s_errorLock.Unlock();
    if (first) {
        Log::PrintfLevel(Log::kLevelError, "X error: %s (request %d.%d, resource 0x%llx)", text, i32(e->request_code),
                         i32(e->minor_code), (unsigned long long)e->resourceid);
    } else if (firstOther) {
        Log::PrintfLevel(Log::kLevelError, "X error: %s (request %d.%d); errors of further kinds are only counted", text,
                         i32(e->request_code), i32(e->minor_code));
    }
    return 0;
}

// Logs the repeats counted since the last call and starts counting afresh.
void LogErrorRepeats() {
    XErrorKind kinds[kErrorKinds];
    s_errorLock.Lock();
    i32 count = s_errorKindCount;
    memcpy(kinds, s_errorKinds, sizeof(XErrorKind) * size_t(count));
    u32 others = s_otherErrors;
    s_errorKindCount = 0;
    s_otherErrors = 0;
    s_errorLock.Unlock();
    for (i32 i = 0; i < count; ++i) {
        if (kinds[i].repeats > 0) {
            Log::PrintfLevel(Log::kLevelError, "X error: %s (request %d.%d) repeated %u more times", kinds[i].text,
                             i32(kinds[i].request), i32(kinds[i].minor), kinds[i].repeats);
        }
    }
    if (others > 0)
        Log::PrintfLevel(Log::kLevelError, "X error: %u errors of further kinds", others);
}

int OnXIOError(Display*) {
    s_connectionLost = true;
    Log::PrintfLevel(Log::kLevelError, "X error: the connection to the display was lost");
    return 0;
}

// Returning from here keeps the process alive; the frame loop sees the lost connection
// and ends.
void OnXIOErrorExit(Display*, void*) {}

void InstallErrorHandlers(Display* display) {
    if (!s_handlersInstalled) {
        XSetErrorHandler(&OnXError);
        XSetIOErrorHandler(&OnXIOError);
        s_handlersInstalled = true;
    }
    XSetIOErrorExitHandler(display, &OnXIOErrorExit, nullptr);
}

struct KeysymEntry {
    u32 keysym;
    i32 code;
};

constexpr KeysymEntry kKeysyms[] = {
    {XK_space, 32}, {XK_semicolon, 59}, {XK_apostrophe, 39}, {XK_minus, 45}, {XK_equal, 61}, {XK_comma, 44},
    {XK_period, 46}, {XK_slash, 47}, {XK_bracketleft, 91}, {XK_backslash, 92}, {XK_bracketright, 93},
    {XK_grave, 10}, {XK_BackSpace, 8}, {XK_Tab, 9}, {XK_Return, 13}, {XK_Pause, 6}, {XK_Scroll_Lock, 103},
    {XK_Sys_Req, 102}, {XK_Print, 102}, {XK_Escape, 27}, {XK_Delete, 99}, {XK_Home, 96}, {XK_Left, 16},
    {XK_Up, 14}, {XK_Right, 17}, {XK_Down, 15}, {XK_Prior, 100}, {XK_Next, 101}, {XK_End, 97},
    {XK_Insert, 98}, {XK_Menu, 5}, {XK_Num_Lock, 134}, {XK_KP_Enter, 139}, {XK_KP_Insert, 124},
    {XK_KP_End, 125}, {XK_KP_Down, 126}, {XK_KP_Next, 127}, {XK_KP_Left, 128}, {XK_KP_Begin, 129},
    {XK_KP_Right, 130}, {XK_KP_Home, 131}, {XK_KP_Up, 132}, {XK_KP_Prior, 133}, {XK_KP_Delete, 140},
    {XK_KP_Decimal, 140}, {XK_KP_Multiply, 137}, {XK_KP_Add, 135}, {XK_KP_Subtract, 136},
    {XK_KP_Divide, 138}, {XK_Shift_L, 1}, {XK_Shift_R, 1}, {XK_Control_L, 2}, {XK_Control_R, 2},
    {XK_Alt_L, 3}, {XK_Alt_R, 3}, {XK_Super_L, 4}, {XK_Caps_Lock, 7},
};

void SendRootMessage(X11Window* x, Atom type, long a0, long a1, long a2) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x->window;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = a0;
    e.xclient.data.l[1] = a1;
    e.xclient.data.l[2] = a2;
    e.xclient.data.l[3] = 1;
    XSendEvent(x->display, x->root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
    XFlush(x->display);
}

void SetSizeHints(X11Window* x, u32 flags, i32 width, i32 height, bool clear) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints)
        return;
    if (!clear) {
        hints->flags = PMinSize | PMaxSize;
        if (flags & GameApplication::kResizable) {
            hints->min_width = hints->min_height = 32;
            hints->max_width = hints->max_height = 0x7fffffff;
        } else {
            hints->min_width = hints->max_width = width;
            hints->min_height = hints->max_height = height;
        }
    }
    XSetWMNormalHints(x->display, x->window, hints);
    XFree(hints);
}

Atom Intern(Display* d, const char* name) { return XInternAtom(d, name, False); }

// The software renderer rasterises on threads of its own, one per processor the process may
// use, woken for every frame and waited for. On two processors or fewer they only take the
// processor the drawing thread gives up while it waits: a whole window is drawn no faster,
// and every frame pays their hand-offs (about 0.2 ms for a typed key's small frame). There
// it rasterises on the drawing thread. A value already set is kept; must run before the
// driver is loaded.
void RasteriseOnTheDrawingThreadWhenFewProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0 || CPU_COUNT(&set) > 2)
        return;
    setenv("LP_NUM_THREADS", "0", 0);
}

// How long Init waits for the window's first exposure.
constexpr u32 kFirstExposureMs = 2000;

// Takes the first exposure of the mapped window from the queue, the events before it left
// in place: the frames drawn first cover it, and taken later it would add frames at a moment
// the server chooses. A window kept unmapped (by a window manager) ends the wait at the
// time-out, and its exposure then reaches the loop.
void TakeFirstExposure(X11Window* x) {
    const u32 start = Clock::GetMilliseconds();
    for (;;) {
        XEvent ev;
        // Reads what the connection holds without blocking.
        while (XCheckTypedWindowEvent(x->display, x->window, Expose, &ev)) {
            if (ev.xexpose.count == 0)
                return;
        }
        const u32 waited = Clock::GetMilliseconds() - start;
        if (waited >= kFirstExposureMs || s_connectionLost)
            return;
        pollfd fd = {ConnectionNumber(x->display), POLLIN, 0};
        if (poll(&fd, 1, i32(kFirstExposureMs - waited)) < 0 && errno != EINTR)
            return;
    }
}

namespace GlxAttr {
constexpr int kXRenderable = 0x8012;
constexpr int kDrawableType = 0x8010;
constexpr int kWindowBit = 0x1;
constexpr int kRenderType = 0x8011;
constexpr int kRgbaBit = 0x1;
constexpr int kXVisualType = 0x22;
constexpr int kTrueColor = 0x8002;
constexpr int kSampleBuffers = 100000;
constexpr int kSamples = 100001;
}  // namespace GlxAttr

// The first framebuffer configuration for the flags, with samples samples (0: none).
GLXFBConfig ChooseConfig(Display* d, int screen, u32 flags, int samples) {
    int attributes[] = {GlxAttr::kXRenderable,
                        1,
                        GlxAttr::kDrawableType,
                        GlxAttr::kWindowBit,
                        GlxAttr::kRenderType,
                        GlxAttr::kRgbaBit,
                        GlxAttr::kXVisualType,
                        GlxAttr::kTrueColor,
                        GLXConst::kRedSize,
                        8,
                        GLXConst::kGreenSize,
                        8,
                        GLXConst::kBlueSize,
                        8,
                        GLXConst::kAlphaSize,
                        0,
                        GLXConst::kDepthSize,
                        (flags & GameApplication::kNoDepth) ? 0 : 24,
                        GLXConst::kStencilSize,
                        (flags & GameApplication::kStencil) ? 8 : 0,
                        GLXConst::kDoubleBuffer,
                        (flags & GameApplication::kSingleBuffered) ? 0 : 1,
                        GlxAttr::kSampleBuffers,
                        samples > 0 ? 1 : 0,
                        GlxAttr::kSamples,
                        samples,
                        0};
    int count = 0;
    GLXFBConfig* configs = GLX::glXChooseFBConfig(d, screen, attributes, &count);
    if (!configs)
        return nullptr;
    GLXFBConfig first = count > 0 ? configs[0] : nullptr;
    XFree(configs);
    return first;
}

}  // namespace

// ---- Keysyms ----

void GameApplication::FillKeysymMap() {
    for (const KeysymEntry& e : kKeysyms)
        s_keysyms.ValueAt(s_keysyms.FindOrInsert(e.keysym).index) = e.code;
    for (u32 c = '0'; c <= '9'; ++c)
        s_keysyms.ValueAt(s_keysyms.FindOrInsert(c).index) = i32(c);
    for (u32 c = 0; c < 26; ++c) {
        s_keysyms.ValueAt(s_keysyms.FindOrInsert(XK_A + c).index) = i32(65 + c);
        s_keysyms.ValueAt(s_keysyms.FindOrInsert(XK_a + c).index) = i32(65 + c);
    }
    for (u32 f = 0; f < 12; ++f)
        s_keysyms.ValueAt(s_keysyms.FindOrInsert(XK_F1 + f).index) = i32(112 + f);
}

void GameApplication::ClearKeysymMap() { s_keysyms.DestroyEntries(); }

void GameApplication::StartPlatform() {}

void GameApplication::StopPlatform() {}

// ---- Window ----

bool GameApplication::HasWindow() const { return m_window && m_window->window; }

u64 GameApplication::GetWindowId() const { return HasWindow() ? u64(m_window->window) : 0; }

bool GameApplication::Init(const InitRecord& record) {
    m_parameter = record.parameter;
    if (record.flags & kKeepWindowedSize) {
        m_windowedWidth = record.width;
        m_windowedHeight = record.height;
    }
    if (HasWindow())
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        Log::Printf("Failed to open display");
        return false;
    }
    s_connectionLost = false;
    InstallErrorHandlers(display);
    X11Window* x = new X11Window();
    m_window = x;
    x->display = display;
    x->screen = DefaultScreen(display);
    x->root = RootWindow(display, x->screen);
    u32 flags = record.flags & kInitFlagMask;
    if (flags & kOpenGL) {
        RasteriseOnTheDrawingThreadWhenFewProcessors();
        m_glLoaded = WindowSetup::LoadOpenGL();
        if (!m_glLoaded) {
            DestroyWindow();
            return false;
        }
        GLXFBConfig config = nullptr;
        bool multisample = (flags & (kMultisample2 | kMultisample4)) && OpenGLWrapper::IsMultisampleAvailable();
        if (multisample) {
            config = ChooseConfig(display, x->screen, flags, (flags & kMultisample4) ? 4 : 2);
            if (!config && (flags & kMultisample4))
                config = ChooseConfig(display, x->screen, flags, 2);
            if (!config) {
                Log::Printf("Failed to get MSAA visual info, falling back to no MSAA");
                OpenGLWrapper::DisableMultisample();
            }
        }
        if (!config)
            config = ChooseConfig(display, x->screen, flags, 0);
        x->visualInfo = config ? GLX::glXGetVisualFromFBConfig(display, config) : nullptr;
        if (!x->visualInfo) {
            Log::Printf("Failed to choose visual");
            DestroyWindow();
            return false;
        }
        x->fbConfig = config;
        x->visual = x->visualInfo->visual;
        x->depth = x->visualInfo->depth;
    } else {
        x->visual = DefaultVisual(display, x->screen);
        x->depth = DefaultDepth(display, x->screen);
    }

    x->colormap = XCreateColormap(display, x->root, x->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = x->colormap;
    attributes.border_pixel = 0;
    attributes.event_mask = StructureNotifyMask;
    x->window = XCreateWindow(display, x->root, 0, 0, u32(record.width), u32(record.height), 0, x->depth, InputOutput,
                              x->visual, CWColormap | CWBorderPixel | CWEventMask, &attributes);
    if (!x->window) {
        Log::Printf("Failed to create main window!");
        DestroyWindow();
        return false;
    }
    const char* title = record.title ? record.title : "";
    XStoreName(display, x->window, title);
    XClassHint classHint;
    classHint.res_name = const_cast<char*>(title);
    classHint.res_class = const_cast<char*>(title);
    XSetClassHint(display, x->window, &classHint);
    // Keys, buttons, motion, exposure, structure and focus; property changes carry
    // incremental clipboard transfers.
    XSelectInput(display, x->window, 0x22A04F | PropertyChangeMask);

    XSetLocaleModifiers("@im=none");
    x->inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
    if (x->inputMethod) {
        x->inputContext = XCreateIC(x->inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                    XNClientWindow, x->window, nullptr);
    }

    SetSizeHints(x, flags, record.width, record.height, false);
    XMapWindow(display, x->window);

    X11Atoms& a = x->atoms;
    a.targets = Intern(display, "TARGETS");
    a.clipboardProperty = Intern(display, "MY_CLIPBOARD_TEXT");
    a.clipboard = Intern(display, "CLIPBOARD");
    a.utf8String = Intern(display, "UTF8_STRING");
    a.incr = Intern(display, "INCR");
    a.netWmState = Intern(display, "_NET_WM_STATE");
    a.netWmStateFullscreen = Intern(display, "_NET_WM_STATE_FULLSCREEN");
    a.wmProtocols = Intern(display, "WM_PROTOCOLS");
    a.wmDeleteWindow = Intern(display, "WM_DELETE_WINDOW");
    XSetWMProtocols(display, x->window, &a.wmDeleteWindow, 1);
    a.netWmStateMaximizedHorz = Intern(display, "_NET_WM_STATE_MAXIMIZED_HORZ");
    a.netWmStateMaximizedVert = Intern(display, "_NET_WM_STATE_MAXIMIZED_VERT");
    a.netActiveWindow = Intern(display, "_NET_ACTIVE_WINDOW");
    a.xdndAware = Intern(display, "XdndAware");
    a.xdndEnter = Intern(display, "XdndEnter");
    a.xdndPosition = Intern(display, "XdndPosition");
    a.xdndStatus = Intern(display, "XdndStatus");
    a.xdndLeave = Intern(display, "XdndLeave");
    a.xdndDrop = Intern(display, "XdndDrop");
    a.xdndActionPrivate = Intern(display, "XdndActionPrivate");
    a.xdndFinished = Intern(display, "XdndFinished");
    a.xdndSelection = Intern(display, "XdndSelection");
    a.xdndTypeList = Intern(display, "XdndTypeList");
    a.uriList = Intern(display, "text/uri-list");
    if (flags & kAcceptDrops) {
        long version = 4;
        XChangeProperty(display, x->window, a.xdndAware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&version), 1);
    }
    if ((flags & kOpenGL) && !CreateContext(flags)) {
        DestroyWindow();
        return false;
    }
    // One request carries at most this many bytes of property data, with room for the
    // request's own header.
    x->chunkSize = i32(XMaxRequestSize(display)) * 4 - 256;

    m_width = record.width;
    m_height = record.height;
    m_flags = flags;
    m_initFlags = flags;
    if (flags & kFullscreen) {
        SetSizeHints(x, flags, m_width, m_height, true);
        m_flags &= ~u32(kFullscreen);
    }
    RequestClipboard();
    XSync(display, False);
    TakeFirstExposure(x);
    return true;
}

bool GameApplication::CreateContext(u32 flags) {
    X11Window* x = m_window;
    Display* d = x->display;
    GLXContext context = nullptr;
    bool debug = WindowSetup::IntVariable("gl_debug_context") != 0;
    if (GLX::glXCreateContextAttribsARB) {
        Log::Printf("creating context using glXCreateContextAttribs");
        i32 major = 0;
        i32 minor = 0;
        OpenGLWrapper::GetVersion(&major, &minor);
        int attributes[] = {GLXConst::kContextMajorVersion,
                            major,
                            GLXConst::kContextMinorVersion,
                            minor,
                            GLXConst::kContextFlags,
                            debug ? 3 : 2,
                            GLXConst::kContextProfileMask,
                            GLXConst::kContextCoreProfileBit,
                            0};
        context = GLX::glXCreateContextAttribsARB(d, static_cast<GLXFBConfig>(x->fbConfig), nullptr, True, attributes);
        // A refused version raises a protocol error, which the handler logs: wait for it
        // here rather than in some later call.
        XSync(d, False);
        if (!context)
            Log::Printf("Failed to create GL context using glxCreateContextAttribs");
    }
    if (!context)
        context = GLX::glXCreateContext(d, x->visualInfo, nullptr, True);
    if (!context) {
        Log::Printf("Failed to create GL context");
        return false;
    }
    if (!GLX::glXMakeCurrent(d, x->window, context)) {
        Log::Printf("Failed to activate GL context");
        GLX::glXDestroyContext(d, context);
        return false;
    }
    x->glContext = context;
    OpenGLWrapper::GetProcs();
    s_copyPart = nullptr;
    m_presentByCopy = false;
    m_presentedSize[0] = m_presentedSize[1] = 0;
    if (OpenGLWrapper::HasExtension("GLX_MESA_copy_sub_buffer"))
        s_copyPart = reinterpret_cast<void (*)(Display*, GLXDrawable, int, int, int, int)>(
            GLX::glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    OpenGLWrapper::SetSwapInterval(1);
    WindowSetup::EnableDebugOutput();
    if (OpenGLWrapper::IsMultisampleAvailable() && (flags & (kMultisample2 | kMultisample4)))
        WindowSetup::EnableMultisample();
    m_renderDevice = new RenderDeviceGLES20();
    return true;
}

void GameApplication::EndFrame() {
    if (!m_frameDrawn || !(m_flags & kOpenGL) || !HasWindow() || !m_window->glContext || s_connectionLost)
        return;
    ProfileScope<1> scope("GameApplication::EndFrame[SwapBuffers]");
    const bool resized = m_width != m_presentedSize[0] || m_height != m_presentedSize[1];
    const bool copy = m_presentByCopy && s_copyPart && !resized;
    // A copy reads the finished back buffer itself: a finish before it would only wait
    // twice. The fence ring still bounds the frames ahead of the driver.
    if ((m_flags & kFinishBeforeSwap) && !copy) {
        GL::glFinish();
    } else if (!(m_flags & kNoFenceRing) && GL::glFenceSync && GL::glClientWaitSync && GL::glDeleteSync) {
        s_fences.Wait();
    }
    if (m_presentByCopy && s_copyPart && resized) {
        // Only a swap tells the driver to size its buffers to the window again: this frame
        // was drawn into the old ones, and the next, drawn whole into the new, is copied.
        GLX::glXSwapBuffers(m_window->display, m_window->window);
        m_presentedSize[0] = m_width;
        m_presentedSize[1] = m_height;
        m_presentArea[2] = -1;
        m_wholeFrameNeeded = 1;
        RequestRedraw();
    } else if (m_presentByCopy && s_copyPart) {
        // A copy leaves the back buffer as it is, so the next frame may draw only a part.
        i32* a = m_presentArea;
        if (a[2] < 0) {
            a[0] = 0, a[1] = 0, a[2] = m_width, a[3] = m_height;
        }
        const bool any = a[2] > 0 && a[3] > 0;
        if (any)
            s_copyPart(m_window->display, m_window->window, a[0], m_height - a[1] - a[3], a[2], a[3]);
        a[2] = -1;
        if (!any)
            return;
    } else {
        GLX::glXSwapBuffers(m_window->display, m_window->window);
    }
    // The software renderer's image may wait in the connection's buffer: the frame goes
    // out now, not with the next request after the pacing sleep.
    XFlush(m_window->display);
    ++m_presentedFrames;
    // The frame is out: what the driver frees of it is freed now, while the window waits
    // for the next event, rather than at the next frame's first draw.
    if (copy && m_renderDevice)
        m_renderDevice->DrawNothing();
}

bool GameApplication::CanPresentArea() const { return HasWindow() && m_window->glContext && s_copyPart; }

void GameApplication::SetPresentArea(i32 x, i32 y, i32 w, i32 h) {
    if (!CanPresentArea())
        return;
    m_presentByCopy = true;
    m_presentArea[0] = x;
    m_presentArea[1] = y;
    m_presentArea[2] = w > 0 ? w : 0;
    m_presentArea[3] = h > 0 ? h : 0;
}

void GameApplication::DestroyWindow() {
    X11Window* x = m_window;
    if (!x)
        return;
    Display* d = x->display;
    delete m_renderDevice;
    m_renderDevice = nullptr;
    if (d && !s_connectionLost) {
        if (x->glContext) {
            s_fences.Delete();
            GLX::glXMakeCurrent(d, 0, nullptr);
            GLX::glXDestroyContext(d, static_cast<GLXContext>(x->glContext));
        }
        if (x->inputContext)
            XDestroyIC(x->inputContext);
        if (x->inputMethod)
            XCloseIM(x->inputMethod);
        if (x->window) {
            if (IsFullscreen())
                SendRootMessage(x, x->atoms.netWmState, 0, long(x->atoms.netWmStateFullscreen), 0);
            XUnmapWindow(d, x->window);
            if (XGetSelectionOwner(d, x->atoms.clipboard) == x->window)
                XSetSelectionOwner(d, x->atoms.clipboard, None, CurrentTime);
            XDestroyWindow(d, x->window);
        }
        if (x->invisibleCursor)
            XFreeCursor(d, x->invisibleCursor);
        if (x->colormap)
            XFreeColormap(d, x->colormap);
    }
    // After a lost connection no request is sent; closing the display then only frees it.
    if (x->visualInfo)
        XFree(x->visualInfo);
    if (d)
        XCloseDisplay(d);
    // Closing waited for the server's last answers, errors included.
    LogErrorRepeats();
    delete x;
    m_window = nullptr;
    if (m_glLoaded) {
        OpenGLWrapper::Shutdown();
        m_glLoaded = false;
    }
}

bool GameApplication::RequestClose() {
    if (!HasWindow() || s_connectionLost)
        return false;
    X11Window* x = m_window;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x->window;
    e.xclient.message_type = x->atoms.wmProtocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(x->atoms.wmDeleteWindow);
    e.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(x->display, x->window, False, NoEventMask, &e) != 0;
    XFlush(x->display);
    return sent;
}

bool GameApplication::SetFullscreen(bool on) {
    if (on == IsFullscreen() || !HasWindow())
        return true;
    X11Window* x = m_window;
    if (on) {
        SetSizeHints(x, m_flags, m_width, m_height, true);
        SendRootMessage(x, x->atoms.netWmState, 1, long(x->atoms.netWmStateFullscreen), 0);
        m_flags |= kFullscreen;
        m_initFlags = m_flags;
    } else {
        SendRootMessage(x, x->atoms.netWmState, 0, long(x->atoms.netWmStateFullscreen), 0);
        m_flags &= ~u32(kFullscreen);
        SetSizeHints(x, m_flags, m_width, m_height, false);
        m_initFlags = m_flags;
        ReleasePointer();
        ShowCursor(true);
    }
    return true;
}

void GameApplication::Maximize(bool on) {
    if (!HasWindow())
        return;
    X11Window* x = m_window;
    SendRootMessage(x, x->atoms.netWmState, on ? 1 : 0, long(x->atoms.netWmStateMaximizedHorz),
                    long(x->atoms.netWmStateMaximizedVert));
}

void GameApplication::Activate() {
    if (!HasWindow())
        return;
    X11Window* x = m_window;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x->window;
    e.xclient.message_type = x->atoms.netActiveWindow;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x->display, x->root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
    XFlush(x->display);
}

bool GameApplication::GetDesktopSize(i32* width, i32* height) {
    GameApplication* app = GetInstance();
    Display* display = app && app->m_window ? app->m_window->display : nullptr;
    bool own = false;
    if (!display) {
        display = XOpenDisplay(nullptr);
        own = true;
    }
    if (!display)
        return false;
    *width = DisplayWidth(display, DefaultScreen(display));
    *height = DisplayHeight(display, DefaultScreen(display));
    if (own)
        XCloseDisplay(display);
    return true;
}

// ---- Pointer ----

bool GameApplication::GrabPointer(bool relative) {
    if (!HasWindow())
        return false;
    X11Window* x = m_window;
    if (!(m_flags & kGrabbed)) {
        int r = XGrabPointer(x->display, x->window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                             GrabModeAsync, GrabModeAsync, x->window, None, CurrentTime);
        if (r != GrabSuccess)
            Log::Printf("XGrabPointer failed!");
        SetGrabbed(true);
    }
    if (relative && !(m_flags & kRelativeMouse))
        WarpToCentre();
    return true;
}

void GameApplication::WarpToCentre() {
    if (!HasWindow())
        return;
    X11Window* x = m_window;
    if (!(m_flags & kRelativeMouse)) {
        m_centreX = m_width / 2;
        m_centreY = m_height / 2;
        Window rootReturn, child;
        int rootX, rootY, winX = 0, winY = 0;
        unsigned int mask;
        XQueryPointer(x->display, x->window, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
        m_savedPointerX = winX;
        m_savedPointerY = winY;
        XGetPointerControl(x->display, &x->accelNumerator, &x->accelDenominator, &x->accelThreshold);
        XChangePointerControl(x->display, True, True, 1, 1, 0);
        m_flags |= kRelativeMouse;
    }
    m_flags |= kSkipNextMotion;
    XWarpPointer(x->display, None, x->window, 0, 0, 0, 0, m_centreX, m_centreY);
    XFlush(x->display);
}

bool GameApplication::ReleasePointer() {
    if (!HasWindow() || !(m_flags & kGrabbed))
        return true;
    X11Window* x = m_window;
    XUngrabPointer(x->display, CurrentTime);
    SetGrabbed(false);
    if (m_flags & kRelativeMouse) {
        m_flags &= ~u32(kRelativeMouse | kSkipNextMotion);
        XChangePointerControl(x->display, True, True, x->accelNumerator, x->accelDenominator, x->accelThreshold);
        XWarpPointer(x->display, None, x->window, 0, 0, 0, 0, m_savedPointerX, m_savedPointerY);
    }
    XFlush(x->display);
    return true;
}

void GameApplication::SetCursor(i32 shape) { (void)shape; }

void GameApplication::InvalidatePaintRect(i32 x, i32 y, i32 width, i32 height) { (void)x, (void)y, (void)width, (void)height; }

Bitmap* GameApplication::GetPaintBitmap() const { return nullptr; }

i32 GameApplication::FullscreenModifierKey() { return Input::kKeyControl; }

bool GameApplication::ShowCursor(bool visible) {
    if (!HasWindow())
        return true;
    X11Window* x = m_window;
    if (visible) {
        XUndefineCursor(x->display, x->window);
    } else {
        if (!x->invisibleCursor) {
            char zero = 0;
            Pixmap pixmap = XCreateBitmapFromData(x->display, x->window, &zero, 1, 1);
            XColor black{};
            x->invisibleCursor = XCreatePixmapCursor(x->display, pixmap, pixmap, &black, &black, 0, 0);
            XFreePixmap(x->display, pixmap);
        }
        XDefineCursor(x->display, x->window, x->invisibleCursor);
    }
    m_cursorVisible = visible ? 1 : 0;
    XFlush(x->display);
    return true;
}

// ---- Clipboard ----

bool GameApplication::SetClipboardText(const String& text) {
    {
        SpinLock& lock = s_clipboardLock;
        lock.Lock();
        s_clipboard = text;
        s_clipboardDropped = false;
        lock.Unlock();
    }
    if (HasWindow() && !s_connectionLost && !text.IsEmpty()) {
        XSetSelectionOwner(m_window->display, m_window->atoms.clipboard, m_window->window, CurrentTime);
        XFlush(m_window->display);
    }
    return true;
}

void GameApplication::SetClipboardLimit(i64 bytes) {
    m_clipboardLimit = bytes < 0 ? 0 : (bytes > String::kMaxLength ? String::kMaxLength : bytes);
}

bool GameApplication::GetClipboardText(String* out) const {
    s_clipboardLock.Lock();
    *out = s_clipboard;
    const bool dropped = s_clipboardDropped;
    s_clipboardLock.Unlock();
    return !dropped;
}

// ---- Default handler ----

namespace {
// The first executable "name" in a folder of PATH; empty when there is none.
String FindInPath(const char* name) {
    const char* pathList = getenv("PATH");
    if (!pathList || !*pathList)
        pathList = "/usr/local/bin:/usr/bin:/bin";
    String list = String::FromCString(pathList);
    i32 position = 0;
    while (position >= 0) {
        String folder = list.NextToken(":", position);
        if (folder.IsEmpty())
            continue;
        String candidate = folder;
        candidate.AppendCString("/");
        candidate.AppendCString(name);
        if (access(candidate.CStr(), X_OK) == 0)
            return candidate;
    }
    return String();
}
}  // namespace

bool GameApplication::OpenInDefaultHandler(const String& path) {
    String program = FindInPath("xdg-open");
    if (program.IsEmpty()) {
        Log::Printf("Failed to start xdg-open: not found");
        return false;
    }
    // The path is the handler's own argument: no shell ever sees it. The handler runs
    // detached, adopted by init, so it is never left a zombie here.
    char* argv[] = {const_cast<char*>(program.CStr()), const_cast<char*>(path.CStr()), nullptr};
    SpawnRequest request;
    request.argv = argv;
    request.detach = true;
    pid_t child = SpawnProcess(request);
    if (child < 0) {
        Log::Printf("Failed to start xdg-open");
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool GameApplication::IsGLContextCurrent() const {
    return HasWindow() && m_window->glContext && GLX::glXGetCurrentDrawable &&
           GLX::glXGetCurrentDrawable() == m_window->window;
}
