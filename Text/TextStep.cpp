// The plan of a step of the text model's history.
//
// Sections: lines; blocks and rooms; content; primitives; then.

#include "Text/TextStep.h"

#include <string.h>

#include "Core/Sort.h"
#include "Core/Utf8.h"
#include "Text/TextCommands.h"

namespace {

constexpr i64 kUnbounded = INT64_MAX;

bool IsContinuation(char c) { return (u8(c) & 0xC0) == 0x80; }

}  // namespace

TextStep::TextStep(TextDocument& document, bool measuring, i32 commands, bool typing)
    : m_doc(document),
      m_measuring(measuring),
      m_typing(typing),
      m_commandCount(commands),
      m_lineCount(document.GetLineCount()),
      m_lineEndMode(document.GetLineEndMode()),
      m_lineBytes(document.GetLineBytes()),
      m_peakLines(document.GetLineCount()),
      m_peakBytes(document.GetTextBytes()) {
    if (m_lineCount > 0 && Room(1))
        PushRight(Run{0, m_lineCount, kDocLines});
}

// ---- Room of the plan's own lists ----

namespace {

template <class T>
bool HasRoom(Array<T>& list, i64 more) {
    return i64(list.Count()) + more <= list.Capacity() || (list.Count() + more <= INT32_MAX &&
                                                           list.TryReserve(i32(list.Count() + more)));
}

}  // namespace

bool TextStep::Room(i64 runs, i64 slots, i64 spans, i64 rooms, i64 sources) {
    if (m_failed)
        return false;
    const bool ok = GapOf(runs) && HasRoom(m_slots, slots) && (!m_measuring || HasRoom(m_spans, spans)) &&
                    HasRoom(m_rooms, rooms) && HasRoom(m_sources, sources);
    if (!ok) {
        m_failed = true;
        Refuse(Refusal::kMemory);
    }
    return ok;
}

bool TextStep::GapOf(i64 runs) {
    const i64 capacity = m_runs.Count();
    const i64 used = i64(m_leftRuns) + m_rightRuns;
    if (used + runs <= capacity)
        return true;
    // Grown by half, or to the need; the runs before the gap keep their places and those after
    // it move to the new end.
    const i64 grown = ArrayDetail::GrownCount(capacity, used + runs);
    if (grown > INT32_MAX)
        return false;
    Array<Run> fresh;
    if (!fresh.TrySetCapacity(i32(grown)))
        return false;
    fresh.Resize(i32(grown));
    for (i32 i = 0; i < m_leftRuns; ++i)
        fresh[i] = m_runs[i];
    for (i32 i = 1; i <= m_rightRuns; ++i)
        fresh[fresh.Count() - i] = m_runs[m_runs.Count() - i];
    std::swap(m_runs, fresh);
    return true;
}

template <class T>
void TextStep::Put(Array<T>& list, const T& value) {
    if (list.Count() >= list.Capacity())
        ++m_unroomed;
    list.PushBack(value);
}

// A run put in where Room made no gap for it is counted (a room rule that falls short), and
// the gap is then made as the process can.
void TextStep::OpenGap() {
    if (m_leftRuns + m_rightRuns < m_runs.Count())
        return;
    ++m_unroomed;
    if (!GapOf(1))
        FatalError("TextStep: out of memory", 1);
}

void TextStep::PushLeft(const Run& run) {
    OpenGap();
    m_runs[m_leftRuns++] = run;
}

void TextStep::PushRight(const Run& run) {
    OpenGap();
    m_runs[m_runs.Count() - ++m_rightRuns] = run;
}

// ---- Lines ----

void TextStep::Seek(i32 line, i32* off) {
    while (line < m_before && m_leftRuns > 0) {
        const Run run = m_runs[--m_leftRuns];
        m_before -= run.count;
        m_runs[m_runs.Count() - ++m_rightRuns] = run;
    }
    while (m_rightRuns > 0 && line >= m_before + RightFront().count) {
        const Run run = RightFront();
        --m_rightRuns;
        m_before += run.count;
        m_runs[m_leftRuns++] = run;
    }
    *off = line - m_before;
}

const TextStep::Run& TextStep::RunAt(i32 line, i32* off) {
    Seek(line, off);
    return RightFront();
}

const String* TextStep::RunText(const Run& run, i32 off) const {
    if (run.kind == kDocLines)
        return &m_doc.GetLine(run.first + off);
    if (run.kind <= -2)
        return &(*m_sources[-2 - run.kind].texts)[run.first + off];
    return nullptr;
}

const TextStep::Run& TextStep::ContentAt(i32 line, i32* off) {
    const Run& run = RunAt(line, off);
    if (run.kind > -2)
        return run;
    Isolate(line);
    return RunAt(line, off);
}

void TextStep::SeekExactly(i32 line) {
    i32 off = 0;
    Seek(line, &off);
    if (off == 0 || m_rightRuns == 0)
        return;
    // Only a run of document lines or texts holds more than one line.
    const Run head{RightFront().first, off, RightFront().kind};
    PushLeft(head);
    Run& run = RightFront();
    run.first += off;
    run.count -= off;
    m_before += off;
}

i32 TextStep::Isolate(i32 line) {
    SeekExactly(line);
    const Run run = RightFront();
    if (run.kind >= 0)
        return run.kind;
    const String& text = *RunText(run, 0);
    const bool shared = run.kind <= -2 && m_sources[-2 - run.kind].shared;
    if (run.count > 1) {
        Run& rest = RightFront();
        rest.first += 1;
        rest.count -= 1;
        PushRight(run);
    }
    const i32 s = NewSlot();
    RightFront() = Run{0, 1, s};
    Slot& slot = m_slots[s];
    slot.doc = run.kind == kDocLines ? run.first : -1;
    slot.length = text.Length();
    slot.own = !shared && text.IsUnique();
    slot.capacity = text.Capacity();
    if (m_measuring) {
        const i32 mark = m_spans.Count();
        AddSpan(text.CStr(), text.Length(), slot.doc, 0);
        SetContent(s, mark);
    }
    return s;
}

i32 TextStep::InsertSlots(i32 at, i32 count) {
    SeekExactly(at);
    const i32 first = m_slots.Count();
    for (i32 i = 0; i < count; ++i) {
        const i32 s = NewSlot();
        PushLeft(Run{0, 1, s});
    }
    m_before += count;
    m_lineCount += count;
    return first;
}

void TextStep::InsertTexts(i32 at, const Array<String>& texts, i32 first, i32 count, bool shared) {
    if (count <= 0)
        return;
    i32 source = m_sources.Count() - 1;
    if (source < 0 || m_sources[source].texts != &texts || m_sources[source].shared != shared) {
        Put(m_sources, Source{&texts, shared});
        source = m_sources.Count() - 1;
    }
    SeekExactly(at);
    PushLeft(Run{first, count, -2 - source});
    m_before += count;
    m_lineCount += count;
    for (i32 i = first; i < first + count; ++i)
        m_lineBytes += texts[i].Length();
}

void TextStep::RemoveRange(i32 at, i32 count) {
    SeekExactly(at);
    i32 left = count;
    while (left > 0 && m_rightRuns > 0) {
        Run& run = RightFront();
        if (run.count <= left) {
            left -= run.count;
            --m_rightRuns;
        } else {
            run.first += left;
            run.count -= left;
            left = 0;
        }
    }
    m_lineCount -= count - left;
}

bool TextStep::FollowsDocument() const {
    // No line made or taken from a command, and none removed: the document's lines in order.
    return m_slots.Count() == 0 && m_sources.Count() == 0 && m_lineCount == m_doc.GetLineCount();
}

i32 TextStep::Length(i32 line) {
    if (m_failed)
        return 0;
    i32 off = 0;
    Seek(line, &off);
    if (m_rightRuns == 0)
        return 0;
    const Run& run = RightFront();
    const String* text = RunText(run, off);
    return text ? text->Length() : m_slots[run.kind].length;
}

// ---- Blocks and rooms ----

i32 TextStep::NewSlot() {
    Put(m_slots, Slot());
    return m_slots.Count() - 1;
}

void TextStep::BookRoom(i32 s, RoomRole role, i64 bytes, RoomSlack slack) {
    Slot& slot = m_slots[s];
    const i32 grow = slot.own && slot.room < 0 ? slot.doc : -1;
    slot.own = true;
    slot.doc = -1;
    // Nothing is built for no bytes: the line holds no block, and one that grows later in
    // the step books its own.
    if (bytes <= 0) {
        slot.capacity = 0;
        slot.room = -1;
        return;
    }
    slot.capacity = kUnbounded;
    slot.room = m_rooms.Count();
    Put(m_rooms, Booking{m_command, role, bytes, slack, String(), grow});
}

void TextStep::SetLength(i32 s, i32 n) {
    Slot& slot = m_slots[s];
    if (n < slot.length)
        slot.cut = true;
    m_lineBytes += n - slot.length;
    slot.length = n;
    if (slot.room >= 0 && m_rooms[slot.room].bytes < n)
        m_rooms[slot.room].bytes = n;
    Track(m_lineCount, m_lineBytes);
}

void TextStep::Track(i64 lines, i64 bytes) {
    const i64 total = bytes + (lines > 1 ? (lines - 1) * TextDocument::LineEndBytes(m_lineEndMode) : 0);
    if (lines > m_peakLines)
        m_peakLines = lines;
    if (total > m_peakBytes)
        m_peakBytes = total;
}

void TextStep::NeedList(Array<String>& list, i32 count) {
    if (HasRoom(m_lists, 1))
        Put(m_lists, List{&list, nullptr, count});
    else
        Refuse(Refusal::kMemory);
}

void TextStep::NeedList(Array<i32>& list, i32 count) {
    if (HasRoom(m_lists, 1))
        Put(m_lists, List{nullptr, &list, count});
    else
        Refuse(Refusal::kMemory);
}

// ---- Content ----

void TextStep::AddSpan(const char* bytes, i32 length, i32 doc, i32 docByte) {
    if (length > 0)
        Put(m_spans, Span{bytes, length, doc, docByte});
}

void TextStep::SetContent(i32 s, i32 mark) {
    Slot& slot = m_slots[s];
    slot.known = true;
    slot.spanFirst = mark;
    slot.spanCount = m_spans.Count() - mark;
}

void TextStep::CopySpans(i32 s, i32 from, i32 to) {
    const Slot slot = m_slots[s];
    i32 at = 0;
    for (i32 i = 0; i < slot.spanCount && at < to; ++i) {
        const Span span = m_spans[slot.spanFirst + i];
        const i32 a = from > at ? from - at : 0;
        const i32 b = to - at < span.length ? to - at : span.length;
        if (a < b)
            AddSpan(span.bytes + a, b - a, span.doc, span.docByte + a);
        at += span.length;
    }
}

template <class F>
void TextStep::ForEachByteRun(i32 s, F&& f) {
    const Slot& slot = m_slots[s];
    for (i32 i = 0; i < slot.spanCount; ++i) {
        const Span& span = m_spans[slot.spanFirst + i];
        if (!f(span.bytes, span.length))
            return;
    }
}

i32 TextStep::CharSizeOf(i32 s, i32 from) {
    // A character is at most 6 bytes: gathered across spans, then decoded as String does.
    char buffer[8];
    i32 n = 0;
    i32 at = 0;
    ForEachByteRun(s, [&](const char* bytes, i32 length) {
        for (i32 i = 0; i < length && n < 6; ++i) {
            if (at + i >= from)
                buffer[n++] = bytes[i];
        }
        at += length;
        return n < 6;
    });
    if (n == 0)
        return 0;
    const char* p = buffer;
    Utf8::DecodeWalked(p, buffer + n);
    return i32(p - buffer);
}

i32 TextStep::WalkToChar(i32 s, i32 ch, i32* count) {
    const Slot& slot = m_slots[s];
    // Spans that start on a character and end before one decode as they do alone, and a
    // document line's span as in its line, whose index then counts it. Where a character
    // may run across spans, the rest is walked character by character.
    i32 chars = 0;
    i32 bytes = 0;
    for (i32 i = 0; i < slot.spanCount; ++i) {
        const Span span = m_spans[slot.spanFirst + i];
        const bool clean = !IsContinuation(span.bytes[0]) &&
                           (i + 1 == slot.spanCount || !IsContinuation(m_spans[slot.spanFirst + i + 1].bytes[0]));
        if (clean && span.doc >= 0) {
            LineColumnsCache& columns = m_doc.GetColumns();
            const i32 c0 = columns.AtByte(span.doc, span.docByte).ch;
            const i32 c1 = columns.AtByte(span.doc, span.docByte + span.length).ch;
            if (ch < chars + (c1 - c0))
                return bytes + columns.AtChar(span.doc, c0 + (ch - chars)).byte - span.docByte;
            chars += c1 - c0;
            bytes += span.length;
        } else if (clean) {
            const char* p = span.bytes;
            const char* end = p + span.length;
            for (; p < end; ++chars) {
                if (chars == ch)
                    return bytes + i32(p - span.bytes);
                Utf8::DecodeWalked(p, end);
            }
            bytes += span.length;
        } else {
            for (; bytes < slot.length; ++chars) {
                if (chars == ch)
                    return bytes;
                bytes += CharSizeOf(s, bytes);
            }
            break;
        }
    }
    *count = chars;
    return slot.length;
}

i32 TextStep::ByteOfChar(i32 line, i32 ch) {
    if (line < 0 || line >= m_lineCount || !Room(kIsolateRuns, 1, 1))
        return 0;
    i32 off = 0;
    const Run run = ContentAt(line, &off);
    if (run.kind == kDocLines)
        return m_doc.ByteOfChar(run.first + off, ch);
    if (ch <= 0)
        return 0;
    i32 count = 0;
    return WalkToChar(run.kind, ch, &count);
}

i32 TextStep::CharCount(i32 line) {
    if (line < 0 || line >= m_lineCount || !Room(kIsolateRuns, 1, 1))
        return 0;
    i32 off = 0;
    const Run run = ContentAt(line, &off);
    if (run.kind == kDocLines)
        return m_doc.CharCount(run.first + off);
    i32 count = 0;
    WalkToChar(run.kind, INT32_MAX, &count);
    return count;
}

i32 TextStep::CharSizeAt(i32 line, i32 byte) {
    if (line < 0 || line >= m_lineCount || !Room(kIsolateRuns, 1, 1))
        return 0;
    i32 off = 0;
    const Run run = ContentAt(line, &off);
    if (run.kind == kDocLines)
        return m_doc.GetLine(run.first + off).CharSizeAtByte(byte);
    if (byte < 0 || byte >= m_slots[run.kind].length)
        return 0;
    return CharSizeOf(run.kind, byte);
}

i32 TextStep::BlankBytes(i32 line, i32 limit) {
    if (line < 0 || line >= m_lineCount || !Room(kIsolateRuns, 1, 1))
        return 0;
    i32 off = 0;
    const Run run = ContentAt(line, &off);
    i32 n = 0;
    auto count = [&n, limit](const char* bytes, i32 length) {
        for (i32 i = 0; i < length; ++i) {
            if (n >= limit || u8(bytes[i]) > 32)
                return false;
            ++n;
        }
        return true;
    };
    if (run.kind == kDocLines) {
        const String& text = m_doc.GetLine(run.first + off);
        count(text.CStr(), text.Length());
    } else {
        ForEachByteRun(run.kind, count);
    }
    return n;
}

void TextStep::KeepInText(TextPos& pos) {
    TextDocument::KeepWithin(pos, m_lineCount, [this](i32 line) { return CharCount(line); });
}

i32 TextStep::CompareLines(SortMode mode, i32 a, i32 b) {
    // Both lines' bytes as runs; compared as String::Compare and CompareNoCase compare.
    struct Cursor {
        TextStep* step;
        const char* p = nullptr;
        i32 left = 0;
        const String* text = nullptr;
        i32 slot = -1;
        i32 span = 0;
        bool Next(u8* c) {
            while (left == 0) {
                if (text || slot < 0 || span >= step->m_slots[slot].spanCount)
                    return false;
                const Span& s = step->m_spans[step->m_slots[slot].spanFirst + span++];
                p = s.bytes;
                left = s.length;
            }
            *c = u8(*p++);
            --left;
            return true;
        }
    };
    auto open = [this](i32 line) {
        Cursor c{this};
        i32 off = 0;
        const Run run = RunAt(line, &off);
        c.text = RunText(run, off);
        if (c.text) {
            c.p = c.text->CStr();
            c.left = c.text->Length();
        } else {
            c.slot = run.kind;
        }
        return c;
    };
    Cursor x = open(a);
    Cursor y = open(b);
    const bool fold = mode == SortMode::kAscendingNoCase || mode == SortMode::kDescendingNoCase;
    i32 order = 0;
    for (;;) {
        u8 cx = 0, cy = 0;
        const bool hx = x.Next(&cx);
        const bool hy = y.Next(&cy);
        if (!hx || !hy) {
            order = hx == hy ? 0 : (hx ? 1 : -1);
            break;
        }
        if (fold) {
            cx = cx >= 'A' && cx <= 'Z' ? u8(cx + 32) : cx;
            cy = cy >= 'A' && cy <= 'Z' ? u8(cy + 32) : cy;
        }
        if (cx != cy) {
            order = cx < cy ? -1 : 1;
            break;
        }
    }
    return mode == SortMode::kDescending || mode == SortMode::kDescendingNoCase ? -order : order;
}

// ---- Primitives ----

template <class AddInserted>
TextDocument::SpliceWay TextStep::SpliceSlot(i32 line, i32 at, i32 removed, i32 inserted, i32 insertedSpans,
                                             bool shareable, RoomRole role, AddInserted&& addInserted) {
    if (!Room(kIsolateRuns, 1, 1))
        return TextDocument::SpliceWay::kUnchanged;
    const i32 s = Isolate(line);
    // The head and the tail of the line's spans (one of them may be cut in two), what is
    // put in, and the room of a build.
    if (!Room(0, 0, i64(m_slots[s].spanCount) + 1 + insertedSpans, 1))
        return TextDocument::SpliceWay::kUnchanged;
    const i32 length = m_slots[s].length;
    at = at < 0 ? 0 : (at > length ? length : at);
    removed = removed < 0 ? 0 : (removed > length - at ? length - at : removed);
    inserted = inserted < 0 ? 0 : inserted;
    const Slot& slot = m_slots[s];
    const TextDocument::LineBlock block{slot.own, slot.room >= 0 ? kUnbounded : slot.capacity};
    const TextDocument::SpliceWay way = TextDocument::SpliceWayOf(block, length, removed, inserted, shareable);
    if (way == TextDocument::SpliceWay::kUnchanged)
        return way;
    if (m_measuring) {
        const i32 mark = m_spans.Count();
        if (way != TextDocument::SpliceWay::kShare)
            CopySpans(s, 0, at);
        addInserted();
        if (way != TextDocument::SpliceWay::kShare)
            CopySpans(s, at + removed, length);
        SetContent(s, mark);
    }
    Slot& changed = m_slots[s];
    switch (way) {
    case TextDocument::SpliceWay::kShare:
        changed.own = false;
        changed.room = -1;
        changed.doc = -1;
        break;
    case TextDocument::SpliceWay::kBuild: {
        const RoomSlack slack = !m_typing ? RoomSlack::kExact : (changed.own ? RoomSlack::kGrown : RoomSlack::kCopied);
        BookRoom(s, role, i64(length) - removed + inserted, slack);
        break;
    }
    default:
        break;
    }
    SetLength(s, length - removed + inserted);
    return way;
}

void TextStep::Splice(i32 line, i32 at, i32 removed, const char* bytes, i32 inserted, RoomRole role) {
    SpliceSlot(line, at, removed, bytes ? inserted : 0, 1, false, role,
               [this, bytes, inserted] { AddSpan(bytes, inserted, -1, 0); });
}

void TextStep::Splice(i32 line, i32 at, i32 removed, const String& inserted, bool held, RoomRole role) {
    const TextDocument::SpliceWay way =
        SpliceSlot(line, at, removed, inserted.Length(), 1, true, role,
                   [this, &inserted] { AddSpan(inserted.CStr(), inserted.Length(), -1, 0); });
    // A line left empty takes the String itself: its own block once the command lets go.
    if (way == TextDocument::SpliceWay::kShare && !held && inserted.IsUnique()) {
        Slot& slot = m_slots[Isolate(line)];
        slot.own = true;
        slot.capacity = inserted.Capacity();
    }
}

void TextStep::GiveBlock(i32 from, i32 to) {
    Slot& tail = m_slots[to];
    Slot& head = m_slots[from];
    tail.doc = head.doc;
    tail.own = true;
    tail.capacity = head.capacity;
    tail.room = head.room;
    tail.cut = true;
    head.doc = -1;
}

void TextStep::MarkShared(i32 s) {
    Slot& slot = m_slots[s];
    slot.own = false;
    slot.room = -1;
}

void TextStep::SetSlotText(i32 s, const String& text, bool shared) {
    Slot& slot = m_slots[s];
    slot.doc = -1;
    slot.room = -1;
    slot.own = !shared && text.IsUnique();
    slot.capacity = text.Capacity();
    m_lineBytes += text.Length() - slot.length;
    slot.length = text.Length();
    if (m_measuring) {
        const i32 mark = m_spans.Count();
        AddSpan(text.CStr(), text.Length(), -1, 0);
        SetContent(s, mark);
    }
}

void TextStep::Split(i32 line, i32 at, i32 indent) {
    // The line isolated, the new line's slot and room; then its content, at most every span
    // of the line once for the indentation and once for the tail.
    if (!Room(kIsolateRuns + kInsertRuns, 2, 1, 1))
        return;
    const i32 s = Isolate(line);
    // The new line's content, and the head's where it is built.
    if (!Room(0, 0, 3 * i64(m_slots[s].spanCount)))
        return;
    const i32 length = m_slots[s].length;
    at = at < 0 ? 0 : (at > length ? length : at);
    indent = indent < 0 ? 0 : (indent > at ? at : indent);
    const TextDocument::JoinedShape shape = TextDocument::JoinedShapeOf(length, indent, length, at);
    const i32 n = InsertSlots(line + 1, 1);
    Slot& fresh = m_slots[n];
    fresh.length = shape.shares ? length : i32(shape.bytes);
    m_lineBytes += fresh.length;
    if (m_measuring) {
        const i32 mark = m_spans.Count();
        CopySpans(s, 0, shape.shares == 2 ? 0 : indent);
        CopySpans(s, shape.shares == 1 ? length : at, length);
        SetContent(n, mark);
    }
    if (TextDocument::SplitKeepsTail(TextDocument::LineBlock{m_slots[s].own, m_slots[s].capacity}, length, at,
                                     indent)) {
        // The new line takes the line's block (and its room, if it is being sized), shorter
        // in it; the head is built in a room of its own.
        GiveBlock(s, n);
        BookRoom(s, RoomRole::kLine, at, RoomSlack::kExact);
        if (m_measuring) {
            const i32 mark = m_spans.Count();
            CopySpans(s, 0, at);
            SetContent(s, mark);
        }
        SetLength(s, at);
        return;
    }
    if (shape.shares) {
        MarkShared(n);
        MarkShared(s);
    } else {
        BookRoom(n, RoomRole::kNew, shape.bytes, RoomSlack::kExact);
    }
    // The text is counted once the head is cut too: a split never passes through the sum.
    Splice(line, at, length - at, nullptr, 0, RoomRole::kLine);
    Track(m_lineCount, m_lineBytes);
}

void TextStep::AppendEmptyLine() {
    if (!Room(kInsertRuns, 1))
        return;
    const i32 s = InsertSlots(m_lineCount, 1);
    m_slots[s].own = true;
    if (m_measuring)
        SetContent(s, m_spans.Count());
    Track(m_lineCount, m_lineBytes);
}

void TextStep::InsertLinesAt(i32 line, i32 byte, const Array<String>& lines, bool held, RoomRole firstRole,
                             RoomRole lastRole) {
    const i32 n = lines.Count();
    if (line < 0 || line >= m_lineCount || n == 0)
        return;
    // The line isolated, the last line's slot, its room or text, the texts between as one
    // run; then the last line's content (its text and the tail of the line's spans) and, where
    // it keeps the line's block, the first line's (the head of the spans and its text).
    if (!Room(kIsolateRuns + kInsertRuns + kTextsRuns, 2, 2, 1, 1))
        return;
    const i32 s = Isolate(line);
    if (!Room(0, 0, 2 * (1 + i64(m_slots[s].spanCount))))
        return;
    const i32 length = m_slots[s].length;
    byte = byte < 0 ? 0 : (byte > length ? length : byte);
    if (n == 1) {
        Splice(line, byte, 0, lines[0], held, firstRole);
        return;
    }
    const String& firstText = lines[0];
    const String& lastText = lines[n - 1];
    const TextDocument::LineBlock block{m_slots[s].own, m_slots[s].capacity};
    if (TextDocument::InsertKeepsTail(block, length, byte, lastText.Length())) {
        // The last line takes the line's block (and its room, if it is being sized), the head
        // replaced by the last text in it; the first line is the head and the first text, built
        // in a room of its own, or the first text itself where no head stays.
        const i32 last = InsertSlots(line + 1, 1);
        if (m_measuring) {
            const i32 mark = m_spans.Count();
            AddSpan(lastText.CStr(), lastText.Length(), -1, 0);
            CopySpans(s, byte, length);
            SetContent(last, mark);
        }
        GiveBlock(s, last);
        const TextDocument::JoinedShape shape = TextDocument::JoinedShapeOf(length, byte, firstText.Length(), 0);
        if (shape.shares) {
            SetSlotText(s, firstText, held);
        } else {
            BookRoom(s, firstRole, shape.bytes, RoomSlack::kExact);
            if (m_measuring) {
                const i32 mark = m_spans.Count();
                CopySpans(s, 0, byte);
                AddSpan(firstText.CStr(), firstText.Length(), -1, 0);
                SetContent(s, mark);
            }
            SetLength(s, i32(shape.bytes));
        }
        // Counted once the head has left: the text never passes through the line twice.
        SetLength(last, lastText.Length() + (length - byte));
        InsertTexts(line + 1, lines, 1, n - 2, held);
        Track(m_lineCount, m_lineBytes);
        return;
    }
    const TextDocument::JoinedShape shape =
        TextDocument::JoinedShapeOf(lastText.Length(), lastText.Length(), length, byte);
    const i32 last = InsertSlots(line + 1, 1);
    {
        Slot& made = m_slots[last];
        made.length = shape.shares == 1 ? lastText.Length() : (shape.shares == 2 ? length : i32(shape.bytes));
        m_lineBytes += made.length;
    }
    if (m_measuring) {
        const i32 mark = m_spans.Count();
        AddSpan(lastText.CStr(), shape.shares == 2 ? 0 : lastText.Length(), -1, 0);
        CopySpans(s, shape.shares == 1 ? length : byte, length);
        SetContent(last, mark);
    }
    if (shape.shares == 2) {
        MarkShared(last);
        MarkShared(s);
    } else if (shape.shares == 1) {
        SetSlotText(last, lastText, held);
    } else {
        BookRoom(last, lastRole, shape.bytes, RoomSlack::kExact);
    }
    InsertTexts(line + 1, lines, 1, n - 2, held);
    Splice(line, byte, length - byte, firstText, held, firstRole);
    Track(m_lineCount, m_lineBytes);
}

void TextStep::JoinLines(i32 line, i32 keep, i32 last, i32 from) {
    if (line < 0 || last <= line || last >= m_lineCount || !Room(2 * kIsolateRuns + kRemoveRuns, 2, 2))
        return;
    const i32 h = Isolate(line);
    const i32 t = Isolate(last);
    const i32 tailLength = m_slots[t].length;
    const i32 start = from < 0 ? 0 : (from > tailLength ? tailLength : from);
    keep = keep < 0 ? 0 : (keep > m_slots[h].length ? m_slots[h].length : keep);
    auto blockOf = [this](i32 s) {
        return TextDocument::LineBlock{m_slots[s].own, m_slots[s].room >= 0 ? kUnbounded : m_slots[s].capacity};
    };
    if (TextDocument::JoinsInLast(blockOf(h), blockOf(t), keep, tailLength - start)) {
        // Last's block, cut at its start and given line's head, takes line's place. Line and the
        // lines between go first (line's slot stays readable): nothing is counted twice.
        i64 gone = 0;
        for (i32 i = line; i < last; ++i)
            gone += Length(i);
        RemoveRange(line, last - line);
        m_lineBytes -= gone;
        SpliceSlot(line, 0, start, keep, m_slots[h].spanCount, false, RoomRole::kLast,
                   [this, h, keep] { CopySpans(h, 0, keep); });
        return;
    }
    // The lines after line go first (their slots stay readable): the text is never counted
    // with the tail twice.
    i64 gone = 0;
    for (i32 i = line + 1; i <= last; ++i)
        gone += Length(i);
    RemoveRange(line + 1, last - line);
    m_lineBytes -= gone;
    const i32 length = Length(line);
    SpliceSlot(line, keep, length - keep, tailLength - start, m_slots[t].spanCount, false, RoomRole::kLine,
               [this, t, start, tailLength] { CopySpans(t, start, tailLength); });
}

void TextStep::DeleteRange(i32 line, i32 at, i32 last, i32 to) {
    // Two pieces: each a room, or its line isolated.
    if (line < 0 || line >= m_lineCount || last < line || !Room(2 * kIsolateRuns, 2, 2, 2))
        return;
    const i32 length = Length(line);
    if (last == line) {
        if (to <= at)
            return;
        BookPiece(line, RoomRole::kPiece0, at, to - at);
        Splice(line, at, to - at, nullptr, 0, RoomRole::kLine);
        return;
    }
    BookPiece(line, RoomRole::kPiece0, at, length - at);
    BookPiece(last, RoomRole::kPiece1, 0, to);
    JoinLines(line, at, last, to);
}

void TextStep::BookPiece(i32 line, RoomRole role, i32 start, i32 count) {
    const i64 bytes = TextDocument::CopyBytes(Length(line), start, count);
    if (bytes > 0)
        Put(m_rooms, Booking{m_command, role, bytes, RoomSlack::kExact, String()});
    else if (count > 0)
        MarkShared(Isolate(line));  // the whole line: the piece shares its block from then on
}

void TextStep::RemoveLines(i32 at, i32 count) {
    if (count <= 0 || at < 0 || at >= m_lineCount || !Room(kRemoveRuns))
        return;
    if (at + count > m_lineCount)
        count = m_lineCount - at;
    i64 gone = 0;
    for (i32 i = at; i < at + count; ++i)
        gone += Length(i);
    RemoveRange(at, count);
    m_lineBytes -= gone;
    if (m_lineCount == 0)
        AppendEmptyLine();
    Track(m_lineCount, m_lineBytes);
}

void TextStep::MoveLine(i32 from, i32 to) {
    if (!Room(kIsolateRuns + kRemoveRuns + kInsertRuns, 1, 1))
        return;
    const i32 s = Isolate(from);
    RemoveRange(from, 1);
    SeekExactly(to);
    PushLeft(Run{0, 1, s});
    ++m_before;
    ++m_lineCount;
}

void TextStep::MoveLines(i32 first, i32 count, i32 delta) {
    if (count < 1 || first < 0)
        return;
    // As the document moves them: the line beside the block goes to its other side.
    if (delta < 0 && first >= 1 && first + count <= m_lineCount)
        MoveLine(first - 1, first + count - 1);
    else if (delta > 0 && first + count < m_lineCount)
        MoveLine(first + count, first);
}

void TextStep::PermuteLines(i32 first, const Array<i32>& order) {
    const i32 n = order.Count();
    if (n < 1 || first < 0 || first + n > m_lineCount)
        return;
    // Every line isolated (the first may cut a run and split it, each next one only splits the
    // rest), then the range removed and put back in the new order: the runs removed make
    // room for those put back.
    Array<i32> slots;
    if (!slots.TrySetCapacity(n) || !Room(i64(n) + kIsolateRuns + kRemoveRuns, n, n)) {
        m_failed = true;
        Refuse(Refusal::kMemory);
        return;
    }
    slots.Resize(n);
    for (i32 i = 0; i < n; ++i)
        slots[i] = Isolate(first + i);
    RemoveRange(first, n);
    SeekExactly(first);
    for (i32 i = 0; i < n; ++i) {
        const i32 s = slots[order[i]];
        MarkShared(s);
        PushLeft(Run{0, 1, s});
    }
    m_before += n;
    m_lineCount += n;
}

void TextStep::SortOrder(i32 first, i32 last, SortMode mode, const FastRandom& random, Array<i32>& order) {
    struct ModelLines {
        TextStep* step;
        i32 first;
        Array<i32>* order;
        i32 Compare(SortMode m, i32 a, i32 b) {
            return step->CompareLines(m, first + (*order)[a], first + (*order)[b]);
        }
        void Swap(i32 a, i32 b) {
            const i32 t = (*order)[a];
            (*order)[a] = (*order)[b];
            (*order)[b] = t;
        }
    };
    const i32 n = last - first + 1;
    if (!order.TrySetCapacity(n > 0 ? n : 0)) {
        Refuse(Refusal::kMemory);
        return;
    }
    order.Resize(n > 0 ? n : 0);
    for (i32 i = 0; i < n; ++i)
        order[i] = i;
    ModelLines lines{this, first, &order};
    SortLineRange(lines, mode, random, n);
}

void TextStep::ShareLines(i32 first, i32 last) {
    m_scrambledFirst = first;
    m_scrambledLast = last;
}

void TextStep::SetLines(i32 first, const Array<String>& texts) {
    i32 n = texts.Count();
    if (first + n > m_lineCount)
        n = m_lineCount - first;
    if (n <= 0 || !Room(kRemoveRuns + kTextsRuns, 0, 0, 0, 1))
        return;
    i64 gone = 0;
    for (i32 i = first; i < first + n; ++i)
        gone += Length(i);
    RemoveRange(first, n);
    m_lineBytes -= gone;
    InsertTexts(first, texts, 0, n, true);
    Track(m_lineCount, m_lineBytes);
}

void TextStep::ExpandLines(const Array<LineSplit>& splits, const Array<String>& texts) {
    if (CountsReplacedLines(splits, texts, false))
        return;
    // Each split: a cut where its lines go, and its texts' run (the edit point is at the cut).
    if (!Room(i64(splits.Count()) * (kRemoveRuns + 1), 0, 0, 0, 1))
        return;
    i32 shift = 0;
    i32 next = 0;
    for (const LineSplit& split : splits) {
        const i32 line = split.line + shift;
        m_lineBytes -= Length(line);
        RemoveRange(line, 1);
        InsertTexts(line, texts, next, split.count, false);
        next += split.count;
        shift += split.count - 1;
    }
    Track(m_lineCount, m_lineBytes);
}

void TextStep::CollapseLines(const Array<LineSplit>& splits, const Array<String>& texts) {
    if (CountsReplacedLines(splits, texts, true))
        return;
    // Each split: a cut where its lines go, and its texts' run (the edit point is at the cut).
    if (!Room(i64(splits.Count()) * (kRemoveRuns + 1), 0, 0, 0, 1))
        return;
    for (i32 k = 0; k < splits.Count(); ++k) {
        const LineSplit& split = splits[k];
        i64 gone = 0;
        for (i32 i = 0; i < split.count; ++i)
            gone += Length(split.line + i);
        RemoveRange(split.line, split.count);
        m_lineBytes -= gone;
        InsertTexts(split.line, texts, k, 1, false);
    }
    Track(m_lineCount, m_lineBytes);
}

bool TextStep::CountsReplacedLines(const Array<LineSplit>& splits, const Array<String>& texts, bool collapse) {
    if (m_failed || !IsLastCommand() || !FollowsDocument())
        return false;
    const i32 docLines = m_doc.GetLineCount();
    i64 lines = m_lineCount;
    i64 bytes = m_lineBytes;
    i64 next = 0;   // the first document line the next split may take
    i64 shift = 0;  // lines the collapsed splits before gave back
    i64 text = 0;   // the next of the texts
    for (const LineSplit& split : splits) {
        const i64 first = split.line + (collapse ? shift : 0);
        const i64 taken = collapse ? split.count : 1;
        const i64 put = collapse ? 1 : split.count;
        // Ascending and apart, within the text, with a text for every line put in.
        if (split.count < 1 || first < next || first + taken > docLines || text + put > texts.Count()) {
            Refuse(Refusal::kMismatch);
            return true;
        }
        for (i64 i = first; i < first + taken; ++i)
            bytes -= m_doc.GetLine(i32(i)).Length();
        for (i64 i = text; i < text + put; ++i)
            bytes += texts[i32(i)].Length();
        lines += put - taken;
        next = first + taken;
        shift += split.count - 1;
        text += put;
    }
    m_lineCount = i32(lines);
    m_lineBytes = bytes;
    Track(m_lineCount, m_lineBytes);
    return true;
}

void TextStep::SetLineEndMode(u32 mode) {
    m_lineEndMode = mode;
    Track(m_lineCount, m_lineBytes);
}

// ---- Then ----

TextStep::Refusal TextStep::Check() {
    if (m_refusal != Refusal::kNone)
        return m_refusal;
    const Refusal refusal = m_doc.CapsForEdit(m_peakLines, m_peakBytes);
    return refusal != Refusal::kNone ? refusal : m_doc.RoomForLinesLocked(m_peakLines);
}

bool TextStep::MakeRooms() {
    for (Booking& room : m_rooms) {
        // A line's own block grown where it stands takes the place of its room: its bytes stay
        // where they are, and the line then changes in place (Room gives no room).
        if (room.grow >= 0) {
            String& text = m_doc.m_lines[room.grow].text;
            room.before = text.Capacity();
            room.grown = TextDocument::GrowBlockInPlace(text, room.bytes, room.slack);
            if (room.grown)
                continue;
        }
        if (!TextDocument::ReserveBlock(room.block, room.bytes, room.slack)) {
            GiveBack(true);
            return false;
        }
    }
    for (List& list : m_lists) {
        const bool ok = list.texts ? list.texts->Capacity() >= list.count || list.texts->TrySetCapacity(list.count)
                                   : list.numbers->Capacity() >= list.count || list.numbers->TrySetCapacity(list.count);
        if (!ok) {
            GiveBack(true);
            return false;
        }
    }
    return true;
}

void TextStep::GiveBack(bool refused) {
    for (Booking& room : m_rooms) {
        room.block.Clear();
        // A refused step leaves a grown line's block as it found it (a cut in place).
        if (refused && room.grown)
            m_doc.m_lines[room.grow].text.ResizeInPlace(room.before);
    }
    if (!refused)
        return;
    for (List& list : m_lists) {
        if (list.texts && list.texts->Count() == 0)
            *list.texts = Array<String>();
        if (list.numbers && list.numbers->Count() == 0)
            *list.numbers = Array<i32>();
    }
}

void TextStep::BeginCommand() {
    ++m_command;
    if (HasRoom(m_commandRooms, 1))
        Put(m_commandRooms, m_rooms.Count());
    else
        Refuse(Refusal::kMemory);
}

String* TextStep::Room(i32 command, RoomRole role) {
    if (command < 0 || command >= m_commandRooms.Count())
        return nullptr;
    const i32 end = command + 1 < m_commandRooms.Count() ? m_commandRooms[command + 1] : m_rooms.Count();
    for (i32 i = m_commandRooms[command]; i < end; ++i) {
        if (m_rooms[i].role == role)
            return m_rooms[i].grown ? nullptr : &m_rooms[i].block;
    }
    return nullptr;
}

bool TextStep::FitLines(const Array<i32>& tracked, Array<i32>& out, i32* typedCount) {
    out.Resize(0);
    *typedCount = 0;
    if (m_failed)
        return false;
    // A tracked line stands where its run puts it, or is the slot that holds its String.
    auto isTracked = [&tracked](i32 doc) {
        const i32* at = LowerBound(tracked.begin(), tracked.end(), doc);
        return at != tracked.end() && *at == doc;
    };
    i32 line = 0;
    auto visit = [&](const Run& run, auto&& fit, auto&& type) {
        if (run.kind >= 0) {
            const Slot& slot = m_slots[run.kind];
            if (m_typing)
                type(line);
            else if ((slot.cut && (line < m_scrambledFirst || line > m_scrambledLast)) ||
                     (slot.doc >= 0 && isTracked(slot.doc)))
                fit(line);
        } else if (run.kind == kDocLines) {
            for (const i32* at = LowerBound(tracked.begin(), tracked.end(), run.first);
                 at != tracked.end() && *at < run.first + run.count; ++at)
                fit(line + (*at - run.first));
        }
        line += run.count;
    };
    auto walk = [&](auto&& fit, auto&& type) {
        line = 0;
        for (i32 i = 0; i < m_leftRuns; ++i)
            visit(m_runs[i], fit, type);
        for (i32 i = m_runs.Count() - m_rightRuns; i < m_runs.Count(); ++i)
            visit(m_runs[i], fit, type);
        // A range sorted in an order the plan did not follow: each of its lines is looked at.
        for (i32 i = m_scrambledFirst; i <= m_scrambledLast && i < m_lineCount; ++i)
            fit(i);
    };
    // Counted first, so that the list is had whole or refused: the typed lines, then the others.
    i64 fits = 0;
    i64 types = 0;
    walk([&fits](i32) { ++fits; }, [&types](i32) { ++types; });
    if (fits + types > INT32_MAX || !out.TrySetCapacity(i32(fits + types)))
        return false;
    out.Resize(i32(fits + types));
    i32 nextTyped = 0;
    i32 nextFit = i32(types);
    walk([&](i32 at) { out[nextFit++] = at; }, [&](i32 at) { out[nextTyped++] = at; });
    *typedCount = i32(types);
    return true;
}
