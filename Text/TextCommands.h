#pragma once

#include "Core/Array.h"
#include "Core/FastRandom.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/TextDocument.h"
#include "Text/UndoHistory.h"

#include <utility>

// The edit commands of a TextDocument: each applies one change to the text or the settings
// and reverts it. They run only through the document's TextHistory, which applies and
// reverts them in strict order, so each relies on the text being exactly as it left it;
// values found on apply (byte offsets, deleted characters, old texts) are found again on
// every redo. A command keeps no pointer to the document or to any view.
//
// A command keeps what its revert needs to put the text back and no more: what it removed
// or inserted and where, never a copy of a line it only touched, so the history's memory
// goes with the text the edits change, not with the length of their lines.
//
// A step of the history is checked before it runs (TextDocument::Undo and Redo): each
// command tells how many lines and bytes its apply adds (a revert removes as many), and
// makes room (Prepare) for every block its next apply or revert builds and for every line it
// edits in place, from the sizes its last run left. Once a step starts, its commands build
// the text in that room: the step allocates no line block, so it cannot fail half done.
// (The views that hear of the changes keep small indexes of their own.)

// Where the lines a command of a step edits stand before the step starts: the commands that
// run before it in the step may have moved them. A command run on its own sees them as they
// are.
class StepLines {
public:
    StepLines() = default;
    StepLines(const UndoGroup* group, i32 position, bool revert)
        : m_group(group), m_position(position), m_revert(revert) {}
    // The index before the step of a line as the command sees it; -1 when a command before
    // it in the step made the line.
    i32 Before(i32 line) const;

private:
    const UndoGroup* m_group = nullptr;
    i32 m_position = 0;
    bool m_revert = false;
};

class TextCommand : public UndoCommand {
public:
    void Do(UndoHistory* history) final {
        TextDocument& doc = static_cast<TextHistory*>(history)->GetDocument();
        const i64 before = doc.GetTextBytes();
        Apply(doc);
        m_bytesAdded = doc.GetTextBytes() - before;
    }
    void Undo(UndoHistory* history) final { Revert(static_cast<TextHistory*>(history)->GetDocument()); }
    virtual void Apply(TextDocument& doc) = 0;
    virtual void Revert(TextDocument& doc) = 0;
    // Lines the last apply added (negative: removed); known once the command has applied.
    virtual i64 LinesAdded() const { return 0; }
    // Bytes of the text, as GetText joins it, that the last apply added (negative: removed).
    i64 BytesAdded() const { return m_bytesAdded; }
    // Room for the next revert (or apply), made on the text as it stands before the step
    // (lines says where the command's lines are then); false when its memory cannot be had.
    // What it made stays with the command until it runs or DropRoom.
    virtual bool Prepare(TextDocument& doc, bool revert, const StepLines& lines) {
        (void)doc;
        (void)revert;
        (void)lines;
        return true;
    }
    virtual void DropRoom() {}
    // The index a line had before the command's apply (revert) ran, given its index after;
    // -1 for a line the command made, or when it cannot tell.
    virtual i32 LineBefore(i32 line, bool revert) const {
        (void)revert;
        return line;
    }

private:
    i64 m_bytesAdded = 0;
};

// Inserts one code point at the stored caret; the caret moves past it.
class InsertCharCommand : public TextCommand {
public:
    InsertCharCommand(const TextPos& caret, u32 codePoint) : m_caret(caret), m_codePoint(codePoint) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    bool Prepare(TextDocument& doc, bool revert, const StepLines& lines) override;

private:
    TextPos m_caret;
    u32 m_codePoint;
    i32 m_byteOffset = -1;
    i32 m_size = 0;       // bytes inserted
    i32 m_lineBytes = 0;  // of the line before the apply
};

// Inserts text without line breaks at the stored caret; the caret moves past it.
class InsertTextCommand : public TextCommand {
public:
    InsertTextCommand(const TextPos& caret, const String& text) : m_caret(caret), m_text(text) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    bool Prepare(TextDocument& doc, bool revert, const StepLines& lines) override;

private:
    TextPos m_caret;
    String m_text;
    i32 m_byteOffset = -1;
    i32 m_lineBytes = 0;  // of the line before the apply
};

// Moves the lines [first, first + count) by delta (+1 or -1); nothing when that would
// leave the text. The caret line and a selection move along.
class MoveLinesCommand : public TextCommand {
public:
    MoveLinesCommand(i32 first, i32 count, i32 delta) : m_first(first), m_count(count), m_delta(delta) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    i32 LineBefore(i32 line, bool revert) const override;

private:
    // False when the move would leave the text (nothing moves).
    static bool Move(TextDocument& doc, i32 first, i32 count, i32 delta);
    i32 m_first;
    i32 m_count;
    i32 m_delta;
    bool m_moved = false;  // by the last apply
};

// Splits the caret line at the stored caret (Enter). Keeps where it split and the
// indentation it gave the new line; undo joins the two lines again.
class SplitLineCommand : public TextCommand {
public:
    explicit SplitLineCommand(const TextPos& caret) : m_caret(caret) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    i64 LinesAdded() const override { return 1; }
    bool Prepare(TextDocument& doc, bool revert, const StepLines& lines) override;
    void DropRoom() override { m_room.Clear(); }
    i32 LineBefore(i32 line, bool revert) const override;

private:
    TextPos m_caret;
    SplitPoint m_split;
    i32 m_lineBytes = 0;  // of the line before the apply
    String m_room;        // the new line's block, made before a redo
};

// Deletes the character before (forward 0) or at (forward 1) the stored caret, within a line.
class DeleteCharCommand : public TextCommand {
public:
    DeleteCharCommand(const TextPos& caret, i32 forward) : m_caret(caret), m_forward(forward) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    bool Prepare(TextDocument& doc, bool revert, const StepLines& lines) override;

private:
    TextPos m_caret;
    u32 m_codePoint = 0;
    i32 m_forward;
    char m_bytes[8] = {};  // the deleted bytes as they were, at m_byteOffset
    i32 m_size = 0;
    i32 m_byteOffset = 0;
    i32 m_lineBytes = 0;  // of the line before the apply
};

// Deletes the text between two positions (possibly across lines). Keeps the removed text
// (TextDocument::DeleteRange's pieces) and the byte where it began while it is out of the
// text; undo puts exactly those bytes back there.
class DeleteRangeCommand : public TextCommand {
public:
    DeleteRangeCommand(const TextPos& caret, const TextPos& start, const TextPos& end)
        : m_caret(caret), m_start(start), m_end(end) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    i64 LinesAdded() const override { return 1 - i64(m_spannedLines); }
    bool Prepare(TextDocument& doc, bool revert, const StepLines& lines) override;
    void DropRoom() override;
    i32 LineBefore(i32 line, bool revert) const override;

private:
    TextPos m_caret;
    TextPos m_start;
    TextPos m_end;
    Array<String> m_removed;  // from an apply to the next revert
    i32 m_fromByte = 0;
    i32 m_spannedLines = 1;   // by the range at the last apply
    i32 m_joinedBytes = 0;    // of the start line after the apply
    // The pieces the next apply copies out of the text: bytes, and whether a piece is its
    // whole line (shared, not copied). Known from the last revert.
    i32 m_pieceBytes[2] = {};
    bool m_pieceWhole[2] = {};
    String m_room[2];         // blocks of the next apply's pieces, or of the revert's last line
};

// Reorders the lines firstLine..lastLine (SortMode). Every apply gives the same order: the
// shuffle restarts from the command's own generator state.
class SortLinesCommand : public TextCommand {
public:
    SortLinesCommand(SortMode mode, const TextPos& caret, i32 firstLine, i32 lastLine, const FastRandom& random)
        : m_mode(mode), m_caret(caret), m_firstLine(firstLine), m_lastLine(lastLine), m_random(random) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    bool Prepare(TextDocument& doc, bool revert, const StepLines& lines) override;
    i32 LineBefore(i32 line, bool revert) const override;

private:
    SortMode m_mode;
    TextPos m_caret;
    i32 m_firstLine;
    i32 m_lastLine;
    Array<String> m_savedLines;
    FastRandom m_random;
};

// Inserts lines at the stored caret (a multi-line paste). Keeps the lines and the byte where
// they went; undo takes exactly them out again.
class InsertLinesCommand : public TextCommand {
public:
    InsertLinesCommand(const TextPos& caret, const Array<String>& lines) : m_caret(caret), m_lines(lines) {
        m_end.ch = -1;
    }
    InsertLinesCommand(const TextPos& caret, Array<String>&& lines) : m_caret(caret), m_lines(std::move(lines)) {
        m_end.ch = -1;
    }
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    i64 LinesAdded() const override { return m_lines.Count() > 1 ? m_lines.Count() - 1 : 0; }
    bool Prepare(TextDocument& doc, bool revert, const StepLines& lines) override;
    void DropRoom() override { m_room.Clear(); }
    i32 LineBefore(i32 line, bool revert) const override;

private:
    TextPos m_caret;
    TextPos m_end;
    Array<String> m_lines;
    i32 m_byte = 0;       // of the caret line, where the lines went
    i32 m_lineBytes = 0;  // of the caret line before the apply
    String m_room;        // the last line's block, made before a redo
};

// Many lines replaced at once (a replace all): each split's line becomes split.count lines,
// taking the next of the new texts in order. The command holds one version of every changed
// line, the one out of the text, never a copy: the new texts until it applies, then the old
// ones until it reverts. Each line is put in place once, in one pass over the records
// (TextDocument::ExpandLines); the caret goes to caretAfter (its column computed when asked)
// on apply, to caretBefore on revert. The first apply, like any redo, needs room made first
// (TextDocument::RoomForLines for the lines added, then Prepare).
class ReplaceLinesCommand : public TextCommand {
public:
    ReplaceLinesCommand(Array<LineSplit>&& splits, Array<String>&& texts, const TextPos& caretBefore,
                        const TextPos& caretAfter, bool computeColumn);
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    i64 LinesAdded() const override { return m_added; }
    bool Prepare(TextDocument& doc, bool revert, const StepLines& lines) override;
    void DropRoom() override { m_room = Array<String>(); }
    i32 LineBefore(i32 line, bool revert) const override;

private:
    Array<LineSplit> m_splits;
    Array<String> m_texts;  // the version of the changed lines out of the text
    Array<String> m_room;   // where the next apply or revert puts the version it takes out
    TextPos m_before;
    TextPos m_after;
    i64 m_added = 0;
    bool m_computeColumn;
};

class SetEncodingCommand : public TextCommand {
public:
    explicit SetEncodingCommand(u32 encoding) : m_encoding(encoding) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;

private:
    u32 m_encoding;
    u32 m_previous = 0;
};

class SetLineEndModeCommand : public TextCommand {
public:
    explicit SetLineEndModeCommand(u32 mode) : m_mode(mode) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;

private:
    u32 m_mode;
    u32 m_previous = 0;
};
