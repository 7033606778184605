#include <string.h>

#include "Gui/CodeEdit/CodeEdit.h"
#include "Text/TextCommands.h"
#include "Gui/CodeEdit/FindReplacePanel.h"
#include "Gui/GotoLineDialog.h"
#include "Gui/GuiContext.h"
#include "Text/WordRule.h"

// Sections: matching within one line; FindNext; Find.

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

bool SamePos(const TextPos& a, const TextPos& b) {
    return a.line == b.line && a.ch == b.ch;
}

}  // namespace

// ---- Matching within one line ----

// Searches one line for the search state's text from a byte position: forwards the first
// match starting at or after it, backwards the last one starting before it. Byte offsets;
// the whole-word rule is applied here.
CodeEdit::LineMatch CodeEdit::MatchInLine(i32 line, i32 fromByte, bool backwards, i32* start, i32* length) {
    const String& raw = Lines()[line].text;
    const char* text = raw.CStr();
    i32 n = raw.Length();
    if (m_search.regex) {
        if (fromByte > n)
            return LineMatch::kNone;
        RegexOutcome outcome = m_regex.Match(reinterpret_cast<const u8*>(text) + fromByte, n - fromByte, m_regexResult, fromByte == 0);
        if (outcome == RegexOutcome::Failed) {
            const char* message = m_regex.TakeError();
            m_findError = String(message ? message : "");
            return LineMatch::kFailed;
        }
        if (outcome != RegexOutcome::Found || m_regexResult.MatchCount() == 0)
            return LineMatch::kNone;
        *start = fromByte + m_regexResult.Start(0, 0);
        *length = m_regexResult.End(0, 0) - m_regexResult.Start(0, 0);
        return LineMatch::kFound;
    }
    return MatchPlain(raw, SearchText(raw), fromByte, backwards, start, length) ? LineMatch::kFound : LineMatch::kNone;
}

const char* CodeEdit::SearchText(const String& raw) {
    if (m_search.matchCase)
        return raw.CStr();
    const char* text = raw.CStr();
    i32 n = raw.Length();
    m_lowerLine.Resize(n + 1);
    char* lower = m_lowerLine.Data();
    for (i32 i = 0; i < n; ++i) {
        char c = text[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    lower[n] = 0;
    return lower;
}

bool CodeEdit::MatchPlain(const String& raw, const char* text, i32 fromByte, bool backwards, i32* start, i32* length) {
    i32 n = raw.Length();
    const char* needle = m_search.findText.CStr();
    i32 needleLength = m_search.findText.Length();
    i32 at = backwards ? FindBytesBackwards(text, n, needle, needleLength, fromByte - 1)
                       : FindBytes(text, n, needle, needleLength, fromByte);
    while (at >= 0) {
        bool before = at > 0 && IsWordByte(u8(text[at - 1]));
        bool after = at + needleLength < n && IsWordByte(u8(text[at + needleLength]));
        // A match inside a character (a byte search meets broken UTF-8) is none.
        bool whole = IsCharBoundary(raw, at) && IsCharBoundary(raw, at + needleLength);
        if (whole && (!m_search.wholeWord || (!before && !after))) {
            *start = at;
            *length = needleLength;
            return true;
        }
        at = backwards ? FindBytesBackwards(text, n, needle, needleLength, at - 1)
                       : FindBytes(text, n, needle, needleLength, at + 1);
    }
    return false;
}

i32 CodeEdit::CountPlainMatches(Array<i32>* matchedLines) {
    i32 matches = 0;
    bool limited = m_search.inSelection != 0;
    i32 first = limited ? m_findStart.line : 0;
    i32 last = limited && m_findEnd.line < Lines().Count() ? m_findEnd.line : Lines().Count() - 1;
    for (i32 line = first < 0 ? 0 : first; line <= last; ++line) {
        const String& raw = Lines()[line].text;
        const char* text = SearchText(raw);
        i32 from = limited && line == m_findStart.line ? raw.ByteOffsetOfChar(m_findStart.ch) : 0;
        i32 start = 0, length = 0;
        bool any = false;
        while (MatchPlain(raw, text, from, false, &start, &length)) {
            // A match that ends past the range ends the search, as it ends FindNext's.
            if (limited && line == m_findEnd.line && raw.CharIndexOfByte(start + length) > m_findEnd.ch)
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

bool CodeEdit::IsSelectionAMatch() {
    if (!HasSelection() || m_selStart.line != m_selEnd.line || m_search.findText.IsEmpty())
        return false;
    const String& text = Lines()[m_selStart.line].text;
    i32 from = text.ByteOffsetOfChar(m_selStart.ch);
    i32 to = text.ByteOffsetOfChar(m_selEnd.ch);
    i32 start = 0;
    i32 length = 0;
    if (MatchInLine(m_selStart.line, from, false, &start, &length) != LineMatch::kFound)
        return false;
    return start == from && start + length == to;
}

// ---- FindNext ----

bool CodeEdit::FindNext(bool backwards, bool continuing) {
    if (backwards && m_search.regex)
        return false;
    m_findError = String();
    // Only a selected match is replaced: a selection the user made stays as it is.
    if (HasSelection() && m_search.replace && !HasFlags(kReadOnly) && (continuing || IsSelectionAMatch()))
        ReplaceSelection(continuing);

    // A backward search looks before the selected match, not at it again.
    i32 backLimit = m_caret.ch;
    if (backwards && HasSelection() && m_selStart.line == m_caret.line)
        backLimit = m_selStart.ch;
    ClearSelection();
    InvalidateLayout();
    if (m_search.findText.IsEmpty())
        return false;
    if (m_caret.line < 0 || m_caret.line >= Lines().Count())
        return false;

    i32 line = m_caret.line;
    i32 ch = backwards ? backLimit : m_caret.ch;
    // After an empty match the next search starts one character further, so that repeated
    // searches (count, replace all) always advance.
    if (!backwards && m_emptyMatchAt.line == line && m_emptyMatchAt.ch == ch) {
        if (ch < Lines()[line].text.CharCount()) {
            ++ch;
        } else {
            ++line;
            ch = 0;
        }
    }
    m_emptyMatchAt.line = -1;

    bool limited = m_search.inSelection != 0;
    for (; backwards ? line >= 0 : line < Lines().Count(); line += backwards ? -1 : 1) {
        if (limited && (backwards ? line < m_findStart.line : line > m_findEnd.line))
            return false;
        if (limited && (backwards ? line > m_findEnd.line : line < m_findStart.line)) {
            ch = backwards ? 0x7fffffff : 0;
            continue;
        }
        const String& text = Lines()[line].text;
        i32 fromByte;
        if (backwards)
            fromByte = ch >= text.CharCount() ? text.Length() + 1 : text.ByteOffsetOfChar(ch);
        else
            fromByte = text.ByteOffsetOfChar(ch);
        i32 start = 0;
        i32 length = 0;
        LineMatch found = MatchInLine(line, fromByte, backwards, &start, &length);
        if (found == LineMatch::kFailed)
            return false;
        ch = backwards ? 0x7fffffff : 0;
        if (found != LineMatch::kFound)
            continue;
        TextPos a;
        a.line = line;
        a.ch = text.CharIndexOfByte(start);
        TextPos b = a;
        b.ch = text.CharIndexOfByte(start + length);
        if (limited && ((line == m_findStart.line && a.ch < m_findStart.ch) || (line == m_findEnd.line && b.ch > m_findEnd.ch)))
            continue;
        SetSelection(a, b);
        m_selInclusive = length == 0 ? 1 : 0;
        if (length == 0)
            m_emptyMatchAt = b;
        m_caret = b;
        m_caret.lineOffset = 0;
        ClampCaret(true);
        m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
        return true;
    }
    return false;
}

void CodeEdit::ReplaceSelection(bool continuing) {
    TextPos start = m_selStart;
    TextPos end = m_selEnd;
    bool wasEmpty = SamePos(start, end);
    Array<String> parts;
    SplitLines(m_search.replaceText.CStr(), m_search.replaceText.Length(), parts);
    if (!continuing)
        BeginEdit();
    // The range's end moves with the text replaced before it.
    i32 lastLength = parts[parts.Count() - 1].CharCount();
    i32 addedLines = parts.Count() - 1;
    if (m_findEnd.line == end.line && m_findEnd.ch >= end.ch) {
        i32 tail = m_findEnd.ch - end.ch;
        m_findEnd.line += addedLines;
        m_findEnd.ch = (addedLines ? 0 : start.ch) + lastLength + tail;
    } else if (m_findEnd.line > end.line) {
        m_findEnd.line += addedLines;
    }
    ClearSelection();
    m_caret = start;
    m_caret.lineOffset = 0;
    if (!wasEmpty)
        ExecuteAction(new DeleteRangeCommand(start, start, end));
    if (parts.Count() > 1)
        ExecuteAction(new InsertLinesCommand(start, parts));
    else if (!parts[0].IsEmpty())
        ExecuteAction(new InsertTextCommand(start, parts[0]));
    if (wasEmpty)
        m_emptyMatchAt = m_caret;
    ++m_replacedCount;
    if (!continuing)
        EndEdit();
}

// ---- Find ----

void CodeEdit::Find(const FindRequest& request) {
    m_search = request;
    if (m_search.filter)
        m_search.count = 1;
    m_regex.Reset();
    m_regex.TakeError();
    m_findError = String();
    if (m_search.regex && !m_search.findText.IsEmpty()) {
        if (!m_regex.Compile(StringView(m_search.findText), m_search.matchCase ? "" : "i", m_search.matchCase ? 0 : 1)) {
            const char* message = m_regex.TakeError();
            ReportFindError(String(message ? message : ""));
            m_search.findText = String();
            return;
        }
    }
    if (!m_search.matchCase && !m_search.regex)
        m_search.findText.ToLower();
    m_emptyMatchAt.line = -1;

    m_findStart = TextPos();
    m_findStart.line = -1;
    m_findEnd = TextPos();
    m_findEnd.line = -2;
    bool oneRun = m_search.count || m_search.replaceAll;
    if (m_search.inSelection && HasSelection() && oneRun) {
        m_findStart = m_selStart;
        m_findEnd = m_selEnd;
    } else {
        m_search.inSelection = 0;
    }

    // The one-run bytes are used once here; F3 afterwards only searches (and replaces).
    bool count = m_search.count != 0;
    bool replaceAll = m_search.replaceAll != 0;
    bool filter = m_search.filter != 0;
    m_search.count = 0;
    m_search.replaceAll = 0;
    m_search.filter = 0;

    if (!count && !replaceAll) {
        bool found = FindNext(false, false);
        if (!found && !m_findError.IsEmpty())
            ReportFindError(m_findError);
        return;
    }

    // A read-only text is never replaced, and no replacement is reported for it.
    if (replaceAll && HasFlags(kReadOnly)) {
        if (OnStatus)
            OnStatus(String("0 occurrences replaced"));
        return;
    }
    ClearSelection();
    if (replaceAll)
        CloseTypingGroup();
    TextPos remembered = m_caret;
    if (m_search.inSelection) {
        m_caret = m_findStart;
    } else {
        m_caret = TextPos();
        m_caret.column = -1;
    }
    m_caret.lineOffset = 0;

    bool replace = m_search.replace != 0;
    m_search.replace = replaceAll ? 1 : 0;
    m_replacedCount = 0;
    i32 matches = 0;
    Array<i32> matchedLines;
    BeginEdit();
    if (!replaceAll && !m_search.regex) {
        // Non-empty matches, none replaced: no need to step the caret through them.
        matches = CountPlainMatches(filter ? &matchedLines : nullptr);
        ClearSelection();
        m_emptyMatchAt.line = -1;
        InvalidateLayout();
    } else {
        while (FindNext(false, true)) {
            ++matches;
            i32 line = m_selStart.line;
            if (filter && (matchedLines.Count() == 0 || matchedLines[matchedLines.Count() - 1] != line))
                matchedLines.PushBack(line);
        }
    }
    // Each step replaced the match selected by the one before; the last step found nothing.
    m_doc.EndEdit();
    m_search.replace = replace ? 1 : 0;
    if (replaceAll)
        matches = m_replacedCount;

    if (count || matches == 0)
        m_caret = remembered;
    if (!m_findError.IsEmpty()) {
        ClampCaret(false);
        if (replaceAll && m_replacedCount > 0)
            EditTail();
        ReportFindError(m_findError);
        return;
    }

    if (filter) {
        Array<String> collected;
        i32 next = 0;
        for (i32 i = 0; i < Lines().Count(); ++i) {
            bool matched = next < matchedLines.Count() && matchedLines[next] == i;
            if (matched)
                ++next;
            if (matched != (m_search.invertFilter != 0))
                collected.PushBack(Lines()[i].text);
        }
        if (collected.Count() > 0 && !collected[collected.Count() - 1].IsEmpty())
            collected.PushBack(String());
        if (OnFilterResult)
            OnFilterResult(collected);
    }
    if (OnStatus)
        OnStatus(String::FromFormat("%d occurrences %s", matches, count ? "found" : "replaced"));
    ClampCaret(false);
    if (replaceAll && m_replacedCount > 0)
        EditTail();
}

void CodeEdit::ReportFindError(const String& message) {
    if (OnStatus)
        OnStatus(message);
    // A search started from the panel shows its failure there, with the panel open again.
    if (m_findPanel && m_findPanelSearching) {
        OpenFindPanel(m_search.replace != 0);
        m_findPanel->SetStatus(message);
    }
}

// ---- The tools' dialogs ----

void CodeEdit::PlaceDialog(Widget* dialog, i32 w, i32 h) {
    GuiContext* context = GetContext();
    Widget* root = context ? context->GetRoot() : nullptr;
    if (!root)
        return;
    root->AddChild(dialog);
    dialog->SetSize(w, h);
    Rect area = GetScreenRect();
    Rect bounds = root->GetScreenRect();
    i32 x = area.x + (area.w - dialog->GetWidth()) / 2 - bounds.x;
    i32 y = area.y + (area.h - dialog->GetHeight()) / 2 - bounds.y;
    if (x + dialog->GetWidth() > bounds.w)
        x = bounds.w - dialog->GetWidth();
    if (y + dialog->GetHeight() > bounds.h)
        y = bounds.h - dialog->GetHeight();
    dialog->SetPosition(x < 0 ? 0 : x, y < 0 ? 0 : y);
    dialog->ShowModal();
}

void CodeEdit::OpenFindPanel(bool replace) {
    FindReplacePanel* panel = m_findPanel.Get();
    panel->SetReplaceMode(replace);
    panel->SetFilterVisible(bool(OnFilterResult));
    panel->SetInSelection(HasSelection() && (replace || m_findInSelectionDefault));
    PlaceDialog(panel, 420, 260);
}

void CodeEdit::OpenGotoDialog() { PlaceDialog(m_gotoDialog.Get(), 240, 128); }
