/*
 * Distributes space among the children of a container along one axis and lets a handle between two
 * of them shift their shares. ArrangeAxis sizes and positions the visible children for both
 * directions; the layouts then settle their own extent from its result, or move children into
 * further rows when wrapping. A changed row count travels back to the parent through the layout
 * size, with a request for a new arrangement. The splitter changes only the weights of its
 * neighbours and has the parent arrange itself again.
 */
#include "Gui/Layout.h"

#include <math.h>

#include "Core/Array.h"
#include "Gui/GuiContext.h"
#include "Gui/Rounding.h"

namespace {

// Ordinary layouts arrange without touching the heap.
constexpr i32 kInlineChildren = 128;
constexpr i32 kInlineSizes = 256;

// Extents are summed in 64 bits and clamped when they go back into widget sizes, so
// absurd fixed sizes cannot overflow the sums.
i32 ClampExtent(i64 v) {
    if (v > 0x7fffffff)
        return 0x7fffffff;
    if (v < -0x7fffffff)
        return -0x7fffffff;
    return i32(v);
}

}  // namespace

// ---- Layout ----

Layout::Layout(GuiContext* context, i32 spacing, i32 margin) : Widget(context), m_spacing(spacing), m_margin(margin) {
    m_flags |= kContainer;
    // Not zero, so that SetPosition takes effect at once.
    m_w = 1;
    m_h = 1;
}

void Layout::SetSpacing(i32 spacing, i32 margin) {
    if (m_spacing == spacing && m_margin == margin)
        return;
    m_spacing = spacing;
    m_margin = margin;
    InvalidateLayout();
}

void Layout::SetBackground(u32 colour) {
    if (m_background == colour)
        return;
    m_background = colour;
    RequestRedraw();
}

void Layout::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (context && (m_background >> 24) != 0) {
        context->UseColourProgram();
        context->DrawImage(AtlasImage(), GetScreenRect(), m_background, false, 0.0f);
    }
    Widget::Draw(buffer);
}

// Width 300, margin 10, spacing 5 and layout sizes -50, 1 and 2: 280 pixels lie between the
// margins, the fixed child and its spacing leave 225, and the weights get 75 - 5 = 70 and 150. The
// children land at 10, 65 and 140, and the result is 300. Hidden children take neither size nor
// spacing.
i32 Layout::ArrangeAxis(bool vertical, i32 crossSize) {
    StackArray<Widget*, kInlineChildren> children;
    StackArray<i32, kInlineSizes> sizes;
    for (i32 i = 0; i < GetChildCount(); ++i) {
        if (GetChild(i)->IsVisible())
            children.PushBack(GetChild(i));
    }
    const i32 n = children.Count();
    sizes.Resize(n);
    auto spacingAfter = [&](i32 i) -> i64 { return i + 1 < n ? m_spacing : 0; };

    i64 available = i64(vertical ? m_h : m_w) - 2 * i64(m_margin);
    f32 weightSum = 0.0f;
    for (i32 i = 0; i < n; ++i) {
        Widget* child = children[i];
        Rect natural = child->Measure();
        f32 size = child->GetLayoutSize();
        if (size > 0.0f) {
            weightSum += size;
            sizes[i] = 0;
            continue;
        }
        sizes[i] = size < 0.0f ? -RoundToPixel(size) : (vertical ? natural.h : natural.w);
        available -= i64(sizes[i]) + spacingAfter(i);
    }

    // Frozen before the loop, because available shrinks inside it and each weight needs its share
    // of the same amount.
    const f32 rest = f32(available);
    for (i32 i = 0; i < n; ++i) {
        f32 weight = children[i]->GetLayoutSize();
        if (weight <= 0.0f)
            continue;
        i64 size = i64(RoundToPixel(weight * rest / weightSum)) - spacingAfter(i);
        sizes[i] = ClampExtent(size < 0 ? 0 : size);
        available -= i64(sizes[i]) + spacingAfter(i);
    }

    // The rounding remainder goes to the largest child (the first of equals).
    i32 largest = -1;
    for (i32 i = 0; i < n; ++i) {
        if (largest < 0 || sizes[i] > sizes[largest])
            largest = i;
    }
    if (largest >= 0 && available > 0) {
        f32 size = children[largest]->GetLayoutSize();
        // Three equal weights in 100 pixels get 33 each and the first takes the pixel left. With
        // no weighted child, available is the entire spare space, and in a vertical layout a
        // natural child may take it all.
        if (vertical ? size >= 0.0f : size > 0.0f)
            sizes[largest] = ClampExtent(i64(sizes[largest]) + available);
    }

    // Margins apply along the main axis only; across it children start at 0.
    i64 position = m_margin;
    for (i32 i = 0; i < n; ++i) {
        Widget* child = children[i];
        if (vertical) {
            child->SetSize(crossSize, sizes[i]);
            child->SetPosition(0, ClampExtent(position));
        } else {
            child->SetSize(sizes[i], crossSize);
            child->SetPosition(ClampExtent(position), 0);
        }
        position += i64(sizes[i]) + spacingAfter(i);
    }
    return ClampExtent(position + m_margin);
}

// ---- VertLayout ----

VertLayout::VertLayout(GuiContext* context, i32 spacing, i32 margin) : Layout(context, spacing, margin) {
    SetClassName("VertLayout");
}

void VertLayout::Arrange() {
    // m_h goes in as the space to fill and comes back as the space taken, so fixed children alone
    // can also shrink the layout.
    i32 height = ArrangeAxis(true, m_w);
    SetSize(m_w, height);
    // The children are placed: what is left is drawing them.
    RequestRedraw();
    Widget::Arrange();
}

// ---- HorzLayout ----

HorzLayout::HorzLayout(GuiContext* context, i32 spacing, i32 margin) : Layout(context, spacing, margin) {
    SetClassName("HorzLayout");
}

void HorzLayout::SetWrap(bool wrap) {
    if (m_wrap == wrap)
        return;
    m_wrap = wrap;
    InvalidateLayout();
}

void HorzLayout::SetLayoutSize(f32 size) {
    // Kept apart because Wrap overwrites the layout size with the height of all its rows.
    m_rowHeight = size;
    Widget::SetLayoutSize(size);
}

void HorzLayout::SetSize(i32 w, i32 h) {
    if (w == m_w && h == m_h)
        return;
    Widget::SetSize(w, h);
    if (m_wrap)
        Wrap(w);
}

void HorzLayout::Arrange() {
    // m_h may span several rows when wrapping, so children get the height of one row. Fixed sizes
    // are negative, hence fabs.
    i32 rowHeight = m_wrap ? RoundToPixel(fabs(f64(m_rowHeight))) : m_h;
    i32 width = ArrangeAxis(false, rowHeight);
    if (m_wrap)
        Wrap(m_w);
    else
        SetSize(width, m_h);
    // The children are placed: what is left is drawing them.
    RequestRedraw();
    Widget::Arrange();
}

// Width 100, layout size -20 and three children of 40, without margin or spacing: the third ends
// at 120, so it moves to 0, 20 and the layout size becomes -40, two rows.
void HorzLayout::Wrap(i32 width) {
    // One row tall, growing by a row for every break below.
    const f32 before = m_layoutSize;
    Widget::SetLayoutSize(m_rowHeight);
    const i32 rowHeight = RoundToPixel(fabs(f64(m_rowHeight)));
    // One past the width, so the first child that does not fit always opens a new row.
    i64 x = i64(width) + 1;
    i64 y = 0;
    bool moved = false;
    for (i32 i = 0; i < GetChildCount(); ++i) {
        Widget* child = GetChild(i);
        if (!child->IsVisible())
            continue;
        Rect r = child->GetOffsetRect();
        if (i64(r.x) + r.w <= width)
            continue;
        if (x + r.w > width) {
            x = m_margin;
            y += rowHeight;
            Widget::SetLayoutSize(m_layoutSize - f32(rowHeight));
        }
        i32 oldX = child->GetX();
        i32 oldY = child->GetY();
        child->SetPosition(ClampExtent(x), ClampExtent(y));
        moved = moved || child->GetX() != oldX || child->GetY() != oldY;
        x += i64(r.w) + m_spacing;
    }
    // A change in the number of rows counts as well as a move: a toolbar that needs fewer
    // rows moves nothing here, yet its parent must shrink it.
    GuiContext* context = GetContext();
    // Once the height equals the wanted one no request is made, which keeps arranging from
    // repeating without end.
    if ((moved || m_layoutSize != before) && context && m_h != RoundToPixel(fabs(f64(m_layoutSize))))
        context->RequestArrange();
}

// ---- Splitter ----

Splitter::Splitter(GuiContext* context)
    : Widget(context), m_horzName(Name::FromCString("HorzLayout")), m_vertName(Name::FromCString("VertLayout")) {}

void Splitter::OnMouseButton(u32 button, bool pressed) {
    if (button != 1)
        return;
    if (!pressed) {
        if (HasCapture())
            ReleaseCapture();
        return;
    }
    Widget* parent = GetParent();
    GuiContext* context = GetContext();
    if (!parent || !context)
        return;
    Widget* first = parent->GetNeighbour(this, false);
    Widget* second = parent->GetNeighbour(this, true);
    if (!first || !second || first->GetLayoutSize() <= 0.0f || second->GetLayoutSize() <= 0.0f)
        return;
    // The state at the press is kept and moves are computed from it, so rounding does not add up
    // during a drag.
    m_first = first;
    m_second = second;
    m_weight1 = first->GetLayoutSize();
    m_weight2 = second->GetLayoutSize();
    m_weightSum = m_weight1 + m_weight2;
    m_rect1 = first->GetOffsetRect();
    m_rect2 = second->GetOffsetRect();
    context->GetMousePos(&m_grabX, &m_grabY);
    SetCapture(false);
}

void Splitter::OnMouseMove(i32 x, i32 y) {
    (void)x;
    (void)y;
    Widget* parent = GetParent();
    if (!parent)
        return;
    bool horizontal = parent->GetClassName() == m_horzName;
    if (horizontal)
        SetCursor(kCursorHorizontal);
    else if (parent->GetClassName() == m_vertName)
        SetCursor(kCursorVertical);
    if (!HasCapture())
        return;
    // The neighbours are compared, never followed, until they are known to be still there.
    if (parent->GetNeighbour(this, false) != m_first || parent->GetNeighbour(this, true) != m_second || !m_first ||
        !m_second) {
        ReleaseCapture();
        return;
    }
    GuiContext* context = GetContext();
    i32 mx = 0;
    i32 my = 0;
    context->GetMousePos(&mx, &my);
    f32 d = f32(horizontal ? mx - m_grabX : my - m_grabY);
    f32 a = f32(horizontal ? m_rect1.w : m_rect1.h);
    f32 b = f32(horizontal ? m_rect2.w : m_rect2.h);
    // At least 1, as the larger of the two is a divisor below.
    if (a < 1.0f)
        a = 1.0f;
    if (b < 1.0f)
        b = 1.0f;
    f32 new1;
    f32 new2;
    // The larger neighbour sets the scale. Sizes 300 and 100 with weights 3 and 1, dragged by 30:
    // new1 is 330 / 300 * 3 = 3.3 and new2 is 0.7.
    if (a >= b) {
        new1 = (a + d) / a * m_weight1;
        new2 = m_weightSum - new1;
    } else {
        new2 = (b - d) / b * m_weight2;
        new1 = m_weightSum - new2;
    }
    // The lower bound keeps both weights positive: ArrangeAxis reads 0 as natural size and a
    // negative value as fixed pixels.
    auto bound = [&](f32 v) { return fminf(m_weightSum, fmaxf(v, kMinWeight)); };
    m_first->SetLayoutSize(bound(new1));
    m_second->SetLayoutSize(bound(new2));
    parent->Arrange();
}
