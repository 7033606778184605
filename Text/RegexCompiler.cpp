// Pattern to graph: the parser. The graph passes that follow it are in RegexGraph.cpp.
//
// Sections:
//   Class tables       POSIX and property classes as class texts
//   Reading            code points of the pattern, numbers
//   Building           nodes, edges, shared range runs, copies of fragments
//   Classes            [...] and the class escapes
//   Escapes            \ sequences
//   Atoms and groups   one atom, groups, quantifiers, sequences, alternation
//   Regex              Compile and the other compile-side operations

#include "Text/RegexCompiler.h"

#include "Core/Ascii.h"
#include "Core/Sort.h"
#include "Core/Utf8.h"
#include "Text/CaseFold.h"

using namespace RegexBuild;

namespace {

// Turns a pattern into a graph of nodes by recursive descent. Regex::Compile empties the record,
// copies the pattern into it and starts a RegexCompiler, whose Run parses alternations of
// sequences of quantified atoms; a group leads back to the alternation one level deeper. Parse
// steps return a Fragment, the entry and exit of an unbroken run of node indices, because
// repetition copies and shifts whole runs. The steps share the cursor m_p, the flags in force and
// the group count. Named classes are tables in class syntax that go through the same class parser
// as the pattern.
struct NamedClass {
    const char* name;
    const char* text;  // members in class syntax, after the opening bracket
};

// ---------------------------------------------------------------------------------------
// Class tables

const NamedClass kPosixClasses[] = {
    {"alpha", "A-Za-z]"},
    {"alnum", "A-Za-z0-9]"},
    {"digit", "0-9]"},
    {"xdigit", "A-Fa-f0-9]"},
    {"upper", "A-Z]"},
    {"lower", "a-z]"},
    {"blank", " \\t]"},
    {"space", nullptr},  // the members of \s
    {"ascii", "\\x00-\\x7F]"},
    {"word", "A-Za-z0-9_]"},
    {"cntrl", "\\x00-\\x1F\\x7F]"},
    {"print", "\\x20-\\x7E]"},
    {"punct", "\\x21-\\x2F\\x3A-\\x40\\x5B-\\x60\\x7B-\\x7E]"},
    {"graph", "\\x20-\\x7E]"},
};

// Each text ends in "]" because ParseCharset stops there and ParseClassText insists that nothing
// follows. Names are compared whole and with their case, so "L" and "Lu" do not clash and the
// order of the rows does not matter.
const NamedClass kProperties[] = {
    {"C", "\\x00-\\x1F\\x7F]"},
    {"Z", "\\x20]"},
    {"P", "\\x21-\\x23\\x25-\\x2A\\x2C-\\x2F\\x3A\\x3B\\x3F\\x40\\x5B-\\x5D\\x5F\\x7B\\x7D]"},
    {"S", "\\x24\\x2B\\x3C-\\x3E\\x5E\\x60\\x7C\\x7E]"},
    {"N", "0-9]"},
    {"L", "A-Za-z]"},
    {"Cc", "\\x00-\\x1F\\x7F]"},
    {"Zs", "\\x20]"},
    {"Po", "\\x21-\\x23\\x25-\\x27\\x2A\\x2C\\x2E\\x2F\\x3A\\x3B\\x3F\\x40\\x5C]"},
    {"Sc", "\\x24]"},
    {"Ps", "\\x28\\x5B\\x7B]"},
    {"Pe", "\\x29\\x5D\\x7D]"},
    {"Sm", "\\x2B\\x3C-\\x3E\\x7C\\x7E]"},
    {"Pd", "\\x2D]"},
    {"Nd", "0-9]"},
    {"Lu", "A-Z]"},
    {"Sk", "\\x5E\\x60]"},
    {"Pc", "\\x5F]"},
    {"Ll", "a-z]"},
    {"Common", "\\x00-\\x40\\x5B-\\x60\\x7B-\\x7F]"},
    {"Latin", "A-Za-z]"},
};

// Members of the class escapes, in the same form as the tables above. \D, \W and \S have no text
// of their own: AddNamedClass complements the one of the lower-case letter.
const char* const kDigitText = "0-9]";
const char* const kWordText = "A-Za-z0-9_]";
const char* const kSpaceText = " \\f\\n\\r\\t\\v]";
const char* const kUnicodeSpaceText =
    " \\f\\n\\r\\t\\v\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]";
const char* const kLineBreakText = "\\r\\n]";

bool IsOctal(i32 c) { return c >= '0' && c <= '7'; }

// Orders by low end, then by high end. Normalize depends on ascending low ends: its single merging
// pass compares a range only with the last one it kept.
struct RangeLess {
    bool operator()(const RegexRange& a, const RegexRange& b) const {
        return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi;
    }
};
}  // namespace

// ---------------------------------------------------------------------------------------
// Reading

void RegexCompiler::SkipExtended() {
    // ParseSequence calls this before each piece and nothing calls it inside a class or between \Q
    // and \E, so white space and "#" stay literal there even with x.
    if (!(m_re.m_currentFlags & Regex::kExtended))
        return;
    for (;;) {
        i32 c = PeekByte(0);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++m_p;
        } else if (c == '#') {
            // Stops in front of the line break, which the next turn of the outer loop skips as
            // white space.
            while (!AtEnd() && *m_p != '\n' && *m_p != '\r')
                ++m_p;
        } else {
            return;
        }
    }
}

// Decimal digits; -1 when there are none. Values past the unbounded marker overflow.
i32 RegexCompiler::ReadNumber(bool* overflow) {
    if (!Ascii::IsDigit(PeekByte(0)))
        return -1;
    i64 v = 0;
    while (Ascii::IsDigit(PeekByte(0))) {
        v = v * 10 + (*m_p++ - '0');
        // Holding v at the marker keeps the next v * 10 far inside i64 however many digits follow.
        // The remaining digits are still consumed, so the caller finds the cursor at the "," or
        // "}".
        if (v >= Regex::kUnbounded) {
            *overflow = true;
            v = Regex::kUnbounded;
        }
    }
    return i32(v);
}

// The digits of \x, \u and \o: up to maxDigits bare, or up to 7 in braces directly closed
// by "}". -1 after a failure.
i32 RegexCompiler::ReadDigits(i32 base, i32 maxDigits, bool braced, bool inClass) {
    // Seven hexadecimal digits reach at most 0xFFFFFFF, so the result fits an i32 and cannot be
    // mistaken for -1. With an eighth digit the loop stops in front of it and the missing "}" is
    // reported.
    if (braced)
        maxDigits = 7;
    i64 v = 0;
    i32 n = 0;
    for (; n < maxDigits; ++n) {
        i32 c = PeekByte(0);
        i32 d = base == 16 ? Ascii::HexValue(c) : (IsOctal(c) ? c - '0' : -1);
        // A bare escape ends at the first character that is no digit of the base: "\x4g" gives 4
        // and leaves "g" to be parsed.
        if (d < 0)
            break;
        v = v * base + d;
        ++m_p;
    }
    if (n == 0) {
        EscapeFailure(inClass, RegexError::kNoDigits);
        return -1;
    }
    if (braced && !Accept('}')) {
        EscapeFailure(inClass, RegexError::kUnclosedBrace);
        return -1;
    }
    return i32(v);
}

// ---------------------------------------------------------------------------------------
// Building

i32 RegexCompiler::NewNode(u16 flags) {
    // Nodes are named by index, not by pointer, since a later PushBack can move them. A caller may
    // make several nodes in a row and test m_failed once before it uses the indices.
    if (m_nodes.Count() >= Regex::kMaxNodes) {
        Fail(RegexError::kTooLarge);
        return -1;
    }
    m_nodes.PushBack(BuildNode{-1, -1, 0, 0, flags, 0});
    return m_nodes.Count() - 1;
}

// The edges of a node form a list linked through next, from head to tail, and the matcher tries
// them in that order. With front set the edge goes ahead of the others, which is how Repeat makes
// one way preferred over another. The limit is tested before anything is linked, so a refused edge
// leaves the list as it was.
bool RegexCompiler::AddEdge(i32 from, i32 firstRange, i32 rangeCount, i32 target, bool front) {
    if (m_edges.Count() >= Regex::kMaxEdges) {
        Fail(RegexError::kTooLarge);
        return false;
    }
    i32 e = m_edges.Count();
    m_edges.PushBack(BuildEdge{firstRange, rangeCount, target, -1});
    BuildNode& n = m_nodes[from];
    if (n.head < 0) {
        n.head = n.tail = e;
    } else if (front) {
        m_edges[e].next = n.head;
        n.head = e;
    } else {
        m_edges[n.tail].next = e;
        n.tail = e;
    }
    return true;
}

// A run equal to one stored before is shared.
i32 RegexCompiler::AddRanges(const RegexRange* ranges, i32 count) {
    // Both bounds of each range enter the hash in order and the count is mixed in last. The hash
    // only finds a candidate; equality is settled by the comparison below.
    u64 h = 0xcbf29ce484222325ull;
    for (i32 i = 0; i < count; ++i) {
        h = (h ^ u32(ranges[i].lo)) * 0x100000001b3ull;
        h = (h ^ u32(ranges[i].hi)) * 0x100000001b3ull;
    }
    h ^= u64(count) << 40;
    HashInsertResult slot = m_runs.FindOrInsert(h);
    if (!slot.inserted) {
        i32 at = m_runs.ValueAt(slot.index);
        // The table keeps just the start of a run, not its length, so this first makes sure that
        // count ranges exist from there on before their bytes are compared.
        if (at + count <= m_re.m_ranges.Count() &&
            memcmp(&m_re.m_ranges[at], ranges, sizeof(RegexRange) * u64(count)) == 0)
            return at;
        // A different run with the same hash: stored separately.
        i32 first = m_re.m_ranges.Count();
        // The table goes on pointing at the earlier run, so a further copy of this one would be
        // stored again. That costs space but changes no match.
        for (i32 i = 0; i < count; ++i)
            m_re.m_ranges.PushBack(ranges[i]);
        return first;
    }
    i32 first = m_re.m_ranges.Count();
    for (i32 i = 0; i < count; ++i)
        m_re.m_ranges.PushBack(ranges[i]);
    m_runs.ValueAt(slot.index) = first;
    return first;
}

// Two nodes joined by one edge that consumes a code point from the ranges. The exit is made right
// after the entry, which gives the fragment neighbouring indices. The ranges are copied into the
// shared array, so the caller may pass a local or scratch list.
Fragment RegexCompiler::Atom(const RegexRange* ranges, i32 count) {
    // A class without members ([^\s\S]) matches nothing, unlike an ε edge.
    const RegexRange nothing{1, 0};
    // A range count of 0 would turn the edge into an ε edge, so one inverted range takes its
    // place: no code point is both at least 1 and at most 0.
    if (count == 0) {
        ranges = &nothing;
        count = 1;
    }
    i32 first = AddRanges(ranges, count);
    i32 a = NewNode();
    i32 b = NewNode();
    if (m_failed || !AddEdge(a, first, count, b, false))
        return Failure(nullptr);
    return Fragment{a, b};
}

// Under case folding a code point stands for every code point that folds as it does.
Fragment RegexCompiler::Literal(i32 c) {
    RegexRange r[CaseFold::kMaxEquivalents];
    i32 n = 0;
    if (!(m_re.m_currentFlags & Regex::kIgnoreCase)) {
        r[n++] = RegexRange{c, c};
        return Atom(r, n);
    }
    i32 cases[CaseFold::kMaxEquivalents];
    const i32 count = CaseFold::Equivalents(c, cases);
    for (i32 i = 0; i < count; ++i) {
        // Equivalents that arrive in ascending order and are neighbours share a range: U+0100
        // followed by U+0101 becomes the one range 256..257.
        if (n > 0 && r[n - 1].hi + 1 == cases[i])
            r[n - 1].hi = cases[i];
        else
            r[n++] = RegexRange{cases[i], cases[i]};
    }
    return Atom(r, n);
}

// Appends a copy of the fragment's nodes and edges; links inside it move by offset.
bool RegexCompiler::CopyFragment(Fragment f, i32 offset) {
    // The next node made must get the index f.first + offset, or the shifted links would point at
    // the wrong nodes. Repeat ensures this: its fragment ends with the last node made, and copy j
    // starts j * size further on.
    for (i32 i = f.first; i <= f.last; ++i) {
        // Taken by value, because NewNode and AddEdge can grow the arrays and a reference into
        // them would then dangle.
        BuildNode src = m_nodes[i];
        i32 n = NewNode(src.flags);
        if (n < 0)
            return false;
        // The copy keeps the group number: in (a){2} both instances open and close group 1.
        m_nodes[n].group = src.group;
        m_nodes[n].kind = src.kind;
        // A partner inside the fragment moves with it: in a fragment 5..9 copied with offset 5,
        // partner 7 becomes 12. One outside stays, and so does 0, which means that there is none.
        m_nodes[n].partner = src.partner >= f.first && src.partner <= f.last && src.partner != 0 ? src.partner + offset : src.partner;
        for (i32 e = src.head; e >= 0; e = m_edges[e].next) {
            BuildEdge edge = m_edges[e];
            i32 target = edge.target >= f.first && edge.target <= f.last ? edge.target + offset : edge.target;
            if (!AddEdge(n, edge.firstRange, edge.rangeCount, target, false))
                return false;
        }
    }
    return true;
}

// Makes room for a new entry node in front of the fragment, which must end with the last
// node made and be referred to by nothing outside it yet: its nodes move up by one.
i32 RegexCompiler::InsertNodeBefore(Fragment& f) {
    if (NewNode() < 0)
        return -1;
    // NewNode only made room at the end. The nodes move up starting from the last one, so none is
    // overwritten before it has been moved.
    for (i32 i = f.last; i >= f.first; --i)
        m_nodes[i + 1] = m_nodes[i];
    m_nodes[f.first] = BuildNode{-1, -1, 0, 0, u16(m_re.m_currentFlags), 0};
    // The moved nodes still hold the old indices, so partners and targets within the old span go
    // up by one. In a fragment 4..6 that becomes 5..7, an edge back to 4 now leads to 5, and 4 is
    // the new entry. The edges themselves keep their places in m_edges.
    for (i32 i = f.first + 1; i <= f.last + 1; ++i) {
        BuildNode& n = m_nodes[i];
        if (n.partner >= f.first && n.partner <= f.last && n.partner != 0)
            ++n.partner;
        for (i32 e = n.head; e >= 0; e = m_edges[e].next) {
            if (m_edges[e].target >= f.first && m_edges[e].target <= f.last)
                ++m_edges[e].target;
        }
    }
    // f now begins with the new node, which has no edges yet: the caller has to link it to f.first
    // + 1.
    ++f.last;
    return f.first;
}

// ---------------------------------------------------------------------------------------
// Classes

// Sorts, merges overlapping and adjacent ranges, and complements within 0..kMaxCodePoint.
void RegexCompiler::Normalize(Array<RegexRange>& ranges, bool complement) {
    if (ranges.Count() > 1)
        QuickSort(ranges.Data(), 0, ranges.Count() - 1, RangeLess());
    i32 n = 0;
    for (i32 i = 0; i < ranges.Count(); ++i) {
        RegexRange r = ranges[i];
        // Adjacent ranges count as touching: 48..57 and 58..64 become 48..64. The sum is taken in
        // i64 so that hi + 1 cannot overflow. n is never ahead of i, so the merged ranges can be
        // written over the list being read.
        if (n > 0 && i64(r.lo) <= i64(ranges[n - 1].hi) + 1) {
            if (r.hi > ranges[n - 1].hi)
                ranges[n - 1].hi = r.hi;
        } else {
            ranges[n++] = r;
        }
    }
    ranges.Resize(n);
    if (!complement)
        return;
    // next is the first code point not yet accounted for, and each gap in front of a range becomes
    // a member. The range 48..57 alone gives 0..47 and 58..kMaxCodePoint. An empty list gives the
    // whole span, and the whole span gives an empty list.
    Array<RegexRange> gaps;
    i64 next = 0;
    for (const RegexRange& r : ranges) {
        if (r.lo > next)
            gaps.PushBack(RegexRange{i32(next), r.lo - 1});
        next = i64(r.hi) + 1;
    }
    if (next <= kMaxCodePoint)
        gaps.PushBack(RegexRange{i32(next), kMaxCodePoint});
    ranges = static_cast<Array<RegexRange>&&>(gaps);
}

// Appends to the normalised ranges every code point that folds as one of their members does;
// the caller normalises them again.
void RegexCompiler::AddFoldedCases(Array<RegexRange>& ranges) {
    auto contains = [&ranges](i32 c) { return RegexRangesContain(ranges.Data(), ranges.Count(), c); };
    // The folds with a member among their code points, then every code point of those.
    Array<i32> hit;
    // A fold counts when either its source or its folded form is a member, so it does not matter
    // which case the pattern was written in. The same fold may be collected several times, which
    // the binary search below tolerates.
    for (i32 i = 0; i < CaseFoldData::kSourceCount; ++i) {
        const i32 source = CaseFoldData::kSources[i];
        const i32 folded = CaseFold::Fold(source);
        if (contains(source) || contains(folded))
            hit.PushBack(folded);
    }
    if (hit.Count() == 0)
        return;
    QuickSort(hit.Data(), 0, hit.Count() - 1, [](i32 a, i32 b) { return a < b; });
    // The ranges appended here break the order that contains depends on, so it must not be called
    // from this point on. That is why the folds are collected in a pass of their own first.
    for (i32 i = 0; i < CaseFoldData::kSourceCount; ++i) {
        const i32 source = CaseFoldData::kSources[i];
        const i32 folded = CaseFold::Fold(source);
        const i32* at = LowerBound(hit.Data(), hit.Data() + hit.Count(), folded);
        if (at != hit.Data() + hit.Count() && *at == folded) {
            ranges.PushBack(RegexRange{source, source});
            ranges.PushBack(RegexRange{folded, folded});
        }
    }
}

// Parses one of the class tables as if it followed "[" in a pattern.
bool RegexCompiler::ParseClassText(const char* text, Array<RegexRange>& out) {
    // Lends the parser's cursor to the table text: m_p and m_end point into it until ParseCharset
    // has consumed the closing "]", and are put back on failure too. This is what allows \d to be
    // parsed in the middle of a class. out must not be the list an outer class is collecting in,
    // because ParseCharset empties it first.
    const char* p = m_p;
    const char* end = m_end;
    bool internal = m_internal;
    u32 flags = m_re.m_currentFlags;
    m_p = text;
    m_end = text + strlen(text);
    m_internal = true;
    bool ok = ParseCharset(out);
    // A table text that does not parse to its end is broken too.
    if (ok && m_p != m_end) {
        Fail(nullptr);
        ok = false;
    }
    m_p = p;
    m_end = end;
    m_internal = internal;
    m_re.m_currentFlags = flags;
    return ok;
}

// The members are gathered in a list of their own so that complement applies to this class alone:
// in [a\D] the digits are inverted and "a" is left as it is. Since the result is merely appended,
// the caller has to normalise out afterwards.
bool RegexCompiler::AddNamedClass(const char* text, bool complement, Array<RegexRange>& out) {
    Array<RegexRange> members;
    if (!ParseClassText(text, members))
        return false;
    if (complement)
        Normalize(members, true);
    for (const RegexRange& r : members)
        out.PushBack(r);
    return true;
}

// After "[:" has been seen at m_p - 1: a known name followed by ":]" adds its class.
bool RegexCompiler::ParsePosixName(Array<RegexRange>& out, bool* found) {
    *found = false;
    const char* p = m_p + 1;  // past ':'
    for (const NamedClass& c : kPosixClasses) {
        i32 n = i32(strlen(c.name));
        // The length test comes first because the name and the two characters after it must lie
        // before m_end. The ":]" directly after the name rules out a match with the mere beginning
        // of a longer one.
        if (m_end - p >= n + 2 && memcmp(p, c.name, u64(n)) == 0 && p[n] == ':' && p[n + 1] == ']') {
            m_p = p + n + 2;
            *found = true;
            const char* text = c.text;
            if (!text)
                text = (m_re.m_currentFlags & Regex::kUnicodeSpace) ? kUnicodeSpaceText : kSpaceText;
            return AddNamedClass(text, false, out);
        }
    }
    // An unknown name is no error. Nothing has been consumed, so the caller takes "[" as an
    // ordinary member: [[:x] holds "[", ":" and "x".
    return true;
}

// After "[". Leaves the members normalised in out.
bool RegexCompiler::ParseCharset(Array<RegexRange>& out) {
    out.Resize(0);
    bool complement = Accept('^');
    bool any = false;
    Array<RegexRange> escapeClass;
    // The code points and ranges written out; under case folding they take their other cases.
    Array<RegexRange> written;
    for (;;) {
        if (AtEnd()) {
            Fail(RegexError::kCharsetEnd);
            return false;
        }
        i32 c = Next();
        if (c < 0) {
            Fail(RegexError::kCharsetEnd);
            return false;
        }
        // "]" closes the class even directly after the opening. [] is therefore refused below as
        // empty, while [^] is the complement of nothing and matches every code point.
        if (c == ']')
            break;
        any = true;
        i32 lo;
        if (c == '[' && PeekByte(0) == ':') {
            bool found;
            if (!ParsePosixName(out, &found))
                return false;
            if (found)
                continue;
            lo = '[';
        } else if (c == '\\') {
            escapeClass.Resize(0);
            Escape e = ParseEscape(true, escapeClass);
            if (e.kind == kFailed)
                return false;
            if (e.kind == kClass) {
                for (const RegexRange& r : escapeClass)
                    out.PushBack(r);
                // A class cannot begin a range, so a "-" after it is read as a member by the next
                // turn: [\d-z] holds the digits, "-" and "z".
                continue;
            }
            lo = e.value;
        } else {
            lo = c;
        }
        if (PeekByte(0) != '-') {
            written.PushBack(RegexRange{lo, lo});
            continue;
        }
        ++m_p;
        if (AtEnd()) {
            Fail(RegexError::kCharsetEnd);
            return false;
        }
        i32 h = Next();
        if (h < 0) {
            Fail(RegexError::kCharsetEnd);
            return false;
        }
        // A "-" before the closing bracket does not stand for itself: [a-] fails, while [-a] and
        // [a\-] both hold "a" and "-".
        if (h == ']') {
            Fail(RegexError::kRangeOpen);
            return false;
        }
        if (h == '\\') {
            escapeClass.Resize(0);
            Escape e = ParseEscape(true, escapeClass);
            if (e.kind == kFailed)
                return false;
            if (e.kind == kClass) {
                Fail(RegexError::kCharsetInRange);
                return false;
            }
            h = e.value;
        } else if (h == '[' && PeekByte(0) == ':') {
            // Parsed into a throwaway list just to learn whether a known name stands here, which
            // cannot end a range. Otherwise h stays "[" and the range ends with that character.
            Array<RegexRange> named;
            bool found;
            const char* at = m_p;
            if (!ParsePosixName(named, &found))
                return false;
            if (found) {
                Fail(RegexError::kCharsetInRange);
                return false;
            }
            m_p = at;
        }
        // Bounds written in reverse are swapped, so [z-a] reads as [a-z]; the later steps count on
        // lo <= hi.
        written.PushBack(lo <= h ? RegexRange{lo, h} : RegexRange{h, lo});
    }
    if (!any && !complement) {
        Fail(RegexError::kEmptyCharset);
        return false;
    }
    // The tables of the class escapes and names (m_internal) keep their own members.
    if ((m_re.m_currentFlags & Regex::kIgnoreCase) && !m_internal) {
        // AddFoldedCases looks members up by binary search, so the list has to be sorted and
        // merged before the call.
        Normalize(written, false);
        AddFoldedCases(written);
    }
    for (const RegexRange& r : written)
        out.PushBack(r);
    // Under case folding the matcher accepts an ASCII letter when either case is a member
    // (the class escapes and names add only their own), so a complement must leave out both
    // cases of the letters it excludes.
    if (complement && (m_re.m_currentFlags & Regex::kIgnoreCase)) {
        // n is fixed beforehand so that the ranges added here are not visited again. Each range is
        // clipped to the letters of one case and moved to the other by flipping bit 32: X..c holds
        // X..Z, added as x..z, and a..c, added as A..C.
        for (i32 i = 0, n = out.Count(); i < n; ++i) {
            for (i32 base : {'A', 'a'}) {
                i32 lo = out[i].lo > base ? out[i].lo : base;
                i32 hi = out[i].hi < base + 25 ? out[i].hi : base + 25;
                if (lo <= hi)
                    out.PushBack(RegexRange{lo ^ 32, hi ^ 32});
            }
        }
    }
    // The complement comes last so that it covers the union of everything collected: written
    // members, named classes and the added cases.
    Normalize(out, complement);
    return true;
}

// After "\p" or "\P": a one-letter name or a name in braces.
const char* RegexCompiler::PropertyText(bool* ok) {
    *ok = false;
    const char* name = m_p;
    i32 length = 0;
    if (Accept('{')) {
        name = m_p;
        while (!AtEnd() && *m_p != '}')
            ++m_p;
        if (AtEnd())
            return nullptr;
        length = i32(m_p - name);
        ++m_p;
    } else {
        if (AtEnd())
            return nullptr;
        // Next takes a whole code point, so a name of several bytes is compared in full and the
        // cursor is not left inside a character.
        Next();
        length = i32(m_p - name);
    }
    for (const NamedClass& c : kProperties) {
        if (i32(strlen(c.name)) == length && memcmp(c.name, name, u64(length)) == 0) {
            *ok = true;
            return c.text;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Escapes

i32 RegexCompiler::FindName(const char* name, i32 length) const {
    // A group is listed here when its opening is parsed, so a name cannot refer to a group further
    // on in the pattern. Names are compared byte by byte, with their case.
    for (const RegexGroupName& n : m_re.m_names) {
        if (i32(n.length) == length && memcmp(n.name, name, u64(length)) == 0)
            return i32(n.group);
    }
    return -1;
}

// After "\g{": a name, a group number or a number counted back from the last group.
RegexCompiler::Escape RegexCompiler::ParseBraceReference() {
    const char* name = m_p;
    while (!AtEnd() && *m_p != '}')
        ++m_p;
    if (AtEnd())
        return EscapeFailure(false, RegexError::kUnclosedBrace);
    i32 length = i32(m_p - name);
    ++m_p;
    // Names are tried before numbers, so a group that is named "1" is found here even if it is not
    // group 1.
    i32 group = FindName(name, length);
    if (group < 0) {
        const char* p = name;
        const char* end = name + length;
        bool relative = p < end && *p == '-';
        if (relative)
            ++p;
        i64 n = 0;
        // Stops adding digits once n is past kUnbounded, far above any group number, so n cannot
        // overflow.
        while (p < end && Ascii::IsDigit(*p) && n <= Regex::kUnbounded)
            n = n * 10 + (*p++ - '0');
        // With 3 groups opened so far, -1 gives 3 + 1 - 1 = 3 and -3 gives 1. Text that does not
        // begin with a digit leaves n at 0, which gives 0, or 4 after a "-"; the range test
        // refuses both.
        i64 g = relative ? i64(m_re.m_groupCount) + 1 - n : n;
        if (g < 1 || g > i64(m_re.m_groupCount))
            return EscapeFailure(false, RegexError::kInvalidGroupIndex);
        group = i32(g);
    }
    // Group 2 becomes the code -12 - 2 = -14, out of the way of the codes for zero-width tests.
    return Escape{kSpecial, RegexCode::kBackrefBase - group};
}

// After "\k<" or "\k'": a defined name up to the closing character.
RegexCompiler::Escape RegexCompiler::ParseNamedReference(i32 close) {
    const char* name = m_p;
    while (!AtEnd() && u8(*m_p) != close)
        ++m_p;
    if (AtEnd())
        return EscapeFailure(false, RegexError::kNameNotFound);
    // Unlike \g{..}, this form does not try the text as a number: \k<1> needs a group with the
    // name "1".
    i32 group = FindName(name, i32(m_p - name));
    ++m_p;
    if (group < 0)
        return EscapeFailure(false, RegexError::kNameNotFound);
    return Escape{kSpecial, RegexCode::kBackrefBase - group};
}

// After "\". A class escape appends its members to classOut.
RegexCompiler::Escape RegexCompiler::ParseEscape(bool inClass, Array<RegexRange>& classOut) {
    if (AtEnd())
        return EscapeFailure(inClass, RegexError::kBadEscape);
    i32 c = Next();
    if (c < 0)
        return EscapeFailure(inClass, RegexError::kBadEscape);
    switch (c) {
        // Outside a class, one or two digits are a reference if that many groups have been opened;
        // otherwise up to two octal digits give a code point. With 12 groups \12 refers to group
        // 12. With 3 groups it is octal 12, code point 10, and \18 is code point 1 followed by a
        // literal "8". \8 and \9 have no octal reading, so without such a group they fail. In a
        // class there are no references: \8 and \9 are the digits themselves and the rest are
        // octal.
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            if (!inClass) {
                i32 second = PeekByte(0);
                i32 number = Ascii::IsDigit(second) ? (c - '0') * 10 + (second - '0') : c - '0';
                if (number <= i32(m_re.m_groupCount)) {
                    if (Ascii::IsDigit(second))
                        ++m_p;
                    return Escape{kSpecial, RegexCode::kBackrefBase - number};
                }
                if (c >= '8')
                    return EscapeFailure(false, RegexError::kInvalidGroup);
            } else if (c >= '8') {
                return Escape{kCodePoint, c};
            }
            i32 v = c - '0';
            if (IsOctal(PeekByte(0)))
                v = v * 8 + (*m_p++ - '0');
            return Escape{kCodePoint, v};
        }
        case '0': {
            // At most two more octal digits belong to the escape: \012 is 10, and \0123 is 10
            // followed by a literal "3".
            i32 v = 0;
            for (i32 i = 0; i < 2 && IsOctal(PeekByte(0)); ++i)
                v = v * 8 + (*m_p++ - '0');
            return Escape{kCodePoint, v};
        }
        case 'd': case 'D': case 'w': case 'W': case 's': case 'S': case 'N': {
            const char* text = c == 'd' || c == 'D' ? kDigitText : c == 'w' || c == 'W' ? kWordText : c == 'N' ? kLineBreakText
                               : (m_re.m_currentFlags & Regex::kUnicodeSpace) ? kUnicodeSpaceText : kSpaceText;
            if (!AddNamedClass(text, c == 'D' || c == 'W' || c == 'S', classOut))
                return Escape{kFailed, 0};
            return Escape{kClass, 0};
        }
        case 'p': case 'P': {
            bool ok;
            const char* text = PropertyText(&ok);
            if (!ok)
                return EscapeFailure(inClass, RegexError::kPropertyNotFound);
            if (!AddNamedClass(text, c == 'P', classOut))
                return Escape{kFailed, 0};
            return Escape{kClass, 0};
        }
        case 'A': case 'z': case 'Z': case 'b': case 'B': case 'R': {
            // A member of a class has to consume a code point, which a position test cannot do, so
            // inside a class these letters stand for themselves.
            if (inClass)
                return Escape{kCodePoint, c};
            i32 code = c == 'A' ? RegexCode::kStartOfText : c == 'z' ? RegexCode::kEndOfText : c == 'Z' ? RegexCode::kEndBeforeBreak
                       : c == 'b' ? RegexCode::kWordBoundary : c == 'B' ? RegexCode::kNotWordBoundary : RegexCode::kLineBreak;
            return Escape{kSpecial, code};
        }
        case 'g':
            if (inClass || !Accept('{'))
                return Escape{kCodePoint, c};
            return ParseBraceReference();
        case 'k': {
            i32 open = PeekByte(0);
            if (inClass || (open != '<' && open != '\''))
                return Escape{kCodePoint, c};
            ++m_p;
            return ParseNamedReference(open == '<' ? '>' : '\'');
        }
        case 'a': return Escape{kCodePoint, 7};
        case 'e': return Escape{kCodePoint, 27};
        case 'f': return Escape{kCodePoint, 12};
        case 'n': return Escape{kCodePoint, 10};
        case 'r': return Escape{kCodePoint, 13};
        case 't': return Escape{kCodePoint, 9};
        case 'v': return Escape{kCodePoint, 11};
        case 'c': {
            // Without a message in the original rules outside a class; a failed compile
            // always says why here.
            i32 x = AtEnd() ? -1 : Next();
            if (x < 0 || x > 127)
                return EscapeFailure(inClass, RegexError::kBadEscape);
            // Both cases of a letter give the same control code: \cA is 65 ^ 64 = 1 and \ca is 97
            // ^ 96 = 1. Other characters take the second form: \c? is 63 ^ 64 = 127.
            return Escape{kCodePoint, x >= 'a' && x <= 'z' ? x ^ 96 : x ^ 64};
        }
        case 'x': case 'u': case 'o': {
            bool braced = Accept('{');
            i32 v = ReadDigits(c == 'o' ? 8 : 16, c == 'x' ? 2 : c == 'u' ? 4 : 2, braced, inClass);
            if (v < 0)
                return Escape{kFailed, 0};
            return Escape{kCodePoint, v};
        }
        default:
            // Anything else stands for itself, which covers escaped syntax characters such as \.
            // and \( without a list of them.
            return Escape{kCodePoint, c};
    }
}

// ---------------------------------------------------------------------------------------
// Atoms and groups

Fragment RegexCompiler::ParseAlternation(i32 depth) {
    // Each group adds one level through ParseGroup, so this limit also bounds the depth of the
    // recursion.
    if (depth > Regex::kMaxNesting)
        return Failure(RegexError::kNestingTooDeep);
    // Made before any alternative, so that the fragment is one run of indices beginning at its
    // entry. The alternatives are linked to it in pattern order and are therefore tried from left
    // to right.
    i32 branch = NewNode();
    if (m_failed)
        return Failure(nullptr);
    Fragment alt = ParseSequence(depth);
    if (m_failed)
        return alt;
    AddEpsilon(branch, alt.first, false);
    if (PeekByte(0) != '|')
        return Fragment{branch, alt.last};
    // Each further alternative counts as one level deeper.
    Array<i32> ends;
    ends.PushBack(alt.last);
    // With a second top-level alternative a match need not begin with the dot loop, so the mark
    // left by the first one is dropped. Later alternatives cannot set it again, because their
    // start node is not node 1.
    if (depth == 0)
        m_leadingDotStar = false;
    for (i32 k = 1; Accept('|'); ++k) {
        if (depth + k > Regex::kMaxNesting)
            return Failure(RegexError::kNestingTooDeep);
        alt = ParseSequence(depth + k);
        if (m_failed)
            return alt;
        AddEpsilon(branch, alt.first, false);
        ends.PushBack(alt.last);
    }
    // Made after the alternatives so that the exit has the highest index of the fragment. A single
    // alternative needs no join and ends at its own exit.
    i32 join = NewNode();
    if (m_failed)
        return Failure(nullptr);
    for (i32 end : ends)
        AddEpsilon(end, join, false);
    return Fragment{branch, join};
}

// Chains the pieces with ε edges. cur is the exit of what has been linked so far; an empty
// sequence, as in "()" or after the bar of "a|", is the start node alone, entry and exit in one.
// The loop stops in front of "|" and ")" without consuming them, since they belong to
// ParseAlternation and ParseGroup. A ")" that closes nothing is thus left over at the top level,
// where Run reports it.
Fragment RegexCompiler::ParseSequence(i32 depth) {
    i32 start = NewNode();
    if (m_failed)
        return Failure(nullptr);
    i32 cur = start;
    for (;;) {
        SkipExtended();
        i32 c = PeekByte(0);
        if (c < 0 || c == '|' || c == ')')
            break;
        if (c == '\\' && PeekByte(1) == 'Q') {
            // Literal code points up to \E; a quantifier after \E applies to the last one.
            m_p += 2;
            while (!AtEnd()) {
                if (PeekByte(0) == '\\' && PeekByte(1) == 'E') {
                    m_p += 2;
                    break;
                }
                i32 q = Next();
                if (q < 0)
                    break;
                Fragment f = Literal(q);
                if (m_failed)
                    return f;
                // The quantifier has to be applied before the code point is linked, hence the look
                // ahead for \E. In \Qa+\E{2} the "+" is a literal and {2} repeats only that, so
                // the text matched is "a++".
                bool closes = PeekByte(0) == '\\' && PeekByte(1) == 'E';
                if (closes) {
                    m_p += 2;
                    f = ParseQuantifier(f);
                    if (m_failed)
                        return f;
                }
                AddEpsilon(cur, f.first, false);
                cur = f.last;
                if (closes)
                    break;
            }
            continue;
        }
        bool dot = c == '.';
        bool firstPiece = cur == start;
        Fragment atom = ParseAtom(depth);
        if (m_failed)
            return atom;
        // A comment or a bare modifier group makes no nodes. cur stays where it was, so in (?i).*
        // the dot still counts as the first piece.
        if (atom.first == kNone)
            continue;
        // ParseQuantifier leaves m_repeat alone when no quantifier follows, and parsing a group
        // may have left the values of a quantifier inside it. The reset therefore has to stand
        // between the two calls.
        m_repeat = RepeatInfo{1, 1, false};
        atom = ParseQuantifier(atom);
        if (m_failed)
            return atom;
        // The pattern begins with .* or .*? (settled at the end of parsing: there must be
        // no other top-level alternative).
        if (depth == 0 && firstPiece && start == 1) {
            // Node 0 is the branch node of the whole pattern and node 1 the start of its first
            // sequence, so start == 1 singles out the first top-level alternative.
            m_leadingDotStar = dot && m_repeat.min == 0 && m_repeat.max == Regex::kUnbounded && !m_repeat.possessive;
            m_leadingDotAll = (m_nodes[atom.last].flags & Regex::kDotAll) != 0;
        }
        // Linked only now, because Repeat may move the atom's nodes up by one and gives it a new
        // exit. InsertNodeBefore does not correct edges that reach the atom from outside.
        AddEpsilon(cur, atom.first, false);
        cur = atom.last;
    }
    return Fragment{start, cur};
}

Fragment RegexCompiler::ParseAtom(i32 depth) {
    i32 c = Next();
    switch (c) {
        case '.': {
            if (m_re.m_currentFlags & Regex::kDotAll) {
                RegexRange all{0, kMaxCodePoint};
                return Atom(&all, 1);
            }
            // Leaves out just 10 (LF) and 13 (CR).
            const RegexRange notBreak[3] = {{0, 9}, {11, 12}, {14, kMaxCodePoint}};
            return Atom(notBreak, 3);
        }
        case '[': {
            // The scratch list can be shared: classes nested in this one are collected in local
            // lists, and Atom copies the ranges out before another class is parsed.
            if (!ParseCharset(m_scratch))
                return Failure(nullptr);
            return Atom(m_scratch.Data(), m_scratch.Count());
        }
        case '^':
            return Special(RegexCode::kCaret);
        case '$':
            return Special(RegexCode::kDollar);
        case '\\': {
            Array<RegexRange> members;
            Escape e = ParseEscape(false, members);
            if (e.kind == kFailed)
                return Failure(nullptr);
            if (e.kind == kClass) {
                Normalize(members, false);
                return Atom(members.Data(), members.Count());
            }
            if (e.kind == kSpecial)
                return Special(e.value);
            return Literal(e.value);
        }
        case '(':
            return ParseGroup(depth);
        case '*': case '+': case '?':
            // ParseQuantifier takes the quantifier that follows an atom, so one met here has
            // nothing to repeat: it opens a sequence or comes second, as in a**. "{" is not
            // refused here but read as a literal.
            return Failure(RegexError::kUnexpectedSymbol);
        default:
            if (c < 0)
                return Failure(RegexError::kUnexpectedSymbol);
            return Literal(c);
    }
}

// After "(?": modifier letters up to ")" or ":".
bool RegexCompiler::ParseModifiers(u32* flags, i32* terminator) {
    // Letters before a "-" are set and those after it cleared: "i-sx" turns i on and s and x off.
    // The changes go to the caller's copy, so m_currentFlags is untouched if a letter is refused.
    bool clear = false;
    for (;;) {
        i32 c = PeekByte(0);
        u32 bit = 0;
        switch (c) {
            case 'g': bit = Regex::kGlobal; break;
            case 'i': bit = Regex::kIgnoreCase; break;
            case 'm': bit = Regex::kMultiLine; break;
            case 's': bit = Regex::kDotAll; break;
            case 'u': bit = Regex::kUnicodeSpace; break;
            case 'x': bit = Regex::kExtended; break;
            case '-': clear = true; ++m_p; continue;
            case ')': case ':': ++m_p; *terminator = c; return true;
            default: Fail(RegexError::kInvalidGroupModifier); return false;
        }
        ++m_p;
        *flags = clear ? *flags & ~bit : *flags | bit;
    }
}

// After "(".
Fragment RegexCompiler::ParseGroup(i32 depth) {
    enum { kCapturing, kPlain, kAtomic, kAhead, kNotAhead } type = kCapturing;
    u32 outerFlags = m_re.m_currentFlags;
    const char* name = nullptr;
    i32 nameLength = 0;
    if (Accept('?')) {
        i32 c = PeekByte(0);
        if (c == ':' || c == '>' || c == '=' || c == '!') {
            ++m_p;
            type = c == ':' ? kPlain : c == '>' ? kAtomic : c == '=' ? kAhead : kNotAhead;
        } else if (c == '<' && (PeekByte(1) == '=' || PeekByte(1) == '!')) {
            return Failure(RegexError::kLookbehind);
        } else if (c == '<' || c == '\'') {
            ++m_p;
            i32 close = c == '<' ? '>' : '\'';
            name = m_p;
            while (!AtEnd() && u8(*m_p) != close)
                ++m_p;
            if (AtEnd())
                return Failure(RegexError::kInvalidGroupModifier);
            nameLength = i32(m_p - name);
            ++m_p;
            if (nameLength == 0)
                return Failure(RegexError::kEmptyName);
            if (FindName(name, nameLength) >= 0)
                return Failure(RegexError::kRedefinedName);
        } else if (c == '#') {
            // The comment ends at the first ")", so it cannot contain one.
            while (!AtEnd() && *m_p != ')')
                ++m_p;
            if (!Accept(')'))
                return Failure(RegexError::kExpectedParen);
            return Fragment{kNone, kNone};
        } else {
            u32 flags = m_re.m_currentFlags;
            i32 terminator = 0;
            if (!ParseModifiers(&flags, &terminator))
                return Failure(nullptr);
            m_re.m_currentFlags = flags;
            if (terminator == ')')
                return Fragment{kNone, kNone};  // for the rest of the enclosing group
            type = kPlain;
        }
    }
    i32 group = 0;
    if (type == kCapturing) {
        // Counted before the body is parsed, so groups are numbered by their opening parentheses:
        // in ((a)b) the outer one is 1 and the inner one 2. It also lets the body refer to its own
        // group. The name is a pointer into the record's copy of the pattern and depends on
        // m_pattern staying unchanged.
        group = i32(++m_re.m_groupCount);
        if (name)
            m_re.m_names.PushBack(RegexGroupName{name, u32(nameLength), u32(group)});
    }
    i32 open = -1;
    if (type != kPlain) {
        // A plain group only binds its contents together and gets no nodes. For the others the
        // opening node comes before the body and the closing node after it, which keeps the
        // fragment's indices in one run.
        open = NewNode();
        if (m_failed)
            return Failure(nullptr);
        m_nodes[open].group = -group;
        if (type != kCapturing)
            m_nodes[open].kind = RegexKind::kStructural | RegexKind::kRegionStart |
                                 (type == kAhead || type == kNotAhead ? RegexKind::kLookaheadStart : 0);
    }
    Fragment body = ParseAlternation(depth + 1);
    if (m_failed)
        return body;
    if (!Accept(')'))
        return Failure(RegexError::kExpectedParen);
    // Ends the effect of modifiers set inside the group: in (a(?i)b|c)d the "b" and "c" are
    // folded, since a modifier carries over "|", but "d" is not.
    m_re.m_currentFlags = outerFlags;
    if (type == kPlain)
        return body;
    i32 close = NewNode();
    if (m_failed)
        return Failure(nullptr);
    AddEpsilon(open, body.first, false);
    AddEpsilon(body.last, close, false);
    if (type == kCapturing) {
        m_nodes[close].group = group;
        return Fragment{open, close};
    }
    // The closing node of an atomic group is marked by its partner alone; the two lookaheads also
    // get a kind of their own below.
    m_nodes[close].partner = open;
    if (type == kAhead)
        m_nodes[close].kind = RegexKind::kLookaheadEnd;
    if (type != kNotAhead)
        return Fragment{open, close};
    m_nodes[close].kind = RegexKind::kNegLookaheadEnd;
    // The way past the lookahead, taken when its body fails; the body's success cuts it.
    i32 after = NewNode();
    if (m_failed)
        return Failure(nullptr);
    m_nodes[after].kind = RegexKind::kStructural;
    // Added after the edge into the body, so it is the second one tried.
    AddEpsilon(open, after, false);
    return Fragment{open, after};
}

Fragment RegexCompiler::ParseQuantifier(Fragment atom) {
    i32 c = PeekByte(0);
    i32 min, max;
    if (c == '*') {
        min = 0;
        max = Regex::kUnbounded;
    } else if (c == '+') {
        min = 1;
        max = Regex::kUnbounded;
    } else if (c == '?') {
        min = 0;
        max = 1;
    } else if (c == '{') {
        ++m_p;
        bool overflow = false;
        min = ReadNumber(&overflow);
        if (min < 0)
            return Failure(RegexError::kExpectedNumber);
        max = min;
        // {n,} when no number follows the comma; anything but "}" after it is refused below.
        if (Accept(','))
            max = Ascii::IsDigit(PeekByte(0)) ? ReadNumber(&overflow) : Regex::kUnbounded;
        if (PeekByte(0) != '}')
            return Failure(RegexError::kExpectedBrace);
        // Tested before the bounds are used: an overflowing number is held at kUnbounded, so
        // {5,99999999999} would otherwise pass for {5,}.
        if (overflow)
            return Failure(RegexError::kRangeTooBig);
        if (max < min)
            return Failure(RegexError::kBadRange);
        // The limit concerns finite upper bounds: {150} and {0,101} are refused. {150,} passes,
        // and its copies are limited by the node and edge counts in Repeat.
        if (max != Regex::kUnbounded && max > Regex::kMaxRepeat)
            return Failure(RegexError::kRangeTooBig);
    } else {
        return atom;
    }
    // Steps over the quantifier's last character, which is "}" for the braced form. A single
    // suffix is taken: "?" for lazy or "+" for possessive.
    ++m_p;
    bool lazy = Accept('?');
    bool possessive = !lazy && Accept('+');
    m_repeat = RepeatInfo{min, max, possessive};
    return Repeat(atom, min, max, lazy, possessive);
}

// Instances of the fragment: min mandatory, then optional ones up to max, or one that
// loops back to its start when max is unbounded. Greedy repetition prefers entering and
// repeating, lazy repetition prefers leaving.
Fragment RegexCompiler::Repeat(Fragment f, i32 min, i32 max, bool lazy, bool possessive) {
    // For {0} the entry loses its edges and its roles, so the body can no longer be reached and
    // the fragment matches the empty text. A group inside keeps its number, and the groups after
    // it are not renumbered.
    if (max == 0) {
        BuildNode& n = m_nodes[f.first];
        n.head = n.tail = -1;
        n.group = 0;
        n.kind = 0;
        i32 exit = NewNode();
        if (m_failed)
            return Failure(nullptr);
        AddEpsilon(f.first, exit, false);
        return Fragment{f.first, exit};
    }
    // Skip edges leave from an instance's entry; an atomic region's own entry must lead
    // only into the region, so such a fragment gets an entry in front.
    if (m_nodes[f.first].kind & RegexKind::kRegionStart) {
        if (InsertNodeBefore(f) < 0)
            return Failure(nullptr);
        AddEpsilon(f.first, f.first + 1, false);
    }
    // x{2,5} needs 5 instances and x{2,} needs 2, the second of which loops. x* and x+ both need
    // one.
    i32 instances = max == Regex::kUnbounded ? (min > 1 ? min : 1) : max;
    i32 size = f.last - f.first + 1;
    i64 edges = 0;
    for (i32 i = f.first; i <= f.last; ++i) {
        for (i32 e = m_nodes[i].head; e >= 0; e = m_edges[e].next)
            ++edges;
    }
    // Checked before copying, so a repetition that is too large fails without filling the arrays
    // first. Each instance brings its own edges and up to two more, the link to the next one and
    // the skip to the exit; the final 2 allow for leaving and looping. The products are taken in
    // i64 because min can be huge in the {n,} form.
    if (i64(m_nodes.Count()) + i64(size) * (instances - 1) + 1 > Regex::kMaxNodes ||
        i64(m_edges.Count()) + (edges + 2) * instances + 2 > Regex::kMaxEdges)
        return Failure(RegexError::kTooLarge);
    // All copies are made before the instances are linked, so no copy inherits a link to a
    // neighbour.
    for (i32 j = 1; j < instances; ++j) {
        if (!CopyFragment(f, j * size))
            return Failure(nullptr);
    }
    i32 exit = NewNode();
    if (m_failed)
        return Failure(nullptr);
    auto first = [&](i32 j) { return f.first + j * size; };
    auto last = [&](i32 j) { return f.last + j * size; };
    // In x{2,4} instances 0 to 3 are chained and the entries of 2 and 3 also lead to the exit. In
    // x{2,} there are two instances and no skip, and the second loops onto itself. In x* the only
    // instance has both a skip and a loop.
    for (i32 j = 0; j + 1 < instances; ++j)
        AddEpsilon(last(j), first(j + 1), false);
    // The entry already has its edge into the body. A lazy skip goes in front of that and is tried
    // first; a greedy one goes behind it.
    for (i32 j = min; j < instances; ++j)
        AddEpsilon(first(j), exit, lazy);
    AddEpsilon(last(instances - 1), exit, false);
    // The edge to the exit has just been added, so greedy repetition puts the way back ahead of it
    // and lazy repetition behind it.
    if (max == Regex::kUnbounded)
        AddEpsilon(last(instances - 1), first(instances - 1), !lazy);
    if (m_failed)
        return Failure(nullptr);
    Fragment result{f.first, exit};
    if (possessive) {
        // The region needs an entry of its own: the loop comes back to the first instance.
        i32 start = InsertNodeBefore(result);
        if (start < 0)
            return Failure(nullptr);
        m_nodes[start].kind = RegexKind::kStructural | RegexKind::kRegionStart;
        AddEpsilon(start, start + 1, false);
        // InsertNodeBefore has moved the exit up by one and corrected result.last, so the partner
        // can be set only after it.
        m_nodes[result.last].partner = start;
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Regex

bool RegexCompiler::Run() {
    const char* begin = m_re.m_pattern.CStr();
    m_p = begin;
    m_end = begin + m_re.m_pattern.Length();
    // An undecodable byte ends the pattern; the rest then counts as unparsed. A longer
    // form than a code point needs is undecodable here, as it is no character in the
    // searched text either.
    const char* realEnd = m_end;
    for (const char* q = begin; q < m_end;) {
        const char* at = q;
        i32 c = Utf8::Decode(q, m_end);
        if (c < 0 || Utf8::EncodedSize(c) != i32(q - at)) {
            m_end = at;
            break;
        }
    }
    Fragment all = ParseAlternation(0);
    if (m_failed)
        return false;
    m_re.m_dotStarStart = !m_leadingDotStar ? Regex::kAnyStart
                          : m_leadingDotAll ? Regex::kSearchStartOnly : Regex::kLineStarts;
    // Compared with the real end, not with m_end, which may have been cut short. This catches both
    // a ")" without an opening and a tail that cannot be decoded.
    if (m_p != realEnd) {
        Fail(RegexError::kUnparsedTokens);
        return false;
    }
    return Finish(all.last);
}

// m_flags keeps the letters as given, while m_currentFlags is the working copy that inline
// modifiers change during parsing. A failed parse can leave ranges, names and a group count
// behind, so the record is emptied a second time.
bool Regex::Compile(StringView pattern, const char* flagLetters, i32 letterCount) {
    Clear();
    m_pattern = String(pattern);
    // The letters end at letterCount or at a zero byte, whichever comes first, and a null
    // flagLetters means no flags.
    for (i32 i = 0; i < letterCount && flagLetters && flagLetters[i]; ++i) {
        switch (flagLetters[i]) {
            case 'g': m_flags |= kGlobal; break;
            case 'i': m_flags |= kIgnoreCase; break;
            case 'm': m_flags |= kMultiLine; break;
            case 's': m_flags |= kDotAll; break;
            case 'u': m_flags |= kUnicodeSpace; break;
            case 'x': m_flags |= kExtended; break;
            default: break;
        }
    }
    m_currentFlags = m_flags;
    RegexCompiler compiler(*this);
    if (!compiler.Run()) {
        Clear();
        return false;
    }
    return true;
}

// Hands a message out once: a second call returns null until another error has been stored.
const char* Regex::TakeError() {
    const char* e = m_error;
    m_error = nullptr;
    return e;
}

void Regex::Reset() { Clear(); }

// Leaves m_error alone. Compile calls this after a failed parse, and the message must still be
// there for TakeError.
void Regex::Clear() {
    m_ranges.Clear();
    m_edges.Clear();
    m_nodes.Clear();
    m_captures.Clear();
    m_names.Clear();
    m_pattern.Clear();
    m_groupCount = 0;
    m_flags = 0;
    m_currentFlags = 0;
    m_stack.Clear();
    m_trail.Clear();
    m_sets.Clear();
    m_guards.Clear();
    m_useFirst = false;
    m_firstHigh = false;
    m_anchored = false;
    m_prefix.Clear();
    m_literal = false;
    m_dotStarStart = kAnyStart;
    m_required = -1;
}

// The stored name points into the pattern and has no terminator there, so the lengths are compared
// first and n.length bounds the comparison.
i32 Regex::FindGroup(StringView name) const {
    for (const RegexGroupName& n : m_names) {
        if (i32(n.length) == name.Length() && memcmp(n.name, name.Data(), n.length) == 0)
            return i32(n.group);
    }
    return -1;
}
