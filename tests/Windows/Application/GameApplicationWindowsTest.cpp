/*
 * Feeds made-up keyboard events through the application's two input steps and logs what comes out
 * at the key callback, so a key missing from the log was consumed on the way. A second test
 * compares the cursor table with the system's predefined cursors.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "Application/GameApplication.h"
#include "Application/KeyCodes.h"
#include "Application/Platform/WindowsRules.h"

// The Windows bodies of the application's portable rules, without a window.

namespace {

class KeyApp : public GameApplication {
public:
    std::vector<std::string> keys;
    void OnKey(i32 code, bool down) override { keys.push_back(std::to_string(code) + (down ? " down" : " up")); }
    void Key(i32 code, bool down) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyCode = u32(code);
        e.down = down;
        // The same event object goes through both steps in this order, so whatever preprocessing
        // changes in it is what handling sees.
        PreprocessInputEvent(e);
        HandleInputEvent(e);
    }
};

using Keys = std::vector<std::string>;

}  // namespace

TEST(GameApplicationWindowsTest, AltEnterTogglesFullscreenAndControlEnterIsAKey) {
    KeyApp app;
    app.Key(Input::kKeyAlt, true);
    app.Key(Input::kKeyEnter, true);
    // The numeric pad's Enter is swallowed like the main one: between "3 down" and "3 up" (Alt)
    // the expected log holds no entry.
    app.Key(Input::kKeyNumEnter, true);
    app.Key(Input::kKeyAlt, false);
    app.Key(Input::kKeyControl, true);
    app.Key(Input::kKeyEnter, true);
    app.Key(Input::kKeyEnter, false);
    app.Key(Input::kKeyControl, false);
    EXPECT_EQ(app.keys, (Keys{"3 down", "3 up", "2 down", "13 down", "13 up", "2 up"}))
        << "Alt+Enter is the fullscreen shortcut on Windows; Control+Enter reaches the application";
}

TEST(GameApplicationWindowsTest, CursorShapesAreTheSystemHeadersCursors) {
    const LPCWSTR shapes[] = {IDC_ARROW,  IDC_CROSS,  IDC_IBEAM,    IDC_HAND,
                              IDC_SIZEWE, IDC_SIZENS, IDC_SIZENESW, IDC_SIZENWSE};
    for (i32 id = 0; id < 8; ++id) {
        // The IDC_ values are small integers cast to string pointers, not text, so they are
        // compared as numbers and never read as strings.
        EXPECT_EQ(uintptr_t(WindowsRules::CursorResource(id)), reinterpret_cast<uintptr_t>(shapes[id])) << id;
        EXPECT_NE(LoadCursorW(nullptr, MAKEINTRESOURCEW(WindowsRules::CursorResource(id))), nullptr) << id;
    }
}
