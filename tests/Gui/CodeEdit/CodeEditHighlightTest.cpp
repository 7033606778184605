/*
 * Checks that highlighting redone in part after edits leaves the same per-line states as a full
 * pass over the same text, and that bracket matching and the gutter follow the text. Edits only
 * change the text; HighlightUpTo or HighlightInBackground then brings the stored line states up to
 * date, and drawing and bracket search are checked against them. TakeHighlightCount hands out the
 * lines highlighted since it was last called, so each call also starts the measurement for the
 * next step.
 */
#include <random>
#include <string>

#include "CodeEditTestUtil.h"
#include "Core/Clock.h"
#include "Text/LanguageHighlighters.h"

namespace {

// The five shapes repeat and their braces balance, so every fifth line starts at the same depth.
// Each line ends in LF, which leaves one empty line at the end: 10000 requested lines give a text
// of 10001.
std::string CppSource(int lines) {
    static const char* const kShapes[] = {
        "int f(int x) {", "    return x * 2;  // twice", "}", "const char* s = \"text\";", "",
    };
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += std::string(kShapes[i % 5]) + "\n";
    return text;
}

// Every stored end state and class equals the one of a fresh, fully highlighted copy.
void ExpectStatesAsFromScratch(CodeEdit& edit) {
    // Finishes the pass first, since the caller may have highlighted only part of the text. After
    // this call the edit has no highlighting pending.
    edit.HighlightUpTo(edit.GetLineCount());
    RefPtr<CodeEdit> fresh(new CodeEdit(nullptr));
    fresh->SetText(edit.GetText());
    fresh->SetHighlighter(new CppHighlighter(), String("cpp"));
    fresh->HighlightUpTo(fresh->GetLineCount());
    // The loop below indexes both edits by the same line number, so differing counts must end the
    // check here.
    ASSERT_EQ(edit.GetLineCount(), fresh->GetLineCount());
    for (i32 i = 0; i < edit.GetLineCount(); ++i) {
        const SyntaxLineState& a = edit.GetLineState(i);
        const SyntaxLineState& b = fresh->GetLineState(i);
        ASSERT_TRUE(a.Equals(b)) << "line " << i << " state " << a.state << "/" << b.state << " flags " << a.flags
                                 << "/" << b.flags << " depth " << a.depth << "/" << b.depth << " tracker " << a.tracker
                                 << "/" << b.tracker << " text " << Str(edit.GetLine(i));
        // The end class is kept in the line record and compared separately from the state.
        ASSERT_EQ(edit.GetLineRecord(i).endClass, fresh->GetLineRecord(i).endClass) << "line " << i;
    }
}

TEST(CodeEditHighlight, AnEditRehighlightsOnlyTheLinesWhoseStateChanged) {
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    std::string text = CppSource(10000);
    edit->SetText(text.c_str(), i32(text.size()));
    edit->SetHighlighter(new CppHighlighter(), String("cpp"));
    edit->HighlightUpTo(edit->GetLineCount());
    EXPECT_EQ(edit->TakeHighlightCount(), 10001);

    // A character inside a line changes no state: that line and the next are redone.
    edit->SetCaret(Pos(5001, 4));
    edit->InsertChar('y');
    edit->HighlightUpTo(edit->GetLineCount());
    EXPECT_LE(edit->TakeHighlightCount(), 2);
    EXPECT_EQ(edit->GetHighlightedLines(), edit->GetLineCount());

    // Opening a block comment changes every state below it, and so does closing it again.
    edit->SetCaret(Pos(5000, 0));
    edit->InsertText(String("/*"));
    edit->HighlightUpTo(edit->GetLineCount());
    EXPECT_GT(edit->TakeHighlightCount(), 4000);
    ExpectStatesAsFromScratch(*edit);
    edit->SetCaret(Pos(5003, 0));
    edit->InsertText(String("*/"));
    edit->HighlightUpTo(edit->GetLineCount());
    EXPECT_GT(edit->TakeHighlightCount(), 4000);
    ExpectStatesAsFromScratch(*edit);
    // Line moves, inserted and removed lines far apart: only the lines around each change.
    edit->SetCaret(Pos(7000, 0));
    edit->MoveLines(-1);
    edit->NewLine();
    edit->SetSelection(Pos(100, 3), Pos(140, 1));
    edit->DeleteSelection();
    edit->HighlightUpTo(edit->GetLineCount());
    EXPECT_LT(edit->TakeHighlightCount(), 20);
    ExpectStatesAsFromScratch(*edit);
}

TEST(CodeEditHighlight, RandomEditsKeepTheStoredStatesRight) {
    for (u32 seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        // A fixed seed and plain modulo give the same edits on every run, so a failure can be
        // repeated from the traced seed.
        std::mt19937 rng(seed);
        RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
        edit->SetText(String(CppSource(60).c_str()));
        edit->SetHighlighter(new CppHighlighter(), String("cpp"));
        // Pieces of several lines insert runs of new lines at once.
        const char* const pieces[] = {"/*", "*/", "\"", "R\"x(", ")x\"", "{", "}", "//", "a", "\\",
                                      "a\n/*\nb", "\n\n\n", "*/\n\"\n{\n"};
        for (int step = 0; step < 400; ++step) {
            i32 line = i32(rng() % u32(edit->GetLineCount()));
            edit->ClearSelection();
            // The + 1 lets the caret also land behind the last character; it also keeps the modulo
            // from dividing by zero on an empty line.
            edit->SetCaret(Pos(line, i32(rng() % u32(edit->CharCount(line) + 1))));
            switch (rng() % 8) {
            case 0:
            case 1:
                edit->InsertText(String(pieces[rng() % 13]));
                break;
            case 6: {
                i32 to = i32(rng() % u32(edit->GetLineCount()));
                // The target line may lie above the start, so selections running backwards are
                // deleted too, as are empty ones.
                edit->SetSelection(Pos(line, 0), Pos(to, i32(rng() % u32(edit->CharCount(to) + 1))));
                edit->DeleteSelection();
                break;
            }
            case 2:
                edit->NewLine();
                break;
            case 3:
                edit->DeleteChar(rng() % 2 ? 1 : -1);
                break;
            case 4:
                edit->MoveLines(rng() % 2 ? 1 : -1);
                break;
            case 5:
                edit->Undo();
                break;
            default:
                edit->Redo();
                break;
            }
            // Highlight only part of the way now and then, as frames do.
            if (rng() % 3 == 0)
                edit->HighlightUpTo(i32(rng() % u32(edit->GetLineCount())));
            // Checking only every 20th step lets several edits pile up on partly highlighted text,
            // because the check itself completes the pass.
            if (step % 20 == 19)
                ExpectStatesAsFromScratch(*edit);
            // A failed ASSERT in the helper returns only from the helper, so the test has to stop
            // itself here.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(CodeEditHighlight, BackgroundPassKeepsToItsBudget) {
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    std::string text = CppSource(300000);
    edit->SetText(text.c_str(), i32(text.size()));
    edit->SetHighlighter(new CppHighlighter(), String("cpp"));
    bool done = edit->HighlightInBackground(2.0);
    EXPECT_FALSE(done);
    EXPECT_GT(edit->GetHighlightedLines(), 0);
    // Two milliseconds hold a few thousand lines, far from all of them (a wall-clock bound
    // would only measure the machine's load).
    EXPECT_LT(edit->GetHighlightedLines(), edit->GetLineCount() / 4);
    // Ends only when a call reports completion, so every call must get further than the one
    // before.
    while (!edit->HighlightInBackground(10.0)) {
    }
    EXPECT_EQ(edit->GetHighlightedLines(), edit->GetLineCount());
}

TEST(CodeEditHighlight, DrawClassesBeyondThePassComeFromTheZeroState) {
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(String("/*\nint x;\n*/"));
    edit->SetHighlighter(new CppHighlighter(), String("cpp"));
    Array<u8> classes;
    edit->GetDrawClasses(1, classes);  // not highlighted yet: read as code
    // One class for each of the six characters of "int x;". The indexes 0 and 5 read below depend
    // on this count.
    ASSERT_EQ(classes.Count(), 6);
    EXPECT_NE(classes[0], SyntaxClass::kComment);
    edit->HighlightUpTo(2);
    edit->GetDrawClasses(1, classes);
    EXPECT_EQ(classes[0], SyntaxClass::kComment);
    EXPECT_EQ(classes[5], SyntaxClass::kComment);
}

}  // namespace

namespace {

TEST(CodeEditBrackets, PartnersAreFoundOutsideCommentsAndStringsWithinTheBound) {
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(String("f(a[1], \")\" /* ) */ (b)) {\n  x = {1};\n}"));
    edit->SetHighlighter(new CppHighlighter(), String("cpp"));
    edit->HighlightUpTo(2);
    struct Case {
        TextPos at;
        bool found;
        i32 line, ch;
    };
    const Case cases[] = {
        {Pos(0, 1), true, 0, 23}, {Pos(0, 23), true, 0, 1}, {Pos(0, 3), true, 0, 5},  {Pos(0, 25), true, 2, 0},
        {Pos(2, 0), true, 0, 25}, {Pos(1, 6), true, 1, 8},  {Pos(0, 0), false, 0, 0},  // not a bracket
    };
    for (const Case& c : cases) {
        TextPos out;
        bool found = edit->FindMatchingBracket(c.at, 0, 2, &out);
        EXPECT_EQ(found, c.found) << c.at.line << ":" << c.at.ch;
        if (found && c.found) {
            EXPECT_EQ(out.line, c.line);
            EXPECT_EQ(out.ch, c.ch);
        }
    }
}

TEST(CodeEditBrackets, SearchStopsAtTheBoundOnLargeTexts) {
    std::string text = "{\n";
    for (int i = 0; i < 200000; ++i)
        text += "  call(x);\n";
    text += "}";
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(text.c_str(), i32(text.size()));
    TextPos out;
    // The partner lies beyond the bound: no match, without looking further.
    EXPECT_FALSE(edit->FindMatchingBracket(Pos(0, 0), 0, 300, &out));
    EXPECT_TRUE(edit->FindMatchingBracket(Pos(0, 0), 0, edit->GetLineCount(), &out));
    EXPECT_EQ(out.line, 200001);
}

TEST(CodeEditLayout, GutterHoldsTheWidestVisibleLineNumber) {
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetSize(400, 80);
    edit->SetText(String("1\n2\n3\n4\n5"));
    EXPECT_EQ(edit->GetGutterWidth(), 5 * edit->GetCharWidth());
    // 11999 line feeds make 12000 lines, yet with the view at the top the gutter keeps its width,
    // because the five-digit numbers are not visible.
    std::string text(11999, '\n');
    edit->SetText(text.c_str(), i32(text.size()));
    EXPECT_EQ(edit->GetGutterWidth(), 5 * edit->GetCharWidth());
    edit->SetScrollY(11999 * edit->GetLineHeight());
    // The five-digit number 12000 needs six character widths, while one-digit numbers already get
    // five, so the width is not simply the digits plus one.
    EXPECT_EQ(edit->GetGutterWidth(), 6 * edit->GetCharWidth());
}

}  // namespace
