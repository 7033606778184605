#pragma once

#include "Core/Array.h"
#include "Core/FastRandom.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Text/UndoHistory.h"

// The edit actions of the CodeEdit: each applies one change to the text or the settings
// and reverts it. They run only through the widget's CodeEditUndo, which applies and
// reverts them in strict order, so each relies on the text being exactly as it left it;
// values found on apply (byte offsets, deleted characters, old texts) are found again on
// every redo. An action keeps no pointer to the widget.
class CodeEditAction : public UndoCommand {
public:
    void Do(UndoHistory* history) final { Apply(*static_cast<CodeEditUndo*>(history)->GetOwner()); }
    void Undo(UndoHistory* history) final { Revert(*static_cast<CodeEditUndo*>(history)->GetOwner()); }
    virtual void Apply(CodeEdit& edit) = 0;
    virtual void Revert(CodeEdit& edit) = 0;
};

// Inserts one code point at the stored caret; the caret moves past it.
class InsertCharAction : public CodeEditAction {
public:
    InsertCharAction(const TextPos& caret, u32 codePoint) : m_caret(caret), m_codePoint(codePoint) {}
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    TextPos m_caret;
    u32 m_codePoint;
    i32 m_byteOffset = -1;
    i32 m_size = 0;  // bytes inserted
};

// Inserts text without line breaks at the stored caret; the caret moves past it.
class InsertTextAction : public CodeEditAction {
public:
    InsertTextAction(const TextPos& caret, const String& text) : m_caret(caret), m_text(text) {}
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    TextPos m_caret;
    String m_text;
    i32 m_byteOffset = -1;
};

// Moves the lines [first, first + count) by delta (+1 or -1); nothing when that would
// leave the text. The caret line and a selection move along.
class MoveLinesAction : public CodeEditAction {
public:
    MoveLinesAction(i32 first, i32 count, i32 delta) : m_first(first), m_count(count), m_delta(delta) {}
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    static void Move(CodeEdit& edit, i32 first, i32 count, i32 delta);
    i32 m_first;
    i32 m_count;
    i32 m_delta;
};

// Splits the caret line at the stored caret (Enter).
class SplitLineAction : public CodeEditAction {
public:
    explicit SplitLineAction(const TextPos& caret) : m_caret(caret) {}
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    TextPos m_caret;
    String m_savedText;
};

// Deletes the character before (forward 0) or at (forward 1) the stored caret, within a line.
class DeleteCharAction : public CodeEditAction {
public:
    DeleteCharAction(const TextPos& caret, i32 forward) : m_caret(caret), m_forward(forward) {}
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    TextPos m_caret;
    u32 m_codePoint = 0;
    i32 m_forward;
    char m_bytes[8] = {};  // the deleted bytes as they were, at m_byteOffset
    i32 m_size = 0;
    i32 m_byteOffset = 0;
};

// Deletes the text between two positions (possibly across lines).
class DeleteRangeAction : public CodeEditAction {
public:
    DeleteRangeAction(const TextPos& caret, const TextPos& start, const TextPos& end)
        : m_caret(caret), m_start(start), m_end(end) {}
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    TextPos m_caret;
    TextPos m_start;
    TextPos m_end;
    Array<String> m_savedLines;
};

// Reorders the lines firstLine..lastLine: 0 shuffle, 1 ascending, 2 descending (bytes),
// 3 ascending, 4 descending (ASCII case folded), 5 reversed. Every apply gives the same
// order: the shuffle restarts from the action's own generator state.
class SortLinesAction : public CodeEditAction {
public:
    SortLinesAction(u32 mode, const TextPos& caret, i32 firstLine, i32 lastLine, const FastRandom& random)
        : m_mode(mode), m_caret(caret), m_firstLine(firstLine), m_lastLine(lastLine), m_random(random) {}
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    u32 m_mode;
    TextPos m_caret;
    i32 m_firstLine;
    i32 m_lastLine;
    Array<String> m_savedLines;
    FastRandom m_random;
};

// Inserts lines at the stored caret (a multi-line paste).
class InsertLinesAction : public CodeEditAction {
public:
    InsertLinesAction(const TextPos& caret, const Array<String>& lines) : m_caret(caret), m_lines(lines) {
        m_end.ch = -1;
    }
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    TextPos m_caret;
    TextPos m_end;
    Array<String> m_lines;
    String m_savedText;  // the caret line before the insertion
};

class SetEncodingAction : public CodeEditAction {
public:
    explicit SetEncodingAction(u32 encoding) : m_encoding(encoding) {}
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    u32 m_encoding;
    u32 m_previous = 0;
};

class SetLineEndModeAction : public CodeEditAction {
public:
    explicit SetLineEndModeAction(u32 mode) : m_mode(mode) {}
    void Apply(CodeEdit& edit) override;
    void Revert(CodeEdit& edit) override;

private:
    u32 m_mode;
    u32 m_previous = 0;
};
