#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/Locks.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/LineBreaks.h"
#include "Text/LineColumns.h"
#include "Text/UndoHistory.h"

class Stream;
class TextCommand;
class TextDocument;
class TextStep;
struct TextStepEdits;

// A position in the text: ch counts code points within the line, column is the visual
// column with tabs expanded (-1 = not computed yet). lineOffset is used by the caret only:
// a caret with lineOffset != 0 spans lines line .. line + lineOffset and typing inserts on
// every one of them.
struct TextPos {
    i32 ch = 0;
    i32 line = 0;
    i32 column = -1;
    i32 lineOffset = 0;

    // The position of a character of a line; column and offset unset.
    static TextPos At(i32 line, i32 ch) {
        TextPos p;
        p.line = line;
        p.ch = ch;
        return p;
    }
};

// One line of the text: its UTF-8 bytes without a line end, and a highlighter's state at
// its end, which seeds the next line. The state is an index into the view's table of
// distinct states (few in any real text), which keeps a line record at 16 bytes. Every
// change of a line's text drops its state (kNoState).
struct TextLine {
    static constexpr u32 kNoState = 0xFFFFFFFFu;  // not highlighted since the line changed

    String text;
    u32 scanState = kNoState;
    u32 endClass = 0;

    friend void swap(TextLine& a, TextLine& b) {
        swap(a.text, b.text);
        u32 t = a.scanState;
        a.scanState = b.scanState;
        b.scanState = t;
        t = a.endClass;
        a.endClass = b.endClass;
        b.endClass = t;
    }
};

// The orders of SortLines.
enum class SortMode : u32 {
    kShuffle = 0,
    kAscending = 1,         // by bytes
    kDescending = 2,        // by bytes
    kAscendingNoCase = 3,   // ASCII case folded
    kDescendingNoCase = 4,  // ASCII case folded
    kReverse = 5,
};

// What a change notification reports. The primitives report each step as it happens, so a
// view can keep per-line bookkeeping in step with the records.
struct TextChange {
    enum Kind : u32 {
        kLineTouched,    // line's text changes (its state is already dropped)
        kLinesInserted,  // count records inserted at line
        kLinesRemoved,   // count records removed at line
        kLinesChanged,   // the text from line on changed: the end of a primitive
        kLinesMoved,     // whole lines moved by count (+1 or -1); the selection moves along
        kCaretPlaced,    // the edit point moved (Caret()); computeColumn asks for its column
        kCleared,        // every record went (a pristine empty line before AppendLine)
        kReset,          // the whole text was replaced (SetText, FromBytes)
        kSwapped,        // the whole text was exchanged with another document, states included
        kSettings,       // encoding or line-end mode changed
        kLineSpliced,    // after kLineTouched: line's bytes [byte, byte + removed) became inserted bytes
    };
    Kind kind;
    i32 line = 0;
    i32 count = 0;
    bool computeColumn = false;
    i32 byte = 0;
    i32 removed = 0;
    i32 inserted = 0;
};

// Lines a multi-line edit changes: the record at line (numbered as the text is before the
// lines are expanded) becomes count records.
struct LineSplit {
    i32 line = 0;
    i32 count = 1;
};

// Where a line was split: the new line (line + 1) holds the bytes from byte on, after the
// indent bytes it starts with. byte -1: an empty line was appended at line instead.
struct SplitPoint {
    i32 line = 0;
    i32 byte = -1;
    i32 indent = 0;
};

// The document's undo history: commands reach their document through it.
class TextHistory : public UndoHistory {
public:
    explicit TextHistory(TextDocument* document) : m_document(document) {}
    TextDocument& GetDocument() const { return *m_document; }

private:
    TextDocument* m_document;
};

// The text model under an editor: UTF-8 lines (never none), the line-end mode and encoding
// of the file, the text lock, the undo history and the modified state.
//
// Every change of the text or of the settings is a command (TextCommands.h) executed through
// the history inside one group, so one undo reverts one user operation; runs of typed
// characters share the typing group until anything else is recorded. IsModified is true
// exactly while the undo position differs from the one at the last MarkSaved (or the saved
// state can no longer be reached), while the typing group is open, or after SetModified(true).
//
// Commands carry positions; where one leaves the edit point is Caret(), reported through
// onChange. The edit point is the caret of the view that drives the document: the view
// reads and moves it here and keeps no copy of its own.
//
// Every change runs as a step (RunStep; Undo and Redo run a group's commands as one). What a
// step guarantees:
// - Before anything changes, its commands are planned (TextStep), the caps are checked for the
//   most lines and bytes it passes through, and everything it needs is had: every line block
//   it builds, every list its commands fill, the plan's own lists, the list of lines to fit
//   after it, and the history's record of it (room in its group's list, or a new group and
//   the stack's slot for it). The queue of commands (Execute) grows refusably too.
// - So it runs whole or is refused whole, with the text, the edit point and the history as
//   they were and the operation saying why (Refusal; RefusalMessage words it for the user):
//   past GetMaxLines lines or GetMaxTextBytes bytes, or for want of memory. An edit that does
//   not grow a count is never refused for its cap (a text over a cap lowered after it was made
//   can still shrink).
// - Once its room is made, nothing the step does can end the process for memory: it
//   allocates nothing but in the document's own column index (GetColumns), which walks the
//   line instead where it finds no memory (GetUnplannedAllocations counts the rest, for
//   tests). What
//   onChange's listeners do as they hear of the changes is theirs.
// The byte count is kept as the lines change, so a check costs no walk over the lines; what a
// save writes is measured on the lines (Reader).
//
// The text lock guards the lines against readers on other threads (GetText, saving): every
// change of the lines holds it. All editing runs on one thread, which alone may read
// without the lock. onChange runs on that thread, possibly under the text lock.
//
// Every step that runs is told to onStepEdits as the byte-level edits it made (TextEdit.h),
// each command describing its own run; a step so described replays on another document
// holding the text as it was (ApplyEdits), giving the same text byte for byte. Describing
// costs nothing while onStepEdits is unbound, and goes with what the step changed, never with
// the length of the lines it touched.
//
// The lines a whole-text replacement lets go are freed (and so wiped) after the new ones
// are in place; a large text's are freed on a thread of its own, so that the replacement
// does not wait for them, and stay resident for a while as the heap's reserve for the next
// replacement, as much as the text in their place holds (Heap::KeepForReuse), until the
// text is first edited. One such release runs at a time: the next replacement, and the
// document's destruction, wait for it to end.
class TextDocument {
public:
    enum LineEndMode : u32 { kLineEndLf = 0, kLineEndCrLf = 1, kLineEndCr = 2 };
    static constexpr i32 kMaxUndoGroups = 10240;
    // How long a large text replaced by another of about its size leaves its memory
    // resident for the next replacement (the heap's idle clock), unless the new text is
    // edited first: long enough for a person to pick the next file.
    static constexpr u32 kReplacedTextKeptMs = 60000;
    // The most lines a text may have. Every line costs a 16-byte record whatever its length,
    // so that many cost 1 GiB: a real text, whose lines average more than 16 bytes, stays
    // below it up to a gigabyte, while a text of line ends alone is refused rather than
    // costing sixteen times its size.
    static constexpr i32 kMaxLines = 1 << 26;
    // Why an edit was refused: it would pass GetMaxLines, or GetMaxTextBytes, or its memory
    // could not be had, or a line given whole holds a line break, or replayed edits do not
    // fit the text (ApplyEdits).
    enum class Refusal : u32 { kNone, kLines, kBytes, kMemory, kLineBreak, kMismatch };

    TextDocument();
    ~TextDocument();
    TextDocument(const TextDocument&) = delete;
    TextDocument& operator=(const TextDocument&) = delete;

    // ---- Whole text ----
    // Splits on LF, CR LF and a lone CR; the line end becomes the most frequent kind (ties:
    // LF, then CR LF; none: LF). Forgets the undo history; the result is unmodified. kReset.
    // False, with the text and its history as they were, when the text would pass the caps
    // or its memory cannot be had (why, when given, says which).
    bool SetText(const char* text, i32 length, Refusal* why = nullptr);
    bool SetText(const String& text, Refusal* why = nullptr) { return SetText(text.CStr(), text.Length(), why); }
    // As SetText without splitting; the line-end mode stays. A line holding CR or LF is
    // refused (kLineBreak): the text could not be read back as the same lines.
    bool SetLines(const Array<String>& lines, Refusal* why = nullptr);
    // Exchanges texts, line-end modes and encodings; both histories are forgotten. kSwapped.
    // Each document keeps its own caps: false, nothing exchanged, when either text would pass
    // the other's (refusedBy, when given, gets the document whose cap it would pass).
    bool Swap(TextDocument& other, Refusal* why = nullptr, const TextDocument** refusedBy = nullptr);
    // Waits until the lines that replacements let go are freed.
    void FinishRelease();
    // Makes this document's text other's (lines, line-end mode, encoding) without copying a
    // byte: the lines share their blocks, so a later edit of either document copies only the
    // line it changes. O(lines). Runs on other's editing thread, or on any thread holding
    // other's text lock (GetTextMutex); this document's history is forgotten and its caps
    // are not applied. False, nothing changed, when the line records cannot be had.
    bool ShareText(const TextDocument& other);
    // Counts every change of the text or its settings (never a caret's move): equal counts
    // mean the same text.
    u64 GetTextChangeCount() const { return __atomic_load_n(&m_textChanges, __ATOMIC_RELAXED); }
    // Whether no thread holds the text lock at this moment (taken and let go at once): the
    // fatal path reads the text only between edits.
    bool IsTextLockFree() {
        if (!m_textMutex.TryLock())
            return false;
        m_textMutex.Unlock();
        return true;
    }
    // The lines joined by the line end of the line-end mode, none after the last line.
    String GetText();
    String GetTextUnlocked() const;
    void AppendLineEnd(String& out) const;
    const char* GetLineEndText() const;
    // The bytes of a text of `bytes` bytes whose line breaks c counts, once SetText has split
    // it: as GetText joins it and a save writes it, every line end the majority's. SetText and
    // FromBytes hold this against GetMaxTextBytes.
    static i64 JoinedTextBytes(i64 bytes, const LineBreakCount& c);
    // Splits text into lines as SetText does; returns the line-end mode it would pick.
    static u32 SplitLines(const char* text, i32 length, Array<String>& out);
    // The same; a text without a line break is its one line, shared rather than copied.
    static u32 SplitLines(const String& text, Array<String>& out);
    // As SplitLines for a text the user brings: false, out emptied, when the lines' memory
    // cannot be had.
    static bool TrySplitLines(const String& text, Array<String>& out);
    // Appends a line after the last one, dropping a pristine single empty line first.
    // Forgets the undo history. False, nothing changed, when the text would grow past a cap
    // or the line holds CR or LF (kLineBreak).
    bool AppendLine(const String& text, Refusal* why = nullptr);

    // ---- File bytes (TextEncoding.h) ----
    // The text in the document's encoding (its mark first) and line-end mode, streamed line
    // by line; true when every write and the final flush succeeded.
    bool WriteTo(Stream& stream);
    Array<u8> ToBytes();
    // Detects the encoding, replaces the whole text as SetText does and keeps the encoding
    // for writing back. release (when given) is emptied once the text is decoded and found
    // within the caps. False, with the document untouched, when the text would exceed the
    // longest String or the caps, or its lines' memory cannot be had.
    bool FromBytes(const u8* bytes, i32 count, Array<u8>* release = nullptr);
    // Calls sink(bytes, length) for every piece of the text as GetText joins it, under the
    // text lock; stops at the first false. True when every call returned true.
    template <class Sink>
    bool ForEachPiece(Sink&& sink) {
        MutexLock lock(&m_textMutex);
        const char* eol = GetLineEndText();
        i32 eolLength = eol[1] ? 2 : 1;
        for (i32 i = 0; i < m_lines.Count(); ++i) {
            if (i > 0 && !sink(eol, eolLength))
                return false;
            const String& line = m_lines[i].text;
            if (line.Length() > 0 && !sink(line.CStr(), line.Length()))
                return false;
        }
        return true;
    }

    // Builds a whole text from pieces as they arrive (a decoder's output) and splits it into
    // lines as SetText does, a CR ending one piece and an LF starting the next being one
    // line end (LineBreaks.h), without ever holding the joined text. Nothing reaches a
    // document before Finish; what a builder holds when it fails, is discarded or dies is
    // wiped.
    //
    // Time is linear in the text whatever its line lengths: a line that runs over the end
    // of a piece collects in chunks and is copied once into its own block when it ends (so
    // at that moment it is held twice).
    class LineBuilder {
    public:
        // maxBytes: the longest text taken (clamped to 0 .. String::kMaxLength). expectBytes,
        // the text's size when it is known or foreseen (0 = not known), sizes the line records
        // by the lines seen so far instead of growing them by half: no slack and no growth
        // held beside them at the end (past a size foreseen short, they grow by an eighth). maxLines: the most lines taken (clamped to 1 .. kMaxLines).
        explicit LineBuilder(i64 maxBytes = String::kMaxLength, i64 expectBytes = 0, i64 maxLines = kMaxLines);
        ~LineBuilder() { Discard(); }
        LineBuilder(const LineBuilder&) = delete;
        LineBuilder& operator=(const LineBuilder&) = delete;

        // False, keeping nothing, once the text would pass maxBytes or maxLines lines or its
        // memory cannot be had; every later call fails. A piece whose line breaks pass
        // maxLines is refused as counted, before any line of it is kept.
        bool Append(const char* bytes, i64 n);
        // Bytes taken so far.
        i64 Size() const { return m_size; }
        // The line breaks taken so far, by kind.
        LineBreakCount Breaks() const { return m_breaks.Count(); }
        // kBytes or kLines once an Append was refused for passing maxBytes or maxLines,
        // kNone otherwise (a failure for memory included).
        Refusal Refused() const { return m_refused; }
        // Replaces the document's text as SetText does (the line-end mode by majority, the
        // history forgotten, unmodified, kReset) and empties the builder. False, with the
        // document untouched, after a failed Append.
        bool Finish(TextDocument& document);
        // Wipes and drops what was built; the builder takes text afresh.
        void Discard();
        // The heap memory the lines of a text of `bytes` bytes (line ends included) in
        // `lines` lines take, near enough to bring it in ahead of them: a record per line and
        // a block per line with text, every line taken to hold text but for the ones its
        // bytes cannot fill (line ends of one byte).
        static i64 HeapBytesFor(i64 bytes, i64 lines);

        // The heap memory the blocks of a text's lines take (String::HeapBytesOf each), added
        // up as the text arrives in pieces, split as a builder splits it; a line counts once
        // it ends.
        class BlockTally {
        public:
            void Add(const char* bytes, i64 n);
            i64 Bytes() const { return m_bytes; }

        private:
            i64 m_open = 0;  // bytes of the line not yet ended
            i64 m_bytes = 0;
        };

    private:
        static constexpr i64 kChunkBytes = 1 << 20;

        // Adds [begin, end) to the open line's chunks.
        bool Carry(const char* begin, const char* end);
        // Ends the open line with [begin, end) as its last bytes; through counts the text's
        // bytes up to the line's end.
        bool EndLine(const char* begin, const char* end, i64 through);
        // Ends count lines that lie whole in one piece (at most String::kMaxMany), line i
        // the lengths[i] bytes at begins[i]; through counts the text's bytes up to the last.
        bool EndLines(const char* const* begins, const i32* lengths, i32 count, i64 through);
        // Room for at least need line records, and for more as the text's size foretells;
        // false when their memory cannot be had.
        bool GrowLines(i64 through, i64 need);
        bool Fail();
        bool Refuse(Refusal why);

        Array<TextLine> m_lines;
        // The open line's bytes from earlier pieces: chunks of kChunkBytes, the first
        // m_carried bytes in use; the chunks stay for the next long line.
        Array<char*> m_chunks;
        i64 m_carried = 0;
        i64 m_size = 0;
        i64 m_maxBytes;
        i64 m_expectBytes;
        i32 m_maxLines;
        LineBreakCounter m_breaks;
        Refusal m_refused = Refusal::kNone;
        bool m_failed = false;
    };

    // The text as GetText joins it, read by byte offset without building it. Holds the text
    // lock while it lives (so the lines stay as they are) and indexes the lines once, an
    // entry every kIndexStep bytes; Copy may then run on several threads at once. Its size is
    // measured on the lines as it indexes them, never taken from GetTextBytes: a save writes
    // the lines whole whatever the kept count says (a disagreement is reported through
    // ReportMismatch).
    class Reader {
    public:
        explicit Reader(TextDocument& document);
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        i64 Size() const { return m_size; }
        // Copies bytes [offset, offset + n) of the text to dst; false, copying nothing,
        // when the range leaves the text.
        bool Copy(i64 offset, i64 n, char* dst) const;

    private:
        static constexpr i64 kIndexStep = 65536;

        MutexLock m_lock;
        const Array<TextLine>& m_lines;
        const char* m_lineEnd;
        i64 m_lineEndBytes;
        i64 m_size = 0;
        // For every kIndexStep bytes of the text: the line holding the entry's first byte,
        // and where that line starts.
        Array<i32> m_indexLine;
        Array<i64> m_indexStart;
    };

    // ---- Lines ----
    i32 GetLineCount() const { return m_lines.Count(); }
    const String& GetLine(i32 line) const { return m_lines[line].text; }
    const Array<TextLine>& GetLines() const { return m_lines; }
    const TextLine& GetLineRecord(i32 line) const { return m_lines[line]; }
    // A record for a view's highlighting state only: its text must not change through it.
    TextLine& LineState(i32 line) { return m_lines[line]; }
    i32 CharCount(i32 line) const { return m_lines[line].text.CharCount(); }
    // Where character ch of a line starts (the line's length at or past its end), through the
    // index of a long line: no walk from the line's start.
    i32 ByteOfChar(i32 line, i32 ch) const { return m_columns.AtChar(line, ch).byte; }
    // Character, byte and column positions of the lines (the view sets the tab size), kept in
    // step with every change; used on the editing thread only.
    LineColumnsCache& GetColumns() const { return m_columns; }
    bool IsEmpty() const { return m_lines.Count() == 1 && m_lines[0].text.IsEmpty(); }
    static String LeadingBlanks(const String& text);
    // The length of GetText's result, without building it or walking the lines.
    i64 GetTextBytes() const {
        return m_lineBytes + (m_lines.Count() > 1 ? i64(m_lines.Count() - 1) * LineEndBytes(m_lineEndMode) : 0);
    }
    // Every line's bytes, line ends not counted.
    i64 GetLineBytes() const { return m_lineBytes; }
    // Bytes of a line end of a mode: 2 for CR LF, else 1.
    static i64 LineEndBytes(u32 mode) { return mode == kLineEndCrLf ? 2 : 1; }
    // Bytes of the text from one position to another (ordered), line ends as GetText has them.
    i64 RangeBytes(const TextPos& from, const TextPos& to) const;
    // The longest text, as GetText joins it, that an editor may make by inserting. Clamped to
    // 0 .. String::kMaxLength, the default.
    void SetMaxTextBytes(i64 bytes);
    i64 GetMaxTextBytes() const { return m_maxTextBytes; }
    // The most lines the text may have: clamped to 1 .. kMaxLines, the default.
    void SetMaxLines(i64 lines);
    i32 GetMaxLines() const { return m_maxLines; }
    // Whether text put in place of the range from..to (ordered) keeps the text within
    // GetMaxTextBytes and GetMaxLines, its line breaks taking the document's line end. Counted
    // on the text as it is, before anything is split or allocated.
    bool CanReplace(const TextPos& from, const TextPos& to, const String& text) const;
    // As CanReplace with the reason: for a caller that would split a large text first.
    Refusal CheckReplace(const TextPos& from, const TextPos& to, const String& text) const;
    // Whether an edit that adds `lines` lines and `bytes` bytes (either may be negative)
    // keeps within the caps as stated above; then room in the line records.
    Refusal CheckChange(i64 lines, i64 bytes);
    // CheckChange for a change of the line-end mode, every line end taking the new length.
    Refusal CheckLineEndMode(u32 mode);
    // Room in the line records for a text of `lines` lines: kLines past GetMaxLines, kMemory
    // when the records cannot grow (they stay as they were).
    Refusal RoomForLines(i64 lines);
    // The reason for the user: "a document holds at most 67,108,864 lines" (the cap as
    // set, digits grouped), "... at most 1 GiB", or that memory ran out.
    String RefusalText(Refusal why) const;
    // "Cannot <action>: " (lines) or "Text too large to <action>: " (bytes) and RefusalText,
    // or "Not enough memory to <action>".
    String RefusalMessage(Refusal why, const char* action) const;
    // The same for a cap other than this document's (one an operation applied on its own):
    // cap is the most lines for kLines, the most bytes for kBytes, and unused otherwise.
    static String RefusalText(Refusal why, i64 cap);
    static String RefusalMessage(Refusal why, const char* action, i64 cap);
    // Keeps a position on a line of the text and its char within the line; a caret's span
    // stays on lines of the text.
    void KeepInText(TextPos& pos) const;
    // The same for a text of lineCount lines whose line `line` holds chars(line) characters.
    template <class Chars>
    static void KeepWithin(TextPos& pos, i32 lineCount, Chars&& chars) {
        if (pos.line < 0 || pos.line >= lineCount) {
            pos.line = lineCount > 0 ? lineCount - 1 : 0;
            pos.ch = 0;
            pos.column = -1;
        } else {
            const i32 count = chars(pos.line);
            if (pos.ch < 0 || pos.ch > count) {
                pos.ch = pos.ch < 0 ? 0 : count;
                pos.column = -1;
            }
        }
        if (pos.line + pos.lineOffset < 0)
            pos.lineOffset = -pos.line;
        if (pos.line + pos.lineOffset > lineCount - 1)
            pos.lineOffset = lineCount - 1 - pos.line;
    }

    // ---- Settings ----
    u32 GetLineEndMode() const { return m_lineEndMode; }
    u32 GetEncoding() const { return m_encoding; }
    // Without recording (the commands' own setters); kSettings.
    void SetLineEndModeRaw(u32 mode);
    void SetEncodingRaw(u32 encoding);

    // ---- Edit point ----
    TextPos& Caret() { return m_caret; }
    const TextPos& GetCaret() const { return m_caret; }
    // The end of a command: the edit point is kept in the text and reported (kCaretPlaced).
    void PlaceCaret(bool computeColumn);

    // ---- History ----
    UndoStack* GetUndoStack() { return m_history.GetStack(); }
    void ClearUndo();
    // Closes the typing group; the current state becomes the saved one.
    void MarkSaved();
    bool IsModified();
    void SetModified(bool modified) { m_forcedModified = modified ? 1 : 0; }
    bool IsTypingGroupOpen() const { return m_typingGroupOpen != 0; }
    // Opens the typing group unless it is open; it stays open across steps until anything
    // else opens a group.
    void OpenTypingGroup();
    // Commands queued and not yet run (Execute without RunStep) run first, as RunStep runs
    // them, into the group that is open (with none, as an edit of their own): a command is never
    // left to run inside a later, unrelated step on positions of an older text. Undo and Redo
    // close the typing group first, so they run them too.
    void CloseTypingGroup();
    // One undo (redo) step under the text lock; closes the typing group first. False when
    // there is no step, or when it is refused as any step is (RunStep): then the text and
    // the history stay as they were and why says why.
    bool Undo(Refusal* why = nullptr);
    bool Redo(Refusal* why = nullptr);
    // Closes the typing group and opens a group.
    void BeginEdit();
    // Queues a command (heap allocated; the history owns it from here on) for the next step:
    // nothing changes until RunStep or EndEdit (or CloseTypingGroup, Undo or Redo, which run it
    // first). Only text commands enter the history, so that a step can be planned before it
    // runs. A command the queue has no memory for is deleted and refuses its step: the next
    // RunStep, RunTypingStep or EndEdit drops every command queued with it and says kMemory.
    void Execute(TextCommand* command);
    // Runs the queued commands as one step, recorded into the open group (the typing group
    // included): planned first (TextStep), then held to the caps for the most lines and bytes
    // it passes through, then the room of every command made, and only then run, under the
    // text lock. False, with the text, the edit point and the history as they were and the
    // commands deleted, when the step would grow the text past a cap or its room cannot be
    // had (why says which). True with nothing queued.
    bool RunStep(Refusal* why = nullptr);
    // RunStep, then closes the group; false when the step was refused.
    bool EndEdit(Refusal* why = nullptr);
    // Runs the queued commands as one step of typing, recorded into the typing group (opened
    // when it is closed); one that replaces a selection (its deletion queued first) starts a
    // typing group of its own, so that one undo takes the typing back with the selection.
    // Refused as RunStep is, with the typing group as it was.
    bool RunTypingStep(Refusal* why, bool replaces);
    // Line blocks the last step that ran built outside the rooms it planned (0 when the plan
    // held): for tests and figures.
    i64 GetUnplannedBlocks() const { return m_unplannedBlocks; }
    // Heap allocations the last step that ran made while it ran and while the history recorded
    // it (its group committed, for EndEdit), and growths of its plan's lists beyond their
    // rooms, that could have ended the process: 0 when the plan held. Not
    // counted: the column index's (GetColumns), which walks the line where it finds no memory,
    // the description's (refusable), and what onChange's listeners do.
    i64 GetUnplannedAllocations() const { return m_unplannedAllocations; }
    // Runs edits described by onStepEdits (of this document or another that held the same
    // text) as one step (RunStep), then places the edit point at (caretLine, caretCh) kept in
    // the text. The step is recorded into the open group, if any; without one it cannot be
    // undone, and the history's earlier steps no longer fit the text (as for any step run
    // without a group): a replaying caller keeps no history or clears it. Commands queued
    // before stay queued for the next step. False, with nothing changed, when the step is
    // refused as any step is (caps, memory) or when an edit does not fit the text as the
    // edits before it leave it (kMismatch): a line or byte outside the text, lines moved or
    // permuted past its end, an order that is no permutation, splits out of order or whose
    // counts and texts do not add up, a text holding CR or LF, an unknown kind, line-end mode
    // or encoding. The edits may come from a damaged file: nothing of them is trusted.
    bool ApplyEdits(const TextStepEdits& step, Refusal* why = nullptr);

    // ---- Edits on their own, each one undo step (for a model without a view) ----
    // Each is one step (RunStep): false, with nothing changed, when it is refused, and why
    // says why. Insert takes text that may hold line breaks (they take the document's line
    // end) and holds it to the caps before splitting it.
    bool Insert(const TextPos& at, const String& text, Refusal* why = nullptr);
    bool Delete(const TextPos& from, const TextPos& to, Refusal* why = nullptr);
    bool SplitLine(const TextPos& at, Refusal* why = nullptr);
    bool MoveLines(i32 first, i32 count, i32 delta, Refusal* why = nullptr);
    bool SortLines(i32 first, i32 last, u32 mode, u64 seed, Refusal* why = nullptr);

    // ---- Room rules of the text primitives ----
    // A primitive that needs a block takes the one the running step booked for its role
    // (TextStep, which applies these same rules to plan the step); outside a step, or where
    // the room is missing or too small, it makes one. kPutFirst and kPutLast are those of an
    // insertion (InsertLinesAt) that follows a deletion in the same command, whose splice and
    // join have taken kLine and kLast: a command books each role once.
    enum class RoomRole : u8 { kLine, kLast, kNew, kPiece0, kPiece1, kPutFirst, kPutLast };
    // Spare room of a block made for a line: none; for a line of its own that outgrew its
    // block, half again; for a copy of a shared line, half again up to 64 KiB. The spare
    // room is dropped where it cannot be had. Only a step of typing gives spare room (the
    // keys that follow fill it); every other step builds its blocks exact.
    enum class RoomSlack : u8 { kExact, kGrown, kCopied };
    // The spare room a line may keep once a step has ended: a block over 64 KiB keeps at most
    // an eighth of its line's length. The one exception is a line the open typing group types
    // into, whose room of half again keeps typing O(1) a key; it is held to the rule at the
    // end of the first step that does not type into it. A line over the rule is cut to fit
    // (FitLine) where the step changed it.
    static bool SpareAllowed(i64 length, i64 capacity) {
        constexpr i64 kSmallBlock = 64 << 10;
        return capacity <= kSmallBlock || capacity - length <= length / 8;
    }
    // What an edit in place finds of a line's block: its own (no other String shares it),
    // with room for capacity bytes.
    struct LineBlock {
        bool own;
        i64 capacity;
    };
    static LineBlock BlockOf(const String& text) { return LineBlock{text.IsUnique(), text.Capacity()}; }
    // How SpliceLine replaces `removed` of a line's `length` bytes by `inserted` bytes given
    // raw or, when shareable, as a whole String.
    enum class SpliceWay : u8 {
        kUnchanged,  // nothing removed or inserted
        kShare,      // the line left empty takes the inserted String itself
        kInPlace,    // in the line's own block, which holds the result
        kBuild,      // in a block of the result's length (none for nothing: a shared line
                     // left empty lets go of its block)
    };
    static SpliceWay SpliceWayOf(LineBlock block, i32 length, i32 removed, i32 inserted, bool shareable);
    // A line made of a head's first keep bytes and a tail's bytes from `from` on (both
    // clamped): the tail itself (shares 2) or the head itself (shares 1) where it is all of
    // one of them, else built in a block of `bytes`.
    struct JoinedShape {
        i8 shares;
        i64 bytes;
    };
    static JoinedShape JoinedShapeOf(i32 headLength, i32 keep, i32 tailLength, i32 from);
    // Which piece of a split keeps the line's block: the longer one. True where that is the
    // new line's (the `indent` blanks and the bytes from `at` on, both clamped) and the block
    // is the line's own: the new line then takes the block, the bytes between the blanks and
    // `at` taken out where they stand, and the head (bytes before `at`) is built. Else the
    // line is cut where it stands and the new line is built (or shares, JoinedShapeOf).
    static bool SplitKeepsTail(LineBlock block, i32 length, i32 at, i32 indent) {
        return block.own && i64(indent) + (length - at) > at;
    }
    // Which line of an insertion of several lines at `at` keeps the line's block: the last one
    // (the `last` bytes of the last line put in before the bytes from `at` on) where those
    // bytes are the longer piece and the block is the line's own and holds the last line where
    // it stands. The bytes before `at` are then taken out in place and the first line (they
    // and the first line's bytes) is built. Else the line is cut where it stands and the last
    // line is built (or shares, JoinedShapeOf).
    static bool InsertKeepsTail(LineBlock block, i32 length, i32 at, i32 last) {
        return block.own && length - at > at && block.capacity >= i64(last) + (length - at);
    }
    // Whether JoinLines builds the join in last's block (line's first `keep` bytes moved in
    // before last's `piece` bytes, the text then line's): where nothing of line stays, or
    // where line's own block cannot hold the join where it stands and last's piece is the
    // longer one in a block of its own, so that the longer piece moves within its block
    // instead of being copied.
    static bool JoinsInLast(LineBlock head, LineBlock last, i32 keep, i32 piece) {
        if (keep <= 0)
            return true;
        if (head.own && head.capacity >= i64(keep) + piece)
            return false;
        return last.own && piece > keep;
    }
    // A copy of bytes [start, start + count) of a text of `length` bytes: the block it
    // needs, 0 where it is all of the text (shared) or nothing.
    static i64 CopyBytes(i32 length, i32 start, i32 count);
    // Makes room an empty String with a block for `bytes` and the slack's spare room (none
    // for 0 bytes); false, room empty, when not even the bytes can be had.
    static bool ReserveBlock(String& room, i64 bytes, RoomSlack slack = RoomSlack::kExact);
    // As ReserveBlock, in a line's own block grown where it stands (String::ResizeInPlace), so
    // that nothing is copied: false, the block as it was, where the heap cannot give it the
    // bytes and the slack's spare room.
    static bool GrowBlockInPlace(String& text, i64 bytes, RoomSlack slack);
    // The room the running step booked for its running command's role, or null.
    String* StepRoom(RoomRole role);

    // ---- Text primitives of the commands ----
    // Lines keep their blocks where an edit leaves them in place: a line is cut and grown in
    // its own block, and only the lines an edit makes, and lines it must copy or grow, get
    // new blocks (by the room rules above).
    //
    // Each reports kLinesChanged from the first touched line on and ends with PlaceCaret.
    // DeleteRange hands back, unless skipCopy, the text it removed as lines (joined by line
    // ends they make it): from `from` to the end of its line, the lines between whole, and
    // the start of the last line up to `to`; one piece when the range lies on one line.
    // *fromByte (when given) gets the byte of the line where the removal began.
    Array<String> DeleteRange(const TextPos& from, const TextPos& to, bool skipCopy, i32* fromByte = nullptr);
    // The same into *removed (its room the caller's; none copied when null); a piece that is
    // a whole line is shared, not copied.
    void DeleteRangeInto(const TextPos& from, const TextPos& to, Array<String>* removed, i32* fromByte);
    // DeleteRangeInto's core on bytes, without moving the edit point or reporting
    // kLinesChanged: from byte `at` of line to byte `to` of last (last >= line, both lines of
    // the text, the bytes within them; to >= at on one line).
    void DeleteBytesInto(i32 line, i32 at, i32 last, i32 to, Array<String>* removed);
    // Inserts the strings at the edit point as consecutive lines; returns the position
    // after them.
    TextPos InsertLines(const Array<String>& lines);
    // The same at a byte of a line, without moving the edit point or reporting kLinesChanged:
    // the first string joins the bytes before it, the text after it follows the last. The
    // longer piece keeps the line's block (InsertKeepsTail); the other line is built, in the
    // room of its role (RoomRole): firstRole's for the first, lastRole's for the last.
    void InsertLinesAt(i32 line, i32 byte, const Array<String>& lines, RoomRole firstRole = RoomRole::kLine,
                       RoomRole lastRole = RoomRole::kLast);
    // Splits the edit point's line there and says where; the new line starts with the
    // leading blanks of the split line (as far as the split) when the edit point was past
    // char 0. The longer piece keeps the line's block (SplitKeepsTail).
    SplitPoint SplitLineAtCaret();
    // Joins lines in one step (a deletion across lines; the undo of a split or of a
    // multi-line insertion): line keeps its first `keep` bytes and takes the bytes of line
    // `last` from `from` on; the lines after line up to last go. Built in line's block, or
    // in last's where JoinsInLast says: no block is made where that block holds it.
    void JoinLines(i32 line, i32 keep, i32 last, i32 from);
    void LinesChanged(i32 line);
    void InsertLineRecords(i32 at, i32 count);
    void RemoveLineRecords(i32 at, i32 count);
    void SwapLineRecords(i32 a, i32 b);
    // Many lines changed in one pass over the records from the first changed line on, each
    // line's text put in place once: Expand gives the record of every split (ascending by
    // line) split.count records taking the next texts of `texts` in order (their sum), and
    // hands the replaced texts to `replaced`, one a split; Collapse, given the same splits,
    // the texts that Expand replaced and the records as Expand left them, undoes it. Room for
    // the records (RoomForLines) and `replaced`'s capacity are the caller's; `texts` is left
    // holding empty Strings. Reported as one run from the first split's line on, whose
    // highlighting states are dropped: kLineTouched, kLinesRemoved and kLinesInserted.
    void ExpandLines(const Array<LineSplit>& splits, Array<String>& texts, Array<String>& replaced);
    void CollapseLines(const Array<LineSplit>& splits, Array<String>& texts, Array<String>& replaced);
    // Whole lines moved by delta: a view moves its selection along (kLinesMoved).
    void LinesMoved(i32 delta) { Notify(TextChange::kLinesMoved, 0, delta); }
    // Replaces bytes [at, at + removed) of a line (clamped to it) by others, as SpliceWayOf
    // says, building in the role's room (StepRoom): kLineTouched, then kLineSpliced with the offsets, so
    // that a view keeps what it knows of the line in step instead of reading it all again.
    void SpliceLine(i32 line, i32 at, i32 removed, const char* bytes, i32 count, RoomRole role = RoomRole::kLine);
    // The same with a String, which the line takes itself where nothing of it stays.
    void SpliceLine(i32 line, i32 at, i32 removed, const String& inserted);
    // Replaces the text of a line: the line's state is dropped (kLineTouched).
    void SetLineText(i32 line, const String& text);
    void TouchLine(i32 line);

    Mutex* GetTextMutex() { return &m_textMutex; }

    // Every change, as it happens.
    Delegate<void(const TextChange&)> onChange;
    // Every step that ran (RunStep, RunTypingStep, EndEdit, Undo, Redo, ApplyEdits), once it
    // has run, on the editing thread under the text lock: its edits in order (TextEdit.h), the
    // edit point after it (kept in the text) and the text change counts just before and just
    // after it. Null when the description's memory could not be had (the step ran all the
    // same). A refused step calls nothing. The description lives for the call: a listener
    // that keeps it copies it (its texts are shared, not copied).
    Delegate<void(const TextStepEdits* step)> onStepEdits;

private:
    void Notify(TextChange::Kind kind, i32 line = 0, i32 count = 0, bool computeColumn = false);
    // To the line positions first, then to onChange.
    void Report(const TextChange& change);
    void ResetHistory();
    bool StepHistory(bool redo, Refusal* why);
    // Whether a text of that many lines and bytes (as GetText joins it) is within the caps.
    Refusal CapsFor(i64 lines, i64 bytes) const;
    // CapsFor the text with from..to replaced by text; lines gets the lines it would have.
    Refusal CapsAfterReplace(const TextPos& from, const TextPos& to, const String& text, i64* lines) const;
    // Reports a run of records replaced from line on: oldLast and newLast are the run's last
    // records before and after.
    void ReportRun(i32 line, i32 oldLast, i32 newLast);
    // SetText's end: the lines (of lineBytes bytes in all) and line-end mode go in, the old
    // lines go (outside the lock).
    void ReplaceLines(Array<TextLine>& fresh, u32 lineEndMode, i64 lineBytes);
    // Frees lines no longer in the document (emptying old, which held oldBytes): at once when
    // they are few and short, otherwise on a release thread (at once when none can be
    // started). A large text's memory stays resident for a while for the next text
    // (Heap::KeepForReuse); with oldBytes -1 (lines shared with another document) the
    // heap's reserve is left as it is.
    void ReleaseLines(Array<TextLine>& old, i64 oldBytes);
    // SpliceLine: with whole, the inserted bytes are that String's, which the line takes
    // itself where nothing of it stays.
    void Splice(i32 line, i32 at, i32 removed, const char* bytes, i32 count, const String* whole, RoomRole role);
    // A line's text out of its record (the record left empty), counted out of the bytes.
    String TakeLineText(i32 line);
    // Whether an edit giving a text of that many lines and bytes keeps within the caps as
    // the contract above states: only a count that grows is held to its cap.
    Refusal CapsForEdit(i64 lines, i64 bytes) const;
    void ReportSplice(i32 line, i32 at, i32 removed, i32 inserted);
    // A line left holding less than a quarter of its own block, or keeping more spare room
    // than SpareAllowed (typed: a line the typing group types into, held to the quarter
    // alone), gets a block that fits: cut in place where the heap can, else a copy when one
    // can be had, else it keeps the block. During a step only once the step has ended (where
    // its plan says the lines stand then), so that the room its commands made stays for them.
    void FitLine(i32 line, bool typed = false);
    // RoomForLines with the text lock held.
    Refusal RoomForLinesLocked(i64 lines);
    // Plans, checks, makes room for and runs commands as a step (revert: undo), all under the
    // text lock; false, nothing changed and the commands untouched, when it is refused.
    // How a step's commands enter the history once it has run; its room is made with the step's.
    enum class StepRecord : u8 { kNone, kOpenGroup, kNewGroup };
    // typing: a step of typing (RunTypingStep), whose lines keep the room they grow.
    bool RunCommands(const Array<TextCommand*>& commands, bool revert, bool measuring, StepRecord record,
                     Refusal* why, bool typing = false);
    // The queued commands into commands; false (kMemory), every one deleted, when one could
    // not be queued.
    bool TakePending(Array<TextCommand*>& commands, Refusal* why);
    // A command of the running step starts (TextCommand's Do and Undo): its rooms are next.
    friend class TextCommand;
    friend class TextStep;
    void StartCommand() { ++m_stepCommand; }
    // A command of the running step has run: while the step is described, its edits join
    // the description (those it told before the plan, then those it tells now).
    void CommandRan(const TextCommand& command, bool revert) {
        if (m_describing)
            DescribeRan(command, revert);
    }
    struct StepDescription;
    void DescribeAhead(StepDescription& description, const Array<TextCommand*>& commands, bool revert);
    void DescribeRan(const TextCommand& command, bool revert);

    struct LineRelease;

    Array<TextLine> m_lines;
    i64 m_lineBytes = 0;               // of every line's text, line ends not counted
    LineRelease* m_release = nullptr;  // the running release, if any
    mutable LineColumnsCache m_columns{*this};
    Mutex m_textMutex;
    u32 m_lineEndMode = kLineEndLf;
    u32 m_encoding = 0;
    i64 m_maxTextBytes = String::kMaxLength;
    i32 m_maxLines = kMaxLines;
    TextPos m_caret;
    TextHistory m_history;
    u8 m_typingGroupOpen = 0;
    Array<i32> m_typedLines;          // where the last step of typing typed, ascending
    u8 m_forcedModified = 0;
    u64 m_textChanges = 0;
    TextStep* m_step = nullptr;       // the running step's plan
    StepDescription* m_describing = nullptr;  // the running step's description, when asked for
    i32 m_stepCommand = -1;           // its running command
    Array<TextCommand*> m_pending;    // queued for the next step
    u8 m_pendingRefused = 0;          // a command could not be queued: the next step is refused
    u8 m_leftReserve = 0;             // the last replacement left the heap a reserve
    i64 m_unplannedBlocks = 0;
    i64 m_unplannedAllocations = 0;
    u64 m_listenerAllocations = 0;  // onChange's, during the running step
};
