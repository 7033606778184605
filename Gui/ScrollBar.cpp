#include "Gui/ScrollBar.h"

#include <math.h>

#include "Gui/GuiContext.h"
#include "Gui/Rounding.h"

namespace {
// Ranges at most this wide count as empty: the thumb fills the track.
constexpr f64 kEmptyRange = 1e-307;
// Gliding covers this share of the remaining distance per second (at most all of it).
constexpr f64 kGlideRate = 24.0;
constexpr f64 kSnapDistance = 1e-6;
}  // namespace

ScrollBar::ScrollBar(GuiContext* context) : Widget(context) { m_flags |= kKeepFocusInside; }

f64 ScrollBar::Clamp(f64 v) const {
    if (!(v >= m_min))  // also NaN
        return m_min;
    return v > m_max ? m_max : v;
}

f64 ScrollBar::SetValue(f64 v) {
    f64 previous = m_value;
    m_value = Clamp(v);
    m_target = m_value;
    if (m_value != previous) {
        onChange(this);
        RequestRedraw();
    }
    return previous;
}

f64 ScrollBar::SetTargetValue(f64 v) {
    m_target = Clamp(v);
    return m_value;
}

void ScrollBar::SetRange(f64 a, f64 b) {
    if (a != a || b != b)
        return;
    f64 lo = a < b ? a : b;
    f64 hi = a < b ? b : a;
    if (lo == m_min && hi == m_max)
        return;
    m_min = lo;
    m_max = hi;
    m_value = Clamp(m_value);
    m_target = Clamp(m_target);
    RequestRedraw();
}

void ScrollBar::SetPage(f64 page) {
    if (page == m_page)
        return;
    m_page = page;
    RequestRedraw();
}

i32 ScrollBar::GetTrackLength() const { return (m_w > m_h ? m_w : m_h) - 2; }

f64 ScrollBar::GetThumbLength() const {
    f64 track = GetTrackLength();
    f64 range = m_max - m_min;
    if (fabs(range) <= kEmptyRange)
        return track;
    f64 t = track * m_page / range;
    return t >= m_minThumb ? t : m_minThumb;  // a NaN page gives the minimum
}

f64 ScrollBar::ValueFromPosition(i32 x, i32 y) const {
    i32 length = m_w > m_h ? m_w : m_h;
    if (length < 3)
        return m_min;
    f64 track = length - 2;
    f64 thumb = GetThumbLength();
    // A thumb that fills the track has no room to move: dividing by the room left would
    // give NaN or infinity.
    f64 room = track - thumb;
    if (!(room > 0.0))
        return m_min;
    f64 p = f64(IsHorizontal() ? x : y) - 1.0 - thumb / 2.0;
    return Clamp(m_min + (m_max - m_min) * p / room);
}

void ScrollBar::Draw(CommandBufferBase* buffer) {
    (void)buffer;
    GuiContext* context = GetContext();
    if (!context)
        return;
    const GuiStyleRecord& style = context->GetStyles().scrollBar[HasFlags(kHover) || HasCapture() ? 1 : 0];
    const u32 thumbColour = style.colours[0];
    const u32 backgroundColour = style.colours[1];
    Rect r = GetScreenRect();
    if (!context->DrawFrame(style.name, r, m_flags & kEdgeMask) && m_w >= 1 && m_h >= 1)
        context->DrawImage(AtlasImage(), r, backgroundColour, false, 0.0f);

    const f64 range = m_max - m_min;
    const f64 fraction = range >= 1.0 ? (m_value - m_min) / range : 0.0;
    const i32 track = GetTrackLength();
    const f64 thumb = GetThumbLength();
    i32 length = RoundToPixel(thumb);
    i32 offset = RoundToPixel((track - thumb) * fraction);
    // A thumb longer than the track (a page wider than the range, or the minimum length
    // on a short bar) stays inside the bar.
    if (length > track)
        length = track;
    if (offset > track - length)
        offset = track - length;
    if (offset < 0)
        offset = 0;
    Rect t = IsHorizontal() ? Rect{r.x + 1 + offset, r.y + 1, length, m_h - 2} : Rect{r.x + 1, r.y + 1 + offset, m_w - 2, length};
    if (!context->DrawFrame(style.name2, t, 0) && t.w >= 1 && t.h >= 1)
        context->DrawImage(AtlasImage(), t, thumbColour, false, 0.0f);
}

void ScrollBar::Update(f32 dt) {
    Widget::Update(dt);
    if (m_target == m_value)
        return;
    f64 distance = m_target - m_value;
    if (fabs(distance) <= kSnapDistance) {
        m_value = m_target;
    } else {
        f64 step = f64(dt) * kGlideRate;
        m_value += distance * (step < 1.0 ? step : 1.0);
    }
    onChange(this);
    RequestRedraw();
}

void ScrollBar::OnMouseButton(u32 button, bool pressed) {
    if (button != 1)
        return;
    if (!pressed) {
        if (HasCapture())
            ReleaseCapture();
        return;
    }
    SetCapture(false);
    i32 x = 0;
    i32 y = 0;
    GetLocalMousePos(&x, &y);
    OnMouseMove(x, y);
}

void ScrollBar::OnMouseWheel(f32 delta) { (void)delta; }

void ScrollBar::OnMouseMove(i32 x, i32 y) {
    if (!HasCapture())
        return;
    f64 v = ValueFromPosition(x, y);
    if (v == m_value && v == m_target)
        return;
    bool changed = v != m_value;
    m_value = v;
    m_target = v;
    if (changed) {
        onChange(this);
        RequestRedraw();
    }
}
