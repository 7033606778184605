#pragma once

#include "Text/KeywordHighlighter.h"

// Ready-made keyword highlighters, one class per language: each constructor sets its
// configuration and word lists on top of the KeywordHighlighter defaults. A code editor
// takes any of them through its set-highlighter operation.
class GlslHighlighter : public KeywordHighlighter {
public:
    GlslHighlighter();
};

class CHighlighter : public KeywordHighlighter {
public:
    CHighlighter();
};

class CppHighlighter : public KeywordHighlighter {
public:
    CppHighlighter();
};

class RustHighlighter : public KeywordHighlighter {
public:
    RustHighlighter();
};

class CSharpHighlighter : public KeywordHighlighter {
public:
    CSharpHighlighter();
};

// Words are matched without regard to ASCII case; "{ }", "(* *)" and "//" are comments.
class PascalHighlighter : public KeywordHighlighter {
public:
    PascalHighlighter();
};

// "--" comments; "--[[ ]]" comments and "[[ ]]" strings, with "=" levels.
class LuaHighlighter : public KeywordHighlighter {
public:
    LuaHighlighter();
};

class JavaScriptHighlighter : public KeywordHighlighter {
public:
    JavaScriptHighlighter();
};

// "#" comments, string prefixes, triple-quoted strings.
class PythonHighlighter : public KeywordHighlighter {
public:
    PythonHighlighter();
};

// Strings, comments, numbers and punctuation without any word list.
class PlainKeywordHighlighter : public KeywordHighlighter {
public:
    PlainKeywordHighlighter();
};

// x86 and x86-64: mnemonics are keywords, sizes, assembler words and registers keywords2;
// ";" comments; matched without regard to ASCII case.
class AsmHighlighter : public KeywordHighlighter {
public:
    AsmHighlighter();
};

// Tells numbers (class 7) from everything else (class 0), byte by byte: a digit counts as
// a number unless it continues a word of letters, digits and underscores.
class NumberHighlighter : public KeywordHighlighter {
public:
    NumberHighlighter();
    u32 Feed(i32 c, i32 next, i32 next2) override;
};
