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
//
// A command keeps what its revert needs to put the text back and no more: what it removed
// or inserted and where, never a copy of a line it only touched, so the history's memory
// goes with the text the edits change, not with the length of their lines.
//
// A step of the history is checked before it runs (TextDocument::Undo and Redo): each
// command tells how many lines and bytes its apply adds (a revert removes as many) and makes
// room beforehand for what it will keep, so that once a step starts nothing in it can fail.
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
    // Room for the next revert (or apply); false when its memory cannot be had.
    virtual bool Prepare(bool revert) {
        (void)revert;
        return true;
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

private:
    TextPos m_caret;
    u32 m_codePoint;
    i32 m_byteOffset = -1;
    i32 m_size = 0;  // bytes inserted
};

// Inserts text without line breaks at the stored caret; the caret moves past it.
class InsertTextCommand : public TextCommand {
public:
    InsertTextCommand(const TextPos& caret, const String& text) : m_caret(caret), m_text(text) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;

private:
    TextPos m_caret;
    String m_text;
    i32 m_byteOffset = -1;
};

// Moves the lines [first, first + count) by delta (+1 or -1); nothing when that would
// leave the text. The caret line and a selection move along.
class MoveLinesCommand : public TextCommand {
public:
    MoveLinesCommand(i32 first, i32 count, i32 delta) : m_first(first), m_count(count), m_delta(delta) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;

private:
    static void Move(TextDocument& doc, i32 first, i32 count, i32 delta);
    i32 m_first;
    i32 m_count;
    i32 m_delta;
};

// Splits the caret line at the stored caret (Enter). Keeps where it split and the
// indentation it gave the new line; undo joins the two lines again.
class SplitLineCommand : public TextCommand {
public:
    explicit SplitLineCommand(const TextPos& caret) : m_caret(caret) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    i64 LinesAdded() const override { return 1; }

private:
    TextPos m_caret;
    SplitPoint m_split;
};

// Deletes the character before (forward 0) or at (forward 1) the stored caret, within a line.
class DeleteCharCommand : public TextCommand {
public:
    DeleteCharCommand(const TextPos& caret, i32 forward) : m_caret(caret), m_forward(forward) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;

private:
    TextPos m_caret;
    u32 m_codePoint = 0;
    i32 m_forward;
    char m_bytes[8] = {};  // the deleted bytes as they were, at m_byteOffset
    i32 m_size = 0;
    i32 m_byteOffset = 0;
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

private:
    TextPos m_caret;
    TextPos m_start;
    TextPos m_end;
    Array<String> m_removed;  // from an apply to the next revert
    i32 m_fromByte = 0;
    i32 m_spannedLines = 1;   // by the range at the last apply
};

// Reorders the lines firstLine..lastLine (SortMode). Every apply gives the same order: the
// shuffle restarts from the command's own generator state.
class SortLinesCommand : public TextCommand {
public:
    SortLinesCommand(SortMode mode, const TextPos& caret, i32 firstLine, i32 lastLine, const FastRandom& random)
        : m_mode(mode), m_caret(caret), m_firstLine(firstLine), m_lastLine(lastLine), m_random(random) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;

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

private:
    TextPos m_caret;
    TextPos m_end;
    Array<String> m_lines;
    i32 m_byte = 0;  // of the caret line, where the lines went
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
    bool Prepare(bool revert) override;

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
