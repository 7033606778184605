/*
 * Drives a GameApplication by direct calls, with no window, and checks which notifications come
 * out. A recording subclass turns them into short texts; input passes through PreprocessInputEvent
 * and then HandleInputEvent, and the tests compare the whole list, so a missing, extra or
 * misplaced notification fails. Other tests cover frame pacing, bound callbacks and the log lines
 * of modules starting and stopping. The last test takes Core down for the whole process and brings
 * it up again at its end, for whatever runs after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/GameApplication.h"
#include "Application/KeyCodes.h"
#include "Core/Core.h"
#include "Core/Log.h"

namespace {

// Records the notifications of the base class as short texts.
class EventRecordingApp : public GameApplication {
public:
    // In order of arrival. Tests clear it between phases so that a comparison covers the latest
    // phase alone.
    std::vector<std::string> events;

    // IsKeyRepeat() takes no key and speaks of the press being handled, so it has to be read here,
    // inside the notification.
    void OnKey(i32 code, bool down) override {
        Add("key " + std::to_string(code) + (down ? " down" : " up") + (IsKeyRepeat() ? " repeat" : ""));
    }
    void OnChar(u32 c) override { Add("char " + std::to_string(c)); }
    void OnMouseButton(u32 b, bool down) override { Add("button " + std::to_string(b) + (down ? " down" : " up")); }
    void OnMouseMove(i32 x, i32 y) override { Add("move " + std::to_string(x) + " " + std::to_string(y)); }
    // std::to_string prints a float with six decimals, so a delta of 0.5 is recorded as "wheel
    // 0.500000".
    void OnMouseWheel(f32 d) override { Add("wheel " + std::to_string(d)); }
    void OnMouseWheelSteps(i32 s) override { Add("steps " + std::to_string(s)); }
    void OnFocusChanged(bool f) override { Add(f ? "focus" : "blur"); }
    void OnGamepadButton(i32 pad, u32 b, bool p) override {
        Add("pad " + std::to_string(pad) + " button " + std::to_string(b) + (p ? " down" : " up"));
    }
    // A centred stick adds nothing, so expected lists name just the sticks a test has moved.
    void OnGamepadStick(i32 pad, i32 stick, f32 x, f32 y) override {
        if (x != 0 || y != 0)
            Add("pad " + std::to_string(pad) + " stick " + std::to_string(stick));
    }
    void OnPointer(u32 i, u32 x, u32 y, bool p) override {
        Add("pointer " + std::to_string(i) + " " + std::to_string(x) + "," + std::to_string(y) + (p ? " down" : " up"));
    }
    void OnPointerMove(u32 i, u32 x, u32 y) override {
        Add("pointer " + std::to_string(i) + " " + std::to_string(x) + "," + std::to_string(y) + " moved");
    }

    // Takes the event by value: preprocessing may set its repeat mark, and the caller's event must
    // stay as it was to be fed again, as the mouse test does. Preprocessing comes first because
    // the handlers rely on that mark.
    void Feed(InputEvent e) {
        PreprocessInputEvent(e);
        HandleInputEvent(e);
    }
    // The default raw index of -1 lies outside 0..255, so tests that don't care about raw keys
    // leave that table untouched.
    void Key(i32 code, bool down, bool repeat = false, i32 raw = -1) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyCode = u32(code);
        e.down = down;
        e.repeat = repeat;
        e.rawKey = raw;
        Feed(e);
    }

private:
    void Add(const std::string& s) { events.push_back(s); }
};

using Events = std::vector<std::string>;

// The second press of 65 is dropped because the key is already down. Alt (3) and Control (2) are
// still reported themselves; just the F4 and Enter keys pressed under them are swallowed.
TEST(GameApplicationTest, KeyStateRulesForCloseAndFullscreenShortcuts) {
    EventRecordingApp app;
    app.Key(Input::kKeyAlt, true);
    app.Key(Input::kKeyF4, true);
    app.Key(Input::kKeyF4, false);
    app.Key(Input::kKeyAlt, false);
    app.Key(Input::kKeyControl, true);
    app.Key(Input::kKeyEnter, true);
    app.Key(Input::kKeyNumEnter, true);
    app.Key(Input::kKeyControl, false);
    app.Key(0, true);
    app.Key(65, true);
    app.Key(65, true);
    app.Key(65, false);
    EXPECT_EQ(app.events, (Events{"key 3 down", "key 3 up", "key 2 down", "key 2 up", "key 65 down", "key 65 up"}))
        << "Alt+F4 and Control+Enter never reach OnKey; code 0 and repeated states are ignored";
    EXPECT_FALSE(app.IsKeyDown(Input::kKeyF4));
    EXPECT_FALSE(app.IsKeyDown(0));
}

// The platform layer marks auto-repeated presses; OnKey sees the mark of its own event only.
TEST(GameApplicationTest, AutoRepeatMarkReachesOnKeyForThatPressOnly) {
    EventRecordingApp app;
    app.Key(Input::kKeyA, true);
    app.Key(Input::kKeyA, false);
    // The release just before makes this a change from up to down, so OnKey is called, and it sees
    // the mark that the event brought with it.
    app.Key(Input::kKeyA, true, true);
    app.Key(Input::kKeyA, false);
    app.Key(Input::kKeyA + 1, true);
    EXPECT_EQ(app.events, (Events{"key 65 down", "key 65 up", "key 65 down repeat", "key 65 up", "key 66 down"}));
    EXPECT_FALSE(app.IsKeyRepeat());
}

// A press with no release since the last one (the window system repeating without
// releases) is marked before any handler sees it; fresh presses and releases are not.
TEST(GameApplicationTest, PressOfAKeyStillDownIsMarkedARepeat) {
    EventRecordingApp app;
    struct Step {
        i32 code;
        bool down;
        // The mark expected in the event after PreprocessInputEvent, before it is handled.
        bool expectRepeat;
    };
    const Step steps[] = {
        {Input::kKeyS, true, false}, {Input::kKeyS, true, true},  {Input::kKeyO, true, false},
        {Input::kKeyS, false, false}, {Input::kKeyS, true, false}, {Input::kKeyS, true, true},
    };
    for (const Step& step : steps) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyCode = u32(step.code);
        e.down = step.down;
        // Called apart from HandleInputEvent, because Feed works on a copy of its own and the mark
        // could not be read in between.
        app.PreprocessInputEvent(e);
        EXPECT_EQ(e.repeat != 0, step.expectRepeat) << step.code << (step.down ? " down" : " up");
        app.HandleInputEvent(e);
    }
    // Six steps leave four entries: the two marked presses find S (83) already down and never
    // reach OnKey. Pressing O (79) in between does not affect the state of S.
    EXPECT_EQ(app.events, (Events{"key 83 down", "key 79 down", "key 83 up", "key 83 down"}));
}

TEST(GameApplicationTest, LosingFocusReleasesHeldKeysAndButtons) {
    EventRecordingApp app;
    // The application needs the focus before it can lose it, since setting an unchanged focus does
    // nothing.
    app.SetFocused(true);
    app.Key(Input::kKeyShift, true);
    app.Key(70, true);
    InputEvent b = InputEvent::Cleared();
    b.type = InputEvent::kMouse;
    b.mouseKind = InputEvent::kMouseButton;
    b.button = InputEvent::kButtonRight;
    b.pressed = 1;
    app.Feed(b);
    // Drops the entries of the presses, so that what follows shows just the releases made by the
    // loss of focus.
    app.events.clear();
    app.SetFocused(false);
    // The button is released first, then the keys, and the focus notice comes last, so a handler
    // of OnFocusChanged already finds nothing held.
    EXPECT_EQ(app.events, (Events{"button 2 up", "key 1 up", "key 70 up", "blur"}));
    EXPECT_FALSE(app.IsKeyDown(70));
    EXPECT_FALSE(app.IsMouseButtonDown(2));
    app.events.clear();
    app.SetFocused(false);
    EXPECT_TRUE(app.events.empty()) << "an unchanged focus notifies nothing";
}

// The platform's own key indices are kept apart from the key codes: a key without a code
// still counts, indices outside 0..255 are ignored, and losing the focus forgets them all.
TEST(GameApplicationTest, RawKeysFollowTheirOwnIndices) {
    EventRecordingApp app;
    app.SetFocused(true);
    app.Key(65, true, false, 0x41);
    app.Key(0, true, false, 0xFF);
    app.Key(66, true, false, 300);
    app.Key(67, true, false, -1);
    EXPECT_TRUE(app.IsRawKeyDown(0x41));
    EXPECT_TRUE(app.IsRawKeyDown(0xFF)) << "a key without a code";
    // 0x42 and 0x43 are 66 and 67, the codes of the two keys fed with unusable raw indices. They
    // must read as up, which shows that a key code is never used in place of a raw index.
    for (i32 index : {-1, 0, 0x42, 0x43, 256, 300})
        EXPECT_FALSE(app.IsRawKeyDown(index)) << index;
    app.Key(65, false, false, 0x41);
    EXPECT_FALSE(app.IsRawKeyDown(0x41));
    EXPECT_TRUE(app.IsRawKeyDown(0xFF));
    app.SetFocused(false);
    EXPECT_FALSE(app.IsRawKeyDown(0xFF)) << "its release goes to another window";
}

TEST(GameApplicationTest, MouseEventsRoundPositionsAndGatherWheelSteps) {
    EventRecordingApp app;
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kMouse;
    e.mouseKind = InputEvent::kMousePosition;
    e.x = 10.5;
    e.y = -10.5;
    app.Feed(e);
    // Halves round away from zero: 10.5 gives 11 and -10.5 gives -11. Truncation, or rounding
    // halves to even, would give 10 and -10.
    EXPECT_EQ(app.GetMouseX(), 11);
    EXPECT_EQ(app.GetMouseY(), -11);
    e.mouseKind = InputEvent::kMouseWheel;
    e.wheelDelta = 0.5f;
    app.Feed(e);
    // The first half step is kept, and this second one completes a whole step: 0.5 + 0.5 = 1,
    // hence "steps 1". The later -2.5 gives -2, cut towards zero. The event still holds its
    // position, yet wheel events add no "move".
    app.Feed(e);
    e.wheelDelta = -2.5f;
    app.Feed(e);
    EXPECT_EQ(app.events, (Events{"move 11 -11", "wheel 0.500000", "wheel 0.500000", "steps 1", "wheel -2.500000",
                                  "steps -2"}));
}

TEST(GameApplicationTest, KeyToCharacterTable) {
    struct Case {
        i32 code;
        bool shift;
        u32 ch;  // 0: none
    };
    // Letter codes are the capital letters of ASCII, so 65 gives 'a' without Shift. Number pad
    // keys ignore Shift: 130 is '6' either way, and 139, its Enter, gives 13 like the main one.
    // Keys such as F1 (112) and Delete (99) make no character.
    const Case cases[] = {
        {50, false, '2'}, {50, true, '@'},  {48, true, ')'},   {65, false, 'a'}, {90, true, 'Z'},
        {130, false, '6'}, {130, true, '6'}, {13, false, 13},   {139, true, 13},  {8, false, 8},
        {32, true, 32},   {10, true, '~'},  {39, true, '"'},   {92, true, '|'},  {93, false, ']'},
        {137, false, '*'}, {140, true, '.'}, {112, false, 0},  {99, false, 0},   {0, false, 0},
    };
    for (const Case& c : cases) {
        // A fresh application for each case, so that a held Shift does not carry over into the
        // next one.
        EventRecordingApp app;
        if (c.shift)
            app.Key(Input::kKeyShift, true);
        app.events.clear();
        app.TranslateKeyToChar(c.code, true);
        // The release must add nothing, which the comparison proves by allowing one entry at most.
        app.TranslateKeyToChar(c.code, false);
        EXPECT_EQ(app.events, c.ch ? Events{"char " + std::to_string(c.ch)} : Events{}) << c.code;
    }
    EventRecordingApp app;
    // The press of 65 uses up the suppression, so just the 'b' (98) of the second press arrives.
    app.SuppressNextKeyChar();
    app.TranslateKeyToChar(65, true);
    app.TranslateKeyToChar(66, true);
    EXPECT_EQ(app.events, (Events{"char 98"})) << "the suppression holds for one press";
}

TEST(GameApplicationTest, GamepadAndPointerEventsReachTheirNotifications) {
    EventRecordingApp app;
    InputEvent g = InputEvent::Cleared();
    g.type = InputEvent::kGamepad;
    g.pad = 2;
    g.buttons = 0x1000 | 0x4;
    // Only changed bits are reported, and the state gives their direction: 0x1000 is changed and
    // set, so it goes down; 0x10 is changed and clear, so it goes up; 0x4 is held but unchanged
    // and stays silent. The lower bit is reported first.
    g.changedButtons = 0x1000 | 0x10;
    g.leftX = 0.5f;
    app.Feed(g);
    EXPECT_EQ(app.events, (Events{"pad 2 button 16 up", "pad 2 button 4096 down", "pad 2 stick 0"}));
    app.events.clear();
    // Handlers see a slot number in place of the platform's id: 900 gets slot 0 and 901 slot 1.
    // The release of 900 is still reported as 0, and only then does 901 move down to slot 0.
    app.InjectPointerEvent(900, 1, 2, InputEvent::kPointerPressed);
    app.InjectPointerEvent(901, 3, 4, InputEvent::kPointerPressed);
    app.InjectPointerEvent(900, 5, 6, InputEvent::kPointerReleased);
    app.InjectPointerEvent(901, 7, 8, InputEvent::kPointerMoved);
    EXPECT_EQ(app.events, (Events{"pointer 0 1,2 down", "pointer 1 3,4 down", "pointer 0 5,6 up",
                                  "pointer 0 7,8 moved"}))
        << "a released pointer's later entries move up";
}

TEST(GameApplicationTest, TargetRateAndSizeClass) {
    GameApplication app;
    EXPECT_EQ(app.GetTargetFps(), 150);
    // The period is whole milliseconds, 1000 / rate rounded down: 150 gives 6, 7 gives 142 and 60
    // gives 16. A rate of 0 gives a period of 0 instead of a division by zero.
    EXPECT_EQ(app.GetFramePeriod(), 6);
    app.SetTargetFps(0);
    EXPECT_EQ(app.GetFramePeriod(), 0);
    app.SetTargetFps(7);
    EXPECT_EQ(app.GetFramePeriod(), 142);
    app.SetTargetFps(60);
    EXPECT_EQ(app.GetFramePeriod(), 16);
    EXPECT_EQ(app.GetSizeClass(), 1);
    app.SetWindowSize(1537, 611);
    EXPECT_EQ(app.GetSizeClass(), 2);
    EXPECT_EQ(app.GetContentScale(), 1.0f);
    EXPECT_EQ(app.GetScaledWidth(), 1537);
    EXPECT_EQ(app.GetScaledHeight(), 611);
}

// The idle hook and InvokeCustomCallback reach the callbacks an application binds; unbound
// they do nothing.
TEST(GameApplicationTest, IdleAndCustomCallbacksCanBeBound) {
    GameApplication app;
    // Nothing is bound yet, so these two calls pass simply by returning.
    app.IdleFrame(0.25f);
    app.InvokeCustomCallback();
    std::vector<std::string> calls;
    app.IdleFrameCallback() = [&calls](f32 dt) { calls.push_back("idle " + std::to_string(dt)); };
    app.CustomCallback() = [&calls] { calls.push_back("custom"); };
    app.IdleFrame(0.25f);
    app.InvokeCustomCallback();
    // Were the two hooks to share a callback, this would add "idle 0.500000" to the list.
    app.UpdateFrame(0.5f);
    EXPECT_EQ(calls, (Events{"idle 0.250000", "custom"})) << "the frame hook has a callback of its own";
}

// ---- Module start-up ----

std::vector<std::string> g_lines;
// A plain function, hence the global list it fills. A search with rfind from position 0 can match
// only at the start, so lines beginning with "Number of " are left out.
void Take(u32, const String& message) {
    std::string s = message.CStr();
    if (s.rfind("Number of ", 0) != 0)
        g_lines.push_back(s);
}
// Kept so that RecorderDown can hand RemoveCallback the same callback that RecorderUp added.
LogCallback g_callback;
// Runs as a step of Core's own start-up, early enough for "Core initialized" to be recorded.
void RecorderUp(const char*) {
    g_callback = &Take;
    Log::Get()->AddCallback(g_callback);
}
void RecorderDown() { Log::Get()->RemoveCallback(g_callback); }

TEST(GameApplicationTest, ModulesStartInOrderAndStopInReverseTwiceInOneProcess) {
    // Core goes down first, so that the applications bring it up and down themselves.
    Core::Shutdown();
    ASSERT_FALSE(Core::IsUp());
    // Installed while Core is down, so that the start-up made by the application below runs it.
    Core::InstallStep(Core::kStepLogFile, &RecorderUp, &RecorderDown);
    // The second round shows that a shutdown leaves nothing behind that would keep the modules
    // from starting again.
    for (int round = 0; round < 2; ++round) {
        g_lines.clear();
        {
            GameApplication app;
            EXPECT_EQ(GameApplication::GetInstance(), &app);
            EXPECT_EQ(g_lines, (std::vector<std::string>{"Core initialized", "Geom initialized", "Audio initialized",
                                                         "Image initialized"}))
                << round;
            // Leaves the list empty, so that after the scope ends it holds just what the
            // destructor logged.
            g_lines.clear();
        }
        EXPECT_EQ(GameApplication::GetInstance(), nullptr);
        EXPECT_EQ(g_lines, (std::vector<std::string>{"shutting down Image", "shutting down Audio",
                                                     "shutting down Geom", "shutting down Core"}))
            << round;
        EXPECT_FALSE(Core::IsUp());
    }
    // The recorder is removed before Core comes back, or this start-up would attach it again for
    // the tests that follow.
    Core::InstallStep(Core::kStepLogFile, nullptr, nullptr);
    Core::Init(nullptr);
}

}  // namespace
