/*
 * Runs the editor's whole-line and format commands on the document. A command closes the open
 * typing group, hands the document to a TextLineOps function and finishes with EditTail. When that
 * function refuses, the reason goes to ReportRefusal and the command returns early, so EditTail
 * follows accepted edits only.
 */
#include "Gui/CodeEdit/CodeEdit.h"
#include "Text/TextLineOps.h"

// Whole-line and format commands: the text work is TextLineOps' (on the document and its
// edit point, the widget's caret); the widget ends with the common edit tail.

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
    CloseTypingGroup();
    TextLineOps::SetEncoding(m_doc, encoding);
    EditTail();
}

void CodeEdit::SetLineEndModeUndoable(u32 mode) {
    if (mode == m_doc.GetLineEndMode())
        return;
    CloseTypingGroup();
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    if (!TextLineOps::SetLineEndMode(m_doc, mode, &why)) {
        ReportRefusal(why, "change the line ends");
        return;
    }
    EditTail();
}

void CodeEdit::RemoveBlankLines() {
    CloseTypingGroup();
    i32 first = 0;
    i32 last = 0;
    if (!SelectedLineRange(&first, &last))
        return;
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    i32 removed = TextLineOps::RemoveBlankLines(m_doc, first, last, &why);
    if (why != TextDocument::Refusal::kNone) {
        ReportRefusal(why, "remove blank lines");
        return;
    }
    EditTail();
    // Positions taken before the removal may now name other text or lines past the end.
    ClearSelection();
    if (OnStatus)
        OnStatus(String::FromFormat("%d blank lines removed", removed));
}

i32 CodeEdit::Tabify() {
    CloseTypingGroup();
    i32 first = 0;
    i32 last = Lines().Count() - 1;
    // Without a selection the whole document is tabified; a selection that gives no valid range
    // changes nothing.
    if (HasSelection() && !SelectedLineRange(&first, &last))
        return 0;
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    i32 changed = TextLineOps::Tabify(m_doc, first, last, m_tabSize, &why);
    if (why != TextDocument::Refusal::kNone) {
        ReportRefusal(why, "tabify");
        return 0;
    }
    EditTail();
    if (OnStatus)
        OnStatus(String::FromFormat("%d lines tabified", changed));
    return changed;
}

bool CodeEdit::TrimTrailingBlanks() {
    CloseTypingGroup();
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    if (!TextLineOps::TrimTrailingBlanks(m_doc, &why)) {
        ReportRefusal(why, "trim trailing blanks");
        return false;
    }
    EditTail();
    return true;
}

bool CodeEdit::TightenBrackets() {
    CloseTypingGroup();
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    if (!TextLineOps::TightenBrackets(m_doc, m_highlighting, &why)) {
        ReportRefusal(why, "tighten brackets");
        return false;
    }
    EditTail();
    return true;
}
