#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/FindReplacePanel.h"
#include "Gui/GotoLineDialog.h"
#include "Gui/GuiContext.h"

// Sections: FindNext; Find; the tools' dialogs. The matching itself is TextSearch's.

// ---- FindNext ----

bool CodeEdit::FindNext(bool backwards, bool continuing) {
    const FindRequest& search = m_search.GetRequest();
    if (backwards && search.regex)
        return false;
    m_search.ClearError();
    // Only a selected match is replaced: a selection the user made stays as it is.
    if (HasSelection() && search.replace && !HasFlags(kReadOnly) &&
        (continuing || m_search.IsMatch(m_selStart, m_selEnd)) && !ReplaceSelection(continuing))
        return false;

    // A backward search looks before the selected match, not at it again.
    TextPos from = m_caret;
    if (backwards && HasSelection() && m_selStart.line == m_caret.line)
        from.ch = m_selStart.ch;
    ClearSelection();
    RequestRedraw();
    TextMatch match;
    if (m_search.FindFrom(from, backwards, &match) != TextSearch::Outcome::kFound)
        return false;
    SetSelection(match.start, match.end);
    m_selInclusive = match.bytes == 0 ? 1 : 0;
    m_caret = match.end;
    m_caret.lineOffset = 0;
    ClampCaret(true);
    m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
    return true;
}

bool CodeEdit::ReplaceSelection(bool continuing) {
    TextPos start = m_selStart;
    TextPos end = m_selEnd;
    TextPos caret = m_caret;
    if (!continuing)
        BeginEdit();
    m_caret = start;
    m_caret.lineOffset = 0;
    const TextDocument::Refusal why = m_search.Replace(start, end);
    if (why != TextDocument::Refusal::kNone) {
        m_caret = caret;
        if (!continuing)
            m_doc.EndEdit();
        ReportRefusal(why, "replace");
        return false;
    }
    ClearSelection();
    if (!continuing)
        EndEdit("replace");
    return true;
}

// ---- Find ----

void CodeEdit::Find(const FindRequest& request) {
    String compileError;
    if (!m_search.SetRequest(request, &compileError)) {
        ReportFindError(compileError);
        return;
    }
    FindRequest& search = m_search.Request();
    bool oneRun = search.count || search.replaceAll;
    if (search.inSelection && HasSelection() && oneRun)
        m_search.SetRange(m_selStart, m_selEnd);
    else
        search.inSelection = 0;

    // The one-run bytes are used once here; F3 afterwards only searches (and replaces).
    bool count = search.count != 0;
    bool replaceAll = search.replaceAll != 0;
    bool filter = search.filter != 0;
    search.count = 0;
    search.replaceAll = 0;
    search.filter = 0;

    if (!count && !replaceAll) {
        bool found = FindNext(false, false);
        if (!found && !GetFindError().IsEmpty())
            ReportFindError(GetFindError());
        return;
    }

    // A read-only text is never replaced, and no replacement is reported for it.
    if (replaceAll && HasFlags(kReadOnly)) {
        if (OnStatus)
            OnStatus(String("0 occurrences replaced"));
        return;
    }
    const TextPos selStart = m_selStart;
    const TextPos selEnd = m_selEnd;
    const u32 selInclusive = m_selInclusive;
    ClearSelection();
    if (replaceAll)
        CloseTypingGroup();
    TextPos remembered = m_caret;
    if (search.inSelection) {
        m_caret = m_search.GetRangeStart();
    } else {
        m_caret = TextPos();
        m_caret.column = -1;
    }
    m_caret.lineOffset = 0;

    bool replace = search.replace != 0;
    search.replace = replaceAll ? 1 : 0;
    i32 matches = 0;
    Array<i32> matchedLines;
    TextDocument::Refusal refused = TextDocument::Refusal::kNone;
    BeginEdit();
    if (replaceAll) {
        // One pass and one command: what the steps would replace, without a step each.
        matches = m_search.ReplaceAll(m_caret, &refused);
    } else if (!search.regex) {
        // Non-empty matches, none replaced: no need to step the caret through them.
        matches = m_search.CountPlainMatches(filter ? &matchedLines : nullptr);
        ClearSelection();
        m_search.ForgetEmptyMatch();
        RequestRedraw();
    } else {
        while (FindNext(false, true)) {
            ++matches;
            i32 line = m_selStart.line;
            if (filter && (matchedLines.Count() == 0 || matchedLines[matchedLines.Count() - 1] != line))
                matchedLines.PushBack(line);
        }
    }
    m_doc.EndEdit();
    search.replace = replace ? 1 : 0;
    if (refused != TextDocument::Refusal::kNone) {
        // Nothing was replaced: the view is left as the request found it.
        m_caret = remembered;
        m_selStart = selStart;
        m_selEnd = selEnd;
        m_selInclusive = selInclusive;
        ClampCaret(false);
        ReportRefusal(refused, "replace all");
        return;
    }
    const i32 replaced = replaceAll ? matches : 0;

    if (count || matches == 0)
        m_caret = remembered;
    if (!GetFindError().IsEmpty()) {
        ClampCaret(false);
        if (replaceAll && replaced > 0)
            EditTail();
        ReportFindError(GetFindError());
        return;
    }

    if (filter && OnFilterResult)
        OnFilterResult(m_search.FilterLines(matchedLines));
    if (OnStatus)
        OnStatus(String::FromFormat("%d occurrences %s", matches, count ? "found" : "replaced"));
    ClampCaret(false);
    if (replaceAll && replaced > 0)
        EditTail();
}

void CodeEdit::ReportFindError(const String& message) {
    if (OnStatus)
        OnStatus(message);
    // A search started from the panel shows its failure there, with the panel open again.
    if (m_findPanel && m_findPanelSearching) {
        OpenFindPanel(m_search.GetRequest().replace != 0);
        m_findPanel->SetStatus(message);
    }
}

// ---- The tools' dialogs ----

namespace {

// Centres a dialog on the owner inside the root, adds it on top and shows it modally.
void PlaceDialog(const Widget& owner, Widget* dialog, i32 w, i32 h) {
    GuiContext* context = owner.GetContext();
    Widget* root = context ? context->GetRoot() : nullptr;
    if (!root)
        return;
    root->AddChild(dialog);
    dialog->SetSize(w, h);
    Rect area = owner.GetScreenRect();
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

}  // namespace

void CodeEdit::OpenFindPanel(bool replace) {
    FindReplacePanel* panel = m_findPanel.Get();
    panel->SetReplaceMode(replace);
    panel->SetFilterVisible(bool(OnFilterResult));
    panel->SetInSelection(HasSelection() && (replace || m_findInSelectionDefault));
    // Each row's label gets a ninth of the row: wide enough for "Replace:" whole in the
    // editor's 8-pixel font.
    PlaceDialog(*this, panel, 640, 260);
}

// Wide enough for the label, a ninth of the row, to show "Line:" whole in the 8-pixel font.
void CodeEdit::OpenGotoDialog() { PlaceDialog(*this, m_gotoDialog.Get(), 420, 128); }
