/*
 * Draws a box, an optional mark and a text beside it, and flips its state on a click. The text
 * goes through the language lookup into the display text, which Measure and Draw size with the
 * same line height. A click needs a press that took the capture and a release over the widget;
 * SetChecked changes the state without calling onChange.
 */
#include "Gui/CheckBox.h"

#include "Gui/FrameDraw.h"
#include "Gui/GuiContext.h"
#include "Gui/Rounding.h"
#include "Gui/WidgetText.h"
#include "Render/CommandBuffer.h"
#include "Render/TextRenderer.h"

CheckBox::CheckBox(GuiContext* context) : Widget(context) {}

bool CheckBox::SetChecked(bool checked) {
    bool old = m_checked != 0;
    m_checked = checked ? 1 : 0;
    return old;
}

void CheckBox::SetText(const String& text) {
    m_text = text;
    RefreshText();
}

void CheckBox::SetText(const char* text) { SetText(String(text ? text : "")); }

void CheckBox::SetTextColor(u32 colour) {
    m_color = colour;
    RequestRedraw();
}

void CheckBox::RefreshText() {
    LookUpText(&m_displayText, m_text);
    InvalidateLayout();
}

Rect CheckBox::Measure() {
    GuiContext* context = GetContext();
    const TextRenderer* font = context ? context->GetDefaultFont() : nullptr;
    i32 lh = WidgetText::LineHeight(font);
    // The box takes a square as high as the line, and 2 pixels part it from the text.
    return Rect{0, 0, WidgetText::Width(font, m_displayText) + lh + 2, lh};
}

void CheckBox::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context)
        return;
    // Disabled wins in choosing the record, but the mark below still follows m_checked.
    i32 state = (m_flags & kDisabled) ? GuiStyles::kCheckDisabled : m_checked ? GuiStyles::kCheckChecked
                                                                              : GuiStyles::kCheckNormal;
    const GuiStyleRecord& record = context->GetStyles().checkBox[state];
    u32 colour = WidgetText::HasOwnColour(m_color) ? m_color : record.colours[0];
    // Alpha sits in the top byte and is kept: 0xff0000ff becomes 0xff808080.
    if (m_flags & kDisabled)
        colour = (colour & 0xff000000u) | 0x00808080u;
    TextRenderer* font = context->GetTextRenderer(record.name);
    if (!font)
        font = record.font;
    if (font)
        font->SetColor(&colour);

    Rect r = GetScreenRect();
    i32 tw = WidgetText::Width(font, m_displayText);
    i32 lh = WidgetText::LineHeight(font);
    f32 x = f32(r.x);
    f32 y = f32(r.y);
    if (m_flags & kAlignCentreX)
        x += f32((r.w - (tw + lh) - 2) / 2);
    if (m_flags & kAlignCentreY)
        y += f32((r.h - lh) / 2);

    context->UseColourProgram();
    // The box is inset by 2 pixels on every side of its square, hence the size lh - 4.
    i32 bx = RoundToPixel(x + 2.0f);
    i32 by = RoundToPixel(y + 2.0f);
    DrawRectOutline(buffer, Rect{bx, by, lh - 4, lh - 4}, colour);
    if (m_checked) {
        // The mark is laid out on a 16-unit grid: a line height of 20 gives a box of 16 and u = 1,
        // a height of 36 gives u = 2.
        f32 u = f32(lh - 4) / 16.0f;
        // Two quads, the short and the long stroke, meeting along the edge from (6, 9) to (6, 13).
        static const f32 kMark[2][4][2] = {{{4, 7}, {6, 9}, {6, 13}, {2, 9}}, {{6, 13}, {6, 9}, {12, 3}, {14, 5}}};
        for (i32 s = 0; s < 2; ++s) {
            u8* memory = static_cast<u8*>(buffer->AllocPrimitive(CommandBufferBase::kTriangleFan, 4, 32));
            // Without room in the buffer the rest of the mark is left out; the text is still
            // drawn.
            if (!memory)
                break;
            for (i32 i = 0; i < 4; ++i)
                WriteGuiVertex(memory + i * 32, f32(bx) + kMark[s][i][0] * u, f32(by) + kMark[s][i][1] * u, colour, 0,
                               0);
            buffer->EndPrimitive();
        }
    }
    WidgetText::Draw(context, buffer, font, m_displayText, i32(x) + lh + 2, i32(y));
}

void CheckBox::OnMouseButton(u32 button, bool pressed) {
    Widget::OnMouseButton(button, pressed);
    if (button != 1 || (m_flags & kDisabled))
        return;
    if (pressed) {
        SetCapture(false);
        return;
    }
    bool captured = HasCapture();
    ReleaseCapture();
    if (!captured || !(m_flags & kHover))
        return;
    // The handler may release this widget, and RequestRedraw still needs it afterwards.
    RefPtr<Widget> hold(this);
    // Flipped before the call, so a handler that asks IsChecked sees the new state.
    m_checked = m_checked ? 0 : 1;
    onChange(this, m_checked != 0);
    RequestRedraw();
}

void CheckBox::OnMouseEnter() { Widget::OnMouseEnter(); }
