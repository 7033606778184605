#pragma once

#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

// Syntax colour classes: the index into a theme's colours and flags. kSyntaxUndecided is
// not a class: a highlighter answers it while the token it reads goes on.
namespace SyntaxClass {
constexpr u32 kDefault = 0;
constexpr u32 kInvalid = 1;
constexpr u32 kComment = 2;
constexpr u32 kPunct = 3;
constexpr u32 kIdent = 4;
constexpr u32 kKeyword = 5;
constexpr u32 kString = 6;
constexpr u32 kNumber = 7;
constexpr u32 kKeyword2 = 8;
constexpr u32 kDirective = 9;
constexpr u32 kFunction = 10;
constexpr u32 kKeyword3 = 11;
constexpr u32 kDirKeyword = 12;
constexpr u32 kFunctionGlobal = 13;
constexpr u32 kSelected = 14;
constexpr u32 kCount = 15;
}  // namespace SyntaxClass

constexpr u32 kSyntaxUndecided = 15;

// "syntax_default" .. "syntax_selected" for 0-14 (also the theme keys and the GUI style
// names); null above 14.
const char* SyntaxColorClassName(u32 index);

// A highlighter's state between two lines; the code editor stores it with each line and
// hands it back at the start of the next one. Zero-initialised = the start of a text.
struct SyntaxLineState {
    String delimiter;  // pending closing delimiter of a raw or long string
    u32 state = 0;     // scanner state, 0 = between tokens
    u32 flags = 0;
    u32 counter = 0;   // position inside a delimiter being matched
    u32 depth = 0;     // nesting of block comments
    u32 tracker = 0;   // brace depth of the bracket tracker

    bool Equals(const SyntaxLineState& o) const {
        return state == o.state && flags == o.flags && counter == o.counter && depth == o.depth &&
               tracker == o.tracker && delimiter.Equals(o.delimiter);
    }
};

// The feeding protocol. For each line: BeginLine with the previous line's end state (the
// zero state for the first line) and SetPendingClass with the previous line's end class
// (0 for the first line); then Feed every byte with the two bytes after it, each as a
// signed byte widened to i32 (0 past the end of the line). An answer k other than
// kSyntaxUndecided gives class k to the bytes from the last decided position up to the
// byte before the one just fed. Last, Feed(10, 0, 0): its answer, or the pending class
// when it is kSyntaxUndecided, colours the rest of the line; GetState and PendingClass
// are then the line's end state and end class.
//
// This class itself is the plain highlighter: every line is one run of class 0.
class SyntaxHighlighter : public RefCounted {
public:
    // Bits of SyntaxLineState::flags the bracket tracker keeps.
    static constexpr u32 kFlagAfterParen = 1u << 0;      // ")" seen: "{" opens a body
    static constexpr u32 kFlagDeclarator = 1u << 1;      // after a declarator word
    static constexpr u32 kFlagInitList = 1u << 2;        // ":" after ")" at depth 0
    static constexpr u32 kFlagEnum = 1u << 4;            // after "enum": "{" opens a body
    static constexpr u32 kDeclarationFlags = 0x1Fu;      // bits 0-4; nothing sets bit 3 yet

    SyntaxHighlighter() = default;
    ~SyntaxHighlighter() override = default;

    virtual void BeginLine(const SyntaxLineState& state);
    virtual u32 Feed(i32 c, i32 next, i32 next2);
    // Brace and declaration tracking for one punctuation character; returns the brace
    // depth (SyntaxLineState::tracker). ")" marks a possible body; "{" opens one (depth + 1)
    // after ")" or "enum", while at depth 0 any other "{" (a namespace or type scope) only
    // ends the declaration; "}" closes one; ";" ends the declaration; ":" after ")" at depth
    // 0 marks an initialiser list; anything else drops the ")" mark. A function name at
    // depth 0 is a global one.
    virtual u32 TrackBracket(i32 c);

    const SyntaxLineState& GetState() const { return m_state; }
    u32 PendingClass() const { return m_pending; }
    void SetPendingClass(u32 c) { m_pending = c; }

    // Runs the protocol over one line of UTF-8 bytes from the given start: classes, when
    // not null, receives one class per byte (length bytes). Leaves the end state and end
    // class in the highlighter.
    void HighlightLine(const SyntaxLineState& start, u32 startClass, const char* text, i32 length, u8* classes);

protected:
    SyntaxLineState m_state;
    u32 m_pending = 0;
};
