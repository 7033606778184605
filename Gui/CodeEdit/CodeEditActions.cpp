/*
 * Carries out and takes back single edits of the editor's text, plus changes to two of its
 * settings. An edit to the text changes the line records and then passes the topmost line it
 * touched to LinesChanged. Insertions and deletions within a line go back by the byte offset and
 * size that Apply recorded, edits that reshape lines write saved texts back, and a line move is
 * undone by the opposite move. Revert therefore needs the values its own Apply left behind.
 * Sorting works in place on the widget's records through swaps, using the local helpers.
 */
#include "Gui/CodeEdit/CodeEditActions.h"

namespace {

// A character index the line does not have (negative result) becomes the line's length, so an
// insertion there appends.
i32 ByteOffset(const String& text, i32 ch) {
    i32 offset = text.ByteOffsetOfChar(ch);
    return offset < 0 ? text.Length() : offset;
}

// Byte length of the character at offset, taken as it stands (a byte that starts no valid
// sequence is one character of one byte).
i32 CharBytes(const String& text, i32 offset) {
    i32 n = text.CharSizeAtByte(offset);
    return n < 1 ? 0 : n;
}

}  // namespace

// ---- InsertCharAction ----

void InsertCharAction::Apply(CodeEdit& edit) {
    edit.SetCaret(m_caret);
    String& text = edit.LineText(m_caret.line);
    m_byteOffset = ByteOffset(text, m_caret.ch);
    i32 before = text.Length();
    text.InsertChar(m_byteOffset, i32(m_codePoint));
    // The size is measured as growth of the line, because a code point can take several bytes;
    // Revert removes exactly that many.
    m_size = text.Length() - before;
    edit.LinesChanged(m_caret.line);
    TextPos& caret = edit.Caret();
    caret.ch = m_caret.ch + 1;
    caret.column = edit.CharToColumn(m_caret.line, caret.ch);
    edit.ClampCaret();
}

void InsertCharAction::Revert(CodeEdit& edit) {
    edit.LineText(m_caret.line).Remove(m_byteOffset, m_size);
    edit.LinesChanged(m_caret.line);
    edit.SetCaret(m_caret);
    edit.ClampCaret();
}

// ---- InsertTextAction ----

void InsertTextAction::Apply(CodeEdit& edit) {
    edit.SetCaret(m_caret);
    String& text = edit.LineText(m_caret.line);
    m_byteOffset = ByteOffset(text, m_caret.ch);
    text.Insert(m_byteOffset, m_text);
    edit.LinesChanged(m_caret.line);
    TextPos& caret = edit.Caret();
    // The caret advances in characters while Revert removes bytes: a two-byte "é" moves ch by 1
    // but is taken out as 2 bytes.
    caret.ch = m_caret.ch + m_text.CharCount();
    caret.column = edit.CharToColumn(m_caret.line, caret.ch);
    edit.ClampCaret();
}

void InsertTextAction::Revert(CodeEdit& edit) {
    edit.LineText(m_caret.line).Remove(m_byteOffset, m_text.Length());
    edit.LinesChanged(m_caret.line);
    edit.SetCaret(m_caret);
    edit.ClampCaret();
}

// ---- MoveLinesAction ----

void MoveLinesAction::Move(CodeEdit& edit, i32 first, i32 count, i32 delta) {
    // The swaps carry the block exactly one line whatever the size of delta, while caret and
    // selection shift by delta itself, so the two agree only for +1 and -1. A refused move returns
    // before either is touched.
    i32 lineCount = edit.GetLineCount();
    if (count < 1 || first < 0)
        return;
    if (delta < 0) {
        if (first < 1 || first + count > lineCount)
            return;
        for (i32 i = first - 1; i < first + count - 1; ++i)
            edit.SwapLineRecords(i, i + 1);
        edit.LinesChanged(first - 1);
    } else {
        if (first + count >= lineCount)
            return;
        for (i32 i = first + count; i > first; --i)
            edit.SwapLineRecords(i, i - 1);
        edit.LinesChanged(first);
    }
    edit.Caret().line += delta;
    if (edit.HasSelection()) {
        TextPos start = edit.GetSelStart();
        TextPos end = edit.GetSelEnd();
        start.line += delta;
        end.line += delta;
        // Read before SetSelection and set again after it, so the moved selection keeps its
        // inclusive state whatever that call does to it.
        bool inclusive = edit.IsSelInclusive();
        edit.SetSelection(start, end);
        edit.SetSelInclusive(inclusive);
    }
    edit.ClampCaret();
}

void MoveLinesAction::Apply(CodeEdit& edit) {
    Move(edit, m_first, m_count, m_delta);
}

void MoveLinesAction::Revert(CodeEdit& edit) {
    // The block now starts at m_first + m_delta. Where Apply refused to move, this is refused too:
    // a block already at the last line would start one lower here and fail the line count test.
    Move(edit, m_first + m_delta, m_count, -m_delta);
}

// ---- SplitLineAction ----

void SplitLineAction::Apply(CodeEdit& edit) {
    edit.SetCaret(m_caret);
    m_savedText = edit.SplitLineAtCaret();
}

void SplitLineAction::Revert(CodeEdit& edit) {
    i32 line = m_caret.line;
    // The split left the tail in a record of its own; that goes first, then the saved text
    // replaces the shortened line whole.
    if (line + 1 < edit.GetLineCount())
        edit.RemoveLineRecords(line + 1, 1);
    if (line >= 0 && line < edit.GetLineCount())
        edit.LineText(line) = m_savedText;
    edit.LinesChanged(line);
    edit.SetCaret(m_caret);
    edit.ClampCaret();
}

// ---- DeleteCharAction ----

// The deleted bytes are kept as they were, so that undo restores a byte that is not valid
// UTF-8 exactly instead of a replacement character.
void DeleteCharAction::Apply(CodeEdit& edit) {
    edit.SetCaret(m_caret);
    String& text = edit.LineText(m_caret.line);
    i32 ch = m_forward ? m_caret.ch : m_caret.ch - 1;
    i32 offset = text.ByteOffsetOfChar(ch);
    if (ch < 0 || offset < 0 || offset >= text.Length()) {
        // Nothing to delete, as with backward at character 0 or forward at the line's end. Size 0
        // tells Revert to restore the caret only.
        m_size = 0;
        edit.ClampCaret();
        return;
    }
    m_size = CharBytes(text, offset);
    // The removal below uses the same capped size, so no byte leaves the line that m_bytes does
    // not hold.
    if (m_size > i32(sizeof(m_bytes)))
        m_size = i32(sizeof(m_bytes));
    m_byteOffset = offset;
    memcpy(m_bytes, text.CStr() + offset, u64(m_size));
    m_codePoint = u32(text.CharAtByte(offset));
    text.Remove(offset, m_size);
    edit.LinesChanged(m_caret.line);
    if (!m_forward)
        edit.Caret().ch = m_caret.ch - 1;
    edit.Caret().column = -1;
    edit.ClampCaret();
}

void DeleteCharAction::Revert(CodeEdit& edit) {
    if (m_size > 0) {
        // Back at the same byte: with bytes that are not UTF-8 around, the deletion may have
        // merged neighbours into one character, so character indices no longer fit.
        edit.LineText(m_caret.line).InsertRange(m_bytes, m_bytes + m_size, m_byteOffset);
        edit.LinesChanged(m_caret.line);
    }
    edit.SetCaret(m_caret);
    edit.ClampCaret();
}

// ---- DeleteRangeAction ----

void DeleteRangeAction::Apply(CodeEdit& edit) {
    edit.SetCaret(m_caret);
    m_savedLines = edit.DeleteRange(m_start, m_end, false);
}

void DeleteRangeAction::Revert(CodeEdit& edit) {
    i32 line = m_start.line;
    i32 n = m_savedLines.Count();
    if (n > 0) {
        if (n > 1)
            edit.InsertLineRecords(line + 1, n - 1);
        for (i32 i = 0; i < n; ++i)
            edit.LineText(line + i) = m_savedLines[i];
    }
    edit.LinesChanged(line);
    edit.SetCaret(m_caret);
    edit.ClampCaret();
}

// ---- SortLinesAction ----

namespace {

// Order of two lines under a sort mode: negative when a belongs before b.
i32 CompareLines(u32 mode, const String& a, const String& b) {
    switch (mode) {
    case 1:
        return a.Compare(b);
    case 2:
        return b.Compare(a);
    case 3:
        return a.CompareNoCase(b);
    case 4:
        return b.CompareNoCase(a);
    default:
        return 0;
    }
}

void InsertionSort(CodeEdit& edit, u32 mode, i32 lo, i32 hi) {
    for (i32 i = lo + 1; i <= hi; ++i) {
        // The strict comparison stops at an equal neighbour, so this pass never reorders equal
        // lines.
        for (i32 j = i; j > lo && CompareLines(mode, edit.GetLine(j), edit.GetLine(j - 1)) < 0; --j)
            edit.SwapLineRecords(j, j - 1);
    }
}

// Quicksort on whole line records over [lo, hi]: middle pivot, the smaller part by
// recursion and the larger by looping (bounded stack), short ranges by insertion sort.
void QuickSort(CodeEdit& edit, u32 mode, i32 lo, i32 hi) {
    while (hi - lo >= 8) {
        // The pivot waits at hi during the partition. Lines in [lo, store) are not after it, those
        // in [store, i) are, and the last swap puts it between them.
        edit.SwapLineRecords((lo + hi) / 2, hi);
        i32 store = lo;
        for (i32 i = lo; i < hi; ++i) {
            if (CompareLines(mode, edit.GetLine(i), edit.GetLine(hi)) <= 0)
                edit.SwapLineRecords(i, store++);
        }
        edit.SwapLineRecords(store, hi);
        i32 p = store;
        i32 q = p - 1;
        // Lines equal to the pivot gather on the left, so those next to it are dropped here. With
        // 20 identical lines q runs down to lo - 1 and both parts are empty after one pass,
        // instead of shrinking by one line each time.
        while (q >= lo && CompareLines(mode, edit.GetLine(q), edit.GetLine(p)) == 0)
            --q;
        if (q - lo < hi - (p + 1)) {
            QuickSort(edit, mode, lo, q);
            lo = p + 1;
        } else {
            QuickSort(edit, mode, p + 1, hi);
            hi = q;
        }
    }
    if (hi > lo)
        InsertionSort(edit, mode, lo, hi);
}

void Shuffle(CodeEdit& edit, FastRandom& random, i32 first, i32 count) {
    u64 bits = 0;
    i32 bitsLeft = 0;
    // Fisher-Yates from the end: each round picks one of the n lines still open, possibly the last
    // itself, and fixes it at the end.
    for (i32 n = count; n >= 2; --n) {
        i32 width = 0;
        while ((u64(1) << width) < u64(n))
            ++width;
        u64 mask = (u64(1) << width) - 1;
        u64 drawn;
        // Draws of n or more are rejected, since a modulo would favour low indices. For n = 5 the
        // width is 3 and 5 to 7 are drawn again; one 64-bit value serves 21 such draws and its
        // last bit is discarded.
        do {
            if (bitsLeft < width) {
                bits = random.Next();
                bitsLeft = 64;
            }
            drawn = bits & mask;
            bits >>= width;
            bitsLeft -= width;
        } while (drawn >= u64(n));
        edit.SwapLineRecords(first + n - 1, first + i32(drawn));
    }
}

}  // namespace

void SortLinesAction::Apply(CodeEdit& edit) {
    i32 lineCount = edit.GetLineCount();
    i32 last = m_lastLine + 1 < lineCount ? m_lastLine : lineCount - 1;
    // A redo would otherwise append a second copy behind the first. The texts are saved before any
    // swap.
    m_savedLines.Clear();
    for (i32 i = m_firstLine; i <= last; ++i)
        m_savedLines.PushBack(edit.GetLine(i));
    i32 count = last - m_firstLine + 1;
    if (count >= 2) {
        switch (m_mode) {
        case 0: {
            FastRandom random = m_random;
            Shuffle(edit, random, m_firstLine, count);
            break;
        }
        case 5:
            for (i32 a = m_firstLine, b = last; a < b; ++a, --b)
                edit.SwapLineRecords(a, b);
            break;
        default:
            QuickSort(edit, m_mode, m_firstLine, last);
            break;
        }
    }
    edit.LinesChanged(m_firstLine);
}

void SortLinesAction::Revert(CodeEdit& edit) {
    // Sorting keeps the number of lines, so writing the old texts over them is enough and no swap
    // has to be retraced.
    for (i32 i = 0; i < m_savedLines.Count() && m_firstLine + i < edit.GetLineCount(); ++i)
        edit.LineText(m_firstLine + i) = m_savedLines[i];
    edit.LinesChanged(m_firstLine);
    edit.SetCaret(m_caret);
    edit.ClampCaret();
}

// ---- InsertLinesAction ----

void InsertLinesAction::Apply(CodeEdit& edit) {
    edit.SetCaret(m_caret);
    edit.ClampCaret();
    // The clamped position is kept, so the line saved here is the one Revert writes to.
    m_caret = edit.GetCaret();
    m_savedText = edit.GetLine(m_caret.line);
    m_end = edit.InsertLines(m_lines);
}

// The caret line's old text comes back whole and the added lines go: exact even where
// bytes that are not UTF-8 made character positions shift.
void InsertLinesAction::Revert(CodeEdit& edit) {
    i32 line = m_caret.line;
    if (m_lines.Count() > 1)
        edit.RemoveLineRecords(line + 1, m_lines.Count() - 1);
    if (m_lines.Count() > 0)
        edit.LineText(line) = m_savedText;
    edit.LinesChanged(line);
    edit.SetCaret(m_caret);
    edit.ClampCaret();
}

// ---- Settings ----

void SetEncodingAction::Apply(CodeEdit& edit) {
    // Read before the new value is set; the other order would save the new encoding and leave undo
    // without effect.
    m_previous = edit.GetEncoding();
    edit.SetEncodingRaw(m_encoding);
}

void SetEncodingAction::Revert(CodeEdit& edit) {
    edit.SetEncodingRaw(m_previous);
}

void SetLineEndModeAction::Apply(CodeEdit& edit) {
    m_previous = edit.GetLineEndMode();
    edit.SetLineEndModeRaw(m_mode);
}

void SetLineEndModeAction::Revert(CodeEdit& edit) {
    edit.SetLineEndModeRaw(m_previous);
}
