#include "Text/TextSearch.h"

#include <string.h>

#include <utility>

#include "Text/TextCommands.h"
#include "Text/WordRule.h"

// Sections: matching within one line; stepping and counting; replacing; replacing all.

namespace {

bool IsWordByte(u8 b) { return WordRule::IsFindWordChar(b); }

// First occurrence of the needle starting at or after from, or -1.
i32 FindBytes(const char* text, i32 length, const char* needle, i32 needleLength, i32 from) {
    if (needleLength <= 0 || from < 0)
        return -1;
    const char first = needle[0];
    i32 last = length - needleLength;
    while (from <= last) {
        const void* hit = memchr(text + from, first, size_t(last - from + 1));
        if (!hit)
            return -1;
        i32 at = i32(static_cast<const char*>(hit) - text);
        if (memcmp(text + at + 1, needle + 1, size_t(needleLength - 1)) == 0)
            return at;
        from = at + 1;
    }
    return -1;
}

// Last occurrence starting at or before from, or -1.
i32 FindBytesBackwards(const char* text, i32 length, const char* needle, i32 needleLength, i32 from) {
    if (needleLength <= 0)
        return -1;
    if (from > length - needleLength)
        from = length - needleLength;
    for (i32 at = from; at >= 0; --at) {
        if (text[at] == needle[0] && memcmp(text + at, needle, size_t(needleLength)) == 0)
            return at;
    }
    return -1;
}

bool IsContinuation(char c) { return (u8(c) & 0xC0) == 0x80; }

// Where the character holding a byte offset ends, or the offset itself when a character
// starts there. Only a continuation byte can lie inside one: a lead byte always begins a
// character, also in broken sequences, and takes at most five continuation bytes, so the
// answer is read from the bytes just before the offset.
i32 CharStartFrom(const String& text, i32 offset) {
    if (offset <= 0 || offset >= text.Length() || !IsContinuation(text.ByteAt(offset)))
        return offset;
    i32 lead = offset - 1;
    while (lead > 0 && offset - lead < 6 && IsContinuation(text.ByteAt(lead)))
        --lead;
    if (IsContinuation(text.ByteAt(lead)))
        return offset;  // no lead within reach: a byte of its own
    const i32 end = lead + text.CharSizeAtByte(lead);
    return end > offset ? end : offset;
}

bool IsCharBoundary(const String& text, i32 offset) { return CharStartFrom(text, offset) == offset; }

}  // namespace

bool TextSearch::SetRequest(const FindRequest& request, String* error) {
    m_request = request;
    if (m_request.filter)
        m_request.count = 1;
    m_regex.Reset();
    m_regex.TakeError();
    m_error = String();
    if (m_request.regex && !m_request.findText.IsEmpty()) {
        if (!m_regex.Compile(StringView(m_request.findText), m_request.matchCase ? "" : "i",
                             m_request.matchCase ? 0 : 1)) {
            const char* message = m_regex.TakeError();
            if (error)
                *error = String(message ? message : "");
            m_request.findText = String();
            return false;
        }
    }
    if (!m_folded.Set(m_request.matchCase || m_request.regex ? nullptr : m_request.findText.CStr(),
                      m_request.matchCase || m_request.regex ? 0 : m_request.findText.Length())) {
        if (error)
            *error = String("not enough memory for the search text");
        m_request.findText = String();
        return false;
    }
    m_emptyMatchAt.line = -1;
    m_rangeStart = TextPos();
    m_rangeStart.line = -1;
    m_rangeEnd = TextPos();
    m_rangeEnd.line = -2;
    return true;
}

void TextSearch::SetRange(const TextPos& start, const TextPos& end) {
    m_rangeStart = start;
    m_rangeEnd = end;
}

// ---- Matching within one line ----

// Byte offsets; the whole-word rule is applied here.
TextSearch::Outcome TextSearch::MatchInLine(i32 line, i32 fromByte, bool backwards, i32* start, i32* length) {
    return MatchText(m_doc.GetLine(line), fromByte, backwards, start, length);
}

TextSearch::Outcome TextSearch::MatchText(const String& raw, i32 fromByte, bool backwards, i32* start, i32* length,
                                          i32 seam, i32 beforeSeam) {
    const char* text = raw.CStr();
    i32 n = raw.Length();
    if (m_request.regex) {
        if (fromByte > n)
            return Outcome::kNone;
        const bool lineStart = fromByte == seam && beforeSeam < 0;
        RegexOutcome outcome =
            m_regex.Match(reinterpret_cast<const u8*>(text) + fromByte, n - fromByte, m_regexResult, lineStart);
        if (outcome == RegexOutcome::Failed) {
            const char* message = m_regex.TakeError();
            m_error = String(message ? message : "");
            return Outcome::kFailed;
        }
        if (outcome != RegexOutcome::Found || m_regexResult.MatchCount() == 0)
            return Outcome::kNone;
        *start = fromByte + m_regexResult.Start(0, 0);
        *length = m_regexResult.End(0, 0) - m_regexResult.Start(0, 0);
        return Outcome::kFound;
    }
    return MatchPlain(raw, fromByte, backwards, start, length, seam, beforeSeam) ? Outcome::kFound : Outcome::kNone;
}

bool TextSearch::MatchPlain(const String& raw, i32 fromByte, bool backwards, i32* start, i32* length, i32 seam,
                            i32 beforeSeam) {
    const char* text = raw.CStr();
    i32 n = raw.Length();
    const char* needle = m_request.findText.CStr();
    const i32 needleLength = m_request.findText.Length();
    // Without match case the line is compared with the folded needle (SetRequest) character
    // by character, folded as it is read: a match's bytes may differ from the needle's.
    const bool cased = m_request.matchCase != 0;
    i32 matchLength = needleLength;
    auto find = [&](i32 from) {
        if (!cased)
            return backwards ? m_folded.FindBackwards(text, n, from, &matchLength)
                             : m_folded.Find(text, n, from, &matchLength);
        return backwards ? FindBytesBackwards(text, n, needle, needleLength, from)
                         : FindBytes(text, n, needle, needleLength, from);
    };
    i32 at = find(backwards ? fromByte - 1 : fromByte);
    while (at >= 0) {
        bool before = at > seam ? IsWordByte(u8(text[at - 1]))
                                : at == seam && beforeSeam >= 0 && IsWordByte(u8(beforeSeam));
        bool after = at + matchLength < n && IsWordByte(u8(text[at + matchLength]));
        // A match inside a character (a byte search meets broken UTF-8) is none.
        bool whole = IsCharBoundary(raw, at) && IsCharBoundary(raw, at + matchLength);
        if (whole && (!m_request.wholeWord || (!before && !after))) {
            *start = at;
            *length = matchLength;
            return true;
        }
        at = find(backwards ? at - 1 : at + 1);
    }
    return false;
}

// ---- Stepping and counting ----

TextSearch::Outcome TextSearch::FindFrom(const TextPos& from, bool backwards, TextMatch* match) {
    if (m_request.findText.IsEmpty())
        return Outcome::kNone;
    i32 lineCount = m_doc.GetLineCount();
    if (from.line < 0 || from.line >= lineCount)
        return Outcome::kNone;
    i32 line = from.line;
    i32 ch = from.ch;
    if (!backwards && m_emptyMatchAt.line == line && m_emptyMatchAt.ch == ch) {
        if (ch < m_doc.CharCount(line)) {
            ++ch;
        } else {
            ++line;
            ch = 0;
        }
    }
    m_emptyMatchAt.line = -1;

    bool limited = m_request.inSelection != 0;
    for (; backwards ? line >= 0 : line < lineCount; line += backwards ? -1 : 1) {
        if (limited && (backwards ? line < m_rangeStart.line : line > m_rangeEnd.line))
            return Outcome::kNone;
        if (limited && (backwards ? line > m_rangeEnd.line : line < m_rangeStart.line)) {
            ch = backwards ? 0x7fffffff : 0;
            continue;
        }
        const String& text = m_doc.GetLine(line);
        i32 fromByte;
        if (backwards)
            fromByte = ch >= text.CharCount() ? text.Length() + 1 : text.ByteOffsetOfChar(ch);
        else
            fromByte = text.ByteOffsetOfChar(ch);
        i32 start = 0;
        i32 length = 0;
        Outcome found = MatchInLine(line, fromByte, backwards, &start, &length);
        if (found == Outcome::kFailed)
            return found;
        ch = backwards ? 0x7fffffff : 0;
        if (found != Outcome::kFound)
            continue;
        TextPos a;
        a.line = line;
        a.ch = text.CharIndexOfByte(start);
        TextPos b = a;
        b.ch = text.CharIndexOfByte(start + length);
        if (limited &&
            ((line == m_rangeStart.line && a.ch < m_rangeStart.ch) || (line == m_rangeEnd.line && b.ch > m_rangeEnd.ch)))
            continue;
        if (length == 0)
            m_emptyMatchAt = b;
        match->start = a;
        match->end = b;
        match->bytes = length;
        return Outcome::kFound;
    }
    return Outcome::kNone;
}

bool TextSearch::IsMatch(const TextPos& start, const TextPos& end) {
    if (start.line != end.line || start.line < 0 || start.line >= m_doc.GetLineCount() ||
        m_request.findText.IsEmpty())
        return false;
    const String& text = m_doc.GetLine(start.line);
    i32 from = text.ByteOffsetOfChar(start.ch);
    i32 to = text.ByteOffsetOfChar(end.ch);
    i32 at = 0;
    i32 length = 0;
    if (MatchInLine(start.line, from, false, &at, &length) != Outcome::kFound)
        return false;
    return at == from && at + length == to;
}

i32 TextSearch::CountPlainMatches(Array<i32>* matchedLines) {
    i32 matches = 0;
    bool limited = m_request.inSelection != 0;
    i32 lineCount = m_doc.GetLineCount();
    i32 first = limited ? m_rangeStart.line : 0;
    i32 last = limited && m_rangeEnd.line < lineCount ? m_rangeEnd.line : lineCount - 1;
    for (i32 line = first < 0 ? 0 : first; line <= last; ++line) {
        const String& raw = m_doc.GetLine(line);
        i32 from = limited && line == m_rangeStart.line ? raw.ByteOffsetOfChar(m_rangeStart.ch) : 0;
        i32 start = 0, length = 0;
        bool any = false;
        while (MatchPlain(raw, from, false, &start, &length)) {
            // A match that ends past the range ends the search, as it ends FindFrom's.
            if (limited && line == m_rangeEnd.line && raw.CharIndexOfByte(start + length) > m_rangeEnd.ch)
                break;
            ++matches;
            any = true;
            from = start + length;
        }
        if (any && matchedLines)
            matchedLines->PushBack(line);
    }
    return matches;
}

Array<String> TextSearch::FilterLines(const Array<i32>& matchedLines) const {
    Array<String> collected;
    i32 next = 0;
    for (i32 i = 0; i < m_doc.GetLineCount(); ++i) {
        bool matched = next < matchedLines.Count() && matchedLines[next] == i;
        if (matched)
            ++next;
        if (matched != (m_request.invertFilter != 0))
            collected.PushBack(m_doc.GetLine(i));
    }
    if (collected.Count() > 0 && !collected[collected.Count() - 1].IsEmpty())
        collected.PushBack(String());
    return collected;
}

// ---- Replacing ----

TextDocument::Refusal TextSearch::Replace(const TextPos& start, const TextPos& end) {
    bool wasEmpty = start.line == end.line && start.ch == end.ch;
    Array<String> parts;
    TextDocument::Refusal refusal = m_doc.CheckReplace(start, end, m_request.replaceText);
    if (refusal == TextDocument::Refusal::kNone && !TextDocument::TrySplitLines(m_request.replaceText, parts))
        refusal = TextDocument::Refusal::kMemory;
    if (refusal != TextDocument::Refusal::kNone)
        return refusal;
    i32 lastLength = parts[parts.Count() - 1].CharCount();
    i32 addedLines = parts.Count() - 1;
    // As they were, should the step be refused.
    const TextPos rangeEnd = m_rangeEnd;
    const TextPos caret = m_doc.GetCaret();
    if (m_rangeEnd.line == end.line && m_rangeEnd.ch >= end.ch) {
        i32 tail = m_rangeEnd.ch - end.ch;
        m_rangeEnd.line += addedLines;
        m_rangeEnd.ch = (addedLines ? 0 : start.ch) + lastLength + tail;
    } else if (m_rangeEnd.line > end.line) {
        m_rangeEnd.line += addedLines;
    }
    m_doc.Caret() = start;
    m_doc.Caret().lineOffset = 0;
    if (!wasEmpty)
        m_doc.Execute(new DeleteRangeCommand(start, start, end));
    if (parts.Count() > 1)
        m_doc.Execute(new InsertLinesCommand(start, std::move(parts)));
    else if (!parts[0].IsEmpty())
        m_doc.Execute(new InsertTextCommand(start, parts[0]));
    // One step, in the open group: the search goes on from the text it leaves.
    if (!m_doc.RunStep(&refusal)) {
        m_rangeEnd = rangeEnd;
        m_doc.Caret() = caret;
        return refusal;
    }
    if (wasEmpty)
        m_emptyMatchAt = m_doc.GetCaret();
    return TextDocument::Refusal::kNone;
}

// ---- Replacing all ----

// The lines a replace all makes, as a pass makes them: the output line being built, the lines
// finished, and the old lines they stand for. Only memory that can be had is taken. A
// counting pass keeps only the sizes and the byte that ends the open line.
struct TextSearch::LineBuild {
    bool counting = false;
    Array<char> open;
    i64 openBytes = 0;
    i32 lastByte = -1;  // of the open line; -1 while it is empty
    Array<String> texts;
    Array<LineSplit> splits;
    i32 changed = 0;    // old lines replaced
    i64 heldBytes = 0;  // of the finished lines

    bool Append(const char* bytes, i64 n) {
        if (n <= 0)
            return true;
        if (openBytes + n > String::kMaxLength)
            return false;
        if (!counting) {
            if (!open.TryReserve(i32(openBytes + n)))
                return false;
            open.Resize(i32(openBytes + n));
            memcpy(open.Data() + openBytes, bytes, u64(n));
        }
        openBytes += n;
        lastByte = u8(bytes[n - 1]);
        return true;
    }
    // The open line becomes a line of its own.
    bool EndLine() {
        if (!counting) {
            String line;
            if (openBytes > 0) {
                char* out = line.AssignForWriting(i32(openBytes));
                if (!out)
                    return false;
                memcpy(out, open.Data(), u64(openBytes));
            }
            if (!texts.TryReserve(texts.Count() + 1))
                return false;
            texts.PushBack(std::move(line));
            open.Resize(0);
        }
        heldBytes += openBytes;
        openBytes = 0;
        lastByte = -1;
        return true;
    }
    bool EndOldLine(i32 line, i32 count) {
        ++changed;
        if (counting)
            return true;
        if (!splits.TryReserve(splits.Count() + 1))
            return false;
        splits.PushBack(LineSplit{line, count});
        return true;
    }
};

// What a pass found: the counts, and the positions it leaves, in the lines as made (the
// byte in the line texts[text], or in the old line when text is -1).
struct TextSearch::ReplacePass {
    struct Pos {
        i32 oldLine = -1;
        i32 line = 0;
        i32 text = -1;
        i64 byte = 0;
    };
    i32 replaced = 0;
    i64 added = 0;     // lines
    i64 oldBytes = 0;  // of the old lines replaced
    Pos caret;         // after the last match
    Pos lastChange;    // after the last match that changed the text
    Pos rangeEnd;      // when its line changed
    TextPos before;    // where the first change starts: undo's edit point
    bool computeColumn = false;
    TextDocument::Refusal refused = TextDocument::Refusal::kNone;
};

// Works on the old lines alone. A line being replaced is, to the steps, the bytes made so
// far (the open line) followed by the old line from `copied` on; matching reads only the
// latter, with the byte before it and whether the new line starts there, so every match and
// position is the one the steps find, taken on the old line.
void TextSearch::RunReplacePass(const TextPos& from, const Array<String>& parts, LineBuild& build,
                                ReplacePass& pass) {
    using Refusal = TextDocument::Refusal;
    const i32 lineCount = m_doc.GetLineCount();
    const i32 breaks = parts.Count() - 1;
    const bool changes = !m_request.replaceText.IsEmpty();
    const bool limited = m_request.inSelection != 0;
    const i64 eol = m_doc.GetLineEndText()[1] ? 2 : 1;
    const i64 maxLines = m_doc.GetMaxLines();
    // Only a result that grows the text is held to the byte cap.
    const i64 maxBytes = m_doc.GetMaxTextBytes() > m_doc.GetTextBytes() ? m_doc.GetMaxTextBytes() : m_doc.GetTextBytes();
    m_error = String();

    i32 line = from.line;
    const String* raw = &m_doc.GetLine(line);
    i32 search = raw->ByteOffsetOfChar(from.ch);  // -1: nothing more on this line
    i32 copied = 0;        // the old line's bytes before this are in the made lines
    i32 outputs = 0;       // lines finished for this line, before the open one
    bool changed = false;  // this line
    bool advance = false;  // the last match was empty: the next search starts a character on
    i64 addedBefore = 0;   // lines added by the lines before this one
    i32 endByte = -1;      // of the range's end, on its line

    // Closes the line: the rest of a changed line goes into its last made line.
    auto finishLine = [&]() -> bool {
        if (limited && line == m_rangeEnd.line && changed) {
            pass.rangeEnd.oldLine = line;
            pass.rangeEnd.line = line + i32(addedBefore) + outputs;
            pass.rangeEnd.text = build.texts.Count();
            pass.rangeEnd.byte = build.openBytes + (endByte - copied);
        }
        if (!changed)
            return true;
        pass.oldBytes += raw->Length();
        return build.Append(raw->CStr() + copied, raw->Length() - copied) && build.EndLine() &&
               build.EndOldLine(line, outputs + 1);
    };

    bool failed = false;
    for (;;) {
        if (advance) {
            advance = false;
            search = search < raw->Length() ? search + raw->CharSizeAtByte(search) : -1;
        }
        bool found = false;
        i32 start = 0;
        i32 length = 0;
        for (;;) {
            if (limited && line > m_rangeEnd.line)
                break;
            if (limited && line == m_rangeEnd.line && endByte < 0) {
                endByte = raw->ByteOffsetOfChar(m_rangeEnd.ch);
                if (endByte < 0)
                    endByte = raw->Length();
            }
            if (search >= 0) {
                const i32 beforeSeam = changed ? build.lastByte : -1;
                const Outcome outcome = MatchText(*raw, search, false, &start, &length, copied, beforeSeam);
                if (outcome == Outcome::kFailed) {
                    failed = true;
                    break;
                }
                // A match past the range's end ends the search on its line, as it ends a step's.
                found = outcome == Outcome::kFound && !(limited && line == m_rangeEnd.line && start + length > endByte);
                if (found)
                    break;
            }
            if (!finishLine()) {
                pass.refused = Refusal::kMemory;
                return;
            }
            if (++line >= lineCount)
                break;
            raw = &m_doc.GetLine(line);
            search = 0;
            copied = 0;
            outputs = 0;
            changed = false;
            addedBefore = pass.added;
        }
        if (!found)
            break;

        // Steps replace whole characters: a match that starts or ends inside one takes it.
        const i32 a = CharStartFrom(*raw, start);
        const i32 b = CharStartFrom(*raw, start + length);
        ++pass.replaced;
        advance = a == b;
        if (b > a || changes) {
            if (build.changed == 0 && !changed)
                pass.before = TextPos::At(line, raw->CharIndexOfByte(start));
            changed = true;
            bool ok = build.Append(raw->CStr() + copied, a - copied) &&
                      build.Append(parts[0].CStr(), parts[0].Length());
            for (i32 k = 1; ok && k <= breaks; ++k) {
                ok = build.EndLine() && build.Append(parts[k].CStr(), parts[k].Length());
                ++outputs;
                ++pass.added;
            }
            copied = b;
            // What is made stays in the text: past either cap here, the result is past it.
            if (pass.added > 0 && lineCount + pass.added > maxLines) {
                pass.refused = Refusal::kLines;
                return;
            }
            if (build.heldBytes + build.openBytes + pass.added * eol > maxBytes || !ok) {
                pass.refused = ok ? Refusal::kBytes : Refusal::kMemory;
                return;
            }
            pass.computeColumn = breaks == 0 && changes;
        }
        search = b;
        pass.caret.oldLine = line;
        pass.caret.line = line + i32(addedBefore) + outputs;
        pass.caret.text = changed ? build.texts.Count() : -1;
        pass.caret.byte = changed ? build.openBytes + (b - copied) : b;
        if (changed && copied == b)
            pass.lastChange = pass.caret;
    }
    if (failed && !finishLine())
        pass.refused = Refusal::kMemory;
}

i32 TextSearch::ReplaceAll(const TextPos& from, TextDocument::Refusal* refused) {
    using Refusal = TextDocument::Refusal;
    *refused = Refusal::kNone;
    m_error = String();
    m_emptyMatchAt.line = -1;
    const i32 lineCount = m_doc.GetLineCount();
    if (m_request.findText.IsEmpty() || from.line < 0 || from.line >= lineCount)
        return 0;

    Array<String> parts;
    TextDocument::SplitLines(m_request.replaceText.CStr(), m_request.replaceText.Length(), parts);
    const i64 eol = m_doc.GetLineEndText()[1] ? 2 : 1;
    const i64 textBytes = m_doc.GetTextBytes();
    // A result that might pass a cap is counted first, making nothing: a refusal then costs
    // no memory. Matches take at least a needle's length each (folded, the fewest bytes its
    // characters can take); a pattern's, empty ones included, at most two a byte and one at
    // each line's end.
    const i32 fewestBytes = m_request.matchCase ? m_request.findText.Length() : m_folded.GetMinMatchBytes();
    const f64 matches = m_request.regex ? 2.0 * f64(textBytes + lineCount) : f64(textBytes) / f64(fewestBytes);
    const f64 partBytes = f64(m_request.replaceText.Length()) + f64(parts.Count() - 1) * f64(eol);
    // A pass refused on the way, or whose result grows the text past the byte cap.
    auto refusalOf = [&](const LineBuild& b, const ReplacePass& p) {
        if (p.refused != Refusal::kNone || b.changed == 0)
            return p.refused;
        // Lines were held to their cap on the way; the bytes are known only at the end.
        return m_doc.CheckChange(0, b.heldBytes + p.added * eol - p.oldBytes);
    };
    if (f64(lineCount) + matches * f64(parts.Count() - 1) > f64(m_doc.GetMaxLines()) ||
        f64(textBytes) + matches * partBytes > f64(m_doc.GetMaxTextBytes())) {
        LineBuild count;
        count.counting = true;
        ReplacePass counted;
        RunReplacePass(from, parts, count, counted);
        *refused = refusalOf(count, counted);
        if (*refused != Refusal::kNone)
            return 0;
    }

    LineBuild build;
    ReplacePass pass;
    RunReplacePass(from, parts, build, pass);
    *refused = refusalOf(build, pass);
    if (*refused != Refusal::kNone)
        return 0;
    if (pass.replaced == 0)
        return 0;

    // Characters are counted once, on the lines as they end up.
    auto place = [&build, this](const ReplacePass::Pos& at) {
        TextPos pos = TextPos::At(at.line, 0);
        const String& made = at.text >= 0 ? build.texts[at.text] : m_doc.GetLine(at.oldLine);
        pos.ch = made.CharIndexOfByte(i32(at.byte));
        return pos;
    };
    TextPos end = place(pass.caret);
    const bool limited = m_request.inSelection != 0;
    TextPos rangeEnd = m_rangeEnd;
    if (limited) {
        if (pass.rangeEnd.oldLine >= 0)
            rangeEnd = place(pass.rangeEnd);
        else
            rangeEnd.line += i32(pass.added);
    }
    if (build.changed > 0) {
        const TextPos after = place(pass.lastChange);
        build.open = Array<char>();
        m_doc.Execute(new ReplaceLinesCommand(std::move(build.splits), std::move(build.texts), pass.before, after,
                                              pass.computeColumn));
        if (!m_doc.RunStep(refused))
            return 0;
        if (after.line == end.line && after.ch == end.ch)
            end = m_doc.GetCaret();
    }
    // A last match that changed nothing still moved the edit point, as its step would.
    m_doc.Caret() = end;
    if (limited)
        m_rangeEnd = rangeEnd;
    return pass.replaced;
}
