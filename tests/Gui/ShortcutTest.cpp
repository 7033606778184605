/*
 * Checks how shortcut texts become key entries and when held keys trigger an action. The parse
 * tests read the entry list of a bare widget, while the others send key events through the GUI
 * fixture and count triggers. The count comes from the variable that Action ties to its record.
 * Key state carries over from one event to the next, so tests that press keys also let them go
 * before they end.
 */
#include <gtest/gtest.h>

#include "Application/KeyCodes.h"
#include "Gui/ActionRecord.h"
#include "Gui/Widget.h"
#include "tests/Gui/GuiTestWidgets.h"
#include "tests/Render/LogCapture.h"

namespace {

// The record keeps the bare pointer, so the counter must outlive any trigger of the action; the
// tests pass locals of their own body.
ActionRecord Action(const char* name, const char* shortcut, i32* counter) {
    ActionRecord record;
    record.name = name;
    record.shortcut = shortcut;
    record.onTrigger = [counter]() { ++*counter; };
    return record;
}

}  // namespace

TEST(ShortcutParseTest, AlternativesSplitIntoSortedKeysAndAModifierMask) {
    RefPtr<Widget> w(new Widget(nullptr));
    i32 n = 0;
    // The byte 0x01 separates alternatives. The literal is broken after it because a hex escape
    // takes in all hex digits that follow, and the c of "control" is one.
    w->AddAction(Action("save", "Ctrl+Shift+S\x01" "control-alt s\x01 F12 ", &n));
    const Array<ShortcutEntry>& entries = w->GetShortcuts();
    ASSERT_EQ(entries.Count(), 3);
    EXPECT_EQ(entries[0].modifiers, Input::kModControl | Input::kModShift);
    ASSERT_EQ(entries[0].keys.Count(), 1);
    EXPECT_EQ(entries[0].keys[0], u32('S'));
    // Names match in any case, "control" means the same as "Ctrl", and '-' or a space joins keys
    // just as '+' does.
    EXPECT_EQ(entries[1].modifiers, Input::kModControl | Input::kModAlt);
    EXPECT_EQ(entries[2].modifiers, 0u);
    EXPECT_EQ(entries[2].keys[0], u32(Input::kKeyF12));
    EXPECT_EQ(entries[0].action, "save");
    // For display the separator byte becomes " , " and the rest stays as written, so the space
    // before F12 adds up to two.
    EXPECT_EQ(w->FindAction(String("save"))->shortcutDisplay, "Ctrl+Shift+S , control-alt s ,  F12 ");

    RefPtr<Widget> chord(new Widget(nullptr));
    // Keys are stored in ascending order, so Z+A gives A, Z. Ctrl goes into the mask and takes no
    // place in the key list.
    chord->AddAction(Action("chord", "Z+A+Ctrl", &n));
    ASSERT_EQ(chord->GetShortcuts().Count(), 1);
    ASSERT_EQ(chord->GetShortcuts()[0].keys.Count(), 2);
    EXPECT_EQ(chord->GetShortcuts()[0].keys[0], u32('A'));
    EXPECT_EQ(chord->GetShortcuts()[0].keys[1], u32('Z'));
}

TEST(ShortcutParseTest, UnknownKeyNameIsLoggedAndEndsTheWholeText) {
    // Parsing happens inside AddAction, so the capture has to exist before that call.
    LogCapture log;
    RefPtr<Widget> w(new Widget(nullptr));
    i32 n = 0;
    w->AddAction(Action("open", "Ctrl+O\x01" "Ctrl+Frobnicate\x01" "F3", &n));
    EXPECT_TRUE(log.Contains("Couldn't find key code for Frobnicate"));
    // The entry made before stays; the one after is not parsed; the record is stored anyway.
    ASSERT_EQ(w->GetShortcuts().Count(), 1);
    EXPECT_EQ(w->GetShortcuts()[0].keys[0], u32('O'));
    EXPECT_NE(w->FindAction(String("open")), nullptr);
}

// ---------------------------------------------------------------------------------------
// Matching against the held keys

struct MatchCase {
    const char* name;
    const char* shortcut;
    // Elements left out of the initialiser are zero, so a shorter list ends itself and {0} means
    // nothing is held.
    i32 held[4];  // held before the key, 0-terminated
    i32 key;
    bool expect;
};

class ShortcutMatchTest : public GuiInputTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(ShortcutMatchTest, MatchesOnlyTheExactHeldKeySetAndModifiers) {
    const MatchCase& c = GetParam();
    Probe* edit = Add(gui->GetRoot(), "edit", 0, 0, 50, 50, Widget::kFocusOnClick);
    // The action sits on the focus holder, where the lookup for a key starts.
    edit->SetFocus();
    i32 n = 0;
    edit->AddAction(Action("act", c.shortcut, &n));
    // The bound of 4 also ends the loop when the list is full and has no closing 0.
    for (i32 i = 0; i < 4 && c.held[i]; ++i)
        Key(c.held[i], true);
    Key(c.key, true);
    EXPECT_EQ(n, c.expect ? 1 : 0);
    Key(c.key, false);
    EXPECT_EQ(n, c.expect ? 1 : 0);  // the release does not fire again
    for (i32 i = 0; i < 4 && c.held[i]; ++i)
        Key(c.held[i], false);
}

// The pressed key counts as part of the held set. With A down, pressing S gives {A, S}: that
// matches "Ctrl+A+S" but not "Ctrl+Shift+S", even with both modifiers right. kKeyF1 + 4 is F5, as
// the function keys have consecutive codes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutMatchTest,
    ::testing::Values(MatchCase{"Exact", "Ctrl+Shift+S", {Input::kKeyControl, Input::kKeyShift}, 'S', true},
                      MatchCase{"AliasSpelling", "Control-Shift-S", {Input::kKeyShift, Input::kKeyControl}, 'S', true},
                      MatchCase{"ExtraModifier", "Ctrl+Shift+S", {Input::kKeyControl, Input::kKeyShift, Input::kKeyAlt},
                                'S', false},
                      MatchCase{"MissingModifier", "Ctrl+Shift+S", {Input::kKeyControl}, 'S', false},
                      MatchCase{"AnotherKeyHeld", "Ctrl+Shift+S", {Input::kKeyControl, Input::kKeyShift, 'A'}, 'S',
                                false},
                      MatchCase{"TwoKeyChord", "Ctrl+A+S", {Input::kKeyControl, 'A'}, 'S', true},
                      MatchCase{"SecondAlternative", "F5\x01" "Ctrl+R", {Input::kKeyControl}, 'R', true},
                      MatchCase{"PlainKey", "F5", {0}, Input::kKeyF1 + 4, true}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST_F(GuiInputTest, ActionIsLookedUpOnTheWidgetBeforeItsAncestorsAndMustBeEnabled) {
    Probe* panel = Add(gui->GetRoot(), "panel", 0, 0, 100, 100);
    Probe* edit = Add(panel, "edit", 0, 0, 50, 50, Widget::kFocusOnClick);
    edit->SetFocus();
    i32 own = 0, inherited = 0;
    // Same name but no shortcut: the panel's record could run only if the name matched by the
    // edit's entry were looked up on the panel first.
    panel->AddAction(Action("undo", "", &inherited));
    edit->AddAction(Action("undo", "Ctrl+Z", &own));

    Key(Input::kKeyControl, true);
    Key('Z', true);
    Key('Z', false);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(inherited, 0);

    // FindAction returns the stored record, so the change takes effect without adding the action
    // again.
    edit->FindAction(String("undo"))->enabled = 0;
    Key('Z', true);
    Key('Z', false);
    EXPECT_EQ(own, 1);
    // Not matched, so the key went on to OnKey.
    EXPECT_NE(TakeLog().find("edit:key90+"), std::string::npos);
    Key(Input::kKeyControl, false);
}

TEST_F(GuiInputTest, GlobalShortcutsOnTheRootRunFirstAndNotUnderAModalDialog) {
    Probe* edit = Add(gui->GetRoot(), "edit", 0, 0, 50, 50, Widget::kFocusOnClick);
    Probe* dialog = Add(gui->GetRoot(), "dialog", 100, 0, 50, 50);
    edit->SetFocus();
    i32 global = 0, local = 0, rootLocal = 0;
    ActionRecord find = Action("find", "Ctrl+F", &global);
    // AddActionEx enters the action for the global pass; AddAction below does not, though both go
    // on the root.
    gui->GetRoot()->AddActionEx(find);
    gui->GetRoot()->AddAction(Action("quit", "Ctrl+Q", &rootLocal));
    // The same keys and name as on the root, so the two counters tell which of the two ran.
    edit->AddAction(Action("find", "Ctrl+F", &local));

    Key(Input::kKeyControl, true);
    Key('F', true);
    Key('F', false);
    EXPECT_EQ(global, 1);
    EXPECT_EQ(local, 0);
    // A root entry without the global flag does not match in the global pass.
    Key('Q', true);
    Key('Q', false);
    EXPECT_EQ(rootLocal, 0);
    TakeLog();

    // Under a modal dialog the global pass is off; the focus holder outside the dialog is
    // not allowed, so the key is broadcast inside the dialog only.
    dialog->ShowModal();
    // Control is still down from before the dialog opened, so F alone completes the chord.
    Key('F', true);
    Key('F', false);
    EXPECT_EQ(global, 1);
    EXPECT_EQ(local, 0);
    Key(Input::kKeyControl, false);
}

// A held chord: the window system's auto-repeat (a release and a marked press) and a
// second press without a release between (marked by the application) re-trigger only an
// action that allows repeats; either way the repeat is taken and reaches no OnKey.
struct RepeatCase {
    const char* name;
    u8 repeat;
    // Total after three presses without a fresh start: the first, the marked auto-repeat and the
    // second press without a release. That is 1 + 1 + 1 = 3 with repeats and 1 without.
    i32 expectTriggers;
};

class ShortcutRepeatTest : public GuiInputTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(ShortcutRepeatTest, HeldChordTriggersAgainOnlyWhenTheActionRepeats) {
    const RepeatCase& c = GetParam();
    Probe* edit = Add(gui->GetRoot(), "edit", 0, 0, 50, 50, Widget::kFocusOnClick);
    edit->SetFocus();
    i32 n = 0;
    ActionRecord save = Action("save", "Ctrl+S", &n);
    save.repeat = c.repeat;
    gui->GetRoot()->AddActionEx(save);

    Key(Input::kKeyControl, true);
    Key(Input::kKeyS, true);
    EXPECT_EQ(n, 1);
    Key(Input::kKeyS, false);
    Key(Input::kKeyS, true, true);
    // Built by hand without a repeat mark. The application sees the event before the GUI, so that
    // its mark is there when the shortcut is matched.
    InputEvent again = InputEvent::Cleared();
    again.type = InputEvent::kKeyboard;
    again.keyCode = Input::kKeyS;
    again.down = 1;
    app.PreprocessInputEvent(again);
    app.HandleInputEvent(again);
    gui->OnInputEvent(again);
    EXPECT_EQ(n, c.expectTriggers);
    // 83 is the code of 'S'. The log covers all presses so far, so not even the refused repeats
    // were passed on.
    EXPECT_EQ(TakeLog().find("edit:key83+"), std::string::npos);

    // After a release the next press is fresh again.
    Key(Input::kKeyS, false);
    Key(Input::kKeyS, true);
    EXPECT_EQ(n, c.expectTriggers + 1);
    Key(Input::kKeyS, false);
    Key(Input::kKeyControl, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortcutRepeatTest,
                         ::testing::Values(RepeatCase{"Repeats", 1, 3}, RepeatCase{"FreshPressOnly", 0, 1}),
                         [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });
