// The backtracking search over a compiled graph.
//
// The stack holds (node, position) pairs; one entry stands for a run of positions of one
// node (first, first + stride, ..., last), so a greedy loop over single characters costs
// one entry. What a path has set (capture slots and the positions at which loop guards were
// entered) is written through a trail of old values; every entry remembers the trail length
// at its push, and popping it restores that state, so backtracking out of a group or a
// loop iteration undoes what it set. Entries are merged into runs only when they share
// that state.

#include <string.h>

#include "Core/Utf8.h"
#include "Text/Regex.h"
#include "Text/WordRule.h"

namespace {

constexpr i32 kMinForLength[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

// The code point at pos and its byte length; -1 and 0 at the end. A sequence that does
// not decode, or is not the shortest form of its code point, reads as "?".
TS_NOINLINE i32 DecodeSlow(const u8* text, i32 length, i32 pos, i32* size) {
    const char* p = reinterpret_cast<const char*>(text) + pos;
    const char* q = p;
    i32 c = Utf8::Decode(q, reinterpret_cast<const char*>(text) + length);
    i32 n = i32(q - p);
    if (n < 1)
        n = 1;
    if (c < 0 || c < kMinForLength[n])
        c = '?';
    *size = n;
    return c;
}

TS_FORCEINLINE i32 DecodeAt(const u8* text, i32 length, i32 pos, i32* size) {
    if (pos >= length) {
        *size = 0;
        return -1;
    }
    u8 b = text[pos];
    if (b < 0x80) {
        *size = 1;
        return b;
    }
    return DecodeSlow(text, length, pos, size);
}

TS_FORCEINLINE bool IsBreak(u8 b) { return b == '\r' || b == '\n'; }

TS_FORCEINLINE bool TestBit(const u32* bits, i32 c) { return (bits[c >> 5] >> (c & 31)) & 1; }

}  // namespace

bool Regex::Fail(const char* message) {
    if (!m_error)
        m_error = message;
    return false;
}

bool Regex::InSet(const Set& set, i32 c, bool fold) const {
    if (c < 128)
        return TestBit(fold ? set.folded : set.bits, c);
    return RegexRangesContain(m_ranges.Data() + set.firstRange, set.rangeCount, c);
}

// The first position at or after start where a match may begin; above length when there
// is none.
i32 Regex::NextCandidate(const u8* text, i32 length, i32 start) const {
    if (m_anchored)
        return start == 0 && m_startMarker == 0 ? 0 : length + 1;
    i32 n = m_prefix.Count();
    if (n > 0) {
        // The prefix starts with an ASCII byte or a lead byte, which always begin a code
        // point; no match can start before its first occurrence.
        const u8* prefix = reinterpret_cast<const u8*>(m_prefix.Data());
        i32 s = start;
        while (s <= length - n) {
            const void* hit = memchr(text + s, prefix[0], u64(length - n + 1 - s));
            if (!hit)
                break;
            i32 h = i32(static_cast<const u8*>(hit) - text);
            if (memcmp(text + h + 1, prefix + 1, u64(n - 1)) == 0)
                return h;
            s = h + 1;
        }
        return length + 1;
    }
    if (!m_useFirst)
        return start;
    // No match is empty here, so the end of the text is no candidate.
    i32 s = start;
    while (s < length) {
        u8 b = text[s];
        if (b < 0x80) {
            if (TestBit(m_first, b))
                return s;
            ++s;
            continue;
        }
        if (m_firstHigh)
            return s;
        i32 size;
        DecodeAt(text, length, s, &size);
        s += size;
    }
    return length + 1;
}

// One start position: 1 with *end set on a match, 0 when none starts here, -1 when a
// limit stopped the search. The trail is unwound on the way out, so captures and guards
// are back to unset for the next attempt.
i32 Regex::Attempt(const u8* text, i32 length, i32 start, i32* end) {
    if (m_stack.Count() < 64)
        m_stack.Resize(64);
    if (m_trail.Count() < 64)
        m_trail.Resize(64);
    Search s{m_stack.Data(), m_trail.Data(), 1, 0, m_budget};
    s.stack[0] = StackEntry{0, start, start, 0, 0};
    i32 result = 0;
    while (s.sp > 0) {
        i32 v;
        i32 pos;
        PopPosition(s, &v, &pos);
        if (--s.budget < 0) {
            Fail(RegexError::kTooComplex);
            result = -1;
            break;
        }
        const RegexNode& node = m_nodes[v];
        if (node.kind | node.group | node.partner) {
            Entered entered = EnterNode(s, v, &pos);
            if (entered == Entered::kCut)
                continue;
            if (entered == Entered::kAccepted) {
                *end = pos;
                result = 1;
                break;
            }
        }

        s.budget -= node.edgeCount;
        if (TS_UNLIKELY(s.sp > kStackLimit || s.tp > kTrailLimit)) {
            Fail(RegexError::kStackOverflow);
            result = -1;
            break;
        }
        if (TS_UNLIKELY(s.sp + node.edgeCount + 1 > m_stack.Count())) {
            m_stack.Resize((s.sp + node.edgeCount + 1) * 2);
            s.stack = m_stack.Data();
        }
        const i32 pushMark = s.tp;
        if (node.loop != RegexLoop::kNone)
            pos = TakeLoopRun(s, node, text, length, pos, pushMark);
        i32 size;
        const i32 c = DecodeAt(text, length, pos, &size);
        for (i32 e = node.firstEdge + node.edgeCount - 1; e >= node.firstEdge; --e) {
            const RegexEdge& edge = m_edges[e];
            i32 p;
            if (PassEdge(edge, node, c, size, text, length, pos, &p))
                PushPosition(s, v, edge.target, p, pushMark);
        }
    }
    while (s.tp > 0 && result <= 0) {
        --s.tp;
        *s.trail[s.tp].where = s.trail[s.tp].old;
    }
    m_trailUsed = result > 0 ? s.tp : 0;
    m_budget = s.budget;
    return result;
}

// Takes the last position of the top entry (the entry goes when it was its only one) and
// puts back what the trail recorded after the entry was pushed.
TS_FORCEINLINE void Regex::PopPosition(Search& s, i32* node, i32* pos) {
    StackEntry& top = s.stack[s.sp - 1];
    *node = top.node;
    *pos = top.last;
    const i32 mark = top.mark;
    if (top.last == top.first)
        --s.sp;
    else
        top.last -= top.stride;
    while (s.tp > mark) {
        --s.tp;
        *s.trail[s.tp].where = s.trail[s.tp].old;
    }
}

// Sets a word that backtracking must undo, recording its old value.
TS_FORCEINLINE void Regex::SetTrailed(Search& s, i32* where, i32 value) {
    if (*where == value)
        return;
    if (TS_UNLIKELY(s.tp == m_trail.Count())) {
        m_trail.Resize(s.tp * 2);
        s.trail = m_trail.Data();
    }
    s.trail[s.tp].where = where;
    s.trail[s.tp].old = *where;
    ++s.tp;
    *where = value;
}

// A node that ends an atomic region, guards a loop, opens or closes a group, accepts, or
// starts a region. *pos moves back to the region's start at the end of a lookahead.
TS_FORCEINLINE Regex::Entered Regex::EnterNode(Search& s, i32 v, i32* pos) {
    RegexNode& node = m_nodes[v];
    if (node.partner != 0) {
        // The end of an atomic region: its first success cuts every other way through it,
        // which are the entries pushed since the region was entered. For a negative
        // lookahead that includes the way around it, so it fails.
        const RegexNode& regionStart = m_nodes[node.partner];
        if (s.sp > regionStart.height)
            s.sp = regionStart.height;
        if (node.kind & RegexKind::kNegLookaheadEnd)
            return Entered::kCut;
        if (node.kind & RegexKind::kLookaheadEnd)
            *pos = regionStart.last;
    }
    if (node.kind & RegexKind::kLoopGuard)
        SetTrailed(s, &node.last, *pos);
    if (node.group < 0) {
        RegexCapture& c = m_captures[-node.group];
        SetTrailed(s, &c.pendingStart, *pos);
        SetTrailed(s, &c.pendingOpen, v);
    } else if (node.group > 0) {
        RegexCapture& c = m_captures[node.group];
        SetTrailed(s, &c.start, c.pendingStart);
        SetTrailed(s, &c.open, c.pendingOpen);
        SetTrailed(s, &c.end, *pos);
    }
    if (node.kind & RegexKind::kAccept)
        return Entered::kAccepted;
    if (node.kind & RegexKind::kRegionStart) {
        node.height = s.sp;
        node.last = *pos;
        // A trail entry of its own keeps the region's entries out of the runs below.
        if (TS_UNLIKELY(s.tp == m_trail.Count())) {
            m_trail.Resize(s.tp * 2);
            s.trail = m_trail.Data();
        }
        s.trail[s.tp].where = &m_scratchWord;
        s.trail[s.tp].old = 0;
        ++s.tp;
    }
    return Entered::kGoOn;
}

// A greedy loop over one class takes its ASCII run at once and returns the position after
// it. The ways out of it at each position of the run are one stack run, as the steps would
// have left them, unless nothing after the loop can start inside the class.
TS_FORCEINLINE i32 Regex::TakeLoopRun(Search& s, const RegexNode& node, const u8* text, i32 length, i32 pos,
                                      i32 pushMark) {
    const RegexEdge* edges = m_edges.Data();
    const Set& set = m_sets[edges[node.firstEdge].set];
    const u32* bits = (node.flags & kIgnoreCase) ? set.folded : set.bits;
    i32 q = pos;
    while (q < length && text[q] < 0x80 && TestBit(bits, text[q]))
        ++q;
    if (q == pos)
        return pos;
    s.budget -= ((q - pos) >> 3) + 1;  // a byte here costs far less than a step
    if (node.loop == RegexLoop::kGreedy) {
        StackEntry& run = s.stack[s.sp++];
        run.node = edges[node.firstEdge + 1].target;
        run.first = pos;
        run.last = q - 1;
        run.stride = q - 1 > pos ? 1 : 0;
        run.mark = pushMark;
    }
    return q;
}

// Whether the edge can be taken at pos, where c (of size bytes) starts; *next is the
// position it leads to. An edge without ranges is taken as it is.
TS_FORCEINLINE bool Regex::PassEdge(const RegexEdge& edge, const RegexNode& node, i32 c, i32 size, const u8* text,
                                    i32 length, i32 pos, i32* next) const {
    *next = pos;
    if (edge.rangeCount == 0)
        return true;
    if (edge.set >= 0) {
        const Set& set = m_sets[edge.set];
        const bool fold = (node.flags & kIgnoreCase) != 0;
        if (c < 128 ? (c < 0 || !TestBit(fold ? set.folded : set.bits, c)) : !InSet(set, c, fold))
            return false;
        *next = pos + size;
        return true;
    }
    return PassCode(m_ranges[edge.firstRange].lo, node, text, length, pos, next);
}

// The anchors, boundaries, line break and back-references an edge can carry as its code.
bool Regex::PassCode(i32 code, const RegexNode& node, const u8* text, i32 length, i32 pos, i32* next) const {
    switch (code) {
    case RegexCode::kCaret:
        return pos == m_startMarker || ((node.flags & kMultiLine) && pos > 0 && IsBreak(text[pos - 1]) &&
                                        (pos == length || !IsBreak(text[pos])));
    case RegexCode::kStartOfText:
        return pos == m_startMarker;
    case RegexCode::kDollar:
        return pos == length ||
               ((node.flags & kMultiLine) && IsBreak(text[pos]) && (pos == 0 || !IsBreak(text[pos - 1])));
    case RegexCode::kEndOfText:
        return pos == length;
    case RegexCode::kEndBeforeBreak:
        return pos == length || (length - pos == 1 && IsBreak(text[pos])) ||
               (length - pos == 2 && text[pos] == '\r' && text[pos + 1] == '\n');
    case RegexCode::kWordBoundary:
    case RegexCode::kNotWordBoundary: {
        // A byte from 128 up belongs to a code point beyond ASCII, never a word character.
        bool before = pos > 0 && WordRule::IsAsciiWordChar(text[pos - 1]);
        bool at = pos < length && WordRule::IsAsciiWordChar(text[pos]);
        return (before != at) == (code == RegexCode::kWordBoundary);
    }
    case RegexCode::kLineBreak:
        if (pos >= length || !IsBreak(text[pos]))
            return false;
        *next = pos + (text[pos] == '\r' && pos + 1 < length && text[pos + 1] == '\n' ? 2 : 1);
        return true;
    default: {
        const i32 k = RegexCode::kBackrefBase - code;
        const RegexCapture* captures = m_captures.Data();
        if (k >= m_captures.Count() || captures[k].end < 0 || captures[k].start > captures[k].end)
            return false;
        i32 span = captures[k].end - captures[k].start;
        if (span > length - pos || (span != 0 && memcmp(text + captures[k].start, text + pos, u64(span)) != 0))
            return false;
        *next = pos + span;
        return true;
    }
    }
}

// Pushes the target at p, as one more position of the top run when it continues it.
TS_FORCEINLINE void Regex::PushPosition(Search& s, i32 v, i32 t, i32 p, i32 pushMark) {
    const RegexNode& target = m_nodes[t];
    // A guarded loop is not entered again where the current path last entered it: that
    // iteration consumed nothing.
    if ((target.kind & RegexKind::kLoopGuard) && t <= v && target.last == p)
        return;
    if (s.sp > 0 && !(target.kind & RegexKind::kStructural)) {
        StackEntry& run = s.stack[s.sp - 1];
        if (run.node == t && run.mark == pushMark) {
            if (p == run.last)
                return;
            if (run.stride == 0 || p - run.last == run.stride) {
                run.stride = p - run.last;
                run.last = p;
                return;
            }
        }
    }
    StackEntry& fresh = s.stack[s.sp++];
    fresh.node = t;
    fresh.first = p;
    fresh.last = p;
    fresh.stride = 0;
    fresh.mark = pushMark;
}

// Puts back what the trail records, down to nothing.
void Regex::UnwindTrail() {
    for (i32 tp = m_trailUsed; tp > 0;) {
        --tp;
        *m_trail[tp].where = m_trail[tp].old;
    }
    m_trailUsed = 0;
}

RegexOutcome Regex::Match(const u8* text, i32 length, RegexResult& result, bool atLineStart) {
    result.matches.Resize(0);
    result.spans.Resize(0);
    if (m_nodes.Count() == 0)
        return RegexOutcome::NotFound;
    if (length <= 0 || !text) {
        static const u8 kEmpty[1] = {0};
        text = kEmpty;
        length = 0;
    }
    m_startMarker = atLineStart ? 0 : -1;
    m_budget = kBudgetBase + kBudgetPerByte * i64(length);
    m_trailUsed = 0;
    for (RegexCapture& c : m_captures)
        c = RegexCapture{-1, -1, -1, -1, -1};
    for (i32 g : m_guards)
        m_nodes[g].last = -1;

    const bool global = (m_flags & kGlobal) != 0;
    const i32 slots = m_captures.Count();
    bool found = false;
    i32 requiredAt = -1;
    i32 start = 0;
    for (;;) {
        start = NextCandidate(text, length, start);
        if (start > length)
            break;
        if (m_required >= 0 && requiredAt < start) {
            const void* r = memchr(text + start, m_required, u64(length - start));
            if (!r)
                break;
            requiredAt = i32(static_cast<const u8*>(r) - text);
        }
        i32 end = start;
        i32 r;
        if (m_literal) {
            end = start + m_prefix.Count();
            r = 1;
        } else {
            r = Attempt(text, length, start, &end);
        }
        if (r < 0)
            return RegexOutcome::Failed;
        if (r > 0) {
            found = true;
            result.matches.PushBack(u64(u32(result.spans.Count())) | (u64(u32(slots)) << 32));
            result.spans.PushBack(u64(u32(start)) | (u64(u32(end)) << 32));
            for (i32 k = 1; k < slots; ++k) {
                const RegexCapture& c = m_captures[k];
                i32 s = c.end >= 0 ? c.start : -1;
                result.spans.PushBack(u64(u32(s)) | (u64(u32(c.end)) << 32));
            }
            // The trail still holds the match's captures.
            UnwindTrail();
            if (!global)
                return RegexOutcome::Found;
            if (end != start) {
                start = end;
                continue;
            }
        }
        if (start >= length)
            break;
        // After an empty match the next position starts a search of its own; after a
        // failed attempt a pattern that begins with .* can only match further on from the
        // next line start.
        if (r == 0 && m_dotStarStart == kSearchStartOnly)
            break;
        if (r == 0 && m_dotStarStart == kLineStarts) {
            // On to just after the next line break.
            while (start < length && !IsBreak(text[start]))
                ++start;
            if (start >= length)
                break;
            ++start;
            continue;
        }
        i32 size;
        DecodeAt(text, length, start, &size);
        start += size;
    }
    return found ? RegexOutcome::Found : RegexOutcome::NotFound;
}
