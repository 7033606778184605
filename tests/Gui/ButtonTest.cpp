/*
 * Drives a button with simulated mouse input and checks when its click handler runs, how its
 * caption follows the language table, and that it may remove itself from its parent while being
 * clicked. Mouse capture marks a press in progress: pressing on the button takes it and releasing
 * gives it back, wherever the pointer is by then.
 */
#include "Gui/Button.h"

#include <gtest/gtest.h>

#include "tests/Gui/GuiTestWidgets.h"

TEST_F(GuiInputTest, ButtonClicksOnlyWhenReleasedOverItAfterAPressOnIt) {
    ::Button* button = Place(new ::Button(nullptr), 10, 10, 50, 20);
    i32 clicks = 0;
    button->onClick = [&](Widget* w) {
        EXPECT_EQ(w, button);
        ++clicks;
    };
    Click(20, 15);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(gui->GetCapture(), 0u);

    // Pressed, dragged off, released: nothing.
    MoveTo(20, 15);
    Mouse(1, true);
    EXPECT_EQ(gui->GetCapture(), button->GetId());
    // This point lies outside the button, so the release ends the capture without a click.
    MoveTo(150, 80);
    Mouse(1, false);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(gui->GetCapture(), 0u);

    // Pressed elsewhere, dragged on, released: nothing either.
    Mouse(1, true);
    MoveTo(20, 15);
    Mouse(1, false);
    EXPECT_EQ(clicks, 1);
    // Other buttons do not click.
    Click(20, 15, 2);
    EXPECT_EQ(clicks, 1);
}

TEST_F(GuiInputTest, TextsAreLookedUpInTheLanguageTableWhenRefreshed) {
    ::Button* button = Place(new ::Button(nullptr), 0, 0, 50, 20);
    button->SetText("ok");
    EXPECT_EQ(button->GetDisplayText(), "ok");
    RefPtr<LanguageTable> table(new LanguageTable());
    HashInsertResult r = table->entries.FindOrInsert(String("ok"));
    table->entries.ValueAt(r.index) = "Fine";
    // Setting the language updates the caption by itself; only later edits to the table's entries
    // need RefreshText.
    gui->SetLanguage(table.Get());
    EXPECT_EQ(button->GetDisplayText(), "Fine");
    // A changed table shows only after the next refresh.
    table->entries.ValueAt(r.index) = "Good";
    EXPECT_EQ(button->GetDisplayText(), "Fine");
    button->RefreshText();
    EXPECT_EQ(button->GetDisplayText(), "Good");
}

TEST_F(GuiInputTest, ButtonThatRemovesItselfInItsClickHandlerSurvivesUntilTheHandlerReturns) {
    ::Button* button = Place(new ::Button(nullptr), 10, 10, 50, 20);
    // The weak reference lets IsAlive be asked about the button after its last strong reference is
    // gone; ReleaseWeak below balances it.
    button->AddWeakRef();
    bool ran = false;
    button->onClick = [&](Widget* w) {
        w->GetParent()->RemoveChild(w);
        ran = true;
        // Still a live object here: the click path holds a reference.
        EXPECT_TRUE(RefCounted::IsAlive(w));
    };
    Click(20, 15);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(RefCounted::IsAlive(button));
    RefCounted::ReleaseWeak(button);
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 0);
}
