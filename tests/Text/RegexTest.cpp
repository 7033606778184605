/*
 * Runs patterns through the regex engine and checks what comes back, mostly as text. A table row
 * goes through RunRegex, which compiles the pattern, searches the subject and returns the spans as
 * "(start,end)", or a string starting with "compile: " or "failed: ". Spans are byte offsets, so a
 * two-byte character is two wide, and a group that took no part shows as "(-1,-1)". Where the text
 * form hides something, such as how long an error is kept or how a result is laid out, the tests
 * drive a Regex object directly, and there the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "Text/Regex.h"
#include "tests/Text/RegexTestSupport.h"

namespace {

// Gives an empty string when n is zero or negative. It builds the nested patterns that sit just at
// and just past the limits, and the million-byte subject.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The error is stored without the "compile: " prefix, which the loop adds before it compares. The
// pattern is a std::string because some rows are built by Repeat at run time.
struct ErrorCase {
    std::string pattern;
    const char* error;
};

TEST(RegexTest, CompileErrorsNameTheProblem) {
    // Several rows sit next to a limit. A count of 101 is refused as a number, while
    // "a{2000000000,}" passes the number check, since an open-ended minimum is not held to 100,
    // and fails on graph size instead. 2147483648 is one more than a signed 32-bit integer holds,
    // so it fails as a number again. Nested counts multiply: three levels of 100 ask for 1,000,000
    // copies although no single count is too big.
    const ErrorCase cases[] = {
        {Repeat("(", 513) + "a" + Repeat(")", 513), "expression nesting too deep"},
        {"a" + Repeat("|a", 513), "expression nesting too deep"},
        {"*a", "unexpected symbol"},
        {"a**", "unexpected symbol"},
        {"a|?", "unexpected symbol"},
        {"(ab", "expected `)`"},
        {"(?:a", "expected `)`"},
        {"(?#comment", "expected `)`"},
        {"(?z)", "invalid group modifier"},
        {"(?i", "invalid group modifier"},
        {"(?<name", "invalid group modifier"},
        {"(?<=a)b", "lookbehind not supported"},
        {"(?<!a)b", "lookbehind not supported"},
        {"(?<>a)", "empty name"},
        {"(?''a)", "empty name"},
        {"(?<n>a)(?<n>b)", "redefinition of named group"},
        {"(?<n>a)(?'n'b)", "redefinition of named group"},
        {"a)b", "unparsed tokens"},
        {"ab\xff", "unparsed tokens"},  // an undecodable byte ends the pattern
        {"\xc0\xaf", "unparsed tokens"},  // and so does an overlong form ("/", "A", "/")
        {"a\xc1\x81", "unparsed tokens"},
        {"[\xe0\x80\xaf]", "unexpected end of charset"},
        {"[a", "unexpected end of charset"},
        {"[a-", "unexpected end of charset"},
        {"[]", "empty charset"},
        {"[a-]", "char range open"},
        {"[a-\\d]", "can't combine charset with char range"},
        {"[a-[:digit:]]", "can't combine charset with char range"},
        {"[\\x{41]", "can't parse escape"},
        {"[\\p{Xy}]", "can't parse escape"},
        {"[\\c\xc3\xa9]", "can't parse escape"},
        {"\\c", "can't parse escape"},
        {"\\c\xc3\xa9", "can't parse escape"},
        {"\\", "can't parse escape"},
        {"\\9", "invalid capturing group"},
        {"(a)\\81", "invalid capturing group"},
        {"\\x", "no digits"},
        {"\\xg", "no digits"},
        {"\\x{}", "no digits"},
        {"\\o9", "no digits"},
        {"\\x{41", "unclosed brace"},
        {"\\x{12345678}", "unclosed brace"},
        {"\\u{1", "unclosed brace"},
        {"\\g{1", "unclosed brace"},
        {"\\k<x>", "named group not found"},
        {"(?<y>a)\\k'x'", "named group not found"},
        {"\\k<y", "named group not found"},
        {"\\g{1}", "invalid group index"},
        {"(a)\\g{2}", "invalid group index"},
        {"(a)\\g{-2}", "invalid group index"},
        {"(a)\\g{name}", "invalid group index"},
        {"a{,3}", "expected a number"},
        {"a{x}", "expected a number"},
        {"a{2,x}", "expected `}'"},
        {"a{2,", "expected `}'"},
        {"a{2", "expected `}'"},
        {"a{2,3", "expected `}'"},
        {"a{2,1}", "bad numeric range"},
        {"a{0,101}", "numeric range too big"},
        {"a{101}", "numeric range too big"},
        {"a{2147483648,}", "numeric range too big"},
        {"a{99999999999999999999}", "numeric range too big"},
        {"a{1,99999999999999999999}", "numeric range too big"},
        {"\\p{Xy}", "property not found"},
        {"\\pX", "property not found"},
        {"\\p{Latin", "property not found"},
        // The compiled graph is bounded.
        {"a{2000000000,}", "pattern too large"},
        {"((a{100}){100}){100}", "pattern too large"},
        {"(?:(?:[a-z]{100}){100}){5}", "pattern too large"},
    };
    // The subject can stay empty because a compile error is returned before any search. A pattern
    // that compiles by mistake gives a string without the "compile: " prefix, so its row fails.
    for (const ErrorCase& c : cases)
        EXPECT_EQ(RunRegex(c.pattern, "", ""), std::string("compile: ") + c.error) << c.pattern;
}

// 512 is the last accepted depth for groups and also for alternatives in a row; the table above
// shows 513 failing for both.
TEST(RegexTest, NestingLimits) {
    // The full text would be 513 spans of "(0,1)". Its first ten characters cover the whole match
    // and group 1, which is enough to show that the pattern compiled and matched.
    EXPECT_EQ(RunRegex(Repeat("(", 512) + "a" + Repeat(")", 512), "", "a").substr(0, 10), "(0,1)(0,1)");
    EXPECT_EQ(RunRegex("a" + Repeat("|b", 512), "", "b"), "(0,1)");
}

// The return value of Compile speaks for that call alone, while the stored error outlives later
// calls until TakeError hands it out.
TEST(RegexTest, ErrorIsKeptUntilTaken) {
    Regex re;
    EXPECT_FALSE(re.Compile("(ab", "", 0));
    EXPECT_FALSE(re.Compile("*a", "", 0));
    EXPECT_TRUE(re.Compile("ok", "", 0));
    // This is the error of "(ab". The failure of "*a" did not replace it, and the successful
    // compile of "ok" did not clear it.
    EXPECT_STREQ(re.TakeError(), "expected `)`");
    // Taking the error also clears it, so a second call has nothing to give.
    EXPECT_EQ(re.TakeError(), nullptr);
    EXPECT_TRUE(re.IsCompiled());

    // A failed compile leaves nothing to match.
    EXPECT_FALSE(re.Compile("[", "", 0));
    // The program of "ok" from the earlier compile is gone too, so a failed compile cannot leave
    // an old pattern in use.
    EXPECT_FALSE(re.IsCompiled());
    RegexResult result;
    // Searching without a compiled pattern counts as not found, not as Failed.
    EXPECT_EQ(re.Match(reinterpret_cast<const u8*>("x"), 1, result, true), RegexOutcome::NotFound);
    re.Reset();
    // Reset drops the pattern but not the pending error.
    EXPECT_STREQ(re.TakeError(), "unexpected end of charset");
}

struct MatchCase {
    const char* pattern;
    const char* flags;
    // A std::string carries its own length, so a row can search a subject that holds a zero byte,
    // as the "\\0" row does. Pattern and flags are C strings and end at their first zero byte.
    std::string subject;
    std::string expected;
    // False means that the text before position 0 does not end a line, so "^" and "\\A" fail
    // there. Rows that leave it out search from a line start.
    bool atLineStart = true;
};

// Each row gets a new Regex inside RunRegex, so no state passes between rows. EXPECT_EQ lets the
// remaining rows run after one fails. The count is passed separately because an array argument
// decays to a pointer.
void CheckMatches(const MatchCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const MatchCase& c = cases[i];
        EXPECT_EQ(RunRegex(c.pattern, c.flags, c.subject, c.atLineStart), c.expected)
            << "pattern " << c.pattern << " flags " << c.flags << " subject \"" << c.subject << "\"";
    }
}

TEST(RegexTest, QuantifiersAndGroups) {
    // After an empty match the search moves on by one character: "a*" on "baaa" gives (0,0), then
    // (1,4), then (4,4) at the end. Alternatives are tried in order, so "(a|ab)(c|bcd)(d*)" on
    // "abcd" keeps "a" and lets group 2 take "bcd". An atomic group does not return to a later
    // alternative, which is why "(?>a|ab)c" fails on "abc". A backreference to an unset group
    // fails, but one to a group that captured nothing succeeds. Backreferences compare exactly
    // even under i.
    const MatchCase cases[] = {
        {"a*", "", "baaa", "(0,0)"},
        {"a*", "g", "baaa", "(0,0) (1,4) (4,4)"},
        {"a+", "g", "baaa", "(1,4)"},
        {"a+?", "g", "baaa", "(1,2) (2,3) (3,4)"},
        {"a??b", "", "ab", "(0,2)"},
        {"a{2}", "g", "aaaaa", "(0,2) (2,4)"},
        {"a{2,3}", "g", "aaaaa", "(0,3) (3,5)"},
        {"a{2,3}?", "g", "aaaaa", "(0,2) (2,4)"},
        {"a{2,}", "", "aaaaa", "(0,5)"},
        {"a{0}b", "", "ab", "(1,2)"},
        {"(a){0}b", "", "ab", "(1,2)(-1,-1)"},
        {"a{150,}", "", std::string(149, 'a'), ""},
        {"a{150,}", "", std::string(151, 'a'), "(0,151)"},
        {"(?>a*)a", "", "aaa", ""},
        {"a*+a", "", "aaa", ""},
        {"a*a", "", "aaa", "(0,3)"},
        {"a{1,2}+a", "", "aaa", "(0,3)"},
        {"(?:a|ab)c", "", "abc", "(0,3)"},
        {"(?>a|ab)c", "", "abc", ""},
        {"(a|ab)(c|bcd)(d*)", "", "abcd", "(0,4)(0,1)(1,4)(4,4)"},
        {"(a)|b", "g", "ab", "(0,1)(0,1) (1,2)(-1,-1)"},
        {"(?:(a)|b)+", "", "ab", "(0,2)(0,1)"},
        {"(a)*", "", "aaa", "(0,3)(2,3)"},
        {"(?<year>\\d+)-(?'month'\\d+)", "", "x2024-06", "(1,8)(1,5)(6,8)"},
        {"(a)(b)\\g{-1}\\g{1}\\g{-2}", "", "abba" "a", "(0,5)(0,1)(1,2)"},
        {"(?<n>x)\\k<n>\\k'n'\\g{n}", "", "axxxx", "(1,5)(1,2)"},
        {"(a)\\1", "", "aa", "(0,2)(0,1)"},
        {"(?i)(a)\\1", "", "aA", ""},
        {"(a)?\\1b", "", "b", ""},
        {"(a*)\\1", "", "b", "(0,0)(0,0)"},
        {"(?:)*a", "", "xa", "(1,2)"},
        {"()", "g", "ab", "(0,0)(0,0) (1,1)(1,1) (2,2)(2,2)"},
        {"a|", "g", "ab", "(0,1) (1,1) (2,2)"},
        {"(?#note)a(?#more)b", "", "ab", "(0,2)"},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

// Loops whose body can match empty stop repeating where an iteration consumed nothing,
// and backtracking out of a group forgets what it captured.
TEST(RegexTest, EmptyIterationsAndCaptureRestore) {
    // In "(a*)*b" on "aab" the first iteration captures (0,2) and the second captures the empty
    // (2,2), which ends the loop, so (2,2) is reported. A new iteration does not clear older
    // captures: "((a)|b)*?c" on "abc" still shows group 2 at (0,1) after group 1 moved to (1,2). A
    // new match does start with clear groups, as the second match of "(a)?b" shows. Captures made
    // in a positive lookahead stay; those made in a negative one do not.
    const MatchCase cases[] = {
        {"(?:a|)*ab", "", "ab", "(0,2)"},
        {"(?:a|)*ab", "", "aaab", "(0,4)"},
        {"(?:|a)*ab", "", "aab", "(0,3)"},
        {"(a*)*b", "", "aab", "(0,3)(2,2)"},
        {"(a*)+b", "", "aab", "(0,3)(2,2)"},
        {"(a|)+b", "", "aab", "(0,3)(2,2)"},
        {"(?:a?)*?b", "", "aab", "(0,3)"},
        {"(?:\\b)*a", "", "a", "(0,1)"},
        {"(?:(?=a))*a", "", "a", "(0,1)"},
        {"(?:(?=a)|b)*a", "", "ba", "(0,2)"},
        {"(?:a*)*$", "", "aaab", "(4,4)"},
        {"((a)|b)*?c", "", "abc", "(0,3)(1,2)(0,1)"},
        {"(a)?ab", "", "ab", "(0,2)(-1,-1)"},
        {"(a)?(ab)", "", "ab", "(0,2)(-1,-1)(0,2)"},
        {"(?:(a)|(b))+", "", "ab", "(0,2)(0,1)(1,2)"},
        {"(?:(a)c|ab)", "", "ab", "(0,2)(-1,-1)"},
        {"(?:(a)(?!b)|ab)", "", "ab", "(0,2)(-1,-1)"},
        {"(?=(a))ab", "", "ab", "(0,2)(0,1)"},
        {"(?!(a)c)ab", "", "ab", "(0,2)(-1,-1)"},
        {"(a)?b", "g", "abb", "(0,2)(0,1) (2,3)(-1,-1)"},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(RegexTest, AnchorsAndLineModes) {
    // A carriage return with its line feed is one break, so in "a\r\nb" the "$" stops at 1 and
    // "^b" starts at 3, with nothing between the two bytes. "\\Z" tolerates a single break at the
    // end, so "a\\Z" matches before "\r\n" but not before "\n\n". Without s, a dot refuses both
    // "\r" and "\n". An underscore is a word character, so "_foo" has no boundary before its "f".
    const MatchCase cases[] = {
        {"^a", "", "a", "(0,1)"},
        {"^a", "", "a", "", false},
        {"\\Aa", "", "a", "", false},
        {"^", "g", "ab", "(0,0)"},
        {"^b", "m", "a\nb", "(2,3)"},
        {"^b", "m", "a\r\nb", "(3,4)"},
        {"^", "mg", "a\n\nb", "(0,0) (3,3)"},  // not between the two line feeds
        {"^", "mg", "a\r\nb\n", "(0,0) (3,3) (5,5)"},
        {"^b", "", "a\nb", ""},
        {"$", "g", "a\nb", "(3,3)"},
        {"a$", "", "a\n", ""},  // without m only at the very end
        {"$", "mg", "a\nb", "(1,1) (3,3)"},
        {"$", "mg", "a\r\nb", "(1,1) (4,4)"},
        {"$", "mg", "a\n\nb", "(1,1) (4,4)"},
        {"a\\Z", "", "a\r\n", "(0,1)"},
        {"a\\Z", "", "a\n\n", ""},
        {"a\\z", "", "a\n", ""},
        {"\\R", "g", "a\r\nb\rc\nd", "(1,3) (4,5) (6,7)"},
        {"\\bfoo\\b", "g", "foo foobar _foo foo", "(0,3) (16,19)"},
        {"\\B.", "g", "ab c", "(1,2)"},
        {"\\ba", "", "a", "(0,1)", false},  // nothing before position 0 counts
        {"^$", "", "", "(0,0)"},
        {"(?m)^b$", "", "a\nb\nc", "(2,3)"},
        {"a.c", "g", "abc a\nc a\rc", "(0,3)"},
        {"a.c", "s", "a\nc", "(0,3)"},
        {"(?s:a.)c|a.d", "", "a\nc a\nd", "(0,3)"},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(RegexTest, LookaheadAndAtomicRegions) {
    // "(?=(\\w+))\\1:" works because the lookahead consumes nothing but keeps its capture for
    // "\\1" to consume. A negative lookahead holds at the end of the text, hence the match at
    // (9,10). A quantifier outside an atomic group can still choose zero repeats: in "(?>a)?ab"
    // the group takes "a", "ab" then fails, and the group is skipped.
    const MatchCase cases[] = {
        {"(?=ab)a", "", "ab", "(0,1)"},
        {"(?!ab)a", "", "ab", ""},
        {"(?!ab)a", "", "ac", "(0,1)"},
        {"(?!a)", "g", "ab", "(1,1) (2,2)"},
        {"a(?=b|c)", "g", "ab ac ad", "(0,1) (3,4)"},
        {"(?=(\\w+))\\1:", "", "abc:", "(0,4)(0,3)"},
        {"(?>(a+))b", "", "aab", "(0,3)(0,2)"},
        {"(?:(?!x).)*", "", "abxc", "(0,2)"},
        {"x(?!a|b)", "g", "xa xb xc x", "(6,7) (9,10)"},
        {"(?=a)*b", "", "b", "(0,1)"},
        {"(?!a)?a", "", "a", "(0,1)"},
        {"(?>a)?ab", "", "ab", "(0,2)"},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(RegexTest, ClassesAndEscapes) {
    // Octal escapes take two digits, so "\\101" is byte 8 followed by "1", and only a leading zero
    // allows two more. "\\10" with a single group is octal too, not group 10. A reversed range
    // such as "[z-a]" covers the same letters as "[a-z]", and a hyphen right after a finished
    // range is literal. Subjects such as "\x08" "1" are split because a C++ hex escape would
    // otherwise swallow the following digit.
    const MatchCase cases[] = {
        {"[a-c]+", "g", "abcd cab", "(0,3) (5,8)"},
        {"[z-a]+", "", "mz", "(0,2)"},
        {"[^a-c]+", "", "abcxyz", "(3,6)"},
        {"[^]", "g", "a\xc3\xa9", "(0,1) (1,3)"},
        {"[-a]+", "", "x-a-", "(1,4)"},
        {"[a-c-e]+", "", "x-ae", "(1,4)"},
        {"[\\d.]+", "", "v1.25", "(1,5)"},
        {"[\\b]", "", "ab", "(1,2)"},  // a letter inside a class
        {"[\\8]", "", "8", "(0,1)"},
        {"[\\12]", "", "\n", "(0,1)"},
        {"[[:alpha:][:digit:]]+", "", "-a1-", "(1,3)"},
        {"[[:punct:]]+", "", "a!/@[`{~b", "(1,8)"},
        {"[[:graph:]]+", "", "a b\tc", "(0,3)"},  // space included
        {"[[:xdigit:]]+", "", "xDEADbeefg", "(1,9)"},
        {"[[:blank:]]+", "", "a \t\nb", "(1,3)"},
        {"[[:cntrl:]]", "", "a\x7f", "(1,2)"},
        {"[[:foo:]]", "", ":]", "(0,2)"},  // not a name: a literal "[", and "]" after the class
        {"\\d+\\D\\w+\\W\\s\\S", "", "12-ab_! x", "(0,9)"},
        {"\\s", "", "\xc2\xa0", ""},
        {"\\s", "u", "\xc2\xa0", "(0,2)"},
        {"[[:space:]]", "u", "\xe3\x80\x80", "(0,3)"},
        {"\\N+", "", "a\r\nb", "(1,3)"},  // the line-break class
        {"\\p{Latin}+", "", "ab1", "(0,2)"},
        {"\\pL\\p{N}", "", "-a1", "(1,3)"},
        {"\\P{L}+", "", "ab12", "(2,4)"},
        {"\\p{Common}", "", "?", "(0,1)"},
        {"\\p{Common}", "", "a", ""},
        {"\\p{Po}+", "", "a!\\%b", "(1,4)"},
        {"\\p{Ps}\\p{Pe}", "", "[]", "(0,2)"},
        {"\\x41\\x{41}\\u0041\\u{41}\\o{101}\\o77", "", "AAAAA?", "(0,6)"},
        {"\\o101\\101", "", "\x08" "1\x08" "1", "(0,4)"},
        {"\\x4g", "", "\x04g", "(0,2)"},
        {"\\x{e9}", "", "\xc3\xa9", "(0,2)"},
        {"\\1", "", "\x01", "(0,1)"},
        {"\\12", "", "\n", "(0,1)"},
        {"\\0", "", std::string("\0", 1), "(0,1)"},
        {"\\012x", "", "\nx", "(0,2)"},
        {"(a)\\10", "", "a\x08", "(0,2)(0,1)"},
        {"\\a\\e\\f\\n\\r\\t\\v", "", "\x07\x1b\x0c\n\r\t\x0b", "(0,7)"},
        {"\\ca\\cZ\\c?", "", "\x01\x1a\x7f", "(0,3)"},
        {"\\Q.*\\E+", "", "x.**", "(1,4)"},
        {"\\Qa|b", "", "a|b", "(0,3)"},
        {"\\.\\*\\\\", "", "a.*\\", "(1,4)"},
        {"{}]", "", "{}]", "(0,3)"},
        {"\\g\\k", "", "gk", "(0,2)"},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(RegexTest, FlagsAndModifiers) {
    // A modifier set inside an alternative also applies to the alternatives after it, so
    // "a(?i)b|c" matches "C". Case folding comes before negation, so "[^a]" with i refuses "A".
    // The span is as long as the text, not the pattern: the Kelvin sign matched by "k" is three
    // bytes wide, the plain "K" after it one. Under x, a space inside a class still counts.
    const MatchCase cases[] = {
        {"abc", "i", "xAbC", "(1,4)"},
        {"[a-c]+", "i", "ABCD", "(0,3)"},
        {"[^a]", "i", "A", ""},
        {"\xc3\xa9", "i", "\xc3\x89", "(0,2)"},
        // Folding matches code points of other lengths and reports the text's own bytes; the
        // class escapes fold their ASCII letters only.
        {"k", "ig", "\xe2\x84\xaaK", "(0,3) (3,4)"},
        {"[\xe2\x84\xaa]+", "i", "kK", "(0,2)"},
        {"[\xcf\x82]", "ig", "\xcf\x83\xce\xa3", "(0,2) (2,4)"},
        {"[\xc3\xa0-\xc3\xb6\xd0\xb0]+", "i", "\xc3\x80\xc3\x8b\xc3\x96\xd0\x90\xc3\xa4", "(0,10)"},
        {"\\w+|[\\w]", "ig", "\xe2\x84\xaa\xc5\xbf", ""},
        {"a(?i)b|c", "", "C", "(0,1)"},
        {"(a(?i)b)c", "", "aBc aBC", "(0,3)(0,2)"},
        {"(?i:a)b", "", "Ab AB", "(0,2)"},
        {"(?i)a(?-i)b", "", "AB Ab", "(3,5)"},
        {"a b # comment\n c", "x", "abc", "(0,3)"},
        {"(?x) a [ ] b", "", "a b", "(0,3)"},
        {"a\\ b", "x", "a b", "(0,3)"},
        {"(?x)a (?-x) b", "", "a b", "(0,3)"},
        {"a", "gz", "aa", "(0,1) (1,2)"},  // unknown letters are ignored
        {"(?g)a", "", "aa", "(0,1)"},      // g only counts as a letter of Compile
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(RegexTest, TextThatIsNotUtf8) {
    // Bytes that do not decode read as a question mark, and one bad sequence is one character: the
    // cut-off "\xe2\x82" is a single dot match of two bytes, and the overlong "\xe0\x80\x80" a
    // single "?" of three. A quantifier after a multi-byte literal repeats the whole character,
    // not its last byte.
    const MatchCase cases[] = {
        {"\\?", "g", "a\xff" "b\xc3", "(1,2) (3,4)"},
        {".", "g", "\xe2\x82" "a", "(0,2) (2,3)"},
        {"A", "", "\xc1\x81", ""},              // an overlong form is not the letter
        {"/", "", "\xc0\xaf", ""},
        {"\\?", "", "\xc1\x81", "(0,2)"},
        {"x\\?y", "", "x\xe0\x80\x80y", "(0,5)"},
        {"\xc3\xa9+", "", "\xc3\xa9\xc3\xa9", "(0,4)"},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

// One budget bounds the whole call; running out is an error the caller can tell from
// "not found", and the matches found before stay in the result.
TEST(RegexTest, LimitsAreErrorsOfTheWholeCall) {
    // Thirty letters can be split among the iterations of "(a+)+" in 2^29 ways, over 500 million,
    // which is enough to use up the budget while the text stays tiny.
    std::string as(30, 'a');
    // The first two patterns cannot match, since the text has no closing letter. The third could,
    // as it needs only twenty letters, but the budget runs out before the search gets there.
    for (const char* pattern : {"(a+)+[bc]", "(a|aa)*[cd]", "(.*a){20}"}) {
        Regex re;
        ASSERT_TRUE(re.Compile(pattern, "", 0));
        RegexResult r;
        EXPECT_EQ(re.Match(reinterpret_cast<const u8*>(as.data()), i32(as.size()), r, true), RegexOutcome::Failed)
            << pattern;
        EXPECT_STREQ(re.TakeError(), "pattern too complex");
        EXPECT_EQ(re.TakeError(), nullptr);
    }

    std::string text = "ab " + as;
    // "ab" is found first, with its group unset. The search then goes on into the run of letters
    // and gives up, and the earlier match is still printed after the error.
    EXPECT_EQ(RunRegex("ab|(a+)+[bc]", "g", text), "failed: pattern too complex (0,2)(-1,-1)");

    // The stack bound ends the call too.
    std::string many(300000, 'a');
    // The loop has a second alternative to return to for each letter it takes, so 300,000 letters
    // outgrow the stack. The different error text tells this limit from the budget.
    EXPECT_EQ(RunRegex("(?:(a)|a)*[cd]", "", many), "failed: stack overflow");

    // Work that grows with the text does not run out: one long line, a plain search.
    std::string line = Repeat("some_identifier = value; ", 40000) + "needle";
    // One repeat is 25 bytes, so "needle" starts at 40,000 * 25 = 1,000,000. The greedy class
    // first takes the whole word and must give back "dle".
    EXPECT_EQ(RunRegex("[a-z]+dle", "", line), "(1000000,1000006)");
    // Cutting at 37 characters keeps the first match and the start of the second, which begins one
    // repeat later at 25, without spelling out 40,000 matches.
    EXPECT_EQ(RunRegex("(\\w+)\\s*=\\s*(\\w+);", "g", line).substr(0, 37), "(0,24)(0,15)(18,23) (25,49)(25,40)(43");
}

// What lets the search skip work must not change what it finds.
TEST(RegexTest, SearchShortcuts) {
    // Long enough that a scan to the end from each position would take about 20 billion steps.
    std::string as(200000, 'a');
    // An expected "" also proves that the search did not give up, because RunRegex would then
    // return text starting with "failed: ". Other rows mark where a shortcut must not apply: in
    // "x|.*b" the "x" may match in mid-line, "a*A" under i must give a letter back because both
    // sides fold alike, and "\\?z" must find a bad byte although the text holds no real question
    // mark.
    const MatchCase cases[] = {
        // A leading .* is tried from line starts only (and after a match).
        {".*b", "g", "ab\nab\r\nxb", "(0,2) (3,5) (7,9)"},
        {".*?b", "g", "abab", "(0,2) (2,4)"},
        {".*", "g", "ab\nc", "(0,2) (2,2) (3,4) (4,4)"},
        {".*?", "g", "ab", "(0,0) (1,1) (2,2)"},
        {"(?s).*b", "g", "a\nb\nb", "(0,5)"},
        {".*[xy]", "", as, ""},  // one attempt, not one per position
        {".*b|c", "g", "acb", "(0,3)"},
        {"x|.*b", "g", "a\nxb", "(2,3) (3,4)"},
        // A greedy loop that nothing after it can start inside does not give back.
        {"[a-z]+\\d", "g", "abc1 xyz abc22", "(0,4) (9,13)"},
        {"\\w+=\\w*", "g", "ab=cd e= =f", "(0,5) (6,8)"},
        {"[^,]*,", "g", "a,bc,,d", "(0,2) (2,5) (5,6)"},
        {"a*a", "", "aaa", "(0,3)"},
        {"(?i)a*A", "", "aaa", "(0,3)"},
        {"a*(?i:A)", "", "aaa", "(0,3)"},
        {"\\d*\\b", "g", "12 3", "(0,2) (2,2) (3,4) (4,4)"},
        {"[a\xc3\xa9]+\xc3\xa9", "", "a\xc3\xa9" "a\xc3\xa9\xc3\xa9", "(0,8)"},
        // Required bytes, prefixes and first code points.
        {"foo", "g", "xfoo foofoo", "(1,4) (5,8) (8,11)"},
        {"(a+)+b", "", as, ""},
        {"\xc3\xa9t\xc3\xa9", "", "\xc3\xa9t\xc3\xa9", "(0,5)"},
        {"[xy]z", "g", "\xc3\xa9xz\xff" "yz", "(2,4) (5,7)"},
        {"\\?z", "", "a\xffz", "(1,3)"},
        {"^ab", "g", "abab", "(0,2)"},
        {"^ab", "mg", "ab\nab", "(0,2) (3,5)"},
    };
    CheckMatches(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(RegexTest, ResultLayoutAndReuse) {
    Regex re;
    ASSERT_TRUE(re.Compile("(a)(x)?", "g", 1));
    // The whole match is not counted, and an optional group counts even if it takes no part.
    EXPECT_EQ(re.GetGroupCount(), 2);
    RegexResult r;
    const u8* text = reinterpret_cast<const u8*>("aa");
    ASSERT_EQ(re.Match(text, 2, r, true), RegexOutcome::Found);
    ASSERT_EQ(r.MatchCount(), 2);
    // A match has three spans, the whole and two groups, so the second match begins at span index
    // 3 and is 3 spans long. Both halves of the packed value are therefore 3.
    EXPECT_EQ(r.matches[1], (u64(3) << 32) | 3u);
    EXPECT_EQ(r.End(1, 0), 2);
    // Group 2 took no part in the match, yet it keeps its place in the layout with -1.
    EXPECT_EQ(r.Start(1, 2), -1);
    // A second search empties the result first.
    ASSERT_EQ(re.Match(text, 0, r, true), RegexOutcome::NotFound);
    EXPECT_EQ(r.MatchCount(), 0);
    EXPECT_EQ(r.spans.Count(), 0);

    ASSERT_TRUE(re.Compile("(?<first>a)(?'second'b)", "", 0));
    // Names map to the group's number counted from 1, whichever of the two naming forms was used.
    // An unknown name gives -1.
    EXPECT_EQ(re.FindGroup("second"), 2);
    EXPECT_EQ(re.FindGroup("third"), -1);
}

}  // namespace
