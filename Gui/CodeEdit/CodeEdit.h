#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/CodeEdit/CodeEditTheme.h"
#include "Gui/Widget.h"
#include "IO/FileWatcher.h"
#include "Text/DocumentHighlighting.h"
#include "Text/LineColumns.h"
#include "Text/LineMarks.h"
#include "Text/TextDocument.h"
#include "Text/TextSearch.h"

class FindReplacePanel;
class GotoLineDialog;
class JobSystem;
class ScrollBar;
class Stream;

using CodeEditLine = TextLine;

struct CodeEditAnnotation {
    TextPos pos;
    String text;
    i32 kind = 0;
};

// The multi-line code editor widget: caret, selection, view, input and drawing over one
// TextDocument (lines, settings, text lock, undo history, modified state). Every change is a
// command (Text/TextCommands.h) executed through the document, and the widget hears of every
// change through the document's onChange alone, so an edit made on the document directly (or
// by undo) updates the view the same way. Search (TextSearch), highlighting
// (DocumentHighlighting), line operations (TextLineOps) and the file watch (FileWatcher) are
// parts of their own; the operations below forward to them and keep their contracts. All
// editing runs on the GUI thread.
class CodeEdit : public Widget {
public:
    enum LineEndMode : u32 {
        kLineEndLf = TextDocument::kLineEndLf, kLineEndCrLf = TextDocument::kLineEndCrLf,
        kLineEndCr = TextDocument::kLineEndCr
    };
    static constexpr i32 kMaxUndoGroups = TextDocument::kMaxUndoGroups;

    // A null find panel makes the widget create its own (once that panel exists).
    CodeEdit(GuiContext* context, JobSystem* jobs = nullptr, FindReplacePanel* findPanel = nullptr);
    ~CodeEdit() override;

    // ---- Text, lines and settings: as TextDocument's ----
    TextDocument& GetDocument() { return m_doc; } const TextDocument& GetDocument() const { return m_doc; }
    // As TextDocument's; a text past the caps (or whose memory cannot be had) changes
    // nothing, OnEditRefused hears why, and false.
    bool SetText(const String& text) { return SetText(text.CStr(), text.Length()); }
    bool SetText(const char* text, i32 length);
    virtual bool SetLines(const Array<String>& lines);
    // Exchanges texts, line-end modes and encodings; both views are reset as by SetText.
    // Each widget keeps its caps: when a text would pass the other's, nothing changes,
    // OnEditRefused hears why, and false.
    bool SwapText(CodeEdit& other);
    String GetText() { return m_doc.GetText(); } String GetTextUnlocked() const { return m_doc.GetTextUnlocked(); }
    // The selected text (empty without a selection), built in one block of its measured
    // size; false, out untouched, when that block cannot be had.
    bool GetSelectedText(String* out) const;
    void AppendLineEnd(String& out) const { m_doc.AppendLineEnd(out); }
    static u32 SplitLines(const char* t, i32 n, Array<String>& out) { return TextDocument::SplitLines(t, n, out); }
    // Each waits first until no file job runs, so a check never compares times while the
    // file is being written or read. A failed write may leave part of it in the stream;
    // FromBytes empties bytes (storage released) on success, touches nothing on failure.
    bool WriteTo(Stream& stream); Array<u8> ToBytes();
    bool FromBytes(Array<u8>& bytes); bool FromBytes(const u8* bytes, i32 count);
    i32 GetLineCount() const { return m_doc.GetLineCount(); }
    const String& GetLine(i32 line) const { return m_doc.GetLine(line); }
    const CodeEditLine& GetLineRecord(i32 line) const { return m_doc.GetLineRecord(line); }
    i32 CharCount(i32 line) const { return m_doc.CharCount(line); } bool IsEmpty() const { return m_doc.IsEmpty(); }
    // Releases capture, ends the typing group, forgets the undo history and the selection;
    // a pristine single empty line is dropped first. The caret goes to the new last line.
    // Past GetMaxLines nothing changes, OnEditRefused hears why, and false.
    bool AppendLine(const String& text);
    static String LeadingBlanks(const String& text) { return TextDocument::LeadingBlanks(text); }
    String LeadingBlanks(i32 line) const { return LeadingBlanks(m_doc.GetLine(line)); }
    i64 GetTextBytes() const { return m_doc.GetTextBytes(); }
    void SetMaxTextBytes(i64 bytes) { m_doc.SetMaxTextBytes(bytes); }
    i64 GetMaxTextBytes() const { return m_doc.GetMaxTextBytes(); }
    u32 GetLineEndMode() const { return m_doc.GetLineEndMode(); }
    u32 GetEncoding() const { return m_doc.GetEncoding(); }

    // ---- Caret and selection ----
    // The caret is the document's edit point (TextDocument::Caret): the widget moves it
    // there and the commands leave it there; there is no second copy to keep in step.
    const TextPos& GetCaret() const { return m_caret; } void SetCaret(const TextPos& pos) { m_caret = pos; }
    TextPos& Caret() { return m_caret; }
    const TextPos& GetSelStart() const { return m_selStart; } const TextPos& GetSelEnd() const { return m_selEnd; }
    // Orders the two ends.
    void SetSelection(const TextPos& a, const TextPos& b);
    bool HasSelection() const; void ClearSelection();
    bool IsSelInclusive() const { return m_selInclusive != 0; }
    void SetSelInclusive(bool on) { m_selInclusive = on ? 1 : 0; }
    // Keeps the caret on a line of the text and its char within the line, clamps the
    // lineOffset, restarts the blink and scrolls the caret into view.
    void ClampCaret(bool withMargin = false);
    // The clamping of ClampCaret alone: no scrolling, no blink restart.
    void KeepCaretInText();
    bool IsCaretBeforeLineEnd() const;
    // Visual column of a character (tabs to the next multiple of tabSize; past the end one
    // column a character), clamped to the largest i32; ColumnToChar: the character whose column
    // span holds the column (the line's length past its end). Long lines answer through an index
    // kept in step with edits (LineColumnsCache), so neither walks the line from its start.
    i32 CharToColumn(i32 line, i32 ch); i32 ColumnToChar(i32 line, i32 column);
    void GotoLine(i32 lineNumber);

    // ---- Undo (the document's history) ----
    void ClearUndo() { m_doc.ClearUndo(); } void MarkSaved();
    bool IsModified() { return m_doc.IsModified(); } void SetModified(bool modified);
    void CloseTypingGroup();
    // A step that would pass the line cap, or whose memory cannot be had, is not taken and
    // OnEditRefused hears why.
    bool Undo(); bool Redo();
    void SetMaxLines(i64 lines) { m_doc.SetMaxLines(lines); }
    i32 GetMaxLines() const { return m_doc.GetMaxLines(); }
    UndoStack* GetUndoStack() { return m_doc.GetUndoStack(); }
    bool IsTypingGroupOpen() const { return m_doc.IsTypingGroupOpen(); }

    // ---- Recording: every change goes through these ----
    // Releases capture, ends the typing group, keeps the caret and selection (restored when
    // the edit is refused) and opens a group.
    void BeginEdit();
    // Queues a command (the history owns it) for the edit's one step.
    void ExecuteAction(TextCommand* action);
    // Runs the queued commands as one step and ends the group; refused whole (the caret and
    // selection as they were, OnEditRefused told "... to <action>") or done whole. EndEdit
    // then runs the common edit tail: annotations dropped, OnTextChanged, OnCaretMoved.
    bool RunEdit(const char* action);
    bool EndEdit(const char* action);
    void EditTail();
    // BeginEdit, then the selection (if any) queued for deletion and the caret put where
    // that leaves it, on its own line: the opening of an edit that inserts in place of the
    // selection.
    void BeginReplacingSelection();

    // ---- Edit operations (each one undo group, or the typing group) ----
    // Types at the caret, on every line of the caret's span, or in place of the selection
    // (the caret's span goes with it); honours overwrite mode. Consecutive calls share the
    // typing group. Past GetMaxTextBytes nothing changes and OnEditRefused hears why.
    void InsertChar(u32 codePoint);
    void DeleteSelection();
    // -1: the character before the caret (joining the previous line at char 0); +1: the
    // one after it (joining the next line at the end).
    void DeleteChar(i32 direction);
    // Ctrl+Backspace (-1) and Ctrl+Delete (+1), one undo group: the selection if any; else
    // up to the word boundary on that side, or DeleteChar at the line's edge on that side.
    void DeleteWord(i32 direction);
    // Enter: splits the line at the caret (the selection goes first); past GetMaxLines
    // nothing changes and OnEditRefused hears why.
    void NewLine(); void MoveLines(i32 direction);
    // Inserts text (line breaks allowed) at the caret, replacing the selection (a paste);
    // past GetMaxTextBytes or GetMaxLines, or when its memory cannot be had, nothing
    // changes, OnEditRefused hears why, and false.
    bool InsertText(const String& text) { return InsertText(text, "paste"); }
    // Each one undo step; a line-end mode whose line ends would take the text past
    // GetMaxTextBytes is refused (OnEditRefused hears why).
    void SetEncoding(u32 encoding); void SetLineEndMode(u32 mode);
    // The selected lines (or all) in a SortMode order.
    void SortLines(u32 mode); void SortLines(SortMode mode) { SortLines(u32(mode)); }

    // ---- Line operations (contracts in Text/TextLineOps.h), each one undo step ----
    void SetEncodingUndoable(u32 encoding); void SetLineEndModeUndoable(u32 mode);
    // On the selected lines (a selection ending at char 0 leaves that line out); reports
    // "%d blank lines removed".
    void RemoveBlankLines();
    // On the selected lines, or all without a selection; reports "%d lines tabified".
    i32 Tabify();
    bool TrimTrailingBlanks(); bool TightenBrackets();

    // ---- Find, replace and count (CodeEditFind.cpp; the matching is TextSearch's) ----
    // Runs a find panel request and keeps it as the search state: the next match, or with
    // count, replaceAll or filter one pass (replace all is one undo step). Reports "%d
    // occurrences %s" or the regex engine's message through OnStatus; filtered lines go
    // to OnFilterResult. A replacement that would pass the document's caps changes nothing
    // (a replace all nothing at all) and OnEditRefused hears why.
    void Find(const FindRequest& request);
    // One step from the caret; in replace mode a selected match is replaced first. True
    // when a match was found and selected.
    bool FindNext(bool backwards, bool continuing);
    const FindRequest& GetSearchState() const { return m_search.GetRequest(); }
    const String& GetFindError() const { return m_search.GetError(); }
    // The find panel (replace or find mode) or goto-line dialog, centred on the widget in
    // the GUI root, modal and focused; nothing without a context. "In selection" starts
    // ticked when a selection exists, in find mode only if the find-default flag is on too.
    void OpenFindPanel(bool replace); void OpenGotoDialog();
    FindReplacePanel* GetFindPanel() const { return m_findPanel.Get(); }
    GotoLineDialog* GetGotoDialog() const { return m_gotoDialog.Get(); }

    // ---- File watching (as FileWatcher's; checks at half speed while hidden) ----
    void SetWatchedPath(const String& path) { m_watch.SetPath(path); }
    String GetWatchedPath() { return m_watch.GetPath(); }
    bool StartWatching(f32 interval) { return m_watch.Start(interval); } void CheckFile() { m_watch.Check(); }
    void WaitForFileJobs() { m_watch.WaitForJobs(); } void SetWatchEnabled(bool on) { m_watch.SetEnabled(on); }
    f32 GetCheckInterval() const { return m_watch.GetInterval(); }
    // Per frame on the GUI thread: a pending report goes to OnFileChanged, then the timer.
    void UpdateWatch(f32 dt);

    // ---- Highlighting (as DocumentHighlighting's) ----
    void SetHighlighter(SyntaxHighlighter* highlighter, const String& name);
    void HighlightUpTo(i32 line) { m_highlighting.HighlightUpTo(line); }
    bool HighlightInBackground(f64 budgetMs) { return m_highlighting.HighlightInBackground(budgetMs); }
    void GetDrawClasses(i32 line, Array<u8>& out) { m_highlighting.GetDrawClasses(line, out); }
    void GetDrawClasses(i32 line, i32 from, i32 to, Array<u8>& out) { m_highlighting.GetDrawClasses(line, from, to, out); }
    const SyntaxLineState& GetLineState(i32 line) const { return m_highlighting.GetLineState(line); }
    i64 TakeHighlightCount() { return m_highlighting.TakeHighlightCount(); }
    i32 GetHighlightedLines() const { return m_highlighting.GetHighlightedLines(); }
    void SetTheme(const CodeEditTheme& theme); const CodeEditTheme& GetTheme() const { return m_theme; }

    // ---- View settings ----
    void SetTabSize(i32 size);
    void SetTabMode(i32 mode);
    void SetShowWhitespace(bool on); void SetFont(const String& name);
    bool IsOverwrite() const { return m_overwrite != 0; } void SetOverwrite(bool on) { m_overwrite = on ? 1 : 0; }
    // Off by default: whether Ctrl+F ticks "In selection" (only while a selection exists;
    // Ctrl+H ticks it exactly when one does).
    bool GetFindInSelectionDefault() const { return m_findInSelectionDefault != 0; }
    void SetFindInSelectionDefault(bool on) { m_findInSelectionDefault = on ? 1 : 0; }
    void SetMarginColumn(i32 column) { m_marginColumn = column; }
    // 1-based line and byte column.
    void AddAnnotation(i32 lineNumber, i32 columnNumber, const String& text, i32 kind);
    i32 GetAnnotationCount() const { return m_annotations.Count(); }
    static void ReplacePercentSigns(String& text);

    // ---- Keyboard (CodeEditKeys.cpp) ----
    // Presses only: one table of rows tried in order, each asking only the modifiers it
    // names (unlike registered shortcuts, which match exact modifiers with no other key
    // held); the root's global shortcuts still come first.
    void OnKey(u32 key, bool pressed) override; void OnChar(u32 codePoint) override;
    // No selection: selects from the old caret to the new one; otherwise moves the end of
    // the selection that the old caret stood on.
    void ExtendSelection(const TextPos& oldCaret, const TextPos& newCaret);
    // The selection to the clipboard; false when its text or the clipboard's copy cannot be
    // had, OnEditRefused told "Not enough memory to <action>" and the clipboard as it was.
    bool CopySelection(const char* action = "copy");
    void SelectAll();
    // Duplicates the selection, or the caret's line with its line end, keeping the caret.
    // A selection whose copy cannot be had is refused as an edit is.
    void Duplicate();
    // A comment line "//" followed by the character up to the margin column, then a break.
    void InsertSeparator(u32 fill);
    // Tab on a multi-line selection: a tab before every non-empty selected line, as one undo
    // step; refused whole past GetMaxTextBytes. With outdent, Outdent.
    void IndentBlock(bool outdent);
    // Shift+Tab: one indentation level (OutdentChars) off the start of every line it touches:
    // the caret's line or span, or the selected lines (the last left out when the selection
    // ends at its char 0). Inserts nothing; caret and selection stay on their characters (one
    // inside the removed indentation goes to char 0). One undo step, whose undo puts the
    // caret back; none when no line has indentation to take.
    void Outdent();
    // Tab at the caret as tabMode says, as InsertChar types: a tab character, or blanks to the
    // next tab stop; refused whole past GetMaxTextBytes.
    void TypeTab();
    i32 GetVisibleLineCount() const;

    // ---- Mouse, scrolling and layout (CodeEditMouse.cpp) ----
    void OnMouseButton(u32 button, bool pressed) override;
    void OnMouseWheel(f32 delta) override; void OnMouseMove(i32 x, i32 y) override;
    // Places the scroll bar beside the text area, then marks the layout invalid: for changes
    // of the widget's geometry. Edits, caret moves and scrolling change only the view
    // (RefreshView): the tree is not arranged for them.
    void InvalidateLayout() override;
    // The scroll bar follows the text and the view is drawn again.
    void RefreshView();
    // Click timer, background highlighting (10 ms a frame, only while focused), caret blink.
    void Update(f32 dt) override;
    // 0 while highlighting in the background; else the earlier of the caret's next blink
    // (while focused) and the file watch's next check.
    f32 GetUpdateDelay() override;
    static constexpr f32 kBlinkPeriod = 0.75f;
    // The text position under a widget-local pixel, clamped into the text.
    TextPos PositionFromPoint(i32 x, i32 y);
    void SelectWordAtCaret(); void ScrollToCaret(bool withMargin);
    // The text area in widget-local pixels: inside the frame margins, right of the gutter.
    Rect GetTextArea() const; i32 GetGutterWidth() const;
    // Pixels; a long line scrolls further than 32 bits reach.
    i64 GetScrollX() const { return m_scrollX; } i32 GetScrollY() const { return m_scrollY; }
    void SetScrollY(i32 y);
    i32 GetLineHeight() const { return m_lineHeight; } i32 GetCharWidth() const { return m_charWidth; }
    void SetCellSize(i32 charWidth, i32 lineHeight);
    ScrollBar* GetScrollBar() const { return m_scrollBar; }

    // ---- Drawing (CodeEditDraw.cpp) ----
    void Draw(CommandBufferBase* buffer) override;
    // The partner of the bracket at a position, outside comments and strings, searched
    // only within lines firstLine..lastLine and maxBytes of text from the bracket on; false
    // when there is none there.
    bool FindMatchingBracket(const TextPos& at, i32 firstLine, i32 lastLine, TextPos* out,
                             i32 maxBytes = 0x7FFFFFFF);
    // Marked lines carry a frame around their number, flagged ones in another colour.
    // Numbers are 1-based; ones outside the text do nothing.
    bool ToggleMarkedLine(i32 lineNumber); void SetLineFlag(i32 lineNumber, bool remove);
    Array<i32> GetMarkedLines() const; void ClearMarkedLines();
    bool IsMarkedLine(i32 line) const { return m_marks.IsMarked(line); }
    // A line drawn with a frame in the gutter; -1 = none.
    void SetHighlightLine(i32 line);

    void OnFocusGained() override; void OnFocusLost() override;

    Delegate<void(Widget*)> OnTextChanged, OnEnter, OnCaretMoved, OnCloseRequest;
    Delegate<void(i32, i32)> OnPosition;
    Delegate<void(const String&)> OnStatus;
    Delegate<void(Widget*, u32)> OnClick;
    Delegate<void(const Array<String>&)> OnFilterResult;  // the lines kept, then an empty line
    Delegate<void(Widget*, bool)> OnFileChanged;          // changed (false) or missing (true)
    Delegate<void(const String&)> OnEditRefused;          // why an edit was refused, for the user

protected:
    // One undo (redo false) or redo step, with the caret's column and view brought along.
    bool StepHistory(bool redo);
    // The one listener of the document's changes.
    void OnDocumentChange(const TextChange& change);
    // Caches dropped and highlighting restarted from line on.
    void InvalidateLinesFrom(i32 line);
    const Array<TextLine>& Lines() const { return m_doc.GetLines(); }
    // Caret movement keys; true when the key moved the caret.
    bool MoveCaretByKey(u32 key, bool ctrl, bool shift, bool alt);
    void ResetView();
    // Range, page and value of the scroll bar from the text and scrollY.
    void SyncScrollBar();
    // Beside the text area, shown only for a text taller than the area, its range synced.
    void PlaceScrollBar();
    // Whether the scroll bar shows over the right of this text area (the text is taller
    // than it): known before PlaceScrollBar has placed it.
    bool ShowsScrollBar(const Rect& area) const;
    // The column of a character as CharToColumn gives it, unclamped.
    i64 ColumnOf(i32 line, i32 ch);
    // Edit::FindWordBoundary on the line, read in place from ch: it costs the characters it
    // passes and no copy of them.
    i32 WordBoundary(i32 line, i32 ch, i32 direction);
    // Replaces the selected match by the replace text (which may hold line breaks); false,
    // the selection kept, when that is refused.
    bool ReplaceSelection(bool continuing);
    // InsertText with the action named in a refusal ("paste", "duplicate").
    bool InsertText(const String& text, const char* action);
    // InsertChar count times as one step of the typing group (in place of the selection, or
    // on every line of the caret's span, over as many characters in overwrite mode), so that
    // a refused key changes nothing and one that shrinks the text goes through.
    void TypeChars(u32 codePoint, i32 count);
    // The view as BeginEdit found it, kept and restored for a refused edit.
    void KeepView(); void RestoreView();
    // The end of an edit that changed the starts of lines: its step run (refused as RunEdit
    // refuses it), then caret and selection where the edit moved them, the caret's column
    // recomputed, the common edit tail.
    void EndLineStartEdit(const TextPos& caret, const TextPos& start, const TextPos& end, const char* action);
    // Tells OnEditRefused why an action was refused; nothing for kNone.
    void ReportRefusal(TextDocument::Refusal why, const char* action);
    void ReportFindError(const String& message);
    // Lines of the selection, the last one left out when the selection ends at its char 0.
    bool SelectedLineRange(i32* first, i32* last) const;

    // One Draw: the steps in their order and what they share (CodeEditDraw.cpp).
    struct DrawPass;
    // The first and last line the caret spans (lineOffset may point up or down).
    void CaretLines(i32* first, i32* last) const;

    TextDocument m_doc;
    TextPos& m_caret = m_doc.Caret();
    TextPos m_selStart, m_selEnd;
    u32 m_selInclusive = 0;
    // The view as the running edit found it (KeepView).
    TextPos m_keptCaret, m_keptSelStart, m_keptSelEnd;
    u32 m_keptSelInclusive = 0;
    i64 m_scrollX = 0;
    i32 m_scrollY = 0;
    i32 m_charWidth = 8, m_lineHeight = 8;
    String m_fontName;
    i32 m_tabSize = 4, m_tabMode = 0, m_marginColumn = 79;
    u8 m_overwrite = 0, m_findInSelectionDefault = 0;
    DocumentHighlighting m_highlighting{m_doc};
    TextSearch m_search{m_doc};
    FileWatcher m_watch;
    CodeEditTheme m_theme;
    u8 m_caretVisible = 0;
    f32 m_blinkTimer = 0.0f, m_redrawTimer = 1.0f;
    u8 m_showWhitespace = 0, m_scrollToCaretPending = 1;
    Array<CodeEditAnnotation> m_annotations;
    LineColumnsCache& m_charColumns{m_doc.GetColumns()};  // where the characters of long lines lie
    ScrollBar* m_scrollBar = nullptr;  // a child: the tree holds the reference
    TextPos m_dragAnchor, m_clickPos;
    f32 m_clickTimer = 0.0f;
    i32 m_frameMargins[4] = {2, 2, 2, 2};  // left, top, right, bottom; from the frame when drawn
    i32 m_highlightLine = -1;
    LineMarks m_marks;
    u8 m_syncingScrollBar = 0;
    RefPtr<FindReplacePanel> m_findPanel;
    RefPtr<GotoLineDialog> m_gotoDialog;
    u8 m_findPanelSearching = 0;
    // OnKey carried out Ctrl+Backspace in the GUI's input event m_backspaceKeyEvent: the
    // character of that press, if the platform sends one, is the very next event.
    u8 m_backspaceKeyTaken = 0;
    u32 m_backspaceKeyEvent = 0;
};
