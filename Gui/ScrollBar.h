#pragma once

#include "Core/Delegate.h"
#include "Core/Types.h"
#include "Gui/Widget.h"

// A horizontal or vertical scroll bar: a track with a thumb whose length shows the page
// (the visible part of the range) and whose position shows the value. It is horizontal
// when it is wider than high, vertical otherwise. Values are doubles and always lie in
// [min, max]; a NaN given to a setter counts as min. The bar jumps to a value (SetValue)
// or glides toward a target over the following frames (SetTargetValue, then Update).
//
// A left press jumps the thumb's centre to the pointer and drags it while the button is
// held. When the thumb fills the track (no room to move) every pointer position maps to
// min. onChange fires whenever the value changes, except through SetRange.
class ScrollBar : public Widget {
public:
    explicit ScrollBar(GuiContext* context);

    // Clamped; stored as value and target. Returns the previous value.
    f64 SetValue(f64 v);
    // Clamped; returns the current value, which Update moves toward the target.
    f64 SetTargetValue(f64 v);
    // Ordered; value and target are clamped into the new range without onChange.
    void SetRange(f64 a, f64 b);
    void SetPage(f64 page);
    void SetMinThumb(f64 pixels) { m_minThumb = pixels; }

    f64 GetValue() const { return m_value; }
    f64 GetTarget() const { return m_target; }
    f64 GetMin() const { return m_min; }
    f64 GetMax() const { return m_max; }
    f64 GetPage() const { return m_page; }
    f64 GetMinThumb() const { return m_minThumb; }

    bool IsHorizontal() const { return m_w > m_h; }
    // The long side minus the two 1-pixel margins.
    i32 GetTrackLength() const;
    // In pixels: the whole track for an empty range, else at least minThumb.
    f64 GetThumbLength() const;
    // The value whose thumb is centred on a widget-local point; min when the bar has no
    // room for the thumb to move.
    f64 ValueFromPosition(i32 x, i32 y) const;

    void Draw(CommandBufferBase* buffer) override;
    void Update(f32 dt) override;
    // Every frame while the value glides to its target.
    f32 GetUpdateDelay() override { return m_target == m_value ? kNoUpdateDue : 0.0f; }
    void OnMouseButton(u32 button, bool pressed) override;
    void OnMouseWheel(f32 delta) override;
    void OnMouseMove(i32 x, i32 y) override;

    Delegate<void(Widget*)> onChange;

private:
    f64 Clamp(f64 v) const;

    f64 m_min = 0.0;
    f64 m_max = 100.0;
    f64 m_value = 0.0;
    f64 m_target = 0.0;
    f64 m_page = 1.0;
    f64 m_minThumb = 32.0;
};
