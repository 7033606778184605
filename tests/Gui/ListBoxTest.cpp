// List box, combo box and message box driven through the context without a GL device:
// there is no font, so rows are 0 pixels high (the case of a font that failed to load).
#include <gtest/gtest.h>

#include "Gui/Button.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Layout.h"
#include "Gui/ListBox.h"
#include "Gui/MessageBox.h"
#include "Gui/ScrollBar.h"
#include "tests/Gui/WidgetInput.h"

namespace {

class ListBoxTest : public WidgetInputTest {
protected:
    // Items are "item00", "item01" and so on with values from 100, so a real value cannot be
    // mistaken for the 0 of a failed query. Callbacks append to events with a trailing space,
    // which the expected strings must include.
    ListBox* MakeList(i32 count) {
        ListBox* list = Place(new ListBox(nullptr), 10, 10, 120, 100);
        for (i32 i = 0; i < count; ++i)
            list->AddItem(String::FromFormat("item%02d", i), String(), String(), u32(100 + i));
        list->onSelect = [this](Widget*, i32 i) { events += "select" + std::to_string(i) + " "; };
        list->onEnter = [this](Widget*, i32 i) { events += "enter" + std::to_string(i) + " "; };
        list->onDoubleClick = [this](Widget*, i32 i) { events += "double" + std::to_string(i) + " "; };
        return list;
    }
    void Press(i32 key) {
        Key(key, true);
        Key(key, false);
    }
    std::string events;
};

// The steps build on each other: with nothing selected, Up picks item 0, and moves past either end
// stop at 0 or 4.
TEST_F(ListBoxTest, KeyboardMovesAreSilentAndEnterFires) {
    ListBox* list = MakeList(5);
    list->SetFocus();
    struct Step {
        i32 key;
        i32 selected;
    };
    // With rows 0 pixels high, paging steps as if rows were one pixel: past either end.
    const Step steps[] = {
        {Input::kKeyUp, 0},       {Input::kKeyUp, 0},     {Input::kKeyDown, 1},   {Input::kKeyEnd, 4},
        {Input::kKeyDown, 4},     {Input::kKeyHome, 0},   {Input::kKeyPageDown, 4}, {Input::kKeyPageUp, 0},
    };
    for (const Step& s : steps) {
        Press(s.key);
        EXPECT_EQ(list->GetSelected(), s.selected) << "key " << s.key;
    }
    EXPECT_EQ(events, "");
    // The last step left item 0 selected, so Down silently reaches item 1. Enter then reports it
    // twice, onSelect before onEnter.
    Press(Input::kKeyDown);
    Char(13);
    EXPECT_EQ(events, "select1 enter1 ");
}

TEST_F(ListBoxTest, KeysNeedTheFocusAndAnEmptyListSelectsNothing) {
    ListBox* list = MakeList(0);
    Press(Input::kKeyDown);
    EXPECT_EQ(list->GetSelected(), -1);
    list->SetFocus();
    for (i32 key : {Input::kKeyDown, Input::kKeyEnd, Input::kKeyPageDown, Input::kKeyUp})
        Press(key);
    EXPECT_EQ(list->GetSelected(), -1);
    // With nothing selected, Enter has no item to report and fires neither callback.
    Char(13);
    EXPECT_EQ(events, "");
}

TEST_F(ListBoxTest, SameItemChosenTwiceWithinHalfASecondIsADoubleClick) {
    ListBox* list = MakeList(3);
    // The second argument makes the choice silent: false fires onSelect, true does not.
    list->SetSelected(1, false);
    // Update advances the list's clock: 0.3 s between the two choices is within the half second,
    // the 0.6 s further down is not.
    list->Update(0.3f);
    list->SetSelected(1, false);
    EXPECT_EQ(events, "select1 select1 double1 ");
    events.clear();
    // This follows the double click at once, yet gives only "select1": a completed double click
    // does not serve as the first half of another.
    list->SetSelected(1, false);
    list->Update(0.6f);
    list->SetSelected(1, false);
    list->SetSelected(2, false);
    EXPECT_EQ(events, "select1 select1 select2 ");
    // Neither Enter nor a click after a keyboard move completes a double click.
    events.clear();
    // Item 2 is still selected from the part above, so Enter reports 2. The silent choice stands
    // in for the keyboard move, and leaves no entry between the two "select1".
    list->SetFocus();
    Char(13);
    list->SetSelected(1, false);
    list->SetSelected(1, true);
    list->SetSelected(1, false);
    EXPECT_EQ(events, "select2 enter2 select1 select1 ");
}

TEST_F(ListBoxTest, FilterHidesItemsAndKeepsTheSelection) {
    ListBox* list = MakeList(0);
    for (const char* t : {"cab", "Abc", "xab", "abab", "none"})
        list->AddItem(String(t), String(), String(), 0);
    list->SetSelected(1, true);
    list->SetFilter(String("ab"));
    // The match is case-sensitive and may lie anywhere in the text: "cab", "xab" and "abab" stay,
    // "Abc" and "none" go.
    EXPECT_EQ(list->GetVisibleCount(), 3);
    // Indexes count hidden items too, so the selection still names "Abc" though it has no row.
    // RowTop answers for such an item with the largest i32.
    EXPECT_EQ(list->GetSelected(), 1);
    EXPECT_EQ(list->RowTop(1), 0x7fffffff);
    list->SetFilter(String());
    EXPECT_EQ(list->GetVisibleCount(), 5);
}

TEST_F(ListBoxTest, OutOfRangeQueriesAreEmpty) {
    ListBox* list = MakeList(2);
    EXPECT_EQ(list->GetItemValue(-1), 0u);
    EXPECT_EQ(list->GetItemValue(2), 0u);
    EXPECT_TRUE(list->GetItemText(2).IsEmpty());
    // A refused index returns false and leaves the selection as it was.
    EXPECT_FALSE(list->SetSelected(7, true));
    EXPECT_EQ(list->GetSelected(), -1);
}

TEST_F(ListBoxTest, SortMovesWholeRecords) {
    ListBox* list = MakeList(0);
    // More than the insertion-sort threshold, with duplicates and bytes above 127.
    const char* texts[] = {"m", "b", "\xc3\xa9", "Z", "a", "b", "k", "c", "y", "x", "q", "A"};
    i32 n = i32(sizeof(texts) / sizeof(texts[0]));
    for (i32 i = 0; i < n; ++i) {
        // The value and the onChosen callback both carry the item's index before sorting. After
        // the sort they show whether text, value and callback moved together, even for the two
        // equal "b" items.
        list->AddItem(String(texts[i]), String(), String(), u32(i));
        i32 index = i;
        list->GetItem(i)->onChosen = [this, index](Widget*) { events += std::to_string(index) + " "; };
    }
    list->Sort();
    for (i32 i = 1; i < n; ++i)
        EXPECT_LE(list->GetItemText(i - 1).Compare(list->GetItemText(i)), 0);
    for (i32 i = 0; i < n; ++i) {
        EXPECT_STREQ(list->GetItemText(i).CStr(), texts[list->GetItemValue(i)]);
        events.clear();
        list->SetSelected(i, false);
        // The item's own onChosen runs before the list's onSelect. Each pass picks another item,
        // so no double click gets into the string.
        EXPECT_EQ(events, std::to_string(list->GetItemValue(i)) + " select" + std::to_string(i) + " ");
    }
}

TEST_F(ListBoxTest, EscapeClosesOnlyAModalPopUp) {
    ListBox* plain = MakeList(2);
    gui->PushModal(plain);
    Press(Input::kKeyEscape);
    EXPECT_TRUE(plain->HasFlags(Widget::kModal));
    // Escape left this list modal, so it is taken off by hand before the pop-up is pushed.
    gui->RemoveModal(plain);
    ListBox* popup = MakeList(2);
    popup->AddFlags(Widget::kPopup);
    i32 ended = 0;
    popup->onModalEnd = [&ended](Widget*) { ++ended; };
    gui->PushModal(popup);
    Press(Input::kKeyEscape);
    EXPECT_FALSE(popup->HasFlags(Widget::kModal));
    EXPECT_EQ(ended, 1);
}

// ---------------------------------------------------------------------------------------

TEST_F(ListBoxTest, ComboBoxPartsAndChoosing) {
    ComboBox* combo = Place(new ComboBox(nullptr), 20, 20, 200, 20);
    // An empty combo box finds nothing and answers -1.
    EXPECT_EQ(combo->FindItem(String("b")), -1);
    Edit* edit = combo->GetEdit();
    Button* button = combo->GetButton();
    // 185 for the edit and 16 for the button make 201 in a combo 200 wide: the two share the pixel
    // column at x = 184.
    EXPECT_EQ(edit->GetWidth(), 185);
    EXPECT_EQ(edit->GetHeight(), 20);
    EXPECT_TRUE(edit->HasFlags(Widget::kReadOnly));
    EXPECT_FALSE(edit->HasFlags(Widget::kFocusOnClick));
    EXPECT_EQ(button->GetX(), 184);
    EXPECT_EQ(button->GetWidth(), 16);
    EXPECT_STREQ(button->GetText().CStr(), "v");

    for (const char* t : {"a", "b", "c"})
        combo->AddItem(t);
    EXPECT_EQ(combo->FindItem(String("b")), 1);
    std::string chosen;
    combo->onSelect = [&chosen](Widget*, i32 i) { chosen += std::to_string(i) + " "; };
    // The button starts at 20 + 184 = 204 and is 16 wide, so x = 215 falls inside it.
    Click(300 - 85, 30);  // the drop-down button
    ASSERT_TRUE(combo->IsDropped());
    ListBox* list = combo->GetList();
    // While open, the list is a modal child of the root, not of the combo box. Closing must undo
    // both, as checked below.
    EXPECT_EQ(gui->GetTopModal(), list);
    EXPECT_EQ(list->GetParent(), gui->GetRoot());
    // One pixel less than the combo's bottom at 40, so the list overlaps its last row. The edge
    // flag names the side where the list is attached.
    EXPECT_EQ(list->GetY(), 20 + 20 - 1);
    EXPECT_TRUE(combo->HasFlags(Widget::kEdgeBottom));

    // One choice in the list does it all: it fires the combo's onSelect, copies the text into the
    // edit, closes the list, takes it out of the tree and clears the edge flags.
    list->SetSelected(2, false);
    EXPECT_EQ(chosen, "2 ");
    EXPECT_STREQ(edit->GetText().CStr(), "c");
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_FALSE(gui->HasModal());
    EXPECT_EQ(list->GetParent(), nullptr);
    EXPECT_EQ(combo->GetFlags() & Widget::kEdgeMask, 0u);

    // A silent choice still updates the edit's text, but chosen keeps its old content.
    combo->SetSelected(0, true);
    EXPECT_STREQ(edit->GetText().CStr(), "a");
    EXPECT_EQ(chosen, "2 ");
}

TEST_F(ListBoxTest, ComboBoxOpensAboveNearTheBottomAndClosesOnAPressOutside) {
    // The combo's bottom lies at H - 2, which leaves no room for the list below it.
    ComboBox* combo = Place(new ComboBox(nullptr), 20, H - 22, 200, 20);
    for (i32 i = 0; i < 3; ++i)
        combo->AddItem("x");
    combo->ToggleDropDown();
    ListBox* list = combo->GetList();
    ASSERT_TRUE(combo->IsDropped());
    // The list's bottom edge overlaps the combo's top row by one pixel, the mirror image of
    // opening below.
    EXPECT_EQ(list->GetY(), H - 22 - list->GetHeight() + 1);
    EXPECT_TRUE(combo->HasFlags(Widget::kEdgeTop));
    Click(5, 5);
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_FALSE(gui->HasModal());
    EXPECT_EQ(list->GetParent(), nullptr);
}

// ---------------------------------------------------------------------------------------

class MessageBoxTest : public WidgetInputTest {
protected:
    // The returned pointer is not an owning one. A test that closes the box and then drains queue
    // A must hold its own RefPtr to go on using it, as the disposal test does.
    MessageBox* Show(u32 flags) {
        MessageBox* box = new MessageBox(flags);
        gui->GetRoot()->AddChild(box);
        box->SetSize(300, 150);
        box->SetPosition(50, 50);
        box->onResult = [this](i32 r) { results += std::to_string(r) + " "; };
        box->ShowModal();
        return box;
    }
    std::vector<std::string> ButtonTexts(MessageBox* box) {
        std::vector<std::string> out;
        HorzLayout* row = box->GetButtonRow();
        for (i32 i = 0; i < row->GetChildCount(); ++i) {
            // Spacers have a userValue of 0 and buttons do not, so this test also keeps the cast
            // to Button away from the spacers.
            if (row->GetChild(i)->userValue)
                out.push_back(static_cast<Button*>(row->GetChild(i))->GetText().CStr());
        }
        return out;
    }
    std::string results;
};

TEST_F(MessageBoxTest, ButtonsFollowTheFlagsBetweenTwoSpacers) {
    MessageBox* box = Show(MessageBox::kCancel | MessageBox::kYes | MessageBox::kNo);
    // The order is fixed by the box, not by the order in which the flags were combined.
    EXPECT_EQ(ButtonTexts(box), (std::vector<std::string>{"Yes", "No", "Cancel"}));
    HorzLayout* row = box->GetButtonRow();
    // Three buttons plus a spacer at each end, at indexes 0 and 4.
    ASSERT_EQ(row->GetChildCount(), 5);
    EXPECT_EQ(row->GetChild(0)->userValue, 0u);
    EXPECT_EQ(row->GetChild(4)->userValue, 0u);
    EXPECT_EQ(box->GetInput(), nullptr);
    // No OK button exists yet: the text is remembered and used when SetButtons builds one.
    box->SetButtonText(MessageBox::kOk, String("Create"));
    box->SetButtons(MessageBox::kOk | MessageBox::kCancel);
    EXPECT_EQ(ButtonTexts(box), (std::vector<std::string>{"Create", "Cancel"}));
}

// The box leaves the tree when closed and is destroyed only when queue A runs, whether it
// was closed by its own button (inside that button's click) or by Escape.
TEST_F(MessageBoxTest, ClosedBoxIsDisposedThroughTheQueue) {
    struct Case {
        const char* name;
        bool escape;
        const char* result;
    };
    // Closing by No reports 4, and Escape reports 0 although the box has no Cancel button.
    const Case cases[] = {{"button No", false, "4 "}, {"Escape", true, "0 "}};
    for (const Case& c : cases) {
        results.clear();
        MessageBox* box = Show(MessageBox::kYes | MessageBox::kNo);
        EXPECT_TRUE(box->HasFlags(Widget::kDisposeOnClose));
        // Taken while the box is open, to look it up in the tree after it has closed.
        const u64 id = box->GetId();
        // Keeps the box alive past its disposal, so that its reference count can still be read.
        RefPtr<Widget> watch(box);
        if (c.escape) {
            Key(Input::kKeyEscape, true);
            Key(Input::kKeyEscape, false);
        } else {
            // The button row must be arranged before the button's screen rectangle can be used to
            // aim the click.
            gui->GetRoot()->Arrange();
            Rect r = box->FindButton(MessageBox::kNo)->GetScreenRect();
            Click(r.x + r.w / 2, r.y + r.h / 2);
        }
        EXPECT_EQ(results, c.result) << c.name;
        EXPECT_FALSE(gui->HasModal()) << c.name;
        EXPECT_EQ(gui->FindWidget(id), nullptr) << c.name;
        // Alive until the queue drops its reference: ours and the queue's.
        EXPECT_GE(watch->StrongCount(), 2u) << c.name;
        DrainQueue();
        // Only watch is left, so the box is destroyed when watch goes out of scope at the end of
        // this pass.
        EXPECT_EQ(watch->StrongCount(), 1u) << c.name;
    }
}

}  // namespace
