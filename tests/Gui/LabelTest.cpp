#include "Gui/Label.h"

#include <gtest/gtest.h>

#include "tests/Gui/GuiTestWidgets.h"

TEST_F(GuiInputTest, LabelFiresLeftAndRightClicksButNotMiddle) {
    Label* label = Place(new Label(nullptr), 0, 0, 50, 20);
    i32 left = 0, right = 0;
    label->onClick = [&](Widget*) { ++left; };
    label->onRightClick = [&](Widget*) { ++right; };
    Click(5, 5, 2);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 1);
    Click(5, 5, 3);
    EXPECT_EQ(left + right, 1);
    // A left release off the label still clicks: the label holds the capture.
    MoveTo(5, 5);
    Mouse(1, true);
    MoveTo(150, 90);
    Mouse(1, false);
    EXPECT_EQ(left, 1);
}
