/*
 * Keeps the text it is given beside the display text looked up from it, and measures and draws the
 * display text. Changing the text runs the lookup and invalidates the layout, while colour, style
 * and colour codes only ask for a redraw. A press captures the mouse and the release fires the
 * click delegate.
 */
#include "Gui/Label.h"

#include "Gui/GuiContext.h"
#include "Gui/WidgetText.h"
#include "Render/TextRenderer.h"

Label::Label(GuiContext* context) : Widget(context) { SetClassName("Label"); }

void Label::SetText(const String& text) {
    if (m_text == text)
        return;
    m_text = text;
    RefreshText();
}

void Label::SetText(const char* text) { SetText(String(text ? text : "")); }

void Label::SetColor(u32 colour) {
    m_color = colour;
    RequestRedraw();
}

void Label::SetStyle(const String& style) {
    m_style = style;
    RequestRedraw();
}

void Label::SetColorCodes(bool on) {
    m_colorCodes = on ? 1 : 0;
    RequestRedraw();
}

void Label::RefreshText() {
    LookUpText(&m_displayText, m_text);
    InvalidateLayout();
}

Rect Label::Measure() {
    GuiContext* context = GetContext();
    const TextRenderer* font = context ? context->GetDefaultFont() : nullptr;
    return Rect{0, 0, WidgetText::Width(font, m_displayText), WidgetText::LineHeight(font)};
}

void Label::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context)
        return;
    const GuiStyleRecord& record = context->GetStyles().label[(m_flags & kDisabled) ? 1 : 0];
    // A font found by name keeps its own colour unless the label has one; the record's font is
    // always given a colour.
    TextRenderer* font = context->GetTextRenderer(m_style.IsEmpty() ? record.name : m_style);
    if (font) {
        if (WidgetText::HasOwnColour(m_color))
            font->SetColor(&m_color);
    } else {
        font = record.font;
        if (!font)
            return;
        font->SetColor(WidgetText::HasOwnColour(m_color) ? &m_color : &record.colours[0]);
    }
    Rect r = GetScreenRect();
    i32 tw = WidgetText::Width(font, m_displayText);
    i32 lh = WidgetText::LineHeight(font);
    i32 x = r.x;
    if (m_flags & kAlignCentreX)
        x += (r.w - tw) / 2;
    else if (m_flags & kAlignRight)
        x = r.x + r.w - tw;
    i32 y = r.y;
    if (m_flags & kAlignCentreY)
        y += (r.h - lh) / 2;
    // The font may serve other widgets, so the former colour code setting is put back after
    // drawing.
    bool codes = font->SetColorCodes(m_colorCodes != 0);
    WidgetText::Draw(context, buffer, font, m_displayText, x, y);
    font->SetColorCodes(codes);
}

void Label::OnMouseButton(u32 button, bool pressed) {
    Widget::OnMouseButton(button, pressed);
    if (button != 1 && button != 2)
        return;
    if (pressed) {
        SetCapture(false);
        return;
    }
    // Read before ReleaseCapture ends it: a release whose press was not captured here fires
    // nothing.
    bool captured = HasCapture();
    ReleaseCapture();
    if (!captured)
        return;
    // Keeps the label alive if a click handler drops the last other reference to it.
    RefPtr<Widget> hold(this);
    if (button == 1)
        onClick(this);
    else
        onRightClick(this);
}
