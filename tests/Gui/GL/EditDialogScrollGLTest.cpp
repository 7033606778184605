// The layouts' children, dialogs, scroll bars and edit fields drawn through the real device,
// with the embedded default skin and without a skin (the style records' plain colours).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/InputEvent.h"
#include "Application/KeyCodes.h"
#include "Gui/Dialog.h"
#include "Gui/Edit.h"
#include "Gui/Layout.h"
#include "Gui/ScrollBar.h"
#include "tests/Gui/GL/GuiGLFixture.h"

namespace {

u32 Red(u32 pixel) { return (pixel >> 16) & 0xff; }

// Whether two rectangles of the same size hold the same pixels.
bool SameArea(const Bitmap& b, const Rect& r1, const Rect& r2) {
    for (i32 y = 0; y < r1.h; ++y) {
        for (i32 x = 0; x < r1.w; ++x) {
            if (PixelAt(b, r1.x + x, r1.y + y) != PixelAt(b, r2.x + x, r2.y + y))
                return false;
        }
    }
    return true;
}

// Whether two read-backs hold the same pixels in a rectangle.
bool SameArea(const Bitmap& a, const Bitmap& b, const Rect& r) {
    for (i32 y = r.y; y < r.y + r.h; ++y) {
        for (i32 x = r.x; x < r.x + r.w; ++x) {
            if (PixelAt(a, x, y) != PixelAt(b, x, y))
                return false;
        }
    }
    return true;
}

class EditDialogScrollGLTest : public GuiGLTest {
protected:
    static constexpr i32 kW = 440;
    static constexpr i32 kH = 300;
    static constexpr u32 kClear = 0xFFE0E0E0u;

    void SetUp() override { Open(kW, kH); }

    template <class T>
    T* Place(T* widget, i32 x, i32 y, i32 w, i32 h) {
        m_gui->GetRoot()->AddChild(widget);
        widget->SetSize(w, h);
        widget->SetPosition(x, y);
        return widget;
    }
    Edit* PlaceEdit(i32 x, i32 y, const char* text) {
        Edit* e = Place(new Edit(nullptr), x, y, 150, 22);
        e->SetText(String(text));
        return e;
    }
    Dialog* PlaceDialog(i32 x, i32 y, const char* title, u32 style) {
        Dialog* d = Place(new Dialog(nullptr), x, y, 128, 128);
        d->SetTitle(String(title));
        d->SetStyle(style);
        m_gui->GetRoot()->Arrange();
        return d;
    }
    ScrollBar* PlaceBar(i32 x, i32 y, i32 w, i32 h, f64 value) {
        ScrollBar* bar = Place(new ScrollBar(nullptr), x, y, w, h);
        bar->SetPage(20.0);
        bar->SetValue(value);
        return bar;
    }
};

// Every widget of these kinds in its states, in one picture: scroll bars at both ends and
// hovered, edit fields plain, disabled, selected and in password mode, and two dialogs.
TEST_F(EditDialogScrollGLTest, GalleryWithTheDefaultSkin) {
    LoadDefaultSkin();
    PlaceBar(4, 4, 12, 120, 0.0);
    PlaceBar(20, 4, 12, 120, 100.0);
    PlaceBar(36, 4, 12, 120, 50.0)->AddFlags(Widget::kHover);
    PlaceBar(4, 130, 150, 12, 30.0);

    PlaceEdit(4, 150, "Hello, world");
    PlaceEdit(4, 176, "Disabled")->AddFlags(Widget::kDisabled);
    Edit* password = PlaceEdit(4, 202, "abc");
    password->SetPasswordMode(true);
    PlaceEdit(4, 228, "***");
    Edit* selected = PlaceEdit(4, 254, "    ");
    selected->SetFocus();  // everything selected, caret shown

    Dialog* back = PlaceDialog(170, 12, "Back", Dialog::kMovable);
    Dialog* front = PlaceDialog(305, 12, "Front", Dialog::kCloseButton | Dialog::kResizable);
    Bitmap b = RenderFrame(kClear);
    SavePicture(b, "gui_edit_dialog_scroll_gallery");

    // Thumbs at the top, at the bottom.
    EXPECT_NE(PixelAt(b, 10, 10), PixelAt(b, 10, 110));
    EXPECT_EQ(PixelAt(b, 10, 10), PixelAt(b, 26, 110));
    EXPECT_EQ(PixelAt(b, 10, 110), PixelAt(b, 26, 10));

    // The password field shows exactly what a field holding stars shows.
    EXPECT_TRUE(SameArea(b, Rect{4, 202, 150, 22}, Rect{4, 228, 150, 22}));

    // The selection band behind the blanks, in the record's colour.
    const u32 band = ToPixel(m_gui->GetStyles().edit[0].colours[4]);
    Rect r = selected->GetScreenRect();
    EXPECT_EQ(PixelAt(b, r.x + 8, r.y + r.h / 2), band);
    // The caret right after the band inverts the light background.
    i32 x = r.x + 8;
    while (x < r.x + r.w && PixelAt(b, x, r.y + r.h / 2) == band)
        ++x;
    EXPECT_LT(Red(PixelAt(b, x, r.y + r.h / 2)), 0x40u);
    EXPECT_GT(Red(PixelAt(b, x + 1, r.y + r.h / 2)), 0xC0u);

    // The shadow darkens the background around a dialog.
    EXPECT_LT(Red(PixelAt(b, back->GetX() - 2, back->GetY() + 60)), Red(kClear));
    EXPECT_EQ(PixelAt(b, back->GetX() - 12, back->GetY() + 60), kClear);

    // Only the front-most dialog has the active title.
    const i32 tx = 6;
    const i32 ty = 12;
    u32 activeTitle = PixelAt(b, front->GetX() + tx, front->GetY() + ty);
    u32 inactiveTitle = PixelAt(b, back->GetX() + tx, back->GetY() + ty);
    EXPECT_NE(activeTitle, inactiveTitle);
    back->BringToFront();
    b = RenderFrame(kClear);
    EXPECT_EQ(PixelAt(b, back->GetX() + tx, back->GetY() + ty), activeTitle);
    EXPECT_EQ(PixelAt(b, front->GetX() + tx, front->GetY() + ty), inactiveTitle);
}

// Without a skin every widget falls back to its style record's plain colours, and the
// dialog draws no shadow.
TEST_F(EditDialogScrollGLTest, WithoutASkinTheStyleColoursAreUsed) {
    ScrollBar* bar = PlaceBar(10, 10, 12, 100, 0.0);
    Edit* edit = PlaceEdit(40, 10, "text");
    Dialog* dialog = PlaceDialog(200, 40, "No skin", 0);
    Bitmap b = RenderFrame(kClear, false);
    SavePicture(b, "gui_edit_dialog_scroll_no_skin");

    const GuiStyles& styles = m_gui->GetStyles();
    EXPECT_EQ(PixelAt(b, 16, 20), ToPixel(styles.scrollBar[0].colours[0]));  // thumb
    EXPECT_EQ(PixelAt(b, 16, 100), ToPixel(styles.scrollBar[0].colours[1]));  // track
    EXPECT_EQ(PixelAt(b, 10, 10), ToPixel(styles.scrollBar[0].colours[1]));   // the bar's margin
    (void)bar;

    Rect r = edit->GetScreenRect();
    EXPECT_EQ(PixelAt(b, r.x, r.y), ToPixel(styles.edit[0].colours[2]));                  // border
    EXPECT_EQ(PixelAt(b, r.x + r.w - 1, r.y + r.h - 1), ToPixel(styles.edit[0].colours[2]));
    EXPECT_EQ(PixelAt(b, r.x + r.w - 4, r.y + 4), ToPixel(styles.edit[0].colours[1]));    // background

    EXPECT_EQ(PixelAt(b, dialog->GetX() - 2, dialog->GetY() + 60), kClear);
}

// A text wider than the field scrolls so that the caret stays inside; the character edges
// the draw leaves follow the scroll, and a click lands on the character drawn there.
TEST_F(EditDialogScrollGLTest, LongTextScrollsToKeepTheCaretVisible) {
    LoadDefaultSkin();
    Edit* edit = PlaceEdit(10, 10, "The quick brown fox jumps over the lazy dog");
    edit->SetFocus();  // caret at the end
    RenderFrame(kClear);
    const Rect r = edit->GetScreenRect();
    ASSERT_EQ(edit->charX.Count(), edit->GetText().CharCount() + 1);
    EXPECT_GT(edit->GetScrollX(), 0);
    const i32 end = edit->charX[edit->charX.Count() - 1];
    EXPECT_LT(end, r.x + r.w);
    EXPECT_GT(end, r.x + r.w / 2);
    EXPECT_LT(edit->charX[0], r.x);

    // Home scrolls back: the first character starts inside the field's left inset.
    edit->OnKey(Input::kKeyHome, true);
    RenderFrame(kClear);
    EXPECT_EQ(edit->GetScrollX(), 0);
    EXPECT_GT(edit->charX[0], r.x);
    EXPECT_LT(edit->charX[0], r.x + 12);
    // The caret goes where the pointer is: between the 5th and 6th characters.
    const i32 x = (edit->charX[5] + edit->charX[6]) / 2 + 1;
    EXPECT_EQ(edit->CaretFromX(x - r.x), 6);
}

// A redraw measures the text once and records the glyphs over the field and hardly any more:
// a field of 64,000 characters measures its bytes (never their square) and records as many
// glyphs as one of 64 showing the same characters, with the same picture, caret, selection
// and scroll.
// Pasting such a text and typing into it redraw at the same cost.
TEST_F(EditDialogScrollGLTest, ARedrawMeasuresTheTextOnceAndRecordsOnlyWhatShows) {
    LoadDefaultSkin();
    TextRenderer* font = m_gui->GetTextRenderer(m_gui->GetStyles().edit[0].name);
    if (!font)
        font = m_font.Get();
    const std::string pattern = "The quick brown fox jumps \xc3\xb6ver. ";  // 32 characters
    struct Frame {
        Bitmap picture;
        u32 triangles;
        i32 scrollX, caret, selStart, selEnd;
        std::vector<i32> lastEdges;  // screen x of the last (up to) 8 character edges
    };
    // The triangles of a focused field without text: its frame and its caret.
    Edit* empty = PlaceEdit(10, 10, "");
    empty->SetFocus();
    m_device->ResetStats();
    RenderFrame(kClear);
    RenderStats stats;
    m_device->GetStats(stats);
    const i32 base = i32(stats.triangles);
    empty->SetVisible(false);
    // One frame: what it measured (at most two passes over the text's bytes) and recorded.
    auto draw = [&](Edit* edit) {
        const u64 measured = font->GetMeasuredBytes();
        m_device->ResetStats();
        Frame f;
        f.picture = RenderFrame(kClear);
        EXPECT_LE(font->GetMeasuredBytes() - measured, u64(2 * edit->GetText().Length() + 16));
        m_device->GetStats(stats);
        f.triangles = stats.triangles;
        // Every glyph over the field is recorded, two triangles each, and only a margin more.
        const Rect r = edit->GetScreenRect();
        const Array<i32>& x = edit->charX;
        i32 over = 0;
        i32 i = 0;
        for (Utf8Iterator it = edit->GetText().CharsBegin(); !it.IsEnd(); it.Next(), ++i)
            over += it.CodePoint() != ' ' && x[i + 1] > x[i] && x[i + 1] > r.x && x[i] < r.x + r.w ? 1 : 0;
        const i32 glyphs = (i32(f.triangles) - base - (edit->HasSelection() ? 2 : 0)) / 2;
        EXPECT_GE(glyphs, over);
        EXPECT_LE(glyphs, over + 8);
        f.scrollX = edit->GetScrollX();
        f.caret = edit->GetCaret();
        f.selStart = edit->GetSelectionStart();
        f.selEnd = edit->GetSelectionEnd();
        EXPECT_EQ(edit->charX.Count(), edit->GetText().CharCount() + 1);
        for (i32 i = edit->charX.Count() > 8 ? edit->charX.Count() - 8 : 0; i < edit->charX.Count(); ++i)
            f.lastEdges.push_back(edit->charX[i]);
        return f;
    };
    std::vector<Frame> shortFrames;
    Edit* previous = nullptr;
    for (i32 chars : {64, 64000}) {
        SCOPED_TRACE(chars);
        std::string text;
        while (i32(text.size()) < chars + chars / 32)  // one two-byte character every 32
            text += pattern;
        if (previous)
            previous->SetVisible(false);
        Edit* edit = PlaceEdit(10, 10, text.c_str());
        previous = edit;
        edit->SetFocus();  // everything selected, caret at the end
        std::vector<Frame> frames;
        frames.push_back(draw(edit));
        edit->OnKey(Input::kKeyHome, true);
        frames.push_back(draw(edit));
        edit->OnKey(Input::kKeyEnd, true);
        frames.push_back(draw(edit));
        SavePicture(frames.back().picture, chars == 64 ? "gui_edit_64_chars" : "gui_edit_64000_chars");
        edit->OnKey(Input::kKeyHome, true);
        edit->ExtendSelection(0, 6);  // "The qu" selected, the rest after it
        frames.push_back(draw(edit));
        const Rect r = edit->GetScreenRect();
        for (size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            EXPECT_GT(f.triangles, 0u);
            if (shortFrames.empty())
                continue;
            // The long field's tail (or head) is the short one's: the same frame, moved by
            // the characters before it.
            const Frame& s = shortFrames[i];
            EXPECT_EQ(f.triangles, s.triangles) << i;
            EXPECT_TRUE(SameArea(f.picture, s.picture, r)) << i;
            const bool atEnd = f.caret != 0;
            EXPECT_EQ(f.caret - (atEnd ? chars - 64 : 0), s.caret) << i;
            EXPECT_EQ(f.selStart, s.selStart) << i;
            EXPECT_EQ(f.selEnd - (f.selEnd == chars ? chars - 64 : 0), s.selEnd) << i;
            if (atEnd) {
                EXPECT_EQ(f.lastEdges, s.lastEdges) << i;
                EXPECT_GT(f.scrollX, s.scrollX) << i;
            } else {
                EXPECT_EQ(f.scrollX, 0) << i;
            }
        }
        if (shortFrames.empty())
            shortFrames = frames;
    }
    // Pasted into an empty field, then a character typed at the end.
    Edit* edit = previous;
    const String text = edit->GetText();
    edit->SetText(String());
    draw(edit);
    edit->Paste(text);
    draw(edit);
    edit->OnChar('x');
    EXPECT_EQ(draw(edit).caret, text.CharCount() + 1);

    // The text shows as typed even when the font was left reading colour codes.
    edit->SetText(String("#ff0000 is red"));
    const Bitmap plain = RenderFrame(kClear);
    font->SetColorCodes(true);
    const Bitmap codes = RenderFrame(kClear);
    EXPECT_TRUE(font->GetColorCodes());
    font->SetColorCodes(false);
    EXPECT_TRUE(SameArea(plain, codes, edit->GetScreenRect()));
}

// A splitter drag re-arranges what is drawn: the left panel's colour reaches further.
TEST_F(EditDialogScrollGLTest, SplitterDragMovesTheBorderOnScreen) {
    HorzLayout* layout = Place(new HorzLayout(nullptr, 0, 0), 0, 0, 204, 40);
    DrawingWidget* left = new DrawingWidget(nullptr, [](DrawingWidget* self, CommandBufferBase*) {
        self->GetContext()->DrawImage(AtlasImage(), self->GetScreenRect(), self->colour, false, 0.0f);
    });
    left->colour = 0xFF0000FFu;
    layout->AddChild(left, -1, 1.0f);
    Splitter* splitter = static_cast<Splitter*>(layout->AddChild(new Splitter(nullptr), -1, -4.0f));
    layout->AddChild(new Widget(nullptr), -1, 1.0f);
    layout->Arrange();
    Bitmap b = RenderFrame(0, false);
    EXPECT_EQ(PixelAt(b, 99, 20), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(b, 120, 20), 0u);

    auto send = [this](u32 kind, f64 x, u32 pressed) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = kind;
        e.x = x;
        e.y = 20;
        e.button = 1;
        e.pressed = u8(pressed);
        m_gui->OnInputEvent(e);
    };
    send(InputEvent::kMousePosition, 102, 0);
    send(InputEvent::kMouseButton, 0, 1);
    send(InputEvent::kMousePosition, 132, 0);
    send(InputEvent::kMouseButton, 0, 0);
    EXPECT_EQ(splitter->GetCursor(), Splitter::kCursorHorizontal);
    b = RenderFrame(0, false);
    EXPECT_EQ(PixelAt(b, 120, 20), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(b, 135, 20), 0u);
}

}  // namespace
