/*
 * Pins down the class each language highlighter gives to bytes and to single words. Snippets holds
 * short texts with their expected runs of letters; the first test passes each through
 * HighlightLines, which carries state and end class from line to line, and compares the results.
 * The second test skips line highlighting and asks ClassOfWord directly, first for sample words of
 * several languages, then for the whole keyword table of the script tokenizer. Make supplies a new
 * highlighter for each case, so no state passes from one case to another.
 */
#include "Text/LanguageHighlighters.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Core/RefCounted.h"
#include "Text/Tokenizer.h"
#include "tests/Text/HighlightRuns.h"

namespace {

// One snippet of a language: its lines and, under each, the class of every byte. Lines of
// a snippet are highlighted in order, so state carried across lines is part of the case.
struct Snippet {
    // Printed with the line number when a run differs, so it should tell the cases apart.
    const char* name;
    // Makes the highlighter on demand, since the table outlives any one run of a snippet.
    std::function<SyntaxHighlighter*()> make;
    // Text first, runs second. Both must have the same length in bytes as the compiler leaves them
    // after escapes: a quoted a\"b is six bytes and needs six letters.
    std::vector<std::pair<std::string, std::string>> lines;
};

// No language of its own uses tag mode; markup would.
class TagHighlighter : public PlainKeywordHighlighter {
public:
    // Exercised by the snippet TagModeNamesTags, where the bracket and slash take the class of the
    // tag name, so "</a" gives "kkk", and "#t" comes out as the identifier "ii".
    TagHighlighter() {
        m_tagMode = 1;
        m_directives = 0;
    }
};

// Wraps new T in a function, so a table can hold highlighters of different types as one kind of
// entry. The caller receives a bare pointer, which both tests put in a RefPtr at once.
template <class T>
std::function<SyntaxHighlighter*()> Make() {
    return [] { return new T(); };
}

const std::vector<Snippet>& Snippets() {
    // Order within a snippet matters. In the first C++ case f gets "f" inside the body of main,
    // while g after the closing brace gets "g"; the brace of a struct does not have that effect on
    // m. A backslash at the end of a #define makes "if" on the next line "DD", and the line after
    // is ordinary code again. An open C++ string ends with its line, whereas the Rust one goes on
    // to the next.
    static const std::vector<Snippet> snippets = {
        {"CppFunctionBodyAndCalls", Make<CppHighlighter>(),
         {{"int main() {", "KKK.ggggpp.p"},
          {"  return f(1) + 0x1F'FF; // done", "..kkkkkk.fpnp.p.nnnnnnnp.ccccccc"},
          {"}", "p"},
          {"void g();", "KKKK.gppp"}}},
        {"CppClassMembersStayGlobal", Make<CppHighlighter>(),
         {{"struct S {", "KKKKKK.i.p"}, {"  void m();", "..KKKK.gppp"}, {"};", "pp"}}},
        {"CppBlockCommentAcrossLines", Make<CppHighlighter>(),
         {{"x /* start", "i.cccccccc"}, {"middle", "cccccc"}, {"end */ y", "cccccc.i"}}},
        {"CppStringsAndCharacters", Make<CppHighlighter>(),
         {{"\"a\\\"b\" 'c' u8\"x\" L'y'", "ssssss.sss.sssss.ssss"}, {"\"open", "sssss"}, {"z", "i"}}},
        {"CppRawStringAcrossLines", Make<CppHighlighter>(),
         {{"auto s = R\"x(one)\"", "KKKK.i.p.sssssssss"}, {"two)x\";", "ssssssp"}}},
        {"CppDirectives", Make<CppHighlighter>(),
         {{"#include <stdio.h>", "dDDDDDDD.sssssssss"},
          {"#define N 1 \\", "dDDDDDD.i.n.."},
          {"  if", "..DD"},
          {"int if_;", "KKK.iiip"}}},
        {"CppNumbers", Make<CppHighlighter>(),
         {{"1.5e-3f 0b1010 .5 07 1'000'000u", "nnnnnnn.nnnnnn.nn.nn.nnnnnnnnnn"}}},
        {"CTypeNamesAndNoSeparator", Make<CHighlighter>(),
         {{"size_t n = 10UL;", "TTTTTT.i.p.nnnnp"}, {"unsigned long x;", "KKKKKKKK.KKKK.ip"}}},
        {"GlslKeywordsAndVersion", Make<GlslHighlighter>(),
         {{"#version 330", "dDDDDDDD.nnn"}, {"uniform vec4 c;", "kkkkkkk.kkkk.ip"}}},
        {"RustRules", Make<RustHighlighter>(),
         {{"fn main() {", "kk.ggggpp.p"},
          {"  let s = r#\"a\"b\"#;", "..kkk.i.p.ssssssssp"},
          {"  let c: &'a str = 'x';", "..kkk.ip.pii.iii.p.sssp"},
          {"  let b = b\"xy\"; /* a /* b */ c */ d", "..kkk.i.p.sssssp.ccccccccccccccccc.i"},
          {"  let n: u32 = 1_000;", "..kkk.ip.KKK.p.nnnnnp"},
          {"  \"across", "..sssssss"},
          {"lines\"", "ssssss"}}},
        {"CSharpVerbatimAndRegions", Make<CSharpHighlighter>(),
         {{"#region X", "dDDDDDD.i"}, {"var s = @\"a\"\"b\";", "kkk.i.p.sssssssp"}, {"bool t;", "KKKK.ip"}}},
        {"PascalCommentsQuotesAndCase", Make<PascalHighlighter>(),
         {{"BEGIN x := 'it''s'; { c } (*) *)", "kkkkk.i.pp.sssssssp.ccccc.cccccc"},
          {"{ open", "cccccc"},
          {"close } End", "ccccccc.kkk"}}},
        {"LuaCommentsAndLongBrackets", Make<LuaHighlighter>(),
         {{"local x = 1 -- c", "KKKKK.i.p.n.cccc"},
          {"--[[ a", "cccccc"},
          {"b ]] y = [==[s]=]==] / 2", "cccc.i.p.sssssssssss.p.n"}}},
        {"JavaScriptTemplatesAndDollars", Make<JavaScriptHighlighter>(),
         {{"let t = `a${b}", "kkk.i.p.ssssss"}, {"`; $el = null;", "sp.iii.p.KKKKp"}}},
        {"PythonCommentsAndStrings", Make<PythonHighlighter>(),
         {{"def f(x): # note", "kkk.gpipp.cccccc"},
          {"s = \"\"\"a", "i.p.ssss"},
          {"b\"\"\" + r'\\d' + lambda", "ssss.p.sssss.p.KKKKKK"}}},
        {"AsmMnemonicsRegistersComments", Make<AsmHighlighter>(),
         {{"MOV eax, [ebx+4] ; c", "kkk.KKKp.pKKKpnp.ccc"}, {".data $FF 0FFh", "iiiii.nnn.nnnn"}}},
        {"PlainKeywordHasNoWords", Make<PlainKeywordHighlighter>(),
         {{"\"s\" 12 if // c", "sss.nn.ii.cccc"}}},
        {"TagModeNamesTags", Make<TagHighlighter>(), {{"<a href=\"x\">#t</a>", "kk.iiiipssspiikkkp"}}},
        {"NumberTellsDigitsOutsideWords", Make<NumberHighlighter>(), {{"a1 22 x_3 (7)", "...nn......n."}}},
        {"ScriptDefaults", Make<KeywordHighlighter>(),
         {{"class A { int x; }", "KKKKK.i.p.KKK.ip.p"}, {"#line 3", "ddddddd"}, {"if (x) return;", "kk.pip.kkkkkkp"}}},
    };
    return snippets;
}

TEST(LanguageHighlightersTest, SnippetsGetTheirClassRuns) {
    for (const Snippet& s : Snippets()) {
        // One highlighter serves all lines of a snippet and is released before the next snippet.
        RefPtr<SyntaxHighlighter> h(s.make());
        std::vector<std::string> lines;
        for (const auto& l : s.lines)
            lines.push_back(l.first);
        // Gives one run per line, in order, so index i fits both lists below.
        std::vector<std::string> runs = HighlightLines(*h, lines);
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(runs[i], s.lines[i].second) << s.name << ", line " << i + 1 << ": " << lines[i];
    }
}

// A word from each list of each language gets its list's class; other words, and words in
// the wrong case where case matters, are identifiers.
TEST(LanguageHighlightersTest, EachWordListGivesItsClass) {
    struct Row {
        std::function<SyntaxHighlighter*()> make;
        const char* word;
        // The number behind a ClassLetter letter: 4 is "i", 5 is "k", 8 is "K" and 11 is "T".
        u32 cls;
    };
    // Some words are here for the contrast: "template" is 5 in C++ but 4 in C, "Vec4" is 4 in GLSL
    // where "vec4" is a keyword, and "DownTo" is still 5 in Pascal, which ignores case.
    const Row rows[] = {
        {Make<KeywordHighlighter>(), "latent", 5},   {Make<KeywordHighlighter>(), "endclass", 8},
        {Make<KeywordHighlighter>(), "xor_eq", 5},   {Make<GlslHighlighter>(), "usamplerBuffer", 5},
        {Make<GlslHighlighter>(), "Vec4", 4},        {Make<CHighlighter>(), "_Static_assert", 5},
        {Make<CHighlighter>(), "_Bool", 8},          {Make<CHighlighter>(), "time_t", 11},
        {Make<CHighlighter>(), "INT", 4},            {Make<CHighlighter>(), "template", 4},
        {Make<CppHighlighter>(), "template", 5},     {Make<CppHighlighter>(), "wchar_t", 8},
        {Make<CppHighlighter>(), "uint64_t", 11},    {Make<CppHighlighter>(), "transaction_safe_dynamic", 5},
        {Make<RustHighlighter>(), "dyn", 5},         {Make<RustHighlighter>(), "macro_rules", 8},
        {Make<RustHighlighter>(), "Self", 8},        {Make<CSharpHighlighter>(), "stackalloc", 5},
        {Make<CSharpHighlighter>(), "nameof", 8},    {Make<PascalHighlighter>(), "DownTo", 5},
        {Make<PascalHighlighter>(), "NIL", 8},       {Make<LuaHighlighter>(), "elseif", 5},
        {Make<LuaHighlighter>(), "local", 8},        {Make<JavaScriptHighlighter>(), "instanceof", 5},
        {Make<JavaScriptHighlighter>(), "transient", 8}, {Make<PythonHighlighter>(), "yield", 5},
        {Make<PythonHighlighter>(), "lambda", 8},    {Make<AsmHighlighter>(), "vfmadd231ps", 5},
        {Make<AsmHighlighter>(), "AAA", 5},          {Make<AsmHighlighter>(), "ZMM31", 8},
        {Make<AsmHighlighter>(), "xmmword", 8},      {Make<PlainKeywordHighlighter>(), "if", 4},
    };
    for (const Row& r : rows) {
        RefPtr<SyntaxHighlighter> h(r.make());
        // The cast is unchecked, so a row may name just a type derived from KeywordHighlighter.
        auto* k = static_cast<KeywordHighlighter*>(h.Get());
        // The last argument is the character after the word. A space keeps unlisted words at 4,
        // where "(" would make them functions.
        EXPECT_EQ(k->ClassOfWord(r.word, i32(strlen(r.word)), ' '), r.cls) << r.word;
    }
    // The default set-up's keywords are the script tokenizer's whole table: "null" and
    // "nullptr" both, the operator words too; a word that is also a type word is class 8.
    KeywordHighlighter script;
    i32 count = 0;
    const Tokenizer::Keyword* table = Tokenizer::KeywordTable(Tokenizer::kModeScript, &count);
    // Stops the test if the table changes size, so a keyword added or removed there means this
    // number, and perhaps typeWords, must follow.
    ASSERT_EQ(count, 94);
    // Compared by content, as the set holds strings. The loop below walks the table, so a word
    // that stands here but not in the table goes unchecked.
    const std::set<std::string> typeWords = {"auto",    "bool",   "byte",     "char",      "class",  "endclass",
                                             "const",   "constexpr", "enum",   "float",     "double", "int",
                                             "long",    "private", "protected", "public",   "sbyte",  "short",
                                             "static",  "struct", "uint",     "ulong",     "ushort", "void",
                                             "string",  "override", "final"};
    for (i32 i = 0; i < count; ++i) {
        const char* w = table[i].text;
        // A table word such as "class", being in the set, must give 8; "null", which is not, must
        // give 5.
        EXPECT_EQ(script.ClassOfWord(w, i32(strlen(w)), ' '), typeWords.count(w) ? 8u : 5u) << w;
    }
    EXPECT_EQ(script.ClassOfWord("nullptr", 7, ';'), SyntaxClass::kKeyword);
    EXPECT_EQ(script.ClassOfWord("null", 4, ';'), SyntaxClass::kKeyword);
    // One letter more than a keyword: the whole word has to match, not its beginning.
    EXPECT_EQ(script.ClassOfWord("nulls", 5, ';'), SyntaxClass::kIdent);
    // An unlisted word before "(" is a function: global at brace depth 0.
    CppHighlighter cpp;
    // This object has highlighted no line yet, so no brace is open and the function counts as
    // global.
    EXPECT_EQ(cpp.ClassOfWord("foo", 3, '('), SyntaxClass::kFunctionGlobal);
    // The keyword list wins over the "(" that follows, or each if statement would look like a
    // call.
    EXPECT_EQ(cpp.ClassOfWord("if", 2, '('), SyntaxClass::kKeyword);
}

}  // namespace
