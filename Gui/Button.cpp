#include "Gui/Button.h"

#include <math.h>

#include "Gui/FrameDraw.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/CommandBufferBase.h"
#include "Render/TextRenderer.h"

namespace {

i32 TextWidth(const TextRenderer* font, const String& text) {
    return font ? font->GetTextWidth(StringView(text), 0, 1.0f) : 0;
}

i32 LineHeight(const TextRenderer* font) { return font ? font->GetLineHeight() : 0; }

bool HasAlpha(u32 colour) { return (colour >> 24) != 0; }

// The text the language table holds for the key, or the key itself.
void LookUp(const Widget* widget, const String& key, String* out) {
    LanguageTable* table = widget->GetLanguageTable();
    const String* value = table ? table->Find(key) : nullptr;
    *out = value ? *value : key;
}

void DrawTextAt(GuiContext* context, CommandBufferBase* buffer, TextRenderer* font, const String& text, i32 x, i32 y) {
    if (!font || text.IsEmpty())
        return;
    font->SetProjection(context->GetProjection());
    font->DrawText(buffer, StringView(text), Geom::Vec2(f32(x), f32(y)), Geom::Vec2(1.0f, 1.0f));
}

// Rounds half away from zero.
i32 Round(f32 v) { return i32(v < 0.0f ? v - 0.5f : v + 0.5f); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Button

Button::Button(GuiContext* context) : Widget(context) {
    SetClassName("Button");
    m_flags |= kAlignCentreX | kAlignCentreY;
}

void Button::SetText(const String& text) {
    m_text = text;
    RefreshText();
}

void Button::SetText(const char* text) { SetText(String(text ? text : "")); }

void Button::SetStyle(const String& style) {
    m_style = style;
    RequestRedraw();
}

void Button::RefreshText() {
    LookUp(this, m_text, &m_displayText);
    InvalidateLayout();
}

i32 Button::DrawState() const {
    if (m_flags & kPushed)
        return GuiStyles::kButtonPushedState;
    if (m_flags & kDisabled)
        return GuiStyles::kButtonDisabledState;
    if (m_flags & kHover)
        return GuiStyles::kButtonOverState;
    return GuiStyles::kButtonNormal;
}

Rect Button::Measure() {
    GuiContext* context = GetContext();
    if (!context)
        return Rect{0, 0, 0, 0};
    i32 state = (m_flags & kDisabled) ? 1 : (m_flags & kHover) ? 3 : 0;
    const TextRenderer* font = context->GetStyles().button[state].font;
    return Rect{0, 0, TextWidth(font, m_displayText) + TextWidth(font, String("W")) + 4, LineHeight(font) + 4};
}

void Button::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context)
        return;
    const GuiStyleRecord& record = context->GetStyles().button[DrawState()];
    String styleName;
    Translate(&styleName, record.name);
    Rect r = GetScreenRect();

    context->UseTexturedProgram();
    if (context->DrawFrame(styleName, r, m_flags & kEdgeMask)) {
        u32 icon = (m_flags & kPushed) ? m_pushedIcon : m_icon;
        Skin* skin = context->GetSkin();
        if (icon != ~0u && skin && i32(icon) >= 0 && i32(icon) < skin->Icons().Count()) {
            const Skin::IconDef& def = skin->Icons().ValueAt(i32(icon));
            Rect at{r.x + (r.w - def.piece.w) / 2, r.y + (r.h - def.piece.h) / 2, def.piece.w, def.piece.h};
            context->DrawImageRecord(def, at, false, true, 0.0f);
        }
    } else {
        context->UseColourProgram();
        u32 edgeA = record.colours[2];
        u32 edgeB = record.colours[3];
        DrawFrameRect(buffer, r, edgeA, edgeB, edgeA, edgeB, record.colours[1], m_frameFlags);
    }

    TextRenderer* font = context->GetTextRenderer(m_style.IsEmpty() ? styleName : m_style);
    if (!font) {
        font = record.font;
        if (font)
            font->SetColor(&record.colours[0]);
    }
    i32 tw = TextWidth(font, m_displayText);
    i32 lh = LineHeight(font);
    i32 x = (m_flags & kAlignCentreX) ? r.x + (r.w - tw) / 2 : r.x + 1;
    i32 y = (m_flags & kAlignCentreY) ? r.y + (r.h - lh) / 2 : r.y + 1;
    DrawTextAt(context, buffer, font, m_displayText, x, y);
}

void Button::OnMouseButton(u32 button, bool pressed) {
    Widget::OnMouseButton(button, pressed);
    if (button != 1)
        return;
    if (pressed) {
        SetCapture(false);
        return;
    }
    // A release counts only after a press on this button: one dragged in from elsewhere
    // is not a click.
    bool captured = HasCapture();
    ReleaseCapture();
    if (captured && (m_flags & kHover)) {
        RefPtr<Widget> hold(this);
        PlayStyleSound(GuiStyle::kButtonClick);
        onClick(this);
    }
}

void Button::OnMouseEnter() {
    Widget::OnMouseEnter();
    PlayStyleSound(GuiStyle::kButtonEnter);
}

// ---------------------------------------------------------------------------------------
// Label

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
    LookUp(this, m_text, &m_displayText);
    InvalidateLayout();
}

Rect Label::Measure() {
    GuiContext* context = GetContext();
    const TextRenderer* font = context ? context->GetDefaultFont() : nullptr;
    return Rect{0, 0, TextWidth(font, m_displayText), LineHeight(font)};
}

void Label::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context)
        return;
    const GuiStyleRecord& record = context->GetStyles().label[(m_flags & kDisabled) ? 1 : 0];
    TextRenderer* font = context->GetTextRenderer(m_style.IsEmpty() ? record.name : m_style);
    if (font) {
        if (HasAlpha(m_color))
            font->SetColor(&m_color);
    } else {
        font = record.font;
        if (!font)
            return;
        font->SetColor(HasAlpha(m_color) ? &m_color : &record.colours[0]);
    }
    Rect r = GetScreenRect();
    i32 tw = TextWidth(font, m_displayText);
    i32 lh = LineHeight(font);
    i32 x = r.x;
    if (m_flags & kAlignCentreX)
        x += (r.w - tw) / 2;
    else if (m_flags & kAlignRight)
        x = r.x + r.w - tw;
    i32 y = r.y;
    if (m_flags & kAlignCentreY)
        y += (r.h - lh) / 2;
    bool codes = font->SetColorCodes(m_colorCodes != 0);
    DrawTextAt(context, buffer, font, m_displayText, x, y);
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
    bool captured = HasCapture();
    ReleaseCapture();
    if (!captured)
        return;
    RefPtr<Widget> hold(this);
    if (button == 1)
        onClick(this);
    else
        onRightClick(this);
}

// ---------------------------------------------------------------------------------------
// CheckBox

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
    LookUp(this, m_text, &m_displayText);
    InvalidateLayout();
}

Rect CheckBox::Measure() {
    GuiContext* context = GetContext();
    const TextRenderer* font = context ? context->GetDefaultFont() : nullptr;
    i32 lh = LineHeight(font);
    return Rect{0, 0, TextWidth(font, m_displayText) + lh + 2, lh};
}

void CheckBox::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context)
        return;
    i32 state = (m_flags & kDisabled) ? GuiStyles::kCheckDisabled : m_checked ? GuiStyles::kCheckChecked
                                                                              : GuiStyles::kCheckNormal;
    const GuiStyleRecord& record = context->GetStyles().checkBox[state];
    u32 colour = HasAlpha(m_color) ? m_color : record.colours[0];
    if (m_flags & kDisabled)
        colour = (colour & 0xff000000u) | 0x00808080u;
    TextRenderer* font = context->GetTextRenderer(record.name);
    if (!font)
        font = record.font;
    if (font)
        font->SetColor(&colour);

    Rect r = GetScreenRect();
    i32 tw = TextWidth(font, m_displayText);
    i32 lh = LineHeight(font);
    f32 x = f32(r.x);
    f32 y = f32(r.y);
    if (m_flags & kAlignCentreX)
        x += f32((r.w - (tw + lh) - 2) / 2);
    if (m_flags & kAlignCentreY)
        y += f32((r.h - lh) / 2);

    context->UseColourProgram();
    i32 bx = Round(x + 2.0f);
    i32 by = Round(y + 2.0f);
    DrawRectOutline(buffer, Rect{bx, by, lh - 4, lh - 4}, colour);
    if (m_checked) {
        f32 u = f32(lh - 4) / 16.0f;
        static const f32 kMark[2][4][2] = {{{4, 7}, {6, 9}, {6, 13}, {2, 9}}, {{6, 13}, {6, 9}, {12, 3}, {14, 5}}};
        for (i32 s = 0; s < 2; ++s) {
            u8* memory = static_cast<u8*>(buffer->AllocPrimitive(CommandBufferBase::kTriangleFan, 4, 32));
            if (!memory)
                break;
            for (i32 i = 0; i < 4; ++i)
                WriteGuiVertex(memory + i * 32, f32(bx) + kMark[s][i][0] * u, f32(by) + kMark[s][i][1] * u, colour, 0,
                               0);
            buffer->EndPrimitive();
        }
    }
    DrawTextAt(context, buffer, font, m_displayText, i32(x) + lh + 2, i32(y));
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
    RefPtr<Widget> hold(this);
    m_checked = m_checked ? 0 : 1;
    onChange(this, m_checked != 0);
    RequestRedraw();
}

void CheckBox::OnMouseEnter() { Widget::OnMouseEnter(); }

// ---------------------------------------------------------------------------------------
// Tooltip

namespace {

struct Insets {
    i32 l, t, r, b;
    bool frame;
};

Insets TooltipInsets(GuiContext* context) {
    const Skin::FrameDef* frame = context->FindFrame(context->GetStyleName(GuiStyle::kTooltip));
    if (!frame)
        return Insets{2, 2, 2, 2, false};
    return Insets{frame->clipOffsets[0], frame->clipOffsets[1], frame->clipOffsets[2], frame->clipOffsets[3], true};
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
    LookUp(this, m_text, &m_displayText);
    m_lines.Clear();
    const char* p = m_displayText.CStr();
    const char* end = p + m_displayText.Length();
    while (true) {
        const char* stop = p;
        while (stop < end && !(stop + 1 < end && stop[0] == '\r' && stop[1] == '\n'))
            ++stop;
        String line = String::FromRange(p, stop);
        line.TrimRight();
        m_lines.PushBack(static_cast<String&&>(line));
        if (stop >= end)
            break;
        p = stop + 2;
    }
    if (m_displayText.IsEmpty())
        m_lines.Clear();
    InvalidateLayout();
}

static TextRenderer* TooltipFont(GuiContext* context, const String& style) {
    TextRenderer* font = style.IsEmpty() ? nullptr : context->GetTextRenderer(style);
    if (!font)
        font = context->GetTextRenderer(context->GetStyleName(GuiStyle::kTooltip));
    return font;
}

Rect Tooltip::MeasureContent() {
    GuiContext* context = GetContext();
    if (!context)
        return Rect{0, 0, 0, 0};
    Insets in = TooltipInsets(context);
    TextRenderer* font = TooltipFont(context, m_style);
    if (!font)
        font = context->GetDefaultFont();
    bool codes = font ? font->SetColorCodes(true) : false;
    i32 width = in.l + in.r;
    for (const String& line : m_lines) {
        i32 w = TextWidth(font, line) + in.l + in.r;
        if (w > width)
            width = w;
    }
    if (font)
        font->SetColorCodes(codes);
    i32 height = in.t + in.b + m_lines.Count() * LineHeight(font);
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
        font->SetColor(&record.colours[0]);
    }
    bool codes = font->SetColorCodes(true);
    i32 x = in.frame ? r.x + in.l + 3 : r.x + 5;
    i32 y = in.frame ? r.y + in.t + 2 : r.y + 4;
    for (const String& line : m_lines) {
        DrawTextAt(context, buffer, font, line, x, y);
        y += LineHeight(font);
    }
    font->SetColorCodes(codes);
}
