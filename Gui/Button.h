#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Widget.h"

// The simple leaf widgets. Each draws through its context's command buffer with the skin
// frame and font of its state and falls back to the context's default style records when
// the skin lacks them. Texts are keys: RefreshText looks them up in the context's language
// table. A colour word (bytes R, G, B, A) with alpha 0 means "the style's colour".

// A push button with a text and optional skin images; onClick fires on a left release while
// the pointer is still over it.
class Button : public Widget {
public:
    explicit Button(GuiContext* context);

    void SetText(const String& text);
    void SetText(const char* text);
    void SetStyle(const String& style);
    void SetIcon(u32 icon) { m_icon = icon; }
    void SetPushedIcon(u32 icon) { m_pushedIcon = icon; }
    void SetFrameFlags(u32 flags) { m_frameFlags = flags; }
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

// A line of text; left and right clicks fire wherever the release happens.
class Label : public Widget {
public:
    explicit Label(GuiContext* context);

    void SetText(const String& text);
    void SetText(const char* text);
    void SetColor(u32 colour);
    void SetStyle(const String& style);
    void SetColorCodes(bool on);
    const String& GetText() const { return m_text; }
    const String& GetDisplayText() const { return m_displayText; }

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

// A toggle drawn as a box with a check mark and a text; onChange fires with the new state
// when a left release lands on it. A disabled check box ignores clicks.
class CheckBox : public Widget {
public:
    explicit CheckBox(GuiContext* context);

    // Stores only: no notification. Returns the previous state.
    bool SetChecked(bool checked);
    bool IsChecked() const { return m_checked != 0; }
    void SetText(const String& text);
    void SetText(const char* text);
    void SetTextColor(u32 colour);
    const String& GetDisplayText() const { return m_displayText; }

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

// The multi-line text box the context shows under the pointer; lines are split at CR LF.
class Tooltip : public Widget {
public:
    explicit Tooltip(GuiContext* context);

    void SetText(const String& text);
    void SetStyle(const String& style);
    const String& GetText() const { return m_text; }
    const Array<String>& GetLines() const { return m_lines; }

    Rect MeasureContent() override;
    void Draw(CommandBufferBase* buffer) override;
    void RefreshText() override;

protected:
    String m_style;
    String m_text;
    Array<String> m_lines;
    String m_displayText;
};
