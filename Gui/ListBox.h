#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Widget.h"

class ScrollBar;
class TextRenderer;

// One row of a ListBox: an optional skin icon, the drawn (and filtered) text, a text drawn
// right-aligned, a delegate fired when the row is chosen with notification, and a value
// free for the owner.
struct ListItem {
    String icon;
    String text;
    String rightText;
    Delegate<void(Widget*)> onChosen;
    u32 value = 0;
};

// A vertical list of single-line items with a scroll bar shown when they do not fit, hover
// and selection highlighting, alternate row tinting, a text filter, sorting and keyboard
// navigation. Every row is one line of the "listbox_item" font high; a missing font gives
// rows of height 0 (nothing to hit or draw) and keyboard paging then steps as if rows
// were one pixel high.
//
// Keyboard moves select silently; Enter, a left click and SetSelected without "silent"
// fire onChosen of the item, onSelect2 and onSelect, in that order. The same item chosen
// twice within 0.5 s also fires onDoubleClick. Indices are item indices whether or not the
// item passes the filter; -1 is "none". Main thread only.
class ListBox : public Widget {
public:
    explicit ListBox(GuiContext* context);
    ~ListBox() override;

    i32 AddItem(const String& text, const String& icon, const String& rightText, u32 value);
    // Empty outside the range.
    String GetItemText(i32 index) const;
    // 0 outside the range.
    u32 GetItemValue(i32 index) const;
    // Null outside the range.
    ListItem* GetItem(i32 index);
    i32 GetSelected() const { return m_selected; }
    i32 GetHover() const { return m_hover; }
    i32 GetCount() const { return m_items.Count(); }
    i32 GetVisibleCount() const { return m_visible.Count(); }
    void Clear();
    // Items pass when the filter is empty or occurs in their text (bytes, case-sensitive).
    void SetFilter(const String& filter);
    // By text, byte order, ascending; whole records move.
    void Sort();
    // Scrolls so that the item's row lies inside the list; nothing for a hidden item.
    void EnsureVisible(i32 index);
    // The row height in pixels (0 without a font).
    i32 GetLineHeight() const;
    // The item whose row contains the list-local y, -1 when none.
    i32 RowAt(i32 y) const;
    // The list-local top of the item's row, or 0x7fffffff for an item that is filtered out.
    i32 RowTop(i32 index) const;
    f32 GetScrollY() const { return m_scrollY; }
    ScrollBar* GetScrollBar() const { return m_scrollBar; }
    f32 GetClickTimer() const { return m_clickTimer; }
    void ResetClickTimer() { m_clickTimer = 0.0f; }

    // True when the index was valid (selected is then the index, else -1).
    virtual bool SetSelected(i32 index, bool silent);

    void Draw(CommandBufferBase* buffer) override;
    void InvalidateLayout() override;
    void Update(f32 dt) override;
    void OnKey(u32 key, bool pressed) override;
    void OnChar(u32 codePoint) override;
    void OnMouseButton(u32 button, bool pressed) override;
    void OnMouseWheel(f32 delta) override;
    void OnMouseMove(i32 x, i32 y) override;
    void OnMouseLeave() override;
    void OnModalEnd() override;
    // While the list has a context: the content size at (-2, -2), (inner width + 4) x
    // (items x line height + 4), or 24 x 24 for an empty list.
    Rect GetRect() const override;

    Delegate<void(Widget*, i32)> onSelect;
    Delegate<void(Widget*, i32)> onRightClick;
    Delegate<void(Widget*, i32)> onDoubleClick;
    Delegate<void(Widget*, i32)> onEnter;
    Delegate<void(Widget*)> onPressOutside;
    Delegate<void(Widget*)> onModalEnd;
    // Fired right before onSelect.
    Delegate<void(Widget*, i32)> onSelect2;

    static constexpr f32 kDoubleClickTime = 0.5f;
    static constexpr i32 kScrollBarWidth = 16;

protected:
    // Re-counts the items that pass the filter; with a filter the scroll value goes to 0.
    void ApplyFilter();
    // The font of a row state (GuiStyles::ListItemState) and whether it came from the skin.
    TextRenderer* ItemFont(i32 state, const u32** colour) const;
    // The list-local inner rectangle: the list shrunk by one pixel, less a visible bar.
    Rect InnerRect() const;
    void RefreshHover();

    Array<ListItem> m_items;
    // The indices of the items that pass the filter, in order.
    Array<i32> m_visible;
    f32 m_scrollY = 0.0f;
    ScrollBar* m_scrollBar = nullptr;
    i32 m_hover = -1;
    i32 m_selected = -1;
    f32 m_clickTimer = 0.0f;
    String m_filter;
};
