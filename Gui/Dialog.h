#pragma once

#include "Core/Delegate.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Widget.h"

class Button;
class Dialog;
class HorzLayout;

// The title bar: the (translated) title centred over the frame "dialog_title", or
// "dialog_title_inactive" while another window lies in front of the dialog; a close button
// at its right end. Dragging it with the left button moves a movable dialog.
class DialogTitleBar : public Widget {
public:
    explicit DialogTitleBar(Dialog* dialog);

    void SetTitle(const String& title);
    const String& GetTitle() const { return m_title; }
    const String& GetDisplayTitle() const { return m_displayTitle; }
    HorzLayout* GetLayout() const { return m_layout; }
    Button* GetCloseButton() const { return m_closeButton; }

    void Draw(CommandBufferBase* buffer) override;
    void OnMouseButton(u32 button, bool pressed) override;
    void OnMouseMove(i32 x, i32 y) override;
    void RefreshText() override;

private:
    Dialog* m_dialog;
    HorzLayout* m_layout = nullptr;
    Button* m_closeButton = nullptr;
    i32 m_dragX = 0;
    i32 m_dragY = 0;
    String m_title;
    String m_displayTitle;
};

// The 16 x 16 handle in the body's bottom-right corner that resizes a resizable dialog.
class DialogResizeGrip : public Widget {
public:
    explicit DialogResizeGrip(Dialog* dialog);

    void OnMouseButton(u32 button, bool pressed) override;
    void OnMouseMove(i32 x, i32 y) override;

    static constexpr i32 kSize = 16;

private:
    Dialog* m_dialog;
    i32 m_dragX = 0;
    i32 m_dragY = 0;
};

// The area under the title bar (frame "dialog_body"); subclasses add their content to it.
class DialogBody : public Widget {
public:
    explicit DialogBody(Dialog* dialog);

    DialogResizeGrip* GetGrip() const { return m_grip; }

    void Draw(CommandBufferBase* buffer) override;
    void OnMouseButton(u32 button, bool pressed) override;
    // Keeps the grip in the bottom-right corner.
    void SetSize(i32 w, i32 h) override;

private:
    Dialog* m_dialog;
    DialogResizeGrip* m_grip = nullptr;
};

// The base of every window-like panel inside the GUI: a drop shadow ("dialog_shadow",
// drawn inside the frame's insets, nothing when the skin lacks it), a 24-pixel title bar
// and a body. Any press on the dialog brings it to the front (onActivate fires first).
// Style bits: kResizable (the grip drags the bottom-right corner), kMovable (the title bar
// drags the dialog), kCloseButton (the title bar's close button is shown; it fires
// onClose). Sizes are never below 128 x 128; onResize receives every size set.
// The dialog owns its title bar and body as children; visibility and modality are the
// Widget's.
class Dialog : public Widget {
public:
    static constexpr u32 kResizable = 0x1;
    static constexpr u32 kMovable = 0x2;
    static constexpr u32 kCloseButton = 0x4;
    static constexpr i32 kMinSize = 128;
    static constexpr i32 kTitleHeight = 24;
    static constexpr u32 kCursorResize = 7;

    explicit Dialog(GuiContext* context);

    void SetStyle(u32 style);
    u32 GetStyle() const { return m_style; }
    void SetTitle(const String& title);
    DialogTitleBar* GetTitleBar() const { return m_titleBar; }
    DialogBody* GetBody() const { return m_body; }

    bool BringToFront() override;
    void DrawBehind(CommandBufferBase* buffer, const Rect* clip) override;
    void SetSize(i32 w, i32 h) override;

    Delegate<void(i32, i32)> onResize;
    Delegate<void()> onClose;
    Delegate<void()> onActivate;

private:
    DialogTitleBar* m_titleBar = nullptr;
    DialogBody* m_body = nullptr;
    u32 m_style = 0;
};
