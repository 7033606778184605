/*
 * Assembles a window from a title bar, a body and a resize grip, each holding a plain pointer back
 * to its dialog. Presses on these parts raise the dialog, and drags on the bar or the grip become
 * SetPosition or SetSize calls on it while the part has the mouse capture. Dialog::SetSize then
 * hands the new size down to the parts, so position and size are decided in one place. Subclasses
 * put their content into the body and extend SetSize to fit it.
 */
#include "Gui/Dialog.h"

#include "Geom/Vector.h"
#include "Gui/Button.h"
#include "Gui/GuiContext.h"
#include "Gui/Layout.h"
#include "Gui/Skin.h"
#include "Render/TextRenderer.h"

namespace {
constexpr i32 kCloseButtonWidth = 24;
constexpr i32 kTitleSpacing = 4;
constexpr u32 kTitleTextColour = 0xFFFFFFFFu;
}  // namespace

// ---- DialogTitleBar ----

DialogTitleBar::DialogTitleBar(Dialog* dialog) : Widget(nullptr), m_dialog(dialog) {
    // Draw reads these flags to place the title; without them the text starts one pixel in from
    // the top left corner.
    m_flags |= kAlignCentreX | kAlignCentreY;
    SetFrameEdges(kEdgeBottom);

    m_layout = new HorzLayout(nullptr, kTitleSpacing, kTitleSpacing);
    AddChild(m_layout, -1, 0.0f);
    // Takes the free width of the row and so pushes the close button to the right end.
    Widget* spacer = new Widget(nullptr);
    spacer->AddFlags(kContainer);
    m_layout->AddChild(spacer, -1, 1.0f);
    m_closeButton = new Button(nullptr);
    m_closeButton->SetText("x");
    m_closeButton->SetTextAlign(kAlignCentreX | kAlignCentreY);
    m_closeButton->SetVisible(false);
    DialogTitleBar* bar = this;
    // Reads onClose at the click, so it can be assigned after construction. Nothing is hidden
    // here: closing is up to the handler.
    m_closeButton->onClick = [bar](Widget*) { bar->m_dialog->onClose(); };
    m_layout->AddChild(m_closeButton, -1, -f32(kCloseButtonWidth));
}

void DialogTitleBar::SetTitle(const String& title) {
    // The title is kept as given beside the looked-up one, so RefreshText can look it up afresh at
    // any time.
    m_title = title;
    RefreshText();
}

void DialogTitleBar::RefreshText() {
    LookUpText(&m_displayTitle, m_title);
    RequestRedraw();
}

void DialogTitleBar::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context)
        return;
    // Only the front-most window shows the active title.
    String style(m_dialog->IsLastChild() ? "dialog_title" : "dialog_title_inactive");
    // Screen coordinates, used for both the frame and the text below.
    Rect r = GetScreenRect();
    context->DrawFrame(style, r, m_flags & kEdgeMask);
    TextRenderer* font = context->GetTextRenderer(style);
    if (!font) {
        // The default font gets its colour and projection here, while a renderer found under the
        // style name is used as it is.
        font = context->GetDefaultFont();
        if (!font)
            return;
        font->SetColor(&kTitleTextColour);
        font->SetProjection(context->GetProjection());
    }
    // Centring halves the space left over: a bar 300 wide with a title of 100 starts the text at
    // r.x + 100. A title wider than the bar gives a negative offset and sticks out on both sides.
    i32 x = r.x + (HasFlags(kAlignCentreX) ? (r.w - font->GetTextWidth(m_displayTitle, 0, 1.0f)) / 2 : 1);
    i32 y = r.y + (HasFlags(kAlignCentreY) ? (r.h - font->GetLineHeight()) / 2 : 1);
    font->DrawText(buffer, m_displayTitle, Geom::Vec2(f32(x), f32(y)), Geom::Vec2(1.0f, 1.0f));
    Widget::Draw(buffer);
}

// Any button raises the dialog on a press, but only button 1 starts or ends a drag.
void DialogTitleBar::OnMouseButton(u32 button, bool pressed) {
    if (pressed)
        m_dialog->BringToFront();
    if (button != 1)
        return;
    // Starts a drag only when none is running, so a second press cannot move the anchor. The
    // release below does not look at the style, so a drag ends even if kMovable was cleared
    // meanwhile.
    if (pressed && (m_dialog->GetStyle() & Dialog::kMovable) && !HasCapture()) {
        SetCapture(false);
        GetLocalMousePos(&m_dragX, &m_dragY);
    } else if (!pressed && HasCapture()) {
        ReleaseCapture();
    }
}

// Moves the dialog by the pointer's distance from the anchor: with the dialog at 200, anchor 10
// and x = 15 it goes to 205, and the pointer is at local 10 again.
void DialogTitleBar::OnMouseMove(i32 x, i32 y) {
    if (!HasCapture()) {
        Widget::OnMouseMove(x, y);
        return;
    }
    // The bar moves with the dialog, so the local pointer returns to the anchor.
    m_dialog->SetPosition(m_dialog->GetX() + x - m_dragX, m_dialog->GetY() + y - m_dragY);
}

// ---- DialogResizeGrip ----

DialogResizeGrip::DialogResizeGrip(Dialog* dialog) : Widget(nullptr), m_dialog(dialog) { SetSize(kSize, kSize); }

// Works like the title bar's handler, but needs kResizable and keeps its own anchor.
void DialogResizeGrip::OnMouseButton(u32 button, bool pressed) {
    if (pressed)
        m_dialog->BringToFront();
    if (button != 1)
        return;
    if (pressed && (m_dialog->GetStyle() & Dialog::kResizable) && !HasCapture()) {
        SetCapture(false);
        GetLocalMousePos(&m_dragX, &m_dragY);
    } else if (!pressed && HasCapture()) {
        ReleaseCapture();
    }
}

// Grows or shrinks the dialog by the distance from the anchor: width 300, anchor 6 and x = 16 give
// 310. Dialog::SetSize stops the shrinking at kMinSize.
void DialogResizeGrip::OnMouseMove(i32 x, i32 y) {
    if (!HasCapture())
        return;
    // The grip moves with the corner, so the local pointer returns to the anchor.
    m_dialog->SetSize(m_dialog->GetWidth() + x - m_dragX, m_dialog->GetHeight() + y - m_dragY);
}

// ---- DialogBody ----

DialogBody::DialogBody(Dialog* dialog) : Widget(nullptr), m_dialog(dialog) {
    SetFrameEdges(kEdgeTop);
    m_grip = new DialogResizeGrip(dialog);
    AddChild(m_grip, -1, 0.0f);
}

void DialogBody::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    // The frame is drawn before the base call, so that it lies behind what Widget::Draw adds.
    if (context)
        context->DrawFrame(String("dialog_body"), GetScreenRect(), m_flags & kEdgeMask);
    Widget::Draw(buffer);
}

void DialogBody::OnMouseButton(u32 button, bool pressed) {
    (void)button;
    if (pressed)
        m_dialog->BringToFront();
}

// For a body of 300 x 176 the grip goes to 284, 160, its far corner meeting the body's.
void DialogBody::SetSize(i32 w, i32 h) {
    m_grip->SetPosition(w - DialogResizeGrip::kSize, h - DialogResizeGrip::kSize);
    Widget::SetSize(w, h);
}

// ---- Dialog ----

Dialog::Dialog(GuiContext* context) : Widget(context) {
    // Both parts must exist before a subclass constructor runs, since SetTitle, SetStyle and
    // GetBody rely on them.
    m_titleBar = new DialogTitleBar(this);
    AddChild(m_titleBar, -1, 0.0f);
    m_body = new DialogBody(this);
    AddChild(m_body, -1, 0.0f);
}

void Dialog::SetStyle(u32 style) {
    u32 old = m_style;
    m_style = style;
    // The exclusive or leaves only the bits that changed: going from 3 to 7 gives 4, which is
    // kCloseButton, while 0 to 3 leaves the button as it is.
    if ((old ^ style) & kCloseButton) {
        m_titleBar->GetCloseButton()->SetVisible((style & kCloseButton) != 0);
        // A button hidden during the last arrangement has no size yet.
        m_titleBar->GetLayout()->Arrange();
    }
    m_body->GetGrip()->SetCursor((style & kResizable) ? kCursorResize : 0);
    RequestRedraw();
}

void Dialog::SetTitle(const String& title) { m_titleBar->SetTitle(title); }

bool Dialog::BringToFront() {
    // Fires on each call, even when the dialog is already in front.
    onActivate();
    return Widget::BringToFront();
}

void Dialog::DrawBehind(CommandBufferBase* buffer, const Rect* clip) {
    (void)buffer;
    (void)clip;
    GuiContext* context = GetContext();
    Skin* skin = context ? context->GetSkin() : nullptr;
    const Skin::FrameDef* shadow = skin ? skin->FindFrame("dialog_shadow") : nullptr;
    // Also the way out without a context or skin, as shadow is null then too.
    if (!shadow)
        return;
    const i32* inset = shadow->clipOffsets;  // left, top, right, bottom
    Rect r = GetScreenRect();
    // Insets move each side inwards, and negative ones outwards: with -8 on the left and right, a
    // dialog at x 100 and 300 wide gets a shadow at 92 that is 316 wide.
    Rect area{r.x + inset[0], r.y + inset[1], r.w - (inset[0] + inset[2]), r.h - (inset[1] + inset[3])};
    context->DrawFrame(String("dialog_shadow"), area, 0);
}

// Clamps first, so the parts, the base class and onResize all see the same final size. A call with
// 100 x 200 gives a title bar of 128 x 24 and a body of 128 x 176 at y = 24.
void Dialog::SetSize(i32 w, i32 h) {
    if (w < kMinSize)
        w = kMinSize;
    if (h < kMinSize)
        h = kMinSize;
    m_titleBar->SetSize(w, kTitleHeight);
    HorzLayout* layout = m_titleBar->GetLayout();
    layout->SetSize(w, kTitleHeight);
    // The close button's place depends on the new width, so the row is arranged on every size
    // change.
    layout->Arrange();
    m_body->SetSize(w, h - kTitleHeight);
    m_body->SetPosition(0, kTitleHeight);
    Widget::SetSize(w, h);
    // Comes last, so a handler finds the parts and the dialog already at their new size.
    onResize(w, h);
}
