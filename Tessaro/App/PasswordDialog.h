#pragma once

#include "Core/Delegate.h"
#include "Core/String.h"
#include "Gui/Dialog.h"

class Edit;
class Label;
class VertLayout;

// The modal dialog in which the master password is typed. Only Enter in the field accepts
// (losing the focus commits nothing); Escape cancels wherever the focus is. While the
// dialog is modal the field keeps the keyboard: a click on the title, the label or the body
// leaves the focus (and the half-typed entry) where it was, and focus taken elsewhere comes
// back to the field at the next event the dialog sees. With confirmation
// on, a non-empty entry must be typed a second time: onResult receives it only when the
// two agree, onMismatch runs when they differ. An empty entry is handed over at once (it
// clears the stored password). The dialog leaves the GUI when its modal state ends.
class PasswordDialog : public Dialog {
public:
    PasswordDialog();
    ~PasswordDialog() override;

    void SetConfirm(bool on) { m_confirm = on ? 1 : 0; }
    Edit* GetEdit() const { return m_edit; }
    bool IsRepeating() const { return m_repeating != 0; }

    // Escape closes; otherwise the field gets the focus back when it lost it.
    bool OnEvent(const InputEvent& event) override;
    void OnModalEnd() override;
    void SetSize(i32 w, i32 h) override;
    void ShowModal() override;

    Delegate<void(const String&)> onResult;
    Delegate<void()> onMismatch;
    // The modal state ended, whichever way.
    Delegate<void()> onEnd;

private:
    void Accept();
    void Close();

    VertLayout* m_layout = nullptr;
    Label* m_label = nullptr;
    Edit* m_edit = nullptr;
    String m_first;
    u8 m_confirm = 0;
    u8 m_repeating = 0;
};
