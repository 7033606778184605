/*
 * Turns a line's bytes into runs of syntax classes, where a class may be known only after its run
 * has ended. HighlightLine loads the carried state, feeds each byte and fills runs backwards.
 * TrackBracket keeps its depth and flags in that same state, so they survive line ends.
 */
#include "Text/SyntaxHighlighter.h"

namespace {

// Entries must stay in the order of the SyntaxClass values, which index them.
const char* const kClassNames[SyntaxClass::kCount] = {
    "syntax_default", "syntax_invalid",   "syntax_comment",    "syntax_punct",           "syntax_ident",
    "syntax_keyword", "syntax_string",    "syntax_number",     "syntax_keyword2",        "syntax_directive",
    "syntax_function", "syntax_keyword3", "syntax_dirkeyword", "syntax_function_global", "syntax_selected",
};

}  // namespace

const char* SyntaxColorClassName(u32 index) { return index < SyntaxClass::kCount ? kClassNames[index] : nullptr; }

void SyntaxHighlighter::BeginLine(const SyntaxLineState& state) { m_state = state; }

// For "abc", c answers class 0 for a and b; the closing feed then colours c.
u32 SyntaxHighlighter::Feed(i32, i32 next, i32) { return next != 0 ? kSyntaxUndecided : SyntaxClass::kDefault; }

u32 SyntaxHighlighter::TrackBracket(i32 c) {
    u32& flags = m_state.flags;
    u32& depth = m_state.tracker;
    switch (c) {
    case ')':
        flags |= kFlagAfterParen;
        break;
    case '{':
        if (depth == 0 && !(flags & (kFlagAfterParen | kFlagEnum)))
            flags &= ~kDeclarationFlags;
        else
            ++depth;
        break;
    case '}':
        // An uncounted scope's "}" arrives at depth 0; decrementing there would wrap the unsigned
        // depth.
        if (depth > 0)
            --depth;
        break;
    case ';':
        flags &= ~kDeclarationFlags;
        break;
    case ':':
        if ((flags & kFlagAfterParen) && depth == 0)
            flags |= kFlagInitList;
        break;
    default:
        flags &= ~(kFlagAfterParen | (1u << 3));
        break;
    }
    return depth;
}

void SyntaxHighlighter::HighlightLine(const SyntaxLineState& start, u32 startClass, const char* text, i32 length,
                                     u8* classes) {
    BeginLine(start);
    m_pending = startClass;
    const signed char* s = reinterpret_cast<const signed char*>(text);
    i32 decided = 0;
    for (i32 j = 0; j < length; ++j) {
        i32 next = j + 1 < length ? s[j + 1] : 0;
        i32 next2 = j + 2 < length ? s[j + 2] : 0;
        u32 k = Feed(s[j], next, next2);
        if (k != kSyntaxUndecided) {
            // Without an output array the feeding still runs, to advance the state.
            if (classes) {
                for (i32 i = decided; i < j; ++i)
                    classes[i] = u8(k);
            }
            // Byte j starts the next run: an answer at j = 3 colours bytes 0 to 2 only.
            decided = j;
        }
    }
    u32 k = Feed(10, 0, 0);
    if (k == kSyntaxUndecided)
        k = m_pending;
    if (classes) {
        for (i32 i = decided; i < length; ++i)
            classes[i] = u8(k);
    }
}
