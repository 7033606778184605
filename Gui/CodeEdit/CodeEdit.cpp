/*
 * Joins a text document to its caret, selection, scrolling, highlighting and events. An edit opens
 * with BeginEdit, which keeps the caret and selection, queues commands with ExecuteAction and
 * closes with EndEdit; a refusal by the document puts the kept view back and is reported through
 * OnEditRefused. Typing follows the same path with its own step, so that it need not close the
 * typing group. The document reports changes back through OnDocumentChange, and EditTail ends a
 * successful edit by clearing annotations and raising the events.
 */
#include "Gui/CodeEdit/CodeEdit.h"

#include <string.h>

#include <utility>

#include "Core/Array.h"
#include "Core/Clock.h"
#include "Core/Utf8.h"
#include "Gui/CodeEdit/FindReplacePanel.h"
#include "Gui/GotoLineDialog.h"
#include "Gui/ScrollBar.h"
#include "Text/TextCommands.h"
#include "Text/WordScan.h"

// Sections: construction; document changes; whole text; lines and caret; undo and
// recording; edit operations; settings and annotations; focus.

// ---- Construction ----

CodeEdit::CodeEdit(GuiContext* context, JobSystem* jobs, FindReplacePanel* findPanel)
    : Widget(context), m_watch(jobs), m_findPanel(findPanel) {
    SetClassName("CodeEdit");
    m_flags |= kFocusOnClick;
    // An end line before the start line is the mark of no selection; ClearSelection sets the same
    // pair.
    m_selStart.line = -1;
    m_selEnd.line = -2;
    // A panel passed in by the caller is used as it is; otherwise the widget makes its own.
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
        // A change that arrives while this flag is set must not be turned into a scroll of the
        // text.
        if (m_syncingScrollBar)
            return;
        f64 v = m_scrollBar->GetValue();
        // Rounds to the nearest line, since the cast alone cuts off the fraction: 2.5 gives 3 and
        // -2.5 gives -3.
        m_scrollY = i32(v < 0 ? v - 0.5 : v + 0.5);
        RefreshView();
    };
    AddChild(m_scrollBar);
    m_doc.onChange = [this](const TextChange& change) { OnDocumentChange(change); };
}

CodeEdit::~CodeEdit() {
    // Comes first, so the file jobs are finished before anything is taken down.
    WaitForFileJobs();
    // The tools outlive this widget only while the GUI tree still holds them.
    m_findPanel->onSearch.Reset();
    // These delegates capture this widget, so they are reset before EndModal; a close reported
    // from there would otherwise call SetFocus on a widget under destruction.
    m_gotoDialog->onLine.Reset();
    m_findPanel->onClosed.Reset();
    m_gotoDialog->onClosed.Reset();
    m_findPanel->EndModal();
    m_gotoDialog->EndModal();
    m_doc.onChange.Reset();
}

// ---- Document changes ----

void CodeEdit::OnDocumentChange(const TextChange& change) {
    // Told first, so the highlighting knows of the change before a case below refreshes the view.
    m_highlighting.OnChange(change);
    switch (change.kind) {
    case TextChange::kLinesChanged:
        RefreshView();
        break;
    case TextChange::kLinesMoved:
        // The selection travels with its lines. SetSelection drops the inclusive flag, so the flag
        // is read before and put back after.
        if (HasSelection()) {
            TextPos start = m_selStart;
            TextPos end = m_selEnd;
            start.line += change.count;
            end.line += change.count;
            bool inclusive = IsSelInclusive();
            SetSelection(start, end);
            SetSelInclusive(inclusive);
        }
        break;
    case TextChange::kCaretPlaced:
        // The column is worked out only on request, and before ClampCaret scrolls to the caret.
        if (change.computeColumn)
            m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
        ClampCaret();
        break;
    case TextChange::kReset:
    case TextChange::kSwapped:
        ResetView();
        InvalidateLinesFrom(0);
        EditTail();
        // EditTail has already raised OnCaretMoved, so after a reset the handler is called a
        // second time.
        if (change.kind == TextChange::kReset && OnCaretMoved)
            OnCaretMoved(this);
        break;
    default:
        break;
    }
}

// ---- Whole text ----

void CodeEdit::ResetView() {
    // A drag still running would go on selecting with positions from the old text.
    if (HasCapture())
        ReleaseCapture();
    ClearSelection();
    m_caret = TextPos();
    m_caret.column = -1;
    m_scrollX = 0;
    m_scrollY = 0;
}

bool CodeEdit::SetText(const char* text, i32 length) {
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    if (m_doc.SetText(text, length, &why))
        return true;
    ReportRefusal(why, "load");
    return false;
}

bool CodeEdit::SetLines(const Array<String>& lines) {
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    if (m_doc.SetLines(lines, &why))
        return true;
    ReportRefusal(why, "load");
    return false;
}

bool CodeEdit::SwapText(CodeEdit& other) {
    if (&other == this)
        return true;
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    const TextDocument* refusedBy = &m_doc;
    if (!m_doc.Swap(other.m_doc, &why, &refusedBy)) {
        // The message names the cap that refused, this widget's or the other's.
        if (OnEditRefused)
            OnEditRefused(refusedBy->RefusalMessage(why, "exchange the texts"));
        return false;
    }
    // Reached only after the texts have changed places, so the highlighting states go with their
    // lines and a refused swap leaves them alone.
    m_highlighting.SwapStates(other.m_highlighting);
    return true;
}

bool CodeEdit::WriteTo(Stream& stream) {
    // Waiting first keeps a file job still running from overlapping with the use of the document;
    // the byte conversions below do the same.
    WaitForFileJobs();
    return m_doc.WriteTo(stream);
}

Array<u8> CodeEdit::ToBytes() {
    WaitForFileJobs();
    return m_doc.ToBytes();
}

bool CodeEdit::FromBytes(Array<u8>& bytes) {
    WaitForFileJobs();
    return m_doc.FromBytes(bytes.Data(), bytes.Count(), &bytes);
}

bool CodeEdit::FromBytes(const u8* bytes, i32 count) {
    WaitForFileJobs();
    return m_doc.FromBytes(bytes, count);
}

// No selection is a success with an empty text. False means that the text exceeds the longest
// String or that no block could be had, and then out is left as it was.
bool CodeEdit::GetSelectedText(String* out) const {
    if (!HasSelection()) {
        *out = String();
        return true;
    }
    // Measured first and filled into one block: the text of a whole large document is had
    // whole or refused, never grown piece by piece.
    const i32 from = m_charColumns.AtChar(m_selStart.line, m_selStart.ch).byte;
    const i32 to = m_charColumns.AtChar(m_selEnd.line, m_selEnd.ch).byte;
    const char* eol = m_doc.GetLineEndText();
    const i64 eolBytes = i64(strlen(eol));
    const i64 total = m_doc.RangeBytes(m_selStart, m_selEnd);
    // An inclusive selection with both ends on the same character passes HasSelection but can span
    // no bytes.
    if (total <= 0) {
        *out = String();
        return true;
    }
    String text;
    char* p = total <= String::kMaxLength ? text.AssignForWriting(i32(total)) : nullptr;
    if (!p)
        return false;
    // The first line starts at from, the last ends at to, and those between go whole. With "abc"
    // and "de" selected from (0, 1) to (1, 1), this writes "bc", a line end and "d".
    for (i32 line = m_selStart.line; line <= m_selEnd.line; ++line) {
        const String& t = Lines()[line].text;
        const i32 start = line == m_selStart.line ? from : 0;
        const i32 end = line == m_selEnd.line ? to : t.Length();
        memcpy(p, t.CStr() + start, size_t(end - start));
        p += end - start;
        // A line end goes between lines only, as the last selected line is not closed by one.
        if (line < m_selEnd.line) {
            memcpy(p, eol, size_t(eolBytes));
            p += eolBytes;
        }
    }
    *out = std::move(text);
    return true;
}

bool CodeEdit::AppendLine(const String& text) {
    if (HasCapture())
        ReleaseCapture();
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    if (!m_doc.AppendLine(text, &why)) {
        ReportRefusal(why, "add a line");
        return false;
    }
    // The selection goes only once the document has taken the line; a refusal leaves it standing.
    ClearSelection();
    EditTail();
    return true;
}

// ---- Caret and selection ----

void CodeEdit::SetSelection(const TextPos& a, const TextPos& b) {
    bool aFirst = a.line < b.line || (a.line == b.line && a.ch <= b.ch);
    m_selStart = aFirst ? a : b;
    m_selEnd = aFirst ? b : a;
    m_selInclusive = 0;
}

// Lines decide first, so the cleared pair -1 and -2 gives false. On a single line, equal ends
// count as a selection only when it is inclusive.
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

void CodeEdit::KeepCaretInText() { m_doc.KeepInText(m_caret); }

void CodeEdit::CaretLines(i32* first, i32* last) const {
    const i32 other = m_caret.line + m_caret.lineOffset;
    *first = other < m_caret.line ? other : m_caret.line;
    *last = other < m_caret.line ? m_caret.line : other;
}

// The common end of caret changes. The position is brought into the text before scrolling uses it,
// and the blink restarts, with the caret shown only if the widget has the focus.
void CodeEdit::ClampCaret(bool withMargin) {
    KeepCaretInText();
    m_caretVisible = HasFocus() ? 1 : 0;
    m_blinkTimer = 0.0f;
    ScrollToCaret(withMargin);
    RefreshView();
}

bool CodeEdit::IsCaretBeforeLineEnd() const {
    // A line outside the text counts as not yet at its end.
    if (m_caret.line < 0 || m_caret.line >= Lines().Count())
        return true;
    return m_caret.ch < Lines()[m_caret.line].text.CharCount();
}

// Computed in 64 bits, so the characters added past the end cannot overflow. A line of 3 plain
// characters asked for character 5 gives 3 + 2 = 5.
i64 CodeEdit::ColumnOf(i32 line, i32 ch) {
    if (line < 0 || line >= Lines().Count() || ch <= 0)
        return 0;
    LineColumns::Position p = m_charColumns.AtChar(line, ch);
    // Past the end, every further character counts one column.
    return p.column + (ch - p.ch);
}

// Holds the result at the largest i32 instead of letting it wrap to a negative column.
i32 CodeEdit::CharToColumn(i32 line, i32 ch) {
    i64 column = ColumnOf(line, ch);
    return column < i64(0x7FFFFFFF) ? i32(column) : 0x7FFFFFFF;
}

i32 CodeEdit::ColumnToChar(i32 line, i32 column) {
    if (line < 0 || line >= Lines().Count() || column <= 0)
        return 0;
    return m_charColumns.AtColumn(line, column).ch;
}

// The rule scanned in place from ch: backward, the blanks before ch and then the run of the
// class before them; forward, the run of the class at ch and then the blanks after it.
i32 CodeEdit::WordBoundary(i32 line, i32 ch, i32 direction) {
    // The line must exist, as it is not checked here; ch may be out of range and is clamped below.
    const String& text = Lines()[line].text;
    const i32 chars = text.CharCount();
    ch = ch < 0 ? 0 : (ch > chars ? chars : ch);
    WordScan scan(text.CStr(), text.Length(), m_charColumns.AtChar(line, ch).byte, ch);
    // In "foo  bar", going back from 5 skips both blanks and then foo, ending at 0; going forward
    // from 0 skips foo and then the blanks, ending at 5.
    if (direction < 0) {
        scan.SkipBackward(WordRule::kBlankChar);
        const i32 cls = scan.ClassBefore();
        // Negative when nothing is left before the scan, as at the start of the line.
        if (cls >= 0)
            scan.SkipBackward(WordRule::CharClass(cls));
    } else {
        const i32 cls = scan.ClassAfter();
        if (cls >= 0) {
            scan.SkipForward(WordRule::CharClass(cls));
            scan.SkipForward(WordRule::kBlankChar);
        }
    }
    return scan.GetChar();
}

// Takes a line number counted from 1 and clamps it at both ends: in a text of 20 lines, 0 goes to
// index 0 and 999 to index 19.
void CodeEdit::GotoLine(i32 lineNumber) {
    if (lineNumber < 1)
        lineNumber = 1;
    ClearSelection();
    m_caret = TextPos();
    m_caret.line = lineNumber - 1;
    if (m_caret.line >= Lines().Count())
        m_caret.line = Lines().Count() - 1;
    ClampCaret(true);
    // Computed after ClampCaret, which may have changed the position.
    m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
    if (OnCaretMoved)
        OnCaretMoved(this);
}

// ---- Undo and recording ----

void CodeEdit::MarkSaved() {
    if (HasCapture())
        ReleaseCapture();
    m_doc.MarkSaved();
    // Raised although the caret stays where it is, so listeners learn of the saved mark too.
    if (OnCaretMoved)
        OnCaretMoved(this);
}

void CodeEdit::SetModified(bool modified) {
    if (HasFlags(kReadOnly))
        return;
    m_doc.SetModified(modified);
}

// Ends a running mouse capture as well, so the edits and undo steps that call this do not start in
// the middle of a drag.
void CodeEdit::CloseTypingGroup() {
    if (HasCapture())
        ReleaseCapture();
    m_doc.CloseTypingGroup();
}

bool CodeEdit::Undo() { return StepHistory(false); }

bool CodeEdit::Redo() { return StepHistory(true); }

// The typing group is closed first, so characters just typed form a complete step before history
// moves. The selection goes because its positions may not fit the restored text.
bool CodeEdit::StepHistory(bool redo) {
    CloseTypingGroup();
    ClearSelection();
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    bool done = redo ? m_doc.Redo(&why) : m_doc.Undo(&why);
    if (done) {
        m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
        EditTail();
    }
    // Called on success too, when why is still kNone and nothing is reported.
    ReportRefusal(why, redo ? "redo" : "undo");
    return done;
}

void CodeEdit::ReportRefusal(TextDocument::Refusal why, const char* action) {
    if (why != TextDocument::Refusal::kNone && OnEditRefused)
        OnEditRefused(m_doc.RefusalMessage(why, action));
}

// Opens one undo step that lasts until EndEdit. Call it before changing the caret or selection,
// because the view kept here is what a refused edit returns to.
void CodeEdit::BeginEdit() {
    CloseTypingGroup();
    KeepView();
    m_doc.BeginEdit();
}

// Only one view is kept, so a second call replaces the first.
void CodeEdit::KeepView() {
    m_keptCaret = m_caret;
    m_keptSelStart = m_selStart;
    m_keptSelEnd = m_selEnd;
    m_keptSelInclusive = m_selInclusive;
}

void CodeEdit::RestoreView() {
    m_caret = m_keptCaret;
    m_selStart = m_keptSelStart;
    m_selEnd = m_keptSelEnd;
    m_selInclusive = m_keptSelInclusive;
}

namespace {

// The selection (if any) queued for deletion, the caret put where that leaves it.
void QueueSelectionDeletion(CodeEdit& edit) {
    // A reference to the widget's own caret, so the assignments below move it.
    TextPos& caret = edit.Caret();
    if (edit.HasSelection()) {
        const TextPos start = edit.GetSelStart();
        const TextPos end = edit.GetSelEnd();
        // Cleared after both ends are copied, because the command needs them and the selection
        // will no longer match the text.
        edit.ClearSelection();
        edit.ExecuteAction(new DeleteRangeCommand(caret, start, end));
        // Where the deletion will leave the caret, for the commands after it.
        caret = start;
    }
    edit.ClampCaret();
    // A caret spanning several lines shrinks to one, so what follows is inserted once and not on
    // each line.
    caret.lineOffset = 0;
}

}  // namespace

void CodeEdit::BeginReplacingSelection() {
    BeginEdit();
    QueueSelectionDeletion(*this);
}

// The command passes to the document; the callers here neither keep nor delete the pointer.
void CodeEdit::ExecuteAction(TextCommand* action) { m_doc.Execute(action); }

// Runs the queued commands as a whole. On a refusal the caret and selection go back to those kept
// by BeginEdit, undoing what the caller had already moved ahead.
bool CodeEdit::RunEdit(const char* action) {
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    if (m_doc.EndEdit(&why))
        return true;
    RestoreView();
    ClampCaret();
    ReportRefusal(why, action);
    return false;
}

bool CodeEdit::EndEdit(const char* action) {
    if (!RunEdit(action))
        return false;
    EditTail();
    return true;
}

void CodeEdit::EditTail() {
    {
        // Annotation changes are made under the text mutex. The inner block releases it before the
        // handlers run, so they can take it themselves.
        MutexLock lock(m_doc.GetTextMutex());
        m_annotations.Clear();
    }
    RefreshView();
    if (OnTextChanged)
        OnTextChanged(this);
    // Refreshed again because the handler may have changed what is shown.
    RefreshView();
    if (OnCaretMoved)
        OnCaretMoved(this);
}

// ---- Edit operations ----

void CodeEdit::InsertChar(u32 codePoint) { TypeChars(codePoint, 1); }

// Does not use BeginEdit, which would close the typing group and make each character its own undo
// step. It therefore ends the drag and keeps the view itself.
void CodeEdit::TypeChars(u32 codePoint, i32 count) {
    if (HasCapture())
        ReleaseCapture();
    KeepCaretInText();
    KeepView();
    // Typing over a selection replaces it: its deletion runs in one step with the characters,
    // and one undo takes both back.
    const bool replaces = HasSelection();
    if (replaces)
        QueueSelectionDeletion(*this);
    else
        ClampCaret();
    // A copy taken after any queued deletion, as the commands below and the final caret both start
    // from this position.
    const TextPos caret = m_caret;
    i32 first, last;
    CaretLines(&first, &last);
    for (i32 i = 0; i < count; ++i) {
        for (i32 line = first; line <= last; ++line) {
            TextPos at = caret;
            at.line = line;
            at.lineOffset = 0;
            // The commands are only queued, so this is the length before any insertion, and adding
            // i makes room for the characters queued earlier. With 4 characters on the line, a
            // caret at 7 and a count of 2, they go to 4 and 5.
            const i32 chars = CharCount(line);
            at.ch = (at.ch > chars ? chars : at.ch) + i;
            // Overwriting takes away one character for each one typed, so the length stays the
            // same until the old end; from there on it only inserts.
            if (m_overwrite && at.ch < chars)
                ExecuteAction(new DeleteCharCommand(at, 1));
            ExecuteAction(new InsertCharCommand(at, codePoint));
        }
    }
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    if (!m_doc.RunTypingStep(&why, replaces)) {
        RestoreView();
        ClampCaret();
        ReportRefusal(why, "type");
        return;
    }
    // The caret keeps its span and stays on its own line.
    m_caret.line = caret.line;
    m_caret.lineOffset = caret.lineOffset;
    m_caret.ch = caret.ch + count;
    ClampCaret();
    // Worked out after the insertion, since a tab among the characters can take several columns.
    m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
    EditTail();
}

void CodeEdit::DeleteSelection() {
    if (!HasSelection())
        return;
    // The ends are copied, and BeginEdit runs before ClearSelection, so a refused deletion can
    // bring the selection back.
    TextPos start = m_selStart;
    TextPos end = m_selEnd;
    BeginEdit();
    ClearSelection();
    ExecuteAction(new DeleteRangeCommand(m_caret, start, end));
    EndEdit("delete");
}

// A negative direction deletes before the caret, any other value after it; a selection is deleted
// instead, whatever the direction. At the edge of a line the line break goes and the two lines
// join. At the very start or end of the text nothing happens and no step is opened.
void CodeEdit::DeleteChar(i32 direction) {
    ClampCaret();
    if (HasSelection()) {
        DeleteSelection();
        return;
    }
    TextPos caret = m_caret;
    caret.lineOffset = 0;
    i32 chars = Lines()[caret.line].text.CharCount();
    if (direction < 0) {
        if (caret.ch > 0) {
            BeginEdit();
            ExecuteAction(new DeleteCharCommand(caret, 0));
            EndEdit("delete");
        } else if (caret.line > 0) {
            TextPos from;
            from.line = caret.line - 1;
            from.ch = Lines()[from.line].text.CharCount();
            BeginEdit();
            ExecuteAction(new DeleteRangeCommand(caret, from, caret));
            EndEdit("delete");
        }
    } else {
        if (caret.ch < chars) {
            BeginEdit();
            ExecuteAction(new DeleteCharCommand(caret, 1));
            EndEdit("delete");
        } else if (caret.line + 1 < Lines().Count()) {
            TextPos to;
            to.line = caret.line + 1;
            to.ch = 0;
            BeginEdit();
            ExecuteAction(new DeleteRangeCommand(caret, caret, to));
            EndEdit("delete");
        }
    }
}

void CodeEdit::NewLine() {
    // Done before BeginEdit keeps the view, so that a refusal returns to a valid position.
    KeepCaretInText();
    BeginReplacingSelection();
    ExecuteAction(new SplitLineCommand(m_caret));
    EndEdit("add a line");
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
        CaretLines(&first, &last);
    }
    if (direction < 0) {
        if (first < 1)
            return;
    } else {
        i32 after = last + 1;
        // An empty last line is not a place to move into. With 10 lines and the last one empty, a
        // block ending at index 8 stays put, while one ending at 7 can still go down.
        if (Lines().Count() > 0 && Lines()[Lines().Count() - 1].text.IsEmpty())
            ++after;
        if (after > Lines().Count() - 1)
            return;
    }
    BeginEdit();
    ExecuteAction(new MoveLinesCommand(first, last - first + 1, direction < 0 ? -1 : 1));
    EndEdit("move lines");
}

bool CodeEdit::InsertText(const String& text, const char* action) {
    // The inserted lines take the document's line end; the selection goes. The caps are
    // checked before the text is split: a text of line ends alone would cost far more split.
    const bool selected = HasSelection();
    KeepCaretInText();
    // Held to the caps before the text is split: a text of line ends alone would cost far
    // more split than whole.
    TextDocument::Refusal why =
        m_doc.CheckReplace(selected ? m_selStart : m_caret, selected ? m_selEnd : m_caret, text);
    Array<String> lines;
    // The split can fail for want of memory, and at this point nothing has been changed yet.
    if (why == TextDocument::Refusal::kNone && !TextDocument::TrySplitLines(text, lines))
        why = TextDocument::Refusal::kMemory;
    if (why != TextDocument::Refusal::kNone) {
        ReportRefusal(why, action);
        return false;
    }
    BeginReplacingSelection();
    // A single piece holds no line end. If it is empty too, no insert is queued and the edit only
    // deletes the selection.
    if (lines.Count() == 1) {
        if (!lines[0].IsEmpty())
            ExecuteAction(new InsertTextCommand(m_caret, lines[0]));
    } else {
        ExecuteAction(new InsertLinesCommand(m_caret, std::move(lines)));
    }
    return EndEdit(action);
}

void CodeEdit::SetEncoding(u32 encoding) {
    // Run as an edit step like a change of text, so a refusal is reported the same way.
    BeginEdit();
    ExecuteAction(new SetEncodingCommand(encoding));
    EndEdit("change the encoding");
}

void CodeEdit::SetLineEndMode(u32 mode) {
    // A change goes as the line operation makes it, refused there past the byte cap; the
    // same mode is a step that changes nothing.
    if (mode != m_doc.GetLineEndMode()) {
        SetLineEndModeUndoable(mode);
        return;
    }
    BeginEdit();
    ExecuteAction(new SetLineEndModeCommand(mode));
    EndEdit("change the line ends");
}

// Sorts the selected lines, or the whole text without a selection; as in MoveLines, a last line
// selected only up to character 0 is left out.
void CodeEdit::SortLines(u32 mode) {
    i32 first = 0;
    i32 last = Lines().Count() - 1;
    if (HasSelection()) {
        first = m_selStart.line;
        last = m_selEnd.line;
        if (m_selEnd.ch == 0 && last > first)
            --last;
    }
    if (last < first)
        return;
    // Seeded from the clock, so an order drawn from it differs from run to run.
    FastRandom random(Clock::GetMilliseconds());
    BeginEdit();
    ExecuteAction(new SortLinesCommand(SortMode(mode), m_caret, first, last, random));
    EndEdit("sort");
}

// ---- View side of changes ----

void CodeEdit::InvalidateLinesFrom(i32 line) {
    m_highlighting.InvalidateFrom(line);
    m_charColumns.Clear();
    RefreshView();
}

// ---- Settings and annotations ----

void CodeEdit::SetTabSize(i32 size) {
    // Sizes below 1 become 1. The column lookup needs the new size as well, since it places
    // characters after tabs.
    m_tabSize = size > 0 ? size : 1;
    m_charColumns.SetTabSize(m_tabSize);
    RequestRedraw();
}

void CodeEdit::SetTabMode(i32 mode) {
    m_tabMode = mode;
    RequestRedraw();
}

void CodeEdit::SetShowWhitespace(bool on) {
    m_showWhitespace = on ? 1 : 0;
    RequestRedraw();
}

void CodeEdit::SetFont(const String& name) {
    m_fontName = name;
    InvalidateLayout();
}

void CodeEdit::SetHighlighter(SyntaxHighlighter* highlighter, const String& name) {
    m_highlighting.SetHighlighter(highlighter, name);
    RequestRedraw();
}

void CodeEdit::SetTheme(const CodeEditTheme& theme) {
    m_theme = theme;
    // Results looked up under the old theme must not outlive it.
    m_highlighting.ClearClassCache();
    RequestRedraw();
}

void CodeEdit::SetHighlightLine(i32 line) {
    m_highlightLine = line;
    RequestRedraw();
}

void CodeEdit::UpdateWatch(f32 dt) {
    // Taken before the tick, so what this tick starts is reported by a later call at the earliest.
    FileWatcher::Report report = m_watch.TakeReport();
    if (report != FileWatcher::kNone && OnFileChanged)
        OnFileChanged(this, report == FileWatcher::kMissing);
    // Time runs at half speed while the widget is hidden: a dt of 0.02 counts as 0.01.
    m_watch.Tick(dt * (IsVisible() ? 1.0f : 0.5f));
}

// Line and column count from 1, and the column counts bytes. A line past the end goes to the last
// one, a column past the end to the line's end.
void CodeEdit::AddAnnotation(i32 lineNumber, i32 columnNumber, const String& text, i32 kind) {
    CodeEditAnnotation a;
    a.pos.line = lineNumber - 1 > 0 ? lineNumber - 1 : 0;
    if (a.pos.line >= Lines().Count())
        a.pos.line = Lines().Count() - 1;
    const String& line = Lines()[a.pos.line].text;
    i32 byte = columnNumber - 1;
    if (byte > line.Length())
        byte = line.Length();
    // Turns the byte into a character index: with a 2-byte character first and single bytes after
    // it, column 4 is byte 3 and character 2.
    a.pos.ch = byte > 0 ? line.CharIndexOfByte(byte) : 0;
    a.pos.column = CharToColumn(a.pos.line, a.pos.ch);
    a.text = text;
    a.kind = kind;
    {
        // The same mutex under which EditTail clears the list.
        MutexLock lock(m_doc.GetTextMutex());
        m_annotations.PushBack(a);
    }
    RequestRedraw();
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
    RequestRedraw();
}

void CodeEdit::OnFocusLost() {
    // Characters typed after the focus returns start a new undo step.
    CloseTypingGroup();
    m_caretVisible = 0;
    RequestRedraw();
    Widget::OnFocusLost();
}
