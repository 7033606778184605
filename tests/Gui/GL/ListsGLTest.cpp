// List rows, icons, scrolling, the combo box's pop-up and the file dialog drawn through
// the real device with the default skin, driven by synthetic input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Application/GameApplication.h"
#include "Application/InputEvent.h"
#include "Application/MainThreadQueue.h"
#include "Gui/ComboBox.h"
#include "Gui/FileDialog.h"
#include "Gui/FileListView.h"
#include "Gui/ListBox.h"
#include "Gui/ScrollBar.h"
#include "tests/Gui/GL/GuiGLFixture.h"

namespace {

// Uses a larger target than the base fixture, so that lists, a pop-up and a whole dialog fit, and
// loads the default skin for every test.
class ListsGLTest : public GuiGLTest {
protected:
    static constexpr i32 kW = 480;
    static constexpr i32 kH = 360;

    void SetUp() override {
        Open(kW, kH);
        LoadDefaultSkin();
    }
    void TearDown() override {
        GuiGLTest::TearDown();
        // Drained after the base has released the GUI, so work queued during one test is not left
        // for the next.
        MainThread::DrainA()();
    }
    // Adds a list of count rows to the root; the returned pointer is for use while the widget is
    // in the tree. Even rows get the folder icon and odd rows the file icon, and the second text
    // is the index times 1000.
    ListBox* MakeList(i32 count, i32 x, i32 y, i32 w, i32 h) {
        ListBox* list = new ListBox(nullptr);
        m_gui->GetRoot()->AddChild(list);
        list->SetSize(w, h);
        list->SetPosition(x, y);
        for (i32 i = 0; i < count; ++i)
            list->AddItem(String::FromFormat("row %d", i), String(i % 2 ? "filelist_file" : "filelist_folder"),
                          String::FromFormat("%d", i * 1000), 0);
        return list;
    }
    // Moves the pointer and, with press set, clicks there. The button events carry no position of
    // their own, so the move has to be sent first.
    void Mouse(f64 x, f64 y, bool press) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = InputEvent::kMousePosition;
        e.x = x;
        e.y = y;
        m_gui->OnInputEvent(e);
        if (!press)
            return;
        // Runs twice, with down 1 for the press and 0 for the release.
        for (i32 down = 1; down >= 0; --down) {
            InputEvent b = InputEvent::Cleared();
            b.type = InputEvent::kMouse;
            b.mouseKind = InputEvent::kMouseButton;
            b.button = 1;
            b.pressed = u8(down);
            m_gui->OnInputEvent(b);
        }
    }
    GameApplication m_app;
};

TEST_F(ListsGLTest, RowsIconsAndScrollBarAreDrawn) {
    ListBox* list = MakeList(100, 10, 10, 200, 100);
    // The row height comes from the skin's font, so the list is resized once it is known, and
    // positions below are computed from it.
    const i32 line = list->GetLineHeight();
    ASSERT_GT(line, 4);
    // Ten whole rows plus a one-pixel border at the top and bottom. A hundred rows need the scroll
    // bar, while the five of the second list do not.
    list->SetSize(200, 10 * line + 2);
    EXPECT_TRUE(list->GetScrollBar()->HasFlags(Widget::kVisible));
    EXPECT_EQ(list->GetScrollBar()->GetWidth(), 16);
    ListBox* few = MakeList(5, 240, 10, 200, 10 * line + 2);
    EXPECT_FALSE(few->GetScrollBar()->HasFlags(Widget::kVisible));
    list->SetSelected(2, true);
    Bitmap b = RenderFrame(0xFF303030u);
    SavePicture(b, "gui_listbox_rows");
    const GuiStyles& styles = m_gui->GetStyles();
    // The selected row's background right of its texts; odd rows tinted, even rows plain.
    EXPECT_EQ(PixelAt(b, 10 + 120, 11 + 2 * line + line / 2), ToPixel(styles.listItem[GuiStyles::kItemSelected].colours[1]));
    // The list starts at y 10 and its border takes one pixel, so row r begins at 11 + r * line.
    // The probe is one pixel below the top of row 1.
    EXPECT_EQ(PixelAt(b, 240 + 100, 11 + 1 * line + 1), ToPixel(styles.listBox[0].colours[1]));
    EXPECT_EQ(PixelAt(b, 240 + 100, 11 + 0 * line + 1), ToPixel(styles.listBox[0].colours[0]));
    // An icon at the start of a row differs from the row's background.
    bool iconSeen = false;
    // Scans the middle of row 0 over the icon's columns and stops at the first pixel that is not
    // background, so the test does not depend on the icon's shape.
    for (i32 x = 241; x < 255 && !iconSeen; ++x)
        iconSeen = PixelAt(b, x, 11 + line / 2) != ToPixel(styles.listBox[0].colours[0]);
    EXPECT_TRUE(iconSeen);
}

TEST_F(ListsGLTest, EnsureVisibleScrollsOnlyWhenTheRowIsOutside) {
    ListBox* list = MakeList(100, 10, 10, 200, 100);
    const i32 line = list->GetLineHeight();
    list->SetSize(200, 10 * line + 2);
    struct Case {
        const char* name;
        f64 before;
        i32 index;
        f64 after;
    };
    // Ten rows are visible. A row below the view is brought to the bottom, so row 50 scrolls to 50
    // - 9 = 41 rows; a row above it is brought to the top, so row 12 scrolls to 12. From 30, rows
    // 30 to 39 are in view and row 35 moves nothing.
    const Case cases[] = {
        {"inside", 0.0, 5, 0.0},
        {"last fully visible row", 0.0, 9, 0.0},
        {"just below", 0.0, 10, f64(line)},
        {"far below", 0.0, 50, f64(41 * line)},
        {"above", f64(30 * line), 12, f64(12 * line)},
        {"inside after scrolling", f64(30 * line), 35, f64(30 * line)},
    };
    for (const Case& c : cases) {
        // Each case sets its own starting position, so the cases do not depend on their order.
        list->GetScrollBar()->SetValue(c.before);
        list->EnsureVisible(c.index);
        EXPECT_EQ(list->GetScrollBar()->GetValue(), c.after) << c.name;
        // The content offset is the scroll bar's value with the sign turned.
        EXPECT_EQ(list->GetScrollY(), -f32(c.after)) << c.name;
    }
}

TEST_F(ListsGLTest, ClicksSelectAndASecondClickWithinHalfASecondIsADoubleClick) {
    ListBox* list = MakeList(20, 10, 10, 200, 100);
    const i32 line = list->GetLineHeight();
    list->SetSize(200, 10 * line + 2);
    std::string events;
    list->onSelect = [&events](Widget*, i32 i) { events += "s" + std::to_string(i) + " "; };
    list->onDoubleClick = [&events](Widget*, i32 i) { events += "d" + std::to_string(i) + " "; };
    // The middle of row 3: the list's top at 10, one pixel of border, three rows and half a row.
    const f64 rowY = 11 + 3 * line + line / 2;
    Mouse(50, rowY, true);
    // 0.2 seconds pass between the clicks, inside the half second, so the second click selects
    // again and then reports the double click.
    m_gui->Update(0.2f);
    Mouse(50, rowY, true);
    EXPECT_EQ(events, "s3 s3 d3 ");
    EXPECT_TRUE(list->HasFocus());
    events.clear();
    // 0.6 seconds is past the limit, so the next click is a single one again.
    m_gui->Update(0.6f);
    Mouse(50, rowY, true);
    EXPECT_EQ(events, "s3 ");
    // Only moves the pointer: hover follows it to row 4 without an event for selection.
    Mouse(50, rowY + line, false);
    EXPECT_EQ(list->GetHover(), 4);
    // The wheel scrolls four rows a step.
    InputEvent wheel = InputEvent::Cleared();
    wheel.type = InputEvent::kMouse;
    wheel.mouseKind = InputEvent::kMouseWheel;
    wheel.wheelDelta = -1.0f;
    m_gui->OnInputEvent(wheel);
    EXPECT_EQ(list->GetScrollBar()->GetValue(), f64(4 * line));
    // The pointer has not moved, but four rows scrolled past under it, so the hovered row goes
    // from 4 to 8.
    EXPECT_EQ(list->GetHover(), 8);
}

TEST_F(ListsGLTest, ComboPopUpOpensBelowOrAbove) {
    struct Case {
        const char* name;
        i32 y;
        bool below;
    };
    // At y 20 there is room below. At y 330 the box ends at 350 in a target 360 high, and the 10
    // pixels left cannot hold three rows, so the list opens above.
    const Case cases[] = {{"below", 20, true}, {"above", kH - 30, false}};
    for (const Case& c : cases) {
        ComboBox* combo = new ComboBox(nullptr);
        m_gui->GetRoot()->AddChild(combo);
        combo->SetSize(160, 20);
        combo->SetPosition(40, c.y);
        for (const char* t : {"Text (*.txt)", "All (*)", "Documents (*.tess)"})
            combo->AddItem(t);
        combo->SetSelected(0, true);
        combo->ToggleDropDown();
        ListBox* list = combo->GetList();
        ASSERT_TRUE(combo->IsDropped());
        EXPECT_EQ(list->GetWidth(), 160);
        EXPECT_EQ(list->GetHeight(), 3 * list->GetLineHeight() + 4);
        // The list overlaps the 20-pixel box by one pixel: it starts at y + 19 when below, and
        // ends at y + 1 when above.
        EXPECT_EQ(list->GetY(), c.below ? c.y + 19 : c.y - list->GetHeight() + 1) << c.name;
        Bitmap b = RenderFrame(0xFF303030u);
        SavePicture(b, c.below ? "gui_combo_below" : "gui_combo_above");
        // The list's background lies on the side it opened to.
        i32 probeY = c.below ? c.y + 20 + list->GetHeight() - 4 : c.y - list->GetHeight() + 3;
        EXPECT_NE(PixelAt(b, 40 + 150, probeY), 0xFF303030u) << c.name;
        // Choosing the second row with the mouse.
        Mouse(60, list->GetY() + 1 + list->GetLineHeight() + list->GetLineHeight() / 2, true);
        // Choosing a row closes the list and puts the row's text in the box.
        EXPECT_FALSE(combo->IsDropped()) << c.name;
        EXPECT_STREQ(combo->GetText().CStr(), "All (*)") << c.name;
        // Removed so that the next case starts without this combo box in the picture or in the way
        // of the mouse.
        m_gui->GetRoot()->RemoveChild(combo);
    }
}

TEST_F(ListsGLTest, FileDialogOverARealFolder) {
    char pattern[] = "/tmp/filedialog-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    std::string dir = made;
    mkdir((dir + "/Projects").c_str(), 0775);
    mkdir((dir + "/archive").c_str(), 0775);
    // Three names match *.tess and one does not. The bytes \xc3\xa9 are an e with an acute accent
    // in UTF-8, so a name outside ASCII is listed and drawn as well.
    for (const char* f : {"notes.tess", "Budget 2026.tess", "r\xc3\xa9sum\xc3\xa9.tess", "readme.txt"}) {
        FILE* file = fopen((dir + "/" + f).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fputs("0123456789", file);
        fclose(file);
    }
    // Makes the file 1,234,567 bytes long without writing that much data, so one row has a size
    // far from the others' 10 bytes.
    ASSERT_EQ(truncate((dir + "/notes.tess").c_str(), 1234567), 0);
    FileDialog* d = new FileDialog(nullptr);
    m_gui->GetRoot()->AddChild(d);
    d->SetSize(440, 320);
    d->SetPosition(20, 20);
    // Pairs of a label and a pattern separated by bars; index 0 selects *.tess.
    ASSERT_TRUE(d->SetFilters(String("Documents|*.tess|All files|*"), 0));
    ASSERT_TRUE(d->SetDirectory(String(dir.c_str())));
    d->ShowModal();
    // No main loop runs in the test, so the main thread's queue is run by hand before the list is
    // used.
    MainThread::DrainA()();
    d->GetFileList()->SetSelected(3, false);
    m_gui->GetRoot()->Arrange();
    Bitmap b = RenderFrame(0xFF303030u);
    SavePicture(b, "gui_file_dialog");
    // The two folders and the three *.tess files, and one row besides them; readme.txt is filtered
    // out.
    EXPECT_EQ(d->GetFileList()->GetCount(), 1 + 2 + 3);
    EXPECT_GT(d->GetFileList()->GetWidth(), d->GetPlaces()->GetWidth());
    (void)system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
