/*
 * Joins a read-only field, a button and a list held by reference into one control. Opening and
 * closing both go through ToggleDropDown, which moves the list in and out of the context's root;
 * m_dropped holds the state and m_toggling stops the notices this causes from toggling again. A
 * choice in the list arrives at OnListSelect, which updates the field before it tells the owner.
 * The item methods work on the list alone.
 */
#include "Gui/ComboBox.h"

#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"

namespace {

// The drop-down list: it is not in the combo box's subtree, so it carries the combo box's
// context itself.
class DropDownList : public ListBox {
public:
    explicit DropDownList(GuiContext* context) : ListBox(context) {}
    // Called on each toggle, so the list follows the combo box's present context even if the
    // constructor was given none.
    void Adopt(GuiContext* context) { m_context = context; }
};

}  // namespace

ComboBox::ComboBox(GuiContext* context) : Widget(context) {
    SetClassName("ComboBox");
    m_edit = new Edit(nullptr);
    AddChild(m_edit);
    m_edit->SetCursor(0);
    m_edit->SetFrameEdges(kEdgeRight);
    m_edit->RemoveFlags(kFocusOnClick);
    m_edit->AddFlags(kReadOnly);
    m_button = new Button(nullptr);
    AddChild(m_button);
    m_button->SetText("v");
    m_button->SetFrameEdges(kEdgeLeft);

    // Held by m_list and not added as a child, so the destructor has to take it out of the root
    // itself.
    m_list = new DropDownList(context);
    m_list->AddFlags(kPopup);
    m_list->SetSize(128, 128);
    m_list->SetVisible(false);

    ComboBox* self = this;
    m_edit->onMouseDown = [self](Widget*, i32 button) {
        if (button == 1)
            self->ToggleDropDown();
    };
    m_button->onClick = [self](Widget*) { self->ToggleDropDown(); };
    // The call toggles, so without the test of m_dropped a notice for a closed list would open it.
    m_list->onPressOutside = [self](Widget*) {
        if (self->m_dropped)
            self->ToggleDropDown();
    };
    // Covers a modal end that did not start in ToggleDropDown. When it did, m_toggling makes the
    // nested call return at once.
    m_list->onModalEnd = [self](Widget* list) {
        list->ReleaseCapture();
        if (self->m_dropped)
            self->ToggleDropDown();
    };
    m_list->onSelect2 = [self](Widget*, i32 index) { self->OnListSelect(index); };
}

ComboBox::~ComboBox() {
    // The list may outlive this call in the root's list; it must not call back.
    m_list->onPressOutside.Reset();
    m_list->onModalEnd.Reset();
    m_list->onSelect2.Reset();
    // The delegates are cleared before this removal, because taking a modal list out of its parent
    // can itself send a notice.
    if (Widget* parent = m_list->GetParent())
        parent->RemoveChild(m_list.Get());
}

// ---------------------------------------------------------------------------------------
// Items

i32 ComboBox::AddItem(const String& text, const String& icon, const String& rightText, u32 value) {
    return m_list->AddItem(text, icon, rightText, value);
}

i32 ComboBox::AddItem(const char* text, const char* icon, const char* rightText, u32 value) {
    return AddItem(String(text), String(icon), String(rightText), value);
}

// Clear and Sort do not touch the field here, so GetText can still return the text of an item that
// is gone.
void ComboBox::Clear() { m_list->Clear(); }
void ComboBox::Sort() { m_list->Sort(); }
i32 ComboBox::GetCount() const { return m_list->GetCount(); }
i32 ComboBox::GetSelected() const { return m_list->GetSelected(); }
String ComboBox::GetText() const { return m_edit->GetText(); }

i32 ComboBox::FindItem(const String& text) const {
    for (i32 i = 0; i < m_list->GetCount(); ++i) {
        if (m_list->GetItem(i)->text.Equals(text))
            return i;
    }
    return -1;
}

// Changes the stored item only: if i is the selected item, the field goes on showing the old text
// until the next selection.
bool ComboBox::SetItemText(i32 i, const String& text) {
    ListItem* item = m_list->GetItem(i);
    if (!item)
        return false;
    if (item->text.NotEquals(text)) {
        item->text = text;
        m_list->RequestRedraw();
    }
    return true;
}

bool ComboBox::SetItemRightText(i32 i, const String& text) {
    ListItem* item = m_list->GetItem(i);
    if (!item)
        return false;
    if (item->rightText.NotEquals(text)) {
        item->rightText = text;
        m_list->RequestRedraw();
    }
    return true;
}

bool ComboBox::SetItemIcon(i32 i, const String& icon) {
    ListItem* item = m_list->GetItem(i);
    if (!item)
        return false;
    if (item->icon.NotEquals(icon)) {
        item->icon = icon;
        m_list->RequestRedraw();
    }
    return true;
}

bool ComboBox::SetItemDelegate(i32 i, const Delegate<void(Widget*)>& chosen) {
    ListItem* item = m_list->GetItem(i);
    if (!item)
        return false;
    // No redraw is requested, unlike for the texts and the icon, as a delegate changes nothing on
    // screen.
    item->onChosen = chosen;
    return true;
}

bool ComboBox::SetSelected(i32 index, bool silent) {
    if (!m_list->SetSelected(index, silent))
        return false;
    // Without silent this method leaves the field alone, and OnListSelect is the path that fills
    // it.
    if (silent)
        m_edit->SetText(m_list->GetItemText(index));
    return true;
}

void ComboBox::OnListSelect(i32 index) {
    // An onSelect handler may drop the last outside reference to the combo box, and m_dropped is
    // still read after it.
    RefPtr<Widget> hold(this);
    if (m_list->HasFlags(kModal))
        m_list->EndModal();
    // A press on the list below its last row chooses nothing: the list only closes.
    if (index >= 0) {
        // Copied before onSelect, so a handler that calls GetText sees the new choice.
        m_edit->SetText(m_list->GetItemText(index));
        onSelect(m_list.Get(), index);
    }
    // Ending the modal state above may already have closed the list; an untested toggle would then
    // open it again.
    if (m_dropped)
        ToggleDropDown();
}

// ---------------------------------------------------------------------------------------
// Drop-down

void ComboBox::ToggleDropDown() {
    GuiContext* context = GetContext();
    // Without a context there is no root to hold the list; m_toggling turns away calls made from
    // inside a running toggle.
    if (!context || m_toggling)
        return;
    // Taking the list out of the root takes it off the modal stack, whose notice comes
    // back here.
    m_toggling = 1;
    RefPtr<Widget> hold(this);
    static_cast<DropDownList*>(m_list.Get())->Adopt(context);
    Widget* root = context->GetRoot();
    // Done for opening and closing alike, so the list is out of the root before it is added again.
    if (m_list->GetParent() == root)
        root->RemoveChild(m_list.Get());
    m_list->SetVisible(false);

    if (m_dropped) {
        SetFrameEdges(0);
        // Cleared before EndModal, while m_toggling is still set, so the notice that follows finds
        // nothing to close.
        m_dropped = 0;
        m_list->EndModal();
        m_toggling = 0;
        return;
    }

    const Rect box = GetScreenRect();
    const Rect area = root->GetRect();
    const Rect content = m_list->GetRect();
    // With a root 600 high, content of 400 is cut to 300 and content of 120 stays 120. The width
    // is at least the box's.
    i32 height = content.h < area.h / 2 ? content.h : area.h / 2;
    i32 width = content.w < box.w ? box.w : m_list->GetWidth();
    m_list->SetSize(width, height);

    i32 x = box.x;
    // Past the right side, the list is lined up with the box's right edge: box.x 700, box.w 100
    // and width 200 in a root 800 wide give x = 600.
    if (x + width > area.w)
        x = box.x + box.w - width;
    // The list overlaps the box by one pixel row. With box.y 560, box.h 20, height 150 and a root
    // 600 high, y is 579 and would end at 729, so the list goes above at y = 411.
    i32 y = box.y + box.h - 1;
    u32 edges = kEdgeBottom;
    if (y + height > area.h) {
        y = box.y - height + 1;
        edges = kEdgeTop;
    }
    SetFrameEdges(edges);
    root->AddChild(m_list.Get(), -1, 0.0f);
    m_list->SetPosition(x, y);
    m_list->SetVisible(true);
    m_list->ShowModal();
    m_dropped = 1;
    m_toggling = 0;
}

// ---------------------------------------------------------------------------------------
// Geometry

u32 ComboBox::SetFrameEdges(u32 bits) {
    // The field and the button keep the edges between them whatever bits are passed; only the
    // outer edges follow the caller.
    u32 old = Widget::SetFrameEdges(bits);
    m_edit->SetFrameEdges(bits | kEdgeRight);
    m_button->SetFrameEdges(bits | kEdgeLeft);
    return old;
}

// The two parts share one pixel column at their border: for w = 100 the field covers 0 to 84 and
// the button 84 to 99.
void ComboBox::SetSize(i32 w, i32 h) {
    m_edit->SetSize(w - 15, h);
    m_edit->SetPosition(0, 0);
    m_button->SetSize(16, h);
    m_button->SetPosition(w - 16, 0);
    Widget::SetSize(w, h);
}

// Field and button cover the whole box between them, so the tooltip has to sit on both.
void ComboBox::SetTooltip(const String& text) {
    m_edit->SetTooltip(text);
    m_button->SetTooltip(text);
}
