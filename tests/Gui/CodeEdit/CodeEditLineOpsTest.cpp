/*
 * Runs whole-line and whole-document edits on a CodeEdit and checks that they pass through its
 * undo stack. A table-driven test applies one operation per case to a fresh editor, compares text
 * and status message, then goes one undo back and one redo forward. Two further tests cover a
 * shuffle, whose order must survive redo, and changes of encoding and line ends, which are undo
 * steps of their own.
 */
#include <functional>
#include <string>

#include "CodeEditTestUtil.h"
#include "Text/LanguageHighlighters.h"

namespace {

struct LineOpCase {
    const char* name;
    const char* text;
    i32 fromLine, fromCh, toLine, toCh;  // selection; fromLine -1: none
    std::function<void(CodeEdit&)> op;
    const char* result;
    // The last message given to OnStatus; "" also matches an operation that reports nothing.
    const char* status;
};

TEST(CodeEditLineOpsTest, EachOperationIsOneUndoStep) {
    auto removeBlank = [](CodeEdit& e) { e.RemoveBlankLines(); };
    auto tabify = [](CodeEdit& e) { e.Tabify(); };
    auto trim = [](CodeEdit& e) { e.TrimTrailingBlanks(); };
    // The C++ highlighter goes in before the brackets are tightened: the "Tighten" case expects
    // those inside the string and the comment to keep their blanks.
    auto tighten = [](CodeEdit& e) {
        e.SetHighlighter(new CppHighlighter(), String("cpp"));
        e.TightenBrackets();
    };
    // The mode is captured by value because the returned lambda runs long after this call has
    // ended.
    auto sort = [](u32 mode) { return [mode](CodeEdit& e) { e.SortLines(mode); }; };
    // "TabifyAll" works with stops of 4: ten blanks become two tabs and two blanks, three stay,
    // four become one tab, so 2 lines count. Lines equal but for case keep their order in both
    // directions: mode 3 gives a, b, B and mode 4 gives b, B, a.
    const LineOpCase cases[] = {
        // The selection from (2, 0) to (5, 0) covers lines 2 to 4 only.
        {"BlankInSelection", "a\nb\n\n \t\n\n\nc", 2, 0, 5, 0, removeBlank, "a\nb\n\nc", "3 blank lines removed"},
        {"BlankAtTheEnd", "x\n\n ", 0, 0, 2, 1, removeBlank, "x", "2 blank lines removed"},
        {"BlankNone", "x\ny", 0, 0, 1, 1, removeBlank, "x\ny", "0 blank lines removed"},
        {"TabifyAll", "          x\n   y\n    z", -1, 0, 0, 0, tabify, "\t\t  x\n   y\n\tz", "2 lines tabified"},
        {"TabifySelected", "    a\n    b\n    c", 1, 0, 2, 0, tabify, "    a\n\tb\n    c", "1 lines tabified"},
        {"Trim", "a  \nb\t\n c \t", -1, 0, 0, 0, trim, "a\nb\n c", ""},
        {"Tighten", "f( a, b )\n    ) x[ 1 ]\ns = \"( a )\"; // ( b )", -1, 0, 0, 0, tighten,
         "f(a, b)\n    ) x[1]\ns = \"( a )\"; // ( b )", ""},
        {"TightenEmpty", "g( )", -1, 0, 0, 0, tighten, "g()", ""},
        {"SortBytes", "b\nB\na", -1, 0, 0, 0, sort(1), "B\na\nb", ""},
        {"SortBytesDown", "b\nB\na", -1, 0, 0, 0, sort(2), "b\na\nB", ""},
        {"SortNoCase", "b\nB\na", -1, 0, 0, 0, sort(3), "a\nb\nB", ""},
        {"SortNoCaseDown", "b\nB\na", -1, 0, 0, 0, sort(4), "b\nB\na", ""},
        {"Reverse", "b\nB\na", -1, 0, 0, 0, sort(5), "a\nB\nb", ""},
        {"SortSelected", "z\nc\nb\na", 1, 0, 3, 0, sort(1), "z\nb\nc\na", ""},
    };
    for (const LineOpCase& c : cases) {
        RefPtr<CodeEdit> e = MakeEdit(c.text);
        std::string status;
        e->OnStatus = [&](const String& s) { status = Str(s); };
        if (c.fromLine >= 0)
            e->SetSelection(Pos(c.fromLine, c.fromCh), Pos(c.toLine, c.toCh));
        c.op(*e);
        EXPECT_EQ(Lines(*e), c.result) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        if (std::string(c.result) == c.text) {
            // A sort records its step even when the order stays; the others record nothing.
            EXPECT_EQ(e->IsModified(), std::string(c.name).rfind("Sort", 0) == 0) << c.name;
            // With the text unchanged, the undo and redo comparisons below would not apply.
            continue;
        }
        EXPECT_TRUE(e->Undo()) << c.name;
        EXPECT_EQ(Lines(*e), c.text) << c.name;
        EXPECT_FALSE(e->IsModified()) << c.name;
        EXPECT_TRUE(e->Redo()) << c.name;
        EXPECT_EQ(Lines(*e), c.result) << c.name;
    }
}

TEST(CodeEditLineOpsTest, ShuffleIsReplayedByRedo) {
    std::string text;
    for (i32 i = 0; i < 40; ++i)
        text += (i ? "\n" : "") + std::to_string(i);
    RefPtr<CodeEdit> e = MakeEdit(text.c_str());
    e->SortLines(0);
    std::string shuffled = Lines(*e);
    // With 40 lines, a shuffle that happens to keep the order is practically impossible.
    EXPECT_NE(shuffled, text);
    ASSERT_TRUE(e->Undo());
    EXPECT_EQ(Lines(*e), text);
    ASSERT_TRUE(e->Redo());
    // A redo that shuffled afresh would give another order, so the first result must be
    // reproduced.
    EXPECT_EQ(Lines(*e), shuffled);
}

TEST(CodeEditLineOpsTest, EncodingAndLineEndChangesAreUndoableAndEqualValuesRecordNothing) {
    RefPtr<CodeEdit> e = MakeEdit("a\r\nb");
    ASSERT_EQ(e->GetLineEndMode(), u32(CodeEdit::kLineEndCrLf));
    e->SetLineEndModeUndoable(CodeEdit::kLineEndCrLf);
    e->SetEncodingUndoable(e->GetEncoding());
    EXPECT_EQ(e->GetUndoStack()->GetCount(), 0);
    EXPECT_FALSE(e->IsModified());

    e->SetLineEndModeUndoable(CodeEdit::kLineEndLf);
    e->SetEncodingUndoable(2);
    EXPECT_EQ(e->GetUndoStack()->GetCount(), 2);
    EXPECT_TRUE(e->IsModified());
    // GetText joins the lines with the current line end, which makes the mode visible here.
    EXPECT_EQ(Str(e->GetText()), "a\nb");
    ASSERT_TRUE(e->Undo());
    // Undo takes the encoding back first, as the later step, and leaves the line ends at LF.
    EXPECT_EQ(e->GetEncoding(), 0u);
    EXPECT_EQ(e->GetLineEndMode(), u32(CodeEdit::kLineEndLf));
    ASSERT_TRUE(e->Undo());
    EXPECT_EQ(Str(e->GetText()), "a\r\nb");
    EXPECT_FALSE(e->IsModified());
}

}  // namespace
