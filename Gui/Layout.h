#pragma once

#include "Core/Name.h"
#include "Core/Types.h"
#include "Gui/Widget.h"
#include "Image/Rect.h"

// Layout containers. A layout places its visible children along one axis and gives each a
// share by its layout size: a positive value is a weight, a negative value a fixed size of
// that many pixels (rounded half away from zero), 0 the child's natural size (Measure).
// Fixed and natural sizes are taken first; the weighted children split what is left in
// proportion to their weights, each minus the spacing after it, never below 0. The pixel
// left over by rounding goes to the largest child (VertLayout: unless it has a fixed size;
// HorzLayout: only when it is weighted). Children are stretched across the other axis.
//
// A VertLayout takes the height of its content: when fixed and natural children need more
// than it has, it grows to fit them. A HorzLayout without wrapping likewise takes the width
// of its content. With wrapping on, a HorzLayout keeps its width and moves children that
// pass its right edge into further rows of |row height| pixels; its layout size then says
// how many rows tall it is, and a change asks the context for a whole-tree re-arrange.
class Layout : public Widget {
public:
    Layout(GuiContext* context, i32 spacing, i32 margin);

    // Pixels between neighbouring children, and before the first and after the last.
    void SetSpacing(i32 spacing, i32 margin);
    // 0xAABBGGRR; alpha 0 draws no background.
    void SetBackground(u32 colour);

    void Draw(CommandBufferBase* buffer) override;

protected:
    // The main-axis sizes of the visible children; returns the extent they take with the
    // margins. vertical selects the axis.
    i32 ArrangeAxis(bool vertical, i32 crossSize);

    i32 m_spacing = 0;
    i32 m_margin = 0;
    u32 m_background = 0;
};

class VertLayout : public Layout {
public:
    VertLayout(GuiContext* context, i32 spacing, i32 margin);

    void Arrange() override;
};

class HorzLayout : public Layout {
public:
    HorzLayout(GuiContext* context, i32 spacing, i32 margin);

    void SetWrap(bool wrap);

    void Arrange() override;
    // Re-wraps at the new width when the size changes.
    void SetSize(i32 w, i32 h) override;
    // The value is also the height of one row when wrapping.
    void SetLayoutSize(f32 size) override;

private:
    void Wrap(i32 width);

    f32 m_rowHeight = 0.0f;
    bool m_wrap = false;
};

// A handle between two weighted children of a HorzLayout or VertLayout: dragging it with
// the left button moves weight from one neighbour to the other (their sum stays; neither
// goes below 0.001). Next to a child that is not weighted, or at either end of the list,
// it does nothing. Give it a small fixed layout size.
class Splitter : public Widget {
public:
    explicit Splitter(GuiContext* context);

    void OnMouseButton(u32 button, bool pressed) override;
    void OnMouseMove(i32 x, i32 y) override;

    static constexpr u32 kCursorHorizontal = 4;
    static constexpr u32 kCursorVertical = 5;
    static constexpr f32 kMinWeight = 0.001f;

private:
    i32 m_grabX = -1;
    i32 m_grabY = -1;
    Widget* m_first = nullptr;
    Widget* m_second = nullptr;
    f32 m_weight1 = 1.0f;
    f32 m_weight2 = 1.0f;
    f32 m_weightSum = 2.0f;
    Rect m_rect1;
    Rect m_rect2;
    Name m_horzName;
    Name m_vertName;
};
