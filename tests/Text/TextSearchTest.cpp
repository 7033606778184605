#include "Text/TextSearch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "Core/Ascii.h"
#include "Core/Heap.h"
#include "tests/HeapScan.h"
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

// Without match case a letter matches in either case and every other byte only itself,
// also bytes one bit away from a letter's other case ("@" and "`", "[" and "{"); letters
// outside ASCII fold too; wherever in a long line the match lies, forwards and backwards,
// as a plain comparison of the lowered bytes finds it.
TEST(TextSearch, IgnoringCaseFoldsLettersAloneAtEveryPlaceInALine) {
    {
        const struct {
            const char* text;
            const char* find;
            const char* steps;
        } cases[] = {
            {"`a @A @a", "@A", "0:3-5 0:6-8"},
            {"{x [X", "[x", "0:3-5"},
            {"~z ^Z", "^z", "0:3-5"},
            {"\xc3\xa9 \xc3\x89", "\xc3\x89", "0:0-1 0:2-3"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.find);
            TextDocument doc;
            doc.SetText(String(c.text));
            TextSearch search(doc);
            ASSERT_TRUE(search.SetRequest(Request(c.find), nullptr));
            EXPECT_EQ(Steps(search, TextPos::At(0, 0), false), c.steps);
        }
    }
    // One line, the needle (in mixed case) planted at positions around the 16- and 64-byte
    // steps a scan may take, among near misses that differ only in a byte's bit 5.
    std::mt19937 rng(5);
    const char kNoise[] = "@`[{^~bB01";
    for (const i32 length : {15, 16, 63, 64, 65, 200}) {
        for (i32 at = 0; at + 3 <= length; at += (at < 70 ? 1 : 13)) {
            std::string line(size_t(length), ' ');
            for (char& ch : line)
                ch = kNoise[rng() % (sizeof(kNoise) - 1)];
            const char* forms[] = {"aQ@", "Aq@", "AQ@", "aq@"};
            memcpy(&line[size_t(at)], forms[rng() % 4], 3);
            std::string lowered = line;
            for (char& ch : lowered)
                ch = char(Ascii::ToLower(ch));
            // "aq@" cannot overlap itself: the steps meet every occurrence, in either order.
            std::string forwards, backwards;
            for (size_t i = lowered.find("aq@"); i != std::string::npos; i = lowered.find("aq@", i + 1)) {
                const std::string step = "0:" + std::to_string(i) + "-" + std::to_string(i + 3);
                forwards += (forwards.empty() ? "" : " ") + step;
                backwards = step + (backwards.empty() ? "" : " ") + backwards;
            }
            SCOPED_TRACE(line);
            TextDocument doc;
            doc.SetText(String(line.c_str()));
            TextSearch search(doc);
            ASSERT_TRUE(search.SetRequest(Request("Aq@"), nullptr));
            EXPECT_EQ(Steps(search, TextPos::At(0, 0), false), forwards);
            EXPECT_EQ(Steps(search, TextPos::At(0, length), true), backwards);
        }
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

// Every match replaced as the editor's steps replace them: FindFrom from the edit point each
// replacement leaves. Returns the number replaced.
i32 ReplaceByStepping(TextDocument& doc, TextSearch& search, TextPos from) {
    doc.BeginEdit();
    TextMatch m;
    i32 replaced = 0;
    while (search.FindFrom(from, false, &m) == TextSearch::Outcome::kFound) {
        search.Replace(m.start, m.end);
        from = doc.GetCaret();
        ++replaced;
    }
    doc.EndEdit();
    return replaced;
}

std::string At(const TextPos& p) { return std::to_string(p.line) + ":" + std::to_string(p.ch); }

// Replace all in one pass finds, replaces and leaves what the steps do: the matches (empty
// ones, anchored ones, whole words beside a replacement), the text, the edit point, the range
// end of a search in a selection, and the undo step back and forth.
TEST(TextSearch, ReplaceAllReplacesWhatTheStepsReplace) {
    const char* const pieces[] = {"a", "b", "A", " ", "_", "\xc3\xa9", "\xe2\x82\xac", "\n", "ab", "1", "-", "x"};
    const char* const plain[] = {"a", "ab", "A b", "\xc3\xa9", "-", "a-", "1a", "b_", "aa", "x"};
    const char* const patterns[] = {"a*", "^",  "$", "^a",         "a+",     "b|$", "\\bb",
                                    "x*", "(?=a)", ".", "\xc3\xa9+", "[ab]+$", "-?"};
    const char* const replacements[] = {"", "x", "a", "\n", "a\nb", "-", "\xc3\xa9", "\n\n", "ab", "b\n"};
    std::mt19937 rng(53);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int i = int(rng() % 40); i > 0; --i)
            text += pieces[rng() % 12];
        FindRequest r;
        r.regex = rng() % 3 == 0;
        r.findText = String(r.regex ? patterns[rng() % 13] : plain[rng() % 10]);
        r.replaceText = String(replacements[rng() % 10]);
        r.matchCase = rng() % 2;
        r.wholeWord = !r.regex && rng() % 3 == 0;
        r.inSelection = rng() % 3 == 0;
        TextDocument stepped, passed;
        stepped.SetText(String(text.c_str()));
        passed.SetText(String(text.c_str()));
        TextSearch steps(stepped), pass(passed);
        ASSERT_TRUE(steps.SetRequest(r, nullptr));
        ASSERT_TRUE(pass.SetRequest(r, nullptr));
        TextPos from = TextPos::At(0, 0);
        if (r.inSelection) {
            TextPos a = TextPos::At(i32(rng() % u32(stepped.GetLineCount())), 0);
            TextPos b = TextPos::At(i32(rng() % u32(stepped.GetLineCount())), 0);
            if (b.line < a.line)
                std::swap(a, b);
            a.ch = i32(rng() % u32(stepped.CharCount(a.line) + 1));
            b.ch = i32(rng() % u32(stepped.CharCount(b.line) + 1));
            if (a.line == b.line && b.ch < a.ch)
                std::swap(a.ch, b.ch);
            steps.SetRange(a, b);
            pass.SetRange(a, b);
            from = a;
        }
        SCOPED_TRACE(testing::Message() << "text '" << text << "' find '" << Str(r.findText) << "' replace '"
                                        << Str(r.replaceText) << "' options " << int(r.matchCase) << int(r.wholeWord)
                                        << int(r.regex) << int(r.inSelection) << " from " << At(from));
        const i32 expected = ReplaceByStepping(stepped, steps, from);
        TextDocument::Refusal refused = TextDocument::Refusal::kNone;
        passed.BeginEdit();
        ASSERT_EQ(pass.ReplaceAll(from, &refused), expected);
        passed.EndEdit();
        ASSERT_EQ(refused, TextDocument::Refusal::kNone);
        ASSERT_EQ(Str(passed.GetText()), Str(stepped.GetText()));
        ASSERT_EQ(At(passed.GetCaret()), At(stepped.GetCaret()));
        if (r.inSelection) {
            ASSERT_EQ(At(pass.GetRangeEnd()), At(steps.GetRangeEnd()));
        }
        ASSERT_EQ(passed.IsModified(), stepped.IsModified());
        if (!stepped.IsModified())
            continue;
        ASSERT_TRUE(passed.Undo());
        ASSERT_TRUE(stepped.Undo());
        ASSERT_EQ(Str(passed.GetText()), text);
        ASSERT_EQ(At(passed.GetCaret()), At(stepped.GetCaret()));
        ASSERT_TRUE(passed.Redo());
        ASSERT_TRUE(stepped.Redo());
        ASSERT_EQ(Str(passed.GetText()), Str(stepped.GetText()));
        ASSERT_EQ(At(passed.GetCaret()), At(stepped.GetCaret()));
    }
}

// Without match case every cased letter folds, in whatever script: the steps forwards and
// backwards meet the same matches, and the positions are the text's own characters also
// where a match has other bytes than the needle (KELVIN SIGN and "k", LONG S and "s", "ẞ"
// and "ß"). Replace and replace all take the text's own characters out.
TEST(TextSearch, IgnoringCaseFoldsEveryCasedLetter) {
    const struct {
        const char* text;
        const char* find;
        const char* options;
        const char* steps;
    } cases[] = {
        {"\xc3\x84rger \xc3\xa4rger", "\xc3\xa4", "", "0:0-1 0:6-7"},                    // ä, Ä
        {"\xc3\x84rger \xc3\xa4rger", "\xc3\x84", "", "0:0-1 0:6-7"},
        {"caf\xc3\xa9 CAF\xc3\x89", "\xc3\x89", "", "0:3-4 0:8-9"},                     // É
        {"\xc3\x96l \xc3\xb6l \xc3\x96L", "\xc3\xb6l", "", "0:0-2 0:3-5 0:6-8"},     // öl, ÖL
        {"\xc3\x96L", "\xc3\xb6l", "c", ""},
        // Σ, σ and final ς are one letter folded.
        {"\xce\x9f\xce\xa3 \xce\xbf\xcf\x82 \xce\xbf\xcf\x83", "\xce\xbf\xcf\x83", "",
         "0:0-2 0:3-5 0:6-8"},
        {"\xd0\x9c\xd0\x98\xd0\xa0 \xd0\xbc\xd0\xb8\xd1\x80", "\xd0\xbc\xd0\x98\xd1\x80", "",
         "0:0-3 0:4-7"},                                                                   // МИР, мир
        {"\xd4\xb1\xd5\xa2 \xd5\xa1\xd4\xb2", "\xd4\xb1\xd4\xb2", "", "0:0-2 0:3-5"},  // Armenian
        // Cross lengths: the text's match is shorter or longer than the needle in bytes.
        {"\xe2\x84\xaa k K", "k", "", "0:0-1 0:2-3 0:4-5"},
        {"\xe2\x84\xaa k K", "\xe2\x84\xaa", "", "0:0-1 0:2-3 0:4-5"},
        {"ak", "\xe2\x84\xaa", "", "0:1-2"},
        {"xkA \xe2\x84\xaa" "a", "\xe2\x84\xaa" "A", "", "0:1-3 0:4-6"},
        {"\xc5\xbf s S", "s", "", "0:0-1 0:2-3 0:4-5"},
        {"\xc3\x9f \xe1\xba\x9e ss", "\xe1\xba\x9e", "", "0:0-1 0:2-3"},  // ß, ẞ; never "ss"
        // Whole words among letters outside ASCII.
        {"\xc3\x96l \xc3\x96lung x\xc3\xb6l \xc3\xb6l", "\xc3\x96L", "w", "0:0-2 0:13-15"},
        {"\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91 \xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1",
         "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", "w", "0:0-5 0:6-11"},  // ΣΟΦΊΑ σοφία
        {"ka bc \xe2\x84\xaa" "a", "\xe2\x84\xaa" "A", "w", "0:0-2 0:6-8"},
        // Bytes that are no character match only themselves; a longer form than a code point
        // needs is no character.
        {"\xc4 \xc3 \xc3\x84", "\xc3", "", "0:2-3"},
        {"\xc3 \xc3\x84", "\xc3\xa4", "", "0:2-3"},
        {"x\xc1\x81 xA", "xa", "", "0:3-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.find) + " in " + c.text);
        TextDocument doc;
        doc.SetText(String(c.text));
        TextSearch search(doc);
        ASSERT_TRUE(search.SetRequest(Request(c.find, c.options), nullptr));
        EXPECT_EQ(Steps(search, TextPos::At(0, 0), false), c.steps);
        std::string backwards;
        for (std::string steps = c.steps; !steps.empty();) {
            const size_t space = steps.rfind(' ');
            backwards += (backwards.empty() ? "" : " ") + steps.substr(space == std::string::npos ? 0 : space + 1);
            steps.resize(space == std::string::npos ? 0 : space);
        }
        EXPECT_EQ(Steps(search, TextPos::At(0, doc.CharCount(0)), true), backwards);
    }

    // Needles planted in long lines around the 16-byte steps a scan may take, among pieces
    // that fold to the needle's first letter but never make a whole needle.
    const struct {
        const char* find;
        std::vector<std::string> forms;  // the needle as the text writes it
        std::vector<std::string> noise;
    } planted[] = {
        {"\xce\xa3\xce\x9f\xce\xa6", {"\xcf\x83\xce\xbf\xcf\x86", "\xcf\x82\xce\x9f\xcf\x86", "\xce\xa3\xce\xbf\xce\xa6"},
         {"\xcf\x83", "\xce\xa3", "\xcf\x82", "\xce\xbf", "\xcf\x88", "a", " "}},                      // ΣΟΦ
        {"ka", {"ka", "KA", "\xe2\x84\xaa" "a"}, {"k", "K", "\xe2\x84\xaa", "x", "\xc3\xa9", " "}},  // KELVIN SIGN
    };
    std::mt19937 plantRng(11);
    for (const auto& c : planted) {
        for (i32 at = 0; at < 70; ++at) {
            std::string before, after;
            while (i32(before.size()) < at)
                before += c.noise[plantRng() % c.noise.size()];
            while (after.size() < 40)
                after += c.noise[plantRng() % c.noise.size()];
            const std::string line = before + c.forms[plantRng() % c.forms.size()] + after;
            TextDocument doc;
            doc.SetText(String(line.c_str()));
            TextSearch search(doc);
            ASSERT_TRUE(search.SetRequest(Request(c.find), nullptr));
            const i32 start = String(before.c_str()).CharCount();
            const std::string step = "0:" + std::to_string(start) + "-" + std::to_string(start + 3 - (c.find[0] == 'k'));
            SCOPED_TRACE(line);
            EXPECT_EQ(Steps(search, TextPos::At(0, 0), false), step);
            EXPECT_EQ(Steps(search, TextPos::At(0, doc.CharCount(0)), true), step);
        }
    }

    const struct {
        const char* text;
        const char* find;
        const char* replace;
        const char* result;
    } replacements[] = {
        {"Stra\xc3\x9f" "e STRASSE stra\xe1\xba\x9e" "e", "STRA\xc3\x9f" "E", "Weg", "Weg STRASSE Weg"},
        {"\xe2\x84\xaa" "elvin kelvin", "KELVIN", "K", "K K"},
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\xbf\xce\xb4\xce\xbf\xcf\x82", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83",
         "\xe2\x84\xaa", "\xe2\x84\xaa \xe2\x84\xaa"},
        {"\xd5\xa1\xe2\x84\xaa\xd4\xb1k", "\xd4\xb1K", "-", "--"},
    };
    for (const auto& c : replacements) {
        SCOPED_TRACE(std::string(c.find) + " in " + c.text);
        TextDocument stepped, passed;
        stepped.SetText(String(c.text));
        passed.SetText(String(c.text));
        TextSearch steps(stepped), pass(passed);
        ASSERT_TRUE(steps.SetRequest(Request(c.find, "", c.replace), nullptr));
        ASSERT_TRUE(pass.SetRequest(Request(c.find, "", c.replace), nullptr));
        const i32 replaced = ReplaceByStepping(stepped, steps, TextPos::At(0, 0));
        EXPECT_EQ(Str(stepped.GetText()), c.result);
        TextDocument::Refusal refused = TextDocument::Refusal::kNone;
        passed.BeginEdit();
        EXPECT_EQ(pass.ReplaceAll(TextPos::At(0, 0), &refused), replaced);
        passed.EndEdit();
        EXPECT_EQ(Str(passed.GetText()), c.result);
        EXPECT_EQ(At(passed.GetCaret()), At(stepped.GetCaret()));
    }
}

// unit repeated count times.
std::string Repeat(const char* unit, i32 count) {
    std::string out;
    out.reserve(size_t(count) * strlen(unit));
    for (i32 i = 0; i < count; ++i)
        out += unit;
    return out;
}

// Replace all builds each changed line once and its undo step keeps each old line once, so
// the heap's peak goes with the text however many matches a line holds (each match copied
// the whole line before, and the history kept every copy: 9.9 GB for a line of 100,000).
// Undo and redo give both texts back.
TEST(TextSearch, ReplaceAllCostsMemoryInProportionToTheText) {
    const struct {
        const char* what;
        std::string text;
        const char* replace;
        i32 replaced;
        i32 lines;    // after
        i32 changed;  // lines
    } cases[] = {
        {"a line of a million a, by b", Repeat("a", 1000000), "b", 1000000, 1, 1},
        {"a line of a million a, by nothing", Repeat("a", 1000000), "", 1000000, 1, 1},
        {"a line of a million a, by a line end", Repeat("a", 1000000), "\n", 1000000, 1000001, 1},
        {"100,000 lines of a, by b", Repeat("a\n", 100000), "b", 100000, 100001, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        doc.SetText(c.text.data(), i32(c.text.size()));
        TextSearch search(doc);
        FindRequest r;
        r.findText = String("a");
        r.replaceText = String(c.replace);
        ASSERT_TRUE(search.SetRequest(r, nullptr));
        TextDocument::Refusal refused = TextDocument::Refusal::kNone;
        const u64 peak = HeapScan::PeakOf([&] {
            doc.BeginEdit();
            EXPECT_EQ(search.ReplaceAll(TextPos::At(0, 0), &refused), c.replaced);
            doc.EndEdit();
        });
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        // The text three times over (the old kept for undo, the new, a line being built), a
        // line's record and the lists that carry it, and a changed short line's new block.
        const u64 allowed = 3 * u64(c.text.size()) + 40 * u64(c.lines) + 64 * u64(c.changed) + (1u << 20);
        EXPECT_LE(peak, allowed) << "heap peak " << peak;
#else
        (void)peak;
#endif
        std::string replaced;
        for (char ch : c.text)
            replaced += ch == 'a' ? std::string(c.replace) : std::string(1, ch);
        EXPECT_EQ(doc.GetLineCount(), c.lines);
        EXPECT_TRUE(Str(doc.GetText()) == replaced);
        ASSERT_TRUE(doc.Undo());
        EXPECT_TRUE(Str(doc.GetText()) == c.text);
        ASSERT_TRUE(doc.Redo());
        EXPECT_TRUE(Str(doc.GetText()) == replaced);
    }
}

// A replace all whose result would pass a cap is refused whole, and before it makes anything:
// 70,000 "a" by 1,000 line ends each (70 million lines), or by 100 bytes each under a cap
// of 1 MiB, cost the heap little more than the text and leave it as it was.
TEST(TextSearch, AReplaceAllPastACapIsRefusedBeforeItMakesAnything) {
    const struct {
        const char* what;
        std::string replace;
        i64 maxBytes;
        TextDocument::Refusal why;
    } cases[] = {
        {"past the line cap", std::string(1000, '\n'), String::kMaxLength, TextDocument::Refusal::kLines},
        {"past the byte cap", std::string(100, 'b'), 1 << 20, TextDocument::Refusal::kBytes},
    };
    const std::string text = Repeat("a", 70000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        doc.SetText(text.data(), i32(text.size()));
        doc.SetMaxTextBytes(c.maxBytes);
        TextSearch search(doc);
        FindRequest r;
        r.findText = String("a");
        r.replaceText = String(c.replace.c_str());
        ASSERT_TRUE(search.SetRequest(r, nullptr));
        TextDocument::Refusal refused = TextDocument::Refusal::kNone;
        const u64 peak = HeapScan::PeakOf([&] {
            doc.BeginEdit();
            EXPECT_EQ(search.ReplaceAll(TextPos::At(0, 0), &refused), 0);
            doc.EndEdit();
        });
        EXPECT_EQ(refused, c.why);
        EXPECT_TRUE(Str(doc.GetText()) == text);
        EXPECT_FALSE(doc.IsModified());
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        EXPECT_LE(peak, u64(text.size()) + (64u << 10)) << "heap peak " << peak;
#else
        (void)peak;
#endif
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
