// The Win32 side of the application: the window class and the display list, the window
// with its WGL context or its paint bitmap, fullscreen with display-mode changes, the
// pointer, the clipboard and the default handler. The window procedure and the message
// loop are in GameWindowProcWindows.cpp.
//
// Sections: displays and modes; Init and the context; frames and destruction; fullscreen;
// pointer and cursor; clipboard; system.

#include "Application/GameApplication.h"
#include "Application/KeyCodes.h"
#include "Application/Platform/Windows/WindowsWindow.h"
#include "Core/ConfigVar.h"
#include "Core/Platform/Windows/WideString.h"
#include "Core/Clock.h"
#include "Core/Log.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/RenderDeviceGLES20.h"

namespace {
// Asks for a versioned context even below 3.2 (frame debuggers need one).
TS_STATIC_INIT(StaticInit::kGlLoader) IntConfigVar s_renderdoc("r_renderdoc", 0);
}  // namespace

namespace WindowsShared {
// The displays attached to the desktop, rebuilt by FillDisplays. configuredDisplay and
// fullscreenDisplay are indices into this list, so they are checked against its length before use.
Array<WindowsDisplay> s_displays;
const wchar_t* const kClassName = L"game_app_class{DE0EC499-312F-4503-9906-68C7FA6D9628}";
}  // namespace WindowsShared

using namespace WindowsShared;

namespace {

// Unlike the resizable style, this one has no sizing border and no maximize box.
constexpr DWORD kWindowedStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE;
constexpr DWORD kResizableStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
constexpr DWORD kFullscreenStyle = WS_POPUP | WS_VISIBLE;

// The window class belongs to the process and a second registration of the same name would fail,
// so StartPlatform registers it once until StopPlatform clears this.
bool s_classRegistered = false;

String WideToString(const wchar_t* text, i64 limit) {
    const u16* units = reinterpret_cast<const u16*>(text);
    return WindowsRules::Utf16ToUtf8(units, WindowsRules::BoundedUtf16Length(units, limit));
}

// ============================================================================
// Displays and modes
// ============================================================================

void FillDisplays() {
    s_displays.Clear();
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof(device);
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, EDD_GET_DEVICE_INTERFACE_NAME); ++i) {
        if (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) {
            DEVMODEW mode = {};
            mode.dmSize = sizeof(mode);
            // A display without a readable current mode falls back to the mode stored in the
            // registry.
            if (EnumDisplaySettingsExW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode, 0) ||
                EnumDisplaySettingsExW(device.DeviceName, ENUM_REGISTRY_SETTINGS, &mode, 0)) {
                POINT at = {mode.dmPosition.x, mode.dmPosition.y};
                // The mode's top-left corner identifies the monitor. DEFAULTTONULL gives null when
                // no monitor is there, where the other defaults would return a different display.
                HMONITOR monitor = MonitorFromPoint(at, MONITOR_DEFAULTTONULL);
                MONITORINFO info = {};
                info.cbSize = sizeof(info);
                if (monitor && GetMonitorInfoW(monitor, &info)) {
                    WindowsDisplay d;
                    d.x = info.rcMonitor.left;
                    d.y = info.rcMonitor.top;
                    d.width = info.rcMonitor.right - info.rcMonitor.left;
                    d.height = info.rcMonitor.bottom - info.rcMonitor.top;
                    d.deviceName = WideToString(device.DeviceName, 32);
                    d.refreshRate = mode.dmDisplayFrequency;
                    // The index is worked out before the push, so the count does not yet include
                    // the new display.
                    i32 at = WindowsRules::DisplayInsertIndex((info.dwFlags & MONITORINFOF_PRIMARY) != 0, s_displays.Count());
                    s_displays.PushBack(d);
                    // Moves the new entry from the end to its place by swapping neighbours, which
                    // keeps the others in order: with three entries and place 0 it goes from 2 to
                    // 1 to 0.
                    for (i32 k = s_displays.Count() - 1; k > at; --k) {
                        WindowsDisplay t = s_displays[k];
                        s_displays[k] = s_displays[k - 1];
                        s_displays[k - 1] = t;
                    }
                }
            }
        }
        // The call fills the record, and cb must be set again before the next one.
        device = {};
        device.cb = sizeof(device);
    }
}

// The display's modes for the choice; the device name null means the current display.
bool FindDisplayMode(const wchar_t* deviceName, i32 width, i32 height, i32 rate, DEVMODEW* chosen) {
    // The two arrays run in parallel: the index chosen from the reduced records picks the full
    // DEVMODEW.
    Array<WindowsRules::DisplayModeInfo> infos;
    Array<DEVMODEW> modes;
    DEVMODEW mode = {};
    mode.dmSize = sizeof(mode);
    for (DWORD i = 0; EnumDisplaySettingsW(deviceName, i, &mode); ++i) {
        WindowsRules::DisplayModeInfo info;
        info.width = mode.dmPelsWidth;
        info.height = mode.dmPelsHeight;
        info.bitsPerPixel = mode.dmBitsPerPel;
        info.refreshRate = mode.dmDisplayFrequency;
        info.rotated = (mode.dmFields & DM_DISPLAYORIENTATION) && mode.dmDisplayOrientation != DMDO_DEFAULT;
        infos.PushBack(info);
        modes.PushBack(mode);
        mode = {};
        mode.dmSize = sizeof(mode);
    }
    i32 index = WindowsRules::ChooseDisplayMode(infos.Data(), infos.Count(), width, height, rate);
    // A negative index means that no mode suits; the caller's record is then left unchanged.
    if (index < 0)
        return false;
    *chosen = modes[index];
    return true;
}

// Width and height are those of the client area. The window keeps its position; SetFullscreen
// restores that separately.
void ApplyWindowedStyle(HWND window, u32 flags, i32 width, i32 height) {
    DWORD style = (flags & GameApplication::kResizable) ? kResizableStyle : kWindowedStyle;
    SetWindowLongW(window, GWL_STYLE, LONG(style));
    // A new style takes visible effect with SWP_FRAMECHANGED. HWND_NOTOPMOST undoes the topmost
    // state that fullscreen sets.
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
    RECT r = {0, 0, width, height};
    // Grows the client rectangle by the frame. With 3-pixel borders and 26 pixels on top, 800 x
    // 600 becomes {-3, -26, 803, 603}, so the window is set to 806 x 629.
    AdjustWindowRect(&r, style, FALSE);
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
}

}  // namespace

// Rebuilds the bitmap that a window without OpenGL paints into. A matching size keeps the present
// pixels; any other size discards them.
void WindowsShared::ResizePaintBitmap(PlatformWindow* w, i32 width, i32 height) {
    if (w->dib && w->paint.Width() == width && w->paint.Height() == height)
        return;
    // The paint bitmap is a view of the DIB's memory, so it has to let go before the DIB is
    // deleted.
    w->paint.Attach(0, 0, nullptr);
    if (w->dib) {
        // GDI does not delete a bitmap that is selected into a device context, so the earlier one
        // is put back first.
        SelectObject(w->memoryDC, w->previousBitmap);
        DeleteObject(w->dib);
        w->dib = nullptr;
    }
    // An empty client area leaves the window without a DIB, which InvalidatePaintRect checks for.
    if (width < 1 || height < 1)
        return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down: row 0 is the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding: 640 x 480 takes 1,228,800 bytes.
    info.bmiHeader.biSizeImage = DWORD(width) * DWORD(height) * 4;
    void* pixels = nullptr;
    w->dib = CreateDIBSection(w->memoryDC, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!w->dib || !pixels) {
        if (w->dib)
            DeleteObject(w->dib);
        w->dib = nullptr;
        return;
    }
    // The bitmap the device context had before is kept, to be selected again when the DIB is
    // replaced or destroyed.
    w->previousBitmap = SelectObject(w->memoryDC, w->dib);
    // BGRA bytes in memory are the bitmap's 0xAARRGGBB words.
    w->paint.Attach(width, height, static_cast<BitmapPixel*>(pixels));
}

// Does nothing unless SetFullscreen changed the mode, so it can be called on every way out of
// fullscreen.
void WindowsShared::RestoreDisplayMode(PlatformWindow* w) {
    if (!w->displayModeChanged)
        return;
    if (w->fullscreenDisplay >= 0 && w->fullscreenDisplay < s_displays.Count()) {
        WideString name(s_displays[w->fullscreenDisplay].deviceName);
        // A null mode returns the display to its registry settings, so the earlier mode need not
        // be saved.
        ChangeDisplaySettingsExW(name, nullptr, nullptr, CDS_FULLSCREEN, nullptr);
    } else {
        ChangeDisplaySettingsW(nullptr, CDS_FULLSCREEN);
    }
    w->displayModeChanged = false;
    w->fullscreenDisplay = -1;
}

// ============================================================================
// Init and the context
// ============================================================================

void GameApplication::FillKeysymMap() {}
i32 GameApplication::FullscreenModifierKey() { return Input::kKeyAlt; }
void GameApplication::ClearKeysymMap() {}

void GameApplication::StartPlatform() {
    if (!s_classRegistered) {
        WNDCLASSW wc = {};
        // CS_OWNDC gives the window one device context for its whole life, which the GL context
        // stays tied to. The redraw flags repaint the entire client area after a change of size.
        wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &GameWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        s_classRegistered = RegisterClassW(&wc) != 0;
    }
    FillDisplays();
}

void GameApplication::StopPlatform() {
    s_displays.Destroy();
    if (s_classRegistered) {
        UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
        s_classRegistered = false;
    }
}
void GameApplication::RequestClipboard() {}

// The record can outlive its window: ForgetWindow clears the handle but leaves m_window in place,
// so both are tested.
bool GameApplication::HasWindow() const { return m_window && m_window->window; }

u64 GameApplication::GetWindowId() const { return HasWindow() ? u64(uintptr_t(m_window->window)) : 0; }

// Creates the window and either its GL context or its paint bitmap. Once the record exists, a
// failure goes through DestroyWindow, which accepts a partly built one and lets Init be called
// again.
bool GameApplication::Init(const InitRecord& record) {
    m_parameter = record.parameter;
    if (HasWindow())
        return false;
    u32 flags = record.flags & kInitFlagMask;
    PlatformWindow* w = new PlatformWindow();
    m_window = w;
    // The requested size is kept as both the fullscreen and the windowed size. The flag is then
    // removed, so it does not reach m_flags.
    if (flags & kKeepWindowedSize) {
        w->fullscreenWidth = record.width;
        w->fullscreenHeight = record.height;
        m_windowedWidth = record.width;
        m_windowedHeight = record.height;
        flags &= ~u32(kKeepWindowedSize);
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // OpenGL is loaded before the window exists because CreateContext needs the multisample
    // formats and WGL entry points, and a window's pixel format can be set just once.
    if (flags & kOpenGL) {
        Timer timer;
        timer.Start();
        m_glLoaded = WindowSetup::LoadOpenGL();
        if (!m_glLoaded) {
            DestroyWindow();
            return false;
        }
        Log::Printf("OpenGL Init took %d msec", i32(timer.GetElapsed()));
    }
    if (record.window) {
        w->window = reinterpret_cast<HWND>(uintptr_t(record.window));
        w->supplied = true;
        // A stale handle is cleared here and takes the same failure path as a window that could
        // not be created.
        if (!IsWindow(w->window))
            w->window = nullptr;
    } else {
        WideString title(record.title ? record.title : "");
        // Created with no style, so these are outer sizes; ApplyWindowedStyle later corrects the
        // window to the requested client size.
        w->window = CreateWindowExW(0, kClassName, title, 0, 0, 0, record.width, record.height, nullptr, nullptr,
                                    instance, nullptr);
    }
    if (!w->window) {
        Log::Printf("Failed to create main window!");
        DestroyWindow();
        return false;
    }
    if (flags & kAcceptDrops)
        DragAcceptFiles(w->window, TRUE);
    if ((flags & kOpenGL) && !CreateContext(flags)) {
        DestroyWindow();
        return false;
    }
    if (!(flags & kOpenGL)) {
        w->dc = GetDC(w->window);
        w->memoryDC = w->dc ? CreateCompatibleDC(w->dc) : nullptr;
        if (!w->memoryDC) {
            Log::Printf("Failed to obtain main window device context");
            DestroyWindow();
            return false;
        }
        RECT client;
        GetClientRect(w->window, &client);
        ResizePaintBitmap(w, client.right - client.left, client.bottom - client.top);
    }
    m_width = record.width;
    m_height = record.height;
    // The window starts out windowed even when fullscreen was requested, so the flag is left out
    // here. The request is remembered in fullscreenWish, and SetFullscreen sets the flag once the
    // mode has changed.
    m_flags = flags & ~u32(kFullscreen);
    m_initFlags = flags;
    w->fullscreenWish = (flags & kFullscreen) != 0;
    ApplyWindowedStyle(w->window, flags, m_width, m_height);
    // A supplied window's size messages go to its own procedure: match the client here.
    if (w->memoryDC) {
        RECT client;
        GetClientRect(w->window, &client);
        ResizePaintBitmap(w, client.right - client.left, client.bottom - client.top);
    }
    ShowWindow(w->window, SW_SHOWNORMAL);
    UpdateWindow(w->window);
    SetForegroundWindow(w->window);
    SetFocus(w->window);
    // A supplied window may already be active: no activation message would tell.
    if (w->supplied)
        SetFocused(true);
    return true;
}

// Sets the pixel format, creates the context and makes it current. On failure it leaves what it
// obtained in the window record, and Init's call to DestroyWindow releases it.
bool GameApplication::CreateContext(u32 flags) {
    PlatformWindow* w = m_window;
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof(pfd);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | ((flags & kSingleBuffered) ? 0 : PFD_DOUBLEBUFFER);
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cDepthBits = (flags & kNoDepth) ? 0 : 24;
    pfd.cStencilBits = (flags & kStencil) ? 8 : 0;
    w->dc = GetDC(w->window);
    if (!w->dc) {
        Log::Printf("Failed to obtain main window device context");
        return false;
    }
    bool stencil = (flags & kStencil) != 0;
    int multisampleFormat = 0;
    if (OpenGLWrapper::IsMultisampleAvailable() && (flags & (kMultisample2 | kMultisample4))) {
        // Zero in the table means that no such format was found. A request for kMultisample4 alone
        // is then tried as kMultisample2 before multisampling is given up.
        multisampleFormat = WGL::multisampleFormats[WindowsRules::MultisampleFormatIndex(stencil, flags)];
        if (!multisampleFormat && !(flags & kMultisample2))
            multisampleFormat = WGL::multisampleFormats[WindowsRules::MultisampleFormatIndex(stencil, kMultisample2)];
        if (!multisampleFormat)
            OpenGLWrapper::DisableMultisample();
    }
    // Runs at most twice: a refused multisample format leads to a second pass with an ordinary
    // one, and a refusal there ends the attempt.
    for (;;) {
        int format = multisampleFormat ? multisampleFormat : ChoosePixelFormat(w->dc, &pfd);
        if (format && SetPixelFormat(w->dc, format, &pfd))
            break;
        Log::Printf("Failed to set pixel format on main window!");
        if (!multisampleFormat)
            return false;
        Log::Printf("Reverting to no MSAA");
        multisampleFormat = 0;
        OpenGLWrapper::DisableMultisample();
    }
    i32 major = 0;
    i32 minor = 0;
    OpenGLWrapper::GetVersion(&major, &minor);
    bool modern = OpenGLWrapper::IsGL32();
    bool debug = WindowSetup::IntVariable("gl_debug_context") != 0;
    if ((modern || s_renderdoc.GetValue() != 0) && WGL::wglCreateContextAttribsARB) {
        // Name and value pairs ended by a zero. Without the modern attributes the list stops at
        // index 4; with them indices 4 to 7 are filled and index 8 remains the end mark.
        int attributes[] = {WGL::kContextMajorVersion, major, WGL::kContextMinorVersion, minor, 0, 0, 0, 0, 0};
        if (modern) {
            attributes[4] = WGL::kContextFlags;
            attributes[5] = WGL::kContextForwardCompatibleBit | (debug ? WGL::kContextDebugBit : 0);
            attributes[6] = WGL::kContextProfileMask;
            attributes[7] = WGL::kContextCoreProfileBit;
        }
        w->context = WGL::wglCreateContextAttribsARB(w->dc, nullptr, attributes);
    }
    // Also reached when the versioned request was refused, so the driver may then choose the
    // version.
    if (!w->context)
        w->context = WGL::wglCreateContext(w->dc);
    if (!w->context) {
        Log::Printf("Failed to create GL context");
        return false;
    }
    if (!WGL::wglMakeCurrent(w->dc, w->context)) {
        Log::Printf("Couldn't activate GL context");
        return false;
    }
    // WGL looks up entry points for the current context, so this has to follow wglMakeCurrent.
    OpenGLWrapper::GetProcs();
    OpenGLWrapper::SetSwapInterval(1);
    WindowSetup::EnableDebugOutput();
    if (multisampleFormat)
        WindowSetup::EnableMultisample();
    // Takes a pending error left by the setup calls, so that a later check does not blame its own
    // call for it.
    GL::glGetError();
    m_renderDevice = new RenderDeviceGLES20();
    return true;
}

// An OpenGL window has no memory device context and therefore gets null.
Bitmap* GameApplication::GetPaintBitmap() const { return HasWindow() && m_window->memoryDC ? &m_window->paint : nullptr; }

void GameApplication::InvalidatePaintRect(i32 x, i32 y, i32 width, i32 height) {
    if (!HasWindow() || !m_window->dib || width < 1 || height < 1 || m_window->paint.IsEmpty())
        return;
    RECT r = {x, y, x + width, y + height};
    // FALSE skips erasing the background, which would flicker before the bitmap is painted over
    // it.
    InvalidateRect(m_window->window, &r, FALSE);
}

bool GameApplication::IsGLContextCurrent() const {
    // The device contexts are compared, not the GL contexts; this works because the window keeps
    // its own one. The entry point is null until WGL has been loaded.
    return HasWindow() && m_window->context && WGL::wglGetCurrentDC && WGL::wglGetCurrentDC() == m_window->dc;
}

// ============================================================================
// Frames and destruction
// ============================================================================

// A swap leaves the back buffer undefined here: every frame is drawn and shown whole.
bool GameApplication::CanPresentArea() const { return false; }

void GameApplication::SetPresentArea(i32, i32, i32, i32) {}

void GameApplication::EndFrame() {
    PlatformWindow* w = m_window;
    // A frame in which nothing was drawn is not swapped, so the picture already on screen stays
    // and the frame is not counted.
    if (!m_frameDrawn || !(m_flags & kOpenGL) || !HasWindow() || !w->context)
        return;
    ProfileScope<1> scope("GameApplication::EndFrame [SwapBuffers]");
    // glFinish already waits for the GPU to complete its work, so the fence ring is left out in
    // that mode.
    if (m_flags & kFinishBeforeSwap) {
        ProfileScope<1> finish("OpenGLWrapper::glFinish");
        GL::glFinish();
    } else if (!(m_flags & kNoFenceRing) && OpenGLWrapper::IsGL32() && GL::glFenceSync && GL::glClientWaitSync &&
               GL::glDeleteSync) {
        ProfileScope<1> fence("OpenGLWrapper::glFenceSync");
        w->fences.Wait();
    }
    SwapBuffers(w->dc);
    ++m_presentedFrames;
}

void WindowsShared::ReleaseContextAndDC(PlatformWindow* w) {
    if (w->context) {
        // Deleting fences needs the context current, so this comes before it is released and
        // deleted.
        w->fences.Delete();
        WGL::wglMakeCurrent(nullptr, nullptr);
        WGL::wglDeleteContext(w->context);
        w->context = nullptr;
    }
    // With the window handle already cleared, there is nothing to release the device context
    // against and the pointer is just dropped.
    if (w->dc && w->window)
        ReleaseDC(w->window, w->dc);
    w->dc = nullptr;
}

void WindowsShared::ForgetWindow(PlatformWindow* w) {
    // GL calls after this find no current context and do nothing; deleting the context
    // freed every object of it.
    ReleaseContextAndDC(w);
    w->window = nullptr;
}

void GameApplication::DestroyWindow() {
    PlatformWindow* w = m_window;
    if (!w)
        return;
    // The render device goes first, while its context still exists.
    delete m_renderDevice;
    m_renderDevice = nullptr;
    ReleaseContextAndDC(w);
    // The memory device context does not belong to the window, so it is freed here even when the
    // window is already gone.
    if (w->memoryDC) {
        w->paint.Attach(0, 0, nullptr);
        if (w->dib) {
            SelectObject(w->memoryDC, w->previousBitmap);
            DeleteObject(w->dib);
        }
        DeleteDC(w->memoryDC);
    }
    // Whenever the window is fullscreen, not only when it was asked for at start-up.
    RestoreDisplayMode(w);
    // Null once the window was destroyed (WM_DESTROY forgot it).
    if (w->window && !w->supplied)
        ::DestroyWindow(w->window);
    delete w;
    m_window = nullptr;
    // OpenGL is unloaded last because releasing the context still calls through WGL. The flag
    // pairs this with a successful load: after a failed one LoadOpenGL has already shut the loader
    // down.
    if (m_glLoaded) {
        OpenGLWrapper::Shutdown();
        m_glLoaded = false;
    }
}

// Posts the message and returns at once; true means that it was queued, not that the window has
// closed.
bool GameApplication::RequestClose() {
    return HasWindow() && PostMessageW(m_window->window, WM_CLOSE, 0, 0) != 0;
}

void GameApplication::Maximize(bool on) {
    if (HasWindow())
        ShowWindow(m_window->window, on ? SW_MAXIMIZE : SW_RESTORE);
}

void GameApplication::Activate() {
    if (!HasWindow())
        return;
    // A minimized window would take the focus without becoming visible, so it is restored first.
    if (IsIconic(m_window->window))
        ShowWindow(m_window->window, SW_RESTORE);
    SetForegroundWindow(m_window->window);
    SetFocus(m_window->window);
}

bool GameApplication::GetDesktopSize(i32* width, i32* height) {
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
    // These metrics describe the primary display, not the one the window is on.
    return *width > 0 && *height > 0;
}

// ============================================================================
// Fullscreen
// ============================================================================

bool GameApplication::SetFullscreen(bool on) {
    // The result is true when there is no window, when nothing changes and after a fall back to
    // windowed mode, so a caller that needs the outcome has to ask IsFullscreen.
    PlatformWindow* w = m_window;
    if (!HasWindow() || on == IsFullscreen())
        return true;
    HWND window = w->window;
    if (!on) {
        // The desktop gets its own mode back before the window is placed, as the saved rectangle
        // was measured in that mode.
        RestoreDisplayMode(w);
    } else {
        // Taken before the style and position change, since it is also what the window returns to
        // if entering fullscreen fails.
        GetWindowRect(window, &w->savedRect);
        w->hasSavedRect = true;
        i32 display = w->configuredDisplay;
        // Without a valid configured display, the one that the window covers most is used. If that
        // finds none either, the index stays negative and the calls below address the current
        // display.
        if (display < 0 || display >= s_displays.Count()) {
            Array<WindowsRules::DisplayRect> rects;
            for (const WindowsDisplay& d : s_displays)
                rects.PushBack({d.x, d.y, d.width, d.height});
            RECT r = w->savedRect;
            display = WindowsRules::LargestOverlap(rects.Data(), rects.Count(),
                                                 {r.left, r.top, r.right - r.left, r.bottom - r.top});
        }
        i32 width = m_width;
        i32 height = m_height;
        i32 rate = w->refreshRate;
        if (display >= 0) {
            const WindowsDisplay& d = s_displays[display];
            width = d.width;
            height = d.height;
            bool sizeFits = w->fullscreenWidth == 0 || (w->fullscreenWidth == d.width && w->fullscreenHeight == d.height);
            // Keeps the display's rate when its size will not change: at 2560 x 1440 and 144 Hz
            // with no fullscreen size set, the rate is 144, while a fullscreen size of 1280 x 720
            // leaves it at 0. Windows reports 0 or 1 for the hardware default, which is no usable
            // rate.
            if (rate == 0 && d.refreshRate > 1 && sizeFits)
                rate = i32(d.refreshRate);
            SetWindowLongW(window, GWL_STYLE, LONG(kFullscreenStyle));
            SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
            MoveWindow(window, d.x, d.y, d.width, d.height, TRUE);
        }
        // Must stay in scope as long as device is used, because device points into it.
        WideString name(display >= 0 ? s_displays[display].deviceName : String());
        const wchar_t* device = display >= 0 ? name.Get() : nullptr;
        DEVMODEW mode = {};
        // The configured fullscreen size is tried first, then the display's own size, or the
        // window's size when no display was found.
        bool found = (w->fullscreenWidth > 0 && FindDisplayMode(device, w->fullscreenWidth, w->fullscreenHeight, rate, &mode)) ||
                     FindDisplayMode(device, width, height, rate, &mode);
        if (found) {
            // Limits the change to size, depth and rate; the position and orientation in the
            // record are ignored.
            mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
            // The popup style has no frame, so the window's outer size equals the client size
            // compared here.
            if (i32(mode.dmPelsWidth) != m_width || i32(mode.dmPelsHeight) != m_height) {
                MoveWindow(window, display >= 0 ? s_displays[display].x : 0, display >= 0 ? s_displays[display].y : 0,
                           i32(mode.dmPelsWidth), i32(mode.dmPelsHeight), TRUE);
                SetWindowSize(i32(mode.dmPelsWidth), i32(mode.dmPelsHeight));
            }
            LONG result = device ? ChangeDisplaySettingsExW(device, &mode, nullptr, CDS_FULLSCREEN, nullptr)
                                 : ChangeDisplaySettingsW(&mode, CDS_FULLSCREEN);
            // State is recorded once the mode has really changed; RestoreDisplayMode relies on the
            // flag and display index set here.
            if (result == DISP_CHANGE_SUCCESSFUL) {
                m_flags |= kFullscreen;
                w->displayModeChanged = true;
                w->fullscreenDisplay = display;
                UpdateWindow(window);
                SetForegroundWindow(window);
                SetFocus(window);
                return true;
            }
        }
        Log::Printf("Failed to enter fullscreen mode, falling back to windowed");
    }
    // Shared by leaving fullscreen and by failing to enter it.
    m_flags &= ~u32(kFullscreen);
    ApplyWindowedStyle(window, m_flags, m_width, m_height);
    // The saved rectangle is an outer one and includes the position, so it overrides the size that
    // ApplyWindowedStyle has just set.
    if (w->hasSavedRect) {
        const RECT& r = w->savedRect;
        SetWindowPos(window, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, 0);
    }
    UpdateWindow(window);
    // Fullscreen may have left the pointer captured, confined or hidden, which would make the
    // windowed desktop hard to use.
    ReleasePointer();
    ShowCursor(true);
    return true;
}

// ============================================================================
// Pointer and cursor
// ============================================================================

bool GameApplication::GrabPointer(bool relative) {
    if (!HasWindow())
        return false;
    if (!(m_flags & kGrabbed)) {
        // Capture keeps mouse messages coming while a button is dragged beyond the window's edge.
        SetCapture(m_window->window);
        SetGrabbed(true);
    }
    if (relative && !(m_flags & kRelativeMouse))
        WarpToCentre();
    return true;
}

// Turns relative mode on at the first call, preferring raw input. Where raw input was refused,
// later calls just move the pointer back to the centre; while it is registered they do nothing.
void GameApplication::WarpToCentre() {
    PlatformWindow* w = m_window;
    if (!HasWindow() || w->rawRegistered)
        return;
    if (!(m_flags & kRelativeMouse)) {
        // Saved at the first call alone, as a later one would record the centre instead of the
        // place to return to.
        GetCursorPos(&w->savedCursor);
        m_flags |= kRelativeMouse;
    }
    if (!w->rawRefused) {
        // Raw input takes the buttons from here on: a button held now would never be seen
        // released, so it is released first.
        WindowsRules::MouseRelease releases[WindowsRules::kMaxMouseReleases];
        i32 count = WindowsRules::HeldButtonReleases((GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0,
                                                   (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0,
                                                   (GetAsyncKeyState(VK_MBUTTON) & 0x8000) != 0,
                                                   (GetAsyncKeyState(VK_XBUTTON1) & 0x8000) != 0, releases);
        INPUT inputs[WindowsRules::kMaxMouseReleases] = {};
        for (i32 i = 0; i < count; ++i) {
            inputs[i].type = INPUT_MOUSE;
            inputs[i].mi.dwFlags = releases[i].flags;
            inputs[i].mi.mouseData = releases[i].data;
        }
        if (count > 0)
            SendInput(UINT(count), inputs, sizeof(INPUT));
        RAWINPUTDEVICE device = {};
        device.usUsagePage = 1;
        device.usUsage = 2;
        // RIDEV_NOLEGACY stops the ordinary mouse messages. RIDEV_CAPTUREMOUSE, which is valid
        // just together with it, keeps a click from activating another window.
        device.dwFlags = RIDEV_NOLEGACY | RIDEV_CAPTUREMOUSE;
        device.hwndTarget = w->window;
        if (RegisterRawInputDevices(&device, 1, sizeof(device))) {
            w->rawRegistered = true;
            RECT r;
            GetClientRect(w->window, &r);
            // ClipCursor takes screen coordinates. The rectangle is converted as its two corner
            // points.
            MapWindowPoints(w->window, nullptr, reinterpret_cast<POINT*>(&r), 2);
            ClipCursor(&r);
            return;
        }
        // Remembered so that the registration is not attempted and logged again at the next call.
        w->rawRefused = true;
        Log::Printf("Can't use raw mouse input, falling back to legacy mode (error = %08x)", u32(GetLastError()));
    }
    POINT centre = {m_width / 2, m_height / 2};
    ClientToScreen(w->window, &centre);
    POINT now;
    // Moving the pointer produces a motion message of its own, which the flag marks for skipping.
    // A pointer already at the centre is left alone, or the flag would swallow a real motion.
    if (GetCursorPos(&now) && (now.x != centre.x || now.y != centre.y)) {
        SetCursorPos(centre.x, centre.y);
        m_flags |= kSkipNextMotion;
    }
}

bool GameApplication::ReleasePointer() {
    PlatformWindow* w = m_window;
    if (!HasWindow() || !(m_flags & (kGrabbed | kRelativeMouse)))
        return true;
    if (m_flags & kRelativeMouse) {
        m_flags &= ~u32(kRelativeMouse | kSkipNextMotion);
        if (w->rawRegistered) {
            RAWINPUTDEVICE device = {};
            device.usUsagePage = 1;
            device.usUsage = 2;
            // Removal requires a null target window, which the zeroed record supplies.
            device.dwFlags = RIDEV_REMOVE;
            RegisterRawInputDevices(&device, 1, sizeof(device));
            w->rawRegistered = false;
        }
        // The clip has to be lifted before the pointer is put back, since the saved position may
        // lie outside the clipped area.
        ClipCursor(nullptr);
        SetCursorPos(w->savedCursor.x, w->savedCursor.y);
    }
    if (m_flags & kGrabbed)
        ReleaseCapture();
    SetGrabbed(false);
    return true;
}

// The result is a shared system cursor, so callers must not destroy it. A shape without a resource
// gives null, which hides the pointer when it is set.
HCURSOR WindowsShared::ShapeCursor(i32 shape) {
    u16 resource = WindowsRules::CursorResource(shape);
    return resource ? LoadCursorW(nullptr, MAKEINTRESOURCEW(resource)) : nullptr;
}

void GameApplication::SetCursor(i32 shape) {
    PlatformWindow* w = m_window;
    if (!w || w->cursorId == shape)
        return;
    w->cursorId = shape;
    ::SetCursor(ShapeCursor(shape));
}

bool GameApplication::ShowCursor(bool visible) {
    // Windows counts show and hide calls, so one is made just when the state changes: hiding twice
    // would need two calls to show the pointer again.
    if ((m_cursorVisible != 0) != visible) {
        ::ShowCursor(visible ? TRUE : FALSE);
        m_cursorVisible = visible ? 1 : 0;
    }
    return true;
}

// ============================================================================
// Clipboard
// ============================================================================

bool GameApplication::SetClipboardText(const String& text) {
    if (!HasWindow())
        return false;
    // Converted straight into the block the system takes, before the clipboard is touched: a
    // large text costs that block alone, and one that cannot be had leaves the clipboard as
    // it was.
    HGLOBAL memory = nullptr;
    // Empty text allocates nothing, and the clipboard is then simply emptied.
    if (!text.IsEmpty()) {
        int n = MultiByteToWideChar(CP_UTF8, 0, text.CStr(), text.Length(), nullptr, 0);
        // One unit more for the terminator: "abc" needs 4 units, or 8 bytes.
        SIZE_T units = SIZE_T(n > 0 ? n : 0) + 1;
        // The clipboard requires movable memory, which has to be locked to be written.
        memory = GlobalAlloc(GMEM_MOVEABLE, units * sizeof(wchar_t));
        wchar_t* target = memory ? static_cast<wchar_t*>(GlobalLock(memory)) : nullptr;
        if (!target) {
            if (memory)
                GlobalFree(memory);
            return false;
        }
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, text.CStr(), text.Length(), target, n);
        // With an explicit source length the conversion writes no terminator, so it is added here.
        target[units - 1] = 0;
        GlobalUnlock(memory);
    }
    bool opened = OpenClipboard(m_window->window) != 0;
    // On success the system owns the memory; on failure it is still ours.
    bool stored = opened && EmptyClipboard() && (!memory || SetClipboardData(CF_UNICODETEXT, memory) != nullptr);
    if (!stored && memory)
        GlobalFree(memory);
    if (opened)
        CloseClipboard();
    return stored;
}

void GameApplication::SetClipboardLimit(i64 bytes) {
    // A negative limit becomes 0, under which any text that is not empty is dropped.
    m_clipboardLimit = bytes < 0 ? 0 : (bytes > String::kMaxLength ? String::kMaxLength : bytes);
}

// False means that text was dropped for its size. An unavailable clipboard, or one without text,
// returns true with an empty result.
bool GameApplication::GetClipboardText(String* out) const {
    *out = String();
    if (!HasWindow() || !OpenClipboard(m_window->window))
        return true;
    bool dropped = false;
    // The handle remains the clipboard's: it is unlocked but not freed, and it must not be used
    // once the clipboard is closed.
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const u16* units = data ? static_cast<const u16*>(GlobalLock(data)) : nullptr;
    if (units) {
        // Bounded by the block's size: another program may leave it unterminated.
        i64 limit = i64(GlobalSize(data) / sizeof(u16));
        i64 length = WindowsRules::BoundedUtf16Length(units, limit);
        // At least one UTF-8 byte per unit, three at most: more units than the limit are
        // dropped unconverted, and a conversion past it is dropped whole.
        dropped = length > m_clipboardLimit;
        if (!dropped)
            *out = WindowsRules::Utf16ToUtf8(units, length);
        // With a limit of 10, five units that take three bytes each pass the first test but
        // convert to 15 bytes, so they are dropped here.
        if (out->Length() > m_clipboardLimit) {
            *out = String();
            dropped = true;
        }
        if (dropped)
            Log::Printf("clipboard text over %lld bytes dropped", (long long)m_clipboardLimit);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return !dropped;
}

// ============================================================================
// System
// ============================================================================

bool GameApplication::OpenInDefaultHandler(const String& path) {
    WideString wide(path);
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide, nullptr, nullptr, SW_SHOWNORMAL);
    // The returned handle is really a status number: values above 32 mean success, lower ones are
    // error codes.
    return reinterpret_cast<intptr_t>(result) > 32;
}
