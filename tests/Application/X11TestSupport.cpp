/*
 * Implements the shell and polling helpers and the recording application that the X11 tests share.
 * Input hooks turn each call into a line of text and drops into lists of paths, both kept under
 * one mutex because the loop's thread writes them while the script's thread takes them. RunScript
 * ties the two threads together: the loop runs on the caller's thread, and the script reaches it
 * through PostToMainThread and waits with Sync or WaitFor.
 */
#include "tests/Application/X11TestSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

namespace x11test {

std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    // pclose returns a wait status, not the exit code: a command that exits with 3 gives 3 here,
    // one ended by a signal gives -1.
    int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so it is tried at least once even with a time-out
    // of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void RequireDisplay() {
    const char* display = getenv("DISPLAY");
    // A failed ASSERT leaves only this function, so the calling SetUp runs on; gtest then skips
    // the test body.
    ASSERT_TRUE(display && *display) << "no display: these tests run under tests/with-display.sh";
}

void RecordingApp::Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(s);
}

void RecordingApp::OnKey(i32 code, bool down) {
    u32 mods = 0;
    for (i32 k = 1; k <= 4; ++k)
        mods |= IsKeyDown(k) ? Input::ModifierMask(k) : 0;
    Add("key " + std::to_string(code) + (down ? " down" : " up") + " mods " + std::to_string(mods));
}

void RecordingApp::OnChar(u32 codePoint) { Add("char " + std::to_string(codePoint)); }

void RecordingApp::OnMouseButton(u32 button, bool down) {
    Add("button " + std::to_string(button) + (down ? " down" : " up"));
}

void RecordingApp::OnMouseWheelSteps(i32 steps) { Add("steps " + std::to_string(steps)); }

void RecordingApp::UpdateFrame(f32 dt) {
    ++updates;
    // The time is cut to whole milliseconds: 0.0167 s is written as "step 16".
    if (recordSteps.load())
        Add("step " + std::to_string(int(dt * 1000.0f)));
    if (IsFrameDrawn())
        ++drawn;
    GameApplication::UpdateFrame(dt);
}

void RecordingApp::OnFilesDropped(const Array<String>& paths) {
    std::vector<std::string> list;
    for (const String& p : paths)
        list.emplace_back(p.CStr(), size_t(p.Length()));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drops.push_back(list);
}

// The swap empties the record under the lock, so an event lands either in this result or in the
// next one.
std::vector<std::string> RecordingApp::TakeEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_events);
    return out;
}

std::vector<std::string> RecordingApp::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<std::vector<std::string>> RecordingApp::TakeDrops() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::vector<std::string>> out;
    out.swap(m_drops);
    return out;
}

void RecordingApp::Sync() {
    std::atomic<bool> done{false};
    PostToMainThread([this, &done] { PostToMainThread([&done] { done = true; }); });
    EXPECT_TRUE(WaitFor([&] { return done.load(); })) << "the frame loop stopped draining its queue";
}

int RecordingApp::RunScript(const std::function<void()>& script) {
    // A failed ASSERT inside the script returns from the script alone, so the close request is
    // still posted and the loop can end. The join comes before the return, which keeps the
    // captured script alive and lets the caller read what it stored.
    std::thread scriptThread([this, &script] {
        EXPECT_TRUE(WaitFor([this] { return loops.load() > 0; })) << "the frame loop never ran";
        script();
        PostToMainThread([this] { RequestClose(); });
    });
    int rc = RunMainLoop(0);
    scriptThread.join();
    return rc;
}

void RecordingApp::Focus() {
    int status = 0;
    Shell("xdotool windowfocus --sync " + WindowId(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(WaitFor([this] { return focused.load(); })) << "the window never received the focus";
}

}  // namespace x11test
