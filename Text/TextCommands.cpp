// The edit commands of the text model, what each run of theirs did, and the commands that
// replay such edits.
//
// Sections: describing; InsertCharCommand; InsertTextCommand; MoveLinesCommand;
// SplitLineCommand; DeleteCharCommand; DeleteRangeCommand; SortLinesCommand;
// InsertLinesCommand; ReplaceLinesCommand; settings; ReplaceBytesCommand; replaying edits.

#include "Text/TextCommands.h"

#include <string.h>

#include "Core/Utf8.h"
#include "Text/LineBreaks.h"
#include "Text/TextEncoding.h"

namespace {

// Byte length of the character at offset, taken as it stands (a byte that starts no valid
// sequence is one character of one byte).
i32 CharBytes(const String& text, i32 offset) {
    i32 n = text.CharSizeAtByte(offset);
    return n < 1 ? 0 : n;
}

}  // namespace

// ---- Describing ----

namespace {

// Every list of a description is grown where its memory may be refused: a step goes
// undescribed rather than the process ending.
bool Put(Array<TextEdit>& out, TextEdit& edit) {
    if (!out.TryReserve(out.Count() + 1))
        return false;
    out.PushBack(std::move(edit));
    return true;
}

TextEdit Replace(i32 line, i32 byte, i32 lastLine, i32 lastByte) {
    TextEdit edit;
    edit.kind = TextEdit::kReplace;
    edit.line = line;
    edit.byte = byte;
    edit.lastLine = lastLine;
    edit.lastByte = lastByte;
    return edit;
}

// Bytes [line:byte, lastLine:lastByte) removed.
bool PutRemoval(Array<TextEdit>& out, i32 line, i32 byte, i32 lastLine, i32 lastByte) {
    TextEdit edit = Replace(line, byte, lastLine, lastByte);
    return Put(out, edit);
}

// The texts, shared, put in at (line, byte).
bool PutShared(Array<TextEdit>& out, i32 line, i32 byte, const Array<String>& texts) {
    TextEdit edit = Replace(line, byte, line, byte);
    if (!edit.texts.TrySetCapacity(texts.Count()))
        return false;
    for (const String& text : texts)
        edit.texts.PushBack(text);
    return Put(out, edit);
}

// A copy of n bytes (none for n <= 0).
bool CopyBytes(const char* bytes, i32 n, String& out) {
    out = String();
    if (n <= 0)
        return true;
    char* to = out.AssignForWriting(n);
    if (!to)
        return false;
    memcpy(to, bytes, size_t(n));
    return true;
}

// n bytes, copied, put in at (line, byte); with a break first: a line break, then the bytes.
bool PutBytes(Array<TextEdit>& out, i32 line, i32 byte, const char* bytes, i32 n, bool breakFirst) {
    TextEdit edit = Replace(line, byte, line, byte);
    const i32 count = breakFirst ? 2 : 1;
    if (!edit.texts.TrySetCapacity(count))
        return false;
    edit.texts.Resize(count);
    return CopyBytes(bytes, n, edit.texts[count - 1]) && Put(out, edit);
}

bool PutSetting(Array<TextEdit>& out, TextEdit::Kind kind, u32 value) {
    TextEdit edit;
    edit.kind = kind;
    edit.value = value;
    return Put(out, edit);
}

// Where texts put in at (line, byte) end.
void EndOfTexts(const Array<String>& texts, i32 line, i32 byte, i32* endLine, i32* endByte) {
    const i32 n = texts.Count();
    *endLine = n > 1 ? line + n - 1 : line;
    *endByte = n > 1 ? texts[n - 1].Length() : (n == 1 ? byte + texts[0].Length() : byte);
}

bool PutsNothing(const Array<String>& texts) {
    return texts.Count() == 0 || (texts.Count() == 1 && texts[0].IsEmpty());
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

bool InsertCharCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    if (m_size <= 0)
        return true;
    if (revert)
        return PutRemoval(out, m_caret.line, m_byteOffset, m_caret.line, m_byteOffset + m_size);
    return PutBytes(out, m_caret.line, m_byteOffset, m_bytes, m_size, false);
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

bool InsertTextCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    if (m_text.IsEmpty())
        return true;
    if (revert)
        return PutRemoval(out, m_caret.line, m_byteOffset, m_caret.line, m_byteOffset + m_text.Length());
    TextEdit edit = Replace(m_caret.line, m_byteOffset, m_caret.line, m_byteOffset);
    if (!edit.texts.TrySetCapacity(1))
        return false;
    edit.texts.PushBack(m_text);
    return Put(out, edit);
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

bool MoveLinesCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    if (!m_moved)
        return true;
    TextEdit edit;
    edit.kind = TextEdit::kMoveLines;
    edit.line = revert ? m_first + m_delta : m_first;
    edit.count = m_count;
    edit.delta = revert ? -m_delta : m_delta;
    return Put(out, edit);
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

// A split inserts an empty text and the new line's indentation; an empty line appended after
// the last is a line break at the end of the text.
bool SplitLineCommand::Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const {
    const i32 line = m_split.line;
    if (m_split.byte < 0) {
        if (line < 1 || line - 1 >= doc.GetLineCount())
            return false;
        const i32 end = doc.GetLine(line - 1).Length();
        if (revert)
            return PutRemoval(out, line - 1, end, line, 0);
        return PutBytes(out, line - 1, end, nullptr, 0, true);
    }
    if (revert)
        return PutRemoval(out, line, m_split.byte, line + 1, m_split.indent);
    // The split line keeps the blanks the new line starts with.
    if (line >= doc.GetLineCount() || m_split.indent > doc.GetLine(line).Length())
        return false;
    return PutBytes(out, line, m_split.byte, doc.GetLine(line).CStr(), m_split.indent, true);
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

bool DeleteCharCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    if (m_size <= 0)
        return true;
    if (revert)
        return PutBytes(out, m_caret.line, m_byteOffset, m_bytes, m_size, false);
    return PutRemoval(out, m_caret.line, m_byteOffset, m_caret.line, m_byteOffset + m_size);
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

// The apply once it has run, from the pieces it took; the revert ahead, sharing them.
bool DeleteRangeCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    if (PutsNothing(m_removed))
        return true;
    if (revert)
        return PutShared(out, m_start.line, m_fromByte, m_removed);
    i32 lastLine = 0, lastByte = 0;
    EndOfTexts(m_removed, m_start.line, m_fromByte, &lastLine, &lastByte);
    return PutRemoval(out, m_start.line, m_fromByte, lastLine, lastByte);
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

bool SortLinesCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    const i32 n = m_savedLines.Count();
    if (n < 2 || m_order.Count() != n)
        return true;
    i32 moved = 0;
    while (moved < n && m_order[moved] == moved)
        ++moved;
    if (moved == n)
        return true;
    TextEdit edit;
    edit.kind = TextEdit::kPermute;
    edit.line = m_firstLine;
    if (!edit.order.TrySetCapacity(n))
        return false;
    edit.order.Resize(n);
    // The revert puts the line at first + i back at first + order[i].
    for (i32 i = 0; i < n; ++i) {
        if (revert)
            edit.order[m_order[i]] = i;
        else
            edit.order[i] = m_order[i];
    }
    return Put(out, edit);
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

bool InsertLinesCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    if (PutsNothing(m_lines))
        return true;
    if (!revert)
        return PutShared(out, m_caret.line, m_byte, m_lines);
    i32 lastLine = 0, lastByte = 0;
    EndOfTexts(m_lines, m_caret.line, m_byte, &lastLine, &lastByte);
    return PutRemoval(out, m_caret.line, m_byte, lastLine, lastByte);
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

// Ahead: the texts it holds are the ones its run puts in. A collapse numbers its splits' lines
// as the expansion left them.
bool ReplaceLinesCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    if (m_splits.Count() == 0)
        return true;
    TextEdit edit;
    edit.kind = revert ? TextEdit::kCollapse : TextEdit::kExpand;
    if (!edit.splits.TrySetCapacity(m_splits.Count()) || !edit.texts.TrySetCapacity(m_texts.Count()))
        return false;
    i32 added = 0;
    for (const LineSplit& split : m_splits) {
        edit.splits.PushBack(LineSplit{split.line + (revert ? added : 0), split.count});
        added += split.count - 1;
    }
    for (const String& text : m_texts)
        edit.texts.PushBack(text);
    return Put(out, edit);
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

bool SetEncodingCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    return PutSetting(out, TextEdit::kEncoding, revert ? m_previous : m_encoding);
}

bool SetLineEndModeCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    return PutSetting(out, TextEdit::kLineEndMode, revert ? m_previous : m_mode);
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

// ---- ReplaceBytesCommand ----

// The insertion builds in rooms of its own roles: the deletion's splice and join take kLine
// and kLast.
void ReplaceBytesCommand::Apply(TextDocument& doc) {
    using RoomRole = TextDocument::RoomRole;
    m_removed.Resize(0);
    if (!RemovesNothing())
        doc.DeleteBytesInto(m_line, m_byte, m_lastLine, m_lastByte, &m_removed);
    doc.InsertLinesAt(m_line, m_byte, m_texts, RoomRole::kPutFirst, RoomRole::kPutLast);
    doc.LinesChanged(m_line);
    doc.Caret() = m_after;
    doc.PlaceCaret(false);
}

// The texts go, counted from the byte where they went, and the pieces come back there.
void ReplaceBytesCommand::Revert(TextDocument& doc) {
    using RoomRole = TextDocument::RoomRole;
    const i32 n = m_texts.Count();
    if (n > 1)
        doc.JoinLines(m_line, m_byte, m_line + n - 1, m_texts[n - 1].Length());
    else if (n == 1)
        doc.SpliceLine(m_line, m_byte, m_texts[0].Length(), nullptr, 0);
    if (m_removed.Count() > 0)
        doc.InsertLinesAt(m_line, m_byte, m_removed, RoomRole::kPutFirst, RoomRole::kPutLast);
    m_removed = Array<String>();
    doc.LinesChanged(m_line);
    doc.Caret() = m_before;
    doc.PlaceCaret(false);
}

void ReplaceBytesCommand::Plan(TextStep& step, bool revert) {
    using RoomRole = TextDocument::RoomRole;
    if (revert) {
        const i32 n = m_texts.Count();
        if (n > 1)
            step.JoinLines(m_line, m_byte, m_line + n - 1, m_texts[n - 1].Length());
        else if (n == 1)
            step.Splice(m_line, m_byte, m_texts[0].Length(), nullptr, 0);
        if (m_removed.Count() > 0)
            step.InsertLinesAt(m_line, m_byte, m_removed, false, RoomRole::kPutFirst, RoomRole::kPutLast);
        return;
    }
    if (!RemovesNothing()) {
        step.NeedList(m_removed, m_lastLine - m_line + 1);
        step.DeleteRange(m_line, m_byte, m_lastLine, m_lastByte);
    }
    step.InsertLinesAt(m_line, m_byte, m_texts, true, RoomRole::kPutFirst, RoomRole::kPutLast);
}

// The apply once it has run, sharing the texts it keeps; the revert ahead, sharing the pieces.
bool ReplaceBytesCommand::Describe(const TextDocument&, bool revert, Array<TextEdit>& out) const {
    if (RemovesNothing() && PutsNothing(m_texts))
        return true;
    const Array<String>& put = revert ? m_removed : m_texts;
    TextEdit edit = Replace(m_line, m_byte, m_lastLine, m_lastByte);
    if (revert)
        EndOfTexts(m_texts, m_line, m_byte, &edit.lastLine, &edit.lastByte);
    if (!edit.texts.TrySetCapacity(put.Count()))
        return false;
    for (const String& text : put)
        edit.texts.PushBack(text);
    return Put(out, edit);
}

// ---- Replaying edits ----

namespace {

using Refusal = TextDocument::Refusal;

// A replayed edit: runs the command made for it (backwards when flipped: a kCollapse as an
// applied ReplaceLinesCommand's revert), once the step's plan has found that the edit fits the
// text as the edits before it leave it: lines first..last in the text and, for a kReplace,
// byte of first and lastByte of last within their lines.
class ReplayedEditCommand : public TextCommand {
public:
    ReplayedEditCommand(TextCommand* inner, bool flipped, i64 first, i64 last)
        : m_inner(inner), m_flipped(flipped), m_first(first), m_last(last) {}
    ReplayedEditCommand(TextCommand* inner, i64 first, i64 last, i32 byte, i32 lastByte)
        : m_inner(inner), m_flipped(false), m_first(first), m_last(last), m_byte(byte), m_lastByte(lastByte) {}
    ~ReplayedEditCommand() override { delete m_inner; }
    ReplayedEditCommand(const ReplayedEditCommand&) = delete;
    ReplayedEditCommand& operator=(const ReplayedEditCommand&) = delete;

    void Apply(TextDocument& doc) override {
        if (m_flipped)
            m_inner->Revert(doc);
        else
            m_inner->Apply(doc);
    }
    void Revert(TextDocument& doc) override {
        if (m_flipped)
            m_inner->Apply(doc);
        else
            m_inner->Revert(doc);
    }
    void Plan(TextStep& step, bool revert) override {
        if (!revert && step.Measuring() && !Fits(step)) {
            step.Refuse(Refusal::kMismatch);
            return;
        }
        m_inner->Plan(step, revert != m_flipped);
    }
    bool DescribesAhead(bool revert) const override { return m_inner->DescribesAhead(revert != m_flipped); }
    bool Describe(const TextDocument& doc, bool revert, Array<TextEdit>& out) const override {
        return m_inner->Describe(doc, revert != m_flipped, out);
    }

private:
    bool Fits(TextStep& step) const {
        if (m_first < 0 || m_last < m_first || m_last >= step.LineCount())
            return false;
        if (m_byte < 0)
            return true;
        // A range backwards on one line was refused before the plan.
        return m_byte <= step.Length(i32(m_first)) && m_lastByte <= step.Length(i32(m_last));
    }

    TextCommand* m_inner;
    bool m_flipped;
    i64 m_first;
    i64 m_last;
    i32 m_byte = -1;  // -1: no bytes to check
    i32 m_lastByte = -1;
};

bool HoldsLineBreak(const Array<String>& texts) {
    for (const String& text : texts) {
        const char* end = text.CStr() + text.Length();
        if (FindLineBreak(text.CStr(), end) < end)
            return true;
    }
    return false;
}

bool Share(const Array<String>& from, Array<String>& to) {
    if (!to.TrySetCapacity(from.Count()))
        return false;
    for (const String& text : from)
        to.PushBack(text);
    return true;
}

// Splits ascending by line, each of at least one line, and, apart (a collapse's, numbered as
// the expansion left them), each past the last line of the one before: *added gets the lines
// an expansion by them adds.
bool SplitsInOrder(const Array<LineSplit>& splits, bool apart, i64* added) {
    *added = 0;
    i64 next = 0;
    for (const LineSplit& split : splits) {
        if (split.line < next || split.count < 1)
            return false;
        next = i64(split.line) + (apart ? split.count : 1);
        *added += split.count - 1;
    }
    return true;
}

// The command of one edit, or null for an edit that changes nothing.
Refusal ReplayCommand(const TextEdit& edit, const TextPos& before, const TextPos& after, TextCommand** made) {
    *made = nullptr;
    switch (edit.kind) {
    case TextEdit::kReplace: {
        if (edit.line < 0 || edit.lastLine < edit.line || edit.byte < 0 || edit.lastByte < 0 ||
            (edit.lastLine == edit.line && edit.lastByte < edit.byte) || HoldsLineBreak(edit.texts))
            return Refusal::kMismatch;
        Array<String> texts;
        if (!Share(edit.texts, texts))
            return Refusal::kMemory;
        TextCommand* inner = new ReplaceBytesCommand(edit.line, edit.byte, edit.lastLine, edit.lastByte,
                                                     std::move(texts), before, after);
        *made = new ReplayedEditCommand(inner, edit.line, edit.lastLine, edit.byte, edit.lastByte);
        return Refusal::kNone;
    }
    case TextEdit::kMoveLines: {
        // The lines moved and the neighbour they pass.
        if (edit.count < 1 || (edit.delta != 1 && edit.delta != -1) || edit.line < 0)
            return Refusal::kMismatch;
        const i64 first = edit.delta < 0 ? i64(edit.line) - 1 : edit.line;
        const i64 last = i64(edit.line) + edit.count - 1 + (edit.delta > 0 ? 1 : 0);
        if (first < 0 || last > INT32_MAX)
            return Refusal::kMismatch;
        *made = new ReplayedEditCommand(new MoveLinesCommand(edit.line, edit.count, edit.delta), false, first, last);
        return Refusal::kNone;
    }
    case TextEdit::kPermute: {
        const i32 n = edit.order.Count();
        if (n == 0)
            return Refusal::kNone;
        if (edit.line < 0 || i64(edit.line) + n - 1 > INT32_MAX)
            return Refusal::kMismatch;
        Array<u8> seen;
        Array<i32> order;
        if (!seen.TrySetCapacity(n) || !order.TrySetCapacity(n))
            return Refusal::kMemory;
        seen.Resize(n);
        memset(seen.Data(), 0, size_t(n));
        for (const i32 i : edit.order) {
            if (i < 0 || i >= n || seen[i])
                return Refusal::kMismatch;
            seen[i] = 1;
            order.PushBack(i);
        }
        *made = new ReplayedEditCommand(new SortLinesCommand(before, edit.line, std::move(order)), false, edit.line,
                                        i64(edit.line) + n - 1);
        return Refusal::kNone;
    }
    case TextEdit::kExpand:
    case TextEdit::kCollapse: {
        const bool expand = edit.kind == TextEdit::kExpand;
        const i32 n = edit.splits.Count();
        i64 added = 0;
        if (!SplitsInOrder(edit.splits, !expand, &added) || HoldsLineBreak(edit.texts) ||
            i64(edit.texts.Count()) != (expand ? n + added : i64(n)))
            return Refusal::kMismatch;
        if (n == 0)
            return Refusal::kNone;
        // The lines the edit reads: those of the splits, the collapsed ones as expanded.
        const LineSplit& lastSplit = edit.splits[n - 1];
        const i64 first = edit.splits[0].line;
        const i64 last = expand ? lastSplit.line : i64(lastSplit.line) + lastSplit.count - 1;
        if (last > INT32_MAX)
            return Refusal::kMismatch;
        Array<LineSplit> splits;
        Array<String> texts;
        if (!splits.TrySetCapacity(n) || !Share(edit.texts, texts))
            return Refusal::kMemory;
        // The command numbers a collapse's splits as before the expansion.
        i32 shift = 0;
        for (const LineSplit& split : edit.splits) {
            splits.PushBack(LineSplit{split.line - (expand ? 0 : shift), split.count});
            shift += split.count - 1;
        }
        // Applied, the command holds one text a split; its revert collapses the lines.
        TextCommand* inner = new ReplaceLinesCommand(std::move(splits), std::move(texts), expand ? before : after,
                                                     expand ? after : before, false);
        *made = new ReplayedEditCommand(inner, !expand, first, last);
        return Refusal::kNone;
    }
    case TextEdit::kLineEndMode:
        if (edit.value > TextDocument::kLineEndCr)
            return Refusal::kMismatch;
        *made = new SetLineEndModeCommand(edit.value);
        return Refusal::kNone;
    case TextEdit::kEncoding:
        if (edit.value >= TextEncoding::kEncodingCount)
            return Refusal::kMismatch;
        *made = new SetEncodingCommand(edit.value);
        return Refusal::kNone;
    default:
        return Refusal::kMismatch;
    }
}

}  // namespace

TextDocument::Refusal ReplayCommands(const TextStepEdits& step, const TextPos& caret, Array<TextCommand*>& out) {
    out.Clear();
    if (!out.TrySetCapacity(step.edits.Count()))
        return Refusal::kMemory;
    const TextPos after = TextPos::At(step.caretLine, step.caretCh);
    for (const TextEdit& edit : step.edits) {
        TextCommand* command = nullptr;
        const Refusal refusal = ReplayCommand(edit, caret, after, &command);
        if (refusal != Refusal::kNone)
            return refusal;
        if (command)
            out.PushBack(command);
    }
    return Refusal::kNone;
}
