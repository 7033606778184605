#pragma once

// Support for the tests that run the application against the virtual X server that
// tests/with-display.sh starts for each case: a recording application whose frame loop
// runs on the test's thread while a script drives it from another thread with xdotool,
// xclip and a second X connection of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Application/GameApplication.h"
#include "Application/KeyCodes.h"

namespace x11test {

// Runs a shell command line (tests only) and returns what it wrote to stdout.
std::string Shell(const std::string& command, int* status = nullptr);
// Polls until the condition holds; false after the time-out.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);
// Whether a display is set: every test here needs one and fails without it.
void RequireDisplay();

// The log's messages: TakeLine, registered as a log callback, appends each to g_log under
// g_logMutex (other threads log too).
inline std::vector<std::string> g_log;
inline std::mutex g_logMutex;
inline void TakeLine(u32, const String& message) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(message.CStr());
}

class RecordingApp : public GameApplication {
public:
    std::atomic<int> loops{0};
    std::atomic<int> updates{0};
    std::atomic<int> drawn{0};
    std::atomic<int> closeRequests{0};
    std::atomic<int> quits{0};
    std::atomic<bool> allowClose{true};
    std::atomic<bool> focused{false};
    // What GetUpdateDelay answers (the base's 0 keeps the frame rate).
    std::atomic<f32> updateDelay{0.0f};
    // While set, every frame hook call is written down as "step <dt in ms>".
    std::atomic<bool> recordSteps{false};

    void OnKey(i32 code, bool down) override;
    void OnChar(u32 codePoint) override;
    void OnMouseButton(u32 button, bool down) override;
    void OnMouseWheelSteps(i32 steps) override;
    void OnFocusChanged(bool f) override { focused = f; }
    void OnAfterFrame(f64, f64) override { ++loops; }
    void UpdateFrame(f32 dt) override;
    f32 GetUpdateDelay() override { return updateDelay.load(); }
    bool CanClose() override {
        ++closeRequests;
        return allowClose.load();
    }
    void OnQuit() override { ++quits; }
    void OnFilesDropped(const Array<String>& paths) override;

    std::vector<std::string> TakeEvents();
    // The events so far without taking them.
    std::vector<std::string> Events();
    std::vector<std::vector<std::string>> TakeDrops();

    // From the script thread: returns once the loop has handled everything the server
    // had sent before the call (two queue drains later).
    void Sync();
    // Runs the frame loop on this thread while the script runs on another; once the
    // script returns the window is asked to close. Returns the loop's result.
    int RunScript(const std::function<void()>& script);
    std::string WindowId() const { return std::to_string(GetWindowId()); }
    // Focuses the window (no window manager runs here) and waits for the focus to arrive.
    void Focus();

private:
    void Add(const std::string& s);
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::vector<std::string>> m_drops;
};

}  // namespace x11test
