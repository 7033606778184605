#include "Core/StringBuffer.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Text/TextCommands.h"

// Whole-line and format commands; each is one undo step ending with the common edit tail.

namespace {

TextPos At(i32 line, i32 ch) {
    TextPos p;
    p.line = line;
    p.ch = ch;
    return p;
}

bool IsBlankLine(const String& text) {
    const char* p = text.CStr();
    for (i32 i = 0; i < text.Length(); ++i) {
        if (u8(p[i]) > 32)
            return false;
    }
    return true;
}

}  // namespace

bool CodeEdit::SelectedLineRange(i32* first, i32* last) const {
    if (m_selEnd.line < m_selStart.line || m_selStart.line < 0)
        return false;
    *first = m_selStart.line;
    *last = m_selEnd.line;
    if (m_selEnd.ch == 0 && *last > *first)
        --*last;
    if (*last >= Lines().Count())
        *last = Lines().Count() - 1;
    return *first <= *last;
}

void CodeEdit::SetEncodingUndoable(u32 encoding) {
    if (encoding == m_doc.GetEncoding())
        return;
    BeginEdit();
    ExecuteAction(new SetEncodingCommand(encoding));
    EndEdit();
}

void CodeEdit::SetLineEndModeUndoable(u32 mode) {
    if (mode == m_doc.GetLineEndMode())
        return;
    BeginEdit();
    ExecuteAction(new SetLineEndModeCommand(mode));
    EndEdit();
}

void CodeEdit::RemoveBlankLines() {
    CloseTypingGroup();
    i32 first = 0;
    i32 last = 0;
    if (!SelectedLineRange(&first, &last))
        return;
    i32 removed = 0;
    bool open = false;
    for (i32 line = last; line >= first; --line) {
        const String& text = Lines()[line].text;
        if (!IsBlankLine(text))
            continue;
        TextPos from;
        TextPos to;
        if (line + 1 < Lines().Count()) {
            from = At(line, 0);
            to = At(line + 1, 0);
        } else if (line > 0) {
            // The last line has no break after it: the one before it goes instead.
            from = At(line - 1, Lines()[line - 1].text.CharCount());
            to = At(line, text.CharCount());
        } else if (!text.IsEmpty()) {
            from = At(0, 0);
            to = At(0, text.CharCount());
        } else {
            continue;
        }
        if (!open) {
            BeginEdit();
            open = true;
        }
        ExecuteAction(new DeleteRangeCommand(m_caret, from, to));
        ++removed;
    }
    if (open)
        m_doc.EndEdit();
    EditTail();
    ClearSelection();
    if (OnStatus)
        OnStatus(String::FromFormat("%d blank lines removed", removed));
}

i32 CodeEdit::Tabify() {
    CloseTypingGroup();
    i32 size = m_tabSize > 0 ? m_tabSize : 1;
    i32 first = 0;
    i32 last = Lines().Count() - 1;
    if (HasSelection() && !SelectedLineRange(&first, &last))
        return 0;
    i32 changed = 0;
    bool open = false;
    for (i32 line = last; line >= first; --line) {
        const String& text = Lines()[line].text;
        i32 spaces = 0;
        while (spaces < text.Length() && text.ByteAt(spaces) == ' ')
            ++spaces;
        i32 units = spaces / size;
        if (units == 0)
            continue;
        if (!open) {
            BeginEdit();
            open = true;
        }
        StringBuffer tabs;
        for (i32 i = 0; i < units; ++i)
            tabs.Append("\t", 1);
        ExecuteAction(new DeleteRangeCommand(m_caret, At(line, 0), At(line, units * size)));
        ExecuteAction(new InsertTextCommand(At(line, 0), String(tabs.View())));
        ++changed;
    }
    if (open)
        m_doc.EndEdit();
    EditTail();
    if (OnStatus)
        OnStatus(String::FromFormat("%d lines tabified", changed));
    return changed;
}

bool CodeEdit::TrimTrailingBlanks() {
    CloseTypingGroup();
    bool open = false;
    for (i32 line = 0; line < Lines().Count(); ++line) {
        String trimmed = Lines()[line].text;
        trimmed.TrimRight();
        i32 from = trimmed.CharCount();
        i32 to = Lines()[line].text.CharCount();
        if (from == to)
            continue;
        if (!open) {
            BeginEdit();
            open = true;
        }
        ExecuteAction(new DeleteRangeCommand(m_caret, At(line, from), At(line, to)));
    }
    if (!open)
        return false;
    EndEdit();
    return true;
}

bool CodeEdit::TightenBrackets() {
    CloseTypingGroup();
    HighlightUpTo(Lines().Count() - 1);
    // Byte ranges to remove, line by line in text order; recorded last first so that the
    // positions of the earlier ones stay valid.
    struct Cut {
        i32 line;
        i32 from;
        i32 to;
    };
    Array<Cut> cuts;
    Array<u8> classes;
    for (i32 line = 0; line < Lines().Count(); ++line) {
        const String& text = Lines()[line].text;
        const char* p = text.CStr();
        i32 n = text.Length();
        GetDrawClasses(line, classes);
        i32 indent = 0;
        while (indent < n && u8(p[indent]) <= 32)
            ++indent;
        i32 firstCut = cuts.Count();
        for (i32 i = 0; i < n; ++i) {
            if (i >= classes.Count() || classes[i] != SyntaxClass::kPunct)
                continue;
            Cut cut{line, 0, 0};
            if (p[i] == ')' || p[i] == ']') {
                i32 from = i;
                while (from > indent && u8(p[from - 1]) <= 32)
                    --from;
                cut.from = from;
                cut.to = i;
            } else if (p[i] == '(' || p[i] == '[') {
                i32 to = i + 1;
                while (to < n && u8(p[to]) <= 32)
                    ++to;
                cut.from = i + 1;
                cut.to = to;
            }
            if (cut.to <= cut.from)
                continue;
            // "( )": the blank run after the opener is the one before the closer.
            if (cuts.Count() > firstCut && cuts[cuts.Count() - 1].to >= cut.from) {
                Cut& prev = cuts[cuts.Count() - 1];
                if (cut.to > prev.to)
                    prev.to = cut.to;
                continue;
            }
            cuts.PushBack(cut);
        }
    }
    if (cuts.Count() == 0)
        return false;
    BeginEdit();
    for (i32 i = cuts.Count() - 1; i >= 0; --i) {
        const String& text = Lines()[cuts[i].line].text;
        TextPos from = At(cuts[i].line, text.CharIndexOfByte(cuts[i].from));
        TextPos to = At(cuts[i].line, text.CharIndexOfByte(cuts[i].to));
        ExecuteAction(new DeleteRangeCommand(m_caret, from, to));
    }
    EndEdit();
    return true;
}
