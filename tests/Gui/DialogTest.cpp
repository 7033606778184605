/*
 * Opens dialogs in a widget tree, sends them simulated mouse input and checks the resulting sizes,
 * positions, stacking and notifications. The fixture's Open installs handlers that record the last
 * reported size and count closes and activations, and the tests read those records after a drag or
 * click. Positions are in screen pixels, so a press point is the dialog's origin plus an offset
 * inside it.
 */
#include "Gui/Dialog.h"

#include "Gui/Button.h"
#include "Gui/Layout.h"
#include "tests/Gui/WidgetInput.h"

namespace {

class DialogTest : public WidgetInputTest {
protected:
    Dialog* Open(i32 x, i32 y, i32 w, i32 h, u32 style) {
        Dialog* d = new Dialog(nullptr);
        gui->GetRoot()->AddChild(d);
        d->SetSize(w, h);
        d->SetPosition(x, y);
        d->SetStyle(style);
        // Installed after the SetSize above, which is therefore not recorded.
        d->onResize = [this](i32 rw, i32 rh) { resized = Rect{0, 0, rw, rh}; };
        d->onClose = [this]() { ++closes; };
        d->onActivate = [this]() { ++activations; };
        return d;
    }

    Rect resized;
    i32 closes = 0;
    i32 activations = 0;
};

TEST_F(DialogTest, SizeIsAtLeast128AndSplitsIntoTitleBarAndBody) {
    Dialog* d = Open(10, 10, 300, 200, 0);
    d->SetSize(100, 50);
    EXPECT_EQ(d->GetWidth(), 128);
    EXPECT_EQ(d->GetHeight(), 128);
    EXPECT_EQ(resized.w, 128);
    EXPECT_EQ(resized.h, 128);
    EXPECT_EQ(d->GetTitleBar()->GetWidth(), 128);
    EXPECT_EQ(d->GetTitleBar()->GetHeight(), 24);
    EXPECT_EQ(d->GetBody()->GetWidth(), 128);
    EXPECT_EQ(d->GetBody()->GetHeight(), 104);
    EXPECT_EQ(d->GetBody()->GetY(), 24);
    DialogResizeGrip* grip = d->GetBody()->GetGrip();
    // The grip is 16 pixels square in the body's lower right corner: 128 - 16 = 112 and 104 - 16 =
    // 88.
    EXPECT_EQ(grip->GetX(), 112);
    EXPECT_EQ(grip->GetY(), 88);
}

TEST_F(DialogTest, GripResizesAResizableDialogDownTo128) {
    Dialog* d = Open(20, 20, 300, 200, Dialog::kResizable);
    DialogResizeGrip* grip = d->GetBody()->GetGrip();
    EXPECT_EQ(grip->GetCursor(), Dialog::kCursorResize);
    // The grip's middle: dialog origin + (300 - 8, 24 + 176 - 8).
    Drag(20 + 292, 20 + 192, 20 + 292 + 40, 20 + 192 + 10);
    EXPECT_EQ(d->GetWidth(), 340);
    EXPECT_EQ(d->GetHeight(), 210);
    EXPECT_EQ(resized.w, 340);
    // Far inward: never below 128, and the grip stays in the body's corner.
    Drag(20 + 332, 20 + 202, 0, 0);
    EXPECT_EQ(d->GetWidth(), 128);
    EXPECT_EQ(d->GetHeight(), 128);
    EXPECT_EQ(grip->GetX(), d->GetBody()->GetWidth() - 16);
    EXPECT_EQ(grip->GetY(), d->GetBody()->GetHeight() - 16);

    // Without the resizable bit the grip does nothing.
    d->SetStyle(0);
    EXPECT_EQ(grip->GetCursor(), 0u);
    // At 128 by 128 the grip's middle is at 128 - 8 = 120 both ways, so this press does land on
    // it.
    Drag(20 + 120, 20 + 120, 300, 290);
    EXPECT_EQ(d->GetWidth(), 128);
}

TEST_F(DialogTest, TitleBarMovesOnlyAMovableDialogButAlwaysActivates) {
    Dialog* back = Open(200, 10, 150, 150, Dialog::kMovable);
    Dialog* front = Open(10, 10, 150, 150, 0);
    ASSERT_TRUE(front->IsLastChild());
    // Count from here, whatever opening the two dialogs has added.
    activations = 0;

    // Not movable: the press still brings the back dialog's title to the front.
    Drag(50, 20, 90, 60);
    EXPECT_EQ(front->GetX(), 10);
    EXPECT_EQ(front->GetY(), 10);
    EXPECT_EQ(activations, 1);

    // The press is on back's title bar; moving the pointer by -20, 50 takes the dialog from 200,
    // 10 to 180, 60.
    Drag(250, 20, 230, 70);
    EXPECT_EQ(back->GetX(), 180);
    EXPECT_EQ(back->GetY(), 60);
    EXPECT_TRUE(back->IsLastChild());
    EXPECT_EQ(activations, 2);
    // A capture kept after the release would send later mouse input to this title bar.
    EXPECT_FALSE(back->GetTitleBar()->HasCapture());

    // A press on the body activates as well.
    Click(50, 100);
    // Front covers 50, 100 and back, now starting at x 180, does not.
    EXPECT_TRUE(front->IsLastChild());
    EXPECT_EQ(activations, 3);
}

TEST_F(DialogTest, CloseButtonFollowsTheStyleBitAndFiresOnClose) {
    Dialog* d = Open(10, 10, 200, 150, 0);
    Button* close = d->GetTitleBar()->GetCloseButton();
    EXPECT_FALSE(close->IsVisible());
    // Where the button would be: 4 pixels from the right end, 24 wide.
    Click(10 + 200 - 16, 10 + 12);
    EXPECT_EQ(closes, 0);

    d->SetStyle(Dialog::kCloseButton);
    EXPECT_TRUE(close->IsVisible());
    Rect r = close->GetScreenRect();
    EXPECT_EQ(r.w, 24);
    EXPECT_EQ(r.x + r.w, 10 + 200 - 4);
    Click(r.x + 12, r.y + 12);
    EXPECT_EQ(closes, 1);

    d->SetStyle(0);
    EXPECT_FALSE(close->IsVisible());
}

TEST_F(DialogTest, TitleComesFromTheLanguageTable) {
    Dialog* d = Open(10, 10, 200, 150, 0);
    d->SetTitle("open_title");
    // With no table set, the key itself is shown.
    EXPECT_EQ(d->GetTitleBar()->GetDisplayTitle(), "open_title");
    RefPtr<LanguageTable> table = new LanguageTable();
    table->entries.ValueAt(table->entries.FindOrInsert(String("open_title")).index) = String("Open file:");
    gui->SetLanguage(table.Get());
    // The key is looked up again without another SetTitle.
    EXPECT_EQ(d->GetTitleBar()->GetDisplayTitle(), "Open file:");
}

}  // namespace
