#pragma once

#include "Core/Delegate.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Widget.h"

// A push button with a text and optional skin images; onClick fires on a left release while
// the pointer is still over it, after a press on it. It draws the skin frame and font of its
// state (pushed, disabled, over, normal) and falls back to the context's button records when
// the skin lacks them. The text is a key: RefreshText shows what the context's language
// table holds for it (Widget::LookUpText).
class Button : public Widget {
public:
    explicit Button(GuiContext* context);

    void SetText(const String& text);
    void SetText(const char* text);
    void SetStyle(const String& style);
    void SetIcon(u32 icon) { m_icon = icon; }
    void SetPushedIcon(u32 icon) { m_pushedIcon = icon; }
    const String& GetText() const { return m_text; }
    const String& GetDisplayText() const { return m_displayText; }

    Rect Measure() override;
    void Draw(CommandBufferBase* buffer) override;
    void OnMouseButton(u32 button, bool pressed) override;
    void OnMouseEnter() override;
    void RefreshText() override;

    Delegate<void(Widget*)> onClick;

protected:
    // State index into the context's button records: 2 pushed, 1 disabled, 3 over, else 0.
    i32 DrawState() const;

    String m_style;
    String m_text;
    String m_displayText;
    u32 m_frameFlags = 0;
    u32 m_icon = ~0u;
    u32 m_pushedIcon = ~0u;
};
