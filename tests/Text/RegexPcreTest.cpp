// Regex against PCRE2 on the same patterns and subjects: match positions and group spans.
//
// PCRE2 runs in UTF mode with the options that give its documented behaviour the meaning
// of ours where one exists: CR, LF and CRLF as line breaks (so "." excludes CR and LF and
// \R takes only those), "$" only at the very end outside multi-line mode, and "^" in
// multi-line mode also after a line break that ends the text. Both sides walk the start
// positions the same way (after an empty match the next search starts one code point
// further), so the comparison is of what matches where. The deliberate differences are
// pinned in their own table.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Text/Regex.h"
#include "tests/Text/RegexTestSupport.h"

namespace {

// Gets the length from the lead byte, so 0xE2, which starts the three bytes of "€", gives 3. The
// position must lie inside the string. A sequence cut off by the end counts as 1, so a step cannot
// pass the end of the subject.
i32 CodePointLength(const std::string& s, size_t at) {
    // Without the cast a signed char would make bytes from 0x80 up negative, and they would pass
    // as ASCII.
    u8 b = u8(s[at]);
    i32 n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return at + n <= s.size() ? n : 1;
}

// Holds one compiled pattern at a time along with its match data. Run needs a Compile that
// returned true before it; after a failed one there is no code to run. The object can be reused
// for any number of patterns, and a pattern can be run on many subjects.
class Reference {
public:
    Reference() {
        // Line break rules belong to the compile context, not to the option bits, so one context
        // is made here and used by each later compile.
        m_context = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(m_context, PCRE2_NEWLINE_ANYCRLF);
        pcre2_set_bsr(m_context, PCRE2_BSR_ANYCRLF);
    }
    ~Reference() {
        Free();
        pcre2_compile_context_free(m_context);
    }

    // Flag letters as for Regex::Compile (g is handled by Run).
    bool Compile(const std::string& pattern, const char* flags) {
        // Drops the previous pattern first, so a refused pattern leaves nothing behind that Run
        // could use by mistake.
        Free();
        // Without PCRE2's optimisations: in this version its start-of-match shortcuts
        // misjudge the shortest match of a group that refers to itself, as in
        // (.{2}.c|\n\1*) on " \nba", and its automatic possessive quantifiers are wrong
        // before a possessive group, as in [ab]{1,3}(\sc(c))?+[ab] on "bcb  bbb".
        u32 options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX | PCRE2_NO_START_OPTIMIZE |
                      PCRE2_NO_AUTO_POSSESS;
        // Letters without a PCRE2 option add 0, which is how g passes through without effect.
        for (const char* f = flags; *f; ++f) {
            options |= *f == 'i' ? PCRE2_CASELESS : *f == 'm' ? PCRE2_MULTILINE : *f == 's' ? PCRE2_DOTALL
                     : *f == 'x' ? PCRE2_EXTENDED : 0;
        }
        int error;
        PCRE2_SIZE offset;
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset,
                               m_context);
        if (!m_code)
            return false;
        // Sized from the pattern, the match data has room for each group, so pcre2_match has no
        // reason to return 0 for a result that does not fit.
        m_data = pcre2_match_data_create_from_pattern(m_code, nullptr);
        // The count leaves out the whole match, which is group 0. Loops over the spans therefore
        // run up to and including m_groups.
        pcre2_pattern_info(m_code, PCRE2_INFO_CAPTURECOUNT, &m_groups);
        return true;
    }

    // The matches in the format of DescribeMatches. standardGlobal: after an empty match,
    // first retry at the same position for a non-empty match (PCRE2's own global walk).
    std::string Run(const std::string& subject, bool global, bool atLineStart, bool standardGlobal = false) {
        std::string out;
        size_t start = 0;
        bool retryNonEmpty = false;
        for (;;) {
            // PCRE2_NOTBOL stops ^ from matching at the start of the subject but has no effect on
            // \A, which is why patterns with \A are treated apart in the tests. The retry is
            // anchored, so it can only find a non-empty match at this very position.
            u32 options = (atLineStart ? 0 : PCRE2_NOTBOL) | (retryNonEmpty ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0);
            // The whole subject is passed with an offset and not a shortened string, so \b and ^
            // still see the text before the start position.
            int rc = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options,
                                 m_data, nullptr);
            // No non-empty match starts here, so the ordinary search goes on one code point
            // further. For "|a" on "a" the walk gives (0,0), then (0,1) from the retry, then
            // (1,1), and ends when the retry at 1 fails.
            if (rc == PCRE2_ERROR_NOMATCH && retryNonEmpty) {
                retryNonEmpty = false;
                if (start >= subject.size())
                    break;
                start += CodePointLength(subject, start);
                continue;
            }
            if (rc == PCRE2_ERROR_NOMATCH)
                break;
            // Other negative codes, such as a reached match limit, become a text whose first words
            // Compare looks for. Changing the wording means changing the test there.
            if (rc < 0)
                return "reference error " + std::to_string(rc);
            retryNonEmpty = false;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m_data);
            if (!out.empty())
                out += " ";
            for (u32 g = 0; g <= m_groups; ++g) {
                // rc is one more than the highest group that took part, so later groups are unset,
                // as are skipped ones below it. They print as (-1,-1): (a)|(b) on "a" gives
                // (0,1)(0,1)(-1,-1).
                long s = g < u32(rc) && ov[2 * g] != PCRE2_UNSET ? long(ov[2 * g]) : -1;
                long e = g < u32(rc) && ov[2 * g] != PCRE2_UNSET ? long(ov[2 * g + 1]) : -1;
                // Two 64-bit numbers of up to 20 characters each, with brackets, comma and
                // terminator, need 44 bytes.
                char buf[48];
                snprintf(buf, sizeof(buf), "(%ld,%ld)", s, e);
                out += buf;
            }
            if (!global)
                break;
            size_t ms = ov[0], me = ov[1];
            // A non-empty match moves the search to its end. An empty one must step past its
            // position or the loop would find it again for ever: () on "ab" matches at 0, 1 and 2,
            // and stops at the end of the text.
            if (me != ms) {
                start = me;
            } else if (standardGlobal) {
                start = ms;
                retryNonEmpty = true;
            } else {
                if (ms >= subject.size())
                    break;
                start = ms + CodePointLength(subject, ms);
            }
        }
        return out;
    }

private:
    // Setting both pointers to null lets Free run again without a double release, as happens when
    // the destructor follows a failed Compile.
    void Free() {
        if (m_data)
            pcre2_match_data_free(m_data);
        if (m_code)
            pcre2_code_free(m_code);
        m_data = nullptr;
        m_code = nullptr;
    }

    // Lives as long as the object, while the code and match data below are replaced with each
    // pattern.
    pcre2_compile_context* m_context = nullptr;
    pcre2_code* m_code = nullptr;
    pcre2_match_data* m_data = nullptr;
    u32 m_groups = 0;
};

// Our result next to the reference's; "" when they agree. "skipped" when the reference
// refuses the pattern or either side gives up on its work limit.
std::string Compare(Regex& ours, Reference& ref, const std::string& pattern, const char* flags,
                    const std::string& subject, bool atLineStart) {
    // Ours runs first and its text is kept even if it is a compile error. Such a text starts with
    // "compile:" and not "failed:", so a pattern that PCRE2 accepts and we refuse is reported as a
    // difference and not skipped.
    std::string mine = RunRegex(ours, pattern, flags, subject, atLineStart);
    if (!ref.Compile(pattern, flags))
        return "skipped";
    bool global = strchr(flags, 'g') != nullptr;
    std::string theirs = ref.Run(subject, global, atLineStart);
    // The lengths 15 and 7 are those of the two prefixes and must change with them.
    if (theirs.compare(0, 15, "reference error") == 0 || mine.compare(0, 7, "failed:") == 0)
        return "skipped";
    if (mine == theirs)
        return "";
    return "ours " + mine + " | PCRE2 " + theirs;
}

// Escapes line breaks, which would split a failure message over several lines. Other bytes, UTF-8
// included, go out as they are.
std::string Printable(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// One pattern with its flags, tried on each of the subjects by itself.
struct Case {
    const char* pattern;
    const char* flags;
    std::vector<std::string> subjects;
};

const std::vector<std::string> kWords = {"", "a", "ab", "aab", "abab", "ba", "xyz abc", "aaa bbb", "a1_b2 c3"};

// Every construct the compiler accepts, on subjects where ours and PCRE2 mean the same.
TEST(RegexPcreTest, HandTableAgrees) {
    // Expected spans are not written down, since PCRE2 supplies them. For (a|ab)(c|bcd)(d*) on
    // "abcd" the first alternative a wins, bcd takes the rest and the last group is empty at 4.
    // Some literals are split, as in "\xc3\xa9" "c", because a hex escape would swallow a
    // following c as another digit. A subject with a zero byte needs an explicit length, or it
    // would end there.
    const Case cases[] = {
        // Literals, dot, alternation, classes.
        {"abc", "g", {"abcabc", "ab", "xabcx"}},
        {"a.c", "g", {"abc a\nc a\rc a\xc3\xa9" "c"}},
        {"a.c", "s", {"a\nc", "a\rc"}},
        {"cat|dog|bird", "g", {"hotdog catbird", "cadog"}},
        {"a|ab|abc", "g", {"abc"}},
        {"[abc]+", "g", {"aabbxcc", "xyz"}},
        {"[^abc]+", "g", {"aabbxcc", "xyz"}},
        {"[a-c-e]+|[\\d.]+", "g", {"a-e 1.5 x"}},
        {"[z\\-a]", "g", {"a-z"}},
        {"[\\w\\s]+", "g", {"ab c_1!"}},
        {"[\\W]+", "g", {"ab, c!"}},
        {"[[:alpha:]]+|[[:digit:]]+", "g", {"ab12cd"}},
        {"[[:alnum:][:punct:]]+", "g", {"a1!, b"}},
        {"[[:xdigit:]]+", "g", {"0x1fG"}},
        {"[[:upper:]][[:lower:]]+", "g", {"Hello World"}},
        {"[[:blank:]]+|[[:space:]]+", "g", {"a \t b\n\r c"}},
        {"[[:word:]]+", "g", {"a_b-c"}},
        {"[[:cntrl:]]+", "g", {"a\x01\x02" "b\x7f"}},
        {"[[:print:]]+", "g", {"ab c\x01" "d"}},
        {"[[:ascii:]]+", "g", {"ab\xc3\xa9" "c"}},
        {"[^[:alpha:]]+", "g", {"ab12cd!"}},
        {"\\d+|\\D+", "g", {"ab12cd"}},
        {"\\w+|\\W+", "g", {"a_b, c"}},
        {"\\s+|\\S+", "g", {"a \t\x0b\x0c" "b"}},
        {"\\p{L}+|\\p{N}+|\\p{P}+|\\p{S}+|\\p{Z}+|\\p{C}+", "g", {"ab12!?$+ \x01" "c"}},
        {"\\p{Lu}\\p{Ll}|\\p{Nd}|\\p{Po}|\\p{Ps}|\\p{Pe}|\\p{Sm}|\\p{Sc}|\\p{Pd}|\\p{Pc}|\\p{Sk}|\\p{Cc}|\\p{Zs}", "g",
         {"Ab1!([)]+$-_^\x02 "}},
        {"\\p{Latin}+|\\p{Common}+", "g", {"ab12!c"}},
        {"\\PL+|\\P{N}", "g", {"ab12!c"}},
        {"[\\p{L}\\d]+", "g", {"a1-b2"}},
        // Escapes.
        {"\\x41\\x{42}\\x{e9}", "", {"AB\xc3\xa9"}},
        {"\\t\\n\\r\\f\\v\\a\\e", "", {"\t\n\r\x0c\x0b\x07\x1b"}},
        {"\\ca\\cZ\\c[", "", {"\x01\x1a\x1b"}},
        {"\\012\\0\\07", "", {std::string("\n\0\x07", 3)}},
        {"(a)\\10", "", {"a\x08"}},
        {"\\Q.*+\\E+", "g", {"a.*++"}},
        {"\\.\\*\\\\\\[", "", {"a.*\\["}},
        {"\\x4g", "", {"\x04g"}},
        {"{}]", "", {"{}]"}},
        // Anchors in both line modes.
        {"^a", "g", {"aaa", "ba"}},
        {"a$", "g", {"aaa", "a\na", "aa\n"}},
        {"^a|b$", "mg", {"a\nab\r\nb\n", "b\na"}},
        {"^\\w+$", "mg", {"ab\ncd\r\nef", "ab\n"}},
        {"^", "mg", {"a\nb\r\nc\rd\n"}},
        {"$", "mg", {"a\nb\rc\rd\n"}},
        {"\\Aa|a\\z|a\\Z", "g", {"aaa", "aa\n", "aa\r\n"}},
        {"\\R", "g", {"a\r\nb\nc\rd"}},
        {"\\bab\\b|\\Bb", "g", {"ab abc cab ab"}},
        {"\\b", "g", {"ab cd"}},
        {"\\B", "g", {"ab cd"}},
        {"^$", "", {"", "a"}},
        {"^$", "mg", {"a\nb"}},
        // Quantifiers: greedy, lazy, possessive, counted.
        {"a*", "g", {"baaa", "", "aab"}},
        {"a+", "g", {"baaa"}},
        {"a?", "g", {"baa"}},
        {"a*?b|a+?", "g", {"aab aa"}},
        {"a??b", "g", {"ab b"}},
        {"a{2}", "g", {"aaaaa"}},
        {"a{2,}", "g", {"aaaaa a"}},
        {"a{2,3}", "g", {"aaaaaaa"}},
        {"a{0,2}b", "g", {"aaab b"}},
        {"a{2,3}?", "g", {"aaaaa"}},
        {"(?:ab){2,}?c", "g", {"ababababc"}},
        {"a*+a|b++b|c?+c", "g", {"aaa bbb c cc"}},
        {"a{1,2}+a", "g", {"aaa aa"}},
        {"(?:ab|a)*+b", "g", {"abab ab aab"}},
        {"a{0}b", "g", {"ab"}},
        {"[ab]{3}", "g", {"abbaab"}},
        {".*", "g", {"ab\ncd"}},
        {".*?", "g", {"ab"}},
        {"\\d{2,4}", "g", {"1 12 12345 123456789"}},
        // Groups and captures.
        {"(a)(b)(c)", "g", {"abcabc"}},
        {"(a|ab)(c|bcd)(d*)", "", {"abcd"}},
        {"(a)|(b)", "g", {"ab"}},
        {"(a)?b", "g", {"ab b"}},
        {"(a)?ab", "", {"ab"}},
        {"(a*)*b", "", {"aab", "b"}},
        {"(a*)+b", "", {"aab"}},
        {"(a|)+b", "", {"aab"}},
        {"(?:(a)|b)+", "g", {"ab ba"}},
        {"(a)*", "g", {"aaa"}},
        {"((a)|(b))+", "g", {"ab ba"}},
        {"(?:a|)*ab", "", {"ab", "aaab"}},
        {"(?:|a)*ab", "", {"aab"}},
        {"((a)|b)*?c", "", {"abc"}},
        {"(?<first>a)(?'second'b)?", "g", {"ab a"}},
        {"(?:a(b)?)+", "", {"aba"}},
        {"(a(b)?)+", "", {"aba"}},
        {"()", "g", {"ab"}},
        {"(?#c)a(?#d)", "g", {"aa"}},
        // Atomic groups and lookahead.
        {"(?>a*)a", "", {"aaa"}},
        {"(?>a|ab)c", "g", {"abc ac"}},
        {"(?>(a+))b", "", {"aab"}},
        {"(?=ab)a", "g", {"abab ac"}},
        {"(?!ab)a", "g", {"abac"}},
        {"(?=(\\w+))\\1:", "", {"abc:"}},
        {"(?=(a))ab", "", {"ab"}},
        {"(?!(a)c)ab", "", {"ab"}},
        {"(?:(?!x).)*", "g", {"abxcd"}},
        {"x(?!a|b)", "g", {"xa xb xc x"}},
        {"(?=a)*b", "", {"b"}},
        {"(?:(?=a)|b)*a", "", {"ba"}},
        {"a(?=b(?!c))", "g", {"ab abc abd"}},
        // Backreferences.
        {"(a)\\1", "g", {"aa aaa"}},
        {"(a|b)\\1+", "g", {"aabbbab"}},
        {"(a)(b)\\g{-1}\\g{1}\\g{-2}", "", {"abbaa"}},
        {"(?<n>x)\\k<n>\\k'n'\\g{n}", "", {"axxxx"}},
        {"(a*)\\1b", "g", {"aaaab b"}},
        {"(a)?\\1b", "", {"b", "aab"}},
        {"(\\w+)\\s+\\1", "g", {"the the cat cat dog"}},
        // Case folding (ASCII subjects).
        {"abc", "ig", {"ABC aBc abd"}},
        {"[a-c]+|[^x]", "ig", {"ABCX"}},
        {"[^a]", "ig", {"aAb"}},
        {"a(?i)b|c", "g", {"aB C c"}},
        {"(a(?i)b)c", "g", {"aBc aBC"}},
        {"(?i:a)b", "g", {"Ab AB"}},
        {"(?i)a(?-i)b", "g", {"AB Ab"}},
        {"\\W+", "ig", {"aB!? c"}},
        // Case folding beyond ASCII: every cased letter, also where its cases differ in length
        // (KELVIN SIGN and "k", "ẞ" and "ß", LATIN SMALL LETTER LONG S and "s").
        {"\xc3\xa9|\xc3\xb6l", "ig", {"\xc3\x89 \xc3\xa9 \xc3\x96L \xc3\x96l"}},
        {"k+", "ig", {"a\xe2\x84\xaakK"}},
        {"\xe2\x84\xaa|\xc3\x9f", "ig", {"kK\xe2\x84\xaa \xe1\xba\x9e"}},
        {"\xcf\x83+|[\xcf\x82]", "ig", {"\xce\xa3\xcf\x83\xcf\x82 S"}},
        {"[^\xcf\x83k]", "ig", {"\xce\xa3\xcf\x82\xe2\x84\xaa" "a"}},
        {"[\xd0\xb0-\xd1\x8f]+", "ig", {"\xd0\x9f\xd0\xa0\xd0\x98 \xd0\xbc\xd0\xb8\xd1\x80"}},
        {"[a-z]+", "ig", {"\xc5\xbf\xe2\x84\xaaS"}},
        {"(?i)\xd5\xa1(?-i)\xd5\xa1", "g", {"\xd4\xb1\xd5\xa1 \xd4\xb1\xd4\xb1"}},
        // Extended syntax.
        {"a b # note\n c", "x", {"abc"}},
        {"(?x) a [ ] b", "", {"a b"}},
        {"a\\ b", "x", {"a b"}},
        {"(?x)a (?-x) b", "", {"a b"}},
        // UTF-8 text.
        {".", "g", {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}},
        {"[\xc3\xa9-\xc3\xab]+", "g", {"\xc3\xa8\xc3\xa9\xc3\xaa\xc3\xab\xc3\xac"}},
        {"[^a]", "g", {"\xe2\x82\xac" "a"}},
        {"\\x{20ac}+", "", {"a\xe2\x82\xac\xe2\x82\xac"}},
    };
    // Both objects serve the whole table, so a state left over from one pattern would show as a
    // difference in a later row.
    Regex ours;
    Reference ref;
    int compared = 0;
    for (const Case& c : cases) {
        for (const std::string& subject : c.subjects) {
            // Each subject runs once as the start of a line and once as a continuation, which
            // changes what ^ may match at offset 0.
            for (bool atLineStart : {true, false}) {
                if (!atLineStart && strstr(c.pattern, "\\A"))
                    continue;  // a listed difference
                std::string diff = Compare(ours, ref, c.pattern, c.flags, subject, atLineStart);
                if (diff == "skipped")
                    continue;
                // Counts comparisons that really took place, not the skipped ones.
                ++compared;
                EXPECT_EQ(diff, "") << "pattern " << Printable(c.pattern) << " flags " << c.flags << " subject \""
                                    << Printable(subject) << "\" at line start " << atLineStart;
            }
        }
    }
    // Skipped rows do not fail, so without this floor the test could pass after comparing next to
    // nothing.
    EXPECT_GT(compared, 250);
}

// The result columns use the span format of the comparison, with "" for no match. Our column may
// also hold a compile error with its text, so rewording such a message changes the table. The last
// two members have defaults and stand at the end so that a row can leave them out.
struct Difference {
    const char* pattern;
    const char* flags;
    std::string subject;
    std::string ours;
    std::string pcre2;  // with the options of the comparison; "refused" when it does not compile
    const char* reason;
    bool atLineStart = true;
    bool standardGlobal = false;
};

// Where the two deliberately differ. Each row pins both results, so a change on either side
// shows here.
TEST(RegexPcreTest, DeliberateDifferences) {
    // Two rows traced: for \123 on "\n3S" ours reads \12 as octal 10, a line feed, followed by a
    // literal 3, and matches (0,2); PCRE2 reads octal 123, which is 83 or "S", and matches (2,3).
    // For (?=(a\1?)){2,} on "aa" the first pass captures one a, and our second pass then adds \1
    // and captures (0,2).
    const Difference rows[] = {
        {"(a)\\1", "i", "aA", "", "(0,2)(0,1)", "backreferences compare bytes exactly, also under case folding"},
        {"\\p{L}", "", "\xc3\xa9", "", "(0,2)", "property classes are ASCII-only"},
        {"[[:graph:]]", "", " ", "(0,1)", "", "graph is the same set as print: space included"},
        {"\\N", "", "a\n", "(1,2)", "(0,1)", "\\N is the class of CR and LF"},
        {"[\\b]", "", "\x08" "b", "(1,2)", "(0,1)", "inside a class \\b is the letter b"},
        {"\\1", "", "\x01", "(0,1)", "refused", "\\1 to \\7 without that group are octal codes"},
        {"\\123", "", "\n3S", "(0,2)", "(2,3)", "an octal escape \\1-\\7 takes one more digit, not two"},
        {"(a)\\2", "", "a\x02", "(0,2)(0,1)", "refused", "a backreference needs the group before it"},
        {"\\o17", "", "\x0f", "(0,1)", "refused", "\\o takes digits without braces too"},
        {"\\u0041", "", "A", "(0,1)", "refused", "\\u is a code point escape"},
        {"[^]", "", "a", "(0,1)", "refused", "[^] is any code point; [] is an error"},
        {"^", "mg", "a\n\nb", "(0,0) (3,3)", "(0,0) (2,2) (3,3)",
         "multi-line ^ needs the code point after a line break to be none or not a break"},
        {"$", "mg", "a\n\nb", "(1,1) (4,4)", "(1,1) (2,2) (4,4)",
         "multi-line $ needs the code point before a line break not to be a break"},
        {"$", "mg", "a\r\nb", "(1,1) (4,4)", "(1,1) (2,2) (4,4)",
         "multi-line $ is never inside CR LF, also when the search starts between them"},
        {"\\Aa", "", "a", "", "(0,1)", "\\A follows the line-start argument like ^", false},
        {"a{,3}", "", "a{,3}", "compile: expected a number", "(0,5)", "braces after an atom always quantify"},
        {"a{0,101}", "", "a", "compile: numeric range too big", "(0,1)", "a finite upper bound is at most 100"},
        {"a{2}{3}", "", "aa{3}", "(0,5)", "refused", "a second quantifier is not one: \"{\" starts a literal"},
        {"a {2}", "x", "a{2}aa", "(0,4)", "(4,6)",
         "with x a quantifier must still follow its atom directly: after white space \"{\" is a literal"},
        {"a *", "x", "aa", "compile: unexpected symbol", "(0,2)", "with x a quantifier must still follow its atom directly"},
        {"(?:.*?)++x", "s", "bbbx", "(3,4)", "",
         "a possessive repetition is the atomic group around the greedy one, (?>(?:.*?)+)x, where PCRE2 agrees"},
        {"(?=(a\\1?)){2,}", "", "aa", "(0,0)(0,2)", "(0,0)(0,1)",
         "a quantified lookahead repeats like any group (seen when it refers to its own captures)"},
        {"(?=(a\\1?))+", "", "aa", "(0,0)(0,1)", "(0,0)(0,2)",
         "a loop is not entered again where an iteration consumed nothing"},
        {"|a", "g", "a", "(0,0) (1,1)", "(0,0) (0,1) (1,1)",
         "after an empty match the search moves on one code point (PCRE2's own walk retries for a non-empty one)",
         true, true},
    };
    Regex ours;
    Reference ref;
    for (const Difference& d : rows) {
        EXPECT_EQ(RunRegex(ours, d.pattern, d.flags, d.subject, d.atLineStart), d.ours) << d.reason;
        // Stays "refused" unless the compile below succeeds, so a row can also pin that PCRE2
        // rejects the pattern.
        std::string theirs = "refused";
        if (ref.Compile(d.pattern, d.flags))
            theirs = ref.Run(d.subject, strchr(d.flags, 'g') != nullptr, d.atLineStart, d.standardGlobal);
        EXPECT_EQ(theirs, d.pcre2) << d.reason;
    }
}

// Random patterns over a small alphabet find what the hand table misses. Constructs with
// deliberate differences are left out of the generator; patterns only one side accepts
// are skipped.
class PatternGenerator {
public:
    // Patterns and subjects draw from this one generator, so an added or removed draw anywhere
    // changes everything after it, even with the same seed.
    explicit PatternGenerator(u32 seed) : m_rng(seed) {}

    // extended: for the x flag, where a space must be escaped to count.
    std::string Pattern(bool allowBackrefs, bool extended) {
        // Group numbers start again with each pattern; a count carried over would produce
        // references to groups that do not exist.
        m_groups = 0;
        m_backrefs = allowBackrefs;
        m_extended = extended;
        return Alternation(0);
    }

    std::string Subject(bool noEmptyLines) {
        // Letters listed twice come up twice as often, which makes repeats and backreferences more
        // likely to match.
        static const char kAlphabet[] = "aabbcA \n";
        std::string s;
        int n = int(Pick(9));
        for (int i = 0; i < n; ++i) {
            // The array size includes the terminating zero, hence the minus one. Without it zero
            // bytes would get into the subjects.
            char c = kAlphabet[Pick(sizeof(kAlphabet) - 1)];
            // Two line feeds in a row would run into the listed differences of multi-line ^ and $,
            // so the second becomes an a. The test for an empty string must come before back(),
            // which needs a character.
            if (noEmptyLines && c == '\n' && !s.empty() && s.back() == '\n')
                c = 'a';
            s += c;
        }
        return s;
    }

private:
    // A plain remainder of the mt19937 output gives the same numbers with each standard library,
    // which uniform_int_distribution does not promise.
    u32 Pick(u32 n) { return m_rng() % n; }

    // Alternation, Sequence and Piece call each other in a circle, with the depth growing by one
    // for each group. No group opens at depth 3, so the recursion ends, and at that depth there is
    // a single alternative.
    std::string Alternation(int depth) {
        std::string s = Sequence(depth);
        while (depth < 3 && Pick(4) == 0)
            s += "|" + Sequence(depth);
        return s;
    }

    // One to three pieces, so no alternative is ever empty.
    std::string Sequence(int depth) {
        std::string s;
        int n = 1 + int(Pick(3));
        for (int i = 0; i < n; ++i)
            s += Piece(depth);
        return s;
    }

    std::string Piece(int depth) {
        static const char* const kAtoms[] = {"a", "b", "c", ".", "[ab]", "[^a]", "[a-c]", "\\w", "\\W", "\\s", " ", "\\n",
                                             "\\d", "[[:alpha:]]", "\\p{L}", "\\R", "[^\\s]", "A"};
        static const char* const kAnchors[] = {"^", "$", "\\b", "\\B", "\\A", "\\z", "\\Z"};
        static const char* const kQuantifiers[] = {"*", "+", "?", "{0,2}", "{1,3}", "{2}", "{2,}"};
        static const char* const kOpen[] = {"(", "(", "(?:", "(?>", "(?=", "(?!"};
        // Out of 20, kinds 0 and 1 are anchors, 2 to 5 groups, 6 a backreference, and the rest
        // plain atoms. At depth 3 the group kinds fall through to the next test, so there they too
        // give a backreference if one is possible, otherwise an atom.
        u32 kind = Pick(20);
        // Returns at once, so an anchor does not get a quantifier.
        if (kind < 2)
            return kAnchors[Pick(7)];
        std::string atom;
        if (kind < 6 && depth < 3) {
            const char* open = kOpen[Pick(6)];
            // A bare "(" is the one opener here that captures. It is counted before its body is
            // made, which matches numbering by opening bracket and lets the body refer to its own
            // group, still open at that point.
            if (open[1] == 0)
                ++m_groups;
            atom = std::string(open) + Alternation(depth + 1) + ")";
        } else if (kind < 7 && m_backrefs && m_groups > 0) {
            // Both forms stay within the groups opened so far. With two of them, \g{-1} is group 2
            // and \g{-2} is group 1.
            atom = Pick(2) ? "\\" + std::to_string(1 + Pick(m_groups)) : "\\g{-" + std::to_string(1 + Pick(m_groups)) + "}";
        } else {
            atom = kAtoms[Pick(sizeof(kAtoms) / sizeof(kAtoms[0]))];
            // Under the x flag a bare space is dropped, and a quantifier added to it would stand
            // after white space, where the two sides differ by design.
            if (m_extended && atom == " ")
                atom = "\\ ";
        }
        // PCRE2 repeats assertions by rules of its own (see the table of differences).
        bool assertion = atom.compare(0, 3, "(?=") == 0 || atom.compare(0, 3, "(?!") == 0;
        if (Pick(3) == 0 && !assertion) {
            atom += kQuantifiers[Pick(7)];
            // Half of the quantifiers stay greedy, a quarter become lazy and a quarter possessive.
            u32 suffix = Pick(4);
            if (suffix == 0)
                atom += "?";
            else if (suffix == 1)
                atom += "+";
        }
        return atom;
    }

    std::mt19937 m_rng;
    // Capture groups opened so far in the current pattern, closed or not.
    u32 m_groups = 0;
    bool m_backrefs = true;
    bool m_extended = false;
};

TEST(RegexPcreTest, RandomPatternsAgree) {
    static const char* const kFlags[] = {"g", "", "ig", "sg", "mg", "xg"};
    Regex ours;
    Reference ref;
    // RXSEED picks another run of patterns. Without it the seed is fixed, so a failure comes back
    // unchanged.
    PatternGenerator gen(getenv("RXSEED") ? u32(atoi(getenv("RXSEED"))) : 12345);
    int compared = 0;
    int failures = 0;
    // RXROUNDS sets the number of patterns. With four subjects each, the floor at the end takes at
    // least 2001 rounds to pass.
    int rounds = getenv("RXROUNDS") ? atoi(getenv("RXROUNDS")) : 4000;
    // The limit is tested between patterns, so up to 13 failures can be reported: 9 before the
    // last pattern and 4 from it.
    for (int i = 0; i < rounds && failures < 10; ++i) {
        const char* flags = kFlags[i % 6];
        bool fold = strchr(flags, 'i') != nullptr;
        bool multiLine = strchr(flags, 'm') != nullptr;
        // With the i flag backreferences are left out, because ours compare bytes exactly there
        // and PCRE2 does not.
        std::string pattern = gen.Pattern(!fold, strchr(flags, 'x') != nullptr);
        // A trial compile that filters out patterns we refuse. Compare compiles the pattern again
        // and would count a refusal on our side as a difference.
        if (!ours.Compile(StringView(pattern.data(), i32(pattern.size())), flags, i32(strlen(flags)))) {
            ours.TakeError();
            continue;
        }
        if (!ref.Compile(pattern, flags))
            continue;
        for (int k = 0; k < 4; ++k) {
            std::string subject = gen.Subject(multiLine);
            // The last of the four subjects runs as a continued line, unless the pattern has \A,
            // which follows that setting on our side but not in PCRE2.
            bool atLineStart = k != 3 || pattern.find("\\A") != std::string::npos;
            std::string diff = Compare(ours, ref, pattern, flags, subject, atLineStart);
            if (diff == "skipped")
                continue;
            ++compared;
            if (!diff.empty()) {
                ++failures;
                // Does not end the test, so the remaining subjects of the pattern are still tried.
                ADD_FAILURE() << "pattern " << Printable(pattern) << " flags " << flags << " subject \""
                              << Printable(subject) << "\": " << diff;
            }
        }
    }
    // The default 4000 rounds allow 16000 comparisons at most. More than half must take place, so
    // a change that makes either side refuse many patterns shows here.
    EXPECT_GT(compared, 8000);
}

}  // namespace
