#pragma once

#include "Core/Delegate.h"
#include "Core/String.h"
#include "Gui/Dialog.h"

class Edit;
class VertLayout;

// The small modal dialog that asks for a line number: "Line:" and one edit field. Enter
// closes it and reports the number through onLine when the text is a signed decimal
// number (blanks around it allowed); any other text closes it without a report. Escape
// closes it without a report. Closing takes it out of the widget tree.
class GotoLineDialog : public Dialog {
public:
    explicit GotoLineDialog(GuiContext* context);
    ~GotoLineDialog() override;

    void SetSize(i32 w, i32 h) override;
    void ShowModal() override;
    void OnModalEnd() override;

    Edit* GetEdit() const { return m_edit; }
    // The number in text, or false: decimal digits with an optional sign, blanks before
    // and after, within the range of i32.
    static bool ParseLineNumber(const String& text, i32* out);

    Delegate<void(i32)> onLine;
    // After every closing, reported or not (the owner takes the focus back).
    Delegate<void()> onClosed;

private:
    VertLayout* m_layout = nullptr;
    Edit* m_edit = nullptr;
};
