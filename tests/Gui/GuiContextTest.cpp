/*
 * Drives a GUI context with synthetic pointer, wheel, key and character input and checks where
 * each event lands. Probe widgets write what they receive to a shared log; TakeLog returns the log
 * and empties it, so a test has to drain set-up events before the step it checks. Later tests
 * count instead: sounds played, layout arrangements and redraw requests. Time advances by the
 * seconds passed to gui->Update, and deferred disposal happens when DrainQueue is called.
 */
#include "Gui/GuiContext.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/Layout.h"
#include "Gui/ListBox.h"
#include "Gui/ScrollBar.h"
#include "Gui/Tooltip.h"
#include "tests/Gui/GuiTestWidgets.h"
#include "tests/TestFiles.h"

// ---------------------------------------------------------------------------------------
// Focus on a left press

struct FocusCase {
    const char* name;
    u32 holderFlags;
    // When set, the target is a child of the holder at 10,10 and the press goes to 15,15;
    // otherwise it is a sibling at x 120 and the press goes to 125,15.
    bool targetInsideHolder;
    u32 targetFlags;
    bool expectTargetFocused;  // else: expectHolderKept decides
    bool expectHolderKept;
    const char* expectLog;
};

class FocusOnPressTest : public GuiInputTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusOnPressTest, LeftPressMovesTheFocusByTheTargetsFlags) {
    const FocusCase& c = GetParam();
    Widget* root = gui->GetRoot();
    Probe* holder = Add(root, "holder", 0, 0, 100, 100, Widget::kFocusOnClick | c.holderFlags);
    Probe* target = c.targetInsideHolder ? Add(holder, "target", 10, 10, 20, 20, c.targetFlags)
                                         : Add(root, "target", 120, 10, 20, 20, c.targetFlags);
    holder->SetFocus();
    ASSERT_TRUE(holder->HasFocus());
    TakeLog();

    MoveTo(c.targetInsideHolder ? 15 : 125, 15);
    // Drops the enter and leave entries of the move, so that expectLog covers the press alone.
    TakeLog();
    Mouse(1, true);
    if (c.expectTargetFocused)
        EXPECT_TRUE(target->HasFocus());
    else if (c.expectHolderKept)
        EXPECT_TRUE(holder->HasFocus());
    else
        EXPECT_EQ(gui->GetFocus(), 0u);
    EXPECT_EQ(TakeLog(), c.expectLog);
}

// Without flags on the target a press clears the focus. kKeepFocus leaves it where it is, and if
// the target takes it all the same, the old holder logs no loss. kKeepFocusInside spares a holder
// that contains the target. In each case the focus changes hands before the target sees the
// button.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusOnPressTest,
    ::testing::Values(
        FocusCase{"PlainTargetClearsFocus", 0, false, 0, false, false, "holder:lost target:button1+"},
        FocusCase{"FocusableTargetTakesIt", 0, false, Widget::kFocusOnClick, true, false,
                  "holder:lost target:gained target:button1+"},
        FocusCase{"KeepFocusLeavesHolder", 0, false, Widget::kKeepFocus, false, true, "target:button1+"},
        FocusCase{"KeepFocusWithFocusableTakesItSilently", 0, false, Widget::kKeepFocus | Widget::kFocusOnClick, true,
                  false, "target:gained target:button1+"},
        FocusCase{"InsideHolderKeepsIt", 0, true, Widget::kKeepFocusInside, false, true,
                  "target:button1+"},
        FocusCase{"InsideHolderButFocusableTakesIt", 0, true, Widget::kKeepFocusInside | Widget::kFocusOnClick, true,
                  false, "holder:lost target:gained target:button1+"}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Capture, hover, wheel and relative motion

TEST_F(GuiInputTest, CaptureHolderGetsButtonsAndWheelWhereverThePointerIs) {
    Widget* root = gui->GetRoot();
    Probe* a = Add(root, "a", 0, 0, 50, 50);
    Add(root, "b", 100, 0, 50, 50);
    MoveTo(10, 10);
    EXPECT_EQ(TakeLog(), "a:enter");
    a->SetCapture(true);
    MoveTo(110, 10);
    // Only the holder can be hovered while it captures.
    EXPECT_EQ(TakeLog(), "a:leave");
    EXPECT_EQ(a->lastMoveX, 110);
    Wheel(1.0f);
    Mouse(2, true);
    // Both events go to a although the pointer is at 110,10, over b.
    EXPECT_EQ(TakeLog(), "a:wheel1 a:button2+");
    a->ReleaseCapture();
    // The release works out the hovered widget again at once, without waiting for a move, so b is
    // entered here.
    EXPECT_EQ(TakeLog(), "b:enter");
    // The held right button's release was swallowed by the capture release.
    Mouse(2, false);
    EXPECT_EQ(TakeLog(), "");
    // A new press and its release reach b as usual: only the release of the button held during
    // capture was dropped.
    Mouse(2, true);
    Mouse(2, false);
    EXPECT_EQ(TakeLog(), "b:button2+ b:button2-");
}

TEST_F(GuiInputTest, RelativeMotionIsClampedToTheRootAndReachesTheCaptureHolder) {
    Probe* a = Add(gui->GetRoot(), "a", 0, 0, 50, 50);
    MoveTo(10, 10);
    a->SetCapture(false);
    TakeLog();
    MoveBy(500, -500);
    i32 x, y;
    gui->GetMousePos(&x, &y);
    // 10 + 500 is clamped to 199 and 10 - 500 to 0, the outermost pixels of the root. The holder
    // still receives the unclamped 500,-500.
    EXPECT_EQ(x, 199);
    EXPECT_EQ(y, 0);
    // Off the holder: it is no longer hovered, but it still gets the motion.
    EXPECT_EQ(TakeLog(), "a:leave a:delta500,-500");
    MoveBy(-1000.4, 30.5);
    gui->GetMousePos(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 31);  // 30.5 rounds away from zero
}

TEST_F(GuiInputTest, WheelOverAWidgetThatOptsOutGoesToItInsteadOfItsChildren) {
    Widget* root = gui->GetRoot();
    Probe* list = Add(root, "list", 0, 0, 50, 50);
    Add(list, "item", 0, 0, 50, 10);
    MoveTo(10, 5);
    TakeLog();
    Wheel(-1.0f);
    // The pointer at 10,5 is over the item, so the wheel goes to the innermost widget first.
    EXPECT_EQ(TakeLog(), "item:wheel-1");
    // The flag is set on the parent, yet it changes the target for the item below the pointer too:
    // the list now takes the wheel itself, without a new move.
    list->AddFlags(Widget::kNoWheel);
    Wheel(-1.0f);
    EXPECT_EQ(TakeLog(), "list:wheel-1");
}

// ---------------------------------------------------------------------------------------
// Modal stack

TEST_F(GuiInputTest, PressOutsideAModalDialogNeverReachesTheWidgetsBeneath) {
    Widget* root = gui->GetRoot();
    Probe* beneath = Add(root, "beneath", 0, 0, 100, 100, Widget::kFocusOnClick);
    Probe* dialog = Add(root, "dialog", 120, 0, 60, 60);
    Add(dialog, "inside", 10, 10, 20, 20);
    Probe* exempt = Add(root, "exempt", 0, 80, 20, 20, Widget::kModalExempt);
    beneath->SetFocus();
    dialog->ShowModal();
    EXPECT_TRUE(dialog->IsLastChild() || exempt->IsLastChild());
    // Opening the dialog does not take the focus from the widget beneath; no loss is logged.
    EXPECT_EQ(TakeLog(), "beneath:gained dialog:modal+");

    Click(10, 10);
    // The move reaches the dialog's OnEvent; the press and release are dropped.
    EXPECT_EQ(TakeLog(), "dialog:event");
    EXPECT_TRUE(beneath->HasFocus());
    Key(Input::kKeyA, true);
    // The focus holder is not allowed: broadcast from the dialog.
    EXPECT_EQ(TakeLog(), "inside:key65+ dialog:key65+ dialog:event");
    Key(Input::kKeyA, false);
    TakeLog();

    // 135,15 lies in the inner widget, which spans 130 to 150 across and 10 to 30 down. It has no
    // focus flag, so the press clears the focus of the widget beneath. The dialog's OnEvent also
    // sees the move, the press and the release, each after the widget it was delivered to.
    Click(135, 15);
    EXPECT_EQ(TakeLog(), "inside:enter dialog:event beneath:lost inside:button1+ dialog:event inside:button1- "
                         "dialog:event");
    // 5,85 is outside the dialog but over the exempt widget, which gets its input in spite of the
    // modal state. The dialog's OnEvent still runs after each event.
    Click(5, 85);
    EXPECT_EQ(TakeLog(), "inside:leave exempt:enter dialog:event exempt:button1+ dialog:event exempt:button1- "
                         "dialog:event");

    EXPECT_TRUE(dialog->EndModal());
    // A second call finds the dialog no longer modal, returns false and logs nothing.
    EXPECT_FALSE(dialog->EndModal());
    EXPECT_EQ(TakeLog(), "dialog:modal-");
    // With the modal state gone, the press reaches the widget beneath again and gives it the
    // focus.
    Click(10, 10);
    EXPECT_TRUE(beneath->HasFocus());
}

TEST_F(GuiInputTest, PopupModalClosesOnAPressOutsideAndIsDisposedThroughTheQueue) {
    Widget* root = gui->GetRoot();
    Probe* beneath = Add(root, "beneath", 0, 0, 100, 100);
    Probe* popup = Add(root, "popup", 120, 0, 60, 60, Widget::kPopup | Widget::kDisposeOnClose);
    popup->ShowModal();
    // The id and the weak reference are taken while the popup lives. The id later shows that it
    // has left the tree, and the weak reference lets IsAlive be asked after the object is
    // destroyed, so it is released last.
    u64 popupId = popup->GetId();
    u32 weak = popup->AddWeakRef();
    (void)weak;
    TakeLog();

    Click(10, 10);
    // Closed instead of delivered; the release after it reaches the widget beneath.
    EXPECT_FALSE(gui->HasModal());
    // Leaving the tree happens within the closing press; only the destruction waits for the queue.
    EXPECT_EQ(root->FindById(popupId), nullptr);
    EXPECT_EQ(TakeLog(), "popup:event popup:modal- beneath:button1-");
    // Still alive until queue A runs: never destroyed inside the closing event.
    EXPECT_TRUE(RefCounted::IsAlive(popup));
    DrainQueue();
    EXPECT_FALSE(RefCounted::IsAlive(popup));
    RefCounted::ReleaseWeak(popup);
    (void)beneath;
}

TEST_F(GuiInputTest, HiddenWidgetWithDisposeOnHideLeavesTheTreeWhenTheQueueRuns) {
    Probe* w = Add(gui->GetRoot(), "w", 0, 0, 10, 10, Widget::kDisposeOnHide);
    w->AddWeakRef();
    w->SetVisible(false);
    // Hiding only queues the removal, so the widget keeps its place in the tree until the queue
    // runs.
    EXPECT_EQ(gui->GetRoot()->IndexOfChild(w), 0);
    DrainQueue();
    EXPECT_FALSE(RefCounted::IsAlive(w));
    RefCounted::ReleaseWeak(w);

    // Shown again before the queue runs: it stays.
    Probe* v = Add(gui->GetRoot(), "v", 0, 0, 10, 10, Widget::kDisposeOnHide);
    v->SetVisible(false);
    v->SetVisible(true);
    DrainQueue();
    // Index 0 is free for this widget because the first one has been removed by now.
    EXPECT_EQ(gui->GetRoot()->IndexOfChild(v), 0);
}

// ---------------------------------------------------------------------------------------
// Destroyed widgets

TEST_F(GuiInputTest, WidgetDestroyedWhileFocusedCapturedOrModalDropsOut) {
    Widget* root = gui->GetRoot();
    Probe* a = Add(root, "a", 0, 0, 50, 50, Widget::kFocusOnClick);
    Probe* b = Add(root, "b", 60, 0, 50, 50);
    Click(10, 10);
    a->SetCapture(false);
    b->ShowModal();
    u64 aId = a->GetId();
    u64 bId = b->GetId();
    // Opening another widget as modal leaves both the focus and the capture with the first one.
    EXPECT_EQ(gui->GetFocus(), aId);
    EXPECT_EQ(gui->GetCapture(), aId);

    root->RemoveChild(a);  // the last reference: destroyed now
    // Passing true reads the stored id without looking up its widget. Zero here therefore means
    // that the id itself was cleared, not just that it no longer resolves.
    EXPECT_EQ(gui->GetFocus(true), 0u);
    EXPECT_EQ(gui->GetCapture(true), 0u);
    root->RemoveChild(b);
    EXPECT_FALSE(gui->HasModal());
    TakeLog();

    // With both widgets gone no probe is left to log, so this checks that input of each kind is
    // dropped quietly and is not sent to a destroyed holder.
    Click(10, 10);
    Key(Input::kKeyA, true);
    Key(Input::kKeyA, false);
    Char('a');
    EXPECT_EQ(TakeLog(), "");
    (void)bId;
}

TEST_F(GuiInputTest, StaleIdsResolveToNothing) {
    Probe* a = Add(gui->GetRoot(), "a", 0, 0, 50, 50);
    // No widget has this id. SetFocus stores it all the same: the plain getter resolves it to 0,
    // while the getter with true returns the stored number.
    gui->SetFocus(a->GetId() + 1000);
    EXPECT_EQ(gui->GetFocus(), 0u);
    EXPECT_EQ(gui->GetFocus(true), a->GetId() + 1000);
    Char('x');  // no allowed holder: broadcast from the root
    EXPECT_EQ(TakeLog(), "a:char120");
}

// ---------------------------------------------------------------------------------------
// Keyboard routing and pop-ups

TEST_F(GuiInputTest, KeysGoToTheFocusHolderElseAreBroadcastSkippingDisabledAndFocusableWidgets) {
    Widget* root = gui->GetRoot();
    Probe* edit = Add(root, "edit", 0, 0, 50, 50, Widget::kFocusOnClick);
    Probe* plain = Add(root, "plain", 60, 0, 50, 50);
    Probe* off = Add(root, "off", 120, 0, 50, 50, Widget::kDisabled);
    Probe* hidden = Add(root, "hidden", 120, 60, 50, 50);
    hidden->SetVisible(false);
    (void)plain, (void)off;
    // Nothing has the focus, so the character is broadcast. The edit is passed over because it can
    // take the focus by a click, the others because they are disabled or invisible, which leaves
    // one receiver.
    Char('q');
    EXPECT_EQ(TakeLog(), "plain:char113");
    edit->SetFocus();
    TakeLog();
    Key('B', true);
    Char('b');
    // Once there is a focus holder, it alone gets the input; the plain widget that took the
    // broadcast before logs nothing.
    EXPECT_EQ(TakeLog(), "edit:key66+ edit:char98");
    Key('B', false);
}

TEST_F(GuiInputTest, PressClosesPopupsUnlessTheTargetIsAMenuOrTheTargetSwallowedIt) {
    Widget* root = gui->GetRoot();
    Probe* a = Add(root, "a", 0, 0, 50, 50);
    Probe* menu = Add(root, "menu", 60, 0, 50, 50);
    // The context tells a menu by its class name, so a probe that reports this name is treated as
    // one.
    menu->SetClassNameForTest("Menu");
    a->logClosePopup = true;
    menu->logClosePopup = true;
    Click(10, 10);
    // The target gets the press first, then the call to close pop-ups goes to both widgets, and
    // the release comes last.
    EXPECT_EQ(TakeLog(), "a:enter a:button1+ a:closepopup menu:closepopup a:button1-");
    Click(70, 10);
    // The same press on the menu makes no such call, so a menu is not closed by a click on itself.
    EXPECT_EQ(TakeLog(), "a:leave menu:enter menu:button1+ menu:button1-");
    EXPECT_TRUE(gui->IsMenuOpen());
    // A suppressed press counts as not made.
    MoveTo(10, 10);
    TakeLog();
    gui->SuppressButton(1);
    Mouse(1, true);
    Mouse(1, false);
    // Neither the press nor the closing of pop-ups appears, but the release is still delivered.
    EXPECT_EQ(TakeLog(), "a:button1-");
}

// ---------------------------------------------------------------------------------------
// Tooltip

TEST_F(GuiInputTest, TooltipAppearsAfterOneSecondAndAClickHidesItUntilAnotherWidgetIsEntered) {
    Widget* root = gui->GetRoot();
    Probe* a = Add(root, "a", 0, 0, 50, 50);
    Probe* b = Add(root, "b", 100, 0, 50, 50);
    a->SetTooltip("first");
    b->SetTooltip("second");
    MoveTo(10, 10);
    // 0.6 s is short of the one-second delay, so no tooltip widget exists yet. The next update
    // brings the total to 1.1 s.
    gui->Update(0.6f);
    EXPECT_EQ(gui->GetTooltipWidget(), nullptr);
    gui->Update(0.5f);
    ASSERT_NE(gui->GetTooltipWidget(), nullptr);
    EXPECT_TRUE(gui->GetTooltipWidget()->IsVisible());
    EXPECT_EQ(gui->GetTooltipWidget()->GetText(), "first");
    EXPECT_EQ(gui->GetTooltipWidget()->GetX(), 10);
    // The tip starts at the pointer's x and 24 pixels below its y: 10 + 24 = 34.
    EXPECT_EQ(gui->GetTooltipWidget()->GetY(), 34);

    // The click lands two pixels further on but still in the same widget, so the delay is not
    // armed again, and even five more seconds do not bring the tip back.
    Click(12, 10);
    EXPECT_FALSE(gui->GetTooltipWidget()->IsVisible());
    gui->Update(5.0f);
    EXPECT_FALSE(gui->GetTooltipWidget()->IsVisible());

    // Entering another widget re-arms it; near the right edge it is shown left of the pointer.
    MoveTo(195, 10);
    // At first b ends at x 150 and the pointer at 195 is off it. Widened to 100 it reaches 200, so
    // the next move enters it.
    b->SetSize(100, 50);
    MoveTo(196, 10);
    gui->Update(1.0f);
    EXPECT_TRUE(gui->GetTooltipWidget()->IsVisible());
    EXPECT_EQ(gui->GetTooltipWidget()->GetText(), "second");
    i32 w = gui->GetTooltipWidget()->GetWidth();
    EXPECT_GT(w, 4);
    // Anything wider than 4 pixels would pass the right edge at 200 from x 196, so the tip is
    // placed with its right edge at the pointer.
    EXPECT_EQ(gui->GetTooltipWidget()->GetX(), 196 - w);
}

// A tooltip stays on the window: wider than the room left of the pointer it starts at the
// left edge; below the pointer past the foot it goes above the pointer.
TEST_F(GuiInputTest, ATooltipIsPlacedWhereItCanBeRead) {
    // A window narrower than the tip itself.
    Widget* root = gui->GetRoot();
    // Each tip is wider than these 8 pixels, so it fits on neither side of the pointer and has to
    // start at x 0.
    root->SetSize(8, 100);
    Probe* top = Add(root, "top", 0, 0, 8, 20);
    Probe* foot = Add(root, "foot", 0, 80, 8, 20);
    top->SetTooltip("top");
    foot->SetTooltip("one\r\ntwo");
    struct Case {
        i32 x, y;
        bool below;
    };
    // At y 5 the tip goes to 5 + 24 = 29. At y 90 it would start at 114, past the foot at 100, so
    // it is placed to end 4 pixels above the pointer, at 86.
    for (const Case& c : {Case{5, 5, true}, Case{1, 90, false}, Case{7, 99, false}}) {
        MoveTo(c.x, c.y);
        gui->Update(1.0f);
        Widget* tip = gui->GetTooltipWidget();
        ASSERT_NE(tip, nullptr);
        ASSERT_TRUE(tip->IsVisible()) << c.x << "," << c.y;
        ASSERT_GT(tip->GetWidth(), 8);
        EXPECT_EQ(tip->GetX(), 0) << c.x << "," << c.y;
        // Below the pointer as usual, or above it, clear of it, where below would pass the foot.
        EXPECT_EQ(tip->GetY(), c.below ? c.y + 24 : c.y - 4 - tip->GetHeight()) << c.x << "," << c.y;
        EXPECT_LE(tip->GetY() + tip->GetHeight(), 100) << c.x << "," << c.y;
        // y 50 lies between the two widgets, which end at 20 and start at 80. Leaving them arms
        // the delay afresh for the next case.
        MoveTo(c.x, 50);
        gui->Update(0.1f);
    }
}

// The widget under a resting pointer shows no tooltip once it is gone from view: hidden with
// its parent, or taken out of the tree, while the pointer stays put.
TEST_F(GuiInputTest, AWidgetGoneFromViewUnderTheRestingPointerShowsNoTooltip) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "taken out of the tree" : "hidden with its parent");
        Widget* root = gui->GetRoot();
        Probe* bar = Add(root, removed ? "bar2" : "bar", 0, 60, 100, 30);
        Probe* button = Add(bar, removed ? "button2" : "button", 0, 0, 50, 30);
        button->SetTooltip("gone");
        MoveTo(10, 70);
        // Half of the delay passes while the button is still in view, so the timer is already
        // running when the button goes.
        gui->Update(0.5f);
        // Keeps the button alive after RemoveChild, so that the removed case tests a widget
        // outside the tree rather than a destroyed one.
        RefPtr<Widget> held(button);
        if (removed)
            bar->RemoveChild(button);
        else
            bar->SetVisible(false);
        // 0.5 + 0.6 = 1.1 s is past the delay, so a timer that had kept running would show the tip
        // here.
        gui->Update(0.6f);
        EXPECT_TRUE(gui->GetTooltipWidget() == nullptr || !gui->GetTooltipWidget()->IsVisible());
        gui->Update(2.0f);
        EXPECT_TRUE(gui->GetTooltipWidget() == nullptr || !gui->GetTooltipWidget()->IsVisible());
        // Shown again, it is the widget under the pointer once more.
        root->RemoveChild(bar);
        // Moves to an empty spot, so that the second round enters its own button anew.
        MoveTo(150, 150);
        gui->Update(0.1f);
    }
}

// A widget's clipboard read tells the application's clipboard text, an empty one, and
// another program's text dropped on arrival as too long (no text, tooLarge); a widget outside
// a GUI has no clipboard to read.
TEST_F(GuiInputTest, ClipboardReadsTellADroppedTextFromAnEmptyOne) {
    Probe* inside = Add(gui->GetRoot(), "inside", 0, 0, 10, 10);
    // This probe is built without a GUI and never added to a tree.
    RefPtr<Probe> outside(new Probe(nullptr, nullptr, "outside"));
    struct Case {
        const char* clipboard;
        bool dropped;
        bool read;
        bool tooLarge;
    } cases[] = {
        {"clip", false, true, false},
        {"", false, true, false},
        {"clip", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clipboard) + (c.dropped ? ", dropped" : ""));
        app.SetClipboardText(String(c.clipboard));
        app.clipboardTooLarge = c.dropped;
        // Both outputs start with wrong values, the text as "stale" and the flag as the opposite
        // of what is expected. The checks thus prove that the call writes them, also when it
        // returns false.
        String text("stale");
        bool tooLarge = !c.tooLarge;
        EXPECT_EQ(inside->GetClipboardText(&text, &tooLarge), c.read);
        EXPECT_EQ(tooLarge, c.tooLarge);
        EXPECT_EQ(std::string(text.CStr()), c.dropped ? "" : c.clipboard);
        EXPECT_FALSE(outside->GetClipboardText(&text));
    }
    app.clipboardTooLarge = false;
}

TEST_F(GuiInputTest, CaptureReleaseDelegatesAreCalled) {
    Probe* a = Add(gui->GetRoot(), "a", 0, 0, 50, 50);
    i32 changed = 0, released = 0;
    bool flag = false;
    // The argument is the one given to SetCapture, here true.
    gui->onCaptureChanged = [&](bool f) { ++changed, flag = f; };
    gui->onCaptureReleased = [&]() { ++released; };
    a->SetCapture(true);
    // The widget already has the capture, so asking again calls no delegate; the second release is
    // silent in the same way.
    a->SetCapture(true);
    a->ReleaseCapture();
    a->ReleaseCapture();
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(flag);
    EXPECT_EQ(released, 1);
}

// ---------------------------------------------------------------------------------------
// Skin sounds, a failed skin load, per-frame actions

namespace {

// Stands in for the audio device: it keeps the paths loaded and the names played, and checks on
// each play that volume, pan and pitch have these fixed values.
class RecordingAudio : public GuiAudio {
public:
    bool LoadSound(const String& path) override {
        loaded.push_back(path.CStr());
        return true;
    }
    void PlaySound(const char* name, f32 volume, f32 pan, f32 pitch) override {
        played.push_back(name);
        EXPECT_EQ(volume, 1.0f);
        EXPECT_EQ(pan, 0.5f);
        EXPECT_EQ(pitch, 1.0f);
    }
    std::vector<std::string> loaded;
    std::vector<std::string> played;
};

}  // namespace

TEST_F(GuiInputTest, StyleSoundsPlayByTheirSkinPathAndAFailedLoadKeepsTheSkin) {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/guisound-XXXXXX";
    std::string dir = mkdtemp(pattern);
    // The second sound has a name but no source, so only one load is expected.
    TestFiles::WriteText(dir + "/Skin.txt", "sound button_click { source \"click.wav\" }\nsound button_enter {}\n");
    RecordingAudio audio;
    gui->InitRender(nullptr, nullptr, &audio);
    ASSERT_TRUE(gui->LoadSkin((dir + "/Skin.txt").c_str()));
    ASSERT_EQ(audio.loaded.size(), 1u);
    EXPECT_NE(audio.loaded[0].find("click.wav"), std::string::npos);

    ::Button* button = new ::Button(nullptr);
    gui->GetRoot()->AddChild(button);
    button->SetSize(50, 20);
    EXPECT_TRUE(button->PlayStyleSound(GuiStyle::kButtonClick));
    EXPECT_FALSE(button->PlayStyleSound(GuiStyle::kButtonEnter));  // named without a file
    EXPECT_FALSE(button->PlayStyleSound(GuiStyle::kButtonExit));   // not in the skin
    EXPECT_FALSE(button->PlayStyleSound(99));
    Click(10, 10);  // entering plays nothing (no file); the click plays its sound
    // One play comes from the direct PlayStyleSound call above and one from the click.
    ASSERT_EQ(audio.played.size(), 2u);
    EXPECT_EQ(audio.played[0], audio.loaded[0]);

    TestFiles::WriteText(dir + "/Bad.txt", "sound { }\n");
    // A sound without a name makes the load fail. After this and the missing file, the first
    // skin's sound must still be found.
    EXPECT_FALSE(gui->LoadSkin((dir + "/Bad.txt").c_str()));
    EXPECT_FALSE(gui->LoadSkin((dir + "/Missing.txt").c_str()));
    String source;
    EXPECT_TRUE(gui->FindSound(String("button_click"), &source));
    EXPECT_FALSE(source.IsEmpty());
    // rmdir removes only an empty directory, so both files go first.
    unlink((dir + "/Skin.txt").c_str());
    unlink((dir + "/Bad.txt").c_str());
    rmdir(dir.c_str());
}

namespace {

// Adds up the time handed to its frame hook, so that two updates of 0.25 s must give 0.5.
class Ticking : public Widget {
public:
    Ticking() : Widget(nullptr) {}
    void Update(f32 dt) override { total += dt; }
    f32 total = 0.0f;
};

}  // namespace

TEST_F(GuiInputTest, UpdateRefreshesActionsAndRunsEveryWidgetsFrameHook) {
    Ticking* ticking = new Ticking();
    gui->GetRoot()->AddChild(ticking);
    bool enabled = true;
    i32 updates = 0;
    ActionRecord record;
    record.name = "save";
    record.isEnabled = [&]() { return enabled; };
    record.onUpdate = [&](ActionRecord* r) {
        ++updates;
        // Shows the order within an update: the record's enabled field is refreshed from isEnabled
        // before onUpdate runs.
        EXPECT_EQ(r->enabled, enabled ? 1 : 0);
    };
    ticking->AddAction(record);
    // Turned off after the action was added, so the change is seen only if each update asks
    // isEnabled again.
    enabled = false;
    gui->Update(0.25f);
    gui->Update(0.25f);
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(ticking->FindAction(String("save"))->enabled, 0);
    EXPECT_FLOAT_EQ(ticking->total, 0.5f);
}

// ---------------------------------------------------------------------------------------
// Redraw and arrangement requests

namespace {

// Counts the arrangements and then runs the real one, so the tests can check both how often it ran
// and the sizes it gave.
class CountedLayout : public VertLayout {
public:
    CountedLayout() : VertLayout(nullptr, 0, 0) {}
    void Arrange() override {
        ++arranges;
        VertLayout::Arrange();
    }
    i32 arranges = 0;
};

// A 200 x 100 window: a 20-pixel bar (button, label, edit, check box), a 10-pixel scroll
// bar, a 30-pixel list, the body taking the rest, and a hidden 15-pixel child.
class RedrawTest : public GuiInputTest {
protected:
    void SetUp() override {
        GuiInputTest::SetUp();
        window = new CountedLayout();
        gui->GetRoot()->AddChild(window);
        window->SetSize(200, 100);
        window->SetPosition(0, 0);
        HorzLayout* bar = new HorzLayout(nullptr, 0, 0);
        // A negative layout size is a fixed number of pixels; a positive one takes a share of what
        // is left. With the hidden child left out, the body gets 100 - 20 - 10 - 30 = 40.
        window->AddChild(bar, -1, -20.0f);
        button = static_cast<Button*>(bar->AddChild(new Button(nullptr), -1, -50.0f));
        label = static_cast<Label*>(bar->AddChild(new Label(nullptr), -1, -50.0f));
        edit = static_cast<Edit*>(bar->AddChild(new Edit(nullptr), -1, -50.0f));
        check = static_cast<CheckBox*>(bar->AddChild(new CheckBox(nullptr), -1, -50.0f));
        scroll = static_cast<ScrollBar*>(window->AddChild(new ScrollBar(nullptr), -1, -10.0f));
        scroll->SetRange(0.0, 100.0);
        list = static_cast<ListBox*>(window->AddChild(new ListBox(nullptr), -1, -30.0f));
        list->AddItem(String("one"), String(), String(), 1);
        body = window->AddChild(new Widget(nullptr), -1, 1.0f);
        hidden = window->AddChild(new Widget(nullptr), -1, -15.0f);
        hidden->SetVisible(false);
        gui->onRedrawRequested = [this]() { ++redraws; };
        // Carries out the arrangement that building the window has left pending. The counters are
        // cleared only afterwards, so a test sees just the effects of its own change.
        gui->Render();
        EXPECT_EQ(body->GetHeight(), 40);
        window->arranges = 0;
        redraws = 0;
    }

public:
    // These are public because the lambdas in the case tables reach them through a RedrawTest
    // pointer. A test class derived from this one could not use protected members that way.
    CountedLayout* window = nullptr;
    Button* button = nullptr;
    Label* label = nullptr;
    Edit* edit = nullptr;
    CheckBox* check = nullptr;
    ScrollBar* scroll = nullptr;
    ListBox* list = nullptr;
    Widget* body = nullptr;
    Widget* hidden = nullptr;
    i32 redraws = 0;
};

struct RedrawCase {
    const char* what;
    void (*change)(RedrawTest* t);
};

// What changes only the look asks for a frame at once and arranges nothing.
TEST_F(RedrawTest, DrawOnlyChangesRequestAFrameAndNoArrangement) {
    const RedrawCase cases[] = {
        {"hover", [](RedrawTest* t) { t->button->OnMouseEnter(); }},
        {"pushed", [](RedrawTest* t) { t->button->SetPushed(true); }},
        {"disabled", [](RedrawTest* t) { t->button->AddFlags(Widget::kDisabled); }},
        {"frame edges", [](RedrawTest* t) { t->button->SetFrameEdges(Widget::kEdgeLeft); }},
        {"text alignment", [](RedrawTest* t) { t->label->SetTextAlign(Widget::kAlignRight); }},
        {"label colour", [](RedrawTest* t) { t->label->SetColor(0xff00ff00u); }},
        {"focus", [](RedrawTest* t) { t->edit->SetFocus(); }},
        {"text of a fixed-size field", [](RedrawTest* t) { t->edit->SetText(String("abc")); }},
        {"password mode", [](RedrawTest* t) { t->edit->SetPasswordMode(true); }},
        {"check box colour", [](RedrawTest* t) { t->check->SetTextColor(0xff0000ffu); }},
        {"scroll value", [](RedrawTest* t) { t->scroll->SetValue(30.0); }},
        {"scroll page", [](RedrawTest* t) { t->scroll->SetPage(10.0); }},
        {"list selection", [](RedrawTest* t) { t->list->SetSelected(0, true); }},
        {"tooltip", [](RedrawTest* t) { t->button->SetTooltip("tip"); }},
        {"moved by its owner", [](RedrawTest* t) { t->body->SetPosition(3, 3); }},
    };
    for (const RedrawCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds a new window for each case, so that no change carries over into the next. The
        // pair keeps the framework's own SetUp and TearDown calls balanced.
        TearDown();
        SetUp();
        c.change(this);
        EXPECT_GE(redraws, 1);
        EXPECT_FALSE(gui->IsArrangePending());
        gui->Render();
        // Render would run an arrangement that was due, so a count of 0 confirms that the change
        // left none behind.
        EXPECT_EQ(window->arranges, 0);
    }
}

// The GUI's next update when no input comes: the earliest timer of the tree and the tooltip.
TEST_F(RedrawTest, UpdateDelayIsTheEarliestTimerOfTheTree) {
    const struct {
        const char* what;
        // A std::function and not a plain function pointer, because these lambdas capture the test
        // object.
        std::function<void()> set;
        f32 delay;
    } cases[] = {
        {"nothing timed", [] {}, Widget::kNoUpdateDue},
        {"a focused field's blink", [this] { edit->SetFocus(); }, 0.75f},
        {"the blink half a period on",
         [this] {
             // The blink is due 0.75 s after the focus is set; 0.5 s have passed, which leaves
             // 0.25.
             edit->SetFocus();
             gui->Update(0.5f);
         },
         0.25f},
        {"a gliding scroll bar", [this] { scroll->SetTargetValue(50.0); }, 0.0f},
        {"the pointer resting on a tooltip's widget",
         [this] {
             // The pointer at 25,10 is over the button, which covers 50 by 20 pixels. Of the
             // one-second delay 0.25 s are used up, which leaves 0.75.
             button->SetTooltip("tip");
             MoveTo(25, 10);
             gui->Update(0.25f);
         },
         0.75f},
        {"a tooltip after a click",
         [this] {
             // The click calls the tip off until another widget is entered, so no timer is left.
             button->SetTooltip("tip");
             Click(25, 10);
         },
         Widget::kNoUpdateDue},
        {"an arrangement due", [this] { window->SetSize(150, 100); }, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.set();
        EXPECT_FLOAT_EQ(gui->GetUpdateDelay(), c.delay);
    }
}

struct GeometryCase {
    const char* what;
    void (*change)(RedrawTest* t);
    i32 bodyHeight;
};

// A geometry change asks for a frame at once and is arranged by that frame, before it is
// drawn, without a resize of the window; the arrangement asks for nothing more.
TEST_F(RedrawTest, GeometryChangesAreArrangedBeforeTheNextFrame) {
    // Each height is 40 adjusted by the change: 8 pixels added give 32, the list's 30 freed give
    // 70, the hidden child's 15 give 25. A spacing of 2 falls in the three gaps between four
    // visible children, so 40 - 6 = 34.
    const GeometryCase cases[] = {
        {"child added", [](RedrawTest* t) { t->window->AddChild(new Widget(nullptr), -1, -8.0f); }, 32},
        {"child removed", [](RedrawTest* t) { t->window->RemoveChild(t->list); }, 70},
        {"hidden child shown", [](RedrawTest* t) { t->hidden->SetVisible(true); }, 25},
        {"child hidden through its flags", [](RedrawTest* t) { t->scroll->RemoveFlags(Widget::kVisible); }, 50},
        {"layout size", [](RedrawTest* t) { t->scroll->SetLayoutSize(-20.0f); }, 30},
        {"spacing", [](RedrawTest* t) { t->window->SetSpacing(2, 0); }, 34},
        {"size", [](RedrawTest* t) { t->window->SetSize(200, 120); }, 60},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.change(this);
        EXPECT_GE(redraws, 1);
        EXPECT_TRUE(gui->IsArrangePending());
        // The change only marks the arrangement as due; the sizes stay as they were until Render.
        EXPECT_EQ(body->GetHeight(), 40);
        // Cleared so that the last check counts only requests made by Render itself, which would
        // otherwise keep asking for frames.
        redraws = 0;
        gui->Render();
        EXPECT_EQ(window->arranges, 1);
        EXPECT_EQ(body->GetHeight(), c.bodyHeight);
        EXPECT_FALSE(gui->IsArrangePending());
        EXPECT_EQ(redraws, 0);
    }
}

// Unchanged values ask for nothing.
TEST_F(RedrawTest, UnchangedValuesRequestNothing) {
    // Each call repeats the value the widget already has from the set-up or by default.
    window->SetSize(200, 100);
    scroll->SetLayoutSize(-10.0f);
    hidden->SetVisible(false);
    scroll->SetValue(0.0);
    button->SetPushed(false);
    EXPECT_EQ(redraws, 0);
    EXPECT_FALSE(gui->IsArrangePending());
}

// An arrangement that only the update after drawing runs needs a frame of its own.
TEST_F(RedrawTest, AnArrangementAfterDrawingRequestsAFrame) {
    hidden->SetVisible(true);
    // Showing the child has already asked for a frame. Clearing that request leaves only the one
    // made by the update.
    redraws = 0;
    gui->Update(0.0f);
    EXPECT_EQ(window->arranges, 1);
    EXPECT_EQ(body->GetHeight(), 25);
    EXPECT_EQ(redraws, 1);
    // Nothing is pending any more, so the second update neither arranges nor asks for another
    // frame.
    gui->Update(0.0f);
    EXPECT_EQ(window->arranges, 1);
    EXPECT_EQ(redraws, 1);
}

}  // namespace
