#include "Text/TextSearch.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/Text/StdString.h"

namespace {

FindRequest Request(const char* find, const char* options = "", const char* replace = "") {
    FindRequest r;
    r.findText = String(find);
    r.replaceText = String(replace);
    std::string o(options);
    r.matchCase = o.find('c') != std::string::npos;
    r.wholeWord = o.find('w') != std::string::npos;
    r.regex = o.find('r') != std::string::npos;
    r.inSelection = o.find('s') != std::string::npos;
    r.invertFilter = o.find('v') != std::string::npos;
    return r;
}

// Every match met stepping from a position as the editor steps (forwards from a match's end,
// backwards from its start), as "line:from-to" joined by spaces.
std::string Steps(TextSearch& search, TextPos from, bool backwards) {
    std::string out;
    TextMatch m;
    for (int guard = 0; guard < 50 && search.FindFrom(from, backwards, &m) == TextSearch::Outcome::kFound; ++guard) {
        out += (out.empty() ? "" : " ") + std::to_string(m.start.line) + ":" + std::to_string(m.start.ch) + "-" +
               std::to_string(m.end.ch);
        from = backwards ? m.start : m.end;
    }
    return out;
}

TEST(TextSearch, StepsMeetTheMatchesTheOptionsAsk) {
    struct Case {
        const char* text;
        const char* find;
        const char* options;
        bool backwards;
        const char* steps;
    } cases[] = {
        {"ab AB aB\nxab", "Ab", "", false, "0:0-2 0:3-5 0:6-8 1:1-3"},
        {"ab AB aB\nxab", "Ab", "c", false, ""},
        {"ab AB aB\nxab", "aB", "c", false, "0:6-8"},
        {"ab AB aB\nxab", "ab", "", true, "1:1-3 0:6-8 0:3-5 0:0-2"},
        // Whole word: "_" ends a word for find; letters and digits do not.
        {"cat cat_x concat cat2", "cat", "w", false, "0:0-3 0:4-7"},
        // Character positions count code points; a byte search never lands inside one.
        {"\xc3\xa9" "a \xc3\xa9" "a", "a", "", false, "0:1-2 0:4-5"},
        {"\xc3\xa9\xc3\xa9", "\xa9\xc3", "", false, ""},
        {"a1 b22 c333", "[0-9]+", "r", false, "0:1-2 0:4-6 0:8-11"},
        // Empty matches advance one character at a time and move on to the next line.
        {"ab\nc", "x*", "r", false, "0:0-0 0:1-1 0:2-2 1:0-0 1:1-1"},
        {"ab", "", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.find) + " in " + c.text);
        TextDocument doc;
        doc.SetText(String(c.text));
        TextSearch search(doc);
        ASSERT_TRUE(search.SetRequest(Request(c.find, c.options), nullptr));
        TextPos from = c.backwards ? TextPos::At(doc.GetLineCount() - 1, doc.CharCount(doc.GetLineCount() - 1)) : TextPos::At(0, 0);
        EXPECT_EQ(Steps(search, from, c.backwards), c.steps);
    }
}

TEST(TextSearch, ARangeKeepsStepsAndCountsInsideIt) {
    TextDocument doc;
    doc.SetText(String("aa aa\naa aa\naa aa"));
    TextSearch search(doc);
    ASSERT_TRUE(search.SetRequest(Request("aa", "s"), nullptr));
    // From the middle of the first "aa" of line 0 to the middle of the last one of line 2:
    // the matches cut by either end are not in it.
    search.SetRange(TextPos::At(0, 1), TextPos::At(2, 4));
    EXPECT_EQ(Steps(search, TextPos::At(0, 1), false), "0:3-5 1:0-2 1:3-5 2:0-2");
    Array<i32> lines;
    EXPECT_EQ(search.CountPlainMatches(&lines), 4);
    ASSERT_EQ(lines.Count(), 3);
    EXPECT_EQ(lines[2], 2);
    // A match cut by the range is dropped and the search goes on at the next line, here
    // past the whole match before it on the same line.
    EXPECT_EQ(Steps(search, TextPos::At(2, 4), true), "1:3-5 1:0-2 0:3-5");
}

TEST(TextSearch, ReplacingEveryMatchMovesTheRangeEndAndUndoesAsOneStep) {
    struct Case {
        const char* find;
        const char* options;
        const char* replace;
        const char* after;
    } cases[] = {
        // Longer, shorter and multi-line replacements inside "b ab ab|ab" (range ends at |).
        {"ab", "s", "xyz", "ab\nb xyz xyzab\nab"},
        {"ab", "s", "", "ab\nb  ab\nab"},
        {"ab", "s", "1\n2", "ab\nb 1\n2 1\n2ab\nab"},
        // Empty matches are replaced once each, also at the end of a line.
        {"^", "r", "> ", "> ab\n> b ab abab\n> ab"},
        {"$", "r", ";", "ab;\nb ab abab;\nab;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.find) + " -> " + c.replace);
        TextDocument doc;
        doc.SetText(String("ab\nb ab abab\nab"));
        TextSearch search(doc);
        ASSERT_TRUE(search.SetRequest(Request(c.find, c.options, c.replace), nullptr));
        if (search.GetRequest().inSelection)
            search.SetRange(TextPos::At(1, 0), TextPos::At(1, 7));
        doc.BeginEdit();
        TextPos from = search.GetRequest().inSelection ? TextPos::At(1, 0) : TextPos::At(0, 0);
        TextMatch m;
        while (search.FindFrom(from, false, &m) == TextSearch::Outcome::kFound) {
            search.Replace(m.start, m.end);
            from = doc.GetCaret();
        }
        doc.EndEdit();
        std::string text = Str(doc.GetText());
        EXPECT_EQ(text, c.after);
        EXPECT_TRUE(doc.Undo());
        EXPECT_EQ(Str(doc.GetText()), "ab\nb ab abab\nab");
        EXPECT_TRUE(doc.Redo());
        EXPECT_EQ(Str(doc.GetText()), text);
    }
}

TEST(TextSearch, AMatchIsRecognisedOnlyWhereItStartsAndEnds) {
    TextDocument doc;
    doc.SetText(String("one two one"));
    TextSearch search(doc);
    ASSERT_TRUE(search.SetRequest(Request("one", "w"), nullptr));
    EXPECT_TRUE(search.IsMatch(TextPos::At(0, 8), TextPos::At(0, 11)));
    EXPECT_FALSE(search.IsMatch(TextPos::At(0, 7), TextPos::At(0, 11)));
    EXPECT_FALSE(search.IsMatch(TextPos::At(0, 8), TextPos::At(0, 10)));
    EXPECT_FALSE(search.IsMatch(TextPos::At(0, 4), TextPos::At(0, 7)));
    EXPECT_FALSE(search.IsMatch(TextPos::At(3, 0), TextPos::At(3, 3)));  // no such line
}

TEST(TextSearch, FilterKeepsTheLinesWithOrWithoutAMatch) {
    TextDocument doc;
    doc.SetText(String("x1\ny\nx2\n"));
    for (const char* options : {"", "v"}) {
        TextSearch search(doc);
        ASSERT_TRUE(search.SetRequest(Request("x", options), nullptr));
        Array<i32> lines;
        search.CountPlainMatches(&lines);
        Array<String> kept = search.FilterLines(lines);
        std::string joined;
        for (const String& line : kept)
            joined += Str(line) + "|";
        EXPECT_EQ(joined, options[0] ? "y||" : "x1|x2||");
    }
}

TEST(TextSearch, APatternThatDoesNotCompileMatchesNothing) {
    TextDocument doc;
    doc.SetText(String("(a"));
    TextSearch search(doc);
    String error;
    EXPECT_FALSE(search.SetRequest(Request("(a", "r"), &error));
    EXPECT_FALSE(error.IsEmpty());
    EXPECT_TRUE(search.GetRequest().findText.IsEmpty());
    TextMatch m;
    EXPECT_EQ(search.FindFrom(TextPos::At(0, 0), false, &m), TextSearch::Outcome::kNone);
}

}  // namespace
