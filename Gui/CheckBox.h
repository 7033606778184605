#pragma once

#include "Core/Delegate.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Widget.h"

// A toggle drawn as a box with a check mark and a text; onChange fires with the new state
// when a left release lands on it. A disabled check box ignores clicks and draws in grey. A
// colour word (bytes R, G, B, A) with alpha 0 means "the style's colour". The text is a key
// (Widget::LookUpText).
class CheckBox : public Widget {
public:
    explicit CheckBox(GuiContext* context);

    // Stores only: no notification. Returns the previous state.
    bool SetChecked(bool checked);
    bool IsChecked() const { return m_checked != 0; }
    void SetText(const String& text);
    void SetText(const char* text);
    void SetTextColor(u32 colour);

    Rect Measure() override;
    void Draw(CommandBufferBase* buffer) override;
    void OnMouseButton(u32 button, bool pressed) override;
    void OnMouseEnter() override;
    void RefreshText() override;

    Delegate<void(Widget*, bool)> onChange;

protected:
    String m_text;
    String m_displayText;
    u32 m_color = 0;
    u8 m_checked = 0;
};
