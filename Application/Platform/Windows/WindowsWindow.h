#pragma once

// The Win32 state of the application's window, shared by the Windows sources of the
// application only (it includes the system headers; nothing else includes this header).

#include "Render/GL/Platform/Wgl/WGLFunctions.h"

#include <shellapi.h>

#include "Application/Platform/WindowsRules.h"
#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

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
    void* pixels = nullptr;
    i32 dibWidth = 0;
    i32 dibHeight = 0;
    // Frame fences; empty slots hold null.
    GLsync fences[4] = {};
    u32 fenceCounter = 0;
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
    i32 cursorId = 0;
    WindowsApp::CharFilter chars;
};

// The application's Windows side shared by its two sources.
namespace WindowsShared {
extern Array<WindowsDisplay> s_displays;
extern const wchar_t* const kClassName;
LRESULT CALLBACK GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Leaves fullscreen (display mode restored) without touching the window's style.
void RestoreDisplayMode(PlatformWindow* w);
}  // namespace WindowsShared
