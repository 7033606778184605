#include "Text/TextSearch.h"

#include <string.h>

#include <utility>

#include "Core/Ascii.h"
#include "Text/TextCommands.h"
#include "Text/WordRule.h"

// Sections: matching within one line; stepping and counting; replacing.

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

// Whether a byte offset starts a character. Only a continuation byte can lie inside one
// (a lead byte always begins a character, also in broken sequences).
bool IsCharBoundary(const String& text, i32 offset) {
    if (offset <= 0 || offset >= text.Length())
        return true;
    u8 b = u8(text.ByteAt(offset));
    if (b < 0x80 || b > 0xBF)
        return true;
    return text.ByteOffsetOfChar(text.CharIndexOfByte(offset)) == offset;
}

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
    if (!m_request.matchCase && !m_request.regex)
        m_request.findText.ToLower();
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
    const String& raw = m_doc.GetLine(line);
    const char* text = raw.CStr();
    i32 n = raw.Length();
    if (m_request.regex) {
        if (fromByte > n)
            return Outcome::kNone;
        RegexOutcome outcome =
            m_regex.Match(reinterpret_cast<const u8*>(text) + fromByte, n - fromByte, m_regexResult, fromByte == 0);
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
    return MatchPlain(raw, SearchText(raw), fromByte, backwards, start, length) ? Outcome::kFound : Outcome::kNone;
}

const char* TextSearch::SearchText(const String& raw) {
    if (m_request.matchCase)
        return raw.CStr();
    const char* text = raw.CStr();
    i32 n = raw.Length();
    m_lowerLine.Resize(n + 1);
    char* lower = m_lowerLine.Data();
    for (i32 i = 0; i < n; ++i) {
        lower[i] = char(Ascii::ToLower(text[i]));
    }
    lower[n] = 0;
    return lower;
}

bool TextSearch::MatchPlain(const String& raw, const char* text, i32 fromByte, bool backwards, i32* start,
                            i32* length) {
    i32 n = raw.Length();
    const char* needle = m_request.findText.CStr();
    i32 needleLength = m_request.findText.Length();
    i32 at = backwards ? FindBytesBackwards(text, n, needle, needleLength, fromByte - 1)
                       : FindBytes(text, n, needle, needleLength, fromByte);
    while (at >= 0) {
        bool before = at > 0 && IsWordByte(u8(text[at - 1]));
        bool after = at + needleLength < n && IsWordByte(u8(text[at + needleLength]));
        // A match inside a character (a byte search meets broken UTF-8) is none.
        bool whole = IsCharBoundary(raw, at) && IsCharBoundary(raw, at + needleLength);
        if (whole && (!m_request.wholeWord || (!before && !after))) {
            *start = at;
            *length = needleLength;
            return true;
        }
        at = backwards ? FindBytesBackwards(text, n, needle, needleLength, at - 1)
                       : FindBytes(text, n, needle, needleLength, at + 1);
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
        const char* text = SearchText(raw);
        i32 from = limited && line == m_rangeStart.line ? raw.ByteOffsetOfChar(m_rangeStart.ch) : 0;
        i32 start = 0, length = 0;
        bool any = false;
        while (MatchPlain(raw, text, from, false, &start, &length)) {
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
    if (wasEmpty)
        m_emptyMatchAt = m_doc.GetCaret();
    ++m_replacedCount;
    return TextDocument::Refusal::kNone;
}
