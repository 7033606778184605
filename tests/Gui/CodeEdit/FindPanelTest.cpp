/*
 * Drives the find/replace panel and the goto-line dialog with key events sent through a running
 * GUI, and checks what reaches the editor. Ctrl+F, Ctrl+H or Ctrl+G opens a modal, typed
 * characters fill its field, and Enter or a direct button call submits it. For most panel tests a
 * spy in the panel's search callback records each request before passing it to the editor, so a
 * test can compare the request, the status text and the resulting document. The fixture's state
 * carries over within a test, so later steps often rely on the text, selection or options left by
 * earlier ones.
 */
#include <string>
#include <vector>

#include "CodeEditTestUtil.h"
#include "FocusedCodeEdit.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/CodeEdit/FindReplacePanel.h"
#include "Gui/Edit.h"
#include "Gui/GotoLineDialog.h"
#include "Gui/Layout.h"

namespace {

TEST(FindPanelUnescapeTest, ExpandsTheSixEscapesAndKeepsOtherMarkedCharacters) {
    // An unknown escape loses only its backslash ("\q\." gives "q."), and a lone backslash at the
    // end is dropped. The last case puts a backslash before a two-byte UTF-8 character, whose
    // bytes must both survive.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a\\tb", "a\tb"},
        {"\\a\\b\\n\\r\\t\\v", "\a\b\n\r\t\v"},
        {"\\\\n", "\\n"},
        {"\\q\\.", "q."},
        {"end\\", "end"},
        {"\\\xc3\xa4x", "\xc3\xa4x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Str(FindReplacePanel::Unescape(String(c.in))), c.out) << c.in;
}

// A focused CodeEdit in a running GUI with its own find panel and goto-line dialog.
class FindPanelTest : public FocusedCodeEditTest {
protected:
    // The base SetUp has to run first because it creates the widget that owns the callbacks set
    // here. Assigning onSearch replaces the panel's own binding, so the spy must call Find itself
    // or no search would happen.
    void SetUp() override {
        FocusedCodeEditTest::SetUp();
        panel = edit->GetFindPanel();
        edit->OnStatus = [this](const String& s) { status = Str(s); };
        // A spy between the panel and the widget: what the panel sends, then the search.
        panel->onSearch = [this](const FindRequest& r) {
            sent.push_back(r);
            edit->Find(r);
        };
    }
    // Sends one character event per byte, so it suits ASCII text only. The cast through u8 keeps a
    // byte above 127 from being sign-extended.
    void Type(const char* text) {
        for (const char* p = text; *p; ++p)
            Char(u32(u8(*p)));
    }
    void Ctrl(char key) {
        Key(Input::kKeyControl, true);
        Key(key, true);
        Key(key, false);
        Key(Input::kKeyControl, false);
    }
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    void Open(bool replace) {
        Ctrl(replace ? 'H' : 'F');
        ASSERT_EQ(gui->GetTopModal(), panel);
        ASSERT_TRUE(panel->GetFindEdit()->HasFocus());
    }
    // Sets the state before calling the handler by hand, so a handler that reads the box sees the
    // new value.
    void Tick(CheckBox* box) {
        box->SetChecked(true);
        box->onChange(box, true);
    }

    // Not reference counted here: a test that replaces the widget must fetch the panel again.
    FindReplacePanel* panel = nullptr;
    std::vector<FindRequest> sent;
    std::string status;
};

TEST_F(FindPanelTest, EscapesAreExpandedInTheFindTextOnlyWithoutRegex) {
    edit->SetText(String("a\tb"));
    Open(true);
    Tick(panel->GetOption(3));  // escape sequences
    Type("a\\tb");
    Char(9);  // Tab moves to the replace field in replace mode
    ASSERT_TRUE(panel->GetReplaceEdit()->HasFocus());
    Type("x\\ny");
    Char(13);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Str(sent[0].findText), "a\tb");
    EXPECT_EQ(Str(sent[0].replaceText), "x\ny");
    EXPECT_FALSE(gui->HasModal());
    EXPECT_EQ(panel->GetParent(), nullptr);
    EXPECT_EQ(Lines(*edit), "a\tb");  // the first step selects
    EXPECT_TRUE(edit->HasSelection());

    // The replace field is not typed again: its text and the escape option persist from the first
    // opening, hence "x\ny" below. With regex on, the find text goes out unexpanded and the
    // backslash-t is left to the pattern.
    Open(true);
    Tick(panel->GetOption(2));  // regular expression
    panel->GetFindEdit()->SetText(String("a\\tb"));
    Char(13);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Str(sent[1].findText), "a\\tb");
    EXPECT_EQ(Str(sent[1].replaceText), "x\ny");
    EXPECT_EQ(Lines(*edit), "x\ny");  // the selected match was replaced
}

TEST_F(FindPanelTest, ABadPatternShowsTheRegexErrorAndSendsNothing) {
    Open(false);
    Tick(panel->GetOption(2));
    Type("(");
    Char(13);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Str(panel->GetStatus()), "regex error: expected `)`");
    EXPECT_EQ(gui->GetTopModal(), panel);
    // Escape closes it and clears the search.
    Char(27);
    // The only request comes from Escape; its empty find text is what clears the search.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].findText.IsEmpty());
    EXPECT_FALSE(gui->HasModal());
}

TEST_F(FindPanelTest, APatternOverTheBudgetShowsPatternTooComplexInThePanel) {
    // A new widget: its panel keeps the binding the constructor made.
    edit.Reset();
    edit = new CodeEdit(gui.Get());
    Place(edit.Get(), 0, 0, 400, 80);
    edit->SetFocus();
    // Nested repeats over 30000 letters with no "b" give a backtracking matcher exponentially many
    // ways to fail, so the search has to stop at its budget.
    edit->SetText(String(std::string(30000, 'a').c_str()));
    panel = edit->GetFindPanel();
    Open(false);
    Tick(panel->GetOption(2));
    Type("(a+)+b");
    Char(13);
    EXPECT_EQ(gui->GetTopModal(), panel);
    EXPECT_EQ(Str(panel->GetStatus()), "pattern too complex");
    EXPECT_FALSE(edit->HasSelection());
    // The count button reports the same, not a count of 0.
    panel->GetActionButton()->onClick(panel->GetActionButton());
    EXPECT_EQ(Str(panel->GetStatus()), "pattern too complex");
    Char(27);
}

TEST_F(FindPanelTest, ModesSwitchTheButtonRowsAndFilterControls) {
    edit->OnFilterResult = [](const Array<String>&) {};
    Open(false);
    EXPECT_EQ(Str(panel->GetActionButton()->GetText()), "Count");
    EXPECT_FALSE(panel->GetReplaceRow()->HasFlags(Widget::kVisible));
    EXPECT_TRUE(panel->GetFilterButton()->HasFlags(Widget::kVisible));
    Char(9);  // no replace field to move to
    EXPECT_TRUE(panel->GetFindEdit()->HasFocus());
    edit->SetText(String("a\nb\na"));
    Type("a");
    panel->GetActionButton()->onClick(panel->GetActionButton());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].count, 1);
    EXPECT_EQ(sent[0].replaceAll, 0);
    EXPECT_EQ(status, "2 occurrences found");

    Open(true);
    EXPECT_EQ(Str(panel->GetActionButton()->GetText()), "Replace all");
    EXPECT_TRUE(panel->GetReplaceRow()->HasFlags(Widget::kVisible));
    EXPECT_FALSE(panel->GetFilterButton()->HasFlags(Widget::kVisible));
    EXPECT_FALSE(panel->GetOption(5)->HasFlags(Widget::kVisible));
    EXPECT_TRUE(Str(panel->GetStatus()).empty());
    panel->GetFindEdit()->SetText(String("a"));
    panel->GetReplaceEdit()->SetText(String("c"));
    panel->GetActionButton()->onClick(panel->GetActionButton());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].replaceAll, 1);
    EXPECT_EQ(status, "2 occurrences replaced");
    EXPECT_EQ(Lines(*edit), "c\nb\nc");
    // A later Enter only searches: the button's byte does not stick.
    Open(true);
    Char(13);
    EXPECT_EQ(sent[2].replaceAll, 0);
    // The Enter above found no "a" in "c\nb\nc" and changed nothing, so this single Undo takes
    // back both replacements as one step.
    EXPECT_TRUE(edit->Undo());
    EXPECT_EQ(Lines(*edit), "a\nb\na");
}

TEST_F(FindPanelTest, InSelectionFollowsTheSelectionWhenOpened) {
    edit->SetText(String("a a\na a"));
    // The range covers the second "a" of the first line and the first "a" of the next, so two of
    // the four are replaced.
    edit->SetSelection(Pos(0, 2), Pos(1, 1));
    Open(true);
    EXPECT_TRUE(panel->GetOption(4)->IsChecked());
    Type("a");
    panel->GetReplaceEdit()->SetText(String("b"));
    panel->GetActionButton()->onClick(panel->GetActionButton());
    EXPECT_EQ(Lines(*edit), "a b\nb a");
    edit->ClearSelection();
    Open(false);
    EXPECT_FALSE(panel->GetOption(4)->IsChecked());
    Char(27);
}

// Ctrl+F ticks "In selection" from the find-default flag, and only over a selection;
// Ctrl+H from the selection alone.
TEST_F(FindPanelTest, FindModeTakesInSelectionFromTheFindDefaultFlag) {
    edit->SetText(String("a a\na a"));
    EXPECT_FALSE(edit->GetFindInSelectionDefault());
    const struct {
        bool flag, selection, replace, ticked;
    } cases[] = {
        {false, true, false, false}, {true, true, false, true},  {true, false, false, false},
        {false, false, false, false}, {false, true, true, true}, {true, false, true, false},
    };
    for (const auto& c : cases) {
        edit->SetFindInSelectionDefault(c.flag);
        // The selection outlives each round, so cases without one must clear it explicitly.
        if (c.selection)
            edit->SetSelection(Pos(0, 2), Pos(1, 1));
        else
            edit->ClearSelection();
        Open(c.replace);
        EXPECT_EQ(panel->GetOption(4)->IsChecked(), c.ticked) << c.flag << c.selection << c.replace;
        EXPECT_EQ(panel->GetRequest().inSelection != 0, c.ticked) << c.flag << c.selection << c.replace;
        Char(27);
    }
    // With the flag on, a find from the panel keeps to the selection.
    edit->SetFindInSelectionDefault(true);
    // The last case of the table cleared the selection. This one holds two of the four letters,
    // which is the count expected below.
    edit->SetSelection(Pos(0, 2), Pos(1, 1));
    Open(false);
    Type("a");
    panel->GetActionButton()->onClick(panel->GetActionButton());
    EXPECT_EQ(status, "2 occurrences found");
    Char(27);
}

TEST_F(FindPanelTest, GotoLineMovesTheCaretAndIgnoresText) {
    edit->SetText(String("one\ntwo\nthree"));
    struct Case {
        const char* typed;
        i32 line;
    };
    // Typed numbers count from 1, caret lines from 0. The order matters: "abc" and the empty entry
    // expect the line reached by the case before them (1 and 2). Numbers out of range are clamped:
    // "0" and "-4" go to the first line, "99" to the last.
    const Case cases[] = {{"2", 1}, {"abc", 1}, {"0", 0}, {"3", 2}, {"-4", 0}, {"99", 2}, {"", 2}};
    for (const Case& c : cases) {
        Ctrl('G');
        ASSERT_EQ(gui->GetTopModal(), edit->GetGotoDialog());
        Type(c.typed);
        Char(13);
        EXPECT_FALSE(gui->HasModal());
        EXPECT_EQ(edit->GetCaret().line, c.line) << c.typed;
        EXPECT_EQ(edit->GetCaret().ch, 0);
        EXPECT_TRUE(edit->HasFocus());
    }
}

}  // namespace
