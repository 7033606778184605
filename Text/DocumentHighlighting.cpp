/*
 * Keeps each line's end-of-line scan state current as the text changes, redoing as few lines as it
 * can, and hands out the byte classes to draw. Lines below m_highlightedLines are current; those
 * from there to m_validLines still hold results of an earlier pass, broken at the lines listed in
 * m_droppedLines. OnChange moves these marks, and HighlightUpTo scans on from the first, jumping
 * ahead once a line ends as it did before. A line's state is an index into m_states, so
 * GetDrawClasses can start at a current line without scanning from the top.
 */
#include "Text/DocumentHighlighting.h"

#include <string.h>

#include <utility>

#include "Core/Clock.h"

namespace {

const SyntaxLineState& ZeroState() {
    static const SyntaxLineState zero;
    return zero;
}

u32 StateHash(const SyntaxLineState& s) {
    u32 h = s.state * 0x9E3779B1u;
    h = (h ^ s.flags) * 0x85EBCA77u;
    h = (h ^ s.counter) * 0xC2B2AE3Du;
    h = (h ^ s.depth) * 0x27D4EB2Fu;
    h = (h ^ s.tracker) * 0x165667B1u;
    if (!s.delimiter.IsEmpty())
        h ^= s.delimiter.Hash();
    return h;
}

}  // namespace

void DocumentHighlighting::OnChange(const TextChange& change) {
    switch (change.kind) {
    case TextChange::kLineTouched:
        TouchLine(change.line);
        break;
    case TextChange::kLinesInserted:
        ShiftLineMarks(change.line, change.count);
        break;
    case TextChange::kLinesRemoved:
        ShiftLineMarks(change.line, -change.count);
        break;
    case TextChange::kLinesChanged:
        LinesChanged(change.line);
        break;
    case TextChange::kCleared:
        m_highlightedLines = 0;
        m_validLines = 0;
        m_droppedLines.Clear();
        break;
    // The table goes, so indices left in line records mean nothing; InvalidateFrom(0) also brings
    // the valid mark to 0, so that no match with an old index can skip lines.
    case TextChange::kReset:
        m_states.Clear();
        m_stateIndex.Clear();
        InvalidateFrom(0);
        break;
    case TextChange::kSwapped:
        InvalidateFrom(0);
        break;
    default:
        break;
    }
}

// Old states from line on stay usable for skipping, so only the highlighted mark drops. The class
// cache is keyed by line number alone and goes even when line lies past that mark.
void DocumentHighlighting::LinesChanged(i32 line) {
    m_classCache.Clear();
    if (line < 0)
        line = 0;
    if (line < m_highlightedLines) {
        RaiseValidLines();
        m_highlightedLines = line;
    }
}

void DocumentHighlighting::InvalidateFrom(i32 line) {
    m_classCache.Clear();
    if (line < 0)
        line = 0;
    if (line < m_highlightedLines)
        m_highlightedLines = line;
    if (m_validLines > m_highlightedLines)
        m_validLines = m_highlightedLines;
    m_droppedLines.Clear();
}

// The index holds positions in m_states, so the two move together. Line records hold such
// positions as well and have to go with them.
void DocumentHighlighting::SwapStates(DocumentHighlighting& other) {
    std::swap(m_states, other.m_states);
    std::swap(m_stateIndex, other.m_stateIndex);
}

void DocumentHighlighting::RaiseValidLines() {
    // Every line below the highlighted mark holds its state: nothing below needs a note.
    if (m_highlightedLines > m_validLines) {
        m_validLines = m_highlightedLines;
        m_droppedLines.Clear();
    }
}

void DocumentHighlighting::TouchLine(i32 line) {
    if (line < 0 || line >= m_doc.GetLineCount())
        return;
    if (line < m_highlightedLines) {
        RaiseValidLines();
        m_highlightedLines = line;
    }
    NoteDroppedLine(line);
}

// Inserts in ascending order, skipping a line already listed. Lines at or past the valid mark have
// no old state to skip over and need no note.
void DocumentHighlighting::NoteDroppedLine(i32 line) {
    if (line >= m_validLines)
        return;
    i32 n = m_droppedLines.Count();
    i32 lo = 0, hi = n;
    while (lo < hi) {
        i32 mid = (lo + hi) / 2;
        if (m_droppedLines[mid] < line)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < n && m_droppedLines[lo] == line)
        return;
    m_droppedLines.PushBack(line);
    i32* d = m_droppedLines.Data();
    memmove(d + lo + 1, d + lo, size_t(n - lo) * sizeof(i32));
    d[lo] = line;
}

i32 DocumentHighlighting::NextDroppedLine(i32 after) {
    // Entries up to after lie below the highlighted mark: their lines hold states again.
    const Array<TextLine>& lines = m_doc.GetLines();
    i32 n = m_droppedLines.Count(), k = 0;
    // An entry below the valid mark counts only while its line's scanState is kNoState; entries at
    // the front whose lines hold a state again are removed for good.
    while (k < n && (m_droppedLines[k] <= after ||
                     (m_droppedLines[k] < m_validLines && lines[m_droppedLines[k]].scanState != TextLine::kNoState)))
        ++k;
    if (k > 0) {
        i32* d = m_droppedLines.Data();
        memmove(d, d + k, size_t(n - k) * sizeof(i32));
        m_droppedLines.Resize(n - k);
    }
    if (m_droppedLines.Count() > 0 && m_droppedLines[0] < m_validLines)
        return m_droppedLines[0];
    return m_validLines > after + 1 ? m_validLines : after + 1;
}

// Positions past at move with their lines, and those inside a removed block collapse onto at:
// removing 5 lines at 10 takes 30 to 25 and 12 to 10.
void DocumentHighlighting::ShiftLineMarks(i32 at, i32 delta) {
    auto shift = [at, delta](i32& mark) {
        if (mark > at) {
            mark += delta;
            if (mark < at)
                mark = at;
        }
    };
    shift(m_validLines);
    for (i32& line : m_droppedLines)
        shift(line);
    if (m_highlightedLines > at)
        m_highlightedLines = at;
}

// Index 0 is the default state. m_stateIndex maps a hash to the first state that had it; a later
// state with the same hash is only in m_states, which is why a mismatch searches the whole table.
// Equal states thus share one index, and comparing indices compares states.
u32 DocumentHighlighting::InternState(const SyntaxLineState& state) {
    if (m_states.Count() == 0)
        m_states.PushBack(SyntaxLineState());
    if (state.Equals(m_states[0]))
        return 0;
    u32 hash = StateHash(state);
    i32 found = m_stateIndex.Find(hash);
    if (found >= 0) {
        i32 index = m_stateIndex.ValueAt(found);
        if (m_states[index].Equals(state))
            return u32(index);
        // A hash collision: the rare slow way.
        for (i32 i = 1; i < m_states.Count(); ++i) {
            if (m_states[i].Equals(state))
                return u32(i);
        }
    }
    m_states.PushBack(state);
    if (found < 0)
        m_stateIndex.ValueAt(m_stateIndex.FindOrInsert(hash).index) = m_states.Count() - 1;
    return u32(m_states.Count() - 1);
}

const SyntaxLineState& DocumentHighlighting::GetLineState(i32 line) const {
    if (line < 0 || line >= m_doc.GetLineCount())
        return ZeroState();
    u32 index = m_doc.GetLineRecord(line).scanState;
    return index < u32(m_states.Count()) ? m_states[i32(index)] : ZeroState();
}

SyntaxHighlighter* DocumentHighlighting::GetHighlighter() {
    if (!m_highlighter)
        m_highlighter = new SyntaxHighlighter();
    return m_highlighter.Get();
}

void DocumentHighlighting::SetHighlighter(SyntaxHighlighter* highlighter, const String& name) {
    m_highlighter = highlighter;
    m_plain = highlighter == nullptr;
    m_highlighterName = name;
    m_classCache.Clear();
    m_highlightedLines = 0;
    // With the valid mark at 0 nothing is skipped: a line whose result happens to equal its old
    // one is still followed by a scan of the next.
    m_validLines = 0;
    m_droppedLines.Clear();
}

void DocumentHighlighting::HighlightLineAt(i32 line) {
    u32 startClass = line > 0 ? m_doc.GetLineRecord(line - 1).endClass : 0;
    TextLine& record = m_doc.LineState(line);
    if (m_plain) {
        record.scanState = InternState(GetLineState(line - 1));
        record.endClass = startClass;
    } else {
        SyntaxHighlighter* h = GetHighlighter();
        const String& text = m_doc.GetLine(line);
        h->HighlightLine(GetLineState(line - 1), startClass, text.CStr(), text.Length(), nullptr);
        record.scanState = InternState(h->GetState());
        record.endClass = h->PendingClass();
    }
    ++m_highlightCount;
}

void DocumentHighlighting::HighlightUpTo(i32 line) {
    const Array<TextLine>& lines = m_doc.GetLines();
    if (line >= lines.Count())
        line = lines.Count() - 1;
    bool changed = false;
    while (m_highlightedLines <= line) {
        i32 i = m_highlightedLines;
        u32 oldState = lines[i].scanState;
        u32 oldClass = lines[i].endClass;
        HighlightLineAt(i);
        m_highlightedLines = i + 1;
        // The next line starts from both the state and the class, so a difference in either means
        // it must be scanned. Without an old state there is nothing to compare, which counts as
        // changed.
        changed = oldState == TextLine::kNoState || oldState != lines[i].scanState || oldClass != lines[i].endClass;
        if (!changed) {
            // The lines after start as they did: their states hold up to the next dropped one.
            m_highlightedLines = NextDroppedLine(i);
        }
        if (m_highlightedLines >= m_validLines)
            RaiseValidLines();
    }
    // Stopping right after a line whose state changed: the next line's state came from the
    // old one, so it must not let a later pass skip past it.
    if (changed && m_highlightedLines < m_validLines) {
        m_doc.LineState(m_highlightedLines).scanState = TextLine::kNoState;
        NoteDroppedLine(m_highlightedLines);
    }
}

bool DocumentHighlighting::HighlightInBackground(f64 budgetMs) {
    u64 start = Clock::GetTicks();
    while (m_highlightedLines < m_doc.GetLineCount()) {
        // The clock is read after each batch of up to 64 lines, so even a zero budget makes
        // progress. Ticks are compared as nanoseconds: 2 ms is 2,000,000.
        HighlightUpTo(m_highlightedLines + 63);
        if (f64(Clock::GetTicks() - start) >= budgetMs * 1e6)
            return m_highlightedLines >= m_doc.GetLineCount();
    }
    return true;
}

i64 DocumentHighlighting::TakeHighlightCount() {
    i64 n = m_highlightCount;
    m_highlightCount = 0;
    return n;
}

void DocumentHighlighting::GetDrawClasses(i32 line, Array<u8>& out) {
    out.Resize(0);
    if (line < 0 || line >= m_doc.GetLineCount())
        return;
    const String& text = m_doc.GetLine(line);
    out.Resize(text.Length());
    if (m_plain) {
        if (out.Count() > 0)
            memset(out.Data(), SyntaxClass::kDefault, size_t(out.Count()));
        return;
    }
    SyntaxHighlighter* h = GetHighlighter();
    if (line <= m_highlightedLines) {
        u32 startClass = line > 0 ? m_doc.GetLineRecord(line - 1).endClass : 0;
        h->HighlightLine(GetLineState(line - 1), startClass, text.CStr(), text.Length(), out.Data());
        return;
    }
    i32 cached = m_classCache.Find(line);
    if (cached >= 0) {
        out = m_classCache.ValueAt(cached);
        return;
    }
    if (m_classCache.Count() >= 1000)
        m_classCache.Clear();
    // Past the mark the true start is unknown, so the line is classed as if it opened the text,
    // and that guess is cached.
    h->HighlightLine(ZeroState(), 0, text.CStr(), text.Length(), out.Data());
    m_classCache.ValueAt(m_classCache.FindOrInsert(line).index) = out;
}

void DocumentHighlighting::GetDrawClasses(i32 line, i32 from, i32 to, Array<u8>& out) {
    out.Resize(0);
    if (line < 0 || line >= m_doc.GetLineCount())
        return;
    const String& text = m_doc.GetLine(line);
    const i32 length = text.Length();
    from = from < 0 ? 0 : (from > length ? length : from);
    to = to < from ? from : (to > length ? length : to);
    out.Resize(to - from);
    if (out.Count() == 0)
        return;
    if (m_plain) {
        memset(out.Data(), SyntaxClass::kDefault, size_t(out.Count()));
        return;
    }
    // The protocol of SyntaxHighlighter::HighlightLine, keeping the classes of [from, to) and
    // stopping once every byte before `to` is decided.
    SyntaxHighlighter* h = GetHighlighter();
    const bool exact = line <= m_highlightedLines;
    h->BeginLine(exact ? GetLineState(line - 1) : ZeroState());
    h->SetPendingClass(exact && line > 0 ? m_doc.GetLineRecord(line - 1).endClass : 0);
    u8* classes = out.Data();
    // Clips a decided run to the range: with from 3 and to 6, bytes 0 to 4 fill out[0] and out[1].
    auto give = [&](i32 a, i32 b, u32 k) {
        a = a > from ? a : from;
        b = b < to ? b : to;
        if (a < b)
            memset(classes + (a - from), i32(k), size_t(b - a));
    };
    const signed char* s = reinterpret_cast<const signed char*>(text.CStr());
    i32 decided = 0;
    for (i32 j = 0; j < length; ++j) {
        i32 next = j + 1 < length ? s[j + 1] : 0;
        i32 next2 = j + 2 < length ? s[j + 2] : 0;
        // An answer covers the bytes from decided up to but not including j; byte j waits for a
        // later call.
        u32 k = h->Feed(s[j], next, next2);
        if (k != kSyntaxUndecided) {
            give(decided, j, k);
            decided = j;
            if (decided >= to)
                return;
        }
    }
    // A line feed closes the last run; if that decides nothing either, the pending class fills it.
    u32 k = h->Feed(10, 0, 0);
    give(decided, length, k == kSyntaxUndecided ? h->PendingClass() : k);
}
