#include "Text/SyntaxHighlighter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Core/RefCounted.h"
#include "Text/LanguageHighlighters.h"
#include "tests/Text/HighlightRuns.h"

namespace {

TEST(SyntaxHighlighterTest, ClassNamesCoverTheFifteenClassesOnly) {
    EXPECT_STREQ(SyntaxColorClassName(0), "syntax_default");
    EXPECT_STREQ(SyntaxColorClassName(9), "syntax_directive");
    EXPECT_STREQ(SyntaxColorClassName(13), "syntax_function_global");
    EXPECT_STREQ(SyntaxColorClassName(14), "syntax_selected");
    EXPECT_EQ(SyntaxColorClassName(15), nullptr);
    EXPECT_EQ(SyntaxColorClassName(0xFFFFFFFFu), nullptr);
}

TEST(SyntaxHighlighterTest, PlainHighlighterMakesEveryLineOneDefaultRun) {
    RefPtr<SyntaxHighlighter> h(new SyntaxHighlighter());
    std::vector<std::string> lines = {"int x = 1; /* not a comment", "\"quoted\" \xc3\xa9\xff", "", "*/ y"};
    std::vector<std::string> runs = HighlightLines(*h, lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(runs[i], std::string(lines[i].size(), '.')) << lines[i];
    // It decides only where the line ends: a following byte keeps the class open.
    EXPECT_EQ(h->Feed('a', 'b', 0), kSyntaxUndecided);
    EXPECT_EQ(h->Feed('b', 0, 0), SyntaxClass::kDefault);
}

// The editor feeds bytes from 128 up as negative values: they make identifiers, never an
// index out of a table.
TEST(SyntaxHighlighterTest, BytesAboveAsciiArriveSignedAndJoinIdentifiers) {
    CppHighlighter h;
    std::vector<std::string> runs = HighlightLines(h, {"caf\xc3\xa9 = \"\xe2\x82\xac\";", "\xff\xfe"});
    EXPECT_EQ(runs[0], "iiiii.p.sssssp");
    EXPECT_EQ(runs[1], "ii");
}

// What the editor relies on to re-highlight only after an edit: the state at the end of a
// line depends on the lines above, and the same start gives the same end.
TEST(SyntaxHighlighterTest, StateCarriesAcrossLinesAndFollowsAnEditAbove) {
    CppHighlighter h;
    std::vector<std::string> text = {"/* open", "a", "b", "c */ d"};
    std::vector<std::string> runs = HighlightLines(h, text);
    EXPECT_EQ(runs, (std::vector<std::string>{"ccccccc", "c", "c", "cccc.i"}));

    text[0] = "/  open";
    runs = HighlightLines(h, text);
    EXPECT_EQ(runs, (std::vector<std::string>{"p..iiii", "i", "i", "i.pp.i"}));

    SyntaxLineState start;
    h.HighlightLine(start, 0, "/* x", 4, nullptr);
    SyntaxLineState first = h.GetState();
    h.HighlightLine(start, 0, "/* x", 4, nullptr);
    EXPECT_TRUE(first.Equals(h.GetState()));
    EXPECT_EQ(h.PendingClass(), SyntaxClass::kComment);
}

// The bracket tracker: a body after ")" or "enum" counts as depth, a type or namespace
// body at depth 0 does not.
TEST(SyntaxHighlighterTest, BracketTrackerCountsBodiesNotTypeScopes) {
    struct Case {
        const char* typed;
        u32 depth;
        u32 flags;
    };
    const Case cases[] = {
        {"{", 0, 0},
        {"(){", 1, SyntaxHighlighter::kFlagAfterParen},
        {"(){{}", 1, SyntaxHighlighter::kFlagAfterParen},
        {"(){}}}", 0, SyntaxHighlighter::kFlagAfterParen},
        {"()", 0, SyntaxHighlighter::kFlagAfterParen},
        {"():", 0, SyntaxHighlighter::kFlagAfterParen | SyntaxHighlighter::kFlagInitList},
        {"():;", 0, 0},
        {"()=", 0, 0},
    };
    for (const Case& c : cases) {
        SyntaxHighlighter h;
        h.BeginLine(SyntaxLineState());
        u32 depth = 0;
        for (const char* p = c.typed; *p; ++p)
            depth = h.TrackBracket(*p);
        EXPECT_EQ(depth, c.depth) << c.typed;
        EXPECT_EQ(h.GetState().tracker, c.depth) << c.typed;
        EXPECT_EQ(h.GetState().flags, c.flags) << c.typed;
    }
    // "enum" marks the next "{" as a body even at depth 0; the keyword highlighter's
    // braces end the declaration, so a closed function body leaves no mark on the next
    // type scope.
    CppHighlighter cpp;
    std::vector<std::string> runs =
        HighlightLines(cpp, {"enum E {", "  f(),", "};", "g();", "void h() {}", "struct S {", "  void m();"});
    EXPECT_EQ(runs[1], "..fppp");
    EXPECT_EQ(runs[3], "gppp");
    EXPECT_EQ(runs[6], "..KKKK.gppp");
}

// Arbitrary bytes through every configuration: every byte gets a class below 15, and a
// line's end state replayed gives the same classes (nothing depends on stale buffers).
TEST(SyntaxHighlighterTest, EveryLanguageClassifiesArbitraryBytes) {
    std::vector<RefPtr<SyntaxHighlighter>> all = {
        new SyntaxHighlighter(),   new KeywordHighlighter(), new GlslHighlighter(),
        new CHighlighter(),        new CppHighlighter(),     new RustHighlighter(),
        new CSharpHighlighter(),   new PascalHighlighter(),  new LuaHighlighter(),
        new JavaScriptHighlighter(), new PythonHighlighter(), new PlainKeywordHighlighter(),
        new AsmHighlighter(),      new NumberHighlighter(),
    };
    const char alphabet[] = "\"'`/*\\#<>()[]{}=-;:.@$_0x1bReE+ \tu8rLa\n\r\xc3\xff";
    std::mt19937 rng(7);
    for (auto& h : all) {
        SyntaxLineState state;
        u32 endClass = 0;
        for (int line = 0; line < 400; ++line) {
            std::string text;
            int n = int(rng() % 40);
            for (int i = 0; i < n; ++i)
                text += alphabet[rng() % (sizeof(alphabet) - 1)];
            std::vector<u8> a(text.size() + 1), b(text.size() + 1);
            h->HighlightLine(state, endClass, text.data(), i32(text.size()), a.data());
            SyntaxLineState end = h->GetState();
            u32 endA = h->PendingClass();
            h->HighlightLine(state, endClass, text.data(), i32(text.size()), b.data());
            ASSERT_EQ(a, b) << text;
            ASSERT_TRUE(end.Equals(h->GetState()));
            for (size_t i = 0; i < text.size(); ++i)
                ASSERT_LT(a[i], 15) << text;
            ASSERT_LT(endA, 15u);
            state = end;
            endClass = endA;
        }
    }
}

}  // namespace
