#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "Application/GameApplication.h"
#include "Core/Profiler.h"
#include "Image/Bitmap/Bitmap.h"
#include "Render/GL/OpenGLWrapper.h"

// The Win32 window without GL, under wine on a virtual X server.

namespace {

void Pump(int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

HWND WindowOf(const GameApplication& app) { return reinterpret_cast<HWND>(uintptr_t(app.GetWindowId())); }

// Records the main thread's profiler scopes while it lives.
class ScopeRecorder {
public:
    ScopeRecorder() : m_level(Profiler::SetLevel(9)) { Profiler::GetCurrentBuffer()->events.Clear(); }
    ~ScopeRecorder() {
        Profiler::SetLevel(m_level);
        Profiler::GetCurrentBuffer()->events.Clear();
    }
    bool Saw(const char* name) const {
        for (const ProfilerEvent& e : Profiler::GetCurrentBuffer()->events) {
            if (e.name && strcmp(reinterpret_cast<const char*>(uintptr_t(e.name)), name) == 0)
                return true;
        }
        return false;
    }

private:
    u32 m_level;
};

}  // namespace

TEST(GameWindowWindowsTest, PaintBitmapFollowsTheClientSizeAndPaintsTheWindow) {
    GameApplication app;
    ASSERT_TRUE(app.InitWithSize(200, 100, GameApplication::kResizable, "paint"));
    HWND window = WindowOf(app);
    Bitmap* paint = app.GetPaintBitmap();
    ASSERT_NE(paint, nullptr);
    EXPECT_EQ(paint->Width(), 200);
    EXPECT_EQ(paint->Height(), 100);

    // 0xAARRGGBB words: green on the top half, blue below (the DIB is top-down).
    for (i32 y = 0; y < paint->Height(); ++y) {
        for (i32 x = 0; x < paint->Width(); ++x)
            reinterpret_cast<u32*>(paint->Row(y))[x] = y < 50 ? 0xFF00FF00u : 0xFF0000FFu;
    }
    app.InvalidatePaintRect(0, 0, 200, 100);
    Pump(300);
    HDC dc = GetDC(window);
    EXPECT_EQ(GetPixel(dc, 10, 10), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 190, 90), RGB(0, 0, 255));
    ReleaseDC(window, dc);

    RECT outer;
    GetWindowRect(window, &outer);
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + 40, outer.bottom - outer.top + 20,
                 SWP_NOMOVE | SWP_NOZORDER);
    Pump(100);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(app.GetPaintBitmap()->Width(), client.right);
    EXPECT_EQ(app.GetPaintBitmap()->Height(), client.bottom);
    EXPECT_EQ(app.GetWidth(), client.right);
}

TEST(GameWindowWindowsTest, SuppliedWindowIsUsedAndOutlivesTheApplication) {
    HWND own = CreateWindowExW(0, L"STATIC", L"supplied", WS_OVERLAPPEDWINDOW, 0, 0, 160, 120, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(own, nullptr);
    {
        GameApplication app;
        GameApplication::InitRecord record{"supplied", 160, 120, 0, 0, u64(uintptr_t(own))};
        ASSERT_TRUE(app.Init(record));
        EXPECT_EQ(WindowOf(app), own);
        EXPECT_TRUE(app.IsFocused()) << "a supplied window is taken as focused";
        ASSERT_NE(app.GetPaintBitmap(), nullptr);
        EXPECT_EQ(app.GetPaintBitmap()->Width(), 160);
    }
    EXPECT_TRUE(IsWindow(own)) << "the application never destroys a window it was given";
    DestroyWindow(own);

    GameApplication app;
    GameApplication::InitRecord gone{"gone", 160, 120, 0, 0, u64(uintptr_t(own))};
    EXPECT_FALSE(app.Init(gone)) << "a handle that is no window fails";
}

TEST(GameWindowWindowsTest, CursorShapeIsSetOnceAndReappliedOverTheClientArea) {
    GameApplication app;
    ASSERT_TRUE(app.InitWithSize(120, 80, 0, "cursor"));
    HWND window = WindowOf(app);
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    app.SetCursor(2);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_IBEAM));
    app.SetCursor(8);
    EXPECT_EQ(GetCursor(), nullptr) << "ids beyond the table hide the pointer";
    app.SetCursor(4);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZEWE));

    SetCursor(arrow);
    app.SetCursor(4);
    EXPECT_EQ(GetCursor(), arrow) << "a repeated id changes nothing";
    EXPECT_TRUE(SendMessageW(window, WM_SETCURSOR, WPARAM(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZEWE)) << "over the client area the shape is reapplied";
}

namespace {

struct KeyRecorder : GameApplication {
    struct Seen {
        u32 keyCode;
        u8 down;
        u8 repeat;
    };
    Array<Seen> events;
    i32 keyCalls = 0;
    bool HandleInputEvent(const InputEvent& event) override {
        if (event.type == InputEvent::kKeyboard && event.keyboardKind == InputEvent::kKey)
            events.PushBack(Seen{event.keyCode, event.down, event.repeat});
        return GameApplication::HandleInputEvent(event);
    }
    void OnKey(i32, bool) override { ++keyCalls; }
};

}  // namespace

TEST(GameWindowWindowsTest, AutoRepeatedKeyPressesArriveMarked) {
    KeyRecorder app;
    ASSERT_TRUE(app.InitWithSize(120, 80, 0, "keys"));
    HWND window = WindowOf(app);
    SendMessageW(window, WM_KEYDOWN, VK_LEFT, 0x00000001);
    SendMessageW(window, WM_KEYDOWN, VK_LEFT, 0x40000001);
    SendMessageW(window, WM_KEYDOWN, VK_LEFT, 0x40000001);
    SendMessageW(window, WM_KEYUP, VK_LEFT, LPARAM(0xC0000001u));
    ASSERT_EQ(app.events.Count(), 4) << "held keys repeat: the repeats are delivered, not dropped";
    EXPECT_EQ(app.events[0].repeat, 0);
    EXPECT_EQ(app.events[1].repeat, 1);
    EXPECT_EQ(app.events[2].repeat, 1);
    EXPECT_EQ(app.events[3].down, 0);
    EXPECT_EQ(app.events[3].repeat, 0);
    EXPECT_EQ(app.keyCalls, 2) << "the key state changes only on the press and the release";
}

// The system's size limits are not applied to the window: its size is what the
// application sets.
TEST(GameWindowWindowsTest, PositionChangesAreNotLimitedByTheSystem) {
    GameApplication app;
    ASSERT_TRUE(app.InitWithSize(120, 80, GameApplication::kResizable, "position"));
    WINDOWPOS wp = {WindowOf(app), nullptr, 0, 0, 100000, 100000, SWP_NOMOVE | SWP_NOZORDER};
    EXPECT_EQ(SendMessageW(WindowOf(app), WM_WINDOWPOSCHANGING, 0, LPARAM(&wp)), 0);
    EXPECT_EQ(wp.cx, 100000);
    EXPECT_EQ(wp.cy, 100000);
}

// Closing destroys the window: its handle is forgotten at once, so shut-down never hands
// a dead (or reused) handle to the system.
TEST(GameWindowWindowsTest, ClosedWindowIsForgottenWhenItIsDestroyed) {
    GameApplication app;
    ASSERT_TRUE(app.InitWithSize(120, 80, 0, "closing"));
    HWND window = WindowOf(app);
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(app.GetWindowId(), 0u) << "the dead handle is still stored";
    EXPECT_FALSE(app.HasWindow());
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "no quit message";
    EXPECT_FALSE(app.RequestClose());
}

TEST(GameWindowWindowsTest, RawInputIsReadInItsProfilerScopes) {
    GameApplication app;
    ASSERT_TRUE(app.InitWithSize(120, 80, 0, "raw"));
    ScopeRecorder scopes;
    // A record the system does not know: nothing is read, but the scopes are there.
    SendMessageW(WindowOf(app), WM_INPUT, RIM_INPUT, LPARAM(0x1234));
    EXPECT_TRUE(scopes.Saw("GameWindowProc"));
    EXPECT_TRUE(scopes.Saw("GameWindowProc [WM_INPUT]"));
    EXPECT_TRUE(scopes.Saw("GameWindowProc GetRawInputData"));
}

// Raw input would never report the release of a button held when relative mode begins.
TEST(GameWindowWindowsTest, RelativeModeReleasesHeldMouseButtonsFirst) {
    GameApplication app;
    ASSERT_TRUE(app.InitWithSize(120, 80, 0, "relative"));
    INPUT press = {};
    press.type = INPUT_MOUSE;
    press.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    ASSERT_EQ(SendInput(1, &press, sizeof(press)), 1u);
    Pump(100);
    ASSERT_NE(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0) << "the press did not arrive";
    ASSERT_TRUE(app.GrabPointer(true));
    Pump(100);
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0) << "the button is still held";
    app.ReleasePointer();
}

// Frames end with glFinish or a fence of the ring, each in its profiler scope.
TEST(GameWindowWindowsTest, FramesWaitInTheirProfilerScopes) {
    const struct {
        u32 flags;
        i32 major, minor;
        const char* scope;
    } cases[] = {{GameApplication::kFinishBeforeSwap, 2, 1, "OpenGLWrapper::glFinish"},
                 {0, 3, 2, "OpenGLWrapper::glFenceSync"}};
    for (const auto& c : cases) {
        OpenGLWrapper::SetVersion(c.major, c.minor);
        {
            GameApplication app;
            ASSERT_TRUE(app.InitWithSize(120, 80, GameApplication::kOpenGL | c.flags, "frames")) << c.scope;
            ScopeRecorder scopes;
            for (int frame = 0; frame < 6; ++frame) {
                app.BeginFrame();
                app.EndFrame();
            }
            EXPECT_TRUE(scopes.Saw("GameApplication::EndFrame [SwapBuffers]")) << c.scope;
            EXPECT_TRUE(scopes.Saw(c.scope)) << c.scope;
            // Closing with GL: the context goes with the window, the frames after it draw nothing.
            SendMessageW(WindowOf(app), WM_CLOSE, 0, 0);
            EXPECT_EQ(app.GetWindowId(), 0u);
            app.BeginFrame();
            app.EndFrame();
        }
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    OpenGLWrapper::SetVersion(2, 1);
}

namespace {

// An application that draws on demand and says when it next needs its frame hook.
struct WaitingApp : GameApplication {
    std::atomic<f32> delay{kNoUpdateDue};
    std::atomic<int> steps{0};
    std::atomic<int> drawn{0};
    std::atomic<int> keys{0};
    f32 GetUpdateDelay() override { return delay.load(); }
    void UpdateFrame(f32 dt) override {
        ++steps;
        drawn += IsFrameDrawn() ? 1 : 0;
        GameApplication::UpdateFrame(dt);
    }
    void OnKey(i32, bool down) override { keys += down ? 1 : 0; }
};

bool WaitUntil(const std::function<bool()>& condition) {
    for (int waited = 0; waited < 5000; waited += 2) {
        if (condition())
            return true;
        Sleep(2);
    }
    return condition();
}

}  // namespace

TEST(GameWindowWindowsTest, AnIdleOnDemandLoopWaitsForMessagesPostsAndItsNextUpdate) {
    WaitingApp app;
    ASSERT_TRUE(app.InitWithSize(120, 80, GameApplication::kOnDemandDrawing | GameApplication::kDrawUnfocused, "idle"));
    app.SetTargetFps(60);
    HWND window = WindowOf(app);
    int idleSteps = -1;
    bool posted = false;
    bool keyed = false;
    int timedSteps = -1;
    std::thread script([&] {
        EXPECT_TRUE(WaitUntil([&] { return app.steps.load() >= 3; }));
        Sleep(200);
        int before = app.steps.load();
        Sleep(500);
        idleSteps = app.steps.load() - before;
        // Nothing but a wake gets anything handled: a closure posted here, a message.
        std::atomic<bool> ran{false};
        app.PostToMainThread([&ran] { ran = true; });
        posted = WaitUntil([&] { return ran.load(); });
        PostMessageW(window, WM_KEYDOWN, 'A', 1);
        keyed = WaitUntil([&] { return app.keys.load() == 1; });
        // An update due every 0.25 s: two steps a wake (the time slept, then the frame).
        app.delay = 0.25f;
        app.PostToMainThread([] {});
        Sleep(100);
        before = app.steps.load();
        Sleep(1000);
        timedSteps = app.steps.load() - before;
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    // The windows of the tests before left their WM_QUIT in this thread's queue.
    MSG stale;
    while (PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    int rc = app.RunMainLoop(0);
    script.join();
    EXPECT_EQ(rc, 0) << "WM_CLOSE ends the loop";
    EXPECT_LE(idleSteps, 1) << "steps in half a second with nothing due";
    EXPECT_TRUE(posted) << "a post did not wake the loop";
    EXPECT_TRUE(keyed) << "a message did not wake the loop";
    EXPECT_GE(timedSteps, 4);
    EXPECT_LE(timedSteps, 12);
}

// What the system asks to be painted (a window restored or invalidated) is drawn by a loop
// that draws on demand, with nothing else due and no input. (Wine keeps the pixels of a
// window without GL itself and repaints them when it is uncovered, asking nothing.)
TEST(GameWindowWindowsTest, AnOnDemandLoopDrawsWhatTheSystemAsksToBePainted) {
    WaitingApp app;
    ASSERT_TRUE(
        app.InitWithSize(200, 150, GameApplication::kOnDemandDrawing | GameApplication::kDrawUnfocused, "paint"));
    app.SetTargetFps(60);
    HWND window = WindowOf(app);
    struct Case {
        const char* what;
        std::function<void()> disturb;
    };
    const std::vector<Case> cases = {
        {"invalidated", [window] { InvalidateRect(window, nullptr, FALSE); }},
        {"minimised and restored",
         [window] {
             ShowWindow(window, SW_MINIMIZE);
             Sleep(200);
             ShowWindow(window, SW_RESTORE);
         }},
    };
    std::vector<bool> drawn(cases.size(), false);
    std::thread script([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            // Whatever was asked for before is drawn, and the loop sleeps.
            int before = -1;
            EXPECT_TRUE(WaitUntil([&] {
                const int now = app.drawn.load();
                const bool still = now == before;
                before = now;
                Sleep(still ? 0 : 300);
                return still;
            })) << cases[i].what;
            cases[i].disturb();
            drawn[i] = WaitUntil([&] { return app.drawn.load() > before; });
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    MSG stale;
    while (PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    EXPECT_EQ(app.RunMainLoop(0), 0);
    script.join();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(drawn[i]) << cases[i].what << ": nothing was drawn";
}
