#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

// Regular expressions: a compiler from a UTF-8 pattern to a graph of nodes joined by
// edges that carry code-point ranges, and a backtracking matcher over UTF-8 text.
//
// Syntax: a Perl-like subset. Alternation; groups (capturing, named, non-capturing,
// atomic, lookahead, inline modifiers, comments); greedy, lazy and possessive quantifiers
// and counted repetition; classes with POSIX and property names; backreferences by
// number, relative number and name; anchors and word boundaries. No lookbehind. The class
// escapes and names (\w, \d, \s, \p{..}, [:alpha:], ...) and word boundaries are ASCII-only;
// everything else works on code points. Under case folding (i) a code point written in the
// pattern, alone or in a class, matches every code point that folds as it does
// (Text/CaseFold.h: "σ" matches "Σ" and "ς", "k" KELVIN SIGN); the class escapes and names
// add only the other case of their ASCII letters, and a backreference matches only the very
// text it refers to.
//
// Compile returns false on any error and leaves the record empty; the message (one of
// the texts in RegexError) is kept until TakeError, and only the first error is kept.
// A compiled graph is bounded (kMaxNodes, kMaxEdges): larger ones fail with
// "pattern too large".
//
// Match searches the whole text with one budget of work for the call (kBudgetBase +
// kBudgetPerByte * length units; a unit is a step or an edge tried, a few nanoseconds) and
// a bound on its backtracking stack. Running out of either ends the call with
// RegexOutcome::Failed and stores "pattern too complex" or "stack overflow"; the matches
// found before that stay in the result.
//
// Text positions are byte offsets and always code-point boundaries. A byte sequence that
// is not the shortest UTF-8 form of a code point reads as "?".
//
// A Regex is used by one thread at a time: Match keeps its search state in the record.

// Code points lo..hi, or (lo = hi = a negative code) a zero-width test or a reference.
struct RegexRange {
    i32 lo;
    i32 hi;
};

// Whether c lies in one of count ranges sorted and apart (as a class keeps them).
inline bool RegexRangesContain(const RegexRange* r, i32 count, i32 c) {
    i32 lo = 0;
    i32 hi = count - 1;
    while (lo <= hi) {
        const i32 mid = (lo + hi) >> 1;
        if (c < r[mid].lo)
            hi = mid - 1;
        else if (c > r[mid].hi)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

namespace RegexCode {
constexpr i32 kDollar = -2;          // $
constexpr i32 kEndOfText = -3;       // \z
constexpr i32 kEndBeforeBreak = -4;  // \Z
constexpr i32 kCaret = -5;           // ^
constexpr i32 kStartOfText = -6;     // \A
constexpr i32 kWordBoundary = -9;    // \b
constexpr i32 kNotWordBoundary = -10;  // \B
constexpr i32 kLineBreak = -11;      // \R, consumes the break
constexpr i32 kBackrefBase = -12;    // -12 - k: backreference to group k
}  // namespace RegexCode

// Edges of a node are consecutive and tried in order. rangeCount 0: an ε edge.
struct RegexEdge {
    i32 firstRange;
    i32 rangeCount;
    i32 target;
    i32 set;  // index of the edge's class in the matcher's set table, -1 for other edges
};

namespace RegexKind {
constexpr u8 kAccept = 1;
constexpr u8 kStructural = 2;        // kept through simplification, never merged into a run
constexpr u8 kLookaheadEnd = 4;      // positive
constexpr u8 kNegLookaheadEnd = 8;
constexpr u8 kLoopGuard = 16;        // a loop whose body can match empty returns here
constexpr u8 kLookaheadStart = 32;
constexpr u8 kRegionStart = 64;      // entry of an atomic region (atomic group, lookahead, possessive repetition)
}  // namespace RegexKind

struct RegexNode {
    i32 firstEdge;
    i32 edgeCount;
    i32 group;    // -k opens capturing group k, +k closes it, 0 otherwise
    i32 partner;  // on the end node of an atomic region: its start node; else 0
    u16 flags;    // flags in force where the node was made (the matcher reads i and m)
    u8 kind;      // RegexKind bits
    u8 mark;      // scratch for graph walks, 0 outside them
    u8 loop;      // RegexLoop: a greedy loop over one class that the matcher runs in one go
    i32 last;     // position of the node's last expansion on the current path, -1 = none
    i32 height;   // on a region start: the stack height when it was last expanded
};

// A node whose edges are a class edge back to itself and an ε edge out: X* and X+ over a
// single class, greedy.
namespace RegexLoop {
constexpr u8 kNone = 0;
constexpr u8 kGreedy = 1;
// Nothing after the loop can begin with a member of the class, so only the longest run of
// it can lead to a match: the loop never gives back.
constexpr u8 kNoGiveBack = 2;
}  // namespace RegexLoop

// start, end: the group's span, end = -1 while the group is unset; pending: where the
// group was last opened.
struct RegexCapture {
    i32 start;
    i32 end;
    i32 open;
    i32 pendingStart;
    i32 pendingOpen;
};

struct RegexGroupName {
    const char* name;  // inside the pattern copy
    u32 length;
    u32 group;
};

// Matches of one Match call. Each match is a run of spans: span 0 the whole match, span k
// group k; a group that did not take part has start = end = -1.
struct RegexResult {
    Array<u64> matches;  // low 32 bits: index of the first span; high 32 bits: span count
    Array<u64> spans;    // low 32 bits: start; high 32 bits: end (i32 byte positions)

    i32 MatchCount() const { return matches.Count(); }
    i32 SpanCount(i32 match) const { return i32(matches[match] >> 32); }
    i32 Start(i32 match, i32 group) const { return i32(u32(spans[i32(u32(matches[match])) + group])); }
    i32 End(i32 match, i32 group) const { return i32(u32(spans[i32(u32(matches[match])) + group] >> 32)); }
};

enum class RegexOutcome : i32 {
    NotFound = 0,
    Found = 1,
    Failed = -1,  // the search gave up: TakeError says why
};

// The error texts.
namespace RegexError {
constexpr const char* kNestingTooDeep = "expression nesting too deep";
constexpr const char* kUnexpectedSymbol = "unexpected symbol";
constexpr const char* kExpectedParen = "expected `)`";
constexpr const char* kInvalidGroupModifier = "invalid group modifier";
constexpr const char* kLookbehind = "lookbehind not supported";
constexpr const char* kEmptyName = "empty name";
constexpr const char* kRedefinedName = "redefinition of named group";
constexpr const char* kUnparsedTokens = "unparsed tokens";
constexpr const char* kCharsetEnd = "unexpected end of charset";
constexpr const char* kEmptyCharset = "empty charset";
constexpr const char* kRangeOpen = "char range open";
constexpr const char* kCharsetInRange = "can't combine charset with char range";
constexpr const char* kBadEscape = "can't parse escape";
constexpr const char* kInvalidGroup = "invalid capturing group";
constexpr const char* kNoDigits = "no digits";
constexpr const char* kUnclosedBrace = "unclosed brace";
constexpr const char* kNameNotFound = "named group not found";
constexpr const char* kInvalidGroupIndex = "invalid group index";
constexpr const char* kExpectedNumber = "expected a number";
constexpr const char* kExpectedBrace = "expected `}'";
constexpr const char* kBadRange = "bad numeric range";
constexpr const char* kRangeTooBig = "numeric range too big";
constexpr const char* kPropertyNotFound = "property not found";
constexpr const char* kInternalCharset = "invalid internal chset";
constexpr const char* kTooLarge = "pattern too large";
constexpr const char* kStackOverflow = "stack overflow";
constexpr const char* kTooComplex = "pattern too complex";
}  // namespace RegexError

class Regex {
public:
    // Flag letters of Compile and of inline modifiers.
    static constexpr u32 kGlobal = 1;        // g: every match, not only the first
    static constexpr u32 kIgnoreCase = 2;    // i: case folding
    static constexpr u32 kMultiLine = 4;     // m: ^ and $ also at line breaks
    static constexpr u32 kDotAll = 8;        // s: . matches CR and LF too
    static constexpr u32 kExtended = 16;     // x: white space and # comments ignored
    static constexpr u32 kUnicodeSpace = 32;  // u: \s includes the Unicode spaces

    static constexpr i32 kMaxNesting = 512;
    static constexpr i32 kMaxRepeat = 100;  // largest finite upper bound of {n,m}
    static constexpr i32 kUnbounded = 0x7ffffffe;
    static constexpr i32 kMaxNodes = 100000;
    static constexpr i32 kMaxEdges = 200000;
    static constexpr i32 kStackLimit = 100000;
    static constexpr i32 kTrailLimit = 1000000;
    static constexpr i64 kBudgetBase = 1000000;
    static constexpr i64 kBudgetPerByte = 100;

    Regex() = default;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Compiles the pattern with the flag letters g, i, m, s, u, x (others are ignored).
    // A stored error is not cleared.
    bool Compile(StringView pattern, const char* flagLetters, i32 letterCount);
    // The stored error message (null when none); clears it.
    const char* TakeError();
    // Back to empty; the error stays.
    void Reset();

    // Searches text[0, length). atLineStart: the text begins a line, so ^ and \A may
    // match at position 0. Empties result, then records the first match, or with the g
    // flag every non-overlapping match (after an empty match the search moves on by one
    // code point).
    RegexOutcome Match(const u8* text, i32 length, RegexResult& result, bool atLineStart);

    bool IsCompiled() const { return m_nodes.Count() > 0; }
    i32 GetGroupCount() const { return i32(m_groupCount); }
    // The group number of a named group, or -1.
    i32 FindGroup(StringView name) const;

private:
    friend class RegexCompiler;

    struct StackEntry {
        i32 node;
        i32 first;
        i32 last;
        i32 stride;
        i32 mark;  // trail length when the positions were pushed
    };
    struct TrailEntry {
        i32* where;
        i32 old;
    };
    // A class edge's members: bitmaps of the ASCII code points (exact and with the other
    // case added) and, for code points from 128 up, the edge's ranges.
    struct Set {
        u32 bits[4];
        u32 folded[4];
        i32 firstRange;
        i32 rangeCount;
    };

    // One attempt's working state: the stack and the trail (m_stack and m_trail, whose
    // counts serve as capacities) with the entries in use, and the step budget.
    struct Search {
        StackEntry* stack;
        TrailEntry* trail;
        i32 sp;
        i32 tp;
        i64 budget;
    };
    // What entering a node with a group, a guard or a region role leaves to do.
    enum class Entered { kGoOn, kCut, kAccepted };

    void Clear();
    i32 Attempt(const u8* text, i32 length, i32 start, i32* end);
    // Attempt's steps (RegexMatcher.cpp).
    void PopPosition(Search& s, i32* node, i32* pos);
    void SetTrailed(Search& s, i32* where, i32 value);
    Entered EnterNode(Search& s, i32 v, i32* pos);
    i32 TakeLoopRun(Search& s, const RegexNode& node, const u8* text, i32 length, i32 pos, i32 pushMark);
    bool PassEdge(const RegexEdge& edge, const RegexNode& node, i32 c, i32 size, const u8* text, i32 length, i32 pos,
                  i32* next) const;
    bool PassCode(i32 code, const RegexNode& node, const u8* text, i32 length, i32 pos, i32* next) const;
    void PushPosition(Search& s, i32 v, i32 target, i32 p, i32 pushMark);
    i32 NextCandidate(const u8* text, i32 length, i32 start) const;
    bool InSet(const Set& set, i32 c, bool fold) const;
    void UnwindTrail();
    bool Fail(const char* message);

    Array<RegexRange> m_ranges;
    Array<RegexEdge> m_edges;
    Array<RegexNode> m_nodes;
    Array<RegexCapture> m_captures;
    Array<RegexGroupName> m_names;
    String m_pattern;
    const char* m_error = nullptr;
    u32 m_groupCount = 0;
    u32 m_flags = 0;
    u32 m_currentFlags = 0;
    Array<StackEntry> m_stack;
    i32 m_startMarker = 0;

    // Matcher state and what the compiler derives for it.
    Array<TrailEntry> m_trail;
    i32 m_trailUsed = 0;  // entries still to unwind after a match
    Array<Set> m_sets;
    Array<i32> m_guards;   // nodes with kLoopGuard
    i32 m_scratchWord = 0;  // target of trail entries that only mark a boundary
    i64 m_budget = 0;
    // Where a match can start: an ASCII bitmap of first code points, and whether a code
    // point from 128 up (or an undecodable sequence) can start one. Off when a match may be
    // empty or begin inside a lookahead.
    bool m_useFirst = false;
    bool m_firstHigh = false;
    u32 m_first[4] = {};
    // Every match begins at position 0 (a leading ^ or \A outside multi-line mode).
    bool m_anchored = false;
    // A pattern that begins with .* matches from some start inside a line only if it
    // matches from the start of that line (or of the search): only those are tried. With s
    // the dot crosses lines, so only the search start is.
    enum DotStarStart : u8 { kAnyStart, kLineStarts, kSearchStartOnly };
    DotStarStart m_dotStarStart = kAnyStart;
    // Bytes every match begins with, and whether they are the whole pattern.
    Array<char> m_prefix;
    bool m_literal = false;
    // A byte every match contains, -1 when none is known.
    i32 m_required = -1;
};
