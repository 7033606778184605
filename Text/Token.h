#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

class StringBuffer;

// Token types. Punctuators are 7-66 (Token::PunctuatorText gives their written forms; 20
// is never produced); keywords are numbered from 67 by each language's table.
namespace TokenType {
constexpr i32 kError = -2;  // the message says what went wrong
constexpr i32 kNone = -1;   // an empty lookahead
constexpr i32 kEnd = 0;     // end of input (or a NUL byte)
constexpr i32 kUnicodeChar = 1;  // u'c': the value is the code point
constexpr i32 kInteger = 2;
constexpr i32 kFloat = 3;        // the value holds the bits of the double
constexpr i32 kIdentifier = 4;
constexpr i32 kString = 5;
constexpr i32 kChar = 6;         // any quoted text in single quotes
constexpr i32 kDot = 7;
constexpr i32 kColon = 11;
constexpr i32 kSemicolon = 13;
constexpr i32 kOpenBrace = 14;
constexpr i32 kCloseBrace = 15;
constexpr i32 kOpenBracket = 16;
constexpr i32 kCloseBracket = 17;
constexpr i32 kOpenParen = 18;
constexpr i32 kCloseParen = 19;
constexpr i32 kComma = 21;
constexpr i32 kPlus = 22;
constexpr i32 kMinus = 25;
constexpr i32 kAssign = 53;
constexpr i32 kHash = 64;
constexpr i32 kLastPunctuator = 66;
constexpr i32 kFirstKeyword = 67;
constexpr i32 kKeywordIf = 77;
}  // namespace TokenType

// Number flags of integer and floating literals (suffixes are read in the script modes).
namespace TokenFlag {
constexpr u32 kUnsigned = 1;
constexpr u32 kLong = 2;
constexpr u32 kSingle = 4;
constexpr u32 kDouble = 8;
}  // namespace TokenFlag

// One token: its type, position, text and value. The text lives in the token's own
// buffer (256 bytes inside the object, on the heap beyond), NUL-terminated once the token
// is complete; a token without text reads as "". Copies copy the text into their own
// buffer.
class Token {
public:
    static constexpr i32 kInlineText = 256;

    Token() = default;
    Token(const Token& o) { CopyFrom(o); }
    Token& operator=(const Token& o) {
        if (this != &o)
            CopyFrom(o);
        return *this;
    }

    // Type none, no text, value and flags 0, no message; position and source stay.
    void Reset();
    void AppendChar(char c) {
        m_buffer.PushBack(c);
        ++m_textLength;
    }
    void AppendCString(const char* text);
    // NUL-terminates the text and makes it the token's text.
    void Terminate();

    // A string literal with that text, or an integer literal with that value.
    static Token FromCString(const char* text);
    static Token FromInteger(u64 value);

    i32 Type() const { return m_type; }
    u32 Line() const { return m_line; }
    u32 Column() const { return m_column; }
    const String& Source() const { return m_source; }
    const char* Text() const { return m_text; }
    u32 TextLength() const { return m_textLength; }
    // Error tokens: the message, null for an error without one.
    const char* Message() const { return m_message; }
    u64 Value() const { return m_value; }
    // The value of a floating literal.
    double Double() const;
    u32 Flags() const { return m_flags; }

    bool IsKeyword() const { return m_type >= TokenType::kFirstKeyword; }
    bool IsIdentifierOrKeyword() const { return m_type == TokenType::kIdentifier || IsKeyword(); }
    bool IsWordOrLiteral() const {
        return m_type == TokenType::kIdentifier || m_type == TokenType::kString || m_type == TokenType::kChar ||
               IsKeyword();
    }
    // Lets a reader take keywords (and with the second form string and character
    // literals) as names: they become identifiers with the same text.
    void KeywordToIdentifier();
    void KeywordOrLiteralToIdentifier();

    // A printable form: integers and floats as numbers, identifiers and keywords as their
    // text, punctuators as written. False, appending nothing, for other types.
    bool AppendText(StringBuffer& out) const;
    // The written form of a punctuator type, or null.
    static const char* PunctuatorText(i32 type);

private:
    friend class Tokenizer;

    void CopyFrom(const Token& o);

    u32 m_column = 0;
    u32 m_line = 0;
    String m_source;
    i32 m_type = TokenType::kNone;
    u32 m_textLength = 0;
    const char* m_text = "";
    const char* m_message = nullptr;
    u64 m_value = 0;
    u32 m_flags = 0;
    // The text bytes without the terminator, which Terminate writes past the count.
    StackArray<char, kInlineText> m_buffer;
};
