/*
 * Runs editing operations on whole documents and checks the returned value, the text and the undo
 * history together. Each table row holds its operation as a callable taking a Fixture, so
 * operations with different arguments, or needing the highlighting, share one loop of apply, undo
 * and redo. Line end and encoding changes are tested apart, on a bare document, as steps of the
 * same history.
 */
#include "Text/TextLineOps.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Text/DocumentHighlighting.h"
#include "Text/LanguageHighlighters.h"
#include "Text/TextDocument.h"

namespace {

std::string Text(TextDocument& doc) {
    String s = doc.GetText();
    return std::string(s.CStr(), size_t(s.Length()));
}

// A document with C++ highlighting wired as an editor wires it, without any view.
struct Fixture {
    TextDocument doc;
    DocumentHighlighting highlighting{doc};

    explicit Fixture(const char* text) {
        doc.onChange = [this](const TextChange& change) { highlighting.OnChange(change); };
        doc.SetText(String(text));
        highlighting.SetHighlighter(new CppHighlighter(), String("cpp"));
    }
};

using Op = std::function<i32(Fixture&)>;

Op RemoveBlank(i32 first, i32 last) {
    return [=](Fixture& f) { return TextLineOps::RemoveBlankLines(f.doc, first, last); };
}
// With size 4, nine leading spaces become two tabs and a space, five become a tab and a space, and
// three stay as they are.
Op Tabify(i32 first, i32 last, i32 size) {
    return [=](Fixture& f) { return TextLineOps::Tabify(f.doc, first, last, size); };
}
const Op kTrim = [](Fixture& f) { return i32(TextLineOps::TrimTrailingBlanks(f.doc)); };
const Op kTighten = [](Fixture& f) { return i32(TextLineOps::TightenBrackets(f.doc, f.highlighting)); };

TEST(TextLineOps, EachChangeIsOneUndoStepAndNoChangeRecordsNothing) {
    struct Case {
        const char* name;
        const char* text;
        Op op;
        const char* result;
        i32 returned;  // lines removed or changed; 1/0 for the true/false of the others
    } cases[] = {
        {"BlankInRange", "\na\n\n \t\nb\n", RemoveBlank(1, 3), "\na\nb\n", 2},
        {"BlankLastLineTakesTheBreakBefore", "x\n\n ", RemoveBlank(0, 2), "x", 2},
        {"BlankOnlyLineIsEmptied", " \t", RemoveBlank(0, 0), "", 1},
        {"BlankEmptyTextStays", "", RemoveBlank(0, 0), "", 0},
        {"TabifyRuns", "         x\n   y\n     z", Tabify(0, 2, 4), "\t\t x\n   y\n\t z", 2},
        {"TabifyRangeOnly", "    a\n    b\n    c", Tabify(1, 1, 4), "    a\n\tb\n    c", 1},
        {"TabifySizeZeroIsOne", "  x", Tabify(0, 0, 0), "\t\tx", 1},
        {"TabifyStopsAtATab", "\t    x", Tabify(0, 0, 4), "\t    x", 0},
        {"Trim", "a  \nb\t\n c \t\n\xC3\xA9 ", kTrim, "a\nb\n c\n\xC3\xA9", 1},
        {"TrimNothing", "a\n b", kTrim, "a\n b", 0},
        {"Tighten", "g( \xC3\xA9 )[ 0 ]\nh( )", kTighten, "g(\xC3\xA9)[0]\nh()", 1},
        {"TightenSkipsCommentsAndStrings", "s = \"( a )\"; /* [ b ] */ f( x )", kTighten,
         "s = \"( a )\"; /* [ b ] */ f(x)", 1},
        {"TightenKeepsIndentation", "x\n    ) y", kTighten, "x\n    ) y", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.text);
        EXPECT_EQ(c.op(f), c.returned);
        EXPECT_EQ(Text(f.doc), c.result);
        // Converting one side to std::string compares the characters; two char pointers would
        // compare addresses. In an unchanged document Undo must fail, which also shows that
        // loading the text left no step.
        if (std::string(c.result) == c.text) {
            EXPECT_FALSE(f.doc.IsModified());
            EXPECT_FALSE(f.doc.Undo());
            continue;
        }
        EXPECT_TRUE(f.doc.IsModified());
        // One Undo must restore the whole text even where several lines changed, as in "Trim". The
        // ASSERT stops the test here, since Redo means nothing after a failed Undo.
        ASSERT_TRUE(f.doc.Undo());
        EXPECT_EQ(Text(f.doc), c.text);
        EXPECT_FALSE(f.doc.IsModified());
        ASSERT_TRUE(f.doc.Redo());
        EXPECT_EQ(Text(f.doc), c.result);
    }
}

TEST(TextLineOps, SettingsChangesAreUndoStepsAndEqualValuesRecordNothing) {
    TextDocument doc;
    doc.SetText(String("a\nb"));
    EXPECT_FALSE(TextLineOps::SetLineEndMode(doc, TextDocument::kLineEndLf));
    EXPECT_FALSE(TextLineOps::SetEncoding(doc, doc.GetEncoding()));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(TextLineOps::SetLineEndMode(doc, TextDocument::kLineEndCrLf));
    EXPECT_EQ(Text(doc), "a\r\nb");
    EXPECT_TRUE(TextLineOps::SetEncoding(doc, 2));
    EXPECT_TRUE(doc.IsModified());
    // Steps unwind newest first: this one takes back the encoding and leaves the CRLF mode, the
    // next restores the line ends.
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(doc.GetEncoding(), 0u);
    EXPECT_EQ(doc.GetLineEndMode(), u32(TextDocument::kLineEndCrLf));
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(Text(doc), "a\nb");
    EXPECT_FALSE(doc.IsModified());
    // Only two steps existed, so the earlier calls with equal values added none.
    EXPECT_FALSE(doc.Undo());
}

}  // namespace
