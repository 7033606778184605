/*
 * Turns a text key and mouse events into a drawn, clickable button. Setting the text looks it up
 * into the display text that Measure and Draw use, and asks for a new layout. A press takes the
 * capture, and the release that ends it calls onClick if the pointer is still over the button.
 * Draw tries the skin's frame for the current state and otherwise paints a plain one from the
 * style record.
 */
#include "Gui/Button.h"

#include "Gui/FrameDraw.h"
#include "Gui/GuiContext.h"
#include "Gui/WidgetText.h"
#include "Render/CommandBuffer.h"
#include "Render/TextRenderer.h"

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
    LookUpText(&m_displayText, m_text);
    InvalidateLayout();
}

i32 Button::DrawState() const {
    // The order is the precedence: a pushed button draws as pushed even while disabled or under
    // the pointer.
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
    // Pushed has no part here, so a press alone does not change the measured size.
    i32 state = (m_flags & kDisabled) ? 1 : (m_flags & kHover) ? 3 : 0;
    const TextRenderer* font = context->GetStyles().button[state].font;
    // The width of a W and 4 pixels pad the text sideways, 4 pixels alone vertically.
    return Rect{0, 0, WidgetText::Width(font, m_displayText) + WidgetText::Width(font, String("W")) + 4, WidgetText::LineHeight(font) + 4};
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
        // ~0u means no icon; the signed test rejects other values too large for an i32 before they
        // serve as an index.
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

    // The button's own style, when set, picks the font only; the frame above keeps using the
    // state's style.
    TextRenderer* font = context->GetTextRenderer(m_style.IsEmpty() ? styleName : m_style);
    if (!font) {
        font = record.font;
        if (font)
            font->SetColor(&record.colours[0]);
    }
    i32 tw = WidgetText::Width(font, m_displayText);
    i32 lh = WidgetText::LineHeight(font);
    i32 x = (m_flags & kAlignCentreX) ? r.x + (r.w - tw) / 2 : r.x + 1;
    i32 y = (m_flags & kAlignCentreY) ? r.y + (r.h - lh) / 2 : r.y + 1;
    WidgetText::Draw(context, buffer, font, m_displayText, x, y);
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
    // Released whether or not the click counts, so a press dragged off the button does not keep
    // the capture.
    ReleaseCapture();
    if (captured && (m_flags & kHover)) {
        // The handler may drop the last other reference to this button, so one is held until the
        // call returns.
        RefPtr<Widget> hold(this);
        PlayStyleSound(GuiStyle::kButtonClick);
        onClick(this);
    }
}

void Button::OnMouseEnter() {
    Widget::OnMouseEnter();
    PlayStyleSound(GuiStyle::kButtonEnter);
}
