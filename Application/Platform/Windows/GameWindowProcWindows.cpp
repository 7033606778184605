// The Win32 side of the frame loop (pumping and waiting for messages; the loop itself is
// GameApplication.cpp's) and the window procedure: messages become InputEvents and calls of
// the application's virtual operations. Auto-repeated key presses (bit 30 of lParam) go on
// marked as repeats; WM_CHAR units are paired and filtered; dropped paths, copied data and
// clipboard text are bounded by the sizes they came with.

#include "Application/GameApplication.h"
#include "Application/KeyCodes.h"
#include "Application/Platform/Windows/WindowsWindow.h"
#include "Core/Log.h"
#include "Core/Profiler.h"

using namespace WindowsShared;

// The procedure's side, with access to the application's private state.
struct PlatformEvents {
    static LRESULT Proc(GameApplication* app, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void Mouse(GameApplication* app, u32 kind, f64 x, f64 y, u32 button, bool pressed, f32 wheel);
    static void Key(GameApplication* app, WPARAM virtualKey, LPARAM lParam, bool down);
    static void Raw(GameApplication* app, HRAWINPUT handle);
    static void Drop(GameApplication* app, HDROP drop);
};

namespace {

constexpr u32 kKeyMenu = 0xF100;  // SC_KEYMENU
constexpr ULONG_PTR kCopyDataText = 0xFADE;

}  // namespace

// ---- The frame loop's messages ----

namespace {

// The event that wakes a wait of the loop from any thread: made on first use, kept for the
// process (a thread may still set it while the application goes away).
HANDLE WakeEvent() {
    static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

// The reason the system shows while the window keeps the session from ending; the
// functions are looked up, as systems before Vista lack them.
void SetEndSessionBlocked(HWND window, bool blocked) {
    using Create = BOOL(WINAPI*)(HWND, LPCWSTR);
    using Destroy = BOOL(WINAPI*)(HWND);
    HMODULE user = GetModuleHandleW(L"user32.dll");
    if (!user)
        return;
    if (blocked) {
        auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(user, "ShutdownBlockReasonCreate")));
        if (create)
            create(window, L"Unsaved changes: answer whether to save them");
    } else {
        auto destroy = reinterpret_cast<Destroy>(reinterpret_cast<void*>(GetProcAddress(user, "ShutdownBlockReasonDestroy")));
        if (destroy)
            destroy(window);
    }
}

}  // namespace

GameApplication::PumpResult GameApplication::PumpEvents() {
    ProfileScope<1> pump("GameApplication::RunMainLoop [WinMessageLoop]");
    MSG msg;
    for (;;) {
        BOOL got;
        {
            ProfileScope<1> peek("PeekMessageW");
            got = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
        }
        if (!got)
            break;
        if (msg.message == WM_QUIT)
            return PumpResult::kClosed;
        {
            ProfileScope<1> translate("TranslateMessage");
            TranslateMessage(&msg);
        }
        if ((m_flags & kSkipNextMotion) && msg.message == WM_MOUSEMOVE) {
            m_flags &= ~u32(kSkipNextMotion);
            continue;
        }
        ProfileScope<1> dispatch("DispatchMessageW");
        DispatchMessageW(&msg);
    }
    return HasWindow() ? PumpResult::kRunning : PumpResult::kLost;
}

void GameApplication::WaitForEvents(i32 milliseconds) {
    HANDLE wake = WakeEvent();
    // Messages already in the queue end the wait at once, seen or not.
    MsgWaitForMultipleObjectsEx(wake ? 1 : 0, wake ? &wake : nullptr, milliseconds < 0 ? INFINITE : DWORD(milliseconds),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

void GameApplication::WakePlatform() {
    if (HANDLE wake = WakeEvent())
        SetEvent(wake);
}

// ---- Window procedure ----

LRESULT CALLBACK WindowsShared::GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    GameApplication* app = GameApplication::GetInstance();
    if (!app)
        return DefWindowProcW(window, message, wParam, lParam);
    ProfileScope<1> scope("GameWindowProc");
    return PlatformEvents::Proc(app, window, message, wParam, lParam);
}

void PlatformEvents::Mouse(GameApplication* app, u32 kind, f64 x, f64 y, u32 button, bool pressed, f32 wheel) {
    if (app->m_window && app->m_window->rawRegistered)
        return;
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kMouse;
    e.mouseKind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    e.pressed = pressed ? 1 : 0;
    e.wheelDelta = wheel;
    app->FeedEvent(e);
}

void PlatformEvents::Key(GameApplication* app, WPARAM virtualKey, LPARAM lParam, bool down) {
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kKeyboard;
    e.keyboardKind = InputEvent::kKey;
    e.keyCode = WindowsRules::KeyCodeForVirtualKey(u32(virtualKey));
    e.down = down ? 1 : 0;
    // An auto-repeat leaves the key state alone and reaches the GUI marked, so held arrows
    // and Delete repeat while save and open act once.
    e.repeat = down && WindowsRules::IsRepeatedKey(u64(lParam)) ? 1 : 0;
    e.rawKey = virtualKey < 256 ? i32(virtualKey) : -1;
    app->FeedEvent(e);
}

void PlatformEvents::Raw(GameApplication* app, HRAWINPUT handle) {
    ProfileScope<1> scope("GameWindowProc [WM_INPUT]");
    UINT size = 0;
    alignas(8) u8 buffer[4096];
    {
        ProfileScope<1> read("GameWindowProc GetRawInputData");
        if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 || size == 0 ||
            size > sizeof(buffer))
            return;
        if (GetRawInputData(handle, RID_INPUT, buffer, &size, sizeof(RAWINPUTHEADER)) != size)
            return;
    }
    const RAWINPUT* raw = reinterpret_cast<const RAWINPUT*>(buffer);
    if (raw->header.dwType != RIM_TYPEMOUSE)
        return;
    const RAWMOUSE& m = raw->data.mouse;
    auto send = [app](u32 kind, f64 x, f64 y, u32 button, bool pressed, f32 wheel) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = kind;
        e.x = x;
        e.y = y;
        e.button = button;
        e.pressed = pressed ? 1 : 0;
        e.wheelDelta = wheel;
        app->FeedEvent(e);
    };
    if (!(m.usFlags & MOUSE_MOVE_ABSOLUTE) && (m.lLastX || m.lLastY))
        send(InputEvent::kMouseRelative, f64(m.lLastX), f64(m.lLastY), 0, false, 0.0f);
    const u16 flags = m.usButtonFlags;
    const struct {
        u16 down, up;
        u32 button;
    } buttons[] = {{0x1, 0x2, 1}, {0x4, 0x8, 2}, {0x10, 0x20, 3}};
    for (const auto& b : buttons) {
        if (flags & b.down)
            send(InputEvent::kMouseButton, 0, 0, b.button, true, 0.0f);
        if (flags & b.up)
            send(InputEvent::kMouseButton, 0, 0, b.button, false, 0.0f);
    }
    if (flags & 0x400)
        send(InputEvent::kMouseWheel, 0, 0, 0, false, f32(i16(m.usButtonData)) / 120.0f);
}

void PlatformEvents::Drop(GameApplication* app, HDROP drop) {
    Array<String> paths;
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0 || length > 32767)
            continue;
        Array<wchar_t> name;
        name.Resize(i32(length) + 1);
        UINT got = DragQueryFileW(drop, i, name.Data(), length + 1);
        const u16* units = reinterpret_cast<const u16*>(name.Data());
        String path = WindowsRules::Utf16ToUtf8(units, WindowsRules::BoundedUtf16Length(units, got));
        if (path.Length() <= app->m_clipboardLimit)
            paths.PushBack(WindowsRules::NormaliseDroppedPath(path));
    }
    DragFinish(drop);
    app->OnFilesDropped(paths);
}

LRESULT PlatformEvents::Proc(GameApplication* app, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PlatformWindow* w = app->m_window;
    switch (message) {
        case WM_MOUSEMOVE:
            Mouse(app, InputEvent::kMousePosition, f64(i16(LOWORD(lParam))), f64(i16(HIWORD(lParam))), 0, false, 0.0f);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            Mouse(app, InputEvent::kMouseButton, 0, 0, 1, message == WM_LBUTTONDOWN, 0.0f);
            return 0;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            Mouse(app, InputEvent::kMouseButton, 0, 0, 2, message == WM_RBUTTONDOWN, 0.0f);
            return 0;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            Mouse(app, InputEvent::kMouseButton, 0, 0, 3, message == WM_MBUTTONDOWN, 0.0f);
            return 0;
        case WM_MOUSEWHEEL:
            Mouse(app, InputEvent::kMouseWheel, 0, 0, 0, false, f32(i16(HIWORD(wParam))) / 120.0f);
            return 0;
        case WM_MOUSEHWHEEL:
            return 0;
        case WM_NCMOUSEMOVE:
            Mouse(app, InputEvent::kMousePosition, -2147483648.0, -2147483648.0, 0, false, 0.0f);
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            Key(app, wParam, lParam, true);
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            Key(app, wParam, lParam, false);
            return 0;
        case WM_CHAR: {
            if (!w)
                return 0;
            bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
            bool altGr = control && (GetKeyState(VK_RMENU) & 0x8000) != 0;
            u32 codePoint = 0;
            if (w->chars.Feed(u16(wParam), control, altGr, &codePoint)) {
                InputEvent e = InputEvent::Cleared();
                e.type = InputEvent::kKeyboard;
                e.keyboardKind = InputEvent::kChar;
                e.codePoint = codePoint;
                app->FeedEvent(e);
            }
            return 0;
        }
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == kKeyMenu && i16(HIWORD(lParam)) <= 0)
                return 0;
            break;
        case WM_INPUT:
            Raw(app, reinterpret_cast<HRAWINPUT>(lParam));
            break;
        case WM_DROPFILES:
            Drop(app, reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_CAPTURECHANGED:
            app->SetGrabbed(false);
            break;
        case WM_DESTROY:
            app->FlushMainThreadQueues();
            app->OnQuit();
            // The handle dies with this message: the context and the device context go while
            // it is still valid, and nothing later uses it (the system may reuse it).
            if (w && w->window == window)
                ForgetWindow(w);
            PostQuitMessage(0);
            return 0;
        case WM_CLOSE:
            if (!app->CanClose())
                return 0;
            break;
        case WM_QUERYENDSESSION: {
            // While the application asks the user, the system shows the reason and lets the
            // user end the session all the same (WM_ENDSESSION follows then).
            const bool may = app->CanEndSession();
            SetEndSessionBlocked(window, !may);
            return may ? TRUE : FALSE;
        }
        case WM_ENDSESSION:
            if (wParam)
                app->OnEndSession();
            SetEndSessionBlocked(window, false);
            return 0;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) {
                RECT r;
                GetClientRect(window, &r);
                app->SetWindowSize(r.right - r.left, r.bottom - r.top);
                if (w && w->memoryDC)
                    ResizePaintBitmap(w, r.right - r.left, r.bottom - r.top);
            }
            return 0;
        case WM_WINDOWPOSCHANGING:
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE) {
                if (!IsIconic(window)) {
                    if (w && w->fullscreenWish)
                        app->m_initFlags |= GameApplication::kFullscreen;
                    app->SetFocused(true);
                }
                SetFocus(window);
            } else if (LOWORD(wParam) == WA_INACTIVE) {
                if (w)
                    w->chars.Reset();
                app->SetFocused(false);
            }
            return 0;
        case WM_MOUSEACTIVATE:
            return (app->IsFullscreen() || LOWORD(lParam) == HTCLIENT) ? MA_ACTIVATEANDEAT : MA_ACTIVATE;
        case WM_SETCURSOR:
            // Over the client area the application's shape, not the class's arrow.
            if (LOWORD(lParam) == HTCLIENT && w) {
                ::SetCursor(ShapeCursor(w->cursorId));
                return TRUE;
            }
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC target = BeginPaint(window, &paint);
            if (target && w && w->memoryDC && w->dib) {
                const RECT& r = paint.rcPaint;
                BitBlt(target, r.left, r.top, r.right - r.left, r.bottom - r.top, w->memoryDC, r.left, r.top, SRCCOPY);
            }
            EndPaint(window, &paint);
            ValidateRect(window, nullptr);
            // Restored or uncovered, a GL window's pixels are gone (only a paint bitmap
            // keeps them): a loop that draws on demand must draw them now.
            app->RequestRedraw();
            return 0;
        }
        case WM_COPYDATA: {
            const COPYDATASTRUCT* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (!data || data->dwData != kCopyDataText || !data->lpData)
                break;
            // Any process may send this: read no byte past the size it gave.
            app->OnTextReceived(WindowsRules::TextFromCopyData(data->lpData, data->cbData));
            if (IsIconic(window))
                ShowWindow(window, SW_RESTORE);
            SetForegroundWindow(window);
            SetFocus(window);
            return TRUE;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
