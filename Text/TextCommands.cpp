#include "Text/TextCommands.h"

#include "Core/Utf8.h"

namespace {

// Byte length of the character at offset, taken as it stands (a byte that starts no valid
// sequence is one character of one byte).
i32 CharBytes(const String& text, i32 offset) {
    i32 n = text.CharSizeAtByte(offset);
    return n < 1 ? 0 : n;
}

// The line a line of an insertion of lines `count` lines long at (line, byte) holds the
// block of, before it: the first line keeps its block unless nothing stood before the
// insertion (it then takes the first string's), the last takes the line's own where it is
// all of it, the ones between are new, those after move down.
i32 LineBeforeInsertion(i32 after, i32 line, i32 byte, i32 count, bool lastShared) {
    if (after < line || count <= 1)
        return after;
    if (after == line)
        return byte > 0 ? line : -1;
    if (after < line + count - 1)
        return -1;
    if (after == line + count - 1)
        return lastShared ? line : -1;
    return after - (count - 1);
}

// The same for a join of lines line..line + count - 1 into line: it keeps its own block, or,
// when nothing of it stays, the last line's.
i32 LineBeforeJoin(i32 after, i32 line, i32 keep, i32 count) {
    if (after < line || count <= 1)
        return after;
    if (after == line)
        return keep > 0 ? line : line + count - 1;
    return after + (count - 1);
}

// The block an insertion of lines builds for its last line: lines' last string, then the
// line's bytes from byte on (lineBytes in all); none where that is all of one of them.
i64 LastLineBlock(const Array<String>& lines, i32 byte, i32 lineBytes) {
    const i32 keep = lines[lines.Count() - 1].Length();
    if ((keep == 0 && byte == 0) || byte >= lineBytes)
        return 0;
    return i64(keep) + (lineBytes - byte);
}

}  // namespace

// ---- StepLines ----

i32 StepLines::Before(i32 line) const {
    if (!m_group)
        return line;
    const i32 n = m_group->commands.Count();
    for (i32 k = m_position - 1; k >= 0 && line >= 0; --k) {
        const TextCommand* command = static_cast<const TextCommand*>(m_group->commands[m_revert ? n - 1 - k : k]);
        line = command->LineBefore(line, m_revert);
    }
    return line;
}

// ---- InsertCharCommand ----

void InsertCharCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    m_lineBytes = doc.GetLine(m_caret.line).Length();
    m_byteOffset = doc.ByteOfChar(m_caret.line, m_caret.ch);
    char bytes[8];
    m_size = Utf8::Encode(i32(m_codePoint), bytes, bytes + sizeof(bytes));
    doc.SpliceLine(m_caret.line, m_byteOffset, 0, bytes, m_size);
    doc.LinesChanged(m_caret.line);
    TextPos& caret = doc.Caret();
    caret.ch = m_caret.ch + 1;
    doc.PlaceCaret(true);
}

void InsertCharCommand::Revert(TextDocument& doc) {
    doc.SpliceLine(m_caret.line, m_byteOffset, m_size, nullptr, 0);
    doc.LinesChanged(m_caret.line);
    doc.Caret() = m_caret;
    doc.PlaceCaret(false);
}

bool InsertCharCommand::Prepare(TextDocument& doc, bool revert, const StepLines& lines) {
    // Undone, the character goes from its line in place; all of it without a copy.
    if (revert && m_lineBytes == 0)
        return true;
    return doc.ReserveLine(lines.Before(m_caret.line), revert ? 0 : i64(m_lineBytes) + m_size);
}

// ---- InsertTextCommand ----

void InsertTextCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    m_lineBytes = doc.GetLine(m_caret.line).Length();
    m_byteOffset = doc.ByteOfChar(m_caret.line, m_caret.ch);
    doc.SpliceLine(m_caret.line, m_byteOffset, 0, m_text);
    doc.LinesChanged(m_caret.line);
    TextPos& caret = doc.Caret();
    caret.ch = m_caret.ch + m_text.CharCount();
    doc.PlaceCaret(true);
}

void InsertTextCommand::Revert(TextDocument& doc) {
    doc.SpliceLine(m_caret.line, m_byteOffset, m_text.Length(), nullptr, 0);
    doc.LinesChanged(m_caret.line);
    doc.Caret() = m_caret;
    doc.PlaceCaret(false);
}

// Into an empty line the text goes shared, and out of it whole: neither needs room.
bool InsertTextCommand::Prepare(TextDocument& doc, bool revert, const StepLines& lines) {
    if (m_lineBytes == 0)
        return true;
    return doc.ReserveLine(lines.Before(m_caret.line), revert ? 0 : i64(m_lineBytes) + m_text.Length());
}

// ---- MoveLinesCommand ----

bool MoveLinesCommand::Move(TextDocument& doc, i32 first, i32 count, i32 delta) {
    i32 lineCount = doc.GetLineCount();
    if (count < 1 || first < 0)
        return false;
    if (delta < 0) {
        if (first < 1 || first + count > lineCount)
            return false;
        for (i32 i = first - 1; i < first + count - 1; ++i)
            doc.SwapLineRecords(i, i + 1);
        doc.LinesChanged(first - 1);
    } else {
        if (first + count >= lineCount)
            return false;
        for (i32 i = first + count; i > first; --i)
            doc.SwapLineRecords(i, i - 1);
        doc.LinesChanged(first);
    }
    doc.Caret().line += delta;
    doc.LinesMoved(delta);
    doc.PlaceCaret(false);
    return true;
}

void MoveLinesCommand::Apply(TextDocument& doc) {
    m_moved = Move(doc, m_first, m_count, m_delta);
}

i32 MoveLinesCommand::LineBefore(i32 line, bool revert) const {
    if (!m_moved)
        return line;
    // The block of `count` lines from first moved by delta; the line it passed, the other way.
    const i32 first = revert ? m_first + m_delta : m_first;
    const i32 delta = revert ? -m_delta : m_delta;
    const i32 to = first + delta;
    if (line >= to && line < to + m_count)
        return line - delta;
    if (line == (delta > 0 ? first : first + m_count - 1))
        return delta > 0 ? first + m_count : first - 1;
    return line;
}

void MoveLinesCommand::Revert(TextDocument& doc) {
    Move(doc, m_first + m_delta, m_count, -m_delta);
}

// ---- SplitLineCommand ----

void SplitLineCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    const i32 line = m_caret.line;
    m_lineBytes = line >= 0 && line < doc.GetLineCount() ? doc.GetLine(line).Length() : 0;
    m_split = doc.SplitLineAtCaret(&m_room);
    m_room.Clear();
}

void SplitLineCommand::Revert(TextDocument& doc) {
    const i32 line = m_split.line;
    if (m_split.byte < 0)
        doc.RemoveLineRecords(line, 1);
    else
        doc.JoinLines(line, m_split.byte, line + 1, m_split.indent);
    doc.LinesChanged(m_split.byte < 0 && line > 0 ? line - 1 : line);
    doc.Caret() = m_caret;
    doc.PlaceCaret(false);
}

// The new line holds the indentation and the bytes from the split on (the whole line's
// block when both are all of it); the split line is cut in its block. Undone, the split
// line takes the new line's bytes back into its block, or gives way to the new line's when
// nothing of it stood before the split.
bool SplitLineCommand::Prepare(TextDocument& doc, bool revert, const StepLines& lines) {
    const i32 line = m_split.line;
    if (m_split.byte < 0)
        return true;
    if (revert) {
        if (m_split.byte > 0)
            return doc.ReserveLine(lines.Before(line), m_lineBytes);
        return m_split.indent == 0 || doc.ReserveLine(lines.Before(line + 1), 0);
    }
    const bool whole = m_split.byte == 0 && m_split.indent == 0;
    const bool cut = m_split.byte > 0 && m_split.byte < m_lineBytes;
    return TextDocument::ReserveBlock(m_room, whole ? 0 : i64(m_split.indent) + (m_lineBytes - m_split.byte)) &&
           (!cut || doc.ReserveLine(lines.Before(line), 0));
}

i32 SplitLineCommand::LineBefore(i32 line, bool revert) const {
    const i32 at = m_split.line;
    if (m_split.byte < 0)
        return revert ? (line >= at ? line + 1 : line) : (line == at ? -1 : line);
    const bool whole = m_split.byte == 0;  // the new line takes the line's block
    if (revert)
        return LineBeforeJoin(line, at, m_split.byte, 2);
    if (line == at)
        return whole ? -1 : at;
    if (line == at + 1)
        return whole ? at : -1;
    return line > at + 1 ? line - 1 : line;
}

// ---- DeleteCharCommand ----

// The deleted bytes are kept as they were, so that undo restores a byte that is not valid
// UTF-8 exactly instead of a replacement character.
void DeleteCharCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    const String& text = doc.GetLine(m_caret.line);
    m_lineBytes = text.Length();
    i32 ch = m_forward ? m_caret.ch : m_caret.ch - 1;
    i32 offset = ch < 0 ? -1 : doc.ByteOfChar(m_caret.line, ch);
    if (offset < 0 || offset >= text.Length()) {
        m_size = 0;
        doc.PlaceCaret(false);
        return;
    }
    m_size = CharBytes(text, offset);
    if (m_size > i32(sizeof(m_bytes)))
        m_size = i32(sizeof(m_bytes));
    m_byteOffset = offset;
    memcpy(m_bytes, text.CStr() + offset, u64(m_size));
    m_codePoint = u32(text.CharAtByte(offset));
    doc.SpliceLine(m_caret.line, offset, m_size, nullptr, 0);
    doc.LinesChanged(m_caret.line);
    if (!m_forward)
        doc.Caret().ch = m_caret.ch - 1;
    doc.Caret().column = -1;
    doc.PlaceCaret(false);
}

void DeleteCharCommand::Revert(TextDocument& doc) {
    if (m_size > 0) {
        // Back at the same byte: with bytes that are not UTF-8 around, the deletion may have
        // merged neighbours into one character, so character indices no longer fit.
        doc.SpliceLine(m_caret.line, m_byteOffset, 0, m_bytes, m_size);
        doc.LinesChanged(m_caret.line);
    }
    doc.Caret() = m_caret;
    doc.PlaceCaret(false);
}

bool DeleteCharCommand::Prepare(TextDocument& doc, bool revert, const StepLines& lines) {
    if (m_size == 0 || (!revert && m_size == m_lineBytes))
        return true;
    return doc.ReserveLine(lines.Before(m_caret.line), revert ? m_lineBytes : 0);
}

// ---- DeleteRangeCommand ----

void DeleteRangeCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    m_removed.Resize(0);
    doc.DeleteRangeInto(m_start, m_end, &m_removed, &m_fromByte, m_room);
    DropRoom();
    m_spannedLines = m_removed.Count() > 1 ? m_removed.Count() : 1;
    m_joinedBytes = m_removed.Count() > 0 ? doc.GetLine(m_start.line).Length() : 0;
}

// The removed bytes go back at the byte they left, not at a character: exact even where
// bytes that are not UTF-8 joined their neighbours into other characters. Once back in the
// text they are not kept twice; the next apply takes them again.
void DeleteRangeCommand::Revert(TextDocument& doc) {
    const i32 n = m_removed.Count();
    if (n > 0) {
        doc.InsertLinesAt(m_start.line, m_fromByte, m_removed, m_room);
        // What the next apply copies out: the first piece and, across lines, the last.
        const i32 last = m_start.line + n - 1;
        m_pieceBytes[0] = m_removed[0].Length();
        m_pieceWhole[0] = m_fromByte == 0 && m_pieceBytes[0] == doc.GetLine(m_start.line).Length();
        m_pieceBytes[1] = n > 1 ? m_removed[n - 1].Length() : 0;
        m_pieceWhole[1] = n > 1 && m_pieceBytes[1] == doc.GetLine(last).Length();
    }
    m_removed = Array<String>();
    DropRoom();
    doc.LinesChanged(m_start.line);
    doc.Caret() = m_caret;
    doc.PlaceCaret(false);
}

void DeleteRangeCommand::DropRoom() {
    m_room[0].Clear();
    m_room[1].Clear();
}

// Apply: the pieces copied out (a whole line's shared), the list that holds them, and the
// start line cut in its block, or across lines joined in it (in the last line's when nothing
// of the start line stays). Revert: the start line takes the first piece back in its block
// (gives way to it when nothing stood before it), the last piece and the rest of the line
// go to a block of their own.
bool DeleteRangeCommand::Prepare(TextDocument& doc, bool revert, const StepLines& lines) {
    const i32 line = m_start.line;
    const i32 n = m_spannedLines;
    if (!revert) {
        if (m_removed.Capacity() < n && !m_removed.TrySetCapacity(n))
            return false;
        for (i32 i = 0; i < 2; ++i) {
            if (!TextDocument::ReserveBlock(m_room[i], m_pieceWhole[i] ? 0 : m_pieceBytes[i]))
                return false;
        }
        if (n == 1)
            return m_pieceWhole[0] || doc.ReserveLine(lines.Before(line), 0);
        if (m_fromByte > 0)
            return doc.ReserveLine(lines.Before(line), m_joinedBytes);
        return m_pieceBytes[1] == 0 || doc.ReserveLine(lines.Before(line + n - 1), 0);
    }
    if (m_removed.Count() == 0)
        return true;
    if (n == 1)
        return m_joinedBytes == 0 || doc.ReserveLine(lines.Before(line), i64(m_joinedBytes) + m_removed[0].Length());
    return TextDocument::ReserveBlock(m_room[0], LastLineBlock(m_removed, m_fromByte, m_joinedBytes)) &&
           (m_fromByte == 0 || doc.ReserveLine(lines.Before(line), i64(m_fromByte) + m_removed[0].Length()));
}

i32 DeleteRangeCommand::LineBefore(i32 line, bool revert) const {
    const i32 n = m_spannedLines;
    if (!revert)
        return LineBeforeJoin(line, m_start.line, m_fromByte, n);
    const bool lastShared = m_removed.Count() > 0 && m_removed[m_removed.Count() - 1].IsEmpty() && m_fromByte == 0;
    return LineBeforeInsertion(line, m_start.line, m_fromByte, n, lastShared);
}

// ---- SortLinesCommand ----

namespace {

// Order of two lines under a sort mode: negative when a belongs before b.
i32 CompareLines(SortMode mode, const String& a, const String& b) {
    switch (mode) {
    case SortMode::kAscending:
        return a.Compare(b);
    case SortMode::kDescending:
        return b.Compare(a);
    case SortMode::kAscendingNoCase:
        return a.CompareNoCase(b);
    case SortMode::kDescendingNoCase:
        return b.CompareNoCase(a);
    default:
        return 0;
    }
}

void InsertionSort(TextDocument& doc, SortMode mode, i32 lo, i32 hi) {
    for (i32 i = lo + 1; i <= hi; ++i) {
        for (i32 j = i; j > lo && CompareLines(mode, doc.GetLine(j), doc.GetLine(j - 1)) < 0; --j)
            doc.SwapLineRecords(j, j - 1);
    }
}

// Quicksort on whole line records over [lo, hi]: middle pivot, the smaller part by
// recursion and the larger by looping (bounded stack), short ranges by insertion sort.
void QuickSort(TextDocument& doc, SortMode mode, i32 lo, i32 hi) {
    while (hi - lo >= 8) {
        doc.SwapLineRecords((lo + hi) / 2, hi);
        i32 store = lo;
        for (i32 i = lo; i < hi; ++i) {
            if (CompareLines(mode, doc.GetLine(i), doc.GetLine(hi)) <= 0)
                doc.SwapLineRecords(i, store++);
        }
        doc.SwapLineRecords(store, hi);
        i32 p = store;
        i32 q = p - 1;
        while (q >= lo && CompareLines(mode, doc.GetLine(q), doc.GetLine(p)) == 0)
            --q;
        if (q - lo < hi - (p + 1)) {
            QuickSort(doc, mode, lo, q);
            lo = p + 1;
        } else {
            QuickSort(doc, mode, p + 1, hi);
            hi = q;
        }
    }
    if (hi > lo)
        InsertionSort(doc, mode, lo, hi);
}

void Shuffle(TextDocument& doc, FastRandom& random, i32 first, i32 count) {
    u64 bits = 0;
    i32 bitsLeft = 0;
    for (i32 n = count; n >= 2; --n) {
        i32 width = 0;
        while ((u64(1) << width) < u64(n))
            ++width;
        u64 mask = (u64(1) << width) - 1;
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
        doc.SwapLineRecords(first + n - 1, first + i32(drawn));
    }
}

}  // namespace

void SortLinesCommand::Apply(TextDocument& doc) {
    i32 lineCount = doc.GetLineCount();
    i32 last = m_lastLine + 1 < lineCount ? m_lastLine : lineCount - 1;
    m_savedLines.Resize(0);
    for (i32 i = m_firstLine; i <= last; ++i)
        m_savedLines.PushBack(doc.GetLine(i));
    i32 count = last - m_firstLine + 1;
    if (count >= 2) {
        switch (m_mode) {
        case SortMode::kShuffle: {
            FastRandom random = m_random;
            Shuffle(doc, random, m_firstLine, count);
            break;
        }
        case SortMode::kReverse:
            for (i32 a = m_firstLine, b = last; a < b; ++a, --b)
                doc.SwapLineRecords(a, b);
            break;
        default:
            QuickSort(doc, m_mode, m_firstLine, last);
            break;
        }
    }
    doc.LinesChanged(m_firstLine);
}

bool SortLinesCommand::Prepare(TextDocument& doc, bool revert, const StepLines& lines) {
    (void)lines;
    const i32 last = m_lastLine + 1 < doc.GetLineCount() ? m_lastLine : doc.GetLineCount() - 1;
    const i32 count = last - m_firstLine + 1;
    return revert || count <= m_savedLines.Capacity() || m_savedLines.TrySetCapacity(count);
}

i32 SortLinesCommand::LineBefore(i32 line, bool revert) const {
    (void)revert;
    return line >= m_firstLine && line <= m_lastLine ? -1 : line;
}

void SortLinesCommand::Revert(TextDocument& doc) {
    for (i32 i = 0; i < m_savedLines.Count() && m_firstLine + i < doc.GetLineCount(); ++i)
        doc.SetLineText(m_firstLine + i, m_savedLines[i]);
    doc.LinesChanged(m_firstLine);
    doc.Caret() = m_caret;
    doc.PlaceCaret(false);
}

// ---- InsertLinesCommand ----

void InsertLinesCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    doc.KeepInText(doc.Caret());
    m_caret = doc.GetCaret();
    m_lineBytes = doc.GetLine(m_caret.line).Length();
    m_byte = doc.ByteOfChar(m_caret.line, m_caret.ch);
    m_end = doc.InsertLines(m_lines, &m_room);
    m_room.Clear();
}

// The inserted bytes go, counted from the byte where they went: exact even where bytes that
// are not UTF-8 made character positions shift.
void InsertLinesCommand::Revert(TextDocument& doc) {
    const i32 line = m_caret.line;
    const i32 n = m_lines.Count();
    if (n > 1)
        doc.JoinLines(line, m_byte, line + n - 1, m_lines[n - 1].Length());
    else if (n == 1)
        doc.SpliceLine(line, m_byte, m_lines[0].Length(), nullptr, 0);
    doc.LinesChanged(line);
    doc.Caret() = m_caret;
    doc.PlaceCaret(false);
}

// Apply: the caret line takes the first string in its block (gives way to it when nothing
// stood before the caret), the last string and the rest of the line go to a block of their
// own. Revert: the lines are joined back in the caret line's block, or in the last line's
// when nothing stood before the caret.
bool InsertLinesCommand::Prepare(TextDocument& doc, bool revert, const StepLines& lines) {
    const i32 line = m_caret.line;
    const i32 n = m_lines.Count();
    if (n == 0)
        return true;
    if (revert) {
        if (n == 1)
            return m_lineBytes == 0 || doc.ReserveLine(lines.Before(line), 0);
        if (m_byte > 0)
            return doc.ReserveLine(lines.Before(line), m_lineBytes);
        return m_lines[n - 1].IsEmpty() || doc.ReserveLine(lines.Before(line + n - 1), 0);
    }
    if (n == 1)
        return m_lineBytes == 0 || doc.ReserveLine(lines.Before(line), i64(m_lineBytes) + m_lines[0].Length());
    return TextDocument::ReserveBlock(m_room, LastLineBlock(m_lines, m_byte, m_lineBytes)) &&
           (m_byte == 0 || doc.ReserveLine(lines.Before(line), i64(m_byte) + m_lines[0].Length()));
}

i32 InsertLinesCommand::LineBefore(i32 line, bool revert) const {
    const i32 n = m_lines.Count();
    if (revert)
        return LineBeforeJoin(line, m_caret.line, m_byte, n);
    return LineBeforeInsertion(line, m_caret.line, m_byte, n, n > 0 && m_lines[n - 1].IsEmpty() && m_byte == 0);
}

// ---- ReplaceLinesCommand ----

ReplaceLinesCommand::ReplaceLinesCommand(Array<LineSplit>&& splits, Array<String>&& texts, const TextPos& caretBefore,
                                         const TextPos& caretAfter, bool computeColumn)
    : m_splits(std::move(splits)), m_texts(std::move(texts)), m_before(caretBefore), m_after(caretAfter),
      m_computeColumn(computeColumn) {
    for (const LineSplit& split : m_splits)
        m_added += split.count - 1;
}

bool ReplaceLinesCommand::Prepare(TextDocument& doc, bool revert, const StepLines& lines) {
    (void)doc;
    (void)lines;
    const i64 need = revert ? m_splits.Count() + m_added : m_splits.Count();
    return m_room.Capacity() >= need || m_room.TrySetCapacity(i32(need));
}

i32 ReplaceLinesCommand::LineBefore(i32 line, bool revert) const {
    (void)revert;
    return m_splits.Count() > 0 && line >= m_splits[0].line ? -1 : line;
}

void ReplaceLinesCommand::Apply(TextDocument& doc) {
    if (m_splits.Count() == 0)
        return;
    doc.ExpandLines(m_splits, m_texts, m_room);
    std::swap(m_texts, m_room);
    m_room = Array<String>();
    doc.LinesChanged(m_splits[0].line);
    doc.Caret() = m_after;
    doc.PlaceCaret(m_computeColumn);
}

void ReplaceLinesCommand::Revert(TextDocument& doc) {
    if (m_splits.Count() == 0)
        return;
    doc.CollapseLines(m_splits, m_texts, m_room);
    std::swap(m_texts, m_room);
    m_room = Array<String>();
    doc.LinesChanged(m_splits[0].line);
    doc.Caret() = m_before;
    doc.PlaceCaret(false);
}

// ---- Settings ----

void SetEncodingCommand::Apply(TextDocument& doc) {
    m_previous = doc.GetEncoding();
    doc.SetEncodingRaw(m_encoding);
}

void SetEncodingCommand::Revert(TextDocument& doc) {
    doc.SetEncodingRaw(m_previous);
}

void SetLineEndModeCommand::Apply(TextDocument& doc) {
    m_previous = doc.GetLineEndMode();
    doc.SetLineEndModeRaw(m_mode);
}

void SetLineEndModeCommand::Revert(TextDocument& doc) {
    doc.SetLineEndModeRaw(m_previous);
}
