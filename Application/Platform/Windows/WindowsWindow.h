#pragma once

// The Win32 state of the application's window, shared by the Windows sources of the
// application only (it includes the system headers; nothing else includes this header).

#include "Render/GL/Platform/Wgl/WGLFunctions.h"

#include <shellapi.h>

#include "Application/Platform/WindowSetup.h"
#include "Application/Platform/WindowsRules.h"
#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Image/Bitmap/Bitmap.h"

struct WindowsDisplay {
    i32 x, y, width, height;
    String deviceName;
    u32 refreshRate;
};

struct PlatformWindow {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
    bool supplied = false;  // handed in: never destroyed here
    // The paint bitmap of windows without GL.
    HDC memoryDC = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ previousBitmap = nullptr;  // the memory DC's own, selected back before deletion
    Bitmap paint;                      // over the DIB's pixels
    WindowSetup::FenceRing fences;
    // Fullscreen: the size asked for (0 = none), the rate (0 = any), the configured and the
    // current display (-1 = none), the windowed rectangle saved on entering.
    i32 fullscreenWidth = 0;
    i32 fullscreenHeight = 0;
    i32 refreshRate = 0;
    i32 configuredDisplay = -1;
    i32 fullscreenDisplay = -1;
    RECT savedRect = {};
    bool hasSavedRect = false;
    bool displayModeChanged = false;
    bool fullscreenWish = false;
    // Pointer: raw input registered or refused, the position saved for relative mode.
    bool rawRegistered = false;
    bool rawRefused = false;
    POINT savedCursor = {};
    i32 cursorId = 0;  // the shape set last (0, the class's arrow, at start)
    WindowsRules::CharFilter chars;
};

// The application's Windows side shared by its two sources.
namespace WindowsShared {
extern Array<WindowsDisplay> s_displays;
extern const wchar_t* const kClassName;
LRESULT CALLBACK GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Leaves fullscreen (display mode restored) without touching the window's style.
void RestoreDisplayMode(PlatformWindow* w);
// Deletes the frame fences and the GL context (made current to nothing first) and
// releases the window's device context; safe to run twice.
void ReleaseContextAndDC(PlatformWindow* w);
// The window is being destroyed (WM_DESTROY): its context and device context are
// released and its handle forgotten.
void ForgetWindow(PlatformWindow* w);
// Makes the paint bitmap width x height when its size differs (or it has none yet).
void ResizePaintBitmap(PlatformWindow* w, i32 width, i32 height);
// The system cursor of a shape id (GameApplication::SetCursor); null for no cursor.
HCURSOR ShapeCursor(i32 shape);
}  // namespace WindowsShared
