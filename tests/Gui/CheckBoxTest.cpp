/*
 * Checks that a click flips the box and reports the new state through onChange, while SetChecked
 * changes it silently and a disabled box ignores clicks.
 */
#include "Gui/CheckBox.h"

#include <gtest/gtest.h>

#include "tests/Gui/GuiTestWidgets.h"

TEST_F(GuiInputTest, CheckBoxTogglesOnAClickUnlessDisabledAndSetCheckedDoesNotNotify) {
    CheckBox* box = Place(new CheckBox(nullptr), 0, 0, 80, 20);
    i32 changes = 0;
    bool last = false;
    box->onChange = [&](Widget*, bool checked) { ++changes, last = checked; };
    Click(5, 5);
    EXPECT_TRUE(box->IsChecked());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(last);
    EXPECT_TRUE(box->SetChecked(false));
    EXPECT_FALSE(box->IsChecked());
    EXPECT_EQ(changes, 1);

    box->AddFlags(Widget::kDisabled);
    Click(5, 5);
    // The box was unchecked before this click, so a toggle would show here.
    EXPECT_FALSE(box->IsChecked());
    EXPECT_EQ(changes, 1);
}
