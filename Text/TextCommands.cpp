#include "Text/TextCommands.h"

#include "Core/Utf8.h"

namespace {

// Byte length of the character at offset, taken as it stands (a byte that starts no valid
// sequence is one character of one byte).
i32 CharBytes(const String& text, i32 offset) {
    i32 n = text.CharSizeAtByte(offset);
    return n < 1 ? 0 : n;
}

}  // namespace

// ---- InsertCharCommand ----

void InsertCharCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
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

// ---- InsertTextCommand ----

void InsertTextCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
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

// ---- MoveLinesCommand ----

void MoveLinesCommand::Move(TextDocument& doc, i32 first, i32 count, i32 delta) {
    i32 lineCount = doc.GetLineCount();
    if (count < 1 || first < 0)
        return;
    if (delta < 0) {
        if (first < 1 || first + count > lineCount)
            return;
        for (i32 i = first - 1; i < first + count - 1; ++i)
            doc.SwapLineRecords(i, i + 1);
        doc.LinesChanged(first - 1);
    } else {
        if (first + count >= lineCount)
            return;
        for (i32 i = first + count; i > first; --i)
            doc.SwapLineRecords(i, i - 1);
        doc.LinesChanged(first);
    }
    doc.Caret().line += delta;
    doc.LinesMoved(delta);
    doc.PlaceCaret(false);
}

void MoveLinesCommand::Apply(TextDocument& doc) {
    Move(doc, m_first, m_count, m_delta);
}

void MoveLinesCommand::Revert(TextDocument& doc) {
    Move(doc, m_first + m_delta, m_count, -m_delta);
}

// ---- SplitLineCommand ----

void SplitLineCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    m_split = doc.SplitLineAtCaret();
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

// ---- DeleteCharCommand ----

// The deleted bytes are kept as they were, so that undo restores a byte that is not valid
// UTF-8 exactly instead of a replacement character.
void DeleteCharCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    const String& text = doc.GetLine(m_caret.line);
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

// ---- DeleteRangeCommand ----

void DeleteRangeCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    m_removed = doc.DeleteRange(m_start, m_end, false, &m_fromByte);
    m_spannedLines = m_removed.Count() > 1 ? m_removed.Count() : 1;
}

// The removed bytes go back at the byte they left, not at a character: exact even where
// bytes that are not UTF-8 joined their neighbours into other characters. Once back in the
// text they are not kept twice; the next apply takes them again.
void DeleteRangeCommand::Revert(TextDocument& doc) {
    if (m_removed.Count() > 0)
        doc.InsertLinesAt(m_start.line, m_fromByte, m_removed);
    m_removed = Array<String>();
    doc.LinesChanged(m_start.line);
    doc.Caret() = m_caret;
    doc.PlaceCaret(false);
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
    m_savedLines.Clear();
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
    m_byte = doc.ByteOfChar(m_caret.line, m_caret.ch);
    m_end = doc.InsertLines(m_lines);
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

// ---- ReplaceLinesCommand ----

ReplaceLinesCommand::ReplaceLinesCommand(Array<LineSplit>&& splits, Array<String>&& texts, const TextPos& caretBefore,
                                         const TextPos& caretAfter, bool computeColumn)
    : m_splits(std::move(splits)), m_texts(std::move(texts)), m_before(caretBefore), m_after(caretAfter),
      m_computeColumn(computeColumn) {
    for (const LineSplit& split : m_splits)
        m_added += split.count - 1;
}

bool ReplaceLinesCommand::Prepare(bool revert) {
    const i64 need = revert ? m_splits.Count() + m_added : m_splits.Count();
    return m_room.Capacity() >= need || m_room.TrySetCapacity(i32(need));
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
