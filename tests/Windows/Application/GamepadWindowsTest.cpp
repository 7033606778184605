#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "Application/GameApplication.h"
#include "Application/Gamepad.h"

// The pad thread over the tests' XInput (tests/Windows/tools/PadReplay.cpp, built as
// xinput1_4.dll beside the program). The engine loads system libraries from the system
// folder only; loading the replay library first by its path makes it the process's
// xinput1_4.dll.

namespace {

using SetFunction = void(WINAPI*)(DWORD, BOOL, WORD, BYTE, BYTE, SHORT, SHORT);
using VibrationFunction = LONG(WINAPI*)(DWORD, WORD*, WORD*);

class PadApp : public GameApplication {
public:
    std::vector<std::string> notices;
    std::vector<InputEvent> events;
    void OnGamepadConnected(i32 pad) override { notices.push_back("connected " + std::to_string(pad)); }
    void OnGamepadDisconnected(i32 pad) override { notices.push_back("disconnected " + std::to_string(pad)); }
    template <class F>
    bool Pump(F condition, int timeoutMs = 5000) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            DrainMainThreadQueue();
            if (condition())
                return true;
            Sleep(10);
        }
        return false;
    }
};

template <class F>
F Replay(const char* name) {
    HMODULE module = GetModuleHandleA("xinput1_4.dll");
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

TEST(GamepadWindowsTest, PadStatesArriveAndRumbleAndUnpluggingAreNoticed) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\')
        --n;
    lstrcpyW(path + n, L"xinput1_4.dll");
    ASSERT_NE(LoadLibraryW(path), nullptr);
    PadApp app;
    Gamepad* pad = app.GetGamepad();
    pad->OnEvent = [&](const InputEvent& e) { app.events.push_back(e); };
    app.SetGamepadPolling(true);
    SetFunction set = Replay<SetFunction>("PadReplaySet");
    VibrationFunction vibration = Replay<VibrationFunction>("PadReplayVibration");
    ASSERT_TRUE(set && vibration);

    // A trigger at 128 of 255 sets its button, 127 does not.
    set(2, TRUE, WORD(Gamepad::kA), 128, 127, 32767, -32768);
    ASSERT_TRUE(app.Pump([&] { return pad->GetConnectedMask() == 4u && !app.events.empty(); }));
    EXPECT_EQ(app.notices, (std::vector<std::string>{"connected 2"}));
    InputEvent e = app.events.back();
    EXPECT_EQ(e.pad, 2u);
    EXPECT_EQ(e.buttons, Gamepad::kA | Gamepad::kLeftTrigger);
    EXPECT_EQ(e.changedButtons, e.buttons);
    EXPECT_FLOAT_EQ(e.leftX, 1.0f);
    EXPECT_FLOAT_EQ(e.leftY, -1.0f);

    // The same state under a new packet number posts nothing new.
    size_t count = app.events.size();
    set(2, TRUE, WORD(Gamepad::kA), 128, 127, 32767, -32768);
    Sleep(100);
    app.DrainMainThreadQueue();
    EXPECT_EQ(app.events.size(), count);

    // Scaled by "i_gamepad_vibration" (0.5 by default), rounded, clamped.
    pad->SetVibration(2, 0.5f, 2.0f);
    WORD left = 0, right = 0;
    ASSERT_TRUE(app.Pump([&] { return vibration(2, &left, &right) > 0; }));
    EXPECT_EQ(left, 16384);
    EXPECT_EQ(right, 65535);

    app.notices.clear();
    set(2, FALSE, 0, 0, 0, 0, 0);
    ASSERT_TRUE(app.Pump([&] { return pad->GetConnectedMask() == 0u; }));
    app.Pump([] { return false; }, 200);
    EXPECT_EQ(app.notices, (std::vector<std::string>{"disconnected 2"}));
    app.SetGamepadPolling(false);
}
