// Figures of the application framework under a real X server (run it through
// tests/with-display.sh): time from process start to the first presented frame, CPU
// time of an idle window with on-demand drawing over ten seconds (first updated every
// frame period, as an application that does not say when it next needs an update; then
// waiting, as one that needs none), and the rate at which a burst of 10,000 synthetic key
// events is handled. The launch time comes from the
// environment (TESSARO_LAUNCH_NS, nanoseconds of the real-time clock), set by the shell
// that starts the program.

#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "Application/GameApplication.h"
#include "Core/Heap.h"

namespace {

u64 NowNs(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return u64(t.tv_sec) * 1000000000ull + u64(t.tv_nsec);
}

f64 CpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return f64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + f64(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class ProbeApp : public GameApplication {
public:
    std::atomic<u64> handledKeys{0};
    u64 firstKeyNs = 0;
    u64 lastKeyNs = 0;
    u64 firstFrameNs = 0;
    std::atomic<int> phase{0};
    f64 idleCpu = 0.0;
    f64 waitingCpu = 0.0;
    std::atomic<f32> updateDelay{0.0f};
    u64 sendStartNs = 0;

    f32 GetUpdateDelay() override { return updateDelay.load(); }

    void EndFrame() override {
        GameApplication::EndFrame();
        if (!firstFrameNs && GetPresentedFrames() > 0)
            firstFrameNs = NowNs(CLOCK_REALTIME);
    }
    bool HandleInputEvent(const InputEvent& e) override {
        if (e.type == InputEvent::kKeyboard && e.keyboardKind == InputEvent::kKey) {
            u64 n = ++handledKeys;
            u64 now = NowNs(CLOCK_MONOTONIC);
            if (n == 1)
                firstKeyNs = now;
            lastKeyNs = now;
        }
        return GameApplication::HandleInputEvent(e);
    }
};

void SendKeys(u64 window, int count) {
    Display* d = XOpenDisplay(nullptr);
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym("a"));
    for (int i = 0; i < count; ++i) {
        XEvent e{};
        e.xkey.type = (i & 1) ? KeyRelease : KeyPress;
        e.xkey.display = d;
        e.xkey.window = Window(window);
        e.xkey.root = DefaultRootWindow(d);
        e.xkey.keycode = code;
        e.xkey.same_screen = True;
        XSendEvent(d, Window(window), True, KeyPressMask | KeyReleaseMask, &e);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace

int main() {
    Heap::EnableWipe();
    const char* launch = getenv("TESSARO_LAUNCH_NS");
    ProbeApp app;
    if (!app.InitWithSize(800, 600, GameApplication::kOpenGL | GameApplication::kOnDemandDrawing | GameApplication::kDrawUnfocused,
                           "Tessaro probe")) {
        fprintf(stderr, "no window\n");
        return 1;
    }
    app.SetTargetFps(60);
    const int kKeys = 10000;
    std::thread script([&] {
        while (app.firstFrameNs == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Ten seconds of an idle window: drawn on demand (as the editor is), and nothing asks
        // for a redraw.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        f64 before = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        app.idleCpu = CpuSeconds() - before;
        app.updateDelay = GameApplication::kNoUpdateDue;
        app.PostToMainThread([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        before = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        app.waitingCpu = CpuSeconds() - before;
        app.sendStartNs = NowNs(CLOCK_MONOTONIC);
        SendKeys(app.GetWindowId(), kKeys);
        while (app.handledKeys.load() < u64(kKeys))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app.PostToMainThread([&app] { app.RequestClose(); });
    });
    app.RunMainLoop(0);
    script.join();
    if (launch)
        printf("time to first frame: %.1f ms (from process start)\n", f64(app.firstFrameNs - strtoull(launch, nullptr, 10)) / 1e6);
    printf("idle CPU, updated every frame period: %.3f s over 10 s = %.2f%% of one core\n", app.idleCpu,
           app.idleCpu * 10.0);
    printf("idle CPU, waiting for events: %.3f s over 10 s = %.2f%% of one core\n", app.waitingCpu,
           app.waitingCpu * 10.0);
    f64 span = f64(app.lastKeyNs - app.firstKeyNs) / 1e9;
    printf("key events: %d handled in %.1f ms = %.0f events/s\n", kKeys, span * 1e3, span > 0 ? f64(kKeys) / span : 0.0);
    f64 whole = f64(app.lastKeyNs - app.sendStartNs) / 1e9;
    printf("key events end to end (sent by another client, handled here): %.1f ms = %.0f events/s\n", whole * 1e3,
           whole > 0 ? f64(kKeys) / whole : 0.0);
    return 0;
}
