#include "Gui/Button.h"

#include <gtest/gtest.h>

#include "tests/Gui/GuiTestWidgets.h"

namespace {

template <class T>
T* AddWidget(Widget* parent, i32 x, i32 y, i32 w, i32 h) {
    T* widget = new T(nullptr);
    parent->AddChild(widget);
    widget->SetSize(w, h);
    widget->SetPosition(x, y);
    return widget;
}

}  // namespace

TEST_F(GuiInputTest, ButtonClicksOnlyWhenReleasedOverItAfterAPressOnIt) {
    ::Button* button = AddWidget<::Button>(gui->GetRoot(), 10, 10, 50, 20);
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

TEST_F(GuiInputTest, LabelFiresLeftAndRightClicksButNotMiddle) {
    Label* label = AddWidget<Label>(gui->GetRoot(), 0, 0, 50, 20);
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

TEST_F(GuiInputTest, CheckBoxTogglesOnAClickUnlessDisabledAndSetCheckedDoesNotNotify) {
    CheckBox* box = AddWidget<CheckBox>(gui->GetRoot(), 0, 0, 80, 20);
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
    EXPECT_FALSE(box->IsChecked());
    EXPECT_EQ(changes, 1);
}

TEST_F(GuiInputTest, TextsAreLookedUpInTheLanguageTableWhenRefreshed) {
    ::Button* button = AddWidget<::Button>(gui->GetRoot(), 0, 0, 50, 20);
    button->SetText("ok");
    EXPECT_EQ(button->GetDisplayText(), "ok");
    RefPtr<LanguageTable> table(new LanguageTable());
    HashInsertResult r = table->entries.FindOrInsert(String("ok"));
    table->entries.ValueAt(r.index) = "Fine";
    gui->SetLanguage(table.Get());
    EXPECT_EQ(button->GetDisplayText(), "Fine");
    // A changed table shows only after the next refresh.
    table->entries.ValueAt(r.index) = "Good";
    EXPECT_EQ(button->GetDisplayText(), "Fine");
    button->RefreshText();
    EXPECT_EQ(button->GetDisplayText(), "Good");
}

struct TooltipLinesCase {
    const char* text;
    i32 lines;
    const char* last;
};

class TooltipLinesTest : public ::testing::TestWithParam<TooltipLinesCase> {};

TEST_P(TooltipLinesTest, SplitsAtCarriageReturnLineFeedAndTrimsTheRight) {
    const TooltipLinesCase& c = GetParam();
    RefPtr<Tooltip> tip(new Tooltip(nullptr));
    tip->SetText(c.text);
    ASSERT_EQ(tip->GetLines().Count(), c.lines);
    if (c.lines > 0) {
        EXPECT_EQ(tip->GetLines()[c.lines - 1], c.last);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TooltipLinesTest,
                         ::testing::Values(TooltipLinesCase{"a\r\nbc", 2, "bc"}, TooltipLinesCase{"one", 1, "one"},
                                           TooltipLinesCase{"", 0, ""}, TooltipLinesCase{"x\r\n\r\ny  \t", 3, "y"},
                                           TooltipLinesCase{"lone\rcr\nlf", 1, "lone\rcr\nlf"},
                                           TooltipLinesCase{"end\r\n", 2, ""}));

TEST_F(GuiInputTest, ButtonThatRemovesItselfInItsClickHandlerSurvivesUntilTheHandlerReturns) {
    ::Button* button = AddWidget<::Button>(gui->GetRoot(), 10, 10, 50, 20);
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
