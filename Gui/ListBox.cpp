/*
 * Shows a scrolling, filterable list of items and handles picking one by mouse or keyboard.
 * m_items holds the records and m_visible the ascending indices of those that pass the filter;
 * callers and delegates see item indices, while rows exist only inside. A change of items or
 * filter must reach InvalidateLayout, which sizes the scroll bar and derives m_scrollY, the offset
 * that RowTop, RowAt and Draw share. Clicks go through SetSelected with notification, movement
 * keys go through it silently. Rows share one height, that of the normal item font.
 */
#include "Gui/ListBox.h"

#include "Application/KeyCodes.h"
#include "Gui/FrameDraw.h"
#include "Gui/GuiContext.h"
#include "Gui/Rounding.h"
#include "Gui/ScrollBar.h"
#include "Render/CommandBuffer.h"
#include "Render/CommandBufferBase.h"
#include "Render/TextRenderer.h"

namespace {

// 2.5 gives 3 and -2.5 gives -3, where a plain cast would cut towards zero.
i32 RoundHalfAway(f32 v) { return i32(v < 0.0f ? v - 0.5f : v + 0.5f); }

// Item records are swapped whole: icon, texts, delegate and value move together.
void SwapItems(ListItem& a, ListItem& b) {
    ListItem t = static_cast<ListItem&&>(a);
    a = static_cast<ListItem&&>(b);
    b = static_cast<ListItem&&>(t);
}

// Quicksort by text over lo to hi, both included, down to ranges of eight items, which insertion
// sort finishes. Items with equal texts may change their order.
void SortItems(Array<ListItem>& items, i32 lo, i32 hi) {
    while (hi - lo >= 8) {
        i32 mid = lo + (hi - lo) / 2;
        SwapItems(items[mid], items[hi]);
        const String pivot = items[hi].text;
        i32 store = lo;
        for (i32 i = lo; i < hi; ++i) {
            // Items from lo up to but not including store are below the pivot, those from store up
            // to i are not.
            if (items[i].text.Compare(pivot) < 0) {
                if (i != store)
                    SwapItems(items[i], items[store]);
                ++store;
            }
        }
        SwapItems(items[store], items[hi]);
        // The smaller side recursively, the larger one in the loop: the depth stays logarithmic.
        if (store - lo < hi - store) {
            SortItems(items, lo, store - 1);
            lo = store + 1;
        } else {
            SortItems(items, store + 1, hi);
            hi = store - 1;
        }
    }
    for (i32 i = lo + 1; i <= hi; ++i) {
        for (i32 j = i; j > lo && items[j].text.Compare(items[j - 1].text) < 0; --j)
            SwapItems(items[j], items[j - 1]);
    }
}

}  // namespace

ListBox::ListBox(GuiContext* context) : Widget(context) {
    SetClassName("ListBox");
    m_scrollBar = new ScrollBar(nullptr);
    AddChild(m_scrollBar);
    m_scrollBar->SetVisible(false);
    ListBox* self = this;
    // The bar counts pixels down from the top and m_scrollY is its negation, 0 or less. The
    // captured pointer does not keep the list alive.
    m_scrollBar->onChange = [self](Widget* bar) {
        self->m_scrollY = -f32(static_cast<ScrollBar*>(bar)->GetValue());
        self->RequestRedraw();
    };
}

ListBox::~ListBox() = default;

// ---------------------------------------------------------------------------------------
// Items

i32 ListBox::AddItem(const String& text, const String& icon, const String& rightText, u32 value) {
    ListItem item;
    item.icon = icon;
    item.text = text;
    item.rightText = rightText;
    item.value = value;
    m_items.PushBack(static_cast<ListItem&&>(item));
    i32 index = m_items.Count() - 1;
    if (m_filter.IsEmpty()) {
        // Appending to an unfiltered list keeps every earlier row where it was.
        m_visible.PushBack(index);
        InvalidateLayout();
    } else {
        ApplyFilter();
    }
    // An index into m_items, hidden items included, not a row number.
    return index;
}

String ListBox::GetItemText(i32 index) const {
    return index >= 0 && index < m_items.Count() ? m_items[index].text : String();
}

u32 ListBox::GetItemValue(i32 index) const { return index >= 0 && index < m_items.Count() ? m_items[index].value : 0; }

// Points into m_items: Sort can put another record there and Clear ends it.
ListItem* ListBox::GetItem(i32 index) { return index >= 0 && index < m_items.Count() ? &m_items[index] : nullptr; }

// The filter stays and applies to items added later.
void ListBox::Clear() {
    m_items.Clear();
    m_hover = -1;
    m_selected = -1;
    m_scrollBar->SetValue(0.0);
    m_scrollY = 0.0f;
    ApplyFilter();
}

void ListBox::SetFilter(const String& filter) {
    m_filter = filter;
    ApplyFilter();
}

void ListBox::Sort() {
    if (m_items.Count() > 1)
        SortItems(m_items, 0, m_items.Count() - 1);
    // m_visible still describes the order before the swaps and must be rebuilt.
    ApplyFilter();
}

void ListBox::ApplyFilter() {
    m_visible.Clear();
    for (i32 i = 0; i < m_items.Count(); ++i) {
        if (m_filter.IsEmpty() || m_items[i].text.Find(m_filter) >= 0)
            m_visible.PushBack(i);
    }
    if (!m_filter.IsEmpty()) {
        m_scrollBar->SetValue(0.0);
        m_scrollY = 0.0f;
    }
    InvalidateLayout();
    // Comes after InvalidateLayout because EnsureVisible does nothing until the scroll bar is
    // shown and has its range.
    if (m_selected >= 0 && RowTop(m_selected) != 0x7fffffff)
        EnsureVisible(m_selected);
}

// ---------------------------------------------------------------------------------------
// Geometry

TextRenderer* ListBox::ItemFont(i32 state, const u32** colour) const {
    GuiContext* context = GetContext();
    if (!context)
        return nullptr;
    const GuiStyleRecord& record = context->GetStyles().listItem[state];
    *colour = nullptr;
    // A null colour tells the caller to leave the font's own; only the record's fallback font
    // comes with one.
    if (TextRenderer* font = context->GetTextRenderer(record.name))
        return font;
    *colour = &record.colours[0];
    return record.font;
}

i32 ListBox::GetLineHeight() const {
    const u32* colour = nullptr;
    TextRenderer* font = ItemFont(GuiStyles::kItemNormal, &colour);
    return font ? font->GetLineHeight() : 0;
}

Rect ListBox::InnerRect() const {
    // The border takes one pixel on each side; a visible bar takes its width from the right.
    i32 w = m_w - 2;
    if (m_scrollBar->HasFlags(kVisible))
        w -= m_scrollBar->GetWidth();
    return Rect{1, 1, w, m_h - 2};
}

i32 ListBox::RowTop(i32 index) const {
    // m_visible is ascending: a binary search finds the item's row.
    i32 lo = 0;
    i32 hi = m_visible.Count();
    while (lo < hi) {
        i32 mid = lo + (hi - lo) / 2;
        if (m_visible[mid] < index)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= m_visible.Count() || m_visible[lo] != index)
        return 0x7fffffff;
    // With rows of 20 pixels and a scroll of -30, row 2 starts at 1 + 40 - 30 = 11.
    return 1 + lo * GetLineHeight() + RoundHalfAway(m_scrollY);
}

i32 ListBox::RowAt(i32 y) const {
    i32 line = GetLineHeight();
    if (line <= 0)
        return -1;
    // The inverse of RowTop: y 15 with rows of 20 and a scroll of -30 gives 15 - 1 + 30 = 44, row
    // 2.
    i32 offset = y - 1 - RoundHalfAway(m_scrollY);
    // The offset alone is not enough: with the list scrolled, a y on the border still maps to a
    // row.
    if (offset < 0 || y < 1 || y >= m_h - 1)
        return -1;
    i32 row = offset / line;
    return row < m_visible.Count() ? m_visible[row] : -1;
}

void ListBox::EnsureVisible(i32 index) {
    i32 top = RowTop(index);
    if (top == 0x7fffffff || !m_scrollBar->HasFlags(kVisible))
        return;
    // Relative to the inner area. In a height of 100, a row of 20 pixels at 95 adds 15 to the
    // value, which brings its bottom to the edge.
    i32 y = top - 1;
    i32 rowHeight = GetLineHeight();
    i32 height = m_h - 2;
    f64 value = m_scrollBar->GetValue();
    if (y < 0)
        m_scrollBar->SetValue(value + y);
    else if (y + rowHeight > height)
        m_scrollBar->SetValue(value + y + rowHeight - height);
}

void ListBox::InvalidateLayout() {
    if (m_scrollBar) {
        i32 line = GetLineHeight();
        i32 innerW = m_w - 2;
        i32 innerH = m_h - 2;
        // 64 bits, as rows times height may pass the i32 range.
        i64 content = i64(m_visible.Count()) * line;
        if (content > innerH && innerH > 0) {
            i32 barW = innerW < kScrollBarWidth ? innerW : kScrollBarWidth;
            m_scrollBar->SetSize(barW, innerH);
            // A list 102 wide with a bar of 12 puts it at 89, against the right border.
            m_scrollBar->SetPosition(innerW - barW + 1, 1);
            m_scrollBar->SetPage(f64(innerH));
            // 300 pixels of rows in 100 give a range of 0 to 200, so the last row stops at the
            // bottom edge.
            m_scrollBar->SetRange(0.0, f64(content - innerH));
            m_scrollBar->SetVisible(true);
        } else {
            m_scrollBar->SetRange(0.0, 0.0);
            m_scrollBar->SetVisible(false);
        }
        // SetRange clamps the value without notifying.
        m_scrollY = -f32(m_scrollBar->GetValue());
    }
    Widget::InvalidateLayout();
}

Rect ListBox::GetRect() const {
    if (!GetContext())
        return Widget::GetRect();
    if (m_items.Count() == 0)
        return Rect{-2, -2, 24, 24};
    Rect inner = InnerRect();
    // Counts all items, so a filter does not change the height.
    return Rect{-2, -2, inner.w + 4, m_items.Count() * GetLineHeight() + 4};
}

// ---------------------------------------------------------------------------------------
// Selection and input

bool ListBox::SetSelected(i32 index, bool silent) {
    const i32 previous = m_selected;
    bool valid = index >= 0 && index < m_items.Count();
    m_selected = valid ? index : -1;
    RequestRedraw();
    if (valid)
        EnsureVisible(index);
    if (silent) {
        // A keyboard move ends a click sequence: a later click is not its second half.
        m_clickTimer = 0.0f;
        return valid;
    }
    // The delegates below may release the list; this keeps it alive until the last use of its
    // members.
    RefPtr<Widget> hold(this);
    if (valid) {
        // A copy: the delegate may clear the list.
        Delegate<void(Widget*)> chosen = m_items[index].onChosen;
        chosen(this);
    }
    // m_selected is read again: it is -1 if the item's delegate cleared the list.
    onSelect2(this, m_selected);
    onSelect(this, m_selected);
    // First click on item 3: previous differs, so the timer starts. A second one before it runs
    // out finds previous equal, fires the double click and zeroes the timer, so a third click
    // starts afresh.
    if (valid && index == previous && m_clickTimer > 0.0f) {
        m_clickTimer = 0.0f;
        onDoubleClick(this, index);
    } else {
        m_clickTimer = kDoubleClickTime;
    }
    return valid;
}

void ListBox::Update(f32 dt) {
    Widget::Update(dt);
    if (m_clickTimer > 0.0f)
        m_clickTimer = m_clickTimer > dt ? m_clickTimer - dt : 0.0f;
}

void ListBox::OnKey(u32 key, bool pressed) {
    Widget::OnKey(key, pressed);
    if (!pressed)
        return;
    // Handled ahead of the focus test, so a modal popup closes without having focus.
    if (key == Input::kKeyEscape) {
        if ((m_flags & kModal) && (m_flags & kPopup))
            EndModal();
        return;
    }
    if (!HasFocus())
        return;
    const i32 count = m_items.Count();
    // A font that failed to load has rows 0 pixels high: page by at least one row.
    i32 line = GetLineHeight();
    i32 page = (m_h - 2) / (line > 0 ? line : 1);
    switch (key) {
    case Input::kKeyHome:
        // In an empty list index 0 is out of range, so SetSelected leaves nothing selected.
        SetSelected(0, true);
        break;
    case Input::kKeyEnd:
        SetSelected(count - 1, true);
        break;
    case Input::kKeyPageUp: {
        i32 to = m_selected - page;
        SetSelected(to > 0 ? to : 0, true);
        break;
    }
    case Input::kKeyPageDown: {
        i32 to = m_selected + page;
        SetSelected(to < count - 1 ? to : count - 1, true);
        break;
    }
    case Input::kKeyUp:
        SetSelected((m_selected > 1 ? m_selected : 1) - 1, true);
        break;
    case Input::kKeyDown:
        // Stops at count - 1, which is -1 for an empty list and clears the selection.
        SetSelected(m_selected + 1 < count - 1 ? m_selected + 1 : count - 1, true);
        break;
    default:
        break;
    }
}

void ListBox::OnChar(u32 codePoint) {
    if (HasFocus() && codePoint == 13 && m_selected >= 0) {
        RefPtr<Widget> hold(this);
        // Enter fires onEnter, never a double click as well.
        m_clickTimer = 0.0f;
        SetSelected(m_selected, false);
        onEnter(this, m_selected);
        return;
    }
    Widget::OnChar(codePoint);
}

void ListBox::OnMouseButton(u32 button, bool pressed) {
    RefPtr<Widget> hold(this);
    i32 x = 0;
    i32 y = 0;
    GetLocalMousePos(&x, &y);
    bool inside = x >= 0 && y >= 0 && x < m_w && y < m_h;
    if (inside && pressed) {
        if (button == 2) {
            i32 row = RowAt(y);
            if (row >= 0)
                onRightClick(this, row);
        } else if (button == 1) {
            SetFocus();
            // Below the last row RowAt gives -1, so the click clears the selection and still
            // notifies.
            SetSelected(RowAt(y), false);
        }
    }
    Widget::OnMouseButton(button, pressed);
    if (!inside && pressed && HasCapture()) {
        ReleaseCapture();
        onPressOutside(this);
    }
}

void ListBox::OnMouseWheel(f32 delta) {
    if (m_scrollBar->HasFlags(kVisible)) {
        // Four rows per unit of delta: 1 with rows of 20 pixels lowers the value by 80, towards
        // the top.
        m_scrollBar->SetValue(m_scrollBar->GetValue() + f64(delta) * GetLineHeight() * -4.0);
        // The rows moved under a mouse that did not, so the hovered one must be found anew.
        RefreshHover();
    }
    Widget::OnMouseWheel(delta);
}

void ListBox::RefreshHover() {
    i32 x = 0;
    i32 y = 0;
    GetLocalMousePos(&x, &y);
    OnMouseMove(x, y);
}

void ListBox::OnMouseMove(i32 x, i32 y) {
    Rect inner = InnerRect();
    // Over the scroll bar or the border no row is hovered.
    i32 row = (x >= inner.x && x < inner.x + inner.w) ? RowAt(y) : -1;
    if (row != m_hover) {
        m_hover = row;
        RequestRedraw();
    }
    Widget::OnMouseMove(x, y);
}

void ListBox::OnMouseLeave() {
    m_hover = -1;
    Widget::OnMouseLeave();
}

void ListBox::OnModalEnd() {
    Widget::OnModalEnd();
    RefPtr<Widget> hold(this);
    onModalEnd(this);
}

// ---------------------------------------------------------------------------------------
// Drawing

void ListBox::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context)
        return;
    const GuiStyles& styles = context->GetStyles();
    const GuiStyleRecord& box = styles.listBox[(m_flags & kDisabled) ? 1 : 0];
    const Rect screen = GetScreenRect();
    const Rect local = InnerRect();
    const Rect inner{screen.x + local.x, screen.y + local.y, local.w, local.h};

    context->UseColourProgram();
    DrawFrameRect(buffer, screen, box.colours[2], box.colours[2], box.colours[2], box.colours[2], 0, 0);
    if (inner.w < 1 || inner.h < 1)
        return;
    context->DrawImage(AtlasImage(), inner, box.colours[0], false, 0.0f);

    const i32 line = GetLineHeight();
    if (line <= 0 || m_visible.Count() == 0)
        return;
    buffer->PushScissor(inner, false);
    const i32 scroll = RoundHalfAway(m_scrollY);
    // A scroll of -30 with rows of 20 starts at row 1, whose upper 10 pixels the scissor cuts off.
    i32 first = -scroll / line;
    if (first < 0)
        first = 0;
    i32 last = first;
    // Row backgrounds.
    const u32 oddColour = box.colours[1];
    for (i32 k = first; k < m_visible.Count(); ++k) {
        i32 y = inner.y + k * line + scroll;
        if (y >= inner.y + inner.h)
            break;
        // One past the last row on screen, the bound of the two loops below.
        last = k + 1;
        i32 item = m_visible[k];
        u32 colour = 0;
        if (item == m_selected)
            colour = styles.listItem[GuiStyles::kItemSelected].colours[1];
        else if (item == m_hover)
            colour = styles.listItem[GuiStyles::kItemOver].colours[1];
        else if ((k & 1) && oddColour != box.colours[0])
            colour = oddColour;
        if (colour >> 24)
            context->DrawImage(AtlasImage(), Rect{inner.x, y, inner.w, line}, colour, false, 0.0f);
    }

    // Texts first, then icons (two program switches per frame, not two per row). The fonts
    // of the three row states and the icon of the previous row are looked up once.
    TextRenderer* fonts[3] = {nullptr, nullptr, nullptr};
    const u32* colours[3] = {nullptr, nullptr, nullptr};
    const i32 states[3] = {GuiStyles::kItemNormal, GuiStyles::kItemOver, GuiStyles::kItemSelected};
    for (i32 i = 0; i < 3; ++i)
        fonts[i] = ItemFont(states[i], &colours[i]);
    const String* lastIconName = nullptr;
    const Skin::IconDef* lastIcon = nullptr;
    auto findIcon = [&](const String& name) -> const Skin::IconDef* {
        // The kept pointer refers to a string in m_items, which must not change while drawing.
        if (!lastIconName || lastIconName->NotEquals(name)) {
            lastIconName = &name;
            lastIcon = context->FindImage(name);
        }
        return lastIcon;
    };
    i32 current = -1;
    for (i32 k = first; k < last; ++k) {
        i32 item = m_visible[k];
        const ListItem& it = m_items[item];
        i32 state = item == m_selected ? 2 : item == m_hover ? 1 : 0;
        TextRenderer* font = fonts[state];
        if (!font)
            continue;
        // Colour and projection are set when the state changes; -1 above makes the first row drawn
        // set them.
        if (state != current) {
            if (colours[state])
                font->SetColor(colours[state]);
            font->SetProjection(context->GetProjection());
            current = state;
        }
        i32 y = inner.y + k * line + scroll;
        i32 x = inner.x;
        if (!it.icon.IsEmpty()) {
            // An icon the skin lacks takes no room, so its text starts at the left edge.
            if (const Skin::IconDef* icon = findIcon(it.icon))
                x += icon->piece.w + icon->spacing;
        }
        i32 textEnd = x;
        if (!it.text.IsEmpty()) {
            font->DrawText(buffer, StringView(it.text), Geom::Vec2(f32(x), f32(y)), Geom::Vec2(1.0f, 1.0f));
            textEnd = x + font->GetTextWidth(StringView(it.text), 0, 1.0f);
        }
        if (!it.rightText.IsEmpty()) {
            i32 width = font->GetTextWidth(StringView(it.rightText), 0, 1.0f);
            i32 rx = inner.x + inner.w - 4 - width;
            // Left out when it would come within 4 pixels of the text: in a width of 200 a right
            // text 50 wide starts at 146 and needs the text to end before 142.
            if (rx > textEnd + 4)
                font->DrawText(buffer, StringView(it.rightText), Geom::Vec2(f32(rx), f32(y)), Geom::Vec2(1.0f, 1.0f));
        }
    }
    for (i32 k = first; k < last; ++k) {
        const ListItem& it = m_items[m_visible[k]];
        if (it.icon.IsEmpty())
            continue;
        const Skin::IconDef* icon = findIcon(it.icon);
        if (!icon)
            continue;
        // Centred in the row: 16 pixels in a row of 20 leave 2 above.
        i32 y = inner.y + k * line + scroll + (line - icon->piece.h) / 2;
        context->DrawImageRecord(*icon, Rect{inner.x, y, icon->piece.w, icon->piece.h}, false, true, 0.0f);
    }
    buffer->PopScissor();
}
