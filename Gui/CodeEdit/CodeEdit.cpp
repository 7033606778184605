#include "Gui/CodeEdit/CodeEdit.h"

#include <string.h>

#include <utility>

#include "Core/Array.h"
#include "Core/Clock.h"
#include "Gui/CodeEdit/CodeEditActions.h"
#include "Gui/CodeEdit/FindReplacePanel.h"
#include "Gui/CodeEdit/TextEncoding.h"
#include "Gui/GotoLineDialog.h"
#include "Gui/ScrollBar.h"

// Sections: construction; whole text; lines and caret; undo and recording; edit
// operations; text primitives; settings and annotations; focus.

// ---- Construction ----

CodeEdit::CodeEdit(GuiContext* context, JobSystem* jobs, FindReplacePanel* findPanel)
    : Widget(context), m_undo(this), m_jobs(jobs), m_findPanel(findPanel) {
    SetClassName("CodeEdit");
    m_flags |= kFocusOnClick;
    m_undo.GetStack()->SetMaxGroups(kMaxUndoGroups);
    m_selStart.line = -1;
    m_selEnd.line = -2;
    m_findStart.line = -1;
    m_findEnd.line = -2;
    if (!m_findPanel)
        m_findPanel = new FindReplacePanel(context);
    m_findPanel->onSearch = [this](const FindRequest& request) {
        m_findPanelSearching = 1;
        Find(request);
        m_findPanelSearching = 0;
    };
    m_gotoDialog = new GotoLineDialog(context);
    m_gotoDialog->onLine = [this](i32 line) { GotoLine(line); };
    m_findPanel->onClosed = [this]() { SetFocus(); };
    m_gotoDialog->onClosed = [this]() { SetFocus(); };
    m_scrollBar = new ScrollBar(context);
    m_scrollBar->SetVisible(false);
    m_scrollBar->onChange = [this](Widget*) {
        if (m_syncingScrollBar)
            return;
        f64 v = m_scrollBar->GetValue();
        m_scrollY = i32(v < 0 ? v - 0.5 : v + 0.5);
        InvalidateLayout();
    };
    AddChild(m_scrollBar);
    m_lines.Resize(1);
}

CodeEdit::~CodeEdit() {
    WaitForFileJobs();
    // The tools outlive this widget only while the GUI tree still holds them.
    m_findPanel->onSearch.Reset();
    m_gotoDialog->onLine.Reset();
    m_findPanel->onClosed.Reset();
    m_gotoDialog->onClosed.Reset();
    m_findPanel->EndModal();
    m_gotoDialog->EndModal();
    // The history's actions run against this widget: drop them before the lines go.
    m_undo.DiscardGroup();
    m_undo.GetStack()->Clear(true);
}

// ---- Whole text ----

namespace {

// One pass over the text: counts the lines and each kind of line break.
struct LineBreakCount {
    i32 lines = 1;
    i32 lf = 0;
    i32 crlf = 0;
    i32 cr = 0;
};

LineBreakCount CountLineBreaks(const char* p, const char* end) {
    LineBreakCount c;
    while (p < end) {
        u8 b = u8(*p++);
        if (TS_LIKELY(b > '\r'))
            continue;
        if (b == '\n') {
            ++c.lf;
        } else if (b == '\r') {
            if (p < end && *p == '\n') {
                ++p;
                ++c.crlf;
            } else {
                ++c.cr;
            }
        } else {
            continue;
        }
        ++c.lines;
    }
    return c;
}

u32 MajorityLineEnd(const LineBreakCount& c) {
    if (c.lf >= c.crlf && c.lf >= c.cr)
        return CodeEdit::kLineEndLf;
    if (c.crlf >= c.cr)
        return CodeEdit::kLineEndCrLf;
    return CodeEdit::kLineEndCr;
}

// Calls add(begin, end) for every line; the count must come from CountLineBreaks.
template <class F>
void ForEachLine(const char* p, const char* end, F&& add) {
    const char* start = p;
    while (p < end) {
        u8 b = u8(*p);
        if (TS_LIKELY(b > '\r') || (b != '\n' && b != '\r')) {
            ++p;
            continue;
        }
        add(start, p);
        if (b == '\r' && p + 1 < end && p[1] == '\n')
            ++p;
        start = ++p;
    }
    add(start, end);
}

const char* LineEndText(u32 mode) {
    if (mode == CodeEdit::kLineEndCrLf)
        return "\r\n";
    if (mode == CodeEdit::kLineEndCr)
        return "\r";
    return "\n";
}

}  // namespace

u32 CodeEdit::SplitLines(const char* text, i32 length, Array<String>& out) {
    const char* end = text + (length > 0 ? length : 0);
    LineBreakCount c = CountLineBreaks(text, end);
    out.Clear();
    out.Reserve(c.lines);
    ForEachLine(text, end, [&out](const char* b, const char* e) { out.PushBack(String::FromRange(b, e)); });
    return MajorityLineEnd(c);
}

void CodeEdit::ResetView() {
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    ClearUndo();
    m_forcedModified = 0;
    ClearSelection();
    m_caret = TextPos();
    m_caret.column = -1;
    m_scrollX = 0;
    m_scrollY = 0;
}

void CodeEdit::SetText(const String& text) {
    SetText(text.CStr(), text.Length());
}

void CodeEdit::SetText(const char* text, i32 length) {
    ResetView();
    const char* end = text + (length > 0 ? length : 0);
    LineBreakCount c = CountLineBreaks(text, end);
    Array<CodeEditLine> fresh;
    fresh.Resize(c.lines);
    i32 i = 0;
    ForEachLine(text, end, [&fresh, &i](const char* b, const char* e) { fresh[i++].text.AssignRange(b, e); });
    {
        MutexLock lock(&m_textMutex);
        std::swap(m_lines, fresh);
        m_lineEndMode = MajorityLineEnd(c);
    }
    fresh.Clear();  // the old lines, released outside the lock
    m_states.Clear();
    m_stateIndex.Clear();
    InvalidateLinesFrom(0);
    EditTail();
    CloseTypingGroup();
    m_undo.GetStack()->MarkSaved();
    if (OnCaretMoved)
        OnCaretMoved(this);
}

void CodeEdit::SetLines(const Array<String>& lines) {
    ResetView();
    Array<CodeEditLine> fresh;
    fresh.Resize(lines.Count() > 0 ? lines.Count() : 1);
    for (i32 i = 0; i < lines.Count(); ++i)
        fresh[i].text = lines[i];
    {
        MutexLock lock(&m_textMutex);
        std::swap(m_lines, fresh);
    }
    fresh.Clear();
    m_states.Clear();
    m_stateIndex.Clear();
    InvalidateLinesFrom(0);
    EditTail();
    CloseTypingGroup();
    m_undo.GetStack()->MarkSaved();
    if (OnCaretMoved)
        OnCaretMoved(this);
}

void CodeEdit::SwapText(CodeEdit& other) {
    if (&other == this)
        return;
    ResetView();
    other.ResetView();
    {
        MutexLock lock(&m_textMutex);
        MutexLock otherLock(&other.m_textMutex);
        std::swap(m_lines, other.m_lines);
        std::swap(m_states, other.m_states);
        std::swap(m_stateIndex, other.m_stateIndex);
        u32 t = m_lineEndMode;
        m_lineEndMode = other.m_lineEndMode;
        other.m_lineEndMode = t;
        t = m_encoding;
        m_encoding = other.m_encoding;
        other.m_encoding = t;
    }
    CodeEdit* both[2] = {this, &other};
    for (CodeEdit* e : both) {
        e->InvalidateLinesFrom(0);
        e->EditTail();
        e->m_undo.GetStack()->MarkSaved();
    }
}

String CodeEdit::GetText() {
    MutexLock lock(&m_textMutex);
    return GetTextUnlocked();
}

String CodeEdit::GetTextUnlocked() const {
    const char* lineEnd = LineEndText(m_lineEndMode);
    i32 endLength = i32(strlen(lineEnd));
    i64 total = 0;
    for (const CodeEditLine& line : m_lines)
        total += line.text.Length() + endLength;
    total -= endLength;
    // Assembled in the result's own block, not on the thread's scratch storage (grown to a
    // document's size it would stay resident for the thread's life) nor in a second copy.
    String text;
    if (total <= 0)
        return text;
    char* out = total <= String::kMaxLength ? text.AssignForWriting(i32(total)) : nullptr;
    // Never a shorter text in its place: a save would write it.
    if (!out)
        FatalError("CodeEdit: out of memory", 1);
    for (i32 i = 0; i < m_lines.Count(); ++i) {
        if (i > 0) {
            memcpy(out, lineEnd, u64(endLength));
            out += endLength;
        }
        const String& line = m_lines[i].text;
        memcpy(out, line.CStr(), u64(line.Length()));
        out += line.Length();
    }
    return text;
}

bool CodeEdit::WriteTo(Stream& stream) {
    WaitForFileJobs();
    MutexLock lock(&m_textMutex);
    return TextEncoding::WriteLineRecords(stream, m_lines, m_encoding, m_lineEndMode);
}

Array<u8> CodeEdit::ToBytes() {
    WaitForFileJobs();
    Array<u8> out;
    MutexLock lock(&m_textMutex);
    TextEncoding::EncodeText(GetTextUnlocked(), m_encoding, out);
    return out;
}

bool CodeEdit::FromBytes(Array<u8>& bytes) {
    return LoadBytes(bytes.Data(), bytes.Count(), &bytes);
}

bool CodeEdit::FromBytes(const u8* bytes, i32 count) {
    return LoadBytes(bytes, count, nullptr);
}

bool CodeEdit::LoadBytes(const u8* bytes, i32 count, Array<u8>* release) {
    WaitForFileJobs();
    String text;
    bool tooLong = false;
    u32 encoding = TextEncoding::Decode(bytes, count, text, &tooLong);
    if (tooLong)
        return false;
    if (release)
        release->Clear();  // the bytes, the decoded text and the lines are never all held at once
    SetText(text);
    MutexLock lock(&m_textMutex);
    m_encoding = encoding;
    return true;
}

String CodeEdit::GetSelectedText() const {
    if (!HasSelection())
        return String();
    const String& first = m_lines[m_selStart.line].text;
    i32 from = first.ByteOffsetOfChar(m_selStart.ch);
    if (from < 0)
        from = first.Length();
    if (m_selStart.line == m_selEnd.line) {
        i32 to = first.ByteOffsetOfChar(m_selEnd.ch);
        if (to < 0)
            to = first.Length();
        return first.Substring(from, to - from);
    }
    String out = first.Substring(from);
    for (i32 line = m_selStart.line + 1; line < m_selEnd.line; ++line) {
        AppendLineEnd(out);
        out.Append(m_lines[line].text);
    }
    AppendLineEnd(out);
    const String& last = m_lines[m_selEnd.line].text;
    i32 to = last.ByteOffsetOfChar(m_selEnd.ch);
    out.Append(last.Left(to < 0 ? last.Length() : to));
    return out;
}

i64 CodeEdit::GetTextBytes() const {
    i64 total = i64(m_lines.Count() - 1) * i64(strlen(LineEndText(m_lineEndMode)));
    for (const CodeEditLine& line : m_lines)
        total += line.text.Length();
    return total;
}

void CodeEdit::SetMaxTextBytes(i64 bytes) {
    m_maxTextBytes = bytes < 0 ? 0 : (bytes > String::kMaxLength ? String::kMaxLength : bytes);
}

i64 CodeEdit::RangeBytes(const TextPos& from, const TextPos& to) const {
    auto offset = [this](const TextPos& pos) -> i64 {
        if (pos.line < 0 || pos.line >= m_lines.Count())
            return 0;
        const String& text = m_lines[pos.line].text;
        i32 at = text.ByteOffsetOfChar(pos.ch);
        return at < 0 ? text.Length() : at;
    };
    if (from.line == to.line)
        return offset(to) - offset(from);
    i64 eol = i64(strlen(LineEndText(m_lineEndMode)));
    i64 total = (from.line >= 0 && from.line < m_lines.Count() ? m_lines[from.line].text.Length() : 0) - offset(from);
    for (i32 line = from.line + 1; line < to.line && line < m_lines.Count(); ++line)
        total += eol + m_lines[line].text.Length();
    return total + eol + offset(to);
}

void CodeEdit::AppendLineEnd(String& out) const {
    out.AppendCString(LineEndText(m_lineEndMode));
}

void CodeEdit::AppendLine(const String& text) {
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    bool pristine = !m_forcedModified && m_undo.GetStack()->IsClean();
    ClearUndo();
    ClearSelection();
    {
        MutexLock lock(&m_textMutex);
        if (pristine && m_lines.Count() == 1 && m_lines[0].text.IsEmpty()) {
            m_lines.Clear();
            m_highlightedLines = 0;
            m_validLines = 0;
            m_droppedLines.Clear();
        }
        InsertLineRecords(m_lines.Count(), 1);
        m_lines[m_lines.Count() - 1].text = text;
    }
    LinesChanged(m_lines.Count() - 1);
    m_caret = TextPos();
    m_caret.line = m_lines.Count() - 1;
    ClampCaret();
    EditTail();
}

String CodeEdit::LeadingBlanks(const String& text) {
    i32 n = 0;
    while (n < text.Length() && u8(text.ByteAt(n)) <= 32)
        ++n;
    return text.Left(n);
}

// ---- Caret and selection ----

void CodeEdit::SetSelection(const TextPos& a, const TextPos& b) {
    bool aFirst = a.line < b.line || (a.line == b.line && a.ch <= b.ch);
    m_selStart = aFirst ? a : b;
    m_selEnd = aFirst ? b : a;
    m_selInclusive = 0;
}

bool CodeEdit::HasSelection() const {
    if (m_selEnd.line != m_selStart.line)
        return m_selEnd.line > m_selStart.line;
    return m_selInclusive ? m_selEnd.ch >= m_selStart.ch : m_selEnd.ch > m_selStart.ch;
}

void CodeEdit::ClearSelection() {
    m_selStart = TextPos();
    m_selStart.line = -1;
    m_selEnd = TextPos();
    m_selEnd.line = -2;
    m_selInclusive = 0;
}

void CodeEdit::KeepCaretInText() {
    i32 count = m_lines.Count();
    if (m_caret.line < 0 || m_caret.line >= count) {
        m_caret.line = count > 0 ? count - 1 : 0;
        m_caret.ch = 0;
        m_caret.column = -1;
    } else {
        i32 chars = m_lines[m_caret.line].text.CharCount();
        if (m_caret.ch < 0 || m_caret.ch > chars) {
            m_caret.ch = m_caret.ch < 0 ? 0 : chars;
            m_caret.column = -1;
        }
    }
    // The caret's span stays on lines of the text.
    if (m_caret.line + m_caret.lineOffset < 0)
        m_caret.lineOffset = -m_caret.line;
    if (m_caret.line + m_caret.lineOffset > count - 1)
        m_caret.lineOffset = count - 1 - m_caret.line;
}

void CodeEdit::ClampCaret(bool withMargin) {
    KeepCaretInText();
    m_caretVisible = HasFocus() ? 1 : 0;
    m_blinkTimer = 0.0f;
    ScrollToCaret(withMargin);
    InvalidateLayout();
}

bool CodeEdit::IsCaretBeforeLineEnd() const {
    if (m_caret.line < 0 || m_caret.line >= m_lines.Count())
        return true;
    return m_caret.ch < m_lines[m_caret.line].text.CharCount();
}

void CodeEdit::FillCharColumns(i32 line) {
    if (m_charColumnsLine == line)
        return;
    m_charColumns.Clear();
    const String& text = m_lines[line].text;
    i32 tab = m_tabSize > 0 ? m_tabSize : 1;
    i32 column = 0;
    const char* p = text.CStr();
    const char* end = p + text.Length();
    for (Utf8Iterator it = text.CharsBegin(); !it.IsEnd() && it.Position() < end; it.Next()) {
        m_charColumns.PushBack(column);
        column = it.CodePoint() == '\t' ? (column / tab + 1) * tab : column + 1;
    }
    m_charColumns.PushBack(column);
    m_charColumnsLine = line;
}

i32 CodeEdit::CharToColumn(i32 line, i32 ch) {
    if (line < 0 || line >= m_lines.Count() || ch <= 0)
        return 0;
    FillCharColumns(line);
    i32 last = m_charColumns.Count() - 1;
    // Past the end, every further character counts one column.
    return ch <= last ? m_charColumns[ch] : m_charColumns[last] + (ch - last);
}

i32 CodeEdit::ColumnToChar(i32 line, i32 column) {
    if (line < 0 || line >= m_lines.Count() || column <= 0)
        return 0;
    FillCharColumns(line);
    i32 last = m_charColumns.Count() - 1;
    for (i32 ch = 0; ch < last; ++ch) {
        if (m_charColumns[ch + 1] > column)
            return ch;
    }
    return last;
}

void CodeEdit::GotoLine(i32 lineNumber) {
    if (lineNumber < 1)
        lineNumber = 1;
    ClearSelection();
    m_caret = TextPos();
    m_caret.line = lineNumber - 1;
    if (m_caret.line >= m_lines.Count())
        m_caret.line = m_lines.Count() - 1;
    ClampCaret(true);
    m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
    if (OnCaretMoved)
        OnCaretMoved(this);
}

// ---- Undo and recording ----

void CodeEdit::ClearUndo() {
    m_undo.DiscardGroup();
    m_typingGroupOpen = 0;
    m_undo.GetStack()->Clear(true);
}

void CodeEdit::MarkSaved() {
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    m_undo.GetStack()->MarkSaved();
    m_forcedModified = 0;
    if (OnCaretMoved)
        OnCaretMoved(this);
}

bool CodeEdit::IsModified() {
    return m_typingGroupOpen || m_forcedModified || !m_undo.GetStack()->IsClean();
}

void CodeEdit::SetModified(bool modified) {
    if (HasFlags(kReadOnly))
        return;
    m_forcedModified = modified ? 1 : 0;
}

void CodeEdit::CloseTypingGroup() {
    if (HasCapture())
        ReleaseCapture();
    if (m_typingGroupOpen) {
        m_typingGroupOpen = 0;
        m_undo.EndGroup();
    }
}

bool CodeEdit::Undo() { return StepHistory(false); }

bool CodeEdit::Redo() { return StepHistory(true); }

bool CodeEdit::StepHistory(bool redo) {
    CloseTypingGroup();
    ClearSelection();
    bool done;
    {
        MutexLock lock(&m_textMutex);
        done = redo ? m_undo.GetStack()->Redo() : m_undo.GetStack()->Undo();
    }
    if (done) {
        m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
        EditTail();
    }
    return done;
}

void CodeEdit::BeginEdit() {
    CloseTypingGroup();
    m_undo.BeginUnnamedGroup();
}

void CodeEdit::ExecuteAction(UndoCommand* action) {
    MutexLock lock(&m_textMutex);
    m_undo.Execute(action);
}

void CodeEdit::EndEdit() {
    m_undo.EndGroup();
    EditTail();
}

void CodeEdit::EditTail() {
    {
        MutexLock lock(&m_textMutex);
        m_annotations.Clear();
    }
    InvalidateLayout();
    if (OnTextChanged)
        OnTextChanged(this);
    InvalidateLayout();
    if (OnCaretMoved)
        OnCaretMoved(this);
}

// ---- Edit operations ----

void CodeEdit::InsertChar(u32 codePoint) {
    if (HasCapture())
        ReleaseCapture();
    if (HasSelection()) {
        DeleteSelection();
    }
    if (!m_typingGroupOpen) {
        m_undo.BeginUnnamedGroup();
        m_typingGroupOpen = 1;
    }
    ClampCaret();
    TextPos caret = m_caret;
    i32 first = caret.line;
    i32 last = caret.line + caret.lineOffset;
    if (last < first) {
        i32 t = first;
        first = last;
        last = t;
    }
    for (i32 line = first; line <= last; ++line) {
        TextPos at = caret;
        at.line = line;
        i32 chars = m_lines[line].text.CharCount();
        if (at.ch > chars)
            at.ch = chars;
        if (m_overwrite && at.ch < chars)
            ExecuteAction(new DeleteCharAction(at, 1));
        ExecuteAction(new InsertCharAction(at, codePoint));
    }
    // The caret keeps its span and stays on its own line.
    m_caret.line = caret.line;
    m_caret.lineOffset = caret.lineOffset;
    m_caret.ch = caret.ch + 1;
    ClampCaret();
    m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
    EditTail();
}

void CodeEdit::DeleteSelection() {
    if (!HasSelection())
        return;
    TextPos start = m_selStart;
    TextPos end = m_selEnd;
    ClearSelection();
    BeginEdit();
    ExecuteAction(new DeleteRangeAction(m_caret, start, end));
    EndEdit();
}

void CodeEdit::DeleteChar(i32 direction) {
    ClampCaret();
    if (HasSelection()) {
        DeleteSelection();
        return;
    }
    TextPos caret = m_caret;
    caret.lineOffset = 0;
    i32 chars = m_lines[caret.line].text.CharCount();
    if (direction < 0) {
        if (caret.ch > 0) {
            BeginEdit();
            ExecuteAction(new DeleteCharAction(caret, 0));
            EndEdit();
        } else if (caret.line > 0) {
            TextPos from;
            from.line = caret.line - 1;
            from.ch = m_lines[from.line].text.CharCount();
            BeginEdit();
            ExecuteAction(new DeleteRangeAction(caret, from, caret));
            EndEdit();
        }
    } else {
        if (caret.ch < chars) {
            BeginEdit();
            ExecuteAction(new DeleteCharAction(caret, 1));
            EndEdit();
        } else if (caret.line + 1 < m_lines.Count()) {
            TextPos to;
            to.line = caret.line + 1;
            to.ch = 0;
            BeginEdit();
            ExecuteAction(new DeleteRangeAction(caret, caret, to));
            EndEdit();
        }
    }
}

void CodeEdit::NewLine() {
    BeginEdit();
    if (HasSelection()) {
        TextPos start = m_selStart;
        TextPos end = m_selEnd;
        ClearSelection();
        ExecuteAction(new DeleteRangeAction(m_caret, start, end));
    }
    ClampCaret();
    m_caret.lineOffset = 0;
    ExecuteAction(new SplitLineAction(m_caret));
    EndEdit();
}

void CodeEdit::MoveLines(i32 direction) {
    i32 first;
    i32 last;
    if (HasSelection()) {
        first = m_selStart.line;
        last = m_selEnd.line;
        if (m_selEnd.ch == 0 && last > first)
            --last;
    } else {
        first = m_caret.line;
        last = m_caret.line + m_caret.lineOffset;
        if (last < first) {
            i32 t = first;
            first = last;
            last = t;
        }
    }
    if (direction < 0) {
        if (first < 1)
            return;
    } else {
        i32 after = last + 1;
        if (m_lines.Count() > 0 && m_lines[m_lines.Count() - 1].text.IsEmpty())
            ++after;
        if (after > m_lines.Count() - 1)
            return;
    }
    BeginEdit();
    ExecuteAction(new MoveLinesAction(first, last - first + 1, direction < 0 ? -1 : 1));
    EndEdit();
}

bool CodeEdit::InsertText(const String& text) {
    // The inserted lines take the document's line end; the selection goes.
    LineBreakCount breaks = CountLineBreaks(text.CStr(), text.CStr() + text.Length());
    i64 inserted = i64(text.Length()) - breaks.lf - 2 * i64(breaks.crlf) - breaks.cr +
                   i64(breaks.lines - 1) * i64(strlen(LineEndText(m_lineEndMode)));
    i64 removed = HasSelection() ? RangeBytes(m_selStart, m_selEnd) : 0;
    if (GetTextBytes() - removed + inserted > m_maxTextBytes) {
        i64 cap = m_maxTextBytes;
        String limit = cap > 0 && cap % (1ll << 30) == 0 ? String::FromFormat("%lld GiB", (long long)(cap >> 30))
                       : cap > 0 && cap % (1ll << 20) == 0 ? String::FromFormat("%lld MiB", (long long)(cap >> 20))
                                                           : String::FromFormat("%lld bytes", (long long)cap);
        if (OnEditRefused)
            OnEditRefused(String::FromFormat("Text too large to paste: a document holds at most %s", limit.CStr()));
        return false;
    }
    BeginEdit();
    if (HasSelection()) {
        TextPos start = m_selStart;
        TextPos end = m_selEnd;
        ClearSelection();
        ExecuteAction(new DeleteRangeAction(m_caret, start, end));
    }
    ClampCaret();
    m_caret.lineOffset = 0;
    Array<String> lines;
    SplitLines(text.CStr(), text.Length(), lines);
    if (lines.Count() == 1) {
        if (!lines[0].IsEmpty())
            ExecuteAction(new InsertTextAction(m_caret, lines[0]));
    } else {
        ExecuteAction(new InsertLinesAction(m_caret, lines));
    }
    EndEdit();
    return true;
}

void CodeEdit::SetEncoding(u32 encoding) {
    BeginEdit();
    ExecuteAction(new SetEncodingAction(encoding));
    EndEdit();
}

void CodeEdit::SetLineEndMode(u32 mode) {
    BeginEdit();
    ExecuteAction(new SetLineEndModeAction(mode));
    EndEdit();
}

void CodeEdit::SortLines(u32 mode) {
    i32 first = 0;
    i32 last = m_lines.Count() - 1;
    if (HasSelection()) {
        first = m_selStart.line;
        last = m_selEnd.line;
        if (m_selEnd.ch == 0 && last > first)
            --last;
    }
    if (last < first)
        return;
    FastRandom random(Clock::GetMilliseconds());
    BeginEdit();
    ExecuteAction(new SortLinesAction(mode, m_caret, first, last, random));
    EndEdit();
}

// ---- Text primitives ----

void CodeEdit::InsertLineRecords(i32 at, i32 count) {
    if (count <= 0)
        return;
    i32 old = m_lines.Count();
    m_lines.Resize(old + count);
    for (i32 i = old - 1; i >= at; --i)
        swap(m_lines[i], m_lines[i + count]);
    ShiftLineMarks(at, count);
    // One run of dropped lines: its first line is the one the highlighter needs noted.
    for (i32 i = at + 1; i < at + count; ++i)
        m_lines[i].scanState = CodeEditLine::kNoState;
    TouchLine(at);
}

void CodeEdit::RemoveLineRecords(i32 at, i32 count) {
    i32 old = m_lines.Count();
    if (count <= 0 || at < 0 || at >= old)
        return;
    if (at + count > old)
        count = old - at;
    for (i32 i = at + count; i < old; ++i)
        swap(m_lines[i - count], m_lines[i]);
    m_lines.Resize(old - count);
    if (m_lines.Count() == 0)
        m_lines.Resize(1);
    ShiftLineMarks(at, -count);
    // The line before now ends where another line began: its old state proves nothing.
    TouchLine(at > 0 ? at - 1 : 0);
}

void CodeEdit::SwapLineRecords(i32 a, i32 b) {
    swap(m_lines[a], m_lines[b]);
    TouchLine(a);
    TouchLine(b);
}

Array<String> CodeEdit::DeleteRange(const TextPos& from, const TextPos& to, bool skipCopy) {
    Array<String> saved;
    i32 count = m_lines.Count();
    if (from.line < 0 || from.line >= count || to.line < from.line) {
        ClampCaret();
        return saved;
    }
    i32 lastLine = to.line < count ? to.line : count - 1;
    if (!skipCopy) {
        for (i32 line = from.line; line <= lastLine; ++line)
            saved.PushBack(m_lines[line].text);
    }
    String& first = LineText(from.line);
    i32 fromByte = first.ByteOffsetOfChar(from.ch);
    if (fromByte < 0)
        fromByte = first.Length();
    if (lastLine == from.line) {
        i32 toByte = first.ByteOffsetOfChar(to.ch);
        if (toByte < 0)
            toByte = first.Length();
        if (toByte > fromByte)
            first.Remove(fromByte, toByte - fromByte);
    } else {
        const String& last = m_lines[lastLine].text;
        i32 toByte = lastLine == to.line ? last.ByteOffsetOfChar(to.ch) : last.Length();
        if (toByte < 0)
            toByte = last.Length();
        String joined = first.Left(fromByte);
        joined.AppendRange(last.CStr() + toByte, last.CStr() + last.Length());
        first = joined;
        RemoveLineRecords(from.line + 1, lastLine - from.line);
    }
    LinesChanged(from.line);
    m_caret = from;
    m_caret.column = -1;
    ClampCaret();
    return saved;
}

TextPos CodeEdit::InsertLines(const Array<String>& lines) {
    ClampCaret();
    if (lines.Count() == 0)
        return m_caret;
    i32 line = m_caret.line;
    String& text = LineText(line);
    i32 at = text.ByteOffsetOfChar(m_caret.ch);
    if (at < 0)
        at = text.Length();
    TextPos end;
    if (lines.Count() == 1) {
        text.Insert(at, lines[0]);
        end.line = line;
        end.ch = m_caret.ch + lines[0].CharCount();
    } else {
        String after = text.Substring(at);
        text.Remove(at, -1);
        text.Append(lines[0]);
        i32 n = lines.Count();
        InsertLineRecords(line + 1, n - 1);
        for (i32 i = 1; i < n; ++i)
            m_lines[line + i].text = lines[i];
        String& last = m_lines[line + n - 1].text;
        end.line = line + n - 1;
        end.ch = last.CharCount();
        last.Append(after);
    }
    LinesChanged(line);
    m_caret = end;
    m_caret.column = -1;
    ClampCaret();
    return end;
}

String CodeEdit::SplitLineAtCaret() {
    if (m_caret.line < 0 || m_caret.line >= m_lines.Count()) {
        InsertLineRecords(m_lines.Count(), 1);
        m_caret = TextPos();
        m_caret.line = m_lines.Count() - 1;
        LinesChanged(m_caret.line);
        ClampCaret();
        return String();
    }
    i32 line = m_caret.line;
    String old = m_lines[line].text;
    i32 at = old.ByteOffsetOfChar(m_caret.ch);
    if (at < 0)
        at = old.Length();
    // Blanks right after the caret stay on the new line after the indentation.
    String indent = m_caret.ch > 0 ? LeadingBlanks(old) : String();
    if (indent.Length() > at)
        indent = indent.Left(at);
    TouchLine(line);
    InsertLineRecords(line + 1, 1);
    String rest = old.Substring(at);
    m_lines[line].text = old.Left(at);
    m_lines[line + 1].text = indent;
    m_lines[line + 1].text.Append(rest);
    LinesChanged(line);
    m_caret = TextPos();
    m_caret.line = line + 1;
    m_caret.ch = indent.CharCount();
    ClampCaret();
    return old;
}

void CodeEdit::LinesChanged(i32 line) {
    m_classCache.Clear();
    m_charColumnsLine = -1;
    if (line < 0)
        line = 0;
    if (line < m_highlightedLines) {
        RaiseValidLines();
        m_highlightedLines = line;
    }
    InvalidateLayout();
}

void CodeEdit::InvalidateLinesFrom(i32 line) {
    m_classCache.Clear();
    m_charColumnsLine = -1;
    if (line < 0)
        line = 0;
    if (line < m_highlightedLines)
        m_highlightedLines = line;
    // Nothing below is known to hold any more.
    if (m_validLines > m_highlightedLines)
        m_validLines = m_highlightedLines;
    m_droppedLines.Clear();
    InvalidateLayout();
    InvalidateLayout();
}

// ---- Settings and annotations ----

void CodeEdit::SetTabSize(i32 size) {
    m_tabSize = size > 0 ? size : 1;
    m_charColumnsLine = -1;
    InvalidateLayout();
}

void CodeEdit::SetTabMode(i32 mode) {
    m_tabMode = mode;
    InvalidateLayout();
}

void CodeEdit::SetShowWhitespace(bool on) {
    m_showWhitespace = on ? 1 : 0;
    InvalidateLayout();
}

void CodeEdit::SetFont(const String& name) {
    m_fontName = name;
    InvalidateLayout();
}

void CodeEdit::AddAnnotation(i32 lineNumber, i32 columnNumber, const String& text, i32 kind) {
    CodeEditAnnotation a;
    a.pos.line = lineNumber - 1 > 0 ? lineNumber - 1 : 0;
    if (a.pos.line >= m_lines.Count())
        a.pos.line = m_lines.Count() - 1;
    const String& line = m_lines[a.pos.line].text;
    i32 byte = columnNumber - 1;
    if (byte > line.Length())
        byte = line.Length();
    a.pos.ch = byte > 0 ? line.CharIndexOfByte(byte) : 0;
    a.pos.column = CharToColumn(a.pos.line, a.pos.ch);
    a.text = text;
    a.kind = kind;
    {
        MutexLock lock(&m_textMutex);
        m_annotations.PushBack(a);
    }
    InvalidateLayout();
}

void CodeEdit::ReplacePercentSigns(String& text) {
    text.ReplaceChar('%', ' ');
}

// ---- Focus ----

void CodeEdit::OnFocusGained() {
    if (!HasFlags(kReadOnly)) {
        m_caretVisible = 1;
        m_blinkTimer = 0.0f;
    }
    Widget::OnFocusGained();
    InvalidateLayout();
}

void CodeEdit::OnFocusLost() {
    CloseTypingGroup();
    m_caretVisible = 0;
    InvalidateLayout();
    Widget::OnFocusLost();
}
