#include "Text/LineColumns.h"

#include "Core/Heap.h"

#include <string.h>

#include "Core/Utf8.h"
#include "Text/TextDocument.h"

namespace {

// The start of the character after the one at p, as String walks: a sequence that does not
// decode is one character of at least one byte.
TS_FORCEINLINE const char* NextChar(const char* p, const char* end) {
    if (u8(*p) < 0x80)
        return p + 1;
    const char* q = p;
    if (Utf8::Decode(q, end) < 0 && q == p)
        ++q;
    return q;
}

TS_FORCEINLINE i64 ColumnAfter(char c, i64 column, i32 tabSize) {
    return c == '\t' ? (column / tabSize + 1) * tabSize : column + 1;
}

TS_FORCEINLINE bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Eight bytes that are one-byte characters each, none of them a tab.
TS_FORCEINLINE bool PlainAscii(const char* p) {
    u64 w;
    memcpy(&w, p, 8);
    const u64 tabs = w ^ 0x0909090909090909ull;
    const bool hasTab = ((tabs - 0x0101010101010101ull) & ~tabs & 0x8080808080808080ull) != 0;
    return (w & 0x8080808080808080ull) == 0 && !hasTab;
}

enum class WalkTarget { kChar, kByte, kColumn, kBlanks };

// Walks characters from `from` to the one the target names: the character with index
// target, the one holding byte target, the one whose columns hold column target, or the
// first that is not a blank or tab; the end when the text ends first. Runs of plain ASCII are
// taken eight bytes at a time while the target lies beyond them.
template <WalkTarget kTarget>
LineColumns::Position Walk(const char* text, i32 length, i32 tabSize, LineColumns::Position from, i64 target) {
    const char* p = text + from.byte;
    const char* end = text + length;
    i64 ch = from.ch;
    i64 column = from.column;
    while (p < end) {
        if (kTarget != WalkTarget::kBlanks && end - p >= 8 && PlainAscii(p)) {
            const i64 reach = kTarget == WalkTarget::kChar ? ch + 8
                              : kTarget == WalkTarget::kByte ? i64(p - text) + 8
                                                              : column + 8;
            if (reach <= target) {
                p += 8;
                ch += 8;
                column += 8;
                continue;
            }
        }
        const char* next = NextChar(p, end);
        const i64 after = ColumnAfter(*p, column, tabSize);
        bool stop;
        switch (kTarget) {
        case WalkTarget::kChar:
            stop = ch >= target;
            break;
        case WalkTarget::kByte:
            stop = next - text > target;
            break;
        case WalkTarget::kColumn:
            stop = after > target;
            break;
        default:
            stop = !IsBlank(*p);
            break;
        }
        if (stop)
            break;
        p = next;
        column = after;
        ++ch;
    }
    return LineColumns::Position{i32(p - text), i32(ch), column};
}

}  // namespace

// ---- Walks ----

LineColumns::Position LineColumns::WalkToChar(const char* text, i32 length, i32 tabSize, Position from, i32 ch) {
    return Walk<WalkTarget::kChar>(text, length, tabSize, from, ch);
}

LineColumns::Position LineColumns::WalkToByte(const char* text, i32 length, i32 tabSize, Position from, i32 byte) {
    return Walk<WalkTarget::kByte>(text, length, tabSize, from, byte);
}

LineColumns::Position LineColumns::WalkToColumn(const char* text, i32 length, i32 tabSize, Position from,
                                                i64 column) {
    return Walk<WalkTarget::kColumn>(text, length, tabSize, from, column);
}

LineColumns::Position LineColumns::WalkOverBlanks(const char* text, i32 length, i32 tabSize, Position from) {
    return Walk<WalkTarget::kBlanks>(text, length, tabSize, from, 0);
}

// ---- Pieces ----

i64 LineColumns::Advance(const Piece& piece, i64 column) const {
    if (piece.tail < 0)
        return column + piece.lead;
    return ((column + piece.lead) / m_tabSize + 1) * m_tabSize + piece.tail;
}

void LineColumns::Summarise(const char* begin, const char* end, i32 tabSize, Piece& out) {
    out.bytes = i32(end - begin);
    out.chars = 0;
    out.lead = 0;
    out.tail = -1;
    out.blank = 1;
    i64 column = 0;
    for (const char* p = begin; p < end; p = NextChar(p, end)) {
        while (end - p >= 8 && PlainAscii(p)) {
            if (out.blank && memcmp(p, "        ", 8) != 0)
                out.blank = 0;
            out.chars += 8;
            if (out.tail < 0) {
                out.lead += 8;
            } else {
                column += 8;
                out.tail = i32(column);
            }
            p += 8;
        }
        if (p >= end)
            break;
        ++out.chars;
        if (!IsBlank(*p))
            out.blank = 0;
        if (out.tail < 0) {
            if (*p == '\t')
                out.tail = 0;
            else
                ++out.lead;
        } else {
            column = ColumnAfter(*p, column, tabSize);
            out.tail = i32(column);
        }
    }
}

void LineColumns::Cut(const char* text, i32 from, i32 to, i32 tabSize, Array<Piece>& out) {
    const char* p = text + from;
    const char* end = text + to;
    while (p < end) {
        const char* stop = end - p > kPieceBytes ? p + kPieceBytes : end;
        // A piece ends on a character start: the character that stop falls in stays whole.
        const char* q = p;
        while (q < stop)
            q = NextChar(q, end);
        Piece piece;
        Summarise(p, q, tabSize, piece);
        out.PushBack(piece);
        p = q;
    }
}

bool LineColumns::Build(const char* text, i32 length, i32 tabSize) {
    m_pieces.Clear();
    // Every piece but the last holds kPieceBytes or more; a sixteenth more lets the splices
    // of typing and short pastes add pieces without growing the arrays.
    const i32 most = PiecesFor(length);
    const i32 room = most + most / 16 + 1;
    if (!m_pieces.TryReserve(room) || !m_starts.TryReserve(room + 1)) {
        Clear();
        return false;
    }
    m_tabSize = tabSize > 0 ? tabSize : 1;
    m_length = length;
    Cut(text, 0, length, m_tabSize, m_pieces);
    m_starts.Resize(m_pieces.Count() + 1);
    m_starts[0] = Position();
    m_validStarts = 0;
    m_blankPieces = -1;
    m_recentCount = 0;
    m_recentNext = 0;
    return true;
}

void LineColumns::Clear() {
    m_pieces.Free();
    m_starts.Free();
    m_validStarts = 0;
    m_length = 0;
    m_tabSize = 0;
    m_blankPieces = -1;
    m_recentCount = 0;
    m_recentNext = 0;
}

void LineColumns::UpdateStarts() {
    i32 n = m_pieces.Count();
    if (m_validStarts >= n)
        return;
    Position p = m_starts[m_validStarts];
    for (i32 i = m_validStarts; i < n; ++i) {
        const Piece& piece = m_pieces[i];
        p.byte += piece.bytes;
        p.ch += piece.chars;
        p.column = Advance(piece, p.column);
        m_starts[i + 1] = p;
    }
    m_validStarts = n;
}

template <class Key>
i32 LineColumns::FindPiece(Key key) const {
    // The last start whose key is at or below the one asked, among the pieces.
    i32 lo = 0, hi = m_pieces.Count() - 1;
    while (lo < hi) {
        i32 mid = (lo + hi + 1) / 2;
        if (key(m_starts[mid]))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

bool LineColumns::Splice(const char* text, i32 length, i32 at, i32 removed, i32 inserted) {
    if (!IsBuilt())
        return false;
    UpdateStarts();
    const i32 delta = inserted - removed;
    // Characters that start six bytes or more before the change keep their extent (a
    // sequence is at most six bytes): the walk starts again at the piece holding that point.
    const i32 from = at > 6 ? at - 6 : 0;
    const i32 first = m_pieces.Count() > 0 ? FindPiece([from](const Position& p) { return p.byte <= from; }) : 0;
    // The old pieces from first on are replaced up to one whose start (moved by the change)
    // the new walk lands on past the inserted bytes: from there on the text and its walk are
    // the old ones.
    i32 resume = first + 1;
    Array<Piece> fresh;
    const char* end = text + length;
    const char* pieceStart = text + (m_pieces.Count() > 0 ? m_starts[first].byte : 0);
    const char* p = pieceStart;
    while (p < end) {
        // The new position of the next old piece start past the change.
        while (resume < m_pieces.Count() && text + m_starts[resume].byte + delta < p)
            ++resume;
        if (resume < m_pieces.Count() && text + m_starts[resume].byte + delta == p && p - text >= at + inserted)
            break;
        if (p - pieceStart >= kPieceBytes) {
            Piece piece;
            Summarise(pieceStart, p, m_tabSize, piece);
            if (!fresh.TryReserve(fresh.Count() + 1))
                return Fail();
            fresh.PushBack(piece);
            pieceStart = p;
        }
        p = NextChar(p, end);
    }
    if (p > pieceStart) {
        Piece piece;
        Summarise(pieceStart, p, m_tabSize, piece);
        if (!fresh.TryReserve(fresh.Count() + 1))
            return Fail();
        fresh.PushBack(piece);
    }
    if (p >= end)
        resume = m_pieces.Count();
    // Pieces [first, resume) give way to the fresh ones.
    const i32 oldCount = m_pieces.Count();
    const i32 count = oldCount - (resume - first) + fresh.Count();
    if (!m_pieces.TryReserve(count) || !m_starts.TryReserve(count + 1))
        return Fail();
    if (count > oldCount)
        m_pieces.Resize(count);
    Piece* pieces = m_pieces.Data();
    memmove(pieces + first + fresh.Count(), pieces + resume, size_t(oldCount - resume) * sizeof(Piece));
    if (fresh.Count() > 0)
        memcpy(pieces + first, fresh.Data(), size_t(fresh.Count()) * sizeof(Piece));
    if (count < oldCount)
        m_pieces.Resize(count);
    m_starts.Resize(count + 1);
    m_validStarts = first;
    m_length = length;
    m_recentCount = 0;
    m_recentNext = 0;
    // The leading blanks end at or before the change: the answer holds unless the change
    // lies within them or right after them.
    if (m_blankPieces >= first || m_leadingBlanks.byte >= at)
        m_blankPieces = -1;
    return true;
}

// ---- Lookups ----

LineColumns::Position LineColumns::End() {
    UpdateStarts();
    return m_starts[m_pieces.Count()];
}

// A lookup starts at the start of the piece that holds its target, or at a recent answer in
// that piece at or before the target: a frame asks much what the last one asked.
template <int kTarget>
LineColumns::Position LineColumns::Lookup(const char* text, i64 target) {
    UpdateStarts();
    constexpr WalkTarget kind = WalkTarget(kTarget);
    auto key = [](const Position& p) {
        return kind == WalkTarget::kChar ? i64(p.ch) : kind == WalkTarget::kByte ? i64(p.byte) : p.column;
    };
    if (m_pieces.Count() == 0 || target <= 0)
        return Position();
    i32 piece = -1;
    Position start;
    for (i32 r = 0; r < m_recentCount; ++r) {
        const Recent& recent = m_recent[r];
        if (key(recent.at) <= target && key(m_starts[recent.piece + 1]) > target &&
            (piece < 0 || key(recent.at) > key(start))) {
            piece = recent.piece;
            start = recent.at;
        }
    }
    if (piece < 0) {
        piece = FindPiece([target, &key](const Position& p) { return key(p) <= target; });
        start = m_starts[piece];
    }
    Position at = Walk<kind>(text, m_length, m_tabSize, start, target);
    for (i32 r = 0; r < m_recentCount; ++r) {
        if (m_recent[r].at.byte == at.byte)
            return at;
    }
    m_recent[m_recentNext] = Recent{at, piece};
    m_recentNext = (m_recentNext + 1) % kRecent;
    if (m_recentCount < kRecent)
        ++m_recentCount;
    return at;
}

LineColumns::Position LineColumns::AtChar(const char* text, i32 ch) {
    return Lookup<int(WalkTarget::kChar)>(text, ch);
}

LineColumns::Position LineColumns::AtByte(const char* text, i32 byte) {
    return Lookup<int(WalkTarget::kByte)>(text, byte);
}

LineColumns::Position LineColumns::AtColumn(const char* text, i64 column) {
    return Lookup<int(WalkTarget::kColumn)>(text, column);
}

LineColumns::Position LineColumns::LeadingBlanks(const char* text) {
    UpdateStarts();
    if (m_blankPieces < 0) {
        m_blankPieces = 0;
        while (m_blankPieces < m_pieces.Count() && m_pieces[m_blankPieces].blank)
            ++m_blankPieces;
        m_leadingBlanks = m_blankPieces >= m_pieces.Count()
                              ? m_starts[m_pieces.Count()]
                              : WalkOverBlanks(text, m_length, m_tabSize, m_starts[m_blankPieces]);
    }
    return m_leadingBlanks;
}

// ---- LineColumnsCache ----

void LineColumnsCache::SetTabSize(i32 tabSize) {
    tabSize = tabSize > 0 ? tabSize : 1;
    if (tabSize != m_tabSize)
        m_entries.Clear();
    m_tabSize = tabSize;
}

namespace {

// Adds what the index allocates over a scope to a total.
struct CountAllocations {
    u64& total;
    u64 start = MemAllocationsMade();
    ~CountAllocations() { total += MemAllocationsMade() - start; }
};

}  // namespace

void LineColumnsCache::Drop(i32 i) {
    i32 last = m_entries.Count() - 1;
    if (i != last)
        m_entries[i] = static_cast<Entry&&>(m_entries[last]);
    m_entries.Resize(last);
}

void LineColumnsCache::OnChange(const TextChange& change) {
    CountAllocations count{m_allocations};
    switch (change.kind) {
    case TextChange::kLineTouched:
        for (Entry& e : m_entries) {
            if (e.line == change.line)
                ++e.touches;
        }
        break;
    case TextChange::kLineSpliced:
        for (i32 i = 0; i < m_entries.Count(); ++i) {
            Entry& e = m_entries[i];
            if (e.line != change.line)
                continue;
            // Only a splice that is the line's one change since the index held describes it.
            if (e.touches != 1) {
                Drop(i);
                break;
            }
            const String& text = m_document.GetLine(e.line);
            // A line cut to one piece is walked, not indexed: its index, sized for the long
            // line it was, goes.
            if (text.Length() <= LineColumns::kPieceBytes) {
                Drop(i);
                break;
            }
            if (!e.index.Splice(text.CStr(), text.Length(), change.byte, change.removed, change.inserted)) {
                Drop(i);
                break;
            }
            e.touches = 0;
            break;
        }
        break;
    case TextChange::kLinesInserted:
        for (Entry& e : m_entries) {
            if (e.line >= change.line)
                e.line += change.count;
        }
        break;
    case TextChange::kLinesRemoved:
        for (i32 i = m_entries.Count() - 1; i >= 0; --i) {
            Entry& e = m_entries[i];
            if (e.line >= change.line + change.count)
                e.line -= change.count;
            else if (e.line >= change.line)
                Drop(i);
        }
        break;
    case TextChange::kLinesChanged:
        // The end of a change: an index whose line changed other than by a splice describes
        // a text that is gone, and it may be large.
        for (i32 i = m_entries.Count() - 1; i >= 0; --i) {
            if (m_entries[i].touches != 0)
                Drop(i);
        }
        break;
    case TextChange::kCleared:
    case TextChange::kReset:
    case TextChange::kSwapped:
        m_entries.Clear();
        break;
    default:
        break;
    }
}

bool LineColumnsCache::TakeIndex(i32 line, LineColumns& out) {
    for (i32 i = 0; i < m_entries.Count(); ++i) {
        Entry& e = m_entries[i];
        if (e.line != line)
            continue;
        if (e.touches != 0)
            return false;
        out = static_cast<LineColumns&&>(e.index);
        Drop(i);
        return true;
    }
    return false;
}

void LineColumnsCache::PutIndex(i32 line, LineColumns& index) {
    CountAllocations count{m_allocations};
    ++m_uses;
    // In place of what the line's record held before (an index of a text that is gone); where
    // the cache filled meanwhile, the index goes.
    i32 at = -1;
    for (i32 i = 0; i < m_entries.Count() && at < 0; ++i) {
        if (m_entries[i].line == line)
            at = i;
    }
    if (at < 0) {
        if (m_entries.Count() >= kMaxLines || !m_entries.TryReserve(m_entries.Count() + 1))
            return;
        m_entries.Resize(m_entries.Count() + 1);
        at = m_entries.Count() - 1;
    }
    Entry& e = m_entries[at];
    e.line = line;
    e.touches = 0;
    e.lastUse = m_uses;
    e.index = static_cast<LineColumns&&>(index);
}

LineColumns* LineColumnsCache::Find(i32 line) {
    const String& text = m_document.GetLine(line);
    if (text.Length() <= LineColumns::kPieceBytes)
        return nullptr;
    CountAllocations count{m_allocations};
    ++m_uses;
    i32 oldest = -1;
    for (i32 i = 0; i < m_entries.Count(); ++i) {
        Entry& e = m_entries[i];
        if (e.line == line) {
            e.lastUse = m_uses;
            if (e.touches != 0) {
                ++m_builds;
                if (!e.index.Build(text.CStr(), text.Length(), m_tabSize)) {
                    Drop(i);
                    return nullptr;
                }
                e.touches = 0;
            }
            return &e.index;
        }
        if (oldest < 0 || e.lastUse < m_entries[oldest].lastUse)
            oldest = i;
    }
    i32 slot = oldest;
    if (m_entries.Count() < kMaxLines) {
        if (!m_entries.TryReserve(m_entries.Count() + 1))
            return nullptr;
        m_entries.Resize(m_entries.Count() + 1);
        slot = m_entries.Count() - 1;
    }
    Entry* e = &m_entries[slot];
    e->line = line;
    e->touches = 0;
    e->lastUse = m_uses;
    ++m_builds;
    if (!e->index.Build(text.CStr(), text.Length(), m_tabSize)) {
        Drop(slot);
        return nullptr;
    }
    return &e->index;
}

LineColumns::Position LineColumnsCache::End(i32 line) {
    if (LineColumns* index = Find(line))
        return index->End();
    const String& text = m_document.GetLine(line);
    return LineColumns::WalkToByte(text.CStr(), text.Length(), m_tabSize, LineColumns::Position(), text.Length());
}

LineColumns::Position LineColumnsCache::AtChar(i32 line, i32 ch) {
    const String& text = m_document.GetLine(line);
    if (LineColumns* index = Find(line))
        return index->AtChar(text.CStr(), ch);
    return LineColumns::WalkToChar(text.CStr(), text.Length(), m_tabSize, LineColumns::Position(), ch);
}

LineColumns::Position LineColumnsCache::AtByte(i32 line, i32 byte) {
    const String& text = m_document.GetLine(line);
    if (LineColumns* index = Find(line))
        return index->AtByte(text.CStr(), byte);
    return LineColumns::WalkToByte(text.CStr(), text.Length(), m_tabSize, LineColumns::Position(), byte);
}

LineColumns::Position LineColumnsCache::AtColumn(i32 line, i64 column) {
    const String& text = m_document.GetLine(line);
    if (LineColumns* index = Find(line))
        return index->AtColumn(text.CStr(), column);
    return LineColumns::WalkToColumn(text.CStr(), text.Length(), m_tabSize, LineColumns::Position(), column);
}

LineColumns::Position LineColumnsCache::LeadingBlanks(i32 line) {
    const String& text = m_document.GetLine(line);
    if (LineColumns* index = Find(line))
        return index->LeadingBlanks(text.CStr());
    return LineColumns::WalkOverBlanks(text.CStr(), text.Length(), m_tabSize, LineColumns::Position());
}
