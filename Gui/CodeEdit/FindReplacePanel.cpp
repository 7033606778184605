/*
 * Builds the panel's widget tree once in the constructor and keeps one FindRequest, m_request, as
 * its live state. The check boxes write straight into that request and the buttons set one-run
 * bytes in it, so Submit only has to copy it and add the texts. Submit and Cancel both end the
 * modal state first and call onSearch last, with a local copy of the request. Replace mode and the
 * wish for a filter together decide which rows and buttons show, and each change of either
 * arranges the layout again.
 */
#include "Gui/CodeEdit/FindReplacePanel.h"

#include "Core/StringBuffer.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/Layout.h"
#include "Text/Regex.h"

namespace {

constexpr u32 kTextColour = 0xff000000u;
constexpr u32 kStatusColour = 0xff202080u;

// An empty container that only takes up room between rows. Callers pass a negative size, the same
// form the rows use for their heights.
Widget* Spacer(Widget* parent, f32 size) {
    Widget* w = new Widget(nullptr);
    w->AddFlags(Widget::kContainer);
    parent->AddChild(w, -1, size);
    return w;
}

HorzLayout* Row(Widget* parent, i32 spacing, f32 size) {
    HorzLayout* row = new HorzLayout(nullptr, spacing, spacing);
    parent->AddChild(row, -1, size);
    return row;
}

}  // namespace

FindReplacePanel::FindReplacePanel(GuiContext* context) : Dialog(context) {
    SetTitle(String("Find text:"));
    SetStyle(kResizable | kMovable);
    m_root = new VertLayout(nullptr, 4, 4);
    GetBody()->AddChild(m_root, -1, 0.0f);

    HorzLayout* findRow = Row(m_root, 4, -24.0f);
    Label* findLabel = new Label(nullptr);
    findLabel->SetText("Find:");
    findLabel->SetTextAlign(kAlignCentreX | kAlignCentreY);
    findLabel->SetColor(kTextColour);
    findRow->AddChild(findLabel, -1, 1.0f);
    m_findEdit = new Edit(nullptr);
    // Losing the focus must not commit, because onCommit runs Submit: a click on a check box would
    // otherwise start a search, and OnModalEnd takes the focus away itself.
    m_findEdit->SetCommitOnFocusLoss(false);
    findRow->AddChild(m_findEdit, -1, 8.0f);
    Spacer(m_root, -10.0f);

    m_replaceRow = Row(m_root, 4, -24.0f);
    Label* replaceLabel = new Label(nullptr);
    replaceLabel->SetText("Replace:");
    replaceLabel->SetTextAlign(kAlignCentreX | kAlignCentreY);
    replaceLabel->SetColor(kTextColour);
    m_replaceRow->AddChild(replaceLabel, -1, 1.0f);
    m_replaceEdit = new Edit(nullptr);
    m_replaceEdit->SetCommitOnFocusLoss(false);
    m_replaceRow->AddChild(m_replaceEdit, -1, 8.0f);
    Spacer(m_root, -10.0f);

    HorzLayout* options = Row(m_root, 0, 1.0f);
    VertLayout* left = new VertLayout(nullptr, 0, 0);
    options->AddChild(left, -1, 1.0f);
    m_rightColumn = new VertLayout(nullptr, 0, 0);
    options->AddChild(m_rightColumn, -1, 1.0f);
    static const char* const kLeftNames[4] = {"Match case", "Whole word", "Regular expression", "Escape sequences"};
    // These four boxes fill slots 0 to 3 of m_options; slots 4 and 5 are made below for the right
    // column. The slot order must match the table of request bytes further down.
    for (i32 i = 0; i < 4; ++i) {
        HorzLayout* row = Row(left, 4, -24.0f);
        CheckBox* box = new CheckBox(nullptr);
        box->SetText(kLeftNames[i]);
        box->SetTextColor(kTextColour);
        row->AddChild(box, -1, 1.0f);
        m_options[i] = box;
    }
    m_options[4] = new CheckBox(nullptr);
    m_options[4]->SetText("In selection");
    m_options[4]->SetTextColor(kTextColour);
    m_rightColumn->AddChild(m_options[4], -1, -24.0f);
    m_actionButton = new Button(nullptr);
    m_actionButton->SetText("Replace all");
    m_rightColumn->AddChild(m_actionButton, -1, -24.0f);
    Spacer(m_rightColumn, -4.0f);
    m_filterButton = new Button(nullptr);
    m_filterButton->SetText("Filter");
    // Stays hidden until SetFilterVisible asks for it outside replace mode; the invert box follows
    // the same rule.
    m_filterButton->SetVisible(false);
    m_rightColumn->AddChild(m_filterButton, -1, -24.0f);
    Spacer(m_rightColumn, -4.0f);
    m_options[5] = new CheckBox(nullptr);
    m_options[5]->SetText("Invert filter");
    m_options[5]->SetTextColor(kTextColour);
    m_options[5]->SetVisible(false);
    m_rightColumn->AddChild(m_options[5], -1, -24.0f);

    HorzLayout* statusRow = Row(m_root, 4, -24.0f);
    m_status = new Label(nullptr);
    m_status->SetColor(kStatusColour);
    statusRow->AddChild(m_status, -1, 0.0f);

    // Entry i names the request byte that m_options[i] controls: index 2 ties "Regular expression"
    // to FindRequest::regex. Reordering one side without the other makes a box switch the wrong
    // option.
    u8 FindRequest::*const bytes[6] = {&FindRequest::matchCase, &FindRequest::wholeWord, &FindRequest::regex,
                                      &FindRequest::escapes,   &FindRequest::inSelection, &FindRequest::invertFilter};
    for (i32 i = 0; i < 6; ++i) {
        // A local copy for the lambda to capture by value, since the table is gone once the
        // constructor returns.
        u8 FindRequest::*byte = bytes[i];
        m_options[i]->onChange = [this, byte](Widget*, bool on) { m_request.*byte = on ? 1 : 0; };
    }
    m_actionButton->onClick = [this](Widget*) {
        // The mode is read at the click, so one handler serves both captions of the button.
        if (m_request.replace)
            m_request.replaceAll = 1;
        else
            m_request.count = 1;
        Submit();
    };
    m_filterButton->onClick = [this](Widget*) {
        // Set before Submit, which copies m_request into the request it sends.
        m_request.filter = 1;
        Submit();
    };
    m_findEdit->onCommit = [this](Widget*) { Submit(); };
    m_replaceEdit->onCommit = [this](Widget*) { Submit(); };
    m_findEdit->onEscape = [this](Widget*) { Cancel(); };
    m_replaceEdit->onEscape = [this](Widget*) { Cancel(); };
    // Must come after all widgets exist: it reaches the replace row, both buttons, the invert box
    // and m_root.
    SetReplaceMode(false);
    SetVisible(false);
}

FindReplacePanel::~FindReplacePanel() = default;

void FindReplacePanel::Relayout() {
    m_root->Arrange();
    InvalidateLayout();
}

// The mode lives in m_request.replace, where the action button, SetFilterVisible and Submit read
// it.
void FindReplacePanel::SetReplaceMode(bool on) {
    m_request.replace = on ? 1 : 0;
    // Dropped first so that leaving replace mode also removes the jump to a field that is then
    // hidden.
    m_findEdit->onTab.Reset();
    if (on)
        m_findEdit->onTab = [this](Widget*) { m_replaceEdit->SetFocus(); };
    m_actionButton->SetText(on ? "Replace all" : "Count");
    m_replaceRow->SetVisible(on);
    // Applies the remembered wish under the new mode: a filter wanted before replace mode is
    // hidden during it and returns afterwards.
    SetFilterVisible(m_filterWanted != 0);
}

// Stores the wish apart from what is shown, so replace mode can hide the filter without forgetting
// it.
void FindReplacePanel::SetFilterVisible(bool on) {
    m_filterWanted = on ? 1 : 0;
    bool show = on && !m_request.replace;
    m_filterButton->SetVisible(show);
    m_options[5]->SetVisible(show);
    Relayout();
}

// Writes the byte itself, so the request is right whether or not SetChecked fires onChange.
void FindReplacePanel::SetInSelection(bool on) {
    m_options[4]->SetChecked(on);
    m_request.inSelection = on ? 1 : 0;
}

void FindReplacePanel::SetStatus(const String& text) { m_status->SetText(text); }

const String& FindReplacePanel::GetStatus() const { return m_status->GetText(); }

// Only the status and the count byte are reset; texts, options and mode carry over from the last
// use.
void FindReplacePanel::ShowModal() {
    m_status->SetText("");
    m_request.count = 0;
    SetVisible(true);
    Widget::ShowModal();
    m_findEdit->SetFocus();
}

void FindReplacePanel::OnModalEnd() {
    Widget::OnModalEnd();
    // The focus is given up while the panel is still in the tree.
    if (m_findEdit->HasFocus())
        m_findEdit->ClearFocus();
    if (m_replaceEdit->HasFocus())
        m_replaceEdit->ClearFocus();
    // The panel is held by its owner: leaving the tree does not destroy it.
    RefPtr<FindReplacePanel> keep(this);
    if (GuiContext* context = GetContext()) {
        if (Widget* root = context->GetRoot())
            root->RemoveChild(this);
    }
    SetVisible(false);
    if (onClosed)
        onClosed();
}

// The base call comes first because it clamps the size and sizes the body, which the content then
// fills. For 300 x 200 the body gets 300 x 176, the title bar taking 24.
void FindReplacePanel::SetSize(i32 w, i32 h) {
    Dialog::SetSize(w, h);
    Rect body = GetBody()->GetOffsetRect();
    m_root->SetSize(body.w, body.h);
    m_root->Arrange();
}

void FindReplacePanel::Submit() {
    if (m_request.regex) {
        // A throwaway object that only tests the pattern. It compiles the raw field text, the same
        // text the request will carry, since a regular expression is not unescaped.
        Regex check;
        if (!check.Compile(StringView(m_findEdit->GetText()), "", 0)) {
            const char* message = check.TakeError();
            String status("regex error: ");
            status.AppendCString(message ? message : "");
            m_status->SetText(status);
            // A button's one-run byte is not kept for a later Enter.
            m_request.replaceAll = m_request.count = m_request.filter = 0;
            return;
        }
    }
    // The request is taken before the modal end: closing may drop the last outside reference.
    RefPtr<FindReplacePanel> keep(this);
    EndModal();
    // The panel is still held by keep, so m_request and the edits can be read after the modal end.
    FindRequest request = m_request;
    request.findText = m_findEdit->GetText();
    // A regular expression keeps its backslashes for the regex engine; the replacement text below
    // is unescaped in both cases.
    if (!request.regex && request.escapes)
        request.findText = Unescape(request.findText);
    // Outside replace mode the text is left empty even if the hidden field still holds some.
    request.replaceText = request.replace ? m_replaceEdit->GetText() : String();
    if (request.escapes)
        request.replaceText = Unescape(request.replaceText);
    // Replace all, count and filter act once per click; Enter afterwards only searches.
    m_request.replaceAll = m_request.count = m_request.filter = 0;
    if (onSearch)
        onSearch(request);
}

// Sends the current options with empty texts and no one-run bytes, and clears those bytes in
// m_request too, so a later Submit starts without them.
void FindReplacePanel::Cancel() {
    RefPtr<FindReplacePanel> keep(this);
    EndModal();
    FindRequest request = m_request;
    request.findText = String();
    request.replaceText = String();
    request.replaceAll = request.count = request.filter = 0;
    m_request.replaceAll = m_request.count = m_request.filter = 0;
    if (onSearch)
        onSearch(request);
}

// One pass with a single flag, marked, that remembers a pending backslash. For a\tb it emits a,
// code 9 and b; an unknown escape such as \q gives q, and a backslash at the very end gives
// nothing.
String FindReplacePanel::Unescape(const String& text) {
    if (text.IsEmpty())
        return text;
    StringBuffer out;
    bool marked = false;
    for (Utf8Iterator it = text.CharsBegin(); !it.IsEnd(); it.Next()) {
        i32 c = it.CodePoint();
        // The test of marked lets the second of two backslashes through as a literal one, so \\n
        // becomes a backslash and the letter n, not a line feed.
        if (!marked && c == '\\') {
            marked = true;
            continue;
        }
        if (marked) {
            marked = false;
            switch (c) {
                case 'a': c = 7; break;
                case 'b': c = 8; break;
                case 'n': c = 10; break;
                case 'r': c = 13; break;
                case 't': c = 9; break;
                case 'v': c = 11; break;
                default: break;
            }
        }
        out.AppendChar(c);
    }
    return String(out.View());
}
