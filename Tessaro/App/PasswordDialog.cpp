/*
 * Builds a small password prompt from one row, a label and a field, and runs it as a modal
 * exchange. The field's commit leads to Accept, which either stores a first entry and asks again,
 * or ends the modal state with a result or a mismatch. Escape and the close delegate both lead to
 * Close, which reports no password. m_repeating is never reset, so one dialog object serves one
 * exchange.
 */
#include "Tessaro/App/PasswordDialog.h"

#include "Application/InputEvent.h"
#include "Application/KeyCodes.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/Layout.h"

namespace {

// A click on any of these leaves the focus with the widget that holds it.
void KeepFocusOnClick(Widget* widget, const Widget* except) {
    if (widget != except)
        widget->AddFlags(Widget::kKeepFocus);
    // The excepted widget is skipped itself, but its children are still visited and flagged.
    for (i32 i = 0; i < widget->GetChildCount(); ++i)
        KeepFocusOnClick(widget->GetChild(i), except);
}

}  // namespace

PasswordDialog::PasswordDialog() : Dialog(nullptr) {
    SetClassName("PasswordDialog");
    AddFlags(kDisposeOnClose);
    SetTitle(String("Change password:"));
    SetStyle(kResizable | kMovable);

    m_layout = new VertLayout(nullptr, 4, 4);
    GetBody()->AddChild(m_layout, -1, 0.0f);
    HorzLayout* row = new HorzLayout(nullptr, 4, 4);
    m_layout->AddChild(row, -1, -24.0f);
    m_label = new Label(nullptr);
    m_label->SetText("Password:");
    m_label->SetTextAlign(kAlignCentreX | kAlignCentreY);
    m_label->SetColor(0xFF000000u);
    row->AddChild(m_label, -1, 2.0f);
    m_edit = new Edit(nullptr);
    m_edit->SetPasswordMode(true);
    // A click elsewhere in the dialog must not hand over a half-typed password.
    m_edit->SetCommitOnFocusLoss(false);
    row->AddChild(m_edit, -1, 8.0f);

    PasswordDialog* self = this;
    m_edit->onCommit = [self](Widget*) { self->Accept(); };
    m_edit->onEscape = [self](Widget*) { self->Close(); };
    onClose = [self]() { self->Close(); };
    // Runs once the tree is complete, because widgets added later would not get the flag.
    KeepFocusOnClick(this, m_edit);
}

PasswordDialog::~PasswordDialog() { WipeString(m_first); }

void PasswordDialog::Accept() {
    // A commit arriving after the modal state has ended is ignored.
    if (!HasFlags(kModal))
        return;
    String text = m_edit->GetText();
    if (m_confirm && !text.IsEmpty() && !m_repeating) {
        m_first = text;
        WipeString(text);
        m_repeating = 1;
        m_edit->SetText(String());
        m_label->SetText("Repeat:");
        m_edit->SetFocus();
        return;
    }
    // An empty repeat counts as a mismatch: "abc" then "" gets here, since only a non-empty first
    // entry sets m_repeating.
    if (m_repeating && !(text == m_first)) {
        WipeString(text);
        WipeString(m_first);
        EndModal();
        onMismatch();
        return;
    }
    WipeString(m_first);
    m_edit->SetText(String());
    // The text is wiped once the delegate returns, so a receiver must take what it needs during
    // the call.
    onResult(text);
    WipeString(text);
    EndModal();
}

void PasswordDialog::Close() {
    WipeString(m_first);
    EndModal();
}

bool PasswordDialog::OnEvent(const InputEvent& event) {
    if (!HasFlags(kModal))
        return Dialog::OnEvent(event);
    // Escape (the key or its character) that reaches the dialog while it is up cancels,
    // whether or not the field had the focus.
    const bool escape = event.type == InputEvent::kKeyboard &&
                        ((event.keyboardKind == InputEvent::kKey && event.down && event.keyCode == u32(Input::kKeyEscape)) ||
                         (event.keyboardKind == InputEvent::kChar && event.codePoint == 27));
    if (escape) {
        Close();
        return true;
    }
    // Focus returns before the base class handles the event.
    if (!m_edit->HasFocus())
        m_edit->SetFocus();
    return Dialog::OnEvent(event);
}

void PasswordDialog::OnModalEnd() {
    Dialog::OnModalEnd();
    SetVisible(false);
    onEnd();
    // Closing comes last because the dialog is flagged kDisposeOnClose; use no member after it.
    if (GuiContext* context = GetContext())
        context->CloseWidget(this);
}

void PasswordDialog::SetSize(i32 w, i32 h) {
    Dialog::SetSize(w, h);
    // Read after the base class has resized, so that the layout gets the body's new size.
    Rect body = GetBody()->GetOffsetRect();
    m_layout->SetSize(body.w, body.h);
    m_layout->Arrange();
}

void PasswordDialog::ShowModal() {
    Dialog::ShowModal();
    m_edit->SetFocus();
}
