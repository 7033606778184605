#pragma once

#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/ListBox.h"
#include "Gui/Widget.h"

class Button;
class Edit;

// A read-only text field with a drop-down button. Pressing either opens the item list as
// a modal pop-up below the box (above it when it would pass the bottom of the root), its
// height at most half the root's; choosing an item copies its text into the field, fires
// onSelect once with the item's index and closes the list. A press outside the list or
// Escape closes it without a choice.
//
// The list belongs to the combo box but is not its child: while dropped it is a child of
// the context's root. Main thread only.
class ComboBox : public Widget {
public:
    explicit ComboBox(GuiContext* context);
    ~ComboBox() override;

    i32 AddItem(const String& text, const String& icon, const String& rightText, u32 value);
    i32 AddItem(const char* text, const char* icon = "", const char* rightText = "", u32 value = 0);
    void Clear();
    void Sort();
    i32 GetCount() const;
    // The first item whose text equals text, -1 when none.
    i32 FindItem(const String& text) const;
    // False when i is outside the list; a value equal to the stored one is not stored again.
    bool SetItemText(i32 i, const String& text);
    bool SetItemRightText(i32 i, const String& text);
    bool SetItemIcon(i32 i, const String& icon);
    bool SetItemDelegate(i32 i, const Delegate<void(Widget*)>& chosen);
    // The list's selection; a silent one also copies the item's text into the field.
    bool SetSelected(i32 index, bool silent);
    i32 GetSelected() const;
    String GetText() const;
    bool IsDropped() const { return m_dropped != 0; }
    // Opens the list when closed, closes it when open.
    void ToggleDropDown();

    Edit* GetEdit() const { return m_edit; }
    Button* GetButton() const { return m_button; }
    ListBox* GetList() const { return m_list.Get(); }

    u32 SetFrameEdges(u32 bits) override;
    void SetSize(i32 w, i32 h) override;
    using Widget::SetTooltip;
    void SetTooltip(const String& text) override;

    // Fired with the list and the chosen index.
    Delegate<void(Widget*, i32)> onSelect;

private:
    void OnListSelect(i32 index);

    Edit* m_edit = nullptr;
    Button* m_button = nullptr;
    RefPtr<ListBox> m_list;
    u8 m_dropped = 0;
    u8 m_toggling = 0;
};
