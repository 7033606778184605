// The text model under the code editor.
//
// Sections: splitting; construction; whole text; releasing replaced lines; lines; settings
// and edit point; history; describing steps; edits on their own; text primitives.

#include "Text/TextDocument.h"

#include <stdio.h>
#include <string.h>

#include <utility>

#include "Core/Ascii.h"
#include "Core/Assert.h"
#include "Core/FastRandom.h"
#include "Core/Heap.h"
#include "Core/MemoryReserve.h"
#include "Core/Thread.h"
#include "Core/Wipe.h"
#include "Text/LineBreaks.h"
#include "Text/TextCommands.h"
#include "Text/TextEdit.h"
#include "Text/TextEncoding.h"

// ---- Splitting ----

namespace {

u32 MajorityLineEnd(const LineBreakCount& c) {
    if (c.lf >= c.crlf && c.lf >= c.cr)
        return TextDocument::kLineEndLf;
    if (c.crlf >= c.cr)
        return TextDocument::kLineEndCrLf;
    return TextDocument::kLineEndCr;
}

// Calls add(begin, end) for every line; the count must come from CountLineBreaks.
template <class F>
void ForEachLine(const char* p, const char* end, F&& add) {
    for (const char* q = FindLineBreak(p, end); q < end; q = FindLineBreak(p, end)) {
        add(p, q);
        p = q + (*q == '\r' && q + 1 < end && q[1] == '\n' ? 2 : 1);
    }
    add(p, end);
}

const char* LineEndText(u32 mode) {
    if (mode == TextDocument::kLineEndCrLf)
        return "\r\n";
    if (mode == TextDocument::kLineEndCr)
        return "\r";
    return "\n";
}

// The bytes of the line breaks c counts.
i64 BreakBytes(const LineBreakCount& c) { return i64(c.lf) + 2 * i64(c.crlf) + i64(c.cr); }

// The bytes of a text of length bytes split as c counts, joined again with mode's line end.
i64 JoinedBytes(i64 length, const LineBreakCount& c, u32 mode) {
    return length - BreakBytes(c) + (i64(c.lines) - 1) * TextDocument::LineEndBytes(mode);
}

// Whether a line given whole holds a byte that would end it.
bool HoldsLineBreak(const String& line) {
    const char* end = line.CStr() + line.Length();
    return FindLineBreak(line.CStr(), end) < end;
}

// The blanks (bytes up to 32) that start a text, among its first `limit` bytes: the
// indentation a split carries to the new line.
i32 BlankBytes(const String& text, i32 limit) {
    i32 n = 0;
    while (n < limit && n < text.Length() && u8(text.ByteAt(n)) <= 32)
        ++n;
    return n;
}

void WipeLineText(String& text) {
    if (text.Capacity() > 0 && text.IsUnique())
        WipeMemory(const_cast<char*>(text.CStr()), u64(text.Capacity()) + 1);
    text.Clear();
}

// Digits in groups of three: 67,108,864.
String Grouped(i64 value) {
    char out[Ascii::kGroupedBytes];
    return String(Ascii::FormatGrouped(u64(value < 0 ? 0 : value), out));
}

}  // namespace

i64 TextDocument::JoinedTextBytes(i64 bytes, const LineBreakCount& c) {
    return JoinedBytes(bytes, c, MajorityLineEnd(c));
}

u32 TextDocument::SplitLines(const char* text, i32 length, Array<String>& out) {
    const char* end = text + (length > 0 ? length : 0);
    LineBreakCount c = CountLineBreaks(text, end);
    out.Clear();
    out.Reserve(c.lines);
    ForEachLine(text, end, [&out](const char* b, const char* e) { out.PushBack(String::FromRange(b, e)); });
    return MajorityLineEnd(c);
}

u32 TextDocument::SplitLines(const String& text, Array<String>& out) {
    const char* t = text.CStr();
    const u64 n = u64(text.Length());
    if (!memchr(t, '\n', n) && !memchr(t, '\r', n)) {
        out.Clear();
        out.PushBack(text);
        return kLineEndLf;
    }
    return SplitLines(t, text.Length(), out);
}

bool TextDocument::TrySplitLines(const String& text, Array<String>& out) {
    out.Clear();
    const char* t = text.CStr();
    const char* end = t + text.Length();
    if (!memchr(t, '\n', u64(text.Length())) && !memchr(t, '\r', u64(text.Length()))) {
        if (!out.TryReserve(1))
            return false;
        out.PushBack(text);
        return true;
    }
    if (!out.TryReserve(CountLineBreaks(t, end).lines))
        return false;
    bool ok = true;
    ForEachLine(t, end, [&out, &ok](const char* b, const char* e) {
        out.PushBack(String());
        if (!ok || e == b)
            return;
        char* w = out[out.Count() - 1].AssignForWriting(i32(e - b));
        if (w)
            memcpy(w, b, u64(e - b));
        ok = w != nullptr;
    });
    if (!ok)
        out.Clear();
    return ok;
}

// ---- Construction ----

TextDocument::TextDocument() : m_history(this) {
    m_history.GetStack()->SetMaxGroups(kMaxUndoGroups);
    m_lines.Resize(1);
}

TextDocument::~TextDocument() {
    // The history's commands run against this document: drop them before the lines go.
    onChange.Reset();
    for (TextCommand* command : m_pending)
        delete command;
    m_history.DiscardGroup();
    m_history.GetStack()->Clear(true);
    FinishRelease();
}

void TextDocument::Notify(TextChange::Kind kind, i32 line, i32 count, bool computeColumn) {
    TextChange change;
    change.kind = kind;
    change.line = line;
    change.count = count;
    change.computeColumn = computeColumn;
    Report(change);
}

void TextDocument::Report(const TextChange& change) {
    if (change.kind != TextChange::kCaretPlaced)
        __atomic_store_n(&m_textChanges, m_textChanges + 1, __ATOMIC_RELAXED);
    m_columns.OnChange(change);
    if (onChange) {
        // A listener's own: the column index it asks of is counted as the index's.
        const u64 allocations = MemAllocationsMade() - m_columns.AllocationsMade();
        onChange(change);
        m_listenerAllocations += MemAllocationsMade() - m_columns.AllocationsMade() - allocations;
    }
}

// ---- Whole text ----

void TextDocument::ResetHistory() {
    // Commands queued for the text that goes are dropped, not run.
    Array<TextCommand*> queued;
    TakePending(queued, nullptr);
    for (TextCommand* command : queued)
        delete command;
    CloseTypingGroup();
    ClearUndo();
    m_forcedModified = 0;
    m_caret = TextPos();
}

bool TextDocument::SetText(const char* text, i32 length, Refusal* why) {
    const char* end = text + (length > 0 ? length : 0);
    const LineBreakCount c = CountLineBreaks(text, end);
    const u32 mode = MajorityLineEnd(c);
    // Counted before anything is allocated; the lines are built beside the old ones.
    Refusal refusal = CapsFor(c.lines, JoinedTextBytes(end - text, c));
    Array<TextLine> fresh;
    if (refusal == Refusal::kNone && !fresh.TrySetCapacity(c.lines))
        refusal = Refusal::kMemory;
    if (refusal == Refusal::kNone) {
        fresh.Resize(c.lines);
        i32 i = 0;
        bool ok = true;
        ForEachLine(text, end, [&fresh, &i, &ok](const char* b, const char* e) {
            String& line = fresh[i++].text;
            if (!ok || e == b)
                return;
            char* out = line.AssignForWriting(i32(e - b));
            if (out)
                memcpy(out, b, u64(e - b));
            ok = out != nullptr;
        });
        if (!ok) {
            for (TextLine& line : fresh)
                WipeLineText(line.text);
            refusal = Refusal::kMemory;
        }
    }
    if (refusal != Refusal::kNone) {
        if (why)
            *why = refusal;
        return false;
    }
    ResetHistory();
    ReplaceLines(fresh, mode, (end - text) - BreakBytes(c));
    return true;
}

void TextDocument::ReplaceLines(Array<TextLine>& fresh, u32 lineEndMode, i64 lineBytes) {
    const i64 oldBytes = m_lineBytes;
    {
        MutexLock lock(&m_textMutex);
        std::swap(m_lines, fresh);
        m_lineEndMode = lineEndMode;
        m_lineBytes = lineBytes;
    }
    ReleaseLines(fresh, oldBytes);  // the old lines, released outside the lock
    m_history.GetStack()->MarkSaved();
    Notify(TextChange::kReset);
}

bool TextDocument::SetLines(const Array<String>& lines, Refusal* why) {
    const i32 count = lines.Count() > 0 ? lines.Count() : 1;
    i64 lineBytes = 0;
    bool breaks = false;
    for (const String& line : lines) {
        lineBytes += line.Length();
        breaks = breaks || HoldsLineBreak(line);
    }
    Refusal refusal = breaks ? Refusal::kLineBreak
                             : CapsFor(count, lineBytes + (i64(count) - 1) * LineEndBytes(m_lineEndMode));
    Array<TextLine> fresh;
    if (refusal == Refusal::kNone && !fresh.TrySetCapacity(count))
        refusal = Refusal::kMemory;
    if (refusal != Refusal::kNone) {
        if (why)
            *why = refusal;
        return false;
    }
    ResetHistory();
    fresh.Resize(count);
    for (i32 i = 0; i < lines.Count(); ++i)
        fresh[i].text = lines[i];
    const i64 oldBytes = m_lineBytes;
    {
        MutexLock lock(&m_textMutex);
        std::swap(m_lines, fresh);
        m_lineBytes = lineBytes;
    }
    ReleaseLines(fresh, oldBytes);
    m_history.GetStack()->MarkSaved();
    Notify(TextChange::kReset);
    return true;
}

bool TextDocument::ShareText(const TextDocument& other) {
    if (&other == this)
        return true;
    const i32 count = other.m_lines.Count();
    Array<TextLine> fresh;
    if (!fresh.TrySetCapacity(count))
        return false;
    fresh.Resize(count);
    for (i32 i = 0; i < count; ++i)
        fresh[i].text = other.m_lines[i].text;
    ResetHistory();
    {
        MutexLock lock(&m_textMutex);
        std::swap(m_lines, fresh);
        m_lineBytes = other.m_lineBytes;
        m_lineEndMode = other.m_lineEndMode;
        m_encoding = other.m_encoding;
    }
    // Lines shared with another document: their memory is not the next text's.
    ReleaseLines(fresh, -1);
    m_history.GetStack()->MarkSaved();
    Notify(TextChange::kReset);
    return true;
}

bool TextDocument::Swap(TextDocument& other, Refusal* why, const TextDocument** refusedBy) {
    if (&other == this)
        return true;
    // Each text as the other document would join it: the line-end modes go along.
    const TextDocument* refuser = this;
    Refusal refusal = CapsFor(other.GetLineCount(), other.GetTextBytes());
    if (refusal == Refusal::kNone) {
        refuser = &other;
        refusal = other.CapsFor(GetLineCount(), GetTextBytes());
    }
    if (refusal != Refusal::kNone) {
        if (why)
            *why = refusal;
        if (refusedBy)
            *refusedBy = refuser;
        return false;
    }
    ResetHistory();
    other.ResetHistory();
    {
        MutexLock lock(&m_textMutex);
        MutexLock otherLock(&other.m_textMutex);
        std::swap(m_lines, other.m_lines);
        std::swap(m_lineBytes, other.m_lineBytes);
        std::swap(m_lineEndMode, other.m_lineEndMode);
        std::swap(m_encoding, other.m_encoding);
    }
    m_history.GetStack()->MarkSaved();
    other.m_history.GetStack()->MarkSaved();
    Notify(TextChange::kSwapped);
    other.Notify(TextChange::kSwapped);
    return true;
}

const char* TextDocument::GetLineEndText() const { return LineEndText(m_lineEndMode); }

String TextDocument::GetText() {
    MutexLock lock(&m_textMutex);
    return GetTextUnlocked();
}

String TextDocument::GetTextUnlocked() const {
    const char* lineEnd = LineEndText(m_lineEndMode);
    i32 endLength = i32(strlen(lineEnd));
    i64 total = 0;
    for (const TextLine& line : m_lines)
        total += line.text.Length() + endLength;
    total -= endLength;
    // Assembled in the result's own block, not on the thread's scratch storage (grown to a
    // document's size it would stay resident for the thread's life) nor in a second copy.
    String text;
    if (total <= 0)
        return text;
    char* out = total <= String::kMaxLength ? text.AssignForWriting(i32(total)) : nullptr;
    if (!out && total <= String::kMaxLength && MemoryReserve::Spend(u64(total)))
        out = text.AssignForWriting(i32(total));
    // Never a shorter text in its place: a save would write it.
    if (!out)
        FatalError("TextDocument: out of memory", 1);
    for (i32 i = 0; i < m_lines.Count(); ++i) {
        if (i > 0) {
            memcpy(out, lineEnd, u64(endLength));
            out += endLength;
        }
        const String& line = m_lines[i].text;
        memcpy(out, line.CStr(), u64(line.Length()));
        out += line.Length();
    }
    return text;
}

TextDocument::LineBuilder::LineBuilder(i64 maxBytes, i64 expectBytes, i64 maxLines)
    : m_maxBytes(maxBytes < 0 ? 0 : (maxBytes > String::kMaxLength ? String::kMaxLength : maxBytes)),
      m_expectBytes(expectBytes < 0 ? 0 : (expectBytes > m_maxBytes ? m_maxBytes : expectBytes)),
      m_maxLines(maxLines < 1 ? 1 : (maxLines > kMaxLines ? kMaxLines : i32(maxLines))) {}

namespace {

// Chunks of an open line grow from 4 KiB to the full size, so that a short line that
// crosses a piece's end costs little; the first kKeptChunks (about 2 MiB) stay for the
// next long line, the rest go as soon as their line ends.
constexpr i32 kKeptChunks = 9;

i64 CarryChunkBytes(i32 index, i64 full) { return index >= 8 ? full : full >> (8 - index); }

}  // namespace

// A refusal's reason outlasts the calls that fail after it.
bool TextDocument::LineBuilder::Fail() {
    const Refusal why = m_refused;
    Discard();
    m_refused = why;
    m_failed = true;
    return false;
}

bool TextDocument::LineBuilder::Refuse(Refusal why) {
    Fail();
    m_refused = why;
    return false;
}

bool TextDocument::LineBuilder::Carry(const char* begin, const char* end) {
    i64 at = m_carried;
    i32 chunk = 0;
    while (at >= CarryChunkBytes(chunk, kChunkBytes))
        at -= CarryChunkBytes(chunk++, kChunkBytes);
    while (begin < end) {
        const i64 size = CarryChunkBytes(chunk, kChunkBytes);
        if (chunk == m_chunks.Count()) {
            char* fresh = static_cast<char*>(MemAlloc(u64(size), 16));
            if (!fresh)
                return false;
            m_chunks.PushBack(fresh);
        }
        const i64 n = end - begin < size - at ? end - begin : size - at;
        memcpy(m_chunks[chunk] + at, begin, u64(n));
        begin += n;
        m_carried += n;
        at = 0;
        ++chunk;
    }
    return true;
}

bool TextDocument::LineBuilder::GrowLines(i64 through, i64 need) {
    // The text's first bytes stand for the rest once there are this many of them.
    constexpr i64 kSampleBytes = 65536;
    const i64 n = m_lines.Count();
    i64 more = n < 2 ? 1 : n / 2;
    if (m_expectBytes >= through && through >= kSampleBytes) {
        // The rest's lines in the proportion seen, and a sixteenth more: no growth by half
        // left as slack. Never more than three times the records held (short lines may
        // come first), never less than an eighth (the time stays linear when the lines
        // turn out shorter than the sample's), and no more than the rest can end.
        const i64 rest = m_expectBytes - through;
        more = n * rest / through;
        more += more / 16;
        if (more > 3 * n)
            more = 3 * n;
        if (more < n / 8 + 1)
            more = n / 8 + 1;
        if (more > rest + 1)
            more = rest + 1;
    } else if (m_expectBytes > 0 && through > m_expectBytes) {
        // A size foreseen from a sample, and the text is longer: an eighth more at a time,
        // not half again left as slack.
        more = n / 8 + 1;
    }
    i64 want = n + more;
    if (want < need)
        want = need;
    if (!m_lines.TrySetCapacity(want > m_maxLines ? m_maxLines : i32(want)))
        return false;
    // Records sized by the text's known size are all but filled: their pages come in at once.
    if (m_expectBytes > 0)
        PreparePages(m_lines.Data() + n, u64(m_lines.Capacity() - n) * sizeof(TextLine));
    return true;
}

bool TextDocument::LineBuilder::EndLine(const char* begin, const char* end, i64 through) {
    if (m_lines.Count() == m_maxLines)
        return false;
    if (m_lines.Count() == m_lines.Capacity() && !GrowLines(through, m_lines.Count() + 1))
        return false;
    m_lines.PushBack(TextLine());
    TextLine& line = m_lines[m_lines.Count() - 1];
    const i64 tail = end - begin;
    if (m_carried == 0) {
        if (tail == 0)
            return true;
        char* out = line.text.AssignForWriting(i32(tail));
        if (!out)
            return false;
        memcpy(out, begin, u64(tail));
        return true;
    }
    // The whole line is within the text's limit, so within a String's.
    char* out = line.text.AssignForWriting(i32(m_carried + tail));
    if (!out)
        return false;
    i64 left = m_carried;
    for (i32 i = 0; left > 0; ++i) {
        const i64 size = CarryChunkBytes(i, kChunkBytes);
        const i64 n = left < size ? left : size;
        memcpy(out, m_chunks[i], u64(n));
        out += n;
        left -= n;
    }
    if (tail > 0)
        memcpy(out, begin, u64(tail));
    m_carried = 0;
    for (i32 i = kKeptChunks; i < m_chunks.Count(); ++i) {
        WipeMemory(m_chunks[i], u64(CarryChunkBytes(i, kChunkBytes)));
        MemFree(m_chunks[i]);
    }
    if (m_chunks.Count() > kKeptChunks)
        m_chunks.Resize(kKeptChunks);
    return true;
}

bool TextDocument::LineBuilder::Append(const char* bytes, i64 n) {
    if (m_failed || n < 0 || (n > 0 && !bytes))
        return Fail();
    if (n > m_maxBytes - m_size)
        return Refuse(Refusal::kBytes);
    const bool afterCr = m_breaks.EndsWithCr();
    m_breaks.Add(bytes, n);
    if (m_breaks.Lines() > m_maxLines)
        return Refuse(Refusal::kLines);
    m_size += n;
    const char* p = bytes;
    const char* end = bytes + n;
    // The LF of a CR LF cut between pieces: the CR ended the line already.
    if (afterCr && p < end && *p == '\n')
        ++p;
    const i64 pieceAt = m_size - n;
    auto after = [end](const char* q) { return q + (*q == '\r' && q + 1 < end && q[1] == '\n' ? 2 : 1); };
    // A line begun in an earlier piece ends on its own; the lines that lie whole in the
    // piece come a batch at a time, their blocks from the heap in one call.
    if (m_carried > 0) {
        const char* q = FindLineBreak(p, end);
        if (q == end)
            return Carry(p, end) || Fail();
        if (!EndLine(p, q, pieceAt + (q - bytes)))
            return Fail();
        p = after(q);
    }
    for (;;) {
        const char* begins[String::kMaxMany];
        i32 lengths[String::kMaxMany];
        i32 count = 0;
        for (const char* q; count < String::kMaxMany && (q = FindLineBreak(p, end)) < end; p = after(q)) {
            begins[count] = p;
            lengths[count++] = i32(q - p);
        }
        if (count == 0)
            break;
        if (!EndLines(begins, lengths, count, pieceAt + (begins[count - 1] + lengths[count - 1] - bytes)))
            return Fail();
    }
    return Carry(p, end) || Fail();
}

bool TextDocument::LineBuilder::EndLines(const char* const* begins, const i32* lengths, i32 count, i64 through) {
    if (m_lines.Count() + count > m_maxLines)
        return false;
    if (m_lines.Count() + count > m_lines.Capacity() && !GrowLines(through, m_lines.Count() + count))
        return false;
    String* texts[String::kMaxMany];
    i32 sizes[String::kMaxMany];
    const char* from[String::kMaxMany];
    char* to[String::kMaxMany];
    i32 blocks = 0;
    const i32 first = m_lines.Count();
    m_lines.Resize(first + count);
    for (i32 i = 0; i < count; ++i) {
        if (lengths[i] == 0)
            continue;
        texts[blocks] = &m_lines[first + i].text;
        sizes[blocks] = lengths[i];
        from[blocks++] = begins[i];
    }
    if (!String::AssignForWritingMany(texts, sizes, blocks, to)) {
        m_lines.Resize(first);
        return false;
    }
    for (i32 i = 0; i < blocks; ++i)
        memcpy(to[i], from[i], u64(sizes[i]));
    return true;
}

bool TextDocument::LineBuilder::Finish(TextDocument& document) {
    if (m_failed)
        return false;
    if (!EndLine(nullptr, nullptr, m_size))
        return Fail();
    document.ResetHistory();
    document.ReplaceLines(m_lines, MajorityLineEnd(m_breaks.Count()), m_size - BreakBytes(m_breaks.Count()));
    // m_lines now holds the document's old lines, released as SetText releases them.
    m_lines.Clear();
    Discard();
    return true;
}

i64 TextDocument::LineBuilder::HeapBytesFor(i64 bytes, i64 lines) {
    if (bytes <= 0 || lines <= 0)
        return 0;
    // Every line but the last ends in a line end of at least one byte.
    const i64 textBytes = bytes - (lines - 1) > 0 ? bytes - (lines - 1) : 0;
    const i64 withText = lines < textBytes ? lines : textBytes;
    // A block: the heap's header, the string's own and its NUL.
    constexpr i64 kBlockBytes = 16 + i64(sizeof(StringBlock)) + 1;
    return textBytes + withText * kBlockBytes + lines * i64(sizeof(TextLine));
}

// The LF of a CR LF ends an empty line here, which has no block.
void TextDocument::LineBuilder::BlockTally::Add(const char* bytes, i64 n) {
    const char* p = bytes;
    const char* end = bytes + n;
    for (const char* q; (q = FindLineBreak(p, end)) < end; p = q + 1) {
        m_bytes += String::HeapBytesOf(m_open + (q - p));
        m_open = 0;
    }
    m_open += end - p;
}

void TextDocument::LineBuilder::Discard() {
    for (TextLine& line : m_lines)
        WipeLineText(line.text);
    m_lines.Clear();
    for (i32 i = 0; i < m_chunks.Count(); ++i) {
        WipeMemory(m_chunks[i], u64(CarryChunkBytes(i, kChunkBytes)));
        MemFree(m_chunks[i]);
    }
    m_chunks.Clear();
    m_carried = 0;
    m_size = 0;
    m_breaks = LineBreakCounter();
    m_refused = Refusal::kNone;
    m_failed = false;
}

TextDocument::Reader::Reader(TextDocument& document)
    : m_lock(&document.m_textMutex),
      m_lines(document.m_lines),
      m_lineEnd(LineEndText(document.m_lineEndMode)),
      m_lineEndBytes(i64(strlen(m_lineEnd))) {
    // Measured on the lines it copies as it indexes them, never taken from the count the
    // document keeps: a count that drifted would cut the text short or send Copy past the last
    // line. That count only sizes the index beforehand.
    const i64 expected = (document.GetTextBytes() + kIndexStep - 1) / kIndexStep;
    if (expected > 0 && expected <= INT32_MAX) {
        m_indexLine.Reserve(i32(expected));
        m_indexStart.Reserve(i32(expected));
    }
    i64 start = 0, next = 0;
    for (i32 line = 0; line < m_lines.Count(); ++line) {
        const i64 end = start + m_lines[line].text.Length() + (line + 1 < m_lines.Count() ? m_lineEndBytes : 0);
        for (; next < end; next += kIndexStep) {
            m_indexLine.PushBack(line);
            m_indexStart.PushBack(start);
        }
        start = end;
    }
    m_size = start;
    if (m_size != document.GetTextBytes()) {
        char message[160];
        snprintf(message, sizeof message, "TextDocument: the kept byte count %lld differs from the text's %lld",
                 static_cast<long long>(document.GetTextBytes()), static_cast<long long>(m_size));
        ReportMismatch(message);
    }
}

bool TextDocument::Reader::Copy(i64 offset, i64 n, char* dst) const {
    if (offset < 0 || n < 0 || offset > m_size || n > m_size - offset)
        return false;
    if (n == 0)
        return true;
    const i64 k = offset / kIndexStep;
    i32 line = m_indexLine[i32(k)];
    i64 start = m_indexStart[i32(k)];
    // Each line but the last is followed by its line end.
    auto span = [this](i32 i) {
        return m_lines[i].text.Length() + (i + 1 < m_lines.Count() ? m_lineEndBytes : 0);
    };
    while (offset >= start + span(line)) {
        start += span(line);
        ++line;
    }
    i64 at = offset - start;
    for (;;) {
        const String& text = m_lines[line].text;
        const i64 length = text.Length();
        if (at < length) {
            const i64 c = length - at < n ? length - at : n;
            memcpy(dst, text.CStr() + at, u64(c));
            dst += c;
            n -= c;
            at += c;
        }
        if (n == 0)
            return true;
        const i64 e = at - length;
        const i64 c = m_lineEndBytes - e < n ? m_lineEndBytes - e : n;
        memcpy(dst, m_lineEnd + e, u64(c));
        dst += c;
        n -= c;
        if (n == 0)
            return true;
        ++line;
        at = 0;
    }
}

void TextDocument::AppendLineEnd(String& out) const {
    out.AppendCString(LineEndText(m_lineEndMode));
}

bool TextDocument::AppendLine(const String& text, Refusal* why) {
    CloseTypingGroup();
    bool pristine = !m_forcedModified && m_history.GetStack()->IsClean();
    // Replacing the pristine empty line adds no line and no line end.
    const bool replaces = pristine && IsEmpty();
    const Refusal refusal = HoldsLineBreak(text)
                                ? Refusal::kLineBreak
                                : CheckChange(replaces ? 0 : 1, text.Length() + (replaces ? 0 : LineEndBytes(m_lineEndMode)));
    if (refusal != Refusal::kNone) {
        if (why)
            *why = refusal;
        return false;
    }
    ClearUndo();
    {
        MutexLock lock(&m_textMutex);
        if (replaces) {
            m_lines.Clear();
            Notify(TextChange::kCleared);
        }
        InsertLineRecords(m_lines.Count(), 1);
        m_lines[m_lines.Count() - 1].text = text;
        m_lineBytes += text.Length();
    }
    LinesChanged(m_lines.Count() - 1);
    m_caret = TextPos();
    m_caret.line = m_lines.Count() - 1;
    PlaceCaret(false);
    return true;
}

bool TextDocument::WriteTo(Stream& stream) {
    MutexLock lock(&m_textMutex);
    return TextEncoding::WriteLineRecords(stream, m_lines, m_encoding, m_lineEndMode);
}

Array<u8> TextDocument::ToBytes() {
    Array<u8> out;
    MutexLock lock(&m_textMutex);
    TextEncoding::EncodeText(GetTextUnlocked(), m_encoding, out);
    return out;
}

bool TextDocument::FromBytes(const u8* bytes, i32 count, Array<u8>* release) {
    String text;
    bool tooLong = false;
    u32 encoding = TextEncoding::Decode(bytes, count, text, &tooLong);
    if (tooLong)
        return false;
    const char* t = text.CStr();
    const LineBreakCount c = CountLineBreaks(t, t + text.Length());
    if (CapsFor(c.lines, JoinedTextBytes(text.Length(), c)) != Refusal::kNone)
        return false;
    if (release)
        release->Clear();  // the bytes, the decoded text and the lines are never all held at once
    const u32 previous = m_encoding;
    {
        MutexLock lock(&m_textMutex);
        m_encoding = encoding;
    }
    if (SetText(text))
        return true;
    MutexLock lock(&m_textMutex);
    m_encoding = previous;
    return false;
}

// ---- Releasing replaced lines ----

// Lines out of the document, freed on a thread of their own. Only that thread touches them
// once it has started; the document joins it before the next release and when it goes.
struct TextDocument::LineRelease {
    Array<TextLine> lines;
    Thread thread;
};

namespace {

// Fewer and shorter lines than this are freed at once: a thread's start would cost more
// than it saves.
constexpr i32 kReleaseAsideLines = 65536;
constexpr i64 kReleaseAsideBytes = 8 << 20;

bool WorthReleasingAside(const Array<TextLine>& lines) {
    if (lines.Count() >= kReleaseAsideLines)
        return true;
    i64 bytes = 0;
    for (const TextLine& line : lines)
        bytes += line.text.Capacity();
    return bytes >= kReleaseAsideBytes;
}

// The heap memory of a text of lineBytes bytes in lines, about: a line's bytes go with a
// String header, a heap header and rounding (under 64 bytes), and each record is 16.
i64 TextMemory(i64 lineBytes, const Array<TextLine>& lines) {
    return lineBytes + i64(lines.Count()) * 64 + i64(lines.Capacity()) * i64(sizeof(TextLine));
}

// A large text replaced by another leaves its memory resident for the next replacement (an
// open after an open) for kReplacedTextKeptMs, as much as the text in its place holds: the
// next text's pages are then not brought in again one by one, and a large text replaced by
// a small one goes back. The first edit of the text ends it. Smaller texts keep none: their
// pages cost less than the frame that shows them.
constexpr i64 kReuseFrom = 4 << 20;

// The reserve a replacement leaves (Heap::KeepForReuse), or -1 to leave the heap's as it is.
i64 ReuseAfter(i64 oldMemory, i64 newMemory) {
    if (oldMemory < kReuseFrom)
        return -1;
    const i64 reuse = newMemory < oldMemory ? newMemory : oldMemory;
    return reuse >= kReuseFrom ? reuse : 0;
}

void KeepForReuse(i64 reuse) {
    if (reuse >= 0)
        Heap::Global().KeepForReuse(u64(reuse), TextDocument::kReplacedTextKeptMs);
}

}  // namespace

void TextDocument::ReleaseLines(Array<TextLine>& old, i64 oldBytes) {
    // Asked for before the first line goes, so that it holds the pages freed first.
    const i64 reuse = oldBytes < 0 ? -1 : ReuseAfter(TextMemory(oldBytes, old), TextMemory(m_lineBytes, m_lines));
    FinishRelease();
    KeepForReuse(reuse);
    m_leftReserve = reuse > 0 ? 1 : 0;
    if (!WorthReleasingAside(old)) {
        old.Clear();
        return;
    }
    LineRelease* release = new LineRelease;
    std::swap(release->lines, old);
    release->thread.SetName(String("TextDocument release"));
    release->thread.SetEntry([release](Thread*) {
        // Every line takes the heap's lock: the lock is left free for a moment after each
        // run of lines, or the threads the user waits for would hardly get it until the end.
        Array<TextLine>& lines = release->lines;
        for (i32 i = 0; i < lines.Count(); ++i) {
            lines[i].text.Clear();
            if ((i & 255) == 255)
                YieldToOtherThreads();
        }
        lines.Clear();
        Threading::Hook(Threading::kWakeMainLoopHook).Invoke();
    });
    if (!release->thread.Start()) {
        delete release;  // its lines are freed here
        return;
    }
    m_release = release;
}

void TextDocument::FinishRelease() {
    if (!m_release)
        return;
    m_release->thread.Join();
    delete m_release;
    m_release = nullptr;
}

// ---- Lines ----

String TextDocument::LeadingBlanks(const String& text) { return text.Left(BlankBytes(text, text.Length())); }

void TextDocument::SetMaxTextBytes(i64 bytes) {
    m_maxTextBytes = bytes < 0 ? 0 : (bytes > String::kMaxLength ? String::kMaxLength : bytes);
}

void TextDocument::SetMaxLines(i64 lines) {
    m_maxLines = lines < 1 ? 1 : (lines > kMaxLines ? kMaxLines : i32(lines));
}

i64 TextDocument::RangeBytes(const TextPos& from, const TextPos& to) const {
    auto offset = [this](const TextPos& pos) -> i64 {
        if (pos.line < 0 || pos.line >= m_lines.Count())
            return 0;
        return pos.ch < 0 ? 0 : ByteOfChar(pos.line, pos.ch);
    };
    if (from.line == to.line)
        return offset(to) - offset(from);
    i64 eol = i64(strlen(LineEndText(m_lineEndMode)));
    i64 total = (from.line >= 0 && from.line < m_lines.Count() ? m_lines[from.line].text.Length() : 0) - offset(from);
    for (i32 line = from.line + 1; line < to.line && line < m_lines.Count(); ++line)
        total += eol + m_lines[line].text.Length();
    return total + eol + offset(to);
}

TextDocument::Refusal TextDocument::CapsFor(i64 lines, i64 bytes) const {
    if (lines > m_maxLines)
        return Refusal::kLines;
    return bytes > m_maxTextBytes ? Refusal::kBytes : Refusal::kNone;
}

TextDocument::Refusal TextDocument::CapsForEdit(i64 lines, i64 bytes) const {
    if (lines > m_maxLines && lines > m_lines.Count())
        return Refusal::kLines;
    return bytes > m_maxTextBytes && bytes > GetTextBytes() ? Refusal::kBytes : Refusal::kNone;
}

TextDocument::Refusal TextDocument::CapsAfterReplace(const TextPos& from, const TextPos& to, const String& text,
                                                     i64* lines) const {
    const LineBreakCount c = CountLineBreaks(text.CStr(), text.CStr() + text.Length());
    *lines = i64(m_lines.Count()) - (to.line - from.line) + (i64(c.lines) - 1);
    return CapsForEdit(*lines, GetTextBytes() - RangeBytes(from, to) + JoinedBytes(text.Length(), c, m_lineEndMode));
}

bool TextDocument::CanReplace(const TextPos& from, const TextPos& to, const String& text) const {
    i64 lines = 0;
    return CapsAfterReplace(from, to, text, &lines) == Refusal::kNone;
}

TextDocument::Refusal TextDocument::CheckReplace(const TextPos& from, const TextPos& to, const String& text) const {
    i64 lines = 0;
    return CapsAfterReplace(from, to, text, &lines);
}


TextDocument::Refusal TextDocument::CheckChange(i64 lines, i64 bytes) {
    const i64 after = i64(m_lines.Count()) + lines;
    const Refusal refusal = CapsForEdit(after, GetTextBytes() + bytes);
    return refusal != Refusal::kNone ? refusal : RoomForLines(after);
}

TextDocument::Refusal TextDocument::CheckLineEndMode(u32 mode) {
    return CheckChange(0, i64(m_lines.Count() - 1) * (LineEndBytes(mode) - LineEndBytes(m_lineEndMode)));
}

TextDocument::Refusal TextDocument::RoomForLines(i64 lines) {
    MutexLock lock(&m_textMutex);
    return RoomForLinesLocked(lines);
}

TextDocument::Refusal TextDocument::RoomForLinesLocked(i64 lines) {
    // A text that does not grow has the records it needs, whatever the cap.
    if (lines <= m_lines.Count())
        return Refusal::kNone;
    if (lines > m_maxLines)
        return Refusal::kLines;
    const i64 capacity = m_lines.Capacity();
    if (lines <= capacity)
        return Refusal::kNone;
    // Grown by half where that can be had, as the records grow anyway, never past the cap.
    i64 grown = capacity + capacity / 2;
    if (grown > m_maxLines)
        grown = m_maxLines;
    if ((grown > lines && m_lines.TrySetCapacity(i32(grown))) || m_lines.TrySetCapacity(i32(lines)))
        return Refusal::kNone;
    return Refusal::kMemory;
}

String TextDocument::RefusalText(Refusal why) const {
    return RefusalText(why, why == Refusal::kLines ? i64(m_maxLines) : m_maxTextBytes);
}

String TextDocument::RefusalText(Refusal why, i64 cap) {
    switch (why) {
    case Refusal::kLines:
        return String::FromFormat("a document holds at most %s lines", Grouped(cap).CStr());
    case Refusal::kBytes: {
        if (cap > 0 && cap % (i64(1) << 30) == 0)
            return String::FromFormat("a document holds at most %s GiB", Grouped(cap >> 30).CStr());
        if (cap > 0 && cap % (i64(1) << 20) == 0)
            return String::FromFormat("a document holds at most %s MiB", Grouped(cap >> 20).CStr());
        return String::FromFormat("a document holds at most %s bytes", Grouped(cap).CStr());
    }
    case Refusal::kMemory:
        return String("there is not enough memory");
    case Refusal::kLineBreak:
        return String("a line holds a line break");
    case Refusal::kMismatch:
        return String("the edits do not fit the text");
    default:
        return String();
    }
}

String TextDocument::RefusalMessage(Refusal why, const char* action) const {
    return RefusalMessage(why, action, why == Refusal::kLines ? i64(m_maxLines) : m_maxTextBytes);
}

String TextDocument::RefusalMessage(Refusal why, const char* action, i64 cap) {
    if (why == Refusal::kNone)
        return String();
    if (why == Refusal::kMemory)
        return String::FromFormat("Not enough memory to %s", action);
    // Short enough for an error box of two thirds of the smallest window.
    return String::FromFormat(why == Refusal::kBytes ? "Text too large to %s: %s" : "Cannot %s: %s", action,
                              RefusalText(why, cap).CStr());
}

void TextDocument::KeepInText(TextPos& pos) const {
    KeepWithin(pos, m_lines.Count(), [this](i32 line) { return m_lines[line].text.CharCount(); });
}

// ---- Settings and edit point ----

void TextDocument::SetLineEndModeRaw(u32 mode) {
    m_lineEndMode = mode;
    Notify(TextChange::kSettings);
}

void TextDocument::SetEncodingRaw(u32 encoding) {
    m_encoding = encoding;
    Notify(TextChange::kSettings);
}

void TextDocument::PlaceCaret(bool computeColumn) {
    KeepInText(m_caret);
    Notify(TextChange::kCaretPlaced, m_caret.line, 0, computeColumn);
}

// ---- History ----

void TextDocument::ClearUndo() {
    m_history.DiscardGroup();
    m_typingGroupOpen = 0;
    m_history.GetStack()->Clear(true);
}

void TextDocument::MarkSaved() {
    CloseTypingGroup();
    m_history.GetStack()->MarkSaved();
    m_forcedModified = 0;
}

bool TextDocument::IsModified() {
    return m_typingGroupOpen || m_forcedModified || !m_history.GetStack()->IsClean();
}

void TextDocument::OpenTypingGroup() {
    if (!m_typingGroupOpen) {
        m_history.BeginUnnamedGroup();
        m_typingGroupOpen = 1;
    }
}

void TextDocument::CloseTypingGroup() {
    // Commands queued and left run first, as a step of their own in the group that is open
    // (with none, an edit of their own): never inside a later, unrelated step, on positions of
    // an older text.
    if (m_pending.Count() > 0 || m_pendingRefused) {
        const bool own = !m_history.HasOpenGroup();
        if (own)
            m_history.BeginUnnamedGroup();
        RunStep();
        if (own)
            m_history.EndGroup();
    }
    if (m_typingGroupOpen) {
        m_typingGroupOpen = 0;
        m_history.EndGroup();
    }
}

bool TextDocument::Undo(Refusal* why) { return StepHistory(false, why); }

bool TextDocument::Redo(Refusal* why) { return StepHistory(true, why); }

bool TextDocument::StepHistory(bool redo, Refusal* why) {
    CloseTypingGroup();
    UndoStack* stack = m_history.GetStack();
    const UndoGroup* group = redo ? stack->PeekRedo() : stack->PeekUndo();
    if (!group)
        return false;
    // In the order they run: a redo applies the commands first to last, an undo reverts
    // them last to first.
    const i32 n = group->commands.Count();
    Array<TextCommand*> commands;
    if (!commands.TrySetCapacity(n)) {
        if (why)
            *why = Refusal::kMemory;
        return false;
    }
    for (i32 k = 0; k < n; ++k)
        commands.PushBack(static_cast<TextCommand*>(group->commands[redo ? k : n - 1 - k]));
    return RunCommands(commands, !redo, false, StepRecord::kNone, why);
}

// The description of the running step, while onStepEdits is bound.
struct TextDocument::StepDescription {
    TextStepEdits step;
    // What commands told before the plan, and where each command's edits there end.
    Array<TextEdit> ahead;
    Array<i32> aheadEnd;
    i32 moved = 0;  // ahead's edits moved into step so far
    bool failed = false;
    u64 blocks = 0;       // String blocks made while describing the run
    u64 allocations = 0;  // and heap allocations
};

bool TextDocument::RunCommands(const Array<TextCommand*>& commands, bool revert, bool measuring, StepRecord record,
                               Refusal* why, bool typing) {
    // An edit says the text stays: the memory the last replacement kept for the next goes.
    if (m_leftReserve) {
        m_leftReserve = 0;
        Heap::Global().KeepForReuse(0, 0);
    }
    // Held from the plan to the run's end: a reader that shares the lines (a copy of the text
    // taken on another thread) must not change a block the plan has counted on.
    MutexLock lock(&m_textMutex);
    StepDescription description;
    const bool describe = bool(onStepEdits);
    if (describe)
        DescribeAhead(description, commands, revert);
    TextStep step(*this, measuring, commands.Count(), typing);
    for (TextCommand* command : commands) {
        step.BeginCommand();
        command->Plan(step, revert);
    }
    Refusal refusal = step.Check();
    // Where the lines the step cuts short, and those typed into before, will stand: fitted once
    // it has ended; and where a step of typing types.
    Array<i32> fits;
    i32 typed = 0;
    if (refusal == Refusal::kNone && !step.FitLines(m_typedLines, fits, &typed))
        refusal = Refusal::kMemory;
    if (refusal == Refusal::kNone && !step.MakeRooms())
        refusal = Refusal::kMemory;
    // The history's record of the step: its group's list, or a new group.
    if (refusal == Refusal::kNone && record != StepRecord::kNone &&
        !m_history.MakeRecordRoom(commands.Count(), record == StepRecord::kNewGroup))
        refusal = Refusal::kMemory;
    if (refusal != Refusal::kNone) {
        step.GiveBack(true);
        if (why)
            *why = refusal;
        return false;
    }
    const u64 blocks = String::BlocksMade();
    const u64 allocations = MemAllocationsMade();
    const u64 columnAllocations = m_columns.AllocationsMade();
    m_listenerAllocations = 0;
    m_step = &step;
    m_stepCommand = -1;
    m_describing = describe ? &description : nullptr;
    if (measuring) {
        for (TextCommand* command : commands)
            command->Do(&m_history);
    } else if (revert) {
        m_history.GetStack()->Undo();
    } else {
        m_history.GetStack()->Redo();
    }
    m_step = nullptr;
    m_describing = nullptr;
    m_unplannedBlocks = i64(String::BlocksMade() - blocks - description.blocks);
    // Everything but the column index, the description (refusable) and the listeners.
    m_unplannedAllocations = i64(MemAllocationsMade() - allocations) -
                             i64(m_columns.AllocationsMade() - columnAllocations) - i64(description.allocations) -
                             i64(m_listenerAllocations) + step.UnroomedGrowths();
    for (i32 i = 0; i < fits.Count(); ++i)
        FitLine(fits[i], i < typed);
    // The lines typed into: the next step fits them unless it types into them again.
    fits.Resize(typed);
    std::swap(m_typedLines, fits);
    step.GiveBack(false);
    if (describe) {
        TextStepEdits& told = description.step;
        TextPos caret = m_caret;
        KeepInText(caret);
        told.caretLine = caret.line;
        told.caretCh = caret.ch;
        told.changesAfter = GetTextChangeCount();
        onStepEdits(description.failed ? nullptr : &told);
    }
    return true;
}

String* TextDocument::StepRoom(RoomRole role) { return m_step ? m_step->Room(m_stepCommand, role) : nullptr; }

// ---- Describing steps ----

// Before the plan: what a command puts in whole and then lets go of (the texts of a replace
// all, a deletion's pieces on its undo) is shared from here on, so that the plan sees those
// Strings shared as they will be while the step runs and the description holds them.
void TextDocument::DescribeAhead(StepDescription& description, const Array<TextCommand*>& commands, bool revert) {
    description.step.changesBefore = GetTextChangeCount();
    bool ok = description.aheadEnd.TrySetCapacity(commands.Count());
    for (i32 k = 0; ok && k < commands.Count(); ++k) {
        const TextCommand& command = *commands[k];
        ok = !command.DescribesAhead(revert) || command.Describe(*this, revert, description.ahead);
        description.aheadEnd.PushBack(description.ahead.Count());
    }
    if (!ok) {
        description.failed = true;
        description.ahead = Array<TextEdit>();
        description.aheadEnd = Array<i32>();
    }
}

void TextDocument::DescribeRan(const TextCommand& command, bool revert) {
    StepDescription& d = *m_describing;
    if (d.failed || m_stepCommand < 0 || m_stepCommand >= d.aheadEnd.Count()) {
        d.failed = true;
        return;
    }
    // The plan never counts on a block the description makes: those are not the step's.
    const u64 blocks = String::BlocksMade();
    const u64 allocations = MemAllocationsMade();
    Array<TextEdit>& edits = d.step.edits;
    const i32 end = d.aheadEnd[m_stepCommand];
    bool ok = edits.TryReserve(edits.Count() + (end - d.moved));
    for (; ok && d.moved < end; ++d.moved)
        edits.PushBack(std::move(d.ahead[d.moved]));
    if (ok && !command.DescribesAhead(revert))
        ok = command.Describe(*this, revert, edits);
    // Nothing is let go of before the step has ended: a String the plan took as shared stays so.
    d.failed = !ok;
    d.blocks += String::BlocksMade() - blocks;
    d.allocations += MemAllocationsMade() - allocations;
}

bool TextDocument::ApplyEdits(const TextStepEdits& step, Refusal* why) {
    Array<TextCommand*> commands;
    const Refusal refusal = ReplayCommands(step, m_caret, commands);
    if (refusal != Refusal::kNone) {
        for (TextCommand* command : commands)
            delete command;
        if (why)
            *why = refusal;
        return false;
    }
    // A step of its own: what the caller queued waits for the next one.
    Array<TextCommand*> queued;
    std::swap(queued, m_pending);
    std::swap(m_pending, commands);
    const u8 queuedRefused = m_pendingRefused;
    m_pendingRefused = 0;
    const bool ran = RunStep(why);
    std::swap(m_pending, queued);
    m_pendingRefused = queuedRefused;
    if (!ran)
        return false;
    m_caret = TextPos::At(step.caretLine, step.caretCh);
    PlaceCaret(false);
    return true;
}

void TextDocument::BeginEdit() {
    CloseTypingGroup();
    m_history.BeginUnnamedGroup();
}

void TextDocument::Execute(TextCommand* command) {
    if (m_pendingRefused || !m_pending.TryReserve(m_pending.Count() + 1)) {
        // The step these belong to is refused when it runs; this one never joins it.
        m_pendingRefused = 1;
        delete command;
        return;
    }
    m_pending.PushBack(command);
}

bool TextDocument::TakePending(Array<TextCommand*>& commands, Refusal* why) {
    std::swap(commands, m_pending);
    if (!m_pendingRefused)
        return true;
    m_pendingRefused = 0;
    for (TextCommand* command : commands)
        delete command;
    commands.Clear();
    if (why)
        *why = Refusal::kMemory;
    return false;
}

bool TextDocument::RunStep(Refusal* why) {
    Array<TextCommand*> commands;
    if (!TakePending(commands, why))
        return false;
    if (commands.Count() == 0)
        return true;
    if (!RunCommands(commands, false, true, m_history.HasOpenGroup() ? StepRecord::kOpenGroup : StepRecord::kNone,
                     why)) {
        for (TextCommand* command : commands)
            delete command;
        return false;
    }
    // Without an open group the history deletes the command: the edit cannot be undone.
    const u64 allocations = MemAllocationsMade();
    for (TextCommand* command : commands)
        m_history.Record(command);
    m_unplannedAllocations += i64(MemAllocationsMade() - allocations);
    return true;
}

bool TextDocument::RunTypingStep(Refusal* why, bool replaces) {
    Array<TextCommand*> commands;
    if (!TakePending(commands, why))
        return false;
    const StepRecord record = replaces || !m_typingGroupOpen ? StepRecord::kNewGroup : StepRecord::kOpenGroup;
    if (commands.Count() > 0 && !RunCommands(commands, false, true, record, why, true)) {
        for (TextCommand* command : commands)
            delete command;
        return false;
    }
    // The record goes where the step made room for it: counted with the step's run.
    const u64 allocations = MemAllocationsMade();
    if (replaces)
        CloseTypingGroup();
    OpenTypingGroup();
    for (TextCommand* command : commands)
        m_history.Record(command);
    if (commands.Count() > 0)
        m_unplannedAllocations += i64(MemAllocationsMade() - allocations);
    return true;
}

bool TextDocument::EndEdit(Refusal* why) {
    const bool step = m_pending.Count() > 0;
    const bool ran = RunStep(why);
    // The group goes into the stack's slot the step made room for.
    const u64 allocations = MemAllocationsMade();
    m_history.EndGroup();
    if (step && ran)
        m_unplannedAllocations += i64(MemAllocationsMade() - allocations);
    return ran;
}

// ---- Edits on their own ----

bool TextDocument::Insert(const TextPos& at, const String& text, Refusal* why) {
    TextPos pos = at;
    pos.lineOffset = 0;
    KeepInText(pos);
    // Held to the caps before the text is split: a text of line ends alone costs far more
    // split than whole.
    Refusal refusal = CheckReplace(pos, pos, text);
    Array<String> lines;
    if (refusal == Refusal::kNone && !TrySplitLines(text, lines))
        refusal = Refusal::kMemory;
    if (refusal != Refusal::kNone) {
        if (why)
            *why = refusal;
        return false;
    }
    BeginEdit();
    if (lines.Count() == 1) {
        if (!lines[0].IsEmpty())
            Execute(new InsertTextCommand(pos, lines[0]));
    } else {
        Execute(new InsertLinesCommand(pos, std::move(lines)));
    }
    return EndEdit(why);
}

bool TextDocument::Delete(const TextPos& from, const TextPos& to, Refusal* why) {
    TextPos a = from;
    TextPos b = to;
    KeepInText(a);
    KeepInText(b);
    if (b.line < a.line || (b.line == a.line && b.ch < a.ch))
        std::swap(a, b);
    BeginEdit();
    Execute(new DeleteRangeCommand(a, a, b));
    return EndEdit(why);
}

bool TextDocument::SplitLine(const TextPos& at, Refusal* why) {
    TextPos pos = at;
    pos.lineOffset = 0;
    KeepInText(pos);
    BeginEdit();
    Execute(new SplitLineCommand(pos));
    return EndEdit(why);
}

bool TextDocument::MoveLines(i32 first, i32 count, i32 delta, Refusal* why) {
    BeginEdit();
    Execute(new MoveLinesCommand(first, count, delta < 0 ? -1 : 1));
    return EndEdit(why);
}

bool TextDocument::SortLines(i32 first, i32 last, u32 mode, u64 seed, Refusal* why) {
    if (first < 0)
        first = 0;
    if (last >= m_lines.Count())
        last = m_lines.Count() - 1;
    if (last < first)
        return true;
    BeginEdit();
    Execute(new SortLinesCommand(SortMode(mode), m_caret, first, last, FastRandom(seed)));
    return EndEdit(why);
}

// ---- Text primitives ----

void TextDocument::TouchLine(i32 line) {
    if (line < 0 || line >= m_lines.Count())
        return;
    m_lines[line].scanState = TextLine::kNoState;
    Notify(TextChange::kLineTouched, line);
}

void TextDocument::ReportSplice(i32 line, i32 at, i32 removed, i32 inserted) {
    TextChange change{TextChange::kLineSpliced, line};
    change.byte = at;
    change.removed = removed;
    change.inserted = inserted;
    Report(change);
}

namespace {

// A line's own block is let go once its text uses less than a quarter of it: a line cut
// short in place (a deletion) does not keep the memory of its longest text for as long as
// it lives; nor, unless typed into, more spare room than SpareAllowed. A shared block is not
// the line's to let go.
bool WantsFit(const String& text, bool typed) {
    constexpr i32 kSmallBlock = 256;
    return text.Capacity() > kSmallBlock && text.IsUnique() &&
           (text.Length() < text.Capacity() / 4 ||
            (!typed && !TextDocument::SpareAllowed(text.Length(), text.Capacity())));
}

// The text in a block that fits; else it keeps the one it has. A text of less than a quarter
// of its block is copied where a block can be had (the copy is short, and the long block goes
// back whole, for the next long line to take); a longer one is cut in place where the heap can.
void Fit(String& text) {
    const bool shortText = text.Length() < text.Capacity() / 4;
    if (!shortText && text.ResizeInPlace(text.Length()))
        return;
    String fitted;
    if (fitted.TryReserve(text.Length())) {
        fitted.AppendRange(text.CStr(), text.CStr() + text.Length());
        swap(text, fitted);
        return;
    }
    text.ResizeInPlace(text.Length());
}

// A String of `bytes` bytes filled by write(put): built in room when it is an empty block of
// room for them (ReserveBlock's), else in a block of its own.
template <class Write>
String BuildText(i64 bytes, String* room, Write&& write) {
    String text;
    if (bytes <= 0)
        return text;
    if (room && room->IsEmpty() && room->IsUnique() && room->Capacity() >= bytes) {
        swap(text, *room);
        write([&text](const char* b, i64 n) { text.AppendRange(b, b + n); });
        return text;
    }
    char* out = text.AssignForWriting(i32(bytes));
    if (!out && MemoryReserve::Spend(u64(bytes)))
        out = text.AssignForWriting(i32(bytes));
    if (!out)
        FatalError("TextDocument: out of memory", 1);
    write([&out](const char* b, i64 n) {
        memcpy(out, b, u64(n));
        out += n;
    });
    return text;
}

// head's first `keep` bytes, then tail's from `from` on, as JoinedShapeOf says: one of them
// itself, or built as BuildText builds.
String JoinedText(const String& head, i32 keep, const String& tail, i32 from, String* room) {
    const TextDocument::JoinedShape shape = TextDocument::JoinedShapeOf(head.Length(), keep, tail.Length(), from);
    if (shape.shares == 2)
        return tail;
    if (shape.shares == 1)
        return head;
    keep = keep < 0 ? 0 : (keep > head.Length() ? head.Length() : keep);
    from = from < 0 ? 0 : (from > tail.Length() ? tail.Length() : from);
    return BuildText(shape.bytes, room, [&](auto&& put) {
        put(head.CStr(), keep);
        put(tail.CStr() + from, tail.Length() - from);
    });
}

// Bytes [start, start + count) of a text, as CopyBytes says: the text itself, or built as
// BuildText builds.
String CopyOf(const String& text, i32 start, i32 count, String* room) {
    if (TextDocument::CopyBytes(text.Length(), start, count) == 0 && count > 0)
        return text;
    return BuildText(count, room, [&](auto&& put) { put(text.CStr() + start, count); });
}

}  // namespace

TextDocument::SpliceWay TextDocument::SpliceWayOf(LineBlock block, i32 length, i32 removed, i32 inserted,
                                                  bool shareable) {
    if (removed == 0 && inserted == 0)
        return SpliceWay::kUnchanged;
    const i64 remaining = i64(length) - removed;
    if (remaining == 0 && inserted > 0 && shareable)
        return SpliceWay::kShare;
    if (block.own && block.capacity >= remaining + inserted)
        return SpliceWay::kInPlace;
    return SpliceWay::kBuild;
}

TextDocument::JoinedShape TextDocument::JoinedShapeOf(i32 headLength, i32 keep, i32 tailLength, i32 from) {
    keep = keep < 0 ? 0 : (keep > headLength ? headLength : keep);
    from = from < 0 ? 0 : (from > tailLength ? tailLength : from);
    if (keep == 0 && from == 0)
        return JoinedShape{2, 0};
    if (from == tailLength && keep == headLength)
        return JoinedShape{1, 0};
    return JoinedShape{0, i64(keep) + (tailLength - from)};
}

i64 TextDocument::CopyBytes(i32 length, i32 start, i32 count) {
    return (start == 0 && count == length) || count <= 0 ? 0 : count;
}

namespace {

// The spare room a block of `bytes` gets for its slack.
i64 SpareOf(i64 bytes, TextDocument::RoomSlack slack) {
    // 64 KiB: the most spare room a copy of a shared line gets, as String's own copies.
    constexpr i64 kCopiedSlack = 65536;
    i64 spare = slack == TextDocument::RoomSlack::kExact ? 0 : bytes / 2;
    if (slack == TextDocument::RoomSlack::kCopied && spare > kCopiedSlack)
        spare = kCopiedSlack;
    const i64 most = String::kMaxLength - bytes;
    return spare > most ? (most > 0 ? most : 0) : spare;
}

}  // namespace

bool TextDocument::ReserveBlock(String& room, i64 bytes, RoomSlack slack) {
    room.Clear();
    if (bytes <= 0)
        return true;
    const i64 spare = SpareOf(bytes, slack);
    return (spare > 0 && room.TryReserve(bytes + spare)) || room.TryReserve(bytes);
}

bool TextDocument::GrowBlockInPlace(String& text, i64 bytes, RoomSlack slack) {
    // With its spare room or not at all: a room made elsewhere gets it.
    return text.ResizeInPlace(bytes + SpareOf(bytes, slack));
}

void TextDocument::FitLine(i32 line, bool typed) {
    if (m_step || line < 0 || line >= m_lines.Count() || !WantsFit(m_lines[line].text, typed))
        return;
    Fit(m_lines[line].text);
}

void TextDocument::Splice(i32 line, i32 at, i32 removed, const char* bytes, i32 count, const String* whole,
                          RoomRole role) {
    TouchLine(line);
    String& text = m_lines[line].text;
    const i32 length = text.Length();
    at = at < 0 ? 0 : (at > length ? length : at);
    removed = removed < 0 ? 0 : (removed > length - at ? length - at : removed);
    count = bytes && count > 0 ? count : 0;
    SpliceWay way = SpliceWayOf(BlockOf(text), length, removed, count, whole != nullptr);
    // A room the step booked for this splice is built in even where the line could change in
    // place: the plan, which may take a line as shared that no longer is (a share let go of
    // earlier in the step), sizes that room for what the line holds until the step ends.
    String* room = way == SpliceWay::kInPlace || way == SpliceWay::kBuild ? StepRoom(role) : nullptr;
    if (room && way == SpliceWay::kInPlace)
        way = SpliceWay::kBuild;
    switch (way) {
    case SpliceWay::kUnchanged:
        break;
    case SpliceWay::kShare:
        text = *whole;
        break;
    case SpliceWay::kInPlace:
        if (removed > 0)
            text.Remove(at, removed);
        if (count > 0)
            text.InsertRange(bytes, bytes + count, at);
        break;
    case SpliceWay::kBuild: {
        String built = BuildText(i64(length) - removed + count, room, [&](auto&& put) {
            put(text.CStr(), at);
            put(bytes, count);
            put(text.CStr() + at + removed, length - at - removed);
        });
        swap(text, built);
        break;
    }
    }
    m_lineBytes += count - removed;
    FitLine(line);
    ReportSplice(line, at, removed, count);
}

void TextDocument::SpliceLine(i32 line, i32 at, i32 removed, const char* bytes, i32 count, RoomRole role) {
    Splice(line, at, removed, bytes, count, nullptr, role);
}

void TextDocument::SpliceLine(i32 line, i32 at, i32 removed, const String& inserted) {
    Splice(line, at, removed, inserted.CStr(), inserted.Length(), &inserted, RoomRole::kLine);
}

void TextDocument::SetLineText(i32 line, const String& text) {
    TouchLine(line);
    String& old = m_lines[line].text;
    m_lineBytes += text.Length() - old.Length();
    old = text;
}

String TextDocument::TakeLineText(i32 line) {
    String text;
    swap(text, m_lines[line].text);
    m_lineBytes -= text.Length();
    return text;
}

void TextDocument::LinesChanged(i32 line) {
    Notify(TextChange::kLinesChanged, line < 0 ? 0 : line);
}

void TextDocument::InsertLineRecords(i32 at, i32 count) {
    if (count <= 0)
        return;
    i32 old = m_lines.Count();
    m_lines.Resize(old + count);
    for (i32 i = old - 1; i >= at; --i)
        swap(m_lines[i], m_lines[i + count]);
    Notify(TextChange::kLinesInserted, at, count);
    // One run of dropped lines: its first line is the one a highlighter needs noted.
    for (i32 i = at + 1; i < at + count; ++i)
        m_lines[i].scanState = TextLine::kNoState;
    TouchLine(at);
}

void TextDocument::RemoveLineRecords(i32 at, i32 count) {
    i32 old = m_lines.Count();
    if (count <= 0 || at < 0 || at >= old)
        return;
    if (at + count > old)
        count = old - at;
    for (i32 i = at; i < at + count; ++i)
        m_lineBytes -= m_lines[i].text.Length();
    for (i32 i = at + count; i < old; ++i)
        swap(m_lines[i - count], m_lines[i]);
    m_lines.Resize(old - count);
    if (m_lines.Count() == 0)
        m_lines.Resize(1);
    Notify(TextChange::kLinesRemoved, at, count);
    // The line before now ends where another line began: its old state proves nothing.
    TouchLine(at > 0 ? at - 1 : 0);
}

void TextDocument::SwapLineRecords(i32 a, i32 b) {
    swap(m_lines[a], m_lines[b]);
    TouchLine(a);
    TouchLine(b);
}

void TextDocument::ReportRun(i32 line, i32 oldLast, i32 newLast) {
    // One run of dropped states: its first line is the one a highlighter needs noted.
    for (i32 i = line + 1; i <= newLast; ++i)
        m_lines[i].scanState = TextLine::kNoState;
    TouchLine(line);
    if (oldLast > line)
        Notify(TextChange::kLinesRemoved, line + 1, oldLast - line);
    if (newLast > line)
        Notify(TextChange::kLinesInserted, line + 1, newLast - line);
}

void TextDocument::ExpandLines(const Array<LineSplit>& splits, Array<String>& texts, Array<String>& replaced) {
    const i32 n = splits.Count();
    if (n == 0)
        return;
    i32 added = 0;
    for (const LineSplit& split : splits)
        added += split.count - 1;
    const i32 oldCount = m_lines.Count();
    m_lines.Resize(oldCount + added);
    replaced.Resize(n);
    // From the end: every record moves once, to a slot already emptied.
    i32 src = oldCount - 1;
    i32 dst = oldCount + added - 1;
    i32 next = texts.Count();
    for (i32 k = n - 1; k >= 0; --k) {
        const LineSplit& split = splits[k];
        for (; src > split.line; --src, --dst)
            swap(m_lines[dst], m_lines[src]);
        swap(replaced[k], m_lines[src--].text);
        m_lineBytes -= replaced[k].Length();
        for (i32 i = 0; i < split.count; ++i, --dst) {
            TextLine& line = m_lines[dst];
            line.endClass = 0;
            swap(line.text, texts[--next]);
            m_lineBytes += line.text.Length();
        }
    }
    ReportRun(splits[0].line, splits[n - 1].line, splits[n - 1].line + added);
}

void TextDocument::CollapseLines(const Array<LineSplit>& splits, Array<String>& texts, Array<String>& replaced) {
    const i32 n = splits.Count();
    if (n == 0)
        return;
    i32 taken = 0;
    for (const LineSplit& split : splits)
        taken += split.count;
    replaced.Resize(taken);
    const i32 added = taken - n;
    const i32 oldCount = m_lines.Count();
    // From the start: every record moves once, to a slot already emptied.
    i32 src = splits[0].line;
    i32 dst = src;
    i32 out = 0;
    i32 shift = 0;
    for (i32 k = 0; k < n; ++k) {
        const LineSplit& split = splits[k];
        for (; src < split.line + shift; ++src, ++dst)
            swap(m_lines[dst], m_lines[src]);
        for (i32 i = 0; i < split.count; ++i) {
            swap(replaced[out], m_lines[src++].text);
            m_lineBytes -= replaced[out++].Length();
        }
        TextLine& line = m_lines[dst++];
        line.endClass = 0;
        swap(line.text, texts[k]);
        m_lineBytes += line.text.Length();
        shift += split.count - 1;
    }
    for (; src < oldCount; ++src, ++dst)
        swap(m_lines[dst], m_lines[src]);
    m_lines.Resize(oldCount - added);
    ReportRun(splits[0].line, splits[n - 1].line + added, splits[n - 1].line);
}

Array<String> TextDocument::DeleteRange(const TextPos& from, const TextPos& to, bool skipCopy, i32* fromByte) {
    Array<String> removed;
    DeleteRangeInto(from, to, skipCopy ? nullptr : &removed, fromByte);
    return removed;
}

void TextDocument::DeleteRangeInto(const TextPos& from, const TextPos& to, Array<String>* removed, i32* fromByte) {
    i32 count = m_lines.Count();
    if (from.line < 0 || from.line >= count || to.line < from.line) {
        PlaceCaret(false);
        return;
    }
    const i32 lastLine = to.line < count ? to.line : count - 1;
    const i32 at = ByteOfChar(from.line, from.ch);
    if (fromByte)
        *fromByte = at;
    const i32 toByte = lastLine == from.line || lastLine == to.line ? ByteOfChar(lastLine, to.ch)
                                                                    : m_lines[lastLine].text.Length();
    DeleteBytesInto(from.line, at, lastLine, toByte, removed);
    LinesChanged(from.line);
    m_caret = from;
    m_caret.column = -1;
    PlaceCaret(false);
}

void TextDocument::DeleteBytesInto(i32 line, i32 at, i32 last, i32 to, Array<String>* removed) {
    if (last == line) {
        if (removed)
            removed->PushBack(to > at ? CopyOf(m_lines[line].text, at, to - at, StepRoom(RoomRole::kPiece0))
                                      : String());
        if (to > at)
            SpliceLine(line, at, to - at, nullptr, 0);
        else
            TouchLine(line);
        return;
    }
    if (removed) {
        removed->Reserve(last - line + 1);
        const String& first = m_lines[line].text;
        removed->PushBack(CopyOf(first, at, first.Length() - at, StepRoom(RoomRole::kPiece0)));
        // The lines between go whole: their blocks move into the list, uncopied.
        for (i32 i = line + 1; i < last; ++i)
            removed->PushBack(TakeLineText(i));
        removed->PushBack(CopyOf(m_lines[last].text, 0, to, StepRoom(RoomRole::kPiece1)));
    }
    JoinLines(line, at, last, to);
}

void TextDocument::JoinLines(i32 line, i32 keep, i32 last, i32 from) {
    if (line < 0 || last <= line || last >= m_lines.Count())
        return;
    const String& head = m_lines[line].text;
    const String& tail = m_lines[last].text;
    keep = keep < 0 ? 0 : (keep > head.Length() ? head.Length() : keep);
    const i32 start = from < 0 ? 0 : (from > tail.Length() ? tail.Length() : from);
    const i32 piece = tail.Length() - start;
    bool inLast = JoinsInLast(BlockOf(head), BlockOf(tail), keep, piece);
    // Within a step, last's block is grown only where the plan booked it so: a plan that took
    // that block as shared booked line's room instead.
    if (inLast && keep > 0 && m_step && tail.Capacity() < i64(keep) + piece && !StepRoom(RoomRole::kLast))
        inLast = false;
    // In last's block, cut at its start and given line's head, which then takes line's place.
    if (inLast)
        SpliceLine(last, 0, start, head.CStr(), keep, RoomRole::kLast);
    else
        SpliceLine(line, keep, head.Length() - keep, tail.CStr() + start, piece);
    // The join's column index outlives the records' removal, which touches line.
    LineColumns index;
    const bool indexed = m_columns.TakeIndex(inLast ? last : line, index);
    if (inLast) {
        String moved = TakeLineText(last);
        SetLineText(line, moved);
    }
    RemoveLineRecords(line + 1, last - line);
    if (indexed)
        m_columns.PutIndex(line, index);
}

TextPos TextDocument::InsertLines(const Array<String>& lines) {
    KeepInText(m_caret);
    if (lines.Count() == 0) {
        PlaceCaret(false);
        return m_caret;
    }
    InsertLinesAt(m_caret.line, ByteOfChar(m_caret.line, m_caret.ch), lines);
    const i32 n = lines.Count();
    TextPos end = TextPos::At(m_caret.line + n - 1, lines[n - 1].CharCount());
    if (n == 1)
        end.ch += m_caret.ch;
    LinesChanged(m_caret.line);
    m_caret = end;
    m_caret.column = -1;
    PlaceCaret(false);
    return end;
}

void TextDocument::InsertLinesAt(i32 line, i32 byte, const Array<String>& lines, RoomRole firstRole,
                                 RoomRole lastRole) {
    const i32 n = lines.Count();
    if (line < 0 || line >= m_lines.Count() || n == 0)
        return;
    const String& text = m_lines[line].text;
    byte = byte < 0 ? 0 : (byte > text.Length() ? text.Length() : byte);
    const String& first = lines[0];
    if (n == 1) {
        Splice(line, byte, 0, first.CStr(), first.Length(), &first, firstRole);
        return;
    }
    const String& lastText = lines[n - 1];
    const i32 cut = text.Length() - byte;
    LineColumns index;
    bool indexed = false;
    // Within a step, the block goes to the last line only where the plan gave it so: a plan
    // that took the block as shared booked the last line's room instead.
    if (InsertKeepsTail(BlockOf(text), text.Length(), byte, lastText.Length()) && !StepRoom(lastRole)) {
        // The last line takes the block, the bytes before the insertion point replaced by its
        // own where they stand; the first line is built (in the room booked for it).
        String head = JoinedText(text, byte, first, 0, StepRoom(firstRole));
        indexed = m_columns.TakeIndex(line, index);
        InsertLineRecords(line + 1, n - 1);
        TouchLine(line);
        String& tail = m_lines[line].text;
        tail.Remove(0, byte);
        tail.InsertRange(lastText.CStr(), lastText.CStr() + lastText.Length(), 0);
        swap(m_lines[line + n - 1].text, tail);
        swap(tail, head);
        m_lineBytes += first.Length() + lastText.Length();
        ReportSplice(line, byte, cut, first.Length());
    } else {
        // The text after the insertion point follows the last line, in a block of its own; the
        // first line keeps what stood before it, in its block.
        String last = JoinedText(lastText, lastText.Length(), text, byte, StepRoom(lastRole));
        Splice(line, byte, cut, first.CStr(), first.Length(), &first, firstRole);
        InsertLineRecords(line + 1, n - 1);
        m_lineBytes += last.Length();
        swap(m_lines[line + n - 1].text, last);
    }
    for (i32 i = 1; i < n - 1; ++i) {
        m_lines[line + i].text = lines[i];
        m_lineBytes += lines[i].Length();
    }
    // The column index goes with the block, and hears what changed in it.
    if (indexed) {
        m_columns.PutIndex(line + n - 1, index);
        TouchLine(line + n - 1);
        ReportSplice(line + n - 1, 0, byte, lastText.Length());
    }
}

SplitPoint TextDocument::SplitLineAtCaret() {
    SplitPoint split;
    if (m_caret.line < 0 || m_caret.line >= m_lines.Count()) {
        InsertLineRecords(m_lines.Count(), 1);
        m_caret = TextPos();
        m_caret.line = m_lines.Count() - 1;
        split.line = m_caret.line;
        LinesChanged(m_caret.line);
        PlaceCaret(false);
        return split;
    }
    const i32 line = m_caret.line;
    const String& old = m_lines[line].text;
    const i32 at = ByteOfChar(line, m_caret.ch);
    // Blanks right after the caret stay on the new line after the indentation.
    const i32 indent = m_caret.ch > 0 ? BlankBytes(old, at) : 0;
    const i32 cut = old.Length() - at;
    if (SplitKeepsTail(BlockOf(old), old.Length(), at, indent)) {
        // The new line takes the block, the bytes between the blanks and the split taken out
        // where they stand; the head is built (in the room booked for the line).
        String head = BuildText(at, StepRoom(RoomRole::kLine), [&](auto&& put) { put(old.CStr(), at); });
        LineColumns index;
        const bool indexed = m_columns.TakeIndex(line, index);
        InsertLineRecords(line + 1, 1);
        TouchLine(line);
        String& text = m_lines[line].text;
        text.Remove(indent, at - indent);
        swap(m_lines[line + 1].text, text);
        swap(text, head);
        m_lineBytes += indent;
        ReportSplice(line, at, cut, 0);
        // The column index goes with the block, and hears what left it.
        if (indexed) {
            m_columns.PutIndex(line + 1, index);
            if (at > indent) {
                TouchLine(line + 1);
                ReportSplice(line + 1, indent, at - indent, 0);
            }
        }
    } else {
        String rest = JoinedText(old, indent, old, at, StepRoom(RoomRole::kNew));
        InsertLineRecords(line + 1, 1);
        SpliceLine(line, at, cut, nullptr, 0);
        m_lines[line + 1].text = rest;
        m_lineBytes += rest.Length();
        rest.Clear();
    }
    split.line = line;
    split.byte = at;
    split.indent = indent;
    LinesChanged(line);
    m_caret = TextPos();
    m_caret.line = line + 1;
    m_caret.ch = indent;  // blanks are single bytes
    PlaceCaret(false);
    return split;
}
