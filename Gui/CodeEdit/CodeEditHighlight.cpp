#include <string.h>

#include "Core/Clock.h"
#include "Gui/CodeEdit/CodeEdit.h"

// The highlighting driver: end states per line, kept up to date lazily from
// highlightedLines on. An edit drops the states of the lines it touches (and of a line whose
// successor changed) and lowers highlightedLines to the first of them. Invariant: below
// validLines, every line that kept its state got it from the state its predecessor still
// holds, unless one of the two was dropped. So when a pass finds a line ending in the state
// it had before, the lines after it hold up to the next dropped one, and the pass skips there.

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

void CodeEdit::RaiseValidLines() {
    // Every line below the highlighted mark holds its state: nothing below needs a note.
    if (m_highlightedLines > m_validLines) {
        m_validLines = m_highlightedLines;
        m_droppedLines.Clear();
    }
}

void CodeEdit::TouchLine(i32 line) {
    if (line < 0 || line >= Lines().Count())
        return;
    if (line < m_highlightedLines) {
        RaiseValidLines();
        m_highlightedLines = line;
    }
    NoteDroppedLine(line);
}

void CodeEdit::NoteDroppedLine(i32 line) {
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

i32 CodeEdit::NextDroppedLine(i32 after) {
    // Entries up to after lie below the highlighted mark: their lines hold states again.
    i32 n = m_droppedLines.Count(), k = 0;
    while (k < n && (m_droppedLines[k] <= after || (m_droppedLines[k] < m_validLines &&
                                                    Lines()[m_droppedLines[k]].scanState != CodeEditLine::kNoState)))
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

void CodeEdit::ShiftLineMarks(i32 at, i32 delta) {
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

u32 CodeEdit::InternState(const SyntaxLineState& state) {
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

const SyntaxLineState& CodeEdit::GetLineState(i32 line) const {
    if (line < 0 || line >= Lines().Count())
        return ZeroState();
    u32 index = Lines()[line].scanState;
    return index < u32(m_states.Count()) ? m_states[i32(index)] : ZeroState();
}

SyntaxHighlighter* CodeEdit::GetHighlighter() {
    if (!m_highlighter)
        m_highlighter = new SyntaxHighlighter();
    return m_highlighter.Get();
}

void CodeEdit::SetHighlighter(SyntaxHighlighter* highlighter, const String& name) {
    m_highlighter = highlighter;
    m_highlighterName = name;
    m_classCache.Clear();
    m_highlightedLines = 0;
    m_validLines = 0;
    m_droppedLines.Clear();
    InvalidateLayout();
}

void CodeEdit::SetTheme(const CodeEditTheme& theme) {
    m_theme = theme;
    m_classCache.Clear();
    InvalidateLayout();
}

void CodeEdit::HighlightLineAt(i32 line) {
    SyntaxHighlighter* h = GetHighlighter();
    const String& text = Lines()[line].text;
    u32 startClass = line > 0 ? Lines()[line - 1].endClass : 0;
    h->HighlightLine(GetLineState(line - 1), startClass, text.CStr(), text.Length(), nullptr);
    m_doc.LineState(line).scanState = InternState(h->GetState());
    m_doc.LineState(line).endClass = h->PendingClass();
    ++m_highlightCount;
}

void CodeEdit::HighlightUpTo(i32 line) {
    if (line >= Lines().Count())
        line = Lines().Count() - 1;
    bool changed = false;
    while (m_highlightedLines <= line) {
        i32 i = m_highlightedLines;
        u32 oldState = Lines()[i].scanState;
        u32 oldClass = Lines()[i].endClass;
        HighlightLineAt(i);
        m_highlightedLines = i + 1;
        changed =
            oldState == CodeEditLine::kNoState || oldState != Lines()[i].scanState || oldClass != Lines()[i].endClass;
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
        m_doc.LineState(m_highlightedLines).scanState = CodeEditLine::kNoState;
        NoteDroppedLine(m_highlightedLines);
    }
}

bool CodeEdit::HighlightInBackground(f64 budgetMs) {
    u64 start = Clock::GetTicks();
    while (m_highlightedLines < Lines().Count()) {
        HighlightUpTo(m_highlightedLines + 63);
        if (f64(Clock::GetTicks() - start) >= budgetMs * 1e6)
            return m_highlightedLines >= Lines().Count();
    }
    return true;
}

i64 CodeEdit::TakeHighlightCount() {
    i64 n = m_highlightCount;
    m_highlightCount = 0;
    return n;
}

void CodeEdit::GetDrawClasses(i32 line, Array<u8>& out) {
    // Callers pass one array for many lines: its storage is kept, not released per line.
    out.Resize(0);
    if (line < 0 || line >= Lines().Count())
        return;
    const String& text = Lines()[line].text;
    out.Resize(text.Length());
    SyntaxHighlighter* h = GetHighlighter();
    if (line <= m_highlightedLines) {
        u32 startClass = line > 0 ? Lines()[line - 1].endClass : 0;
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
    h->HighlightLine(ZeroState(), 0, text.CStr(), text.Length(), out.Data());
    m_classCache.ValueAt(m_classCache.FindOrInsert(line).index) = out;
}
