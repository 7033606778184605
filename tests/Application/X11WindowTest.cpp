#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

#include "Core/Clock.h"
#include "Core/DynamicLibrary.h"
#include "Core/Heap.h"
#include "Core/Log.h"
#include "Core/Thread.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/RenderDeviceGLES20.h"
#include "tests/Render/GL/GLWindow.h"
#include "tests/Affinity.h"
#include "tests/Application/X11TestSupport.h"

using namespace x11test;

namespace {

using Events = std::vector<std::string>;

// Sends the window the close request a window manager sends, from a client of its own.
void SendDeleteWindow(u64 window) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, Window(window), False, NoEventMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
}

// Gives keysyms that the layout lacks keys of their own (on keycodes without symbols),
// as a user's layout would; the application hears of it through MappingNotify.
void BindSpareKeys(const std::vector<KeySym>& keysyms) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    size_t next = 0;
    for (int code = maxCode; code >= minCode && next < keysyms.size(); --code) {
        int per = 0;
        KeySym* map = XGetKeyboardMapping(d, KeyCode(code), 1, &per);
        bool empty = true;
        for (int i = 0; i < per; ++i)
            empty &= map[i] == NoSymbol;
        XFree(map);
        if (!empty)
            continue;
        KeySym both[2] = {keysyms[next], keysyms[next]};
        XChangeKeyboardMapping(d, code, 2, both, 1);
        ++next;
    }
    XSync(d, False);
    XCloseDisplay(d);
    ASSERT_EQ(next, keysyms.size());
}

class X11WindowTest : public testing::Test {
protected:
    void SetUp() override {
        RequireDisplay();
        PinGLDriver();
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_log.clear();
        }
        m_callback = &TakeLine;
        Log::Get()->AddCallback(m_callback);
    }
    void TearDown() override { Log::Get()->RemoveCallback(m_callback); }
    // The positions of the lines in the log, -1 for a missing one.
    std::vector<int> LogPositions(const std::vector<std::string>& lines) {
        std::lock_guard<std::mutex> lock(g_logMutex);
        std::vector<int> at;
        for (const std::string& line : lines) {
            int found = -1;
            for (size_t i = 0; i < g_log.size() && found < 0; ++i)
                found = g_log[i] == line ? int(i) : -1;
            at.push_back(found);
        }
        return at;
    }
    bool Logged(const std::string& needle) {
        std::lock_guard<std::mutex> lock(g_logMutex);
        for (const std::string& s : g_log) {
            if (s.find(needle) != std::string::npos)
                return true;
        }
        return false;
    }
    LogCallback m_callback;
};

TEST_F(X11WindowTest, WindowOpensWithTheRequestedSizeTitleAndCurrentContext) {
    auto owned = std::make_unique<RecordingApp>();
    RecordingApp& app = *owned;
    ASSERT_TRUE(app.InitWithSize(320, 200, GameApplication::kOpenGL | GameApplication::kAcceptDrops, "Tessaro check"));
    EXPECT_FALSE(app.InitWithSize(320, 200, 0, "again")) << "a second window is refused";
    EXPECT_TRUE(app.IsGLContextCurrent());
    EXPECT_NE(app.GetRenderDevice(), nullptr);
    app.FrameCallback() = [&app](f32) {
        const u8 teal[4] = {0, 128, 128, 255};
        app.GetRenderDevice()->SetClearColor(teal);
        app.GetRenderDevice()->Clear(1);
    };
    std::string info;
    std::string properties;
    std::string pixel;
    const std::string shot = testing::TempDir() + "application-window.png";
    int rc = app.RunScript([&] {
        info = Shell("xwininfo -id " + app.WindowId());
        properties = Shell("xprop -id " + app.WindowId() + " WM_CLASS WM_PROTOCOLS XdndAware");
        app.Focus();
        app.Sync();
        app.Sync();
        // The window's pixels as another client sees them: the frame's clear colour.
        Shell("/usr/bin/import -window " + app.WindowId() + " '" + shot + "'");
        pixel = Shell("/usr/bin/convert '" + shot + "' -format '%[pixel:p{160,100}]' info:");
    });
    EXPECT_NE(pixel.find("(0,128,128)"), std::string::npos) << pixel;
    EXPECT_EQ(rc, 0);
    EXPECT_NE(info.find("\"Tessaro check\""), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 320"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 200"), std::string::npos) << info;
    EXPECT_NE(properties.find("WM_CLASS(STRING) = \"Tessaro check\", \"Tessaro check\""), std::string::npos)
        << properties;
    EXPECT_NE(properties.find("WM_DELETE_WINDOW"), std::string::npos) << properties;
    EXPECT_NE(properties.find("XdndAware(ATOM) = "), std::string::npos) << properties;
    EXPECT_EQ(app.quits.load(), 1);
    EXPECT_GT(app.GetPresentedFrames(), 0u) << "frames are swapped";
    owned.reset();
    // The loader goes first, then the modules in reverse order (Core stays up here: the
    // test program holds it).
    std::vector<int> at = LogPositions(
        {"shutting down OpenGLWrapper", "shutting down Image", "shutting down Audio", "shutting down Geom"});
    for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_GE(at[i], 0) << i;
        if (i > 0) {
            EXPECT_GT(at[i], at[i - 1]) << i;
        }
    }
}

namespace {
// The loader as on a machine without a GL library.
struct NoGLLibrary : OpenGLWrapper::Lookup {
    bool LoadLibrary(DynamicLibrary&, const char*) override { return false; }
};
}  // namespace

// A window whose GL cannot be loaded fails to open and leaves the loader as it found it: a
// later window loads GL for real.
TEST_F(X11WindowTest, FailedGLLoadLeavesTheLoaderUnloaded) {
    {
        NoGLLibrary none;
        OpenGLWrapper::SetLookup(&none);
        GameApplication app;
        EXPECT_FALSE(app.InitWithSize(320, 200, GameApplication::kOpenGL, "no GL"));
        OpenGLWrapper::SetLookup(nullptr);
    }
    EXPECT_TRUE(Logged("Failed to initialize OpenGL!"));
    EXPECT_FALSE(OpenGLWrapper::IsLoaded());
    GameApplication app;
    EXPECT_TRUE(app.InitWithSize(320, 200, GameApplication::kOpenGL, "GL"));
    EXPECT_TRUE(app.IsGLContextCurrent());
}

TEST_F(X11WindowTest, FramesRunAtTheTargetRateAndOnDemandDrawingDrawsOnlyRequestedFrames) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(160, 120, GameApplication::kOpenGL | GameApplication::kOnDemandDrawing |
                                               GameApplication::kDrawUnfocused,
                                 "rate"));
    app.SetTargetFps(50);
    int loopsInSecond = 0;
    int drawnBefore = 0;
    int drawnAfter = 0;
    app.RunScript([&] {
        int start = app.loops.load();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        loopsInSecond = app.loops.load() - start;
        drawnBefore = app.drawn.load();
        app.PostToMainThread([&] { app.RequestRedraw(); });
        app.Sync();
        app.Sync();
        app.Sync();
        drawnAfter = app.drawn.load();
    });
    // Paced by sleeps: never above the rate; the lower bound leaves room for a loaded machine.
    EXPECT_LE(loopsInSecond, 52);
    EXPECT_GE(loopsInSecond, 15);
    EXPECT_EQ(drawnBefore, 3) << "the first redraws, then nothing until asked";
    EXPECT_EQ(drawnAfter, 5) << "a request draws two frames";
}

// The frames one request draws, as set (clamped to 1..3); each count holds: no further frame
// follows while nothing asks. A request for fewer frames than are pending cuts none.
TEST_F(X11WindowTest, ARequestDrawsTheFramesSetPerRedraw) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(160, 120, GameApplication::kOpenGL | GameApplication::kOnDemandDrawing |
                                               GameApplication::kDrawUnfocused,
                                 "frames"));
    app.SetTargetFps(100);
    app.updateDelay = GameApplication::kNoUpdateDue;
    struct Case {
        std::vector<i32> requests;  // the setting of each request, in turn
        int drawn;
    };
    const Case cases[] = {{{1}, 1}, {{3}, 3}, {{2}, 2}, {{0}, 1}, {{9}, 3}, {{3, 1}, 3}};
    std::vector<int> drawn;
    app.RunScript([&] {
        EXPECT_TRUE(WaitFor([&] { return app.drawn.load() >= 3; }));
        for (const Case& c : cases) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int before = app.drawn.load();
            app.PostToMainThread([&app, c] {
                for (i32 set : c.requests) {
                    app.SetFramesPerRedraw(set);
                    app.RequestRedraw();
                }
            });
            WaitFor([&] { return app.drawn.load() >= before + c.drawn; });
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            drawn.push_back(app.drawn.load() - before);
        }
    });
    ASSERT_EQ(drawn.size(), std::size(cases));
    for (size_t i = 0; i < drawn.size(); ++i)
        EXPECT_EQ(drawn[i], cases[i].drawn) << "case " << i;
}

// Precise pacing waits out the rest of each frame on the high-resolution clock: frames start
// no closer than the period of the target rate, which whole-millisecond sleeps undercut
// (60 frames a second are 16.67 ms apart; the plain pacing sleeps 16 ms or less). How much
// later a loaded machine starts them is left loose.
TEST_F(X11WindowTest, PrecisePacingStartsFramesAtTheTargetRate) {
    class StepApp : public RecordingApp {
    public:
        std::mutex mutex;
        std::vector<f32> steps;
        void UpdateFrame(f32 dt) override {
            {
                std::lock_guard<std::mutex> lock(mutex);
                steps.push_back(dt);
            }
            RecordingApp::UpdateFrame(dt);
        }
    };
    StepApp app;
    ASSERT_TRUE(app.InitWithSize(160, 120, GameApplication::kDrawUnfocused, "pacing"));
    app.SetTargetFps(60);
    app.SetPrecisePacing(true);
    app.RunScript([&] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); });
    std::lock_guard<std::mutex> lock(app.mutex);
    ASSERT_GE(app.steps.size(), 15u);
    // The first step is the time from the loop's start to its first frame.
    f32 shortest = 1.0f;
    f64 total = 0;
    for (size_t i = 1; i < app.steps.size(); ++i) {
        shortest = std::min(shortest, app.steps[i]);
        total += app.steps[i];
    }
    EXPECT_GE(shortest, 1.0f / 60.0f - 1e-6f) << "no frame starts early";
    const f64 rate = f64(app.steps.size() - 1) / total;
    EXPECT_LE(rate, 60.0);
    EXPECT_GE(rate, 15.0) << "the lower bound leaves room for a loaded machine";
}

// With flag 0x100 a fullscreen window stays fullscreen when the focus goes; without it the
// window leaves fullscreen and enters it again when the focus comes back.
TEST_F(X11WindowTest, StayFullscreenKeepsFullscreenWhenTheFocusGoes) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(160, 120, 0, "stay"));
    app.SetFocused(true);
    app.SetFullscreen(true);
    ASSERT_TRUE(app.IsFullscreen());
    app.SetStayFullscreen(true);
    app.SetFocused(false);
    EXPECT_TRUE(app.IsFullscreen());
    app.SetFocused(true);
    app.SetStayFullscreen(false);
    app.SetFocused(false);
    EXPECT_FALSE(app.IsFullscreen());
    app.SetFocused(true);
    EXPECT_TRUE(app.IsFullscreen()) << "fullscreen comes back with the focus";
}

// The milliseconds of the "step" entries, and where the first entry starting with `what` is.
std::vector<int> StepsOf(const Events& events) {
    std::vector<int> steps;
    for (const std::string& e : events) {
        if (e.rfind("step ", 0) == 0)
            steps.push_back(std::stoi(e.substr(5)));
    }
    return steps;
}

size_t IndexOf(const Events& events, const std::string& what) {
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].rfind(what, 0) == 0)
            return i;
    }
    return events.size();
}

TEST_F(X11WindowTest, AnIdleOnDemandLoopSleepsUntilAnEventAPostOrItsNextUpdate) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(160, 120, GameApplication::kOnDemandDrawing | GameApplication::kDrawUnfocused, "idle"));
    app.SetTargetFps(60);
    app.updateDelay = GameApplication::kNoUpdateDue;
    int idleLoops = -1;
    Events aroundKey;
    int drawnByRequest = -1;
    int loopsAfterRedraw = -1;
    Events timed;
    app.RunScript([&] {
        // The first three frames are drawn, then nothing is due.
        EXPECT_TRUE(WaitFor([&] { return app.drawn.load() == 3; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int before = app.loops.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        idleLoops = app.loops.load() - before;

        // Only a wake gets anything handled now: a closure posted from this thread, then
        // a key from another client, whose handling follows one step for the time slept.
        std::atomic<bool> ran{false};
        app.PostToMainThread([&ran] { ran = true; });
        EXPECT_TRUE(WaitFor([&] { return ran.load(); })) << "a post did not wake the loop";
        app.Focus();
        app.TakeEvents();
        app.recordSteps = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Shell("xdotool key --delay 0 a");
        // Both key events and the step of the pass that handled them: the two can come in
        // one pass, whose step follows the release.
        EXPECT_TRUE(WaitFor([&] {
            const Events events = app.Events();
            const size_t down = IndexOf(events, "key 65 down");
            return IndexOf(events, "key 65 up") < events.size() && down < events.size() &&
                   !StepsOf(Events(events.begin() + long(down), events.end())).empty();
        })) << "a key did not wake the loop";
        app.recordSteps = false;
        aroundKey = app.TakeEvents();

        // A redraw asked for draws two frames; then the loop sleeps again.
        int drawn = app.drawn.load();
        app.PostToMainThread([&app] { app.RequestRedraw(); });
        EXPECT_TRUE(WaitFor([&] { return app.drawn.load() == drawn + 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drawnByRequest = app.drawn.load() - drawn;
        before = app.loops.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        loopsAfterRedraw = app.loops.load() - before;

        // With an update due every 0.25 s the loop wakes for it, and only for it.
        app.updateDelay = 0.25f;
        app.recordSteps = true;
        app.PostToMainThread([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        app.recordSteps = false;
        timed = app.TakeEvents();
    });
    EXPECT_LE(idleLoops, 1) << "iterations in half a second with nothing due";

    size_t key = IndexOf(aroundKey, "key 65 down");
    ASSERT_LT(key, aroundKey.size());
    ASSERT_TRUE(key > 0 && aroundKey[key - 1].rfind("step ", 0) == 0)
        << "the slept time reaches the frame hook before the key";
    EXPECT_GE(StepsOf({aroundKey[key - 1]})[0], 250);
    std::vector<int> after = StepsOf(Events(aroundKey.begin() + long(key), aroundKey.end()));
    ASSERT_FALSE(after.empty());
    EXPECT_LT(after[0], 100) << "the step after the key counts from the key";

    EXPECT_EQ(drawnByRequest, 2);
    EXPECT_LE(loopsAfterRedraw, 1);

    std::vector<int> steps = StepsOf(timed);
    int long_ = 0;
    for (int ms : steps)
        long_ += ms >= 240 ? 1 : 0;
    EXPECT_GE(long_, 2) << "steps for the time slept until each update";
    EXPECT_LE(steps.size(), 12u) << "no iterations between the updates";
}

// Drawing on demand, the wait between two frames ends at an event: the second frame of a
// redraw waits out the frame period (a second here) only while nothing comes, and a
// key pressed meanwhile is handled at once, not at the period's end.
TEST_F(X11WindowTest, AnOnDemandLoopHandlesAnEventWithoutWaitingOutTheFramePeriod) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(160, 120, GameApplication::kOnDemandDrawing | GameApplication::kDrawUnfocused, "pace"));
    app.SetTargetFps(1);
    app.updateDelay = GameApplication::kNoUpdateDue;
    std::chrono::steady_clock::duration waited{};
    bool handled = false;
    app.RunScript([&] {
        app.Focus();
        EXPECT_TRUE(WaitFor([&] { return app.drawn.load() >= 3; }, 6000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        app.TakeEvents();
        const int drawn = app.drawn.load();
        app.PostToMainThread([&app] { app.RequestRedraw(); });
        ASSERT_TRUE(WaitFor([&] { return app.drawn.load() == drawn + 1; }));
        // The loop now paces the redraw's second frame.
        const auto sent = std::chrono::steady_clock::now();
        Shell("xdotool key --delay 0 a");
        handled = WaitFor(
            [&] {
                const Events events = app.Events();
                return IndexOf(events, "key 65 down") < events.size();
            },
            3000);
        waited = std::chrono::steady_clock::now() - sent;
    });
    ASSERT_TRUE(handled);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 500)
        << "the key waited for the frame period";
}

// The loop's wake sources, each alone, on an unfocused window that draws on demand with
// nothing due and no event from the server: a closure posted by a closure (its post finds
// the wake already pending), the wake hook fired from another thread, and the heap's time
// for giving back the pages of a block freed in a closure.
TEST_F(X11WindowTest, AnIdleLoopWakesForAPostFromAClosureTheWakeHookAndTheHeapsDueTime) {
    RecordingApp app;
    ASSERT_TRUE(
        app.InitWithSize(160, 120, GameApplication::kOnDemandDrawing | GameApplication::kDrawUnfocused, "wakes"));
    app.SetTargetFps(60);
    app.updateDelay = GameApplication::kNoUpdateDue;
    // The loop is asleep once no pass has run for this long.
    auto waitUntilIdle = [&app] {
        int seen = -1;
        EXPECT_TRUE(WaitFor([&] {
            int now = app.loops.load();
            bool still = now == seen;
            seen = now;
            if (!still)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return still;
        }));
    };
    const u64 big = 2ull << 20;
    u8* block = static_cast<u8*>(MemAlloc(big, 16));
    ASSERT_NE(block, nullptr);
    memset(block, 0x5A, big);
    const u64 pages = big / PageSize() - 1;
    auto resident = [block, big] {
        u64 ps = PageSize();
        u64 from = (reinterpret_cast<u64>(block) + ps - 1) & ~(ps - 1);
        u64 to = (reinterpret_cast<u64>(block) + big) & ~(ps - 1);
        std::vector<unsigned char> in((to - from) / ps);
        if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0)
            return u64(0);
        u64 count = 0;
        for (unsigned char c : in)
            count += c & 1;
        return count;
    };
    bool secondRan = false;
    bool hookWoke = false;
    u64 residentAfterFree = 0;
    i32 dueAfterFree = -1;
    bool pagesReturned = false;
    app.RunScript([&] {
        waitUntilIdle();
        std::atomic<bool> second{false};
        app.PostToMainThread([&] { app.PostToMainThread([&second] { second = true; }); });
        secondRan = WaitFor([&] { return second.load(); }, 1000);

        waitUntilIdle();
        int before = app.loops.load();
        Threading::Hook(Threading::kWakeMainLoopHook).Invoke();
        hookWoke = WaitFor([&] { return app.loops.load() > before; }, 1000);

        waitUntilIdle();
        // Freed a pass after the wake, once the loop has brought the heap's clock up to
        // date: a free right after a long sleep counts as old and goes back in its own pass.
        std::atomic<bool> freed{false};
        app.PostToMainThread([&] {
            app.PostToMainThread([&] {
                MemFree(block);
                residentAfterFree = resident();
                dueAfterFree = Heap::Global().IdlePagesDueMs(Clock::GetMilliseconds());
                freed = true;
            });
        });
        EXPECT_TRUE(WaitFor([&] { return freed.load(); }));
        // Small blocks taken meanwhile may land on a few of its pages.
        pagesReturned = WaitFor([&] { return resident() < pages / 4; }, 1000);
        // Closed through the server, which wakes the loop even when a post would not.
        SendDeleteWindow(app.GetWindowId());
    });
    EXPECT_TRUE(secondRan) << "a closure posted by a closure waited for an event";
    EXPECT_TRUE(hookWoke) << "the wake hook did not wake the loop";
#if !defined(TESSARO_SYSTEM_ALLOCATOR)  // sanitizer builds allocate from the C library
    ASSERT_GE(residentAfterFree, pages) << "the freed block's pages are kept for a while";
    EXPECT_GT(dueAfterFree, 0) << "the freed block's pages go back after a delay";
    EXPECT_TRUE(pagesReturned) << "the freed block's pages stayed while the loop slept";
#else
    (void)residentAfterFree;
    (void)dueAfterFree;
    (void)pagesReturned;
#endif
}

// What the screen shows at a point of the window, 0xRRGGBB, as another client reads it
// (the window's own obscured contents are undefined).
u32 PixelOf(Display* d, Window window, int x, int y) {
    const Window root = DefaultRootWindow(d);
    int rootX = 0, rootY = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, window, root, x, y, &rootX, &rootY, &child))
        return 0xFFFFFFFFu;
    XImage* image = XGetImage(d, root, rootX, rootY, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xFFFFFFFFu;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    auto channel = [pixel](unsigned long mask) {
        if (!mask)
            return 0u;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        return u32((pixel & mask) >> shift) * 255u / u32(mask >> shift);
    };
    const u32 rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
    XDestroyImage(image);
    return rgb;
}

// Parts of the window that another window uncovers, or that show again when the window is
// mapped again, are drawn in the next frame though the loop draws on demand, nothing else
// asks for a frame and the pointer stays away.
TEST_F(X11WindowTest, UncoveredAndRemappedPartsAreDrawnAgainByAnOnDemandLoop) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 150, GameApplication::kOpenGL | GameApplication::kOnDemandDrawing |
                                               GameApplication::kDrawUnfocused,
                                 "exposed"));
    app.SetTargetFps(60);
    app.updateDelay = GameApplication::kNoUpdateDue;
    app.FrameCallback() = [&app](f32) {
        if (!app.IsFrameDrawn())
            return;
        const u8 teal[4] = {0, 128, 128, 255};
        app.GetRenderDevice()->SetClearColor(teal);
        app.GetRenderDevice()->Clear(1);
    };
    const u32 kTeal = 0x008080;
    struct Case {
        const char* what;
        std::function<void(Display*, Window)> disturb;
    };
    const std::vector<Case> cases = {
        {"covered and uncovered",
         [](Display* d, Window ours) {
             Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0,
                                                WhitePixel(d, DefaultScreen(d)));
             XMapRaised(d, cover);
             XSync(d, False);
             WaitFor([&] { return PixelOf(d, ours, 100, 75) == 0xFFFFFF; }, 2000);
             EXPECT_EQ(PixelOf(d, ours, 100, 75), 0xFFFFFFu)
                 << "the other window's pixels are in ours while it covers it";
             XDestroyWindow(d, cover);
             XSync(d, False);
         }},
        {"unmapped and mapped",
         [](Display* d, Window ours) {
             XUnmapWindow(d, ours);
             XSync(d, False);
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             XMapWindow(d, ours);
             XSync(d, False);
         }},
    };
    std::vector<u32> before(cases.size(), 0);
    std::vector<u32> after(cases.size(), 0);
    std::vector<int> frames(cases.size(), 0);
    app.RunScript([&] {
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        const Window ours = Window(app.GetWindowId());
        for (size_t i = 0; i < cases.size(); ++i) {
            // The window is drawn whole, and the loop sleeps.
            const int first = app.drawn.load();
            app.PostToMainThread([&app] { app.RequestRedraw(); });
            EXPECT_TRUE(WaitFor([&] { return app.drawn.load() >= first + 2; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            before[i] = PixelOf(d, ours, 100, 75);
            const int drawn = app.drawn.load();
            cases[i].disturb(d, ours);
            WaitFor([&] { return PixelOf(d, ours, 100, 75) == kTeal; }, 1000);
            after[i] = PixelOf(d, ours, 100, 75);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            frames[i] = app.drawn.load() - drawn;
        }
        XCloseDisplay(d);
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(before[i], kTeal) << cases[i].what;
        EXPECT_EQ(after[i], kTeal) << cases[i].what;
        EXPECT_EQ(frames[i], 2) << cases[i].what << ": one request draws both buffers";
    }
}

TEST_F(X11WindowTest, CloseRequestsGoThroughCanCloseAndAltF4TakesTheSamePath) {
    RecordingApp app;
    EXPECT_FALSE(app.RequestClose()) << "no window: nothing is sent";
    ASSERT_TRUE(app.InitWithSize(200, 100, 0, "close"));
    app.allowClose = false;
    std::atomic<bool> sent{false};
    std::atomic<bool> queueBRan{false};
    app.PostToMainThreadB([&] { queueBRan = true; });
    int rc = app.RunScript([&] {
        SendDeleteWindow(app.GetWindowId());
        EXPECT_TRUE(WaitFor([&] { return app.closeRequests.load() == 1; }));
        app.Focus();
        Shell("xdotool key alt+F4");
        EXPECT_TRUE(WaitFor([&] { return app.closeRequests.load() == 2; }));
        app.PostToMainThread([&] { sent = app.RequestClose(); });
        EXPECT_TRUE(WaitFor([&] { return app.closeRequests.load() == 3; }));
        EXPECT_TRUE(sent.load());
        app.Sync();
        EXPECT_EQ(app.quits.load(), 0) << "refused requests keep the loop running";
        EXPECT_FALSE(queueBRan.load()) << "queue B never runs during frames";
        app.allowClose = true;
        Shell("xdotool key alt+F4");
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(app.closeRequests.load(), 4);
    EXPECT_EQ(app.quits.load(), 1);
    EXPECT_TRUE(queueBRan.load()) << "queue B is flushed before OnQuit";
    Events events = app.TakeEvents();
    for (const std::string& e : events)
        EXPECT_EQ(e.find("key 115"), std::string::npos) << "F4 with Alt never reaches OnKey";
}

TEST_F(X11WindowTest, KeysArriveWithTheirCodesCharactersAndModifiers) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 100, 0, "keys"));
    struct Case {
        const char* keys;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"a", {"key 65 down mods 0", "char 97", "key 65 up mods 0"}},
        // xdotool lets go of the modifiers first.
        {"shift+a", {"key 1 down mods 1", "key 65 down mods 1", "char 65", "key 1 up mods 0", "key 65 up mods 0"}},
        {"shift+2", {"key 1 down mods 1", "key 50 down mods 1", "char 64", "key 1 up mods 0", "key 50 up mods 0"}},
        {"shift+bracketleft",
         {"key 1 down mods 1", "key 91 down mods 1", "char 123", "key 1 up mods 0", "key 91 up mods 0"}},
        {"ctrl+a", {"key 2 down mods 2", "key 65 down mods 2", "key 2 up mods 0", "key 65 up mods 0"}},
        {"ctrl+shift+z",
         {"key 2 down mods 2", "key 1 down mods 3", "key 90 down mods 3", "key 1 up mods 2", "key 2 up mods 0",
          "key 90 up mods 0"}},
        {"alt+b", {"key 3 down mods 4", "key 66 down mods 4", "key 3 up mods 0", "key 66 up mods 0"}},
        {"super+c", {"key 4 down mods 8", "key 67 down mods 8", "key 4 up mods 0", "key 67 up mods 0"}},
        {"ctrl+Return", {"key 2 down mods 2", "key 2 up mods 0"}},
        {"Return", {"key 13 down mods 0", "char 13", "key 13 up mods 0"}},
        {"KP_Enter", {"key 139 down mods 0", "char 13", "key 139 up mods 0"}},
        {"BackSpace", {"key 8 down mods 0", "char 8", "key 8 up mods 0"}},
        {"Tab", {"key 9 down mods 0", "char 9", "key 9 up mods 0"}},
        // Shifted, the key's keysym is ISO_Left_Tab, which the lookup gives no text.
        {"shift+Tab", {"key 1 down mods 1", "key 9 down mods 1", "char 9", "key 1 up mods 0", "key 9 up mods 0"}},
        {"ctrl+shift+Tab",
         {"key 2 down mods 2", "key 1 down mods 3", "key 9 down mods 3", "key 1 up mods 2", "key 2 up mods 0",
          "key 9 up mods 0"}},
        {"Delete", {"key 99 down mods 0", "key 99 up mods 0"}},
        {"F5", {"key 116 down mods 0", "key 116 up mods 0"}},
        {"Left", {"key 16 down mods 0", "key 16 up mods 0"}},
        {"KP_Add", {"key 135 down mods 0", "char 43", "key 135 up mods 0"}},
        {"grave", {"key 10 down mods 0", "char 96", "key 10 up mods 0"}},
        {"eacute", {"char 233"}},
        {"EuroSign", {"char 8364"}},
    };
    std::vector<Events> got(cases.size());
    app.RunScript([&] {
        BindSpareKeys({XStringToKeysym("eacute"), XStringToKeysym("EuroSign")});
        app.Focus();
        app.TakeEvents();
        for (size_t i = 0; i < cases.size(); ++i) {
            Shell(std::string("xdotool key --delay 0 ") + cases[i].keys);
            app.Sync();
            got[i] = app.TakeEvents();
        }
    });
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].expected) << cases[i].keys;
}

TEST_F(X11WindowTest, LosingFocusReleasesHeldKeysAndButtonsAreNumberedLeftRightMiddle) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 100, 0, "focus"));
    Events held;
    Events released;
    Events buttons;
    app.RunScript([&] {
        app.Focus();
        Shell("xdotool mousemove --window " + app.WindowId() + " 50 50 click 1 click 3 click 2 click 4 click 5 click 5");
        app.Sync();
        buttons = app.TakeEvents();
        Shell("xdotool keydown shift keydown x");
        app.Sync();
        held = app.TakeEvents();
        Display* d = XOpenDisplay(nullptr);
        XSetInputFocus(d, None, RevertToNone, CurrentTime);
        XSync(d, False);
        XCloseDisplay(d);
        EXPECT_TRUE(WaitFor([&] { return !app.focused.load(); }));
        app.Sync();
        released = app.TakeEvents();
        Shell("xdotool keyup x keyup shift");
    });
    EXPECT_EQ(buttons, (Events{"button 1 down", "button 1 up", "button 2 down", "button 2 up", "button 3 down",
                               "button 3 up", "steps 1", "steps -1", "steps -1"}));
    EXPECT_EQ(held, (Events{"key 1 down mods 1", "key 88 down mods 1", "char 88"}));
    EXPECT_EQ(released, (Events{"key 1 up mods 0", "key 88 up mods 0"}));
}

TEST_F(X11WindowTest, ProtocolErrorsAreLoggedOnceWithACountAndDoNotEndTheApplication) {
    auto owned = std::make_unique<RecordingApp>();
    RecordingApp& app = *owned;
    ASSERT_TRUE(app.InitWithSize(200, 100, 0, "errors"));
    const int kRequests = 40;
    int rc = app.RunScript([&] {
        // Clipboard requests naming a window that does not exist: answering each fails twice
        // (the property and the notification), the same two kinds of error every time.
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        for (int i = 0; i < kRequests; ++i) {
            XEvent e{};
            e.xselectionrequest.type = SelectionRequest;
            e.xselectionrequest.owner = Window(app.GetWindowId());
            e.xselectionrequest.requestor = Window(0x3fffff0 + i);
            e.xselectionrequest.selection = XInternAtom(d, "CLIPBOARD", False);
            e.xselectionrequest.target = XInternAtom(d, "UTF8_STRING", False);
            e.xselectionrequest.property = XInternAtom(d, "GONE", False);
            e.xselectionrequest.time = CurrentTime;
            XSendEvent(d, Window(app.GetWindowId()), False, NoEventMask, &e);
        }
        XSync(d, False);
        XCloseDisplay(d);
        EXPECT_TRUE(WaitFor([&] { return Logged("X error: BadWindow"); }));
        app.Sync();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(app.quits.load(), 1);
    owned.reset();
    // Each kind once in full, then once with the count of its repeats.
    int full = 0;
    long repeats = 0;
    int lines = 0;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        for (const std::string& line : g_log) {
            if (line.rfind("X error: BadWindow", 0) != 0)
                continue;
            ++lines;
            size_t at = line.find(" repeated ");
            if (at == std::string::npos)
                ++full;
            else
                repeats += atol(line.c_str() + at + 10);
        }
    }
    EXPECT_EQ(full, 2);
    EXPECT_EQ(full + repeats, 2 * kRequests);
    EXPECT_LE(lines, 4);
}

// Another client destroys the window (as "xdotool windowclose" does) while frames are
// drawn: the loop ends at once with 1, as when the display is lost, and the frames drawn
// meanwhile cost a bounded number of log lines.
TEST_F(X11WindowTest, DestroyingTheWindowFromOutsideEndsTheLoop) {
    auto owned = std::make_unique<RecordingApp>();
    RecordingApp& app = *owned;
    ASSERT_TRUE(app.InitWithSize(200, 100, GameApplication::kOpenGL | GameApplication::kDrawUnfocused, "destroyed"));
    app.FrameCallback() = [&app](f32) {
        const u8 grey[4] = {90, 90, 90, 255};
        app.GetRenderDevice()->SetClearColor(grey);
        app.GetRenderDevice()->Clear(1);
    };
    std::atomic<bool> ended{false};
    std::chrono::steady_clock::time_point destroyedAt;
    std::thread destroyer([&] {
        EXPECT_TRUE(WaitFor([&] { return app.loops.load() > 5; }));
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        destroyedAt = std::chrono::steady_clock::now();
        XDestroyWindow(d, Window(app.GetWindowId()));
        XSync(d, False);
        XCloseDisplay(d);
        // A loop that never ends fails here rather than at the suite's time-out.
        if (!WaitFor([&] { return ended.load(); }, 10000)) {
            fprintf(stderr, "the frame loop kept running without its window\n");
            _exit(1);
        }
    });
    int rc = app.RunMainLoop(0);
    ended = true;
    auto took = std::chrono::steady_clock::now() - destroyedAt;
    destroyer.join();
    EXPECT_EQ(rc, 1);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
    EXPECT_EQ(app.quits.load(), 0);
    EXPECT_FALSE(app.HasWindow());
    EXPECT_TRUE(Logged("the window was destroyed by another client"));
    owned.reset();
    int errors = 0;
    std::string lines;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        for (const std::string& line : g_log) {
            if (line.rfind("X error:", 0) == 0) {
                ++errors;
                lines += line + "\n";
            }
        }
    }
    EXPECT_LE(errors, 4) << "one line for the destruction, at most a few for the frames in flight:\n" << lines;
}

TEST_F(X11WindowTest, LosingTheDisplayEndsTheLoopButNotTheProcess) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 100, 0, "lost"));
    std::thread killer([&] {
        EXPECT_TRUE(WaitFor([&] { return app.loops.load() > 0; }));
        // The server closes the application's connection, as when the display goes away.
        Shell("xkill -id " + app.WindowId() + " > /dev/null");
    });
    int rc = app.RunMainLoop(0);
    killer.join();
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(Logged("the connection to the display was lost"));
    EXPECT_EQ(app.quits.load(), 0);
}

TEST_F(X11WindowTest, DefaultHandlerGetsThePathAsItsOwnArgumentWithoutAShell) {
    std::string dir = testing::TempDir() + "handler-" + std::to_string(getpid());
    Shell("mkdir -p '" + dir + "'");
    std::string script = dir + "/xdg-open";
    {
        std::ofstream f(script);
        f << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << dir << "/args.tmp'\nmv '" << dir << "/args.tmp' '" << dir
          << "/args'\n";
    }
    Shell("chmod +x '" + script + "'");
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    const std::string path = dir + "/it's \"quoted\" $(touch " + dir + "/pwned) `touch " + dir + "/pwned2`; x.txt";
    EXPECT_TRUE(GameApplication::OpenInDefaultHandler(String::FromChars(path.data(), i32(path.size()))));
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(WaitFor([&] { return access((dir + "/args").c_str(), F_OK) == 0; }));
    std::ifstream in(dir + "/args");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "1\n" + path + "\n");
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/pwned2").c_str(), F_OK), 0);
    setenv("PATH", "/nonexistent-folder", 1);
    EXPECT_FALSE(GameApplication::OpenInDefaultHandler(String("x")));
    setenv("PATH", oldPath.c_str(), 1);
}

// Where the context copies a part of its back buffer, a frame shows only the area it
// names, nothing for an empty one, and the back buffer keeps its picture from frame to
// frame; a window mapped again asks once for a whole frame.
TEST_F(X11WindowTest, APresentedAreaShowsOnlyThatPartAndTheBackBufferKeepsItsPicture) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 150, GameApplication::kOpenGL | GameApplication::kOnDemandDrawing |
                                               GameApplication::kDrawUnfocused,
                                 "areas"));
    ASSERT_TRUE(app.CanPresentArea()) << "the software driver copies parts of its back buffer";
    app.SetTargetFps(60);
    app.updateDelay = GameApplication::kNoUpdateDue;
    // The script's step for each frame: a clear of the colour over the scissor (empty: all),
    // then the area shown (w < 0: none set).
    struct Step {
        u8 colour[4];
        Rect scissor;
        i32 area[4];
    };
    std::mutex mutex;
    std::vector<Step> steps;
    app.FrameCallback() = [&](f32) {
        if (!app.IsFrameDrawn())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if (steps.empty())
            return;
        const Step s = steps.front();
        steps.erase(steps.begin());
        RenderDevice* device = app.GetRenderDevice();
        device->SetViewport(Rect{0, 0, 200, 150});
        device->SetScissor(s.scissor);
        device->SetClearColor(s.colour);
        device->Clear(1);
        device->SetScissor(Rect{0, 0, 0, 0});
        if (s.area[2] >= 0)
            app.SetPresentArea(s.area[0], s.area[1], s.area[2], s.area[3]);
    };
    const u32 kTeal = 0x008080, kRed = 0xFF0000;
    // At (20, 30) inside the area, (50, 100) cleared but outside it, (150, 100) never cleared
    // after the first frame.
    struct Seen {
        u32 inside, cleared, outside;
        u64 presented;
    };
    std::vector<Seen> seen;
    bool wholeAfterRemap = false, wholeOnce = false;
    app.RunScript([&] {
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        const Window ours = Window(app.GetWindowId());
        auto frame = [&](const Step& s) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                steps = {s, Step{{0, 0, 255, 255}, Rect{0, 0, 1, 1}, {0, 0, 0, 0}}};
            }
            // The request's second frame clears a corner pixel blue and shows nothing.
            app.PostToMainThread([&app] { app.RequestRedraw(); });
            WaitFor([&] {
                std::lock_guard<std::mutex> lock(mutex);
                return steps.empty();
            });
            app.Sync();
            seen.push_back(Seen{PixelOf(d, ours, 20, 30), PixelOf(d, ours, 50, 100), PixelOf(d, ours, 150, 100),
                                app.GetPresentedFrames()});
        };
        // Whole and teal; red over the left half, shown in a part of it only; then nothing
        // cleared, all shown.
        frame(Step{{0, 128, 128, 255}, Rect{0, 0, 0, 0}, {0, 0, 200, 150}});
        frame(Step{{255, 0, 0, 255}, Rect{0, 0, 100, 150}, {10, 20, 30, 40}});
        frame(Step{{0, 0, 0, 0}, Rect{0, 0, 1, 1}, {0, 0, 200, 150}});
        app.Sync();
        app.PostToMainThread([&app] { app.TakeWholeFrameNeeded(); });
        XUnmapWindow(d, ours);
        XMapWindow(d, ours);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app.PostToMainThread([&] {
            wholeAfterRemap = app.TakeWholeFrameNeeded();
            wholeOnce = !app.TakeWholeFrameNeeded();
        });
        app.Sync();
        XCloseDisplay(d);
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].inside, kTeal);
    EXPECT_EQ(seen[0].outside, kTeal);
    EXPECT_EQ(seen[1].inside, kRed) << "the area is shown";
    EXPECT_EQ(seen[1].cleared, kTeal) << "only the area";
    EXPECT_EQ(seen[1].presented, seen[0].presented + 1) << "an empty area shows nothing";
    // The third frame clears only a corner pixel and shows the whole back buffer, which kept
    // the picture of the frames before it.
    EXPECT_EQ(seen[2].inside, kRed);
    EXPECT_EQ(seen[2].cleared, kRed);
    EXPECT_EQ(seen[2].outside, kTeal);
    EXPECT_TRUE(wholeAfterRemap);
    EXPECT_TRUE(wholeOnce);
}

// Shown by copies, a window made larger or smaller is filled by the frames after it, in
// its new size (the driver sizes its buffers again only at a swap).
TEST_F(X11WindowTest, AResizedWindowIsFilledWhileFramesAreShownByCopies) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 150, GameApplication::kOpenGL | GameApplication::kOnDemandDrawing |
                                               GameApplication::kDrawUnfocused,
                                 "resized"));
    ASSERT_TRUE(app.CanPresentArea());
    app.SetTargetFps(60);
    app.updateDelay = GameApplication::kNoUpdateDue;
    std::atomic<int> wholeNeeded{0};
    app.FrameCallback() = [&app, &wholeNeeded](f32) {
        if (!app.IsFrameDrawn())
            return;
        wholeNeeded += app.TakeWholeFrameNeeded() ? 1 : 0;
        RenderDevice* device = app.GetRenderDevice();
        device->SetViewport(Rect{0, 0, app.GetWidth(), app.GetHeight()});
        const u8 teal[4] = {0, 128, 128, 255};
        device->SetClearColor(teal);
        device->Clear(1);
        app.SetPresentArea(0, 0, app.GetWidth(), app.GetHeight());
    };
    const u32 kTeal = 0x008080;
    struct Seen {
        i32 width;
        u32 corner;
        int wholeNeeded;
    };
    std::vector<Seen> seen;
    app.RunScript([&] {
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        const Window ours = Window(app.GetWindowId());
        for (const auto& size : {std::pair<int, int>{320, 240}, std::pair<int, int>{120, 100}}) {
            const int before = wholeNeeded.load();
            XResizeWindow(d, ours, unsigned(size.first), unsigned(size.second));
            XSync(d, False);
            WaitFor([&] { return app.GetWidth() == size.first && app.GetHeight() == size.second; });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            app.Sync();
            seen.push_back(Seen{app.GetWidth(), PixelOf(d, ours, size.first - 2, size.second - 2),
                                wholeNeeded.load() - before});
        }
        XCloseDisplay(d);
    });
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.corner, kTeal) << s.width << " wide: the far corner is drawn";
        EXPECT_GE(s.wholeNeeded, 1) << s.width << " wide: the frame after the swap is whole";
    }
}

// Before a window's context is made, a process that may use two processors or fewer asks
// the software renderer to rasterise on the drawing thread ("LP_NUM_THREADS" 0); with more
// processors, or with a value already set, the variable stays as it was.
TEST_F(X11WindowTest, OnTwoProcessorsTheSoftwareRendererRasterisesOnTheDrawingThread) {
    const char* kVariable = "LP_NUM_THREADS";
    const char* original = getenv(kVariable);
    const std::string kept = original ? original : "";
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    const cpu_set_t two = FirstProcessors(all, 2), three = FirstProcessors(all, 3);
    struct Row {
        const char* name;
        const cpu_set_t* cpus;
        const char* before;  // null: unset
        const char* after;
    };
    std::vector<Row> rows = {{"two processors", &two, nullptr, "0"}, {"a value set", &two, "3", "3"}};
    // Only a process allowed more than two processors has the case.
    if (CPU_COUNT(&all) > 2)
        rows.push_back({"three processors", &three, nullptr, nullptr});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), row.cpus), 0);
        if (row.before)
            setenv(kVariable, row.before, 1);
        else
            unsetenv(kVariable);
        {
            RecordingApp app;
            EXPECT_TRUE(app.InitWithSize(64, 48, GameApplication::kOpenGL, "threads"));
        }
        const char* value = getenv(kVariable);
        if (row.after)
            EXPECT_STREQ(value, row.after);
        else
            EXPECT_EQ(value, nullptr);
    }
    sched_setaffinity(0, sizeof(all), &all);
    if (original)
        setenv(kVariable, kept.c_str(), 1);
    else
        unsetenv(kVariable);
}

std::atomic<int> s_copyTestFinishes{0};
void (*s_copyTestRealFinish)() = nullptr;
void CountCopyTestFinish() {
    ++s_copyTestFinishes;
    s_copyTestRealFinish();
}

// With kFinishBeforeSwap, a swapped frame is finished first and a frame shown by a copy is
// not (the copy shows the finished frame: its pixels are on screen when EndFrame returns);
// the copied frame is followed by one empty draw, the swapped one by none.
TEST_F(X11WindowTest, AFrameShownByACopyIsNotFinishedFirstAndAnEmptyDrawFollowsIt) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 150, GameApplication::kOpenGL | GameApplication::kOnDemandDrawing |
                                               GameApplication::kDrawUnfocused | GameApplication::kFinishBeforeSwap,
                                 "copies"));
    ASSERT_TRUE(app.CanPresentArea());
    app.SetTargetFps(60);
    app.updateDelay = GameApplication::kNoUpdateDue;
    s_copyTestRealFinish = GL::glFinish;
    GL::glFinish = &CountCopyTestFinish;
    // What each frame's EndFrame did, read at the start of the frame after it.
    struct After {
        int finishes;
        u32 drawCalls;
        bool copied;  // the frame asked for a copy
    };
    std::mutex mutex;
    std::vector<After> after;
    std::atomic<bool> copies{false};
    int lastMode = -1;  // the last frame's copies, -1 before the first
    std::atomic<u32> colour{0};
    app.FrameCallback() = [&](f32) {
        if (!app.IsFrameDrawn())
            return;
        RenderDevice* device = app.GetRenderDevice();
        RenderStats stats;
        device->GetStats(stats);
        {
            std::lock_guard<std::mutex> lock(mutex);
            const int finishes = s_copyTestFinishes.exchange(0);
            if (lastMode >= 0)
                after.push_back(After{finishes, stats.drawCalls, lastMode == 1});
            lastMode = copies.load() ? 1 : 0;
        }
        device->ResetStats();
        device->SetViewport(Rect{0, 0, 200, 150});
        const u32 c = colour.load();
        const u8 rgba[4] = {u8(c >> 16), u8(c >> 8), u8(c), 255};
        device->SetClearColor(rgba);
        device->Clear(1);
        if (copies.load())
            app.SetPresentArea(0, 0, 200, 150);
    };
    std::vector<u32> shown;
    app.RunScript([&] {
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        const Window ours = Window(app.GetWindowId());
        // A frame of the colour, then the pixel another client reads once it was shown.
        auto frame = [&](u32 c) {
            colour = c;
            const u64 before = app.GetPresentedFrames();
            app.PostToMainThread([&app] { app.RequestRedraw(); });
            WaitFor([&] { return app.GetPresentedFrames() > before; });
            app.Sync();
            shown.push_back(PixelOf(d, ours, 100, 75));
        };
        frame(0x800000);
        copies = true;
        // The first copied frame is swapped (the buffers take the window's size) and asks
        // for a whole one, which is copied.
        frame(0x008000);
        app.Sync();
        frame(0x000080);
        frame(0x008080);
        frame(0x404040);
        XCloseDisplay(d);
    });
    GL::glFinish = s_copyTestRealFinish;
    // The frames before copies were asked for are swapped, and so is the first one asked
    // to be copied; the last two are copied.
    ASSERT_GE(after.size(), 4u);
    bool beforeFirstCopied = true;
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        if (!after[i].copied || beforeFirstCopied) {
            beforeFirstCopied = !after[i].copied;
            EXPECT_EQ(after[i].finishes, 1);
            EXPECT_EQ(after[i].drawCalls, 0u);
        } else if (i + 2 >= after.size()) {
            EXPECT_EQ(after[i].finishes, 0);
            EXPECT_EQ(after[i].drawCalls, 1u);
        }
    }
    const std::vector<u32> expected = {0x800000, 0x008000, 0x000080, 0x008080, 0x404040};
    EXPECT_EQ(shown, expected);
}

}  // namespace
