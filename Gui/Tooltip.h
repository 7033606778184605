#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Widget.h"

// The multi-line text box the context shows under the pointer; lines are split at CR LF and
// drawn with colour codes on. It draws the skin frame "tooltip", or a plain box in the
// context's tooltip colours without it. The text is a key (Widget::LookUpText).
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
