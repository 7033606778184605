#pragma once

// The compiler's working state, shared by the parser (RegexCompiler.cpp) and the graph
// finishing passes (RegexGraph.cpp). Internal to the Text module.
//
// A fragment is the run of nodes [first, last] made for one piece of the pattern: first
// is its entry, last its exit, and nothing else is made between them, so a fragment can be
// copied as a block. While parsing, each node keeps its edges as a linked list in a shared
// pool, so that an edge can be put in front of or behind the others.

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/Utf8.h"
#include "Text/Regex.h"

namespace RegexBuild {

constexpr i32 kMaxCodePoint = 0x7fffffff;
constexpr i32 kNone = -2;  // a piece that makes no node (inline modifiers, comments)

struct Fragment {
    i32 first;
    i32 last;
};

struct BuildNode {
    i32 head;  // first edge of the node's list, -1 when none
    i32 tail;
    i32 group;
    i32 partner;
    u16 flags;
    u8 kind;
};

struct BuildEdge {
    i32 firstRange;
    i32 rangeCount;
    i32 target;
    i32 next;
};

}  // namespace RegexBuild

class RegexCompiler {
    using Fragment = RegexBuild::Fragment;
    using BuildNode = RegexBuild::BuildNode;
    using BuildEdge = RegexBuild::BuildEdge;

public:
    explicit RegexCompiler(Regex& re) : m_re(re) {}

    bool Run();

private:
    // Escape results.
    enum EscapeKind { kCodePoint, kClass, kSpecial, kFailed };
    struct Escape {
        EscapeKind kind;
        i32 value;  // the code point, or the special code
    };

    Fragment Failure(const char* message) {
        Fail(message);
        return Fragment{-1, -1};
    }
    void Fail(const char* message) {
        if (m_internal)
            message = RegexError::kInternalCharset;
        if (message && !m_re.m_error)
            m_re.m_error = message;
        m_failed = true;
    }

    // Reading
    bool AtEnd() const { return m_p >= m_end; }
    i32 PeekByte(i32 ahead) const { return m_end - m_p > ahead ? u8(m_p[ahead]) : -1; }
    i32 Next() {
        if (m_p >= m_end)
            return -1;
        return Utf8::Decode(m_p, m_end);
    }
    bool Accept(i32 c) {
        if (PeekByte(0) != c)
            return false;
        ++m_p;
        return true;
    }
    void SkipExtended();
    i32 ReadNumber(bool* overflow);
    i32 ReadDigits(i32 base, i32 maxDigits, bool braced, bool inClass);

    // Building
    i32 NewNode(u16 flags);
    i32 NewNode() { return NewNode(u16(m_re.m_currentFlags)); }
    bool AddEdge(i32 from, i32 firstRange, i32 rangeCount, i32 target, bool front);
    bool AddEpsilon(i32 from, i32 to, bool front) { return AddEdge(from, 0, 0, to, front); }
    i32 AddRanges(const RegexRange* ranges, i32 count);
    Fragment Atom(const RegexRange* ranges, i32 count);
    Fragment Special(i32 code) {
        RegexRange r{code, code};
        return Atom(&r, 1);
    }
    Fragment Literal(i32 c);
    bool CopyFragment(Fragment f, i32 offset);
    i32 InsertNodeBefore(Fragment& f);

    // Classes
    bool ParseClassText(const char* text, Array<RegexRange>& out);
    bool AddNamedClass(const char* text, bool complement, Array<RegexRange>& out);
    bool ParseCharset(Array<RegexRange>& out);
    static void Normalize(Array<RegexRange>& ranges, bool complement);
    static void AddFoldedCases(Array<RegexRange>& ranges);
    bool ParsePosixName(Array<RegexRange>& out, bool* found);
    const char* PropertyText(bool* ok);

    // Escapes
    Escape ParseEscape(bool inClass, Array<RegexRange>& classOut);
    Escape EscapeFailure(bool inClass, const char* message) {
        Fail(inClass ? RegexError::kBadEscape : message);
        return Escape{kFailed, 0};
    }
    Escape ParseBraceReference();
    Escape ParseNamedReference(i32 close);
    i32 FindName(const char* name, i32 length) const;

    // Atoms and groups
    Fragment ParseAlternation(i32 depth);
    Fragment ParseSequence(i32 depth);
    Fragment ParseAtom(i32 depth);
    Fragment ParseGroup(i32 depth);
    Fragment ParseQuantifier(Fragment atom);
    Fragment Repeat(Fragment f, i32 min, i32 max, bool lazy, bool possessive);
    bool ParseModifiers(u32* flags, i32* terminator);

    // Finishing
    bool Finish(i32 acceptNode);
    void Layout(const Array<i32>& order, const Array<i32>& newIndex);
    void DeriveSets();
    void DeriveLoopGuards();
    void DeriveSearchHints();
    void DeriveLoopShortcuts();
    void InlineEpsilons(bool backward);
    bool FirstCodePoints(i32 from, u32 first[4], bool* high, i32 limit);
    bool IsZeroWidth(const RegexEdge& e) const;

    struct RepeatInfo {
        i32 min;
        i32 max;
        bool possessive;
    };

    Regex& m_re;
    RepeatInfo m_repeat{1, 1, false};  // of the last quantifier read
    bool m_leadingDotStar = false;
    bool m_leadingDotAll = false;
    const char* m_p = nullptr;
    const char* m_end = nullptr;
    bool m_failed = false;
    bool m_internal = false;  // parsing one of the class tables
    Array<BuildNode> m_nodes;
    Array<BuildEdge> m_edges;
    HashMap<u64, i32> m_runs;  // hash of a range run -> its first index
    Array<RegexRange> m_scratch;
};
