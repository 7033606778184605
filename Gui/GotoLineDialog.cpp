/*
 * Builds a small modal form around one edit field and turns the field's text into a line number.
 * Both field handlers close the dialog through EndModal; the closing step then clears the focus,
 * detaches the dialog from the root and tells the owner. Detaching can drop the last outside
 * reference, so the handlers and the closing step hold one themselves.
 */
#include "Gui/GotoLineDialog.h"

#include "Core/Ascii.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/Layout.h"

GotoLineDialog::GotoLineDialog(GuiContext* context) : Dialog(context) {
    SetTitle(String("Goto line:"));
    SetStyle(kResizable | kMovable);
    m_layout = new VertLayout(nullptr, 4, 4);
    GetBody()->AddChild(m_layout, -1, 0.0f);
    HorzLayout* row = new HorzLayout(nullptr, 4, 4);
    m_layout->AddChild(row, -1, -24.0f);
    Label* label = new Label(nullptr);
    label->SetText("Line:");
    label->SetTextAlign(kAlignCentreX | kAlignCentreY);
    row->AddChild(label, -1, 1.0f);
    m_edit = new Edit(nullptr);
    // OnModalEnd takes the focus from the field; a commit on that loss would report a line after
    // Escape too.
    m_edit->SetCommitOnFocusLoss(false);
    row->AddChild(m_edit, -1, 8.0f);
    m_layout->AddChild(new Widget(nullptr), -1, -10.0f);

    m_edit->onCommit = [this](Widget*) {
        RefPtr<GotoLineDialog> keep(this);
        // Closing comes first, so onLine runs with the dialog already out of the tree; keep leaves
        // m_edit readable.
        EndModal();
        i32 line = 0;
        if (ParseLineNumber(m_edit->GetText(), &line) && onLine)
            onLine(line);
    };
    m_edit->onEscape = [this](Widget*) {
        RefPtr<GotoLineDialog> keep(this);
        EndModal();
    };
    SetVisible(false);
}

GotoLineDialog::~GotoLineDialog() = default;

void GotoLineDialog::SetSize(i32 w, i32 h) {
    Dialog::SetSize(w, h);
    Rect body = GetBody()->GetOffsetRect();
    m_layout->SetSize(body.w, body.h);
    m_layout->Arrange();
}

void GotoLineDialog::ShowModal() {
    SetVisible(true);
    Widget::ShowModal();
    m_edit->SetFocus();
}

void GotoLineDialog::OnModalEnd() {
    Widget::OnModalEnd();
    RefPtr<GotoLineDialog> keep(this);
    if (m_edit->HasFocus())
        m_edit->ClearFocus();
    if (GuiContext* context = GetContext()) {
        if (Widget* root = context->GetRoot())
            root->RemoveChild(this);
    }
    SetVisible(false);
    if (onClosed)
        onClosed();
}

bool GotoLineDialog::ParseLineNumber(const String& text, i32* out) {
    const char* p = text.CStr();
    const char* end = p + text.Length();
    while (p < end && u8(*p) <= 32)
        ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    if (p == end || !Ascii::IsDigit(*p))
        return false;
    i64 value = 0;
    while (p < end && Ascii::IsDigit(*p)) {
        value = value * 10 + (*p++ - '0');
        // Tested per digit, so value stops long before i64 could overflow; 2147483648 passes here
        // for the sake of -2147483648.
        if (value > 0x80000000ll)
            return false;
    }
    while (p < end && u8(*p) <= 32)
        ++p;
    if (p != end)
        return false;
    if (negative)
        value = -value;
    // Turns away +2147483648, while -2147483648 is negative by now and fits.
    if (value > 0x7fffffffll)
        return false;
    *out = i32(value);
    return true;
}
