/*
 * Turns the characters of a stream into tokens, with one token of lookahead and a mode that
 * selects keywords, number suffixes, comments and string rules. Init picks the mode and clears the
 * stream, so SetSource has to come after it. Peek and Next call Lex, which skips blanks and
 * comments, looks at the first character and hands over to one reader for words, numbers, quoted
 * text or punctuators. These readers share the stream and push back whatever they read too far, so
 * the next one starts at the right character. Line breaks inside tokens and comments go through
 * LineEnd, which keeps m_line and the stream's column count in step.
 */
#include "Text/Tokenizer.h"

#include <string.h>

#include "Core/Ascii.h"
#include "Core/Sort.h"
#include "Core/Utf8.h"
#include "IO/Stream.h"
#include "Text/NumberParser.h"
#include "Text/WordRule.h"

namespace {

constexpr const char* kInvalidCharacter = "invalid character";
constexpr const char* kInvalidCharacterLiteral = "invalid character literal";
constexpr const char* kNewlineInString = "newline in string constant";

// Script language; the operator words yield the numbers of their punctuators.
const Tokenizer::Keyword kScriptKeywords[] = {
    {"if", 77},          {"goto", 78},         {"else", 74},         {"break", 68},        {"continue", 71},
    {"return", 82},      {"for", 75},          {"while", 86},        {"do", 73},           {"new", 107},
    {"null", 109},       {"nullptr", 109},     {"true", 105},        {"false", 106},       {"const", 110},
    {"constexpr", 111},  {"raw", 112},         {"weak", 113},        {"switch", 84},       {"case", 69},
    {"default", 70},     {"class", 72},        {"struct", 83},       {"enum", 87},         {"void", 90},
    {"bool", 91},        {"byte", 92},         {"sbyte", 93},        {"short", 94},        {"ushort", 95},
    {"char", 96},        {"int", 97},          {"uint", 98},         {"long", 99},         {"ulong", 100},
    {"float", 101},      {"double", 102},      {"string", 104},      {"namespace", 114},   {"static", 116},
    {"native", 115},     {"transient", 117},   {"final", 118},       {"public", 119},      {"protected", 120},
    {"private", 121},    {"override", 122},    {"this", 88},         {"__format", 135},    {"__intrinsic", 136},
    {"__assert", 137},   {"cast", 123},        {"sizeof", 124},      {"offsetof", 125},    {"bitsizeof", 126},
    {"bitoffsetof", 127}, {"alignof", 128},    {"typeid", 129},      {"auto", 130},        {"import", 131},
    {"inline", 138},     {"defer", 139},       {"nocopy", 140},      {"notemp", 141},      {"nobounds", 142},
    {"noinit", 143},     {"typedef", 144},     {"using", 145},       {"operator", 81},     {"nobreak", 146},
    {"editable", 147},   {"placeable", 148},   {"latent", 149},      {"state", 150},       {"ignores", 151},
    {"endclass", 152},   {"statebreak", 153},  {"nontrivial", 154},  {"nodiscard", 155},   {"macro", 156},
    {"endmacro", 157},   {"endif", 158},       {"static_assert", 159}, {"and", 44},        {"and_eq", 43},
    {"bitand", 42},      {"bitor", 45},        {"compl", 51},        {"not", 50},          {"not_eq", 55},
    {"or", 47},          {"or_eq", 46},        {"xor", 48},          {"xor_eq", 49},
};
// The count has to be changed together with the table.
static_assert(sizeof(kScriptKeywords) / sizeof(kScriptKeywords[0]) == 94);

// Words may share a number: "yes" and "true" are both 172, so a reader can tell them apart only by
// the token's text.
const Tokenizer::Keyword kSkinKeywords[] = {
    {"atlas", 160},    {"image", 164},      {"button", 163},     {"frame", 162},        {"font", 166},
    {"sound", 161},    {"source", 168},     {"min_size", 169},   {"slice_x", 170},      {"slice_y", 171},
    {"yes", 172},      {"no", 173},         {"true", 172},       {"false", 173},        {"wrap_middle", 174},
    {"wrap_edges", 175}, {"hollow", 176},   {"mask", 177},       {"clip", 178},         {"clip_ofs", 179},
    {"color", 180},    {"color_shadow", 181}, {"hotspot", 183},  {"cursor", 165},       {"shadow", 182},
    {"spacing", 184},  {"nofilter", 186},   {"icon", 185},
};
static_assert(sizeof(kSkinKeywords) / sizeof(kSkinKeywords[0]) == 28);

const Tokenizer::Keyword kModelKeywords[] = {
    {"v", 187}, {"vn", 188}, {"vt", 189},  {"vp", 190},     {"f", 191},      {"o", 192},
    {"g", 193}, {"s", 194},  {"off", 195}, {"mtllib", 196}, {"usemtl", 197},
};

const Tokenizer::Keyword kConditionKeywords[] = {{"if", TokenType::kKeywordIf}};

// Byte order of NUL-terminated texts, as the binary search compares them.
struct KeywordOrder {
    // FindKeyword searches with strcmp as well; sorting by another order would make it miss words
    // that are present.
    bool operator()(const Tokenizer::Keyword& a, const Tokenizer::Keyword& b) const {
        return strcmp(a.text, b.text) < 0;
    }
};

}  // namespace

// Modes without a table get null and a count of 0, so their words all come out as identifiers.
const Tokenizer::Keyword* Tokenizer::KeywordTable(u32 mode, i32* count) {
    switch (mode) {
    case kModeScript:
    case kModeScriptDouble:
        *count = i32(sizeof(kScriptKeywords) / sizeof(kScriptKeywords[0]));
        return kScriptKeywords;
    case kModeSkin:
        *count = i32(sizeof(kSkinKeywords) / sizeof(kSkinKeywords[0]));
        return kSkinKeywords;
    case kModeModel:
        *count = i32(sizeof(kModelKeywords) / sizeof(kModelKeywords[0]));
        return kModelKeywords;
    case kModeCondition:
        *count = 1;
        return kConditionKeywords;
    default:
        *count = 0;
        return nullptr;
    }
}

// Leaves the tokenizer without a stream; until SetSource supplies one, Lex returns kEnd.
void Tokenizer::Init(u32 mode) {
    m_error = nullptr;
    m_line = 1;
    m_sourceName.Clear();
    m_stream = nullptr;
    m_lookahead.Reset();
    m_mode = mode;
    m_suffixes = mode == kModeScript || mode == kModeScriptDouble;
    // Decides what an unsuffixed float means: kSingle in kModeScript, kDouble in
    // kModeScriptDouble.
    m_singleFloats = mode == kModeScript;
    m_keywords = KeywordTable(mode, &m_keywordCount);
    // The sorting is done on a copy, so the constant tables can stay in any order.
    m_sorted.Resize(m_keywordCount);
    // Starts above any real length. With an empty table it stays there, and FindKeyword gives up
    // before it touches m_sorted.
    m_shortestKeyword = 0x7FFFFFFF;
    for (i32 i = 0; i < m_keywordCount; ++i) {
        m_sorted[i] = m_keywords[i];
        u32 length = u32(strlen(m_keywords[i].text));
        if (length < m_shortestKeyword)
            m_shortestKeyword = length;
    }
    if (m_keywordCount > 1)
        QuickSort(m_sorted.Data(), 0, m_keywordCount - 1, KeywordOrder());
}

// Keeps the mode and its keywords, so one Init serves several sources. The stream pointer is only
// stored: the stream has to live as long as tokens are read from it. A null stream is allowed and
// reads as an empty input.
bool Tokenizer::SetSource(Stream* stream, const String& name) {
    m_stream = stream;
    m_sourceName = name;
    m_line = 1;
    m_error = nullptr;
    m_lookahead.Reset();
    // Columns count from 1, here and after each line break.
    if (stream)
        stream->SetCharCount(1);
    return true;
}

// Lexes only when nothing is buffered, so repeated calls return the same token and leave the
// stream where it is. Type kNone marks the empty buffer, which works because Lex gives every token
// another type, kEnd included.
i32 Tokenizer::Peek(Token& out) {
    if (m_lookahead.m_type == TokenType::kNone) {
        Lex(out);
        m_lookahead = out;
    } else {
        out = m_lookahead;
    }
    return out.m_type;
}

i32 Tokenizer::Next(Token& out) {
    if (m_lookahead.m_type == TokenType::kNone) {
        Lex(out);
    } else {
        // The copy must precede the reset, which clears the buffered type and text.
        out = m_lookahead;
        m_lookahead.Reset();
    }
    return out.m_type;
}

// Drops a token that Peek has buffered. Without a Peek before it nothing is skipped, as the stream
// is not read.
bool Tokenizer::Consume() {
    m_lookahead.Reset();
    return true;
}

bool Tokenizer::Rewind() {
    if (!m_stream)
        return false;
    // Characters pushed back belong to the old position.
    while (m_stream->GetUngetCount() > 0)
        m_stream->ReadChar();
    // If the stream cannot rewind, the line number and the lookahead stay as they were, but the
    // pushed-back characters are already gone.
    if (!m_stream->Rewind())
        return false;
    m_stream->SetCharCount(1);
    m_line = 1;
    m_error = nullptr;
    m_lookahead.Reset();
    return true;
}

// The source name outlives Reset and is assigned only when it differs, so a token reused within
// one source keeps its string.
void Tokenizer::StartToken(Token& t) {
    t.Reset();
    t.m_line = m_line;
    if (!t.m_source.Equals(m_sourceName))
        t.m_source = m_sourceName;
}

void Tokenizer::NewLine() {
    ++m_line;
    m_stream->SetCharCount(1);
}

// Takes a line end whose first character c is already read. "\r\n" counts as one line and a lone
// '\r' as one too. NewLine comes last, so that reading and pushing back the character after '\r'
// cannot disturb the column it sets.
void Tokenizer::LineEnd(i32 c) {
    if (c == '\r') {
        i32 n = m_stream->ReadChar();
        if (n != '\n')
            m_stream->UngetChar(n);
    }
    NewLine();
}

// Text gathered so far stays in the token. Only the message pointer is stored, so it must outlive
// the token; the constants above do.
void Tokenizer::Fail(Token& t, const char* message) {
    t.m_type = TokenType::kError;
    t.m_message = message;
    m_error = message;
}

// Each pass of the loop either skips something and continues or completes one token and returns.
// m_error describes the latest call only, as it is cleared at the start.
void Tokenizer::Lex(Token& t) {
    m_error = nullptr;
    StartToken(t);
    if (!m_stream) {
        t.m_type = TokenType::kEnd;
        return;
    }
    Stream& s = *m_stream;
    for (;;) {
        // Blanks, line ends and comments move the token's start.
        t.m_line = m_line;
        t.m_column = u32(s.GetCharCount());
        i32 c = s.ReadChar();
        if (c < 1) {
            t.m_type = TokenType::kEnd;
            return;
        }
        if (c == ' ' || c == '\t' || c == '\v')
            continue;
        if (c == '\n' || c == '\r') {
            LineEnd(c);
            continue;
        }
        if (WordRule::IsAsciiWordStart(c)) {
            // u'A' becomes kUnicodeChar with value 65, while "uint" gives back its 'i' and is read
            // as a word.
            if (c == 'u') {
                i32 n = s.ReadChar();
                if (n == '\'') {
                    LexQuoted(t, '\'');
                    const char* p = t.m_text;
                    const char* end = p + t.m_textLength;
                    i32 code = t.m_type == TokenType::kChar ? Utf8::Decode(p, end) : -1;
                    // The whole text has to be a single code point: u'ab' leaves p short of end
                    // and fails. A literal that LexQuoted already refused arrives as -1, and its
                    // message is replaced.
                    if (code < 0 || p != end) {
                        Fail(t, kInvalidCharacterLiteral);
                    } else {
                        t.m_type = TokenType::kUnicodeChar;
                        t.m_value = u64(code);
                    }
                    return;
                }
                s.UngetChar(n);
            }
            LexIdentifier(t, c);
            return;
        }
        // A sign is never part of the number: "-5" yields the punctuator 25 and then the integer
        // 5.
        if (Ascii::IsDigit(c)) {
            s.UngetChar(c);
            LexNumber(t);
            return;
        }
        // Pushed-back characters return in reverse order, so for ".5" the '5' goes back first and
        // then the '.', and the number reader sees ".5". This needs a stream that takes back two
        // characters.
        if (c == '.') {
            i32 n = s.ReadChar();
            s.UngetChar(n);
            if (Ascii::IsDigit(n)) {
                s.UngetChar(c);
                LexNumber(t);
                return;
            }
        }
        // Three quotes open a raw string and two are an empty one. After two, the third character
        // goes back, as it belongs to the next token.
        if (c == '"') {
            i32 n = s.ReadChar();
            if (n == '"') {
                i32 m = s.ReadChar();
                if (m == '"') {
                    LexRawString(t);
                    return;
                }
                s.UngetChar(m);
                t.m_type = TokenType::kString;
                t.Terminate();
                return;
            }
            s.UngetChar(n);
            LexQuoted(t, '"');
            return;
        }
        if (c == '\'') {
            LexQuoted(t, '\'');
            return;
        }
        // In model mode '/' is a plain separator, so "//" there gives two punctuators of type 32
        // and not a comment.
        if (c == '/' && m_mode != kModeModel) {
            i32 n = s.ReadChar();
            if (n == '/') {
                SkipLineComment(true);
                continue;
            }
            if (n == '*') {
                SkipBlockComment();
                continue;
            }
            s.UngetChar(n);
        }
        if (c == '#') {
            if (m_mode == kModeModel) {
                SkipLineComment(false);
                continue;
            }
            if (m_mode == kModeScript) {
                t.m_type = TokenType::kHash;
                return;
            }
            // An error without a message leaves m_error null too, so callers have to test the
            // token type.
            Fail(t, nullptr);
            return;
        }
        LexPunctuator(t, c);
        return;
    }
}

// Returns the keyword's number or -1. The text must be NUL-terminated, which is why LexIdentifier
// calls Terminate first.
i32 Tokenizer::FindKeyword(const char* text, u32 length) const {
    if (length < m_shortestKeyword)
        return -1;
    i32 lo = 0;
    i32 hi = m_keywordCount - 1;
    while (lo <= hi) {
        i32 mid = (lo + hi) / 2;
        const char* keyword = m_sorted[mid].text;
        // Most probes differ in the first byte: skip the call for them.
        i32 c = i32(u8(text[0])) - i32(u8(keyword[0]));
        if (c == 0)
            c = strcmp(text, keyword);
        if (c == 0)
            return m_sorted[mid].type;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// The first character comes as a parameter because Lex has already taken it from the stream.
void Tokenizer::LexIdentifier(Token& t, i32 first) {
    Stream& s = *m_stream;
    t.AppendChar(char(first));
    i32 c;
    while (WordRule::IsAsciiWordChar(c = s.ReadChar()))
        t.AppendChar(char(c));
    s.UngetChar(c);
    t.Terminate();
    i32 keyword = FindKeyword(t.m_text, t.m_textLength);
    // Operator words take their punctuator's number, so "and" and "&&" both have type 44, but the
    // word still keeps its text.
    t.m_type = keyword >= 0 ? keyword : TokenType::kIdentifier;
}

// A parser error ends the token before any suffix is read. For a float the returned value holds
// the bits of a double, whatever its suffix says.
void Tokenizer::LexNumber(Token& t) {
    bool isFloat = false;
    const char* error = nullptr;
    u64 value = NumberParser::LexNumber(isFloat, *m_stream, &error);
    if (error) {
        Fail(t, error);
        return;
    }
    t.m_type = isFloat ? TokenType::kFloat : TokenType::kInteger;
    t.m_value = value;
    if (m_suffixes)
        ReadSuffix(t, isFloat);
}

// Only sets flags; the value is not converted or checked against them. A character that is no
// suffix goes back and starts the next token.
void Tokenizer::ReadSuffix(Token& t, bool isFloat) {
    Stream& s = *m_stream;
    i32 c = s.ReadChar();
    if (isFloat) {
        u32 flags = m_singleFloats ? TokenFlag::kSingle : TokenFlag::kDouble;
        if (c == 'f' || c == 'F') {
            flags = TokenFlag::kSingle;
        } else if (c == 'd' || c == 'D') {
            flags = TokenFlag::kDouble;
        } else if (c == 'l') {
            i32 n = s.ReadChar();
            if (n == 'f' || n == 'F') {
                flags = TokenFlag::kDouble;
            } else {
                // An 'l' without an 'f' is no suffix of a float. Both characters go back, the
                // later one first, so "1.5lx" continues with the word "lx".
                s.UngetChar(n);
                s.UngetChar(c);
            }
        } else {
            s.UngetChar(c);
        }
        t.m_flags = flags;
        return;
    }
    u32 first = c == 'u' || c == 'U' ? TokenFlag::kUnsigned : c == 'l' || c == 'L' ? TokenFlag::kLong : 0;
    if (!first) {
        s.UngetChar(c);
        return;
    }
    t.m_flags = first;
    i32 n = s.ReadChar();
    u32 second = n == 'u' || n == 'U' ? TokenFlag::kUnsigned : n == 'l' || n == 'L' ? TokenFlag::kLong : 0;
    // The two letters may come in either order but must differ: "10ul" and "10LU" both give 1 | 2
    // = 3, while the second 'u' of "10uu" is left in the stream.
    if (second && second != first)
        t.m_flags |= second;
    else
        s.UngetChar(n);
}

// Called with the opening quote already read. The text is stored without quotes and with its
// escapes resolved; it can hold NUL bytes, from "\0" for instance, so TextLength is the measure of
// it and not strlen.
void Tokenizer::LexQuoted(Token& t, i32 quote) {
    Stream& s = *m_stream;
    t.m_type = quote == '"' ? TokenType::kString : TokenType::kChar;
    for (;;) {
        i32 c = s.ReadChar();
        if (c < 1) {
            s.UngetChar(c);
            break;
        }
        if (c == quote)
            break;
        // Has to precede the line-end test, so that a backslash before a line end joins the lines
        // in every mode. An escaped quote does not close the text for the same reason.
        if (c == '\\') {
            Escape(t);
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (m_mode != kModeMultiLineStrings) {
                // The line end is left for the next token, which counts it.
                s.UngetChar(c);
                // Terminated first, so the error token still shows the text read so far.
                t.Terminate();
                Fail(t, kNewlineInString);
                return;
            }
            // Any style of line break is stored as one '\n', so the text does not depend on the
            // file's line ends.
            LineEnd(c);
            t.AppendChar('\n');
            continue;
        }
        t.AppendChar(char(c));
    }
    t.Terminate();
}

// Reads what follows a backslash and appends its result. An escaped line end appends nothing and
// only counts the line.
void Tokenizer::Escape(Token& t) {
    Stream& s = *m_stream;
    i32 c = s.ReadChar();
    if (c < 1) {
        s.UngetChar(c);
        return;
    }
    switch (c) {
    case '\n':
    case '\r':
        LineEnd(c);
        return;
    case 'a':
        t.AppendChar(7);
        return;
    case 'b':
        t.AppendChar(8);
        return;
    case 'f':
        t.AppendChar(12);
        return;
    case 'n':
        t.AppendChar(10);
        return;
    case 'r':
        t.AppendChar(13);
        return;
    case 't':
        t.AppendChar(9);
        return;
    case 'v':
        t.AppendChar(11);
        return;
    default:
        break;
    }
    // Takes up to three octal digits: "\101" goes 1, 8, 65 and gives 'A'. Three digits can reach
    // 511, so only the low 8 bits are kept.
    if (c >= '0' && c <= '7') {
        u32 value = u32(c - '0');
        for (i32 k = 0; k < 2; ++k) {
            i32 n = s.ReadChar();
            if (n < '0' || n > '7') {
                s.UngetChar(n);
                break;
            }
            value = value * 8 + u32(n - '0');
        }
        t.AppendChar(char(value & 0xFF));
        return;
    }
    if (c == 'x' || c == 'u' || c == 'U') {
        i32 maxDigits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        u32 value = 0;
        i32 digits = 0;
        // Stops early at the first character that is no hex digit and gives it back, so "\x4g"
        // yields the byte 4 followed by 'g'.
        for (; digits < maxDigits; ++digits) {
            i32 n = s.ReadChar();
            i32 d = Ascii::HexValue(n);
            if (d < 0) {
                s.UngetChar(n);
                break;
            }
            value = value * 16 + u32(d);
        }
        if (c == 'x') {
            // Without digits, "\x" stands for the letter itself.
            t.AppendChar(digits ? char(value) : 'x');
            return;
        }
        if (digits == 0 || value == 0) {
            t.AppendChar('\\');
            return;
        }
        char bytes[8];
        i32 n = Utf8::Encode(i32(value), bytes, bytes + sizeof(bytes));
        for (i32 k = 0; k < n; ++k)
            t.AppendChar(bytes[k]);
        return;
    }
    // Quotes, the backslash and letters without a meaning of their own stand for themselves.
    t.AppendChar(char(c));
}

// Runs after the three opening quotes, up to the next three. Backslashes are ordinary characters
// here, and line ends are allowed in every mode.
void Tokenizer::LexRawString(Token& t) {
    Stream& s = *m_stream;
    t.m_type = TokenType::kString;
    for (;;) {
        i32 c = s.ReadChar();
        if (c < 1) {
            s.UngetChar(c);
            break;
        }
        if (c == '\n' || c == '\r') {
            LineEnd(c);
            t.AppendChar('\n');
            continue;
        }
        if (c != '"') {
            t.AppendChar(char(c));
            continue;
        }
        i32 n = s.ReadChar();
        if (n != '"') {
            // The character after a lone quote is given back and not appended, because it may be a
            // line end that still has to be counted.
            s.UngetChar(n);
            t.AppendChar('"');
            continue;
        }
        i32 m = s.ReadChar();
        if (m == '"')
            break;
        // Two quotes are text as well; what follows them goes back for the same reason.
        s.UngetChar(m);
        t.AppendChar('"');
        t.AppendChar('"');
    }
    t.Terminate();
}

// With continuations, a backslash at the end of a line carries the comment on to the next one.
// Model comments pass false and always stop at the line end.
void Tokenizer::SkipLineComment(bool continuations) {
    Stream& s = *m_stream;
    for (;;) {
        i32 c = s.ReadChar();
        if (c < 1 || c == '\n' || c == '\r') {
            // The line end (or the NUL) is left for the token loop.
            s.UngetChar(c);
            return;
        }
        if (c == '\\' && continuations) {
            i32 n = s.ReadChar();
            if (n == '\n' || n == '\r')
                LineEnd(n);
            else
                s.UngetChar(n);
        }
    }
}

void Tokenizer::SkipBlockComment() {
    Stream& s = *m_stream;
    for (;;) {
        i32 c = s.ReadChar();
        if (c < 1) {
            // Input that ends inside the comment is no error: the token loop reads this character
            // again and returns kEnd.
            s.UngetChar(c);
            return;
        }
        if (c == '*') {
            i32 n = s.ReadChar();
            if (n == '/')
                return;
            s.UngetChar(n);
        } else if (c == '\n' || c == '\r') {
            LineEnd(c);
        }
    }
}

// Takes the longest form that matches, one character at a time. The numbers are the positions in
// Token's punctuator table plus 7, so a change here has to be made there too.
void Tokenizer::LexPunctuator(Token& t, i32 c) {
    Stream& s = *m_stream;
    // Takes the next character when it is one of the given ones.
    auto next = [&s](const char* set) -> i32 {
        i32 n = s.ReadChar();
        // strchr also finds the terminating NUL of the set, so without n > 0 a NUL in the input
        // would count as a match.
        if (n > 0 && strchr(set, n))
            return n;
        s.UngetChar(n);
        return 0;
    };
    i32 type;
    switch (c) {
    case '.': {
        i32 n = next(".*");
        type = n == '*' ? 9 : n == '.' ? (next(".") ? 10 : 8) : 7;
        break;
    }
    case ':': {
        i32 n = next(":=");
        type = n == ':' ? 12 : n == '=' ? 65 : 11;
        break;
    }
    case ';':
        type = 13;
        break;
    case '{':
        type = 14;
        break;
    case '}':
        type = 15;
        break;
    case '[':
        type = 16;
        break;
    case ']':
        type = 17;
        break;
    case '(':
        type = 18;
        break;
    case ')':
        type = 19;
        break;
    case ',':
        type = 21;
        break;
    case '+': {
        i32 n = next("=+");
        type = n == '=' ? 23 : n == '+' ? 24 : 22;
        break;
    }
    case '-': {
        i32 n = next("=->");
        // "->" and "->*" differ by one more character: 28 without the star, 29 with it.
        if (n == '>')
            type = next("*") ? 29 : 28;
        else
            type = n == '=' ? 26 : n == '-' ? 27 : 25;
        break;
    }
    case '*':
        type = next("=") ? 31 : 30;
        break;
    case '/':
        type = next("=") ? 33 : 32;
        break;
    case '%':
        type = next("=") ? 35 : 34;
        break;
    case '<': {
        i32 n = next("<=-");
        if (n == '<') {
            type = next("=") ? 37 : 36;
        } else if (n == '=') {
            type = next(">") ? 62 : 59;
        } else if (n == '-') {
            if (next(">")) {
                type = 63;
            } else {
                // "<-" is no punctuator. In "a<-1" the failed next has already given back the '1';
                // the '-' follows it, so the tokens are '<', '-' and 1.
                s.UngetChar('-');
                type = 58;
            }
        } else {
            type = 58;
        }
        break;
    }
    case '>': {
        i32 n = next(">=");
        if (n == '>') {
            // Each further '>' or '=' lengthens the operator: ">>" is 38, ">>=" 39, ">>>" 40 and
            // ">>>=" 41.
            i32 m = next(">=");
            if (m == '>')
                type = next("=") ? 41 : 40;
            else
                type = m == '=' ? 39 : 38;
        } else {
            type = n == '=' ? 61 : 60;
        }
        break;
    }
    case '&': {
        i32 n = next("=&");
        type = n == '=' ? 43 : n == '&' ? 44 : 42;
        break;
    }
    case '|': {
        i32 n = next("=|");
        type = n == '=' ? 46 : n == '|' ? 47 : 45;
        break;
    }
    case '^':
        type = next("=") ? 49 : 48;
        break;
    case '!':
        type = next("=") ? (next("=") ? 57 : 55) : 50;
        break;
    case '~':
        type = 51;
        break;
    case '?':
        type = 52;
        break;
    case '=': {
        i32 n = next("=>");
        type = n == '=' ? (next("=") ? 56 : 54) : n == '>' ? 66 : 53;
        break;
    }
    default:
        Fail(t, kInvalidCharacter);
        return;
    }
    t.m_type = type;
}

// Reads raw text from the stream's position to the line end as one identifier token, without
// keywords, quotes or comments. The lookahead is neither used nor cleared: after a Peek the line
// starts behind the peeked token, which Next still returns later.
void Tokenizer::ReadLine(Token& out, u32 flags) {
    m_error = nullptr;
    StartToken(out);
    out.m_type = TokenType::kIdentifier;
    if (!m_stream) {
        out.Terminate();
        return;
    }
    Stream& s = *m_stream;
    out.m_column = u32(s.GetCharCount());
    bool dropBlanks = (flags & kLineDropBlanks) != 0;
    for (;;) {
        i32 c = s.ReadChar();
        if (c < 1 || c == '\n' || c == '\r' || (c == '#' && m_mode == kModeModel && !(flags & kLineKeepHash))) {
            // The line end stays in the stream, so a second call right away gives an empty line;
            // Next steps over it and counts it.
            s.UngetChar(c);
            break;
        }
        if (c == ' ' || c == '\t' || c == '\v') {
            // Dropping covers blanks inside the line too: "a b c" becomes "abc".
            if (!dropBlanks)
                out.AppendChar(char(c));
            continue;
        }
        // Tabs and line ends are handled above, so only other control characters get here. The
        // token keeps the text before the bad character, which is itself consumed.
        if (c < 32) {
            out.Terminate();
            out.m_type = TokenType::kError;
            out.m_message = kInvalidCharacter;
            return;
        }
        out.AppendChar(char(c));
    }
    if (dropBlanks) {
        while (out.m_textLength > 0 && u8(out.m_buffer[i32(out.m_textLength) - 1]) <= 32)
            --out.m_textLength;
        out.m_buffer.Resize(i32(out.m_textLength));
    }
    out.Terminate();
}
