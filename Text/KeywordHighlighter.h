#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/SyntaxHighlighter.h"

// A configurable scanner for C-like and other programming languages, fed byte by byte
// (SyntaxHighlighter.h gives the protocol). Identifiers are looked up in five sorted word
// lists, first match winning: directive keywords (class 12, inside a directive line),
// keywords2 (class 8), keywords (class 5), keywords3 (class 11); and declarators (no class of their own: they tell
// the bracket tracker that a type body may follow). Other identifiers are class 4, or a
// function (class 10, class 13 at brace depth 0) when "(" follows at once.
//
// Everything a token needs across a line end lives in SyntaxLineState: block comments
// (nested when configured), strings that may span lines, raw and long strings with their
// closing delimiter (at most 255 bytes), line continuations and directive lines. Identifiers
// longer than the token buffer are never keywords. The default set-up is the engine's
// script language; the language classes (LanguageHighlighters.h) change the configuration
// and the word lists in their constructors.
class KeywordHighlighter : public SyntaxHighlighter {
public:
    static constexpr u32 kNoSeparator = 0xFFFFFFFFu;
    static constexpr i32 kTokenBytes = 64;
    static constexpr i32 kMaxDelimiter = 255;

    // Flags bits of the line state beside the bracket tracker's.
    static constexpr u32 kFlagDirectiveLine = 1u << 5;
    static constexpr u32 kFlagInclude = 1u << 6;
    static constexpr u32 kFlagTag = 1u << 7;  // inside a <...> tag in tag mode

    KeywordHighlighter();
    ~KeywordHighlighter() override = default;

    void BeginLine(const SyntaxLineState& state) override;
    u32 Feed(i32 c, i32 next, i32 next2) override;
    // As the plain tracker, and a brace also ends the declaration before it, so that a
    // closed body does not make the next type scope at depth 0 look like a body.
    u32 TrackBracket(i32 c) override;

    // Replaces the lists from null-terminated tables (a null table empties the list) and
    // sorts them.
    void SetWords(const char* const* keywords, const char* const* keywords2, const char* const* declarators,
                  const char* const* keywords3, const char* const* directiveKeywords);

    // The class an identifier gets when the byte after it is next (without the side
    // effects on the tracker); for tests and tools.
    u32 ClassOfWord(const char* word, i32 length, i32 next);

protected:
    // Configuration; the language constructors change it.
    u32 m_digitSeparator = '\'';
    u8 m_slashState = 1;          // state entered at "/": 1 = C comments, 6 = punctuation
    u8 m_directives = 1;          // "#" starts a directive
    u8 m_nestedComments = 0;
    u8 m_semicolonComments = 0;   // ";" to the line end is a comment
    u8 m_directiveLines = 0;      // a directive line is scanned as tokens, else it is one run
    u8 m_rawStrings = 0;          // R"delim( ... )delim"
    u8 m_tripleQuotes = 1;        // """ ... """
    u8 m_hashPunct = 0;           // "#" is punctuation
    u8 m_hashComments = 0;        // "#" to the line end is a comment
    u8 m_rustRules = 0;           // lifetimes, r#"..."#, b"...", strings across lines
    u8 m_verbatimStrings = 0;     // @"...", "" inside
    u8 m_backtickStrings = 0;     // `...` across lines
    u8 m_tagMode = 0;             // "<name" is a tag name (class 5), ">" ends the tag, "#" is class 4
    u8 m_asmRules = 0;            // "$" hex numbers, "@" and "#" punctuation
    u8 m_dottedIdents = 0;        // ".name" is an identifier
    u8 m_caseInsensitive = 0;     // words are looked up folded to lower case
    u8 m_dashComments = 0;        // "--" comments, "--[[ ]]" and "[[ ]]" long brackets
    u8 m_braceComments = 0;       // "{ }" and "(* *)" comments, '' inside quotes
    u8 m_dollarIdents = 0;        // "$" is an identifier character
    u8 m_stringPrefixes = 0;      // r b f u and their pairs before a quote make a string

private:
    // Feed's steps, one per family of scanner states (KeywordHighlighter.cpp).
    u32 FeedSpace(u32 state, i32 c, i32 next, i32 next2);
    u32 FeedWord(u32 state, i32 c, i32 next, i32 next2);
    u32 FeedPunct(u32 state, i32 c, i32 next, i32 next2);
    u32 FeedComment(u32 state, i32 c, i32 next, i32 next2);
    u32 FeedQuoted(u32 state, i32 c, i32 next, i32 next2);
    u32 FeedNumber(u32 state, i32 c, i32 next, i32 next2);
    u32 FeedDelimited(u32 state, i32 c, i32 next, i32 next2);
    u32 EndToken(i32 c, i32 next, i32 next2);
    u32 EndIdentifier(i32 c, i32 next, i32 next2);
    u32 LookUp(i32 next);
    void Start(i32 c, i32 next, i32 next2);
    bool IsIdentChar(i32 c) const;
    bool StartsComment(i32 c, i32 next) const;
    void OpenDelimited(u32 pendingClass, const char* delimiter, i32 length);
    void BuildIndex();
    // Bits of kList* for the lists that hold the word; 0 for none.
    u32 ListsOf(const char* w, i32 length) const;

    // The sorted lists, and an index over all of them for the lookup of every identifier:
    // open addressing over the words, each slot the word's entry + 1 (0 = empty).
    struct IndexEntry {
        String word;
        u32 lists;
    };
    Array<String> m_keywords;
    Array<String> m_keywords2;
    Array<String> m_declarators;
    Array<String> m_keywords3;
    Array<String> m_directiveKeywords;
    Array<IndexEntry> m_entries;
    Array<u32> m_slots;

    char m_token[kTokenBytes];
    i32 m_tokenLength = 0;
};
