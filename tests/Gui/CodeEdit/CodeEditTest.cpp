/*
 * Exercises the text side of CodeEdit with no GUI behind it: loading and writing text, line ends,
 * selection, columns, caret limits, annotations and marked lines. Nearly every test gets a fresh
 * widget from MakeEdit, which constructs it on a null pointer and loads the text through SetText,
 * so tests share no state. Results are read in two ways: Lines joins the lines with LF whatever
 * the mode, while GetText joins them with the widget's own line end. Positions passed as Pos count
 * lines from 0 and characters in code points, not bytes. The last test adds a second thread that
 * reads the text while the first one edits it.
 */
#include <algorithm>
#include <atomic>
#include <vector>

#include "CodeEditTestUtil.h"
#include "Core/Thread.h"

namespace {

// Text that ends in a line end has one more, empty line, which shows in `lines` as a trailing '|':
// "x\r" is "x|".
struct LineEndCase {
    const char* text;
    const char* lines;  // joined by '|'
    u32 mode;
    const char* written;  // GetText afterwards
};

// CR LF counts as one end, a CR or LF without its partner as one of its own. The most frequent
// kind becomes the mode and is written between all lines, so "a\r\nb\nc\r\n" (two CR LF, one LF)
// comes back with three CR LF. "\r\r\n\n" holds one of each kind, and the tie goes to LF. Text
// without any line end gets LF as well.
TEST(CodeEditText, SetTextSplitsOnEveryLineEndAndPicksTheMajority) {
    const LineEndCase cases[] = {
        {"", "", CodeEdit::kLineEndLf, ""},
        {"abc", "abc", CodeEdit::kLineEndLf, "abc"},
        {"a\r\nb\nc\r\n", "a|b|c|", CodeEdit::kLineEndCrLf, "a\r\nb\r\nc\r\n"},
        {"a\nb\r\nc", "a|b|c", CodeEdit::kLineEndLf, "a\nb\nc"},  // tie: LF
        {"a\rb", "a|b", CodeEdit::kLineEndCr, "a\rb"},
        {"a\r\nb\rc", "a|b|c", CodeEdit::kLineEndCrLf, "a\r\nb\r\nc"},  // tie: CR LF before CR
        {"\r\r\n\n", "|||", CodeEdit::kLineEndLf, "\n\n\n"},
        {"\n", "|", CodeEdit::kLineEndLf, "\n"},
        {"x\r", "x|", CodeEdit::kLineEndCr, "x\r"},
        {"\r\n\r\n\r", "|||", CodeEdit::kLineEndCrLf, "\r\n\r\n\r\n"},
        {"h\xc3\xa9llo\r\n\xe2\x82\xac\t\xf0\x9f\x98\x80\r\n", "h\xc3\xa9llo|\xe2\x82\xac\t\xf0\x9f\x98\x80|",
         CodeEdit::kLineEndCrLf, "h\xc3\xa9llo\r\n\xe2\x82\xac\t\xf0\x9f\x98\x80\r\n"},
    };
    for (const LineEndCase& c : cases) {
        SCOPED_TRACE(c.text);
        RefPtr<CodeEdit> edit = MakeEdit(c.text);
        std::string joined = Lines(*edit);
        // Lines puts LF between lines but the table uses '|'. The exchange is unambiguous because
        // no case has a '|' in its text.
        std::replace(joined.begin(), joined.end(), '\n', '|');
        EXPECT_EQ(joined, c.lines);
        EXPECT_EQ(edit->GetLineEndMode(), c.mode);
        EXPECT_EQ(Str(edit->GetText()), c.written);
        // Written text reads back to the same lines and mode.
        RefPtr<CodeEdit> again = MakeEdit("");
        // The written text has a single kind of line end, so this second load finds no mixture to
        // decide on and must arrive at the same mode.
        again->SetText(edit->GetText());
        EXPECT_EQ(Lines(*again), Lines(*edit));
        EXPECT_EQ(again->GetLineEndMode(), c.mode);
        // Loading is not an edit: it leaves the widget unmodified and gives undo nothing to do.
        EXPECT_FALSE(edit->IsModified());
        EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
    }
}

TEST(CodeEditText, EmptyTextIsOneEmptyLine) {
    RefPtr<CodeEdit> edit = MakeEdit("abc\ndef");
    edit->SetText(String());
    EXPECT_EQ(edit->GetLineCount(), 1);
    EXPECT_TRUE(edit->IsEmpty());
    EXPECT_EQ(edit->GetLineEndMode(), u32(CodeEdit::kLineEndLf));
}

TEST(CodeEditText, BytesThatAreNotUtf8RoundTrip) {
    // \xc3 opens a two-byte sequence and is followed directly by LF. A splitter that took the next
    // byte along with it would lose that line end and count two lines instead of three.
    const char text[] = "\xff\xfe a\n\xc3\n\xe2\x82 \x80";
    RefPtr<CodeEdit> edit = MakeEdit(text);
    EXPECT_EQ(edit->GetLineCount(), 3);
    EXPECT_EQ(Str(edit->GetText()), text);
}

TEST(CodeEditText, SetTextForgetsHistoryAndSelectionAndResetsTheCaret) {
    RefPtr<CodeEdit> edit = MakeEdit("one\ntwo");
    // Typed text, a selection and an annotation are put in place first, so the checks below show
    // that SetText removes them and not merely that a new widget lacks them.
    edit->SetCaret(Pos(1, 3));
    edit->InsertChar('x');
    edit->SetSelection(Pos(0, 0), Pos(0, 2));
    edit->AddAnnotation(1, 1, String("note"), 0);
    edit->SetText(String("fresh"));
    EXPECT_FALSE(edit->IsModified());
    EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
    EXPECT_FALSE(edit->IsTypingGroupOpen());
    EXPECT_FALSE(edit->HasSelection());
    EXPECT_EQ(edit->GetCaret().line, 0);
    EXPECT_EQ(edit->GetCaret().ch, 0);
    EXPECT_EQ(edit->GetAnnotationCount(), 0);
    // With the history gone Undo reports false and must leave the new text alone.
    EXPECT_FALSE(edit->Undo());
    EXPECT_EQ(Str(edit->GetText()), "fresh");
}

TEST(CodeEditText, SetLinesKeepsTheLineEndMode) {
    RefPtr<CodeEdit> edit = MakeEdit("a\r\nb");
    Array<String> lines;
    lines.PushBack(String("x"));
    lines.PushBack(String("y\tz"));
    // Lines passed in as an array carry no line end, so the CR LF found in the earlier text stays
    // in force and joins "x" and "y\tz".
    edit->SetLines(lines);
    EXPECT_EQ(Str(edit->GetText()), "x\r\ny\tz");
    // An array of no lines still leaves a valid, empty document.
    edit->SetLines(Array<String>());
    EXPECT_TRUE(edit->IsEmpty());
}

TEST(CodeEditText, SwapTextExchangesLinesModesAndEncodings) {
    RefPtr<CodeEdit> a = MakeEdit("a1\r\na2");
    RefPtr<CodeEdit> b = MakeEdit("b1\rb2\rb3");
    // A value other than the initial 0 shows that the encoding moves with the text: b ends with 3
    // and a with 0.
    a->SetEncoding(3);
    a->SwapText(*b);
    EXPECT_EQ(Str(a->GetText()), "b1\rb2\rb3");
    EXPECT_EQ(Str(b->GetText()), "a1\r\na2");
    EXPECT_EQ(b->GetEncoding(), 3u);
    EXPECT_EQ(a->GetEncoding(), 0u);
    // Like a load, a swap does not count as a modification and cannot be undone.
    EXPECT_FALSE(a->IsModified());
    EXPECT_FALSE(b->GetUndoStack()->CanUndo());
}

TEST(CodeEditText, SelectedTextJoinsLinesWithTheLineEnd) {
    RefPtr<CodeEdit> edit = MakeEdit("ab\xc3\xa9\r\nmiddle\r\n\xe2\x82\xacxyz");
    EXPECT_EQ(SelectedText(*edit), "");
    edit->SetSelection(Pos(2, 2), Pos(0, 2));
    EXPECT_EQ(SelectedText(*edit),
              "\xc3\xa9\r\nmiddle\r\n\xe2\x82\xac"
              "x");
    // The end is exclusive: 1 to 3 takes characters 1 and 2, which are three bytes.
    edit->SetSelection(Pos(0, 1), Pos(0, 3));
    EXPECT_EQ(SelectedText(*edit), "b\xc3\xa9");
    // Without a GUI there is no clipboard to refuse the copy.
    std::vector<std::string> messages;
    edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    EXPECT_TRUE(edit->CopySelection());
    EXPECT_TRUE(messages.empty());
    // A range whose ends coincide is no selection until the inclusive flag is set. The flag makes
    // HasSelection true, yet the text taken remains empty. ClearSelection has to reset the flag
    // too, or the widget would still report a selection.
    edit->SetSelection(Pos(1, 2), Pos(1, 2));
    EXPECT_FALSE(edit->HasSelection());
    edit->SetSelInclusive(true);
    EXPECT_TRUE(edit->HasSelection());
    EXPECT_EQ(SelectedText(*edit), "");
    edit->ClearSelection();
    EXPECT_FALSE(edit->HasSelection());
    EXPECT_FALSE(edit->IsSelInclusive());
}

TEST(CodeEditText, CharToColumnExpandsTabsAndCountsCodePoints) {
    struct Case {
        const char* line;
        i32 tabSize;
        std::vector<i32> columns;  // column before char 0, 1, ... and at the end
    };
    // A tab runs to the next multiple of the tab size and takes at least one column; any other
    // code point takes one, however many bytes it has. In "\tab\t" with size 4 the first tab
    // covers 0 to 3, 'a' is at 4, 'b' at 5, and the last tab goes from 6 to 8.
    const Case cases[] = {
        {"\tab\t", 4, {0, 4, 5, 6, 8}},
        {"x\ty", 4, {0, 1, 4, 5}},
        {"abcd\t", 4, {0, 1, 2, 3, 4, 8}},
        {"\xc3\xa9\t\xe2\x82\xac\xf0\x9f\x98\x80", 8, {0, 1, 8, 9, 10}},
        {"\t\t", 1, {0, 1, 2}},
        {"", 4, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RefPtr<CodeEdit> edit = MakeEdit(c.line);
        edit->SetTabSize(c.tabSize);
        for (size_t ch = 0; ch < c.columns.size(); ++ch)
            EXPECT_EQ(edit->CharToColumn(0, i32(ch)), c.columns[ch]) << "char " << ch;
        // The way back is checked for columns at which a character starts, so the last entry, the
        // end of the line, is left out.
        for (size_t ch = 0; ch + 1 < c.columns.size(); ++ch)
            EXPECT_EQ(edit->ColumnToChar(0, c.columns[ch]), i32(ch));
    }
}

TEST(CodeEditText, ColumnCacheFollowsEdits) {
    RefPtr<CodeEdit> edit = MakeEdit("\tx\nabc");
    // Asking before the edit gives a cached answer the chance to go stale. Afterwards character 2
    // is 'x' at column 4, where the old line would still answer 5.
    EXPECT_EQ(edit->CharToColumn(0, 2), 5);
    edit->SetCaret(Pos(0, 0));
    edit->InsertChar('y');  // "y\tx": the tab now ends at 4
    EXPECT_EQ(edit->CharToColumn(0, 3), 5);
    EXPECT_EQ(edit->CharToColumn(0, 2), 4);
    EXPECT_EQ(edit->CharToColumn(1, 3), 3);
}

TEST(CodeEditText, ClampCaretKeepsTheCaretAndItsSpanInTheText) {
    RefPtr<CodeEdit> edit = MakeEdit("ab\n\xc3\xa9\nxyz");
    struct Case {
        TextPos in;
        i32 line, ch, offset;
    };
    TextPos spanDown = Pos(1, 1);
    spanDown.lineOffset = 5;
    TextPos spanUp = Pos(1, 0);
    spanUp.lineOffset = -4;
    const Case cases[] = {
        {Pos(1, 9), 1, 1, 0},  {Pos(7, 2), 2, 0, 0}, {Pos(-1, 1), 2, 0, 0},
        {Pos(0, -3), 0, 0, 0}, {spanDown, 1, 1, 1},  {spanUp, 1, 0, -1},
    };
    for (const Case& c : cases) {
        edit->SetCaret(c.in);
        edit->ClampCaret();
        EXPECT_EQ(edit->GetCaret().line, c.line);
        EXPECT_EQ(edit->GetCaret().ch, c.ch);
        EXPECT_EQ(edit->GetCaret().lineOffset, c.offset);
    }
}

TEST(CodeEditText, AppendLineDropsOnlyAPristineEmptyLine) {
    RefPtr<CodeEdit> edit = MakeEdit("");
    // The first append takes the place of the single empty line, so two appends make two lines and
    // not three.
    edit->AppendLine(String("first"));
    edit->AppendLine(String("second"));
    EXPECT_EQ(Lines(*edit), "first\nsecond");
    EXPECT_EQ(edit->GetCaret().line, 1);
    EXPECT_FALSE(edit->GetUndoStack()->CanUndo());

    RefPtr<CodeEdit> forced = MakeEdit("");
    // The modified flag alone is enough for the empty line to count as content, and the append
    // then goes below it.
    forced->SetModified(true);
    forced->AppendLine(String("x"));
    EXPECT_EQ(Lines(*forced), "\nx");
}

TEST(CodeEditText, SplitLineCarriesTheIndentation) {
    struct Case {
        const char* line;
        i32 ch;
        const char* result;
    };
    const Case cases[] = {
        {"    foo(bar)", 8, "    foo(\n    bar)"},
        {"\t x", 3, "\t x\n\t "},
        {"    x", 0, "\n    x"},
        {"    ", 2, "  \n    "},  // the indentation never exceeds the split point
        {"ab", 2, "ab\n"},
    };
    // The new line repeats the leading blanks that lie before the split point, and the rest of the
    // old line follows. "    " split at 2 repeats two blanks and moves two down, which makes four;
    // a split at 0 repeats none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RefPtr<CodeEdit> edit = MakeEdit(c.line);
        edit->SetCaret(Pos(0, c.ch));
        edit->NewLine();
        EXPECT_EQ(Lines(*edit), c.result);
        EXPECT_EQ(edit->GetCaret().line, 1);
        // Compares what stands before the caret with the line's leading blanks cut to the same
        // length, so the caret may have nothing but blanks to its left.
        EXPECT_EQ(Str(edit->GetLine(1)).substr(0, size_t(edit->GetCaret().ch)),
                  Str(CodeEdit::LeadingBlanks(edit->GetLine(1))).substr(0, size_t(edit->GetCaret().ch)));
        // One undo takes back the split and the added indentation together and returns the caret
        // to where it was.
        edit->Undo();
        EXPECT_EQ(Lines(*edit), c.line);
        EXPECT_EQ(edit->GetCaret().ch, c.ch);
    }
}

TEST(CodeEditText, AnnotationsAreDroppedByEveryEdit) {
    RefPtr<CodeEdit> edit = MakeEdit("ab\xc3\xa9z\nx");
    edit->AddAnnotation(1, 4, String("warning"), 1);  // a byte column inside a character
    // Positions outside the text are accepted and counted.
    edit->AddAnnotation(99, -5, String("far"), 0);
    EXPECT_EQ(edit->GetAnnotationCount(), 2);
    edit->SetCaret(Pos(1, 1));
    edit->InsertChar('q');
    EXPECT_EQ(edit->GetAnnotationCount(), 0);
}

TEST(CodeEditText, GotoLineClampsToTheText) {
    RefPtr<CodeEdit> edit = MakeEdit("a\n\tb\nc");
    // Pairs of the number passed in, counted from 1, and the resulting caret line, counted from 0.
    // Numbers below the range go to the first line, those above it to the last.
    const i32 cases[][2] = {{2, 1}, {0, 0}, {-7, 0}, {50, 2}};
    for (const auto& c : cases) {
        // Set anew for each case, since every GotoLine is expected to clear it.
        edit->SetSelection(Pos(0, 0), Pos(1, 1));
        edit->GotoLine(c[0]);
        EXPECT_EQ(edit->GetCaret().line, c[1]);
        EXPECT_EQ(edit->GetCaret().ch, 0);
        EXPECT_FALSE(edit->HasSelection());
    }
}

TEST(CodeEditText, PercentSignsBecomeBlanks) {
    String s("100% of %d");
    // Works in place and puts one blank for each sign, so the length does not change.
    CodeEdit::ReplacePercentSigns(s);
    EXPECT_EQ(Str(s), "100  of  d");
}

TEST(CodeEditText, LargeDocumentRoundTrips) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i) + "\t{ x = \xc3\xa9; }";
        // Every third line ends in CR LF: 6667 of them against 13333 with LF, so LF wins. The
        // final line end accounts for the 20001st, empty line.
        text += (i % 3 == 0) ? "\r\n" : "\n";
    }
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(text.c_str(), i32(text.size()));
    EXPECT_EQ(edit->GetLineCount(), 20001);
    EXPECT_EQ(edit->GetLineEndMode(), u32(CodeEdit::kLineEndLf));
    std::string expected = text;
    size_t at;
    // Drops the CR of each pair and keeps its LF, which turns the input into what a document in LF
    // mode writes.
    while ((at = expected.find("\r\n")) != std::string::npos)
        expected.erase(at, 1);
    EXPECT_EQ(Str(edit->GetText()), expected);
}

TEST(CodeEditText, MarkedLinesStaySortedAndIgnoreNumbersOutsideTheText) {
    RefPtr<CodeEdit> edit = MakeEdit("a\nb\nc\nd");
    struct Step {
        i32 number;
        // Tells whether the number was valid, not whether the line is now marked: toggling 3 a
        // second time removes the mark and still returns true.
        bool taken;
        std::vector<i32> marked;
    };
    // The steps run on one widget, so each list builds on the previous step. Numbers count from 1,
    // which makes 4 the last line and puts 0 and 5 outside.
    const Step steps[] = {
        {3, true, {3}},     {1, true, {1, 3}},  {4, true, {1, 3, 4}}, {3, true, {1, 4}},
        {0, false, {1, 4}}, {5, false, {1, 4}}, {2, true, {1, 2, 4}},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(edit->ToggleMarkedLine(s.number), s.taken) << s.number;
        Array<i32> got = edit->GetMarkedLines();
        EXPECT_EQ(std::vector<i32>(got.begin(), got.end()), s.marked) << s.number;
    }
    edit->ClearMarkedLines();
    EXPECT_EQ(edit->GetMarkedLines().Count(), 0);
}

TEST(CodeEditText, AReaderOnAnotherThreadSeesOnlyWholeLines) {
    // Long lines: an insertion moves thousands of bytes that a reader might copy halfway.
    const std::string plain(4000, 'a');
    // What a line looks like between the insertion at character 2 and its undo. This and `plain`
    // are the only two states a line may be seen in.
    const std::string changed = "aabbbb" + plain.substr(2);
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += plain + "\n";
    RefPtr<CodeEdit> edit = MakeEdit(text.c_str());
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    Thread reader;
    // The lambda refers to locals of the test, so the thread has to be joined before they go out
    // of scope.
    reader.SetEntry([&](Thread*) {
        while (!stop.load()) {
            Array<String> lines;
            String all = edit->GetText();
            // Splitting works on the reader's own result, so GetText is its one point of contact
            // with the editing thread.
            CodeEdit::SplitLines(all.CStr(), all.Length(), lines);
            for (const String& line : lines) {
                // The text ends in LF, which yields a last, empty line that matches neither form
                // and is skipped.
                if (!line.IsEmpty() && Str(line) != plain && Str(line) != changed)
                    ++torn;
            }
        }
    });
    ASSERT_TRUE(reader.Start());
    for (int i = 0; i < 20000; ++i) {
        // Goes round the 20 long lines and never reaches the empty one at the end.
        edit->SetCaret(Pos(i % 20, 2));
        edit->InsertText(String("bbbb"));
        // Returns the line to `plain` before the next one is changed.
        edit->Undo();
    }
    // Must come before Join, because the reader leaves its loop only on this flag. The count is
    // final once the thread has ended.
    stop.store(true);
    reader.Join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
