// The configurable scanner of the code editor's languages, fed byte by byte.
//
// Sections: scanner states and the script language's words; construction and the word
// index; line state and identifiers; starting a token; the scanner and its steps.

#include "Text/KeywordHighlighter.h"

#include <string.h>

#include "Core/Ascii.h"
#include "Core/Hash.h"
#include "Core/Sort.h"
#include "Text/Tokenizer.h"

// ---- Scanner states and the script language's words ----

namespace {

// Scanner states. 0 is between tokens: the token before is complete and the next byte
// answers its class. The numbers not listed are unused.
enum State : u32 {
    kBetween = 0,
    kSlash = 1,             // after "/" with C comments
    kDot = 2,               // after "."
    kLineComment = 3,       // to the line end (also a directive run as one token)
    kBlockComment = 4,
    kIdent = 5,
    kPunct = 6,             // punctuation run
    kBlanks = 7,
    kDecimal = 8,
    kChar = 9,              // quoted in apostrophes
    kRustQuote = 10,        // after "'" with Rust rules: character or lifetime
    kPrefix = 11,           // L, U or b: a quote next opens a literal
    kString = 12,
    kCharEscape = 13,
    kStringEscape = 14,
    kCommentBackslash = 15,
    kCommentBackslashCr = 16,
    kBlockStar = 17,        // after "*" in a block comment
    kZero = 18,             // after a leading "0"
    kExponentSign = 19,     // the sign after an exponent letter
    kHex = 20,
    kBinary = 21,
    kFraction = 22,
    kQuoteDoubled = 23,     // the second of two apostrophes inside a quoted text
    kBlockOpenStar = 24,    // the "*" of a nested "/*"
    kSkipThenDelimited = 25,
    kContinuation = 27,     // "\" between tokens
    kContinuationCr = 28,
    kRawDelimiter = 29,     // R"delim(
    kDelimited = 30,        // body of a text closed by the stored delimiter
    kIncludeName = 31,      // <file> after an include directive
    kTripleOpen = 32,       // the second and third quote of """
    kTripleBody = 33,
    kTripleEscape = 34,
    kRustRawHashes = 35,    // r#..." before the quote
    kDashDash = 36,         // the second "-" of "--"
    kLongBracket = 37,      // [==[ after the first "["
    kLongBracketFirst = 38,
    kVerbatim = 41,         // @"..."
    kVerbatimQuote = 42,
    kBacktick = 43,
    kTagName = 44,          // the name after "<" in tag mode, with "/", "!" or "?" before it
    kBacktickEscape = 45,
};

constexpr u32 kUndecided = kSyntaxUndecided;

// The range 9 to 13 takes in line feed and carriage return, so a line break counts as a blank too.
// Start therefore tests 10 and 13 before it asks this, and FeedSpace tests them again afterwards,
// because a line break also has to clear the directive flags.
TS_FORCEINLINE bool IsBlank(i32 c) { return c == ' ' || (c >= 9 && c <= 13); }

// The punctuation that continues a run: the characters that start one, "." and "<".
bool IsPunct(i32 c) {
    switch (c) {
    case '!': case '%': case '&': case '(': case ')': case '*': case '+': case ',': case '-': case ':':
    case ';': case '=': case '>': case '?': case '[': case ']': case '^': case '{': case '|': case '}':
    case '~': case '.': case '<':
        return true;
    default:
        return false;
    }
}

// w is a slice of the token buffer without a terminator, so the lengths are compared first and
// memcmp reads only length bytes. The comparison is exact in case.
bool WordIs(const char* w, i32 length, const char* text) {
    return i32(strlen(text)) == length && memcmp(w, text, size_t(length)) == 0;
}

// words must end with a null pointer, which is what stops the loop; a null words leaves the list
// empty.
void FillList(Array<String>& list, const char* const* words) {
    list.Clear();
    for (; words && *words; ++words)
        list.PushBack(String(*words));
    // QuickSort takes the first and the last index, both inclusive, so lists of zero or one word
    // are kept away from it.
    if (list.Count() > 1)
        QuickSort(list.Data(), 0, list.Count() - 1, SortLess());
}

// One bit for each list, so that a word found in several lists needs a single index entry. In the
// script language "struct" is in the second keyword list and in the declarators, which gives its
// entry at least 2 | 4 = 6. BuildIndex pairs these bits with the lists by position.
constexpr u32 kListKeywords = 1;
constexpr u32 kListKeywords2 = 2;
constexpr u32 kListDeclarators = 4;
constexpr u32 kListKeywords3 = 8;
constexpr u32 kListDirectives = 16;

const char* const kScriptKeywords2[] = {
    "auto", "bool", "byte", "char", "class", "endclass", "const", "constexpr", "enum", "float", "double", "int",
    "long", "private", "protected", "public", "sbyte", "short", "static", "struct", "uint", "ulong", "ushort",
    "void", "string", "name", "override", "final", "array", "array_view", "string_view", "alignas", "const_bool",
    "const_byte", "const_sbyte", "const_short", "const_ushort", "const_char", "const_int", "const_uint",
    "const_long", "const_ulong", "const_float", "const_double", "const_name", "const_string", "fallthrough", nullptr,
};
// These words set flags in LookUp but give no class of their own. "struct", "class" and "enum" are
// therefore listed in kScriptKeywords2 as well, which colours them.
const char* const kScriptDeclarators[] = {"namespace", "struct", "class", "enum", nullptr};
// LookUp asks for these only on a directive line; elsewhere the same word goes through the other
// lists.
const char* const kScriptDirectives[] = {"line", nullptr};

}  // namespace

// ---- Construction and the word index ----

KeywordHighlighter::KeywordHighlighter() {
    // A new highlighter starts out with the script language. Its first keyword list is copied from
    // the Tokenizer's own table, so a keyword added there is coloured here without a second edit.
    // SetWords replaces all of this for another language.
    i32 count = 0;
    const Tokenizer::Keyword* table = Tokenizer::KeywordTable(Tokenizer::kModeScript, &count);
    for (i32 i = 0; i < count; ++i)
        m_keywords.PushBack(String(table[i].text));
    if (m_keywords.Count() > 1)
        QuickSort(m_keywords.Data(), 0, m_keywords.Count() - 1, SortLess());
    FillList(m_keywords2, kScriptKeywords2);
    FillList(m_declarators, kScriptDeclarators);
    FillList(m_directiveKeywords, kScriptDirectives);
    // The index holds copies of the words, so it has to be built after the lists are filled.
    BuildIndex();
}

// Joins the five lists into one hash table with open addressing, so that ListsOf finds all the
// lists of a word with one search. Each slot holds the entry's index plus one, and 0 means empty.
// It has to run again after a change to a list.
void KeywordHighlighter::BuildIndex() {
    m_entries.Clear();
    // lists and bits run in parallel: the list at position k is marked with bits[k]. A new list
    // needs its place in both, and the loop count of 5 raised.
    const Array<String>* lists[] = {&m_keywords, &m_keywords2, &m_declarators, &m_keywords3, &m_directiveKeywords};
    const u32 bits[] = {kListKeywords, kListKeywords2, kListDeclarators, kListKeywords3, kListDirectives};
    i32 total = 0;
    for (const Array<String>* l : lists)
        total += l->Count();
    // The size is a power of two, so that size - 1 works as a mask, and at least twice the number
    // of words. With 60 words it goes 16, 32, 64, 128. At least half of the slots thus stay empty,
    // which is what ends the probing loops here and in ListsOf.
    i32 size = 16;
    while (size < total * 2)
        size *= 2;
    m_slots.Resize(size);
    memset(m_slots.Data(), 0, sizeof(u32) * size_t(size));
    for (i32 k = 0; k < 5; ++k) {
        for (const String& w : *lists[k]) {
            // ListsOf must hash the same bytes with the same function, or it would start probing
            // at another slot and miss the word.
            u32 h = Hash::DataAlignSafe(w.CStr(), u64(w.Length()));
            for (u32 i = h & u32(size - 1);; i = (i + 1) & u32(size - 1)) {
                u32 slot = m_slots[i32(i)];
                if (slot == 0) {
                    m_entries.PushBack(IndexEntry{w, bits[k]});
                    m_slots[i32(i)] = u32(m_entries.Count());
                    break;
                }
                // The word is already there, from an earlier list or twice in the same one: only
                // its bit is added. A different word in the slot means a collision, and the probe
                // moves on to the next slot, wrapping at the end.
                if (m_entries[i32(slot - 1)].word.Equals(w)) {
                    m_entries[i32(slot - 1)].lists |= bits[k];
                    break;
                }
            }
        }
    }
}

// Returns the kList bits of a word, or 0 when it is in no list. The probe follows the path
// BuildIndex took and stops at the first empty slot. The comparison is by exact bytes; under
// m_caseInsensitive LookUp passes the word in lower case, so the listed words have to be in lower
// case to be found.
u32 KeywordHighlighter::ListsOf(const char* w, i32 length) const {
    u32 mask = u32(m_slots.Count() - 1);
    u32 h = Hash::DataAlignSafe(w, u64(length));
    for (u32 i = h & mask;; i = (i + 1) & mask) {
        u32 slot = m_slots[i32(i)];
        if (slot == 0)
            return 0;
        const String& word = m_entries[i32(slot - 1)].word;
        if (word.Length() == length && memcmp(word.CStr(), w, size_t(length)) == 0)
            return m_entries[i32(slot - 1)].lists;
    }
}

// Replaces all five lists at once: a null argument empties its list instead of keeping the old
// words. Each array must end with a null pointer.
void KeywordHighlighter::SetWords(const char* const* keywords, const char* const* keywords2,
                                  const char* const* declarators, const char* const* keywords3,
                                  const char* const* directiveKeywords) {
    FillList(m_keywords, keywords);
    FillList(m_keywords2, keywords2);
    FillList(m_declarators, declarators);
    FillList(m_keywords3, keywords3);
    FillList(m_directiveKeywords, directiveKeywords);
    BuildIndex();
}

// ---- Line state and identifiers ----

void KeywordHighlighter::BeginLine(const SyntaxLineState& state) {
    // state is the end state of the line before, which is how an open comment or string goes on
    // into this line. The collected identifier bytes are not part of that state, so a word cannot
    // continue over a line start.
    m_state = state;
    m_tokenLength = 0;
}

// The base class tracks the bracket first, with the flags as they were; after that a brace in
// either direction clears kDeclarationFlags. Other brackets leave the flags alone.
u32 KeywordHighlighter::TrackBracket(i32 c) {
    u32 depth = SyntaxHighlighter::TrackBracket(c);
    if (c == '{' || c == '}')
        m_state.flags &= ~kDeclarationFlags;
    return depth;
}

// Negative values count as identifier characters, so a name containing them stays one token.
// Digits are accepted here, though Start does not let a name begin with one.
bool KeywordHighlighter::IsIdentChar(i32 c) const {
    return c < 0 || Ascii::IsLetter(c) || Ascii::IsDigit(c) || c == '_' || (c == '$' && m_dollarIdents);
}

// Asked within a punctuation run: a byte that could open a comment or a long bracket must end the
// run, because only Start recognises those openings. With dash comments, "=--x" gives the token
// "=" and then a comment. The conditions have to match the cases in Start.
bool KeywordHighlighter::StartsComment(i32 c, i32 next) const {
    return (c == ';' && m_semicolonComments) || (c == '-' && next == '-' && m_dashComments) ||
           (c == '[' && m_dashComments && (next == '[' || next == '=')) ||
           (m_braceComments && (c == '{' || (c == '(' && next == '*')));
}

// Opens a text that runs until the given closing bytes. They are stored in the line state together
// with the number matched so far, so the text can span lines and its closing is still known on a
// later one.
void KeywordHighlighter::OpenDelimited(u32 pendingClass, const char* delimiter, i32 length) {
    m_pending = pendingClass;
    m_state.delimiter = String::FromChars(delimiter, length);
    m_state.counter = 0;
    m_state.state = kDelimited;
}

// Classifies a word given from outside the scan by borrowing the token buffer and LookUp. It
// overwrites the buffer and leaves its length at 0, so it must not be called in the middle of an
// identifier.
u32 KeywordHighlighter::ClassOfWord(const char* word, i32 length, i32 next) {
    i32 n = length < kTokenBytes ? length : kTokenBytes;
    memcpy(m_token, word, size_t(n));
    // The full length is kept even when fewer bytes were copied: a length above kTokenBytes tells
    // LookUp that the word is cut off and must not be searched for.
    m_tokenLength = length;
    // LookUp can set the directive, declarator and enum flags. Restoring them keeps this query
    // from changing how the following text is scanned.
    u32 flags = m_state.flags;
    u32 k = LookUp(next);
    m_state.flags = flags;
    m_tokenLength = 0;
    return k;
}

// Finds the class of the word in m_token, where next is the byte right after it. The order of the
// tests decides for words in several lists: directive words on a directive line, then the second,
// first and third keyword lists. Only a word with no class so far can become a function name, so
// "if(" stays a keyword where "if" is listed.
u32 KeywordHighlighter::LookUp(i32 next) {
    // The buffer holds only the first kTokenBytes bytes. A longer word skips the lists, since its
    // beginning alone could equal a listed word.
    if (m_tokenLength <= kTokenBytes) {
        const char* w = m_token;
        i32 n = m_tokenLength;
        char folded[kTokenBytes];
        if (m_caseInsensitive) {
            for (i32 i = 0; i < n; ++i)
                folded[i] = char(Ascii::ToLower(w[i]));
            w = folded;
        }
        u32& flags = m_state.flags;
        u32 lists = ListsOf(w, n);
        if ((flags & kFlagDirectiveLine) && (lists & kListDirectives)) {
            // The flag makes Start read a following "<" as the opening of a file name instead of
            // as punctuation.
            if (WordIs(w, n, "include"))
                flags |= kFlagInclude;
            return SyntaxClass::kDirKeyword;
        }
        // There is no return here: a declarator only leaves its flags behind, and the lists below
        // still choose its class.
        if (lists & kListDeclarators) {
            flags |= kFlagDeclarator;
            if (WordIs(w, n, "enum"))
                flags |= kFlagEnum;
        }
        // The type and qualifier words are mostly keywords too: their own class wins.
        if (lists & kListKeywords2)
            return SyntaxClass::kKeyword2;
        if (lists & kListKeywords)
            return SyntaxClass::kKeyword;
        if (lists & kListKeywords3)
            return SyntaxClass::kKeyword3;
    }
    // The bracket has to follow directly: "foo(" is a function, while "foo (" is a plain
    // identifier, because next is then the blank.
    if (next == '(')
        return m_state.tracker == 0 ? SyntaxClass::kFunctionGlobal : SyntaxClass::kFunction;
    return SyntaxClass::kIdent;
}

// Called with the first byte that does not belong to the name. The name may turn out to be the
// prefix of a literal; then kUndecided is returned with m_pending set to kString, and prefix and
// text become one token. Otherwise the name is looked up and c starts the next token.
u32 KeywordHighlighter::EndIdentifier(i32 c, i32 next, i32 next2) {
    SyntaxLineState& st = m_state;
    const char* w = m_token;
    i32 n = m_tokenLength;
    if (c == '"' || c == '\'') {
        if (m_rawStrings && c == '"' &&
            (WordIs(w, n, "R") || WordIs(w, n, "uR") || WordIs(w, n, "UR") || WordIs(w, n, "LR") ||
             WordIs(w, n, "u8R"))) {
            m_pending = SyntaxClass::kString;
            st.delimiter.Clear();
            st.state = kRawDelimiter;
            return kUndecided;
        }
        if (m_rustRules && c == '"' && (WordIs(w, n, "r") || WordIs(w, n, "br"))) {
            m_pending = SyntaxClass::kString;
            st.counter = 0;
            st.state = kRustRawHashes;
            // The quote is fed again because kRustRawHashes itself acts on it: with no "#"
            // counted, the closing text becomes a single quote. The C++ case above has used up its
            // quote already, so it returns at once.
            return Feed(c, next, next2);
        }
        // Only the first of these language settings that is on is consulted. With
        // m_stringPrefixes, one or two letters of the set are accepted in either case, so f"..."
        // and Rb"..." both open a string.
        bool prefix = false;
        if (m_rustRules)
            prefix = WordIs(w, n, "b");
        else if (m_stringPrefixes)
            prefix = n >= 1 && n <= 2 && strchr("rbfuRBFU", w[0]) && (n == 1 || strchr("rbfuRBFU", w[1]));
        else if (m_directives)  // the C family: u8"", u"", U"", L""
            prefix = WordIs(w, n, "u8") || WordIs(w, n, "u") || WordIs(w, n, "U") || WordIs(w, n, "L");
        if (prefix) {
            m_pending = SyntaxClass::kString;
            if (c == '"' && m_tripleQuotes && next == '"' && next2 == '"') {
                // c is the first of the three quotes, so two are still to be passed over in
                // kTripleOpen.
                st.counter = 2;
                st.state = kTripleOpen;
            } else {
                st.state = c == '"' ? kString : kChar;
            }
            return kUndecided;
        }
    }
    // Both r#"text"# and the raw identifier r#name come this way; what follows the "#" signs tells
    // them apart in FeedDelimited.
    if (m_rustRules && c == '#' && (WordIs(w, n, "r") || WordIs(w, n, "br"))) {
        m_pending = SyntaxClass::kString;
        st.counter = 0;
        st.state = kRustRawHashes;
        return Feed(c, next, next2);
    }
    // The look-up and the copy of its answer have to come before Start, which sets m_pending, and
    // often the token buffer, for the token that c begins.
    m_pending = LookUp(c);
    st.state = kBetween;
    u32 answer = m_pending;
    Start(c, next, next2);
    return answer;
}

// ---- Starting a token ----

void KeywordHighlighter::Start(i32 c, i32 next, i32 next2) {
    // Begins a token with c: sets the class it will have if nothing changes it (m_pending) and the
    // state that reads on. A case that leaves the state at kBetween makes c a token by itself.
    // Cases that break instead of returning fall through to the punctuation test at the end.
    SyntaxLineState& st = m_state;
    st.state = kBetween;
    // A line break ends a directive. One after a "\" does not come through here, as FeedSpace
    // takes it in kContinuation, so the flags stay and the directive goes on in the next line.
    if (c == 10 || c == 13) {
        m_pending = SyntaxClass::kDefault;
        st.state = kBlanks;
        st.flags &= ~(kFlagDirectiveLine | kFlagInclude);
        return;
    }
    if (IsBlank(c)) {
        m_pending = SyntaxClass::kDefault;
        st.state = kBlanks;
        return;
    }
    if (c < 0 || Ascii::IsLetter(c) || c == '_' || (c == '$' && m_dollarIdents)) {
        m_pending = SyntaxClass::kIdent;
        m_token[0] = char(c);
        m_tokenLength = 1;
        // These single letters get a state of their own, so that a quote right after them opens a
        // literal without the word tests in EndIdentifier. The letter is already in the buffer in
        // case it turns out to begin a name.
        st.state = (c == 'L' || c == 'U' || (c == 'b' && m_rustRules)) ? kPrefix : kIdent;
        return;
    }
    if (Ascii::IsDigit(c)) {
        m_pending = SyntaxClass::kNumber;
        st.state = c == '0' ? kZero : kDecimal;
        return;
    }
    switch (c) {
    case '"':
        m_pending = SyntaxClass::kString;
        // Both following bytes are needed: in "" followed by something else the second quote just
        // closes an empty string.
        if (m_tripleQuotes && next == '"' && next2 == '"') {
            st.counter = 2;
            st.state = kTripleOpen;
        } else {
            st.state = kString;
        }
        return;
    case '\'':
        m_pending = SyntaxClass::kString;
        st.counter = 0;
        st.state = m_rustRules ? kRustQuote : kChar;
        return;
    case '#':
        // The meaning of "#" is taken from the first setting that applies: punctuation, comment,
        // then directive.
        if (m_asmRules || m_hashPunct) {
            TrackBracket(c);
            m_pending = SyntaxClass::kPunct;
            st.state = kPunct;
        } else if (m_hashComments) {
            m_pending = SyntaxClass::kComment;
            st.state = kLineComment;
        } else if (m_directives) {
            m_pending = SyntaxClass::kDirective;
            // With m_directiveLines the "#" is a token of its own and the rest of the line is
            // scanned word by word under the flag. Without it the comment state swallows the whole
            // line, continuations included, while the class stays kDirective.
            if (m_directiveLines)
                st.flags |= kFlagDirectiveLine;
            else
                st.state = kLineComment;
        } else {
            m_pending = m_tagMode ? SyntaxClass::kIdent : SyntaxClass::kInvalid;
        }
        return;
    case '$':
        if (m_asmRules && Ascii::IsHexDigit(next)) {
            m_pending = SyntaxClass::kNumber;
            st.state = kHex;
        } else if (m_rustRules || m_verbatimStrings || m_hashPunct) {
            TrackBracket(c);
            m_pending = SyntaxClass::kPunct;
            st.state = kPunct;
        } else {
            m_pending = SyntaxClass::kInvalid;
        }
        return;
    case '.':
        m_pending = SyntaxClass::kPunct;
        // The next byte decides: a digit makes it a number, a letter may make it a dotted name,
        // anything else a punctuation run.
        st.state = kDot;
        return;
    case '/':
        m_pending = SyntaxClass::kPunct;
        st.state = m_slashState == kSlash ? kSlash : kPunct;
        return;
    case '\\':
        m_pending = SyntaxClass::kDefault;
        st.state = kContinuation;
        return;
    case '@':
        if (m_asmRules) {
            TrackBracket(c);
            m_pending = SyntaxClass::kPunct;
            st.state = kPunct;
        } else if (m_verbatimStrings && next == '"') {
            m_pending = SyntaxClass::kString;
            // The counter marks that the opening quote is still to come. Without it that quote
            // would be taken for the closing one.
            st.counter = 1;
            st.state = kVerbatim;
        } else if (m_verbatimStrings) {
            // The "@" becomes part of the collected word, so "@class" does not match the listed
            // word "class" and is not coloured as a keyword.
            m_pending = SyntaxClass::kIdent;
            m_token[0] = '@';
            m_tokenLength = 1;
            st.state = kIdent;
        } else {
            m_pending = SyntaxClass::kInvalid;
        }
        return;
    case '`':
        if (m_backtickStrings) {
            m_pending = SyntaxClass::kString;
            st.state = kBacktick;
        } else {
            m_pending = SyntaxClass::kInvalid;
        }
        return;
    case '<':
        // This test comes before tag mode and the punctuation run; the flag is set only by an
        // include word on a directive line.
        if (st.flags & kFlagInclude) {
            m_pending = SyntaxClass::kString;
            st.state = kIncludeName;
            return;
        }
        if (m_tagMode) {
            m_pending = SyntaxClass::kKeyword;
            st.flags |= kFlagTag;
            st.state = kTagName;
            return;
        }
        break;
    case '>':
        // The tag is over, and the ">" itself still becomes punctuation below.
        if (m_tagMode)
            st.flags &= ~kFlagTag;
        break;
    case ';':
        if (m_semicolonComments) {
            m_pending = SyntaxClass::kComment;
            st.state = kLineComment;
            return;
        }
        break;
    case '-':
        if (m_dashComments && next == '-') {
            m_pending = SyntaxClass::kComment;
            st.state = kDashDash;
            return;
        }
        break;
    case '[':
        if (m_dashComments && (next == '[' || next == '=')) {
            // The class tells the two uses of kLongBracket apart: kString here, kComment when it
            // is reached through "--".
            m_pending = SyntaxClass::kString;
            st.counter = 0;
            st.state = kLongBracket;
            return;
        }
        break;
    case '{':
        if (m_braceComments) {
            // Returning here keeps the brace of a comment away from TrackBracket, so it does not
            // count as nesting.
            OpenDelimited(SyntaxClass::kComment, "}", 1);
            return;
        }
        break;
    case '(':
        if (m_braceComments && next == '*') {
            OpenDelimited(SyntaxClass::kComment, "*)", 2);
            // This has to follow OpenDelimited, which sets kDelimited. The extra state passes over
            // the "*" of the opening; otherwise "(*)" would match the closing "*)" and end the
            // comment at once.
            st.state = kSkipThenDelimited;
            return;
        }
        break;
    default:
        break;
    }
    // Bytes that no case has claimed, or whose case applied only under a setting that is off,
    // arrive here. What is not punctuation either becomes a kInvalid token of one byte.
    if (IsPunct(c)) {
        TrackBracket(c);
        m_pending = SyntaxClass::kPunct;
        st.state = kPunct;
        return;
    }
    m_pending = SyntaxClass::kInvalid;
}

// ---- The scanner and its steps ----

// The scanner: a step per family of states, each given its state as a constant so that
// this switch is the only dispatch. A step answers kUndecided while the token goes on, or
// the class of the token that c ends (EndToken).
u32 KeywordHighlighter::Feed(i32 c, i32 next, i32 next2) {
    // Some steps call Feed again with the same byte. They change the state before doing so, and a
    // new step of that kind must do the same, or the call would not end.
    switch (m_state.state) {
    case kBetween: return EndToken(c, next, next2);
    case kBlanks: return FeedSpace(kBlanks, c, next, next2);
    case kContinuation: return FeedSpace(kContinuation, c, next, next2);
    case kContinuationCr: return FeedSpace(kContinuationCr, c, next, next2);
    case kIdent: return FeedWord(kIdent, c, next, next2);
    case kPrefix: return FeedWord(kPrefix, c, next, next2);
    case kDot: return FeedWord(kDot, c, next, next2);
    case kTagName: return FeedWord(kTagName, c, next, next2);
    case kSlash: return FeedPunct(kSlash, c, next, next2);
    case kPunct: return FeedPunct(kPunct, c, next, next2);
    case kLineComment: return FeedComment(kLineComment, c, next, next2);
    case kCommentBackslash: return FeedComment(kCommentBackslash, c, next, next2);
    case kCommentBackslashCr: return FeedComment(kCommentBackslashCr, c, next, next2);
    case kBlockComment: return FeedComment(kBlockComment, c, next, next2);
    case kBlockOpenStar: return FeedComment(kBlockOpenStar, c, next, next2);
    case kBlockStar: return FeedComment(kBlockStar, c, next, next2);
    case kDashDash: return FeedComment(kDashDash, c, next, next2);
    case kChar: return FeedQuoted(kChar, c, next, next2);
    case kString: return FeedQuoted(kString, c, next, next2);
    case kQuoteDoubled: return FeedQuoted(kQuoteDoubled, c, next, next2);
    case kCharEscape: return FeedQuoted(kCharEscape, c, next, next2);
    case kStringEscape: return FeedQuoted(kStringEscape, c, next, next2);
    case kRustQuote: return FeedQuoted(kRustQuote, c, next, next2);
    case kIncludeName: return FeedQuoted(kIncludeName, c, next, next2);
    case kTripleOpen: return FeedQuoted(kTripleOpen, c, next, next2);
    case kTripleBody: return FeedQuoted(kTripleBody, c, next, next2);
    case kTripleEscape: return FeedQuoted(kTripleEscape, c, next, next2);
    case kVerbatim: return FeedQuoted(kVerbatim, c, next, next2);
    case kVerbatimQuote: return FeedQuoted(kVerbatimQuote, c, next, next2);
    case kBacktick: return FeedQuoted(kBacktick, c, next, next2);
    case kBacktickEscape: return FeedQuoted(kBacktickEscape, c, next, next2);
    case kZero: return FeedNumber(kZero, c, next, next2);
    case kDecimal: return FeedNumber(kDecimal, c, next, next2);
    case kFraction: return FeedNumber(kFraction, c, next, next2);
    case kExponentSign: return FeedNumber(kExponentSign, c, next, next2);
    case kHex: return FeedNumber(kHex, c, next, next2);
    case kBinary: return FeedNumber(kBinary, c, next, next2);
    case kRawDelimiter: return FeedDelimited(kRawDelimiter, c, next, next2);
    case kSkipThenDelimited: return FeedDelimited(kSkipThenDelimited, c, next, next2);
    case kDelimited: return FeedDelimited(kDelimited, c, next, next2);
    case kRustRawHashes: return FeedDelimited(kRustRawHashes, c, next, next2);
    case kLongBracketFirst: return FeedDelimited(kLongBracketFirst, c, next, next2);
    case kLongBracket: return FeedDelimited(kLongBracket, c, next, next2);
    default:  // a stored state this scanner never makes: start over
        m_pending = SyntaxClass::kDefault;
        return EndToken(c, next, next2);
    }
}

// c ends the token: the token's class is the answer, and c starts the next one.
TS_FORCEINLINE u32 KeywordHighlighter::EndToken(i32 c, i32 next, i32 next2) {
    // The answer is saved first because Start overwrites m_pending with the class of the next
    // token.
    u32 answer = m_pending;
    Start(c, next, next2);
    return answer;
}

// Blanks and line breaks, and a "\" between tokens that continues the line.
TS_FORCEINLINE u32 KeywordHighlighter::FeedSpace(u32 state, i32 c, i32 next, i32 next2) {
    SyntaxLineState& st = m_state;
    switch (state) {
    case kBlanks:
        // Blanks run together into one token, across line breaks too, so the flags have to be
        // cleared here for a line break that Start did not see.
        if (!IsBlank(c))
            return EndToken(c, next, next2);
        if (c == 10 || c == 13)
            st.flags &= ~(kFlagDirectiveLine | kFlagInclude);
        return kUndecided;
    case kContinuation:
        // Both "\" + LF and "\" + CR LF continue the line. Neither clears the directive flags,
        // which is what lets a directive span several lines.
        if (c == 13) {
            st.state = kContinuationCr;
            return kUndecided;
        }
        if (c == 10) {
            st.state = kBetween;
            return kUndecided;
        }
        return EndToken(c, next, next2);
    default:  // kContinuationCr
        st.state = kBetween;
        // A carriage return alone also counted as the line break, so a byte other than LF already
        // belongs to the next token.
        return c == 10 ? kUndecided : EndToken(c, next, next2);
    }
}

// Identifiers, string prefixes, a "." that may start a number or a dotted name, and tag
// names.
TS_FORCEINLINE u32 KeywordHighlighter::FeedWord(u32 state, i32 c, i32 next, i32 next2) {
    SyntaxLineState& st = m_state;
    switch (state) {
    case kIdent:
        if (IsIdentChar(c)) {
            // The length stops at kTokenBytes + 1: bytes beyond the buffer are not stored, and the
            // one extra count marks the word as too long for LookUp.
            if (m_tokenLength < kTokenBytes)
                m_token[m_tokenLength] = char(c);
            if (m_tokenLength <= kTokenBytes)
                ++m_tokenLength;
            return kUndecided;
        }
        return EndIdentifier(c, next, next2);
    case kPrefix:
        if (c == '"' || c == '\'') {
            m_pending = SyntaxClass::kString;
            st.state = c == '"' ? kString : kChar;
            return kUndecided;
        }
        // No quote followed, so the letter is the beginning of an ordinary name. Start has put it
        // in the buffer with length 1, and c is added to it or ends it.
        st.state = kIdent;
        return Feed(c, next, next2);
    case kDot:
        if (Ascii::IsDigit(c)) {
            m_pending = SyntaxClass::kNumber;
            // The fraction state takes no second ".", so ".5.2" is read as the two numbers ".5"
            // and ".2".
            st.state = kFraction;
            return kUndecided;
        }
        if (m_dottedIdents && (Ascii::IsLetter(c) || c == '_')) {
            m_pending = SyntaxClass::kIdent;
            // The dot is kept as part of the word, so a word list has to contain it with the dot
            // for it to be found.
            m_token[0] = '.';
            m_token[1] = char(c);
            m_tokenLength = 2;
            st.state = kIdent;
            return kUndecided;
        }
        st.state = kPunct;
        return Feed(c, next, next2);
    default:  // kTagName
        // In "</div>" the bytes "</div" form one keyword token, and the ">" then goes through
        // Start, which clears the tag flag. Attributes after a blank are scanned as ordinary
        // tokens.
        if (IsIdentChar(c) || c == '/' || c == '!' || c == '?' || c == ':' || c == '-')
            return kUndecided;
        return EndToken(c, next, next2);
    }
}

// A "/" that may open a comment, and runs of punctuation.
TS_FORCEINLINE u32 KeywordHighlighter::FeedPunct(u32 state, i32 c, i32 next, i32 next2) {
    SyntaxLineState& st = m_state;
    if (state == kSlash) {
        if (c == '*') {
            // The "/" has not been answered yet, so changing m_pending gives the comment's class
            // to its first byte as well.
            m_pending = SyntaxClass::kComment;
            st.state = kBlockComment;
            return kUndecided;
        }
        if (c == '/') {
            m_pending = SyntaxClass::kComment;
            st.state = kLineComment;
            return kUndecided;
        }
        // Only a division or the like: the "/" becomes the beginning of a punctuation run, and c
        // may continue it, as in "/=".
        st.state = kPunct;
        return Feed(c, next, next2);
    }
    if (IsPunct(c) && !StartsComment(c, next)) {
        // Each byte of the run is tracked, not only the first, so in "({" both brackets count.
        TrackBracket(c);
        return kUndecided;
    }
    return EndToken(c, next, next2);
}

// Line comments (a "\" at the end continues them), block comments (nested when
// configured) and the "--" that opens a comment or a long bracket.
TS_FORCEINLINE u32 KeywordHighlighter::FeedComment(u32 state, i32 c, i32 next, i32 next2) {
    SyntaxLineState& st = m_state;
    switch (state) {
    case kLineComment:
        if (c == '\\') {
            st.state = kCommentBackslash;
            return kUndecided;
        }
        return c == 10 || c == 13 ? EndToken(c, next, next2) : kUndecided;
    case kCommentBackslash:
        if (c == 13) {
            st.state = kCommentBackslashCr;
            return kUndecided;
        }
        // After "\" any byte but CR and another "\" returns to the comment, a line feed included:
        // that one is swallowed here, and so the comment goes on in the next line. With "\\"
        // before the line end, the last "\" is the one that continues it.
        if (c != '\\')
            st.state = kLineComment;
        return kUndecided;
    case kCommentBackslashCr:
        st.state = kLineComment;
        if (c == 10)
            return kUndecided;
        return Feed(c, next, next2);
    case kBlockComment:
        if (c == '*') {
            st.state = kBlockStar;
        } else if (m_nestedComments && c == '/' && next == '*') {
            ++st.depth;
            st.state = kBlockOpenStar;
        }
        return kUndecided;
    case kBlockOpenStar:
        st.state = kBlockComment;
        return kUndecided;
    case kBlockStar:
        if (c == '/') {
            if (st.depth == 0) {
                st.state = kBetween;
                return kUndecided;
            }
            --st.depth;
            st.state = kBlockComment;
            return kUndecided;
        }
        if (c != '*') {
            st.state = kBlockComment;
            return Feed(c, next, next2);
        }
        return kUndecided;
    default:  // kDashDash
        // c is the second "-", so the two bytes after it show whether "[[" or "[=" follows. The
        // class stays kComment in either case, which FeedDelimited later relies on.
        st.state = next == '[' && (next2 == '[' || next2 == '=') ? kLongBracketFirst : kLineComment;
        return kUndecided;
    }
}

// Quoted texts: characters and strings with their escapes and doubled quotes, Rust's
// character-or-lifetime, include names, triple-quoted, verbatim and back-tick strings.
TS_FORCEINLINE u32 KeywordHighlighter::FeedQuoted(u32 state, i32 c, i32 next, i32 next2) {
    SyntaxLineState& st = m_state;
    switch (state) {
    case kChar:
    case kString: {
        i32 quote = state == kChar ? '\'' : '"';
        if (c == quote) {
            // In these languages a doubled apostrophe stands for one: 'it''s' is a single text.
            // The look-ahead keeps the first of the two from closing it.
            if (m_braceComments && next == quote) {
                st.state = kQuoteDoubled;
                return kUndecided;
            }
            st.state = kBetween;
            return kUndecided;
        }
        // With brace comments "\" is an ordinary character, so 'C:\' closes at its last
        // apostrophe.
        if (c == '\\' && !m_braceComments) {
            st.state = state == kChar ? kCharEscape : kStringEscape;
            return kUndecided;
        }
        // An unclosed text ends with its line, so the lines below are not coloured as a string. A
        // Rust string may span lines, but a Rust character may not.
        if (c == 10 || c == 13)
            return m_rustRules && state == kString ? kUndecided : EndToken(c, next, next2);
        return kUndecided;
    }
    case kQuoteDoubled:
        st.state = kChar;
        return kUndecided;
    case kCharEscape:
    case kStringEscape:
        // Staying in the escape state for the CR lets the LF after it be swallowed too. Otherwise
        // the LF would reach the string state and end the text in spite of the "\".
        if (c == 13 && next == 10)
            return kUndecided;
        st.state = state == kCharEscape ? kChar : kString;
        return kUndecided;
    case kRustQuote:
        if (c == '\'') {
            st.state = kBetween;
            return kUndecided;
        }
        if (c == '\\') {
            st.state = kCharEscape;
            return kUndecided;
        }
        // A single byte between apostrophes is a character: 'a' is recognised at the "a", because
        // the next byte is the closing quote. In 'a followed by a blank the "a" is only counted,
        // and the blank then makes the token a lifetime with the class kIdent.
        if (st.counter == 0 && next == '\'' && c != 10 && c != 13) {
            st.state = kChar;
            return kUndecided;
        }
        if (IsIdentChar(c)) {
            ++st.counter;
            return kUndecided;
        }
        st.counter = 0;
        m_pending = SyntaxClass::kIdent;
        return EndToken(c, next, next2);
    case kIncludeName:
        if (c == '>') {
            st.state = kBetween;
            return kUndecided;
        }
        return c == 10 || c == 13 ? EndToken(c, next, next2) : kUndecided;
    case kTripleOpen:
        // The counter comes in as 2: the second quote lowers it to 1, and the third sets it to 0
        // and enters the body, where it counts closing quotes from then on.
        if (st.counter <= 1) {
            st.counter = 0;
            st.state = kTripleBody;
        } else {
            --st.counter;
        }
        return kUndecided;
    case kTripleBody:
        if (c == '"') {
            // Only three quotes in a row close the text. Another byte sets the count back to 0, so
            // the two quotes in a""b do not add up with later ones.
            if (++st.counter == 3) {
                st.counter = 0;
                st.state = kBetween;
            }
            return kUndecided;
        }
        st.counter = 0;
        if (c == '\\')
            st.state = kTripleEscape;
        return kUndecided;
    case kTripleEscape:
        st.state = kTripleBody;
        return kUndecided;
    case kVerbatim:
        if (st.counter != 0) {  // the opening quote
            st.counter = 0;
            return kUndecided;
        }
        // A doubled quote stands for one and does not close the text; the second is passed over in
        // kVerbatimQuote. "\" has no meaning here.
        if (c == '"')
            st.state = next == '"' ? kVerbatimQuote : kBetween;
        return kUndecided;
    case kVerbatimQuote:
        st.state = kVerbatim;
        return kUndecided;
    case kBacktick:
        if (c == '`')
            st.state = kBetween;
        else if (c == '\\')
            st.state = kBacktickEscape;
        return kUndecided;
    default:  // kBacktickEscape
        st.state = kBacktick;
        return kUndecided;
    }
}

// Numbers: a leading zero that may open a hexadecimal or binary literal, decimals with
// fractions and exponents, and the digit separator between digits.
TS_FORCEINLINE u32 KeywordHighlighter::FeedNumber(u32 state, i32 c, i32 next, i32 next2) {
    SyntaxLineState& st = m_state;
    // kNoSeparator is tested first, so that a byte that happens to equal it does not count as a
    // separator.
    const bool separated = m_digitSeparator != kNoSeparator && u32(c) == m_digitSeparator;
    switch (state) {
    case kZero:
        if ((c == 'x' || c == 'X') && Ascii::IsHexDigit(next)) {
            st.state = kHex;
            return kUndecided;
        }
        if ((c == 'b' || c == 'B') && !m_dottedIdents && (next == '0' || next == '1')) {
            st.state = kBinary;
            return kUndecided;
        }
        // A lone zero, "0.5" or "0;": the decimal rules decide what c does to the number.
        st.state = kDecimal;
        return Feed(c, next, next2);
    case kDecimal:
    case kFraction:
        // Letters are accepted without a check, so suffixes such as "10uL" and misspelt numbers
        // stay one token.
        if (Ascii::IsDigit(c) || Ascii::IsLetter(c) || c == '_') {
            // In "1e+5" the "+" would end the number, so the "e" looks ahead and the sign gets a
            // state of its own. "1e5" needs no such step, as it has only letters and digits.
            if ((c == 'e' || c == 'E') && (next == '+' || next == '-'))
                st.state = kExponentSign;
            return kUndecided;
        }
        if (separated && Ascii::IsHexDigit(next))
            return kUndecided;
        // In "1..5" the number ends before the first dot, so that a range is read as number,
        // punctuation and number. Once in kFraction, a further "." ends the number.
        if (c == '.' && state == kDecimal && next != '.') {
            st.state = kFraction;
            return kUndecided;
        }
        return EndToken(c, next, next2);
    case kExponentSign:
        st.state = kFraction;
        return kUndecided;
    case kHex:
        // Hexadecimal fractions such as "0x1.8p+1" are accepted, and the sign belongs to the
        // exponent only after "p". An "e" is a plain digit here, so "0xe+1" is a number, "+" and
        // another number.
        if (Ascii::IsHexDigit(c) || Ascii::IsLetter(c) || c == '_' || c == '.') {
            if ((c == 'p' || c == 'P') && (next == '+' || next == '-'))
                st.state = kExponentSign;
            return kUndecided;
        }
        return separated && Ascii::IsHexDigit(next) ? kUndecided : EndToken(c, next, next2);
    default:  // kBinary
        if (Ascii::IsDigit(c) || Ascii::IsLetter(c) || c == '_')
            return kUndecided;
        return separated && Ascii::IsDigit(next) ? kUndecided : EndToken(c, next, next2);
    }
}

// Texts closed by a stored delimiter: C++ raw strings, Rust raw strings, long brackets and
// the comments of brace-comment languages.
TS_FORCEINLINE u32 KeywordHighlighter::FeedDelimited(u32 state, i32 c, i32 next, i32 next2) {
    SyntaxLineState& st = m_state;
    switch (state) {
    case kRawDelimiter:
        if (c == '(') {
            // For R"ab( the closing text is )ab" with four bytes. It is put together in a separate
            // string because OpenDelimited replaces st.delimiter, from which it is made.
            String closing(")");
            closing.Append(st.delimiter);
            closing.AppendChar('"');
            OpenDelimited(SyntaxClass::kString, closing.CStr(), closing.Length());
            return kUndecided;
        }
        // The delimiter's own characters: at most 16, none of blank, "\" and ")".
        if (c > 32 && c < 127 && c != '\\' && c != ')' && st.delimiter.Length() < 16) {
            st.delimiter.AppendChar(c);
            return kUndecided;
        }
        // A byte that cannot be in a delimiter, or a seventeenth one, makes what was read so far
        // invalid, and c begins a new token. A line break ends up here too.
        st.delimiter.Clear();
        m_pending = SyntaxClass::kInvalid;
        return EndToken(c, next, next2);
    case kSkipThenDelimited:
        st.state = kDelimited;
        return kUndecided;
    case kDelimited: {
        const String& d = st.delimiter;
        if (d.IsEmpty()) {  // a stored state without its delimiter: nothing can close it
            st.counter = 0;
            return kUndecided;
        }
        // The counter holds how many closing bytes are matched. After a mismatch it is enough to
        // test c against the first byte, as in the closings built here that byte recurs at most at
        // the end. For "*)" the text "**)" counts 1, 1, 2 and closes; for "]==]" the text "]=]==]"
        // counts 1, 2, 1, 2, 3, 4.
        if (st.counter < u32(d.Length()) && c == d.ByteAt(i32(st.counter))) {
            ++st.counter;
        } else {
            st.counter = c == d.ByteAt(0) ? 1 : 0;
        }
        if (st.counter == u32(d.Length())) {
            // Counter and delimiter are emptied because both are part of the state handed to the
            // next line.
            st.counter = 0;
            st.delimiter.Clear();
            st.state = kBetween;
        }
        return kUndecided;
    }
    case kRustRawHashes:
        if (c == '#') {
            // The limit leaves room in the closing buffer for the quote and kMaxDelimiter - 1
            // signs. Further "#" signs are read but not counted.
            if (st.counter < u32(kMaxDelimiter - 1))
                ++st.counter;
            return kUndecided;
        }
        if (c == '"') {
            // The counter is limited again right before it sizes the writes into the buffer, since
            // it can also come from a state given to BeginLine.
            if (st.counter > u32(kMaxDelimiter - 1))
                st.counter = u32(kMaxDelimiter - 1);
            char closing[kMaxDelimiter];
            closing[0] = '"';
            // For r##"..."## the counter is 2, so the closing text is the quote and two "#", three
            // bytes.
            i32 n = 1 + i32(st.counter);
            memset(closing + 1, '#', st.counter);
            OpenDelimited(SyntaxClass::kString, closing, n);
            return kUndecided;
        }
        st.counter = 0;
        m_pending = SyntaxClass::kIdent;
        if (IsIdentChar(c)) {  // r#name: a raw identifier, never a keyword
            // A length above kTokenBytes makes LookUp skip the word lists, and FeedWord then
            // stores and counts no more bytes. The name can still be classed as a function by a
            // "(" after it.
            m_tokenLength = kTokenBytes + 1;
            st.state = kIdent;
            return kUndecided;
        }
        return EndToken(c, next, next2);
    case kLongBracketFirst:
        st.counter = 0;
        st.state = kLongBracket;
        return kUndecided;
    default:  // kLongBracket
        if (c == '=') {
            // Two places of the closing buffer are kept for the brackets around the "=" signs.
            if (st.counter < u32(kMaxDelimiter - 2))
                ++st.counter;
            return kUndecided;
        }
        if (c == '[') {
            if (st.counter > u32(kMaxDelimiter - 2))
                st.counter = u32(kMaxDelimiter - 2);
            char closing[kMaxDelimiter];
            // "[==[" has counted 2, so the closing text is "]==]" with four bytes. m_pending is
            // passed on unchanged, which makes it a comment after "--" and a string otherwise.
            i32 n = 2 + i32(st.counter);
            closing[0] = ']';
            memset(closing + 1, '=', st.counter);
            closing[n - 1] = ']';
            OpenDelimited(m_pending, closing, n);
            return kUndecided;
        }
        st.counter = 0;
        if (m_pending == SyntaxClass::kComment) {  // "--[=" without its "[": a line comment
            st.state = kLineComment;
            // c is fed again to the comment state, so a line break here ends the comment at once
            // and a "\" can still continue it.
            return Feed(c, next, next2);
        }
        m_pending = SyntaxClass::kPunct;
        return EndToken(c, next, next2);
    }
}
