#include <random>
#include <string>
#include <vector>

#include "CodeEditTestUtil.h"
#include "Core/Clock.h"

namespace {

FindRequest Request(const char* find, const char* flags = "", const char* replace = "") {
    FindRequest r;
    r.findText = String(find);
    r.replaceText = String(replace);
    std::string f(flags);
    r.matchCase = f.find('c') != std::string::npos;
    r.wholeWord = f.find('w') != std::string::npos;
    r.regex = f.find('r') != std::string::npos;
    r.inSelection = f.find('s') != std::string::npos;
    r.replace = f.find('R') != std::string::npos;
    return r;
}

std::string Sel(const CodeEdit& e) {
    return std::to_string(e.GetSelStart().line) + ":" + std::to_string(e.GetSelStart().ch) + "-" +
           std::to_string(e.GetSelEnd().ch);
}

// Every match from the start of the text, forwards: "line:start-end" in characters.
std::string AllMatches(CodeEdit& e, const FindRequest& r) {
    std::string out;
    e.Find(r);
    for (i32 guard = 0; guard < 100 && e.HasSelection(); ++guard) {
        out += (out.empty() ? "" : " ") + Sel(e);
        e.FindNext(false, false);
    }
    return out;
}

struct MatchCase {
    const char* text;
    const char* find;
    const char* flags;  // c match case, w whole word, r regex
    const char* matches;
};

TEST(CodeEditFindTest, FindsEachMatchForwardsWithoutWrapping) {
    const MatchCase cases[] = {
        {"Cat cat CAT", "cat", "", "0:0-3 0:4-7 0:8-11"},
        {"Cat cat CAT", "CAT", "", "0:0-3 0:4-7 0:8-11"},
        {"Cat cat CAT", "cat", "c", "0:4-7"},
        // Whole word: ASCII letters and digits only are word characters.
        {"cats 1cat cat_x (cat) cat", "cat", "w", "0:10-13 0:17-20 0:22-25"},
        {"aaa", "aa", "", "0:0-2"},
        {"\xc3\xa4" "b ab\n\xc3\xa4" "b", "b", "", "0:1-2 0:4-5 1:1-2"},
        {"\xc3\x84x \xc3\xa4x", "\xc3\xa4x", "", "0:0-2 0:3-5"},  // every cased letter folds
        {"\xc3\x84x \xc3\xa4x", "\xc3\xa4x", "c", "0:3-5"},
        {"\xe2\x84\xaa" "a KA", "ka", "", "0:0-2 0:3-5"},  // KELVIN SIGN: a match of other bytes
        {"\xce\xa3 \xcf\x82", "\xcf\x83", "r", "0:0-1 0:2-3"},  // σ finds Σ and ς
        {"\xc3\xa4 \xa4", "\xa4", "c", "0:2-3"},  // never inside a character
        {"a\nb", "a\nb", "", ""},                               // no match spans a line end
        {"a1 b22 c333", "\\d+", "r", "0:1-2 0:4-6 0:8-11"},
        {"Ab aB", "ab", "r", "0:0-2 0:3-5"},
        {"Ab aB", "ab", "rc", ""},
        {"one\ntwo", "^\\w", "r", "0:0-1 1:0-1"},
        {"ab\n\ncd", "^", "r", "0:0-0 1:0-0 2:0-0"},  // empty matches advance
        {"ab", "x*", "r", "0:0-0 0:1-1 0:2-2"},
        {"abc", "", "", ""},
    };
    for (const MatchCase& c : cases) {
        RefPtr<CodeEdit> e = MakeEdit(c.text);
        EXPECT_EQ(AllMatches(*e, Request(c.find, c.flags)), c.matches) << c.text << " / " << c.find << " / " << c.flags;
        EXPECT_FALSE(e->HasSelection());
    }
}

TEST(CodeEditFindTest, BackwardsStepsBeforeTheSelectedMatchAndRegexDoesNotGoBack) {
    RefPtr<CodeEdit> e = MakeEdit("ab ab\nab");
    e->Find(Request("zz"));
    e->Caret() = Pos(1, 2);
    e->Find(Request("ab"));  // forwards from the end: nothing, no wrap-around
    EXPECT_FALSE(e->HasSelection());
    e->Caret() = Pos(1, 2);
    std::string seen;
    while (e->FindNext(true, false))
        seen += Sel(*e) + " ";
    EXPECT_EQ(seen, "1:0-2 0:3-5 0:0-2 ");

    e->Caret() = Pos(1, 2);
    e->Find(Request("a", "r"));
    e->Caret() = Pos(1, 2);
    EXPECT_FALSE(e->FindNext(true, false));
}

struct ReplaceCase {
    const char* text;
    const char* find;
    const char* flags;
    const char* replace;
    const char* result;
    i32 count;
};

TEST(CodeEditFindTest, ReplaceAllIsOneUndoStep) {
    const ReplaceCase cases[] = {
        {"a.b.c", ".", "", "-", "a-b-c", 2},
        {"Foo foo FOO", "foo", "", "x", "x x x", 3},
        {"Foo foo FOO", "foo", "c", "x", "Foo x FOO", 1},
        {"cat cats cat", "cat", "w", "dog", "dog cats dog", 2},
        {"a a", "a", "", "aa", "aa aa", 2},  // the replacement holds the pattern
        {"a1b22\n333", "\\d+", "r", "#", "a#b#\n#", 3},
        {"ab", "x*", "r", "-", "-a-b-", 3},
        {"a,b,c", ",", "", "\n", "a\nb\nc", 2},  // line breaks in the replacement
        {"x\nx", "x", "", "", "\n", 2},
        // Broken UTF-8 on both sides of the seam: undo restores the bytes exactly.
        {"\xa7\xb6", "^", "r", "a\n\xe7", "a\n\xe7\xa7\xb6", 1},
        {"abc", "z", "", "y", "abc", 0},
        {"\xc3\xa4-\xc3\xa4", "\xc3\xa4", "", "\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac\xe2\x82\xac-\xe2\x82\xac\xe2\x82\xac", 2},
        // What a replacement leaves before the next match counts: a word character ends
        // the next whole word's chance, and a line it empties starts again at its start.
        {"-- --", "-", "w", "x", "x- x-", 2},
        {"aab\naa", "^a", "r", "", "b\n", 4},
        {"ab ab", "b", "", "\n", "a\n a\n", 2},
    };
    for (const ReplaceCase& c : cases) {
        RefPtr<CodeEdit> e = MakeEdit(c.text);
        std::string status;
        e->OnStatus = [&](const String& s) { status = Str(s); };
        FindRequest r = Request(c.find, c.flags, c.replace);
        r.replace = 1;
        r.replaceAll = 1;
        e->Find(r);
        EXPECT_EQ(Lines(*e), c.result) << c.text << " / " << c.find;
        EXPECT_EQ(status, std::to_string(c.count) + " occurrences replaced");
        EXPECT_EQ(e->IsModified(), c.count > 0);
        if (c.count == 0)
            continue;
        EXPECT_TRUE(e->Undo());
        EXPECT_EQ(Lines(*e), c.text);
        EXPECT_FALSE(e->IsModified());
        EXPECT_TRUE(e->Redo());
        EXPECT_EQ(Lines(*e), c.result);
    }
}

TEST(CodeEditFindTest, AReadOnlyTextIsNotReplaced) {
    RefPtr<CodeEdit> e = MakeEdit("a a");
    e->AddFlags(Widget::kReadOnly);
    std::string status;
    e->OnStatus = [&](const String& s) { status = Str(s); };
    FindRequest r = Request("a", "R", "b");
    e->Find(r);
    e->FindNext(false, false);
    r.replaceAll = 1;
    e->Find(r);
    EXPECT_EQ(Lines(*e), "a a");
    EXPECT_EQ(status, "0 occurrences replaced");
    EXPECT_FALSE(e->IsModified());
}

TEST(CodeEditFindTest, ReplaceAllInSelectionKeepsToTheRange) {
    RefPtr<CodeEdit> e = MakeEdit("a a a\na a\na");
    e->SetSelection(Pos(0, 2), Pos(1, 1));
    FindRequest r = Request("a", "s", "bb");
    r.replace = r.replaceAll = 1;
    e->Find(r);
    EXPECT_EQ(Lines(*e), "a bb bb\nbb a\na");
    // The range follows the lengths changed before its end.
    e->SetText(String("xa xa x"));
    e->SetSelection(Pos(0, 0), Pos(0, 4));
    r = Request("x", "s", "yyy");
    r.replace = r.replaceAll = 1;
    e->Find(r);
    EXPECT_EQ(Lines(*e), "yyya yyya x");
}

TEST(CodeEditFindTest, ReplaceStepReplacesOnlyASelectedMatch) {
    RefPtr<CodeEdit> e = MakeEdit("one two one");
    e->SetSelection(Pos(0, 4), Pos(0, 7));  // "two": the user's selection, no match
    e->Caret() = Pos(0, 7);
    e->Find(Request("one", "R", "1"));
    EXPECT_EQ(Lines(*e), "one two one");
    EXPECT_EQ(Sel(*e), "0:8-11");
    e->FindNext(false, false);  // F3: replaces the selected match, then searches on
    EXPECT_EQ(Lines(*e), "one two 1");
    EXPECT_FALSE(e->HasSelection());
    EXPECT_TRUE(e->Undo());
    EXPECT_EQ(Lines(*e), "one two one");
}

TEST(CodeEditFindTest, CountAndFilterReportAndKeepTheCaret) {
    RefPtr<CodeEdit> e = MakeEdit("a\nba\nc");
    std::string status;
    std::vector<std::string> filtered;
    e->OnStatus = [&](const String& s) { status = Str(s); };
    e->OnFilterResult = [&](const Array<String>& lines) {
        filtered.clear();
        for (const String& s : lines)
            filtered.push_back(Str(s));
    };
    e->Caret() = Pos(2, 1);
    FindRequest r = Request("a");
    r.count = 1;
    e->Find(r);
    EXPECT_EQ(status, "2 occurrences found");
    EXPECT_EQ(e->GetCaret().line, 2);
    EXPECT_EQ(e->GetCaret().ch, 1);
    EXPECT_FALSE(e->HasSelection());
    EXPECT_FALSE(e->IsModified());
    // The one-run byte is not kept: F3 afterwards searches.
    EXPECT_EQ(e->GetSearchState().count, 0);

    e->SetText(String("a\nb\na"));
    r = Request("a");
    r.filter = 1;
    e->Find(r);
    EXPECT_EQ(filtered, (std::vector<std::string>{"a", "a", ""}));
    EXPECT_EQ(status, "2 occurrences found");
    r.invertFilter = 1;
    e->Find(r);
    EXPECT_EQ(filtered, (std::vector<std::string>{"b", ""}));

    r = Request("");
    r.count = 1;
    e->Find(r);
    EXPECT_EQ(status, "0 occurrences found");
}

// Counting takes a shorter way than stepping through the matches; replacing every match with
// itself still steps. Both must see the same matches, in a selection too.
TEST(CodeEditFindTest, CountSeesTheMatchesThatStepsFind) {
    std::mt19937 rng(5);
    const char* const alphabet[] = {"a", "b", "A", " ", "_", "\xc3\xa9", "\n", "ab", "1"};
    const char* const needles[] = {"a", "ab", "aa", "A b", "b_", "\xc3\xa9" "a", "1a"};
    const char* const flags[] = {"", "c", "w", "cw", "s", "ws", "cs"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = int(rng() % 60); i > 0; --i)
            text += alphabet[rng() % 9];
        FindRequest r = Request(needles[rng() % 7], flags[rng() % 7]);
        std::string needle = Str(r.findText);
        RefPtr<CodeEdit> e = MakeEdit(text.c_str());
        TextPos from = Pos(i32(rng() % u32(e->GetLineCount())), 0), to = Pos(i32(rng() % u32(e->GetLineCount())), 0);
        if (to.line < from.line)
            std::swap(from, to);
        from.ch = i32(rng() % u32(e->CharCount(from.line) + 1));
        to.ch = i32(rng() % u32(e->CharCount(to.line) + 1));
        if (to.line == from.line && to.ch < from.ch)
            std::swap(from.ch, to.ch);
        std::string status;
        e->OnStatus = [&](const String& s) { status = Str(s); };

        e->SetSelection(from, to);
        FindRequest count = r;
        count.count = 1;
        e->Find(count);
        std::string counted = status.substr(0, status.find(' '));

        e->SetSelection(from, to);
        FindRequest all = r;
        all.replaceAll = 1;
        all.replace = 1;
        all.replaceText = r.findText;
        e->Find(all);
        std::string replaced = status.substr(0, status.find(' '));
        ASSERT_EQ(counted, replaced) << "text '" << text << "' find '" << needle << "' flags " << r.matchCase
                                     << r.wholeWord << r.inSelection;
    }
}

TEST(CodeEditFindTest, APatternOverTheBudgetIsReportedNotTakenForNoMatch) {
    std::string line(20000, 'a');
    RefPtr<CodeEdit> e = MakeEdit((line + "\n" + line).c_str());
    std::string status;
    e->OnStatus = [&](const String& s) { status = Str(s); };
    for (i32 mode = 0; mode < 3; ++mode) {
        FindRequest r = Request("(a+)+b", "r", "x");
        r.count = mode == 1;
        r.replace = r.replaceAll = mode == 2;
        status.clear();
        i64 start = Clock::GetMilliseconds();
        e->Find(r);
        EXPECT_LT(Clock::GetMilliseconds() - start, 5000);
        EXPECT_EQ(status, "pattern too complex") << mode;
        EXPECT_EQ(Str(e->GetFindError()), "pattern too complex");
        EXPECT_FALSE(e->HasSelection());
        EXPECT_EQ(e->GetLine(0).Length(), 20000);
    }
}

}  // namespace

namespace {

// Whole word find and a double click share the word rule: on words of letters and digits
// the match of a whole word search is the word a double click on it selects; "_" joins a
// word for the double click but separates it for find.
TEST(CodeEditFindTest, WholeWordFindAndDoubleClickSelectTheSameWords) {
    struct Case {
        const char* text;
        const char* word;
        i32 at;     // a character inside the word
        bool same;  // the two selections agree
    } cases[] = {
        {"int cat2 = (cat);", "cat2", 5, true},
        {"(cat) + dog", "cat", 2, true},
        {"x = cat_x;", "cat", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RefPtr<CodeEdit> e = MakeEdit(c.text);
        e->Find(Request(c.word, "w"));
        ASSERT_TRUE(e->HasSelection());
        std::string found = Sel(*e);
        e->ClearSelection();
        e->SetCaret(Pos(0, c.at));
        e->SelectWordAtCaret();
        EXPECT_EQ(Sel(*e) == found, c.same) << Sel(*e) << " vs " << found;
    }
}

}  // namespace
