/*
 * Turns a text key into lines, then measures and draws them as a box. SetText and the language
 * refresh both end in RefreshText, which looks the key up and rebuilds the lines that
 * MeasureContent and Draw only read. Those two take insets and font from the same helpers, so that
 * the measured box fits the drawn text.
 */
#include "Gui/Tooltip.h"

#include "Gui/FrameDraw.h"
#include "Gui/GuiContext.h"
#include "Gui/WidgetText.h"
#include "Render/CommandBufferBase.h"
#include "Render/TextRenderer.h"

namespace {

struct Insets {
    i32 l, t, r, b;
    bool frame;
};

Insets TooltipInsets(GuiContext* context) {
    // The frame's clip offsets serve as insets, in the order left, top, right, bottom. Without a
    // frame the plain box uses 2 on each side.
    const Skin::FrameDef* frame = context->FindFrame(context->GetStyleName(GuiStyle::kTooltip));
    if (!frame)
        return Insets{2, 2, 2, 2, false};
    return Insets{frame->clipOffsets[0], frame->clipOffsets[1], frame->clipOffsets[2], frame->clipOffsets[3], true};
}

// Tries the widget's own style, then the skin's tooltip style. May return null; callers then turn
// to the context's default font.
TextRenderer* TooltipFont(GuiContext* context, const String& style) {
    TextRenderer* font = style.IsEmpty() ? nullptr : context->GetTextRenderer(style);
    if (!font)
        font = context->GetTextRenderer(context->GetStyleName(GuiStyle::kTooltip));
    return font;
}

}  // namespace

Tooltip::Tooltip(GuiContext* context) : Widget(context) {}

void Tooltip::SetText(const String& text) {
    if (m_text == text)
        return;
    m_text = text;
    RefreshText();
}

void Tooltip::SetStyle(const String& style) {
    m_style = style;
    InvalidateLayout();
}

void Tooltip::RefreshText() {
    LookUpText(&m_displayText, m_text);
    m_lines.Clear();
    const char* p = m_displayText.CStr();
    const char* end = p + m_displayText.Length();
    while (true) {
        const char* stop = p;
        // Only the pair CR LF ends a line; a lone CR or LF stays in it. "a\r\n" gives two lines,
        // the second empty.
        while (stop < end && !(stop + 1 < end && stop[0] == '\r' && stop[1] == '\n'))
            ++stop;
        String line = String::FromRange(p, stop);
        line.TrimRight();
        m_lines.PushBack(static_cast<String&&>(line));
        if (stop >= end)
            break;
        p = stop + 2;
    }
    // The loop yields one empty line for an empty text, which would add a line's height to the
    // box.
    if (m_displayText.IsEmpty())
        m_lines.Clear();
    InvalidateLayout();
}

Rect Tooltip::MeasureContent() {
    GuiContext* context = GetContext();
    if (!context)
        return Rect{0, 0, 0, 0};
    Insets in = TooltipInsets(context);
    TextRenderer* font = TooltipFont(context, m_style);
    if (!font)
        font = context->GetDefaultFont();
    // Switched on as in Draw, so that both treat the codes alike, then restored because the font
    // is shared.
    bool codes = font ? font->SetColorCodes(true) : false;
    i32 width = in.l + in.r;
    for (const String& line : m_lines) {
        i32 w = WidgetText::Width(font, line) + in.l + in.r;
        if (w > width)
            width = w;
    }
    if (font)
        font->SetColorCodes(codes);
    i32 height = in.t + in.b + m_lines.Count() * WidgetText::LineHeight(font);
    return Rect{0, 0, width + 6, height + 4};
}

void Tooltip::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context)
        return;
    const GuiStyleRecord& record = context->GetStyles().tooltip;
    Rect r = GetScreenRect();
    Insets in = TooltipInsets(context);
    if (in.frame) {
        context->UseTexturedProgram();
        context->DrawFrame(context->GetStyleName(GuiStyle::kTooltip), r, m_flags & kEdgeMask);
    } else {
        context->UseColourProgram();
        // One pixel is left on each side for the outline; a box under 3 pixels gets no fill.
        Rect inner{r.x + 1, r.y + 1, r.w - 2, r.h - 2};
        if (inner.w >= 1 && inner.h >= 1)
            buffer->FillRect(inner, &record.colours[1], nullptr, nullptr);
        DrawRectOutline(buffer, r, record.colours[2]);
    }
    TextRenderer* font = TooltipFont(context, m_style);
    if (!font) {
        font = context->GetDefaultFont();
        if (!font)
            return;
        // Only the fallback font is given the tooltip colour; fonts found by style keep theirs.
        font->SetColor(&record.colours[0]);
    }
    bool codes = font->SetColorCodes(true);
    i32 x = in.frame ? r.x + in.l + 3 : r.x + 5;
    i32 y = in.frame ? r.y + in.t + 2 : r.y + 4;
    for (const String& line : m_lines) {
        WidgetText::Draw(context, buffer, font, line, x, y);
        y += WidgetText::LineHeight(font);
    }
    font->SetColorCodes(codes);
}
