/*
 * Builds, copies and prints tokens. Characters gather in the token's own buffer, and Terminate
 * must follow the last append, since only then does m_text point at them. Printing picks its
 * source by type: m_value for numbers, m_text for names, the punctuator table for the rest.
 */
#include "Text/Token.h"

#include <string.h>

#include "Core/StringBuffer.h"

namespace {

// Written forms of the punctuators 7-66; 20 has none.
const char* const kPunctuators[] = {
    ".",  "..", ".*", "...", ":",   "::",   ";",   "{",  "}",  "[",  "]",  "(",   ")",   nullptr, ",",  "+",
    "+=", "++", "-",  "-=",  "--",  "->",   "->*", "*",  "*=", "/",  "/=", "%",   "%=",  "<<",    "<<=", ">>",
    ">>=", ">>>", ">>>=", "&", "&=", "&&", "|",   "|=", "||", "^",  "^=", "!",   "~",   "?",     "=",   "==",
    "!=", "===", "!==", "<", "<=",  ">",    ">=",  "<=>", "<->", "#", ":=", "=>",
};
static_assert(sizeof(kPunctuators) / sizeof(kPunctuators[0]) == TokenType::kLastPunctuator - TokenType::kDot + 1);

}  // namespace

void Token::Reset() {
    m_type = TokenType::kNone;
    m_textLength = 0;
    m_text = "";
    m_message = nullptr;
    m_value = 0;
    m_flags = 0;
    m_buffer.Resize(0);
}

void Token::AppendCString(const char* text) {
    for (; *text; ++text)
        AppendChar(*text);
}

// The NUL is not counted in the buffer, so a later append overwrites it and may move the data;
// Terminate has to run again then.
void Token::Terminate() {
    m_buffer.Reserve(i32(m_textLength) + 1);
    m_buffer.Data()[m_textLength] = 0;
    m_text = m_buffer.Data();
}

Token Token::FromCString(const char* text) {
    Token t;
    t.m_type = TokenType::kString;
    t.AppendCString(text);
    t.Terminate();
    return t;
}

Token Token::FromInteger(u64 value) {
    Token t;
    t.m_type = TokenType::kInteger;
    t.m_value = value;
    return t;
}

// Copies the bits: 0x3FF0000000000000 gives 1.0, where a cast would convert the integer
// numerically.
double Token::Double() const {
    double d;
    memcpy(&d, &m_value, sizeof(d));
    return d;
}

// Operator words such as "and" carry punctuator numbers below 67, so they stay as they are.
void Token::KeywordToIdentifier() {
    if (IsKeyword())
        m_type = TokenType::kIdentifier;
}

void Token::KeywordOrLiteralToIdentifier() {
    if (IsWordOrLiteral())
        m_type = TokenType::kIdentifier;
}

const char* Token::PunctuatorText(i32 type) {
    if (type < TokenType::kDot || type > TokenType::kLastPunctuator)
        return nullptr;
    // Type 29 reads entry 22, "->*".
    return kPunctuators[type - TokenType::kDot];
}

bool Token::AppendText(StringBuffer& out) const {
    if (m_type == TokenType::kInteger) {
        out.AppendFormat("%llu", static_cast<unsigned long long>(m_value));
        return true;
    }
    if (m_type == TokenType::kFloat) {
        out.AppendFormat("%g", Double());
        return true;
    }
    if (IsIdentifierOrKeyword()) {
        out.Append(m_text, i32(m_textLength));
        return true;
    }
    const char* written = PunctuatorText(m_type);
    if (!written)
        return false;
    out.Append(written);
    return true;
}

void Token::CopyFrom(const Token& o) {
    m_column = o.m_column;
    m_line = o.m_line;
    if (!m_source.Equals(o.m_source))
        m_source = o.m_source;
    m_type = o.m_type;
    m_textLength = o.m_textLength;
    m_message = o.m_message;
    m_value = o.m_value;
    m_flags = o.m_flags;
    m_buffer.Resize(i32(o.m_textLength));
    if (o.m_textLength)
        memcpy(m_buffer.Data(), o.m_buffer.Data(), o.m_textLength);
    // Copying the pointer would tie this token to the other one's buffer, so the text is
    // terminated again here and m_text set to the own copy.
    if (o.m_text == o.m_buffer.Data())
        Terminate();
    else
        m_text = "";
}
