#pragma once

#include "Core/Delegate.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Widget.h"

// A line of text; left and right clicks fire wherever the release happens. It draws with the
// skin font of its style, else with the context's label record. A colour word (bytes R, G,
// B, A) with alpha 0 means "the style's colour". The text is a key (Widget::LookUpText).
class Label : public Widget {
public:
    explicit Label(GuiContext* context);

    void SetText(const String& text);
    void SetText(const char* text);
    void SetColor(u32 colour);
    void SetStyle(const String& style);
    void SetColorCodes(bool on);
    const String& GetText() const { return m_text; }

    Rect Measure() override;
    void Draw(CommandBufferBase* buffer) override;
    void OnMouseButton(u32 button, bool pressed) override;
    void RefreshText() override;

    Delegate<void(Widget*)> onClick;
    Delegate<void(Widget*)> onRightClick;

protected:
    String m_style;
    String m_text;
    String m_displayText;
    u32 m_color = 0;
    u8 m_colorCodes = 0;
};
