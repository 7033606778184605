#pragma once

#include "Core/Array.h"
#include "Core/FastRandom.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/TextDocument.h"
#include "Text/TextEdit.h"
#include "Text/TextStep.h"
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
// A command runs only as part of a step (TextDocument::RunStep, Undo, Redo), which is planned
// before anything changes: each command tells the plan (TextStep) what its next apply or
// revert does, in the shapes of the text primitives; a command that has not run yet first
// measures itself there, on the text as the commands before it in the step leave it. Every
// list a command fills while it runs is booked with the plan (TextStep::NeedList). Once the
// step runs, the primitives build in the rooms the plan made: a command's Apply and Revert
// allocate nothing but through the document's column index, so a step cannot fail half done
// and cannot end the process for memory. A command that needs memory it did not book breaks
// that: TextDocument::GetUnplannedAllocations counts it.
//
// While the document's steps are described (TextDocument::onStepEdits), each command tells
// the byte-level edits of its run (TextEdit.h) from the figures it keeps and the text: once
// it has run, on the text as it leaves it, or, for a command that puts in whole Strings it
// then lets go of (a replace all's texts, a deletion's pieces on undo), before the step is
// planned, so that the plan sees those Strings shared with the description. A description
// shares the Strings a command puts in whole and copies only bytes it inserts raw (a typed
// character, a split's indentation): its size goes with what the run changed, never with the
// length of the lines it touched.

class TextCommand : public UndoCommand {
public:
    void Do(UndoHistory* history) final {
        TextDocument& doc = static_cast<TextHistory*>(history)->GetDocument();
        doc.StartCommand();
        Apply(doc);
        doc.CommandRan(*this, false);
    }
    void Undo(UndoHistory* history) final {
        TextDocument& doc = static_cast<TextHistory*>(history)->GetDocument();
        doc.StartCommand();
        Revert(doc);
        doc.CommandRan(*this, true);
    }
    virtual void Apply(TextDocument& doc) = 0;
    virtual void Revert(TextDocument& doc) = 0;
    // Tells the step what the next revert (or apply) does to the text as the step's earlier
    // commands leave it. An apply that has not run yet measures itself first (the figures it
    // finds are those the apply will find).
    virtual void Plan(TextStep& step, bool revert) = 0;
    // Whether the next revert (or apply) is described before its step is planned, from the
    // command's own figures, rather than once it has run.
    virtual bool DescribesAhead(bool revert) const {
        (void)revert;
        return false;
    }
    // Appends the edits of the revert (or apply) to out, on the text as the step's earlier
    // commands leave it: of the next one when DescribesAhead, else of the one just made (doc
    // as it left it). Nothing for a run that changes nothing. False when their memory cannot
    // be had (out may then hold some of them): the step goes undescribed. A command that
    // cannot tell its edits (the default) leaves every step it runs in undescribed.
    virtual bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const {
        (void)doc;
        (void)revert;
        (void)out;
        return false;
    }
};

// Reorders n lines by a SortMode as SortLinesCommand does, through lines.Compare(mode, a, b)
// (negative when the line at a belongs before the one at b) and lines.Swap(a, b): the one
// order both the document and a step's plan follow. Every call with the same random state
// gives the same order.
template <class Lines>
void SortLineRange(Lines& lines, SortMode mode, const FastRandom& random, i32 n);

// Inserts one code point at the stored caret; the caret moves past it.
class InsertCharCommand : public TextCommand {
public:
    InsertCharCommand(const TextPos& caret, u32 codePoint);
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    void Plan(TextStep& step, bool revert) override;
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

private:
    TextPos m_caret;
    u32 m_codePoint;
    i32 m_byteOffset = -1;
    i32 m_size = 0;  // bytes inserted
    char m_bytes[8] = {};
};

// Inserts text without line breaks at the stored caret; the caret moves past it.
class InsertTextCommand : public TextCommand {
public:
    InsertTextCommand(const TextPos& caret, const String& text) : m_caret(caret), m_text(text) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    void Plan(TextStep& step, bool revert) override;
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

private:
    TextPos m_caret;
    String m_text;
    i32 m_byteOffset = -1;
};

// Moves the lines [first, first + count) by delta (+1 or -1: another value counts as the one
// of its sign, 0 as +1); nothing when that would leave the text. The caret line and a
// selection move along.
class MoveLinesCommand : public TextCommand {
public:
    MoveLinesCommand(i32 first, i32 count, i32 delta) : m_first(first), m_count(count), m_delta(delta < 0 ? -1 : 1) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    void Plan(TextStep& step, bool revert) override;
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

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
    void Plan(TextStep& step, bool revert) override;
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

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
    void Plan(TextStep& step, bool revert) override;
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

private:
    // Where the apply finds the character: its byte and size (0: none).
    void Locate(i32 lineBytes, i32 offset, i32 size);
    TextPos m_caret;
    u32 m_codePoint = 0;
    i32 m_forward;
    char m_bytes[8] = {};  // the deleted bytes as they were, at m_byteOffset
    i32 m_size = 0;
    i32 m_byteOffset = 0;
};

// Deletes the text between two positions (possibly across lines). Keeps the removed text
// (TextDocument::DeleteRange's pieces) and the byte where it began while it is out of the
// text; undo puts exactly those bytes back there (described ahead, sharing the pieces).
class DeleteRangeCommand : public TextCommand {
public:
    DeleteRangeCommand(const TextPos& caret, const TextPos& start, const TextPos& end)
        : m_caret(caret), m_start(start), m_end(end) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    void Plan(TextStep& step, bool revert) override;
    bool DescribesAhead(bool revert) const override { return revert; }
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

private:
    TextPos m_caret;
    TextPos m_start;
    TextPos m_end;
    Array<String> m_removed;  // from an apply to the next revert
    i32 m_fromByte = 0;
    // Where the next apply cuts, known from the last revert: the range's last line and the
    // byte there.
    i32 m_lastLine = -1;
    i32 m_toByte = 0;
};

// Reorders the lines firstLine..lastLine (SortMode). Every apply gives the same order: the
// shuffle restarts from the command's own generator state. Described as the order it gave
// (kPermute), its revert as the inverse order.
class SortLinesCommand : public TextCommand {
public:
    SortLinesCommand(SortMode mode, const TextPos& caret, i32 firstLine, i32 lastLine, const FastRandom& random)
        : m_mode(mode), m_caret(caret), m_firstLine(firstLine), m_lastLine(lastLine), m_random(random) {}
    // Lines firstLine.. put in a given order (a replayed kPermute): line firstLine + i takes
    // the one at firstLine + order[i]. The order must be a permutation of lines of the text.
    SortLinesCommand(const TextPos& caret, i32 firstLine, Array<i32>&& order)
        : m_mode(SortMode::kReverse), m_caret(caret), m_firstLine(firstLine),
          m_lastLine(firstLine + order.Count() - 1), m_order(std::move(order)) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    void Plan(TextStep& step, bool revert) override;
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

private:
    // The range's last line in a text of that many lines.
    i32 LastLine(i32 lineCount) const { return m_lastLine + 1 < lineCount ? m_lastLine : lineCount - 1; }
    SortMode m_mode;
    TextPos m_caret;
    i32 m_firstLine;
    i32 m_lastLine;
    Array<String> m_savedLines;
    // The order the first apply found (line first + i took the one at first + m_order[i]),
    // which every redo gives again; empty until then.
    Array<i32> m_order;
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
    void Plan(TextStep& step, bool revert) override;
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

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
// on apply, to caretBefore on revert. Described ahead (kExpand, its revert kCollapse), sharing
// the texts it puts in.
class ReplaceLinesCommand : public TextCommand {
public:
    ReplaceLinesCommand(Array<LineSplit>&& splits, Array<String>&& texts, const TextPos& caretBefore,
                        const TextPos& caretAfter, bool computeColumn);
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    void Plan(TextStep& step, bool revert) override;
    bool DescribesAhead(bool revert) const override {
        (void)revert;
        return true;
    }
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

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
    void Plan(TextStep& step, bool revert) override {
        (void)step;
        (void)revert;
    }
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

private:
    u32 m_encoding;
    u32 m_previous = 0;
};

class SetLineEndModeCommand : public TextCommand {
public:
    explicit SetLineEndModeCommand(u32 mode) : m_mode(mode) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    void Plan(TextStep& step, bool revert) override;
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

private:
    u32 m_mode;
    u32 m_previous = 0;
};

// Replaces bytes [line:byte, lastLine:lastByte) by texts joined by line breaks (a replayed
// kReplace): deletes the range, keeping the removed pieces from an apply to the next revert,
// then inserts the texts at (line, byte), which it keeps. Positions are bytes, exact whatever
// the text's UTF-8, and must lie in the text (ApplyEdits checks them as the step is planned).
// The caret goes to caretAfter on apply, to caretBefore on revert. Its revert is described
// ahead, sharing the pieces.
class ReplaceBytesCommand : public TextCommand {
public:
    ReplaceBytesCommand(i32 line, i32 byte, i32 lastLine, i32 lastByte, Array<String>&& texts,
                        const TextPos& caretBefore, const TextPos& caretAfter)
        : m_line(line), m_byte(byte), m_lastLine(lastLine), m_lastByte(lastByte), m_texts(std::move(texts)),
          m_before(caretBefore), m_after(caretAfter) {}
    void Apply(TextDocument& doc) override;
    void Revert(TextDocument& doc) override;
    void Plan(TextStep& step, bool revert) override;
    bool DescribesAhead(bool revert) const override { return revert; }
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override;

private:
    bool RemovesNothing() const { return m_lastLine == m_line && m_lastByte <= m_byte; }
    i32 m_line;
    i32 m_byte;
    i32 m_lastLine;
    i32 m_lastByte;
    Array<String> m_texts;
    Array<String> m_removed;  // from an apply to the next revert
    TextPos m_before;
    TextPos m_after;
};

// The commands that replay a step's edits (TextDocument::ApplyEdits) into out, in order, each
// putting the caret at (step.caretLine, step.caretCh) on apply and at caret on revert: a
// kReplace as a ReplaceBytesCommand, kMoveLines as a MoveLinesCommand, kPermute as a
// SortLinesCommand given its order, kExpand as a ReplaceLinesCommand and kCollapse as one run
// backwards, the settings as their own commands. What the edit alone shows is checked here
// (kMismatch: negative or reversed positions, an order that is no permutation, splits out of
// order or whose counts and texts do not add up, a text holding CR or LF, an unknown kind,
// mode or encoding; kMemory: the copies of its lists); whether it fits the text as the
// earlier edits leave it is checked as the step is planned, which is then refused with
// kMismatch. On a refusal out holds the commands made so far, for the caller to delete.
TextDocument::Refusal ReplayCommands(const TextStepEdits& step, const TextPos& caret, Array<TextCommand*>& out);

// ---- SortLineRange ----

namespace SortDetail {

template <class Lines>
void InsertionSort(Lines& lines, SortMode mode, i32 lo, i32 hi) {
    for (i32 i = lo + 1; i <= hi; ++i) {
        for (i32 j = i; j > lo && lines.Compare(mode, j, j - 1) < 0; --j)
            lines.Swap(j, j - 1);
    }
}

// Quicksort over [lo, hi]: middle pivot, the smaller part by recursion and the larger by
// looping (bounded stack), short ranges by insertion sort.
template <class Lines>
void QuickSort(Lines& lines, SortMode mode, i32 lo, i32 hi) {
    while (hi - lo >= 8) {
        lines.Swap((lo + hi) / 2, hi);
        i32 store = lo;
        for (i32 i = lo; i < hi; ++i) {
            if (lines.Compare(mode, i, hi) <= 0)
                lines.Swap(i, store++);
        }
        lines.Swap(store, hi);
        const i32 p = store;
        i32 q = p - 1;
        while (q >= lo && lines.Compare(mode, q, p) == 0)
            --q;
        if (q - lo < hi - (p + 1)) {
            QuickSort(lines, mode, lo, q);
            lo = p + 1;
        } else {
            QuickSort(lines, mode, p + 1, hi);
            hi = q;
        }
    }
    if (hi > lo)
        InsertionSort(lines, mode, lo, hi);
}

// Fisher-Yates from the end, each index drawn from as few of the generator's bits as hold it.
template <class Lines>
void Shuffle(Lines& lines, FastRandom random, i32 count) {
    u64 bits = 0;
    i32 bitsLeft = 0;
    for (i32 n = count; n >= 2; --n) {
        i32 width = 0;
        while ((u64(1) << width) < u64(n))
            ++width;
        const u64 mask = (u64(1) << width) - 1;
        u64 drawn;
        do {
            if (bitsLeft < width) {
                bits = random.Next();
                bitsLeft = 64;
            }
            drawn = bits & mask;
            bits >>= width;
            bitsLeft -= width;
        } while (drawn >= u64(n));
        lines.Swap(n - 1, i32(drawn));
    }
}

}  // namespace SortDetail

template <class Lines>
void SortLineRange(Lines& lines, SortMode mode, const FastRandom& random, i32 n) {
    if (n < 2)
        return;
    switch (mode) {
    case SortMode::kShuffle:
        SortDetail::Shuffle(lines, random, n);
        break;
    case SortMode::kReverse:
        for (i32 a = 0, b = n - 1; a < b; ++a, --b)
            lines.Swap(a, b);
        break;
    default:
        SortDetail::QuickSort(lines, mode, 0, n - 1);
        break;
    }
}
