/*
 * Checks that highlighting kept up through edits equals highlighting done anew. Highlighted ties a
 * TextDocument to a DocumentHighlighting through onChange, so a test changes the document and the
 * highlighting hears of it from the callback. Source supplies text with comments that cross lines,
 * and ExpectAsFromScratch compares the edited object, line by line, with a new one built from its
 * final text. The last two tests compare draw classes of a part with those of the whole line, and
 * no highlighter with the plain one. End states are compared after HighlightUpTo has covered the
 * whole document.
 */
#include "Text/DocumentHighlighting.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Text/LanguageHighlighters.h"

namespace {

// A document and its highlighting wired as an editor wires them, without any view.
struct Highlighted {
    // Declared before highlighting, which is constructed from it; members are built in this order
    // and destroyed in reverse.
    TextDocument doc;
    DocumentHighlighting highlighting{doc};

    explicit Highlighted(const std::string& text) {
        // Set before SetText, so that the first text is reported like later changes. The lambda
        // holds this, so the object must stay at its address while doc can call back.
        doc.onChange = [this](const TextChange& change) { highlighting.OnChange(change); };
        doc.SetText(text.c_str(), i32(text.size()));
        highlighting.SetHighlighter(new CppHighlighter(), String("cpp"));
    }
};

std::string Source(int lines) {
    static const char* const kShapes[] = {"int f(int x) {", "    return x; /* a", "  b */ }", "const char* s = \"t\";", ""};
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += std::string(kShapes[i % 5]) + "\n";
    return text;
}

// Every end state and class, and the draw classes of every line, equal those of a fresh copy.
void ExpectAsFromScratch(Highlighted& h) {
    // The caller may have highlighted just part of the text, so both sides are brought to the end
    // before their states are read.
    h.highlighting.HighlightUpTo(h.doc.GetLineCount());
    String text = h.doc.GetText();
    Highlighted fresh(std::string(text.CStr(), size_t(text.Length())));
    fresh.highlighting.HighlightUpTo(fresh.doc.GetLineCount());
    // A failed ASSERT leaves this helper alone, and the calling test goes on. Stopping here also
    // keeps the loop from asking fresh for lines it lacks.
    ASSERT_EQ(h.doc.GetLineCount(), fresh.doc.GetLineCount());
    Array<u8> a, b;
    for (i32 i = 0; i < h.doc.GetLineCount(); ++i) {
        ASSERT_TRUE(h.highlighting.GetLineState(i).Equals(fresh.highlighting.GetLineState(i))) << "line " << i;
        ASSERT_EQ(h.doc.GetLineRecord(i).endClass, fresh.doc.GetLineRecord(i).endClass) << "line " << i;
        h.highlighting.GetDrawClasses(i, a);
        fresh.highlighting.GetDrawClasses(i, b);
        ASSERT_EQ(a.Count(), b.Count());
        for (i32 k = 0; k < a.Count(); ++k)
            ASSERT_EQ(a[k], b[k]) << "line " << i << " byte " << k;
    }
}

TEST(DocumentHighlighting, EditsAndUndoOnTheDocumentAloneKeepTheStatesRight) {
    for (u32 seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Highlighted h(Source(80));
        h.highlighting.HighlightUpTo(h.doc.GetLineCount());
        // Pieces that open or close comments, strings and raw strings, or split a line, so that
        // one small insert can change the state of many lines below.
        static const char* const kPieces[] = {"/*", "*/", "\"", "\n", "x", "//", "R\"(", ")\"", "{\n}"};
        for (int step = 0; step < 60; ++step) {
            i32 line = i32(rng() % u32(h.doc.GetLineCount()));
            // The + 1 lets the position fall after the last character, and keeps the divisor above
            // zero on an empty line.
            TextPos at = TextPos::At(line, i32(rng() % u32(h.doc.CharCount(line) + 1)));
            switch (rng() % 4) {
            case 0:
            case 1:
                h.doc.Insert(at, String(kPieces[rng() % 9]));
                break;
            case 2: {
                i32 to = line + i32(rng() % 3) < h.doc.GetLineCount() ? line + i32(rng() % 3) : line;
                // On the same line the end equals the start and the range is empty; otherwise the
                // range ends before the first character of line to.
                TextPos end = TextPos::At(to, to == line ? at.ch : 0);
                h.doc.Delete(at, end);
                break;
            }
            default:
                // May be drawn at step 0, before any Insert or Delete of this loop.
                h.doc.Undo();
                break;
            }
            // Part of the text now and then, as a view draws only what it shows.
            if (rng() % 3 == 0)
                h.highlighting.HighlightUpTo(i32(rng() % u32(h.doc.GetLineCount())));
        }
        ExpectAsFromScratch(h);
    }
}

TEST(DocumentHighlighting, ANewTextOrSwappedTextsStartAgainFromTheFirstLine) {
    Highlighted a(Source(20));
    // The comment stays open to the end of this text, so states left from it would give wrong
    // classes to the text swapped in.
    Highlighted b("/* open\nstill comment\n");
    a.highlighting.HighlightUpTo(a.doc.GetLineCount());
    b.highlighting.HighlightUpTo(b.doc.GetLineCount());
    a.doc.Swap(b.doc);
    a.highlighting.SwapStates(b.highlighting);
    EXPECT_EQ(a.highlighting.GetHighlightedLines(), 0);
    EXPECT_EQ(b.highlighting.GetHighlightedLines(), 0);
    ExpectAsFromScratch(a);
    ExpectAsFromScratch(b);
    a.doc.SetText(String("x\n/*\n"));
    // The check before had highlighted a to its end, so a zero here comes from the new text.
    EXPECT_EQ(a.highlighting.GetHighlightedLines(), 0);
    ExpectAsFromScratch(a);
}

}  // namespace

namespace {

// A part of a line's draw classes is that part of the whole line's: with a language
// highlighter (comments and strings that open before the part and close after it, on lines
// above and below the highlighted mark) and with none.
TEST(DocumentHighlighting, ThePartOfALineHasThatPartOfItsClasses) {
    std::string text = Source(12);
    std::string longLine = "x = 1; /* a comment over many words */ s = \"a string\"; // to the end";
    for (int i = 0; i < 5; ++i)
        longLine += longLine;
    text += longLine + "\n" + Source(6);
    for (bool plain : {false, true}) {
        Highlighted h(text);
        if (plain)
            h.highlighting.SetHighlighter(nullptr, String());
        h.highlighting.HighlightUpTo(13);
        std::mt19937 rng(9);
        Array<u8> whole, part;
        for (i32 line = 0; line < h.doc.GetLineCount(); ++line) {
            h.highlighting.GetDrawClasses(line, whole);
            const i32 length = h.doc.GetLine(line).Length();
            for (int q = 0; q < 20; ++q) {
                // Runs from -1 to length + 1, so both ends of the line are overstepped at times.
                i32 from = i32(rng() % u32(length + 3)) - 1;
                i32 to = from + i32(rng() % 200);
                h.highlighting.GetDrawClasses(line, from, to, part);
                // The expected clamping: on the long line, -1 to 150 becomes 0 to 150 and gives
                // 150 classes, while a from of 2177 becomes 2176 and gives none.
                i32 a = from < 0 ? 0 : (from > length ? length : from);
                i32 b = to < a ? a : (to > length ? length : to);
                ASSERT_EQ(part.Count(), b - a) << "line " << line;
                for (i32 k = 0; k < part.Count(); ++k)
                    ASSERT_EQ(part[k], whole[a + k]) << (plain ? "plain" : "cpp") << " line " << line << " byte " << a + k;
            }
        }
    }
}

// Without a highlighter given, lines end in the states and classes the plain highlighter
// gives them when it is given and reads every byte.
TEST(DocumentHighlighting, WithoutAHighlighterLinesEndAsThePlainOneEndsThem) {
    std::string text = Source(40);
    Highlighted given(text);
    // The base class itself serves as the plain highlighter here, against the null one set below.
    given.highlighting.SetHighlighter(new SyntaxHighlighter(), String("plain"));
    Highlighted none(text);
    none.highlighting.SetHighlighter(nullptr, String());
    given.highlighting.HighlightUpTo(given.doc.GetLineCount());
    none.highlighting.HighlightUpTo(none.doc.GetLineCount());
    Array<u8> a, b;
    for (i32 i = 0; i < given.doc.GetLineCount(); ++i) {
        EXPECT_TRUE(given.highlighting.GetLineState(i).Equals(none.highlighting.GetLineState(i))) << i;
        EXPECT_EQ(given.doc.GetLineRecord(i).endClass, none.doc.GetLineRecord(i).endClass) << i;
        given.highlighting.GetDrawClasses(i, a);
        none.highlighting.GetDrawClasses(i, b);
        ASSERT_EQ(a.Count(), b.Count());
        for (i32 k = 0; k < a.Count(); ++k)
            EXPECT_EQ(a[k], b[k]) << i;
    }
}

}  // namespace
