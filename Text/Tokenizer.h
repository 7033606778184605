#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/Token.h"

class Stream;

// Turns a character stream into tokens for the engine's text formats. A language mode
// chosen by Init selects the keyword table and a few lexical rules:
//   0 plain, no keywords;
//   1 script language, "#" a punctuator, number suffixes, unsuffixed floats single;
//   2 script language, number suffixes, unsuffixed floats double;
//   3 no keywords, string literals may span lines;
//   4 skin and configuration files (yes/no/true/false and the skin words);
//   5 model files: "#" starts a comment, "/" never does;
//   6 condition files (colour themes, moods): the one keyword "if".
// Mode 6 keeps its one keyword: every other word of a theme or mood file stays a name, and
// the script words belong to modes 1 and 2 only. The keyword highlighter's default word set
// is the script table of modes 1 and 2 (KeywordTable(kModeScript)): 94 words, "null" and
// "nullptr" both, with 93 distinct token numbers since those two share one.
// White space, "//" and "/* */" comments are skipped (not in mode 5). Line and column
// count from 1; a CR LF pair is one line end.
//
// Errors never stop the tokenizer: they come back as tokens of type kError with a static
// message ("invalid character", "invalid character literal", "newline in string
// constant", "integer overflow"; "#" outside modes 1 and 5 has none), which GetError also
// keeps until the next token is lexed. Every token but the end consumes at least one
// character, so a reader that stops at kEnd always finishes.
//
// The stream is not owned and must outlive its use; its character counter serves as the
// column.
class Tokenizer {
public:
    static constexpr u32 kModePlain = 0;
    static constexpr u32 kModeScript = 1;
    static constexpr u32 kModeScriptDouble = 2;
    static constexpr u32 kModeMultiLineStrings = 3;
    static constexpr u32 kModeSkin = 4;
    static constexpr u32 kModeModel = 5;
    static constexpr u32 kModeCondition = 6;

    // ReadLine flags.
    static constexpr u32 kLineKeepHash = 1;
    static constexpr u32 kLineDropBlanks = 2;

    struct Keyword {
        const char* text;
        i32 type;
    };

    Tokenizer() { Init(kModePlain); }
    explicit Tokenizer(u32 mode) { Init(mode); }

    // No source, an empty lookahead, the mode's keywords (an unknown mode has none).
    void Init(u32 mode);
    // The keyword table of a mode in its written order, with its entry count in *count;
    // null and 0 for a mode without keywords.
    static const Keyword* KeywordTable(u32 mode, i32* count);
    // Reads from the stream, named in tokens as name, from line 1 and column 1.
    bool SetSource(Stream* stream, const String& name);

    // The next token without consuming it; its type.
    i32 Peek(Token& out);
    // The next token, consumed; its type.
    i32 Next(Token& out);
    // Drops the token Peek holds.
    bool Consume();
    // The rest of the current line as one identifier (the line end stays in the stream).
    // kLineDropBlanks drops tabs, vertical tabs and spaces and trims the end; in mode 5
    // "#" ends the line unless kLineKeepHash is given. Another control character is the
    // error "invalid character". Reads the stream where it stands: a token held by Peek
    // is not part of the line.
    void ReadLine(Token& out, u32 flags);

    // Back to the start of the stream at line 1 and column 1; false without a stream or
    // when the stream cannot rewind.
    bool Rewind();

    Stream* GetStream() const { return m_stream; }
    const char* GetError() const { return m_error; }
    u32 GetMode() const { return m_mode; }

private:
    void Lex(Token& t);
    void StartToken(Token& t);
    void NewLine();
    // After a CR or LF that was read: counts the line end (a CR LF pair once).
    void LineEnd(i32 c);
    void LexIdentifier(Token& t, i32 first);
    void LexNumber(Token& t);
    void ReadSuffix(Token& t, bool isFloat);
    // The text up to the closing quote; type kString or kChar, or an error.
    void LexQuoted(Token& t, i32 quote);
    void LexRawString(Token& t);
    void Escape(Token& t);
    void SkipLineComment(bool continuations);
    void SkipBlockComment();
    void LexPunctuator(Token& t, i32 c);
    void Fail(Token& t, const char* message);
    i32 FindKeyword(const char* text, u32 length) const;

    const char* m_error = nullptr;
    u32 m_line = 1;
    String m_sourceName;
    Stream* m_stream = nullptr;
    Token m_lookahead;
    u32 m_mode = kModePlain;
    const Keyword* m_keywords = nullptr;
    i32 m_keywordCount = 0;
    Array<Keyword> m_sorted;
    u32 m_shortestKeyword = 0x7FFFFFFF;
    bool m_suffixes = false;
    bool m_singleFloats = false;
};
