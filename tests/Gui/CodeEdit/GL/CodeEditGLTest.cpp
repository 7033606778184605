#include <gtest/gtest.h>

#include <vector>

#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEditTheme.h"
#include "Gui/GuiContext.h"
#include "tests/Gui/GL/GuiGLFixture.h"

// Read-backs of a small document drawn by the code editor under the virtual X server.

namespace {

u32 At(const Bitmap& b, i32 x, i32 y) {
    return b.Row(y)[x];
}

bool Reddish(u32 p) {
    return ((p >> 16) & 0xff) > 0xa0 && ((p >> 8) & 0xff) < 0x60 && (p & 0xff) < 0x60;
}

// Red-lowest GUI colours of the test theme.
constexpr u32 kBackground = 0xff202020u;
constexpr u32 kSelection = 0xff00c000u;  // green
constexpr u32 kLineBand = 0xffc00000u;   // blue
constexpr u32 kText = 0xffffffffu;

class CodeEditGLTest : public GuiGLTest {
protected:
    void SetUp() override {
        Open(320, 120);
        LoadDefaultSkin();
        edit = new CodeEdit(nullptr);
        m_gui->GetRoot()->AddChild(edit.Get());
        edit->SetSize(320, 120);
        edit->SetPosition(0, 0);
        CodeEditTheme theme;
        for (u32& c : theme.colours)
            c = kText;
        theme.colours[SyntaxClass::kSelected] = 0;
        theme.background = kBackground;
        theme.sel_bg = kSelection;
        theme.line_bg = kLineBand;
        edit->SetTheme(theme);
        edit->SetFocus();
        RenderFrame(0xff000000u);  // the first frame takes the cell size from the font
        cw = edit->GetCharWidth();
        lh = edit->GetLineHeight();
    }
    void TearDown() override {
        edit.Reset();
        GuiGLTest::TearDown();
    }
    Bitmap Frame() { return RenderFrame(0xff000000u); }
    // The centre of a character cell, in window pixels.
    i32 CellX(i32 column) { return edit->GetTextArea().x + column * cw + cw / 2; }
    i32 CellY(i32 line) { return edit->GetTextArea().y + line * lh + lh / 2; }

    RefPtr<CodeEdit> edit;
    i32 cw = 0;
    i32 lh = 0;
};

TEST_F(CodeEditGLTest, GutterBandSelectionAndMarginShowWhereTheCellsSay) {
    ASSERT_GT(cw, 1);
    ASSERT_GT(lh, 1);
    // Five lines: the gutter is five cells wide whatever the font.
    edit->SetText(String("a\n        \nb\nc\nd"));
    EXPECT_EQ(edit->GetGutterWidth(), 5 * cw);
    TextPos from, to;
    from.line = 1;
    from.ch = 2;
    to.line = 1;
    to.ch = 6;
    edit->SetSelection(from, to);
    TextPos caret;
    caret.line = 3;
    edit->SetCaret(caret);
    edit->SetMarginColumn(12);
    Bitmap b = Frame();
    SavePicture(b, "codeedit-bands");
    // Selected blanks show the selection colour, the caret's line the band, others the
    // background.
    EXPECT_EQ(At(b, CellX(4), CellY(1)), ToPixel(kSelection));
    EXPECT_EQ(At(b, CellX(1), CellY(1)), ToPixel(kBackground));
    EXPECT_EQ(At(b, CellX(20), CellY(3)), ToPixel(kLineBand));
    EXPECT_EQ(At(b, CellX(20), CellY(2)), ToPixel(kBackground));
    // The margin guide at column 12, and none without a margin column.
    i32 guideX = edit->GetTextArea().x + 12 * cw;
    EXPECT_NE(At(b, guideX, CellY(2)), ToPixel(kBackground));
    edit->SetMarginColumn(0);
    b = Frame();
    EXPECT_EQ(At(b, guideX, CellY(2)), ToPixel(kBackground));
}

TEST_F(CodeEditGLTest, TheMatchingBracketIsDrawnInRed) {
    edit->SetText(String("(x + y)"));
    TextPos caret;
    edit->SetCaret(caret);
    Bitmap b = Frame();
    bool red = false;
    for (i32 y = CellY(0) - lh / 2; y < CellY(0) + lh / 2; ++y) {
        for (i32 x = CellX(6) - cw / 2; x <= CellX(6) + cw / 2; ++x)
            red = red || Reddish(At(b, x, y));
    }
    EXPECT_TRUE(red);
    // With the caret elsewhere, nothing is red.
    caret.ch = 2;
    edit->SetCaret(caret);
    b = Frame();
    red = false;
    for (i32 y = 0; y < b.Height(); ++y) {
        for (i32 x = 0; x < b.Width(); ++x)
            red = red || Reddish(At(b, x, y));
    }
    EXPECT_FALSE(red);
}

TEST_F(CodeEditGLTest, VisibleWhitespaceKeepsTheColumns) {
    edit->SetText(String("\tx y"));
    Bitmap plain = Frame();
    edit->SetShowWhitespace(true);
    Bitmap shown = Frame();
    SavePicture(shown, "codeedit-whitespace");
    // The x sits at column 4 either way; marks appear where the tab and the blank are.
    for (i32 y = CellY(0) - lh / 2; y < CellY(0) + lh / 2; ++y) {
        for (i32 x = CellX(4) - cw / 2; x < CellX(4) + cw / 2; ++x)
            ASSERT_EQ(At(plain, x, y), At(shown, x, y)) << x << "," << y;
    }
    bool marks = false;
    for (i32 y = CellY(0) - lh / 2; y < CellY(0) + lh / 2; ++y) {
        for (i32 x = CellX(0) - cw / 2; x < CellX(1); ++x)
            marks = marks || At(plain, x, y) != At(shown, x, y);
    }
    EXPECT_TRUE(marks);
}

// A line scrolled sideways is clipped to the text area: whatever lies left of it (the gutter
// with its numbers and separator, the frame) and below it looks as it does with no text at
// all, in both of the editor's themes.
TEST_F(CodeEditGLTest, AScrolledLineStaysInsideTheTextArea) {
    const struct {
        const char* name;
        i32 preset;
    } themes[] = {{"dark", CodeEditTheme::kPresetDark}, {"light", CodeEditTheme::kPresetLight}};
    String longLine;
    for (i32 i = 0; i < 60; ++i)
        longLine.AppendCString("@#W%");
    String longText, emptyText;
    for (i32 line = 0; line < 12; ++line) {
        if (line > 0) {
            longText.AppendCString("\n");
            emptyText.AppendCString("\n");
        }
        longText.Append(longLine);
    }
    for (const auto& theme : themes) {
        CodeEditTheme preset;
        preset.FromPreset(theme.preset);
        edit->SetTheme(preset);
        // The reference: the same number of lines, all empty.
        edit->SetText(emptyText);
        Frame();
        Bitmap empty = Frame();

        edit->SetText(longText);
        TextPos caret;
        caret.ch = 200;
        edit->SetCaret(caret);
        edit->ClampCaret();
        caret.ch = 40;  // back to column 40: the view now starts there
        edit->SetCaret(caret);
        edit->ClampCaret();
        ASSERT_EQ(edit->GetScrollX(), 40 * cw) << theme.name;
        Bitmap scrolled = Frame();
        SavePicture(scrolled, (std::string("codeedit-scrolled-") + theme.name).c_str());

        const Rect area = edit->GetTextArea();
        i32 outside = 0;
        i32 inside = 0;
        for (i32 y = 0; y < edit->GetHeight(); ++y) {
            for (i32 x = 0; x < edit->GetWidth(); ++x) {
                bool inArea = x >= area.x && x < area.x + area.w && y >= area.y && y < area.y + area.h;
                if (At(scrolled, x, y) == At(empty, x, y))
                    continue;
                if (inArea)
                    ++inside;
                else
                    ++outside;
            }
        }
        EXPECT_EQ(outside, 0) << theme.name << ": pixels changed outside the text area";
        EXPECT_GT(inside, area.w * area.h / 8) << theme.name << ": the text was not drawn";
    }
}

}  // namespace

namespace {

// The shown labels under w.
void CollectDialogLabels(Widget* w, std::vector<Label*>* out) {
    if (!w->IsVisible())
        return;
    if (Label* label = dynamic_cast<Label*>(w))
        out->push_back(label);
    for (i32 i = 0; i < w->GetChildCount(); ++i)
        CollectDialogLabels(w->GetChild(i), out);
}

// The editor's dialogs show each label whole in the skin's font: a label narrower than its
// text is cut on both sides ("Line:" showed as "ine").
TEST_F(CodeEditGLTest, DialogsShowTheirLabelsWhole) {
    for (int which = 0; which < 3; ++which) {
        if (which == 0)
            edit->OpenGotoDialog();
        else
            edit->OpenFindPanel(which == 2);
        Widget* dialog = m_gui->GetTopModal();
        ASSERT_NE(dialog, nullptr) << which;
        Frame();
        std::vector<Label*> labels;
        CollectDialogLabels(dialog, &labels);
        EXPECT_FALSE(labels.empty()) << which;
        for (Label* label : labels) {
            if (label->GetText().IsEmpty())
                continue;
            EXPECT_GE(label->GetWidth(), label->Measure().w) << which << " " << label->GetText().CStr();
        }
        dialog->EndModal();
    }
}

}  // namespace
