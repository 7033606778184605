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

InsertCharCommand::InsertCharCommand(const TextPos& caret, u32 codePoint) : m_caret(caret), m_codePoint(codePoint) {
    m_size = Utf8::Encode(i32(codePoint), m_bytes, m_bytes + sizeof(m_bytes));
}

void InsertCharCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    m_byteOffset = doc.ByteOfChar(m_caret.line, m_caret.ch);
    doc.SpliceLine(m_caret.line, m_byteOffset, 0, m_bytes, m_size);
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

void InsertCharCommand::Plan(TextStep& step, bool revert) {
    if (revert) {
        step.Splice(m_caret.line, m_byteOffset, m_size, nullptr, 0);
        return;
    }
    if (step.Measuring())
        m_byteOffset = step.ByteOfChar(m_caret.line, m_caret.ch);
    step.Splice(m_caret.line, m_byteOffset, 0, m_bytes, m_size);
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

void InsertTextCommand::Plan(TextStep& step, bool revert) {
    if (revert) {
        step.Splice(m_caret.line, m_byteOffset, m_text.Length(), nullptr, 0);
        return;
    }
    if (step.Measuring())
        m_byteOffset = step.ByteOfChar(m_caret.line, m_caret.ch);
    step.Splice(m_caret.line, m_byteOffset, 0, m_text);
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

void MoveLinesCommand::Revert(TextDocument& doc) {
    Move(doc, m_first + m_delta, m_count, -m_delta);
}

void MoveLinesCommand::Plan(TextStep& step, bool revert) {
    if (!revert && step.Measuring()) {
        const i32 lineCount = step.LineCount();
        m_moved = m_count >= 1 && m_first >= 0 &&
                  (m_delta < 0 ? m_first >= 1 && m_first + m_count <= lineCount : m_first + m_count < lineCount);
    }
    if (!m_moved)
        return;
    if (revert)
        step.MoveLines(m_first + m_delta, m_count, -m_delta);
    else
        step.MoveLines(m_first, m_count, m_delta);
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

void SplitLineCommand::Plan(TextStep& step, bool revert) {
    if (revert) {
        if (m_split.byte < 0)
            step.RemoveLines(m_split.line, 1);
        else
            step.JoinLines(m_split.line, m_split.byte, m_split.line + 1, m_split.indent);
        return;
    }
    if (step.Measuring()) {
        // As SplitLineAtCaret finds it.
        const i32 line = m_caret.line;
        if (line < 0 || line >= step.LineCount()) {
            m_split = SplitPoint();
            m_split.line = step.LineCount();
        } else {
            m_split.line = line;
            m_split.byte = step.ByteOfChar(line, m_caret.ch);
            m_split.indent = m_caret.ch > 0 ? step.BlankBytes(line, m_split.byte) : 0;
        }
    }
    if (m_split.byte < 0)
        step.AppendEmptyLine();
    else
        step.Split(m_split.line, m_split.byte, m_split.indent);
}

// ---- DeleteCharCommand ----

void DeleteCharCommand::Locate(i32 lineBytes, i32 offset, i32 size) {
    if (offset < 0 || offset >= lineBytes) {
        m_size = 0;
        return;
    }
    m_size = size < 1 ? 0 : (size > i32(sizeof(m_bytes)) ? i32(sizeof(m_bytes)) : size);
    m_byteOffset = offset;
}

// The deleted bytes are kept as they were, so that undo restores a byte that is not valid
// UTF-8 exactly instead of a replacement character.
void DeleteCharCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    const String& text = doc.GetLine(m_caret.line);
    const i32 ch = m_forward ? m_caret.ch : m_caret.ch - 1;
    const i32 offset = ch < 0 ? -1 : doc.ByteOfChar(m_caret.line, ch);
    Locate(text.Length(), offset, offset < 0 ? 0 : CharBytes(text, offset));
    if (m_size == 0) {
        doc.PlaceCaret(false);
        return;
    }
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

void DeleteCharCommand::Plan(TextStep& step, bool revert) {
    if (!revert && step.Measuring()) {
        const i32 line = m_caret.line;
        const i32 ch = m_forward ? m_caret.ch : m_caret.ch - 1;
        const i32 offset = ch < 0 ? -1 : step.ByteOfChar(line, ch);
        Locate(step.Length(line), offset, offset < 0 ? 0 : step.CharSizeAt(line, offset));
    }
    if (m_size == 0)
        return;
    if (revert)
        step.Splice(m_caret.line, m_byteOffset, 0, m_bytes, m_size);
    else
        step.Splice(m_caret.line, m_byteOffset, m_size, nullptr, 0);
}

// ---- DeleteRangeCommand ----

void DeleteRangeCommand::Apply(TextDocument& doc) {
    doc.Caret() = m_caret;
    m_removed.Resize(0);
    doc.DeleteRangeInto(m_start, m_end, &m_removed, &m_fromByte);
}

// The removed bytes go back at the byte they left, not at a character: exact even where
// bytes that are not UTF-8 joined their neighbours into other characters. Once back in the
// text they are not kept twice; the next apply takes them again.
void DeleteRangeCommand::Revert(TextDocument& doc) {
    const i32 n = m_removed.Count();
    if (n > 0) {
        doc.InsertLinesAt(m_start.line, m_fromByte, m_removed);
        // Where the next apply cuts.
        m_lastLine = m_start.line + n - 1;
        m_toByte = n > 1 ? m_removed[n - 1].Length() : m_fromByte + m_removed[0].Length();
    } else {
        m_lastLine = -1;
    }
    m_removed = Array<String>();
    doc.LinesChanged(m_start.line);
    doc.Caret() = m_caret;
    doc.PlaceCaret(false);
}

void DeleteRangeCommand::Plan(TextStep& step, bool revert) {
    const i32 line = m_start.line;
    if (revert) {
        // The removed pieces go back and the command lets go of them.
        if (m_removed.Count() > 0)
            step.InsertLinesAt(line, m_fromByte, m_removed, false);
        return;
    }
    if (step.Measuring()) {
        // As DeleteRangeInto finds the range.
        m_lastLine = -1;
        const i32 count = step.LineCount();
        if (line >= 0 && line < count && m_end.line >= line) {
            m_lastLine = m_end.line < count ? m_end.line : count - 1;
            m_fromByte = step.ByteOfChar(line, m_start.ch);
            m_toByte = m_lastLine == m_end.line ? step.ByteOfChar(m_lastLine, m_end.ch) : step.Length(m_lastLine);
        }
    }
    if (m_lastLine < 0)
        return;
    step.NeedList(m_removed, m_lastLine - line + 1);
    step.DeleteRange(line, m_fromByte, m_lastLine, m_toByte);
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

// The document's lines first.. as SortLineRange sees them, through an order of indices that
// the sort rearranges.
struct DocumentLines {
    const TextDocument& doc;
    i32 first;
    Array<i32>& order;
    i32 Compare(SortMode mode, i32 a, i32 b) const {
        return CompareLines(mode, doc.GetLine(first + order[a]), doc.GetLine(first + order[b]));
    }
    void Swap(i32 a, i32 b) {
        const i32 t = order[a];
        order[a] = order[b];
        order[b] = t;
    }
};

}  // namespace

void SortLinesCommand::Apply(TextDocument& doc) {
    const i32 last = LastLine(doc.GetLineCount());
    m_savedLines.Resize(0);
    for (i32 i = m_firstLine; i <= last; ++i)
        m_savedLines.PushBack(doc.GetLine(i));
    const i32 n = last - m_firstLine + 1;
    if (n >= 1 && m_order.Count() != n) {
        // The first apply finds the order; every redo, on the same text, gives it again.
        m_order.Resize(n);
        for (i32 i = 0; i < n; ++i)
            m_order[i] = i;
        DocumentLines lines{doc, m_firstLine, m_order};
        SortLineRange(lines, m_mode, m_random, n);
    }
    // Line first + i takes the record at first + order[i]: each cycle of the order by swaps,
    // its entries marked (complemented) as they are placed, then unmarked.
    for (i32 i = 0; i < n; ++i) {
        if (m_order[i] < 0)
            continue;
        i32 j = i;
        while (m_order[j] != i) {
            const i32 k = m_order[j];
            doc.SwapLineRecords(m_firstLine + j, m_firstLine + k);
            m_order[j] = ~k;
            j = k;
        }
        m_order[j] = ~m_order[j];
    }
    for (i32 i = 0; i < n; ++i)
        m_order[i] = ~m_order[i];
    doc.LinesChanged(m_firstLine);
}

void SortLinesCommand::Plan(TextStep& step, bool revert) {
    if (revert) {
        step.SetLines(m_firstLine, m_savedLines);
        return;
    }
    const i32 n = LastLine(step.LineCount()) - m_firstLine + 1;
    step.NeedList(m_savedLines, n > 0 ? n : 0);
    if (n < 1)
        return;
    if (m_order.Count() != n)
        step.NeedList(m_order, n);
    // Where each line goes matters to the plan only for a later command of the step: a last
    // one leaves the range in an order the plan does not follow.
    if (step.IsLastCommand()) {
        step.ShareLines(m_firstLine, m_firstLine + n - 1);
        return;
    }
    if (m_order.Count() != n)
        step.SortOrder(m_firstLine, m_firstLine + n - 1, m_mode, m_random, m_order);
    step.PermuteLines(m_firstLine, m_order);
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

void InsertLinesCommand::Plan(TextStep& step, bool revert) {
    const i32 n = m_lines.Count();
    if (revert) {
        if (n > 1)
            step.JoinLines(m_caret.line, m_byte, m_caret.line + n - 1, m_lines[n - 1].Length());
        else if (n == 1)
            step.Splice(m_caret.line, m_byte, m_lines[0].Length(), nullptr, 0);
        return;
    }
    if (step.Measuring()) {
        step.KeepInText(m_caret);
        m_byte = step.ByteOfChar(m_caret.line, m_caret.ch);
    }
    step.InsertLinesAt(m_caret.line, m_byte, m_lines);
}

// ---- ReplaceLinesCommand ----

ReplaceLinesCommand::ReplaceLinesCommand(Array<LineSplit>&& splits, Array<String>&& texts, const TextPos& caretBefore,
                                         const TextPos& caretAfter, bool computeColumn)
    : m_splits(std::move(splits)), m_texts(std::move(texts)), m_before(caretBefore), m_after(caretAfter),
      m_computeColumn(computeColumn) {
    for (const LineSplit& split : m_splits)
        m_added += split.count - 1;
}

void ReplaceLinesCommand::Plan(TextStep& step, bool revert) {
    if (m_splits.Count() == 0)
        return;
    if (revert) {
        step.NeedList(m_room, i32(m_splits.Count() + m_added));
        step.CollapseLines(m_splits, m_texts);
    } else {
        step.NeedList(m_room, m_splits.Count());
        step.ExpandLines(m_splits, m_texts);
    }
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

void SetLineEndModeCommand::Plan(TextStep& step, bool revert) {
    if (!revert && step.Measuring())
        m_previous = step.LineEndMode();
    step.SetLineEndMode(revert ? m_previous : m_mode);
}
