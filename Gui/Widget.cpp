// The GUI's base widget: its tree, geometry, flags, input services and traversals.
//
// Sections: construction; virtual operations; tree; geometry and flags; focus, capture and
// the application's services; text, tooltips, sounds, modal; actions and shortcuts;
// traversals.

#include "Gui/Widget.h"

#include "Application/KeyCodes.h"
#include "Application/MainThreadQueue.h"
#include "Core/Log.h"
#include "Core/Sort.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBufferBase.h"

namespace {

// Zero is kept for "no widget": the first id handed out is 1, and FindById answers null for 0.
u64 g_lastWidgetId = 0;

// The atomic increment keeps ids distinct even when widgets are built on several threads.
u64 NextWidgetId() { return __atomic_add_fetch(&g_lastWidgetId, 1, __ATOMIC_SEQ_CST); }

bool IsModifierKey(u32 code) { return Input::ModifierMask(i32(code)) != 0; }

// An insertion sort, ample for a handful of keys. Both the keys of a shortcut and the held keys
// pass through it, so that HandleShortcut can compare them element by element.
void SortKeys(Array<u32>& keys) {
    for (i32 i = 1; i < keys.Count(); ++i) {
        u32 v = keys[i];
        i32 j = i - 1;
        for (; j >= 0 && keys[j] > v; --j)
            keys[j + 1] = keys[j];
        keys[j + 1] = v;
    }
}

// Parses one alternative of a shortcut text into an entry; false when a name has no key
// code (logged), which ends the parsing of the whole text.
bool ParseShortcut(const char* begin, const char* end, ShortcutEntry* entry) {
    const char* p = begin;
    while (p < end) {
        // Plus, minus, space and tab all separate names, so "Ctrl+Shift+S" and "Ctrl Shift S"
        // parse alike, and none of these characters can be part of a key name.
        while (p < end && (*p == '+' || *p == '-' || *p == ' ' || *p == '\t'))
            ++p;
        const char* start = p;
        while (p < end && !(*p == '+' || *p == '-' || *p == ' ' || *p == '\t'))
            ++p;
        // Reached when only separators were left; p is then at end and the loop finishes.
        if (p == start)
            continue;
        String name = String::FromRange(start, p);
        i32 code = Input::KeyCodeFromName(name.CStr());
        if (code == 0) {
            Log::Printf("Couldn't find key code for %s", name.CStr());
            return false;
        }
        // Modifiers are merged into a mask and other keys are listed, so their order in the text
        // does not matter. An empty text succeeds with an empty entry, which AddAction leaves out.
        u32 mask = Input::ModifierMask(code);
        if (mask)
            entry->modifiers |= mask;
        else
            entry->keys.PushBack(u32(code));
    }
    SortKeys(entry->keys);
    return true;
}

}  // namespace

// ---- Construction ----

Widget::Widget(GuiContext* context) : m_id(NextWidgetId()), m_context(context) {}

Widget::~Widget() {
    // Named explicitly because the derived part is already gone and only the base version can run.
    // It also has to come before the children are let go, so that modal entries in the subtree are
    // still reached.
    Widget::Detach();
    for (Widget* child : m_children) {
        // A child may live on through other references, so its pointer to this widget is cleared
        // before the parent's reference is released.
        child->m_parent = nullptr;
        child->Release();
    }
    m_children.Clear();
}

// Only some widgets need a context of their own; the others use that of the nearest ancestor. A
// widget outside such a tree gets null, and callers must expect it.
GuiContext* Widget::GetContext() const {
    for (const Widget* w = this; w; w = w->m_parent) {
        if (w->m_context)
            return w->m_context;
    }
    return nullptr;
}

// ---- Virtual operations ----

u32 Widget::SetFrameEdges(u32 bits) {
    u32 old = m_flags & kEdgeMask;
    u32 next = (m_flags & ~kEdgeMask) | (bits & kEdgeMask);
    if (next != m_flags) {
        m_flags = next;
        RequestRedraw();
    }
    return old;
}

// The last child is drawn last and tested first by FindAt, so the end of the list is the front.
// Bringing a forward in a, b, c gives b, c, a. Relies on the parent's list holding every widget
// that names it as parent.
bool Widget::BringToFront() {
    Widget* parent = m_parent;
    if (!parent)
        return false;
    i32 i = parent->IndexOfChild(this);
    Array<Widget*>& list = parent->m_children;
    for (i32 k = i; k + 1 < list.Count(); ++k)
        list[k] = list[k + 1];
    list[list.Count() - 1] = this;
    parent->InvalidateLayout();
    return true;
}

// The point is in the coordinates of the parent's children. The right and bottom edges are
// outside: with x 10 and width 20, 10 to 29 hit.
bool Widget::HitTest(i32 px, i32 py) {
    i32 lx = px - m_childOffsetX;
    i32 ly = py - m_childOffsetY;
    return lx >= m_x && ly >= m_y && lx < m_x + m_w && ly < m_y + m_h;
}

Rect Widget::Measure() { return Rect{0, 0, 0, 0}; }

Rect Widget::MeasureContent() { return Measure(); }

void Widget::Arrange() {
    for (i32 i = 0; i < m_children.Count(); ++i)
        m_children[i]->Arrange();
}

void Widget::CreateResources(RenderDevice* device) { (void)device; }

void Widget::Draw(CommandBufferBase* buffer) { (void)buffer; }

void Widget::DrawBehind(CommandBufferBase* buffer, const Rect* clip) { (void)buffer, (void)clip; }

void Widget::Detach() {
    // All of this must precede TakeOutOfParent, since the context is usually found through the
    // parents.
    if (GuiContext* context = GetContext()) {
        if (context->GetCapture(true) == m_id)
            context->ReleaseCapture(m_id);
        if (context->GetFocus(true) == m_id) {
            // Asked before the focus is cleared. OnFocusLost is then called only for a widget the
            // context could find under its id.
            bool underRoot = context->FindWidget(m_id) == this;
            context->ClearFocusAll();
            if (underRoot)
                OnFocusLost();
        }
        // The modal stack holds plain pointers: nothing of a subtree that leaves may stay on it.
        ForgetModalTree(context);
    }
    // The parent's reference is not released and its layout is not marked dirty; RemoveChild is
    // the way to do both.
    TakeOutOfParent(false);
}

void Widget::UpdateTree(f32 dt) {
    for (i32 i = 0; i < m_actions.Count(); ++i) {
        // Held for the round, because onUpdate may replace the action under the same name and so
        // drop the map's reference.
        RefPtr<ActionRecord> record = m_actions.ValueAt(i);
        if (!record)
            continue;
        record->Refresh();
        record->onUpdate(record.Get());
    }
    Update(dt);
    for (i32 i = 0; i < m_children.Count(); ++i) {
        // Keeps the child alive should its own update remove it from this widget. The index loop
        // reads the count anew each time, as the list may change meanwhile.
        RefPtr<Widget> child(m_children[i]);
        child->UpdateTree(dt);
    }
}

bool Widget::OnEvent(const InputEvent& event) {
    (void)event;
    return false;
}

void Widget::InvalidateLayout() {
    if (GuiContext* context = MarkLayoutDirty())
        context->LayoutInvalidated();
}

void Widget::RequestRedraw() {
    if (GuiContext* context = GetContext())
        context->RequestRedraw();
}

// Marks the widget and each ancestor up to the root, also beyond the widget that supplies the
// context, and returns the nearest context or null.
GuiContext* Widget::MarkLayoutDirty() {
    GuiContext* context = nullptr;
    for (Widget* w = this; w; w = w->m_parent) {
        w->m_flags |= kLayoutDirty;
        if (!context && w->m_context)
            context = w->m_context;
    }
    return context;
}

void Widget::Update(f32 dt) { (void)dt; }

f32 Widget::GetUpdateDelay() { return kNoUpdateDue; }

// The smallest delay in the subtree. The walk stops once nothing can be more urgent: with an own
// delay of 5 and children at 2, 0 and 3, the third child is not asked.
f32 Widget::GetUpdateDelayTree() {
    f32 delay = GetUpdateDelay();
    for (i32 i = 0; i < m_children.Count() && delay > 0.0f; ++i) {
        f32 child = m_children[i]->GetUpdateDelayTree();
        if (child < delay)
            delay = child;
    }
    return delay;
}
void Widget::OnKey(u32 key, bool pressed) { (void)key, (void)pressed; }
void Widget::OnChar(u32 codePoint) { (void)codePoint; }
void Widget::OnMouseButton(u32 button, bool pressed) { (void)button, (void)pressed; }
void Widget::OnMouseWheel(f32 delta) { (void)delta; }
void Widget::OnMouseMove(i32 x, i32 y) { (void)x, (void)y; }
void Widget::OnMouseDelta(f32 dx, f32 dy) { (void)dx, (void)dy; }

void Widget::OnMouseEnter() {
    m_flags |= kHover;
    RequestRedraw();
}

void Widget::OnMouseLeave() {
    m_flags &= ~u32(kHover);
    RequestRedraw();
}

void Widget::OnPointer(u32 id, i32 x, i32 y, bool pressed) { (void)id, (void)x, (void)y, (void)pressed; }
void Widget::OnPointerMove(u32 id, i32 x, i32 y) { (void)id, (void)x, (void)y; }
void Widget::OnModalBegin() {}
void Widget::OnModalEnd() {}

void Widget::OnFocusGained() {
    m_flags |= kFocused;
    RequestRedraw();
}

void Widget::OnFocusLost() {
    m_flags &= ~u32(kFocused);
    RequestRedraw();
}

// An unchanged size is ignored; otherwise each layout pass that sets sizes would mark the layout
// dirty again.
void Widget::SetSize(i32 w, i32 h) {
    if (w == m_w && h == m_h)
        return;
    m_w = w;
    m_h = h;
    InvalidateLayout();
}

void Widget::SetPosition(i32 x, i32 y) {
    // A widget without a size does not take a position, so SetSize has to come before SetPosition.
    if (m_w <= 0 || m_h <= 0 || (x == m_x && y == m_y))
        return;
    m_x = x;
    m_y = y;
    // Children are placed relative to the widget: nothing needs arranging again.
    RequestRedraw();
}

void Widget::ClosePopup() {}

Rect Widget::GetRect() const { return Rect{m_x, m_y, m_w, m_h}; }

void Widget::SetVisible(bool visible) {
    // Looks at the widget's own flag, not at IsVisible, which also depends on the children for
    // some widgets.
    bool was = (m_flags & kVisible) != 0;
    if (was == visible)
        return;
    if (visible)
        m_flags |= kVisible;
    else
        m_flags &= ~u32(kVisible);
    InvalidateLayout();
    // Removal is left to the main thread's queue, so that code hiding the widget from within its
    // own handler does not lose it on the spot. The captured reference keeps it alive until then,
    // and the parent is tested again because it may have gone.
    if (was && (m_flags & kDisposeOnHide)) {
        // Leaves its parent when the queue runs, unless it was shown again meanwhile.
        RefPtr<Widget> hold(this);
        MainThread::Post([hold]() {
            if (!(hold->m_flags & kVisible) && hold->m_parent)
                hold->m_parent->RemoveChild(hold.Get());
        });
    }
}

// A widget that is already modal is not pushed a second time. Without a context the call has no
// effect.
void Widget::ShowModal() {
    if (m_flags & kModal)
        return;
    if (GuiContext* context = GetContext())
        context->PushModal(this);
}

void Widget::SetLayoutSize(f32 size) {
    if (size == m_layoutSize)
        return;
    m_layoutSize = size;
    InvalidateLayout();
}

void Widget::SetTooltip(const String& text) {
    if (m_tooltip == text)
        return;
    m_tooltip = text;
    RequestRedraw();
}

void Widget::RefreshText() {}

// ---- Tree ----

void Widget::TakeOutOfParent(bool invalidateParent) {
    // Unlinks only: the reference that the parent's list held passes to the caller, which is why
    // AddChild and RemoveChild release it themselves. The parent is kept in a local, as m_parent
    // is cleared before the layout is invalidated.
    Widget* parent = m_parent;
    if (!parent)
        return;
    i32 i = parent->IndexOfChild(this);
    if (i >= 0) {
        Array<Widget*>& list = parent->m_children;
        for (i32 k = i; k + 1 < list.Count(); ++k)
            list[k] = list[k + 1];
        list.Resize(list.Count() - 1);
    }
    m_parent = nullptr;
    if (invalidateParent)
        parent->InvalidateLayout();
}

// Moves the child under this widget and takes a reference for the list. Returns the child, or null
// when given null or this widget itself.
Widget* Widget::AddChild(Widget* child, i32 index, f32 layoutSize) {
    if (!child || child == this)
        return child == this ? nullptr : child;
    // Taken before the old parent lets go, so the count cannot reach zero in between.
    // ReleaseNoDestroy then gives up the reference the old list held.
    child->AddRef();
    if (child->m_parent) {
        child->TakeOutOfParent(true);
        child->ReleaseNoDestroy();
    }
    child->m_parent = this;
    child->SetLayoutSize(layoutSize);
    // index names the sibling to insert after; a negative one appends. In a, b, c, index 0 gives
    // position 1, so x yields a, x, b, c. For a move within the same parent the child has already
    // left the list, so the index refers to the remaining ones.
    i32 position = index < 0 ? m_children.Count() : index + 1;
    if (position > m_children.Count())
        position = m_children.Count();
    // Grows the list by one, then shifts the tail to the right from the end, so that no element is
    // overwritten before it is copied.
    m_children.PushBack(child);
    for (i32 k = m_children.Count() - 1; k > position; --k)
        m_children[k] = m_children[k - 1];
    m_children[position] = child;
    // The language table is reached through the context, so texts may need looking up again in the
    // new tree; RefreshNewlyAttached acts on this flag.
    child->m_flags |= kNewlyAttached;
    child->InvalidateLayout();
    return child;
}

// Frees whatever the context holds on any widget of this subtree: capture, focus and modal
// entries. Detach, in contrast, checks capture and focus for the widget alone. Must run while the
// subtree is still attached, as the context is found through the parents.
void Widget::DropContextHolds() {
    GuiContext* context = GetContext();
    if (!context)
        return;
    u64 capture = context->GetCapture(true);
    if (capture && FindById(capture))
        context->ReleaseCapture(capture);
    u64 focus = context->GetFocus(true);
    if (focus && FindById(focus))
        context->ClearFocus(focus);
    ForgetModalTree(context);
}

void Widget::ForgetModalTree(GuiContext* context) {
    if (m_flags & kModal)
        context->ForgetModal(this);
    for (i32 i = 0; i < m_children.Count(); ++i)
        m_children[i]->ForgetModalTree(context);
}

// Returns false when the widget is not a child of this one, and true once it is out of the list.
bool Widget::RemoveChild(Widget* child) {
    if (!child || child->m_parent != this || IndexOfChild(child) < 0)
        return false;
    // Giving up focus or capture can run handlers that release the child, so it is held until the
    // return.
    RefPtr<Widget> hold(child);
    child->DropContextHolds();
    // Such a handler may have removed the child or moved it elsewhere. The list's reference is
    // then dealt with already, and a second release would be one too many.
    if (child->m_parent != this)
        return true;
    child->TakeOutOfParent(true);
    child->Release();
    return true;
}

// Does not mark the layout dirty; that is up to the caller.
void Widget::DeleteChildren() {
    for (i32 i = 0; i < m_children.Count(); ++i)
        m_children[i]->DropContextHolds();
    // The list is emptied before any child is released, so code run by a child's destruction finds
    // neither a parent nor itself among the children.
    Array<Widget*> children = m_children;
    m_children.Clear();
    for (Widget* child : children) {
        child->m_parent = nullptr;
        child->Release();
    }
}

i32 Widget::IndexOfChild(const Widget* child) const {
    for (i32 i = 0; i < m_children.Count(); ++i) {
        if (m_children[i] == child)
            return i;
    }
    return -1;
}

// Null at either end of the list and for a widget that is not a child.
Widget* Widget::GetNeighbour(const Widget* child, bool next) const {
    i32 i = IndexOfChild(child);
    if (i < 0)
        return nullptr;
    i += next ? 1 : -1;
    return i >= 0 && i < m_children.Count() ? m_children[i] : nullptr;
}

bool Widget::IsLastChild() const {
    return m_parent && m_parent->m_children.Count() > 0 &&
           m_parent->m_children[m_parent->m_children.Count() - 1] == this;
}

Widget* Widget::FindById(u64 id) {
    if (id == 0)
        return nullptr;
    if (m_id == id)
        return this;
    for (Widget* child : m_children) {
        if (Widget* found = child->FindById(id))
            return found;
    }
    return nullptr;
}

// Appends matches, parents before their children; out is not cleared, so results of several calls
// add up.
void Widget::FindByClassName(Name name, Array<Widget*>& out) {
    if (m_className == name)
        out.PushBack(this);
    for (Widget* child : m_children)
        child->FindByClassName(name, out);
}

// A widget counts as its own descendant, and so it does in IsDescendantOfId.
bool Widget::IsDescendantOf(const Widget* ancestor) const {
    for (const Widget* w = this; w; w = w->m_parent) {
        if (w == ancestor)
            return true;
    }
    return false;
}

bool Widget::IsDescendantOfId(u64 ancestorId) const {
    for (const Widget* w = this; w; w = w->m_parent) {
        if (w->m_id == ancestorId)
            return true;
    }
    return false;
}

// Finds the topmost widget at a point given in the coordinates of the parent's children.
// excludedFlags closes off the children of a widget that has one of them, but the widget itself
// can still be hit.
Widget* Widget::FindAt(i32 px, i32 py, u32 excludedFlags) {
    if (!IsVisible())
        return nullptr;
    bool inside = HitTest(px, py);
    if (!(m_flags & excludedFlags) && inside) {
        // Into the space of the children: with the widget at 100,50 and no offset, the point
        // 110,60 becomes 10,10.
        i32 cx = px - m_x - m_childOffsetX;
        i32 cy = py - m_y - m_childOffsetY;
        // From last to first, the reverse of the drawing order, so that the widget seen on top
        // wins.
        for (i32 i = m_children.Count() - 1; i >= 0; --i) {
            if (Widget* hit = m_children[i]->FindAt(cx, cy, excludedFlags))
                return hit;
        }
    }
    // A container is no target itself: where no child is hit it lets the search go on to what lies
    // behind.
    if ((m_flags & (kContainer | kVisible)) == kVisible && inside)
        return this;
    return nullptr;
}

// ---- Geometry and flags ----

Rect Widget::GetScreenRect() const {
    // Adds up positions and offsets along the parents. The offset moves the widget itself as well
    // as its children, so it counts at every level, as in HitTest and FindAt.
    Rect r{m_x + m_childOffsetX, m_y + m_childOffsetY, m_w, m_h};
    for (const Widget* p = m_parent; p; p = p->m_parent) {
        r.x += p->m_x + p->m_childOffsetX;
        r.y += p->m_y + p->m_childOffsetY;
    }
    return r;
}

Rect Widget::GetOffsetRect() const { return Rect{m_x + m_childOffsetX, m_y + m_childOffsetY, m_w, m_h}; }

// Asks for neither a layout nor a redraw; the caller has to.
void Widget::SetChildOffset(i32 x, i32 y) {
    m_childOffsetX = x;
    m_childOffsetY = y;
}

// Either pointer may be null. Without a context the mouse is taken to be at 0,0.
void Widget::GetLocalMousePos(i32* x, i32* y) const {
    i32 mx = 0;
    i32 my = 0;
    if (GuiContext* context = GetContext())
        context->GetMousePos(&mx, &my);
    Rect r = GetScreenRect();
    if (x)
        *x = mx - r.x;
    if (y)
        *y = my - r.y;
}

// Replaces the whole flag word, including state bits such as hover or focus; AddFlags and
// RemoveFlags change only the bits given.
u32 Widget::SetFlags(u32 flags) {
    u32 old = m_flags;
    if (flags != old) {
        m_flags = flags;
        FlagsChanged(old ^ flags);
    }
    return old;
}

void Widget::AddFlags(u32 flags) {
    u32 old = m_flags;
    if ((old | flags) != old) {
        m_flags |= flags;
        FlagsChanged(old ^ m_flags);
    }
}

void Widget::RemoveFlags(u32 flags) {
    u32 old = m_flags;
    if (old & flags) {
        m_flags &= ~flags;
        FlagsChanged(old ^ m_flags);
    }
}

// Receives the bits that differ. Only the two visibility bits affect the layout; a change in the
// others needs no more than a redraw.
void Widget::FlagsChanged(u32 changed) {
    if (changed & (kVisible | kVisibleByChildren))
        InvalidateLayout();
    else
        RequestRedraw();
}

void Widget::SetTextAlign(u32 align) {
    u32 next = (m_flags & ~kAlignMask) | (align & kAlignMask);
    if (next != m_flags) {
        m_flags = next;
        RequestRedraw();
    }
}

void Widget::SetPushed(bool pushed) {
    if (pushed == IsPushed())
        return;
    if (pushed)
        m_flags |= kPushed;
    else
        m_flags &= ~u32(kPushed);
    RequestRedraw();
}

// Says nothing about the parents. With kVisibleByChildren the widget shows only while at least one
// child is visible, so an empty one is hidden.
bool Widget::IsVisible() const {
    if (!(m_flags & kVisible))
        return false;
    if (!(m_flags & kVisibleByChildren))
        return true;
    for (const Widget* child : m_children) {
        if (child->IsVisible())
            return true;
    }
    return false;
}

// ---- Focus, capture and the application's services ----

void Widget::SetFocus() {
    GuiContext* context = GetContext();
    if (context && context->GetFocus(true) != m_id)
        context->SetFocus(m_id);
}

bool Widget::HasFocus() const {
    GuiContext* context = GetContext();
    return context && context->GetFocus(true) == m_id;
}

void Widget::ClearFocus() {
    if (GuiContext* context = GetContext())
        context->ClearFocus(0);
}

void Widget::SetCapture(bool flag) {
    GuiContext* context = GetContext();
    if (context && context->GetCapture(true) != m_id)
        context->SetCapture(this, flag);
}

bool Widget::HasCapture() const {
    GuiContext* context = GetContext();
    return context && context->GetCapture(true) == m_id;
}

void Widget::ReleaseCapture() {
    if (GuiContext* context = GetContext())
        context->ReleaseCapture(0);
}

bool Widget::IsButtonDown(u32 code) const {
    GuiContext* context = GetContext();
    return context && context->IsButtonDown(code);
}

bool Widget::IsKeyDown(u32 key) const {
    GuiContext* context = GetContext();
    return context && context->IsKeyDown(key);
}

// Builds the mask from the keys held now, so the codes between kKeyShift and kKeyWin have to be
// consecutive and include the modifiers.
u32 Widget::GetModifierMask() const {
    u32 mask = 0;
    for (u32 key = Input::kKeyShift; key <= u32(Input::kKeyWin); ++key) {
        if (IsKeyDown(key))
            mask |= Input::ModifierMask(i32(key));
    }
    return mask;
}

void Widget::SuppressKeyChar() {
    if (GuiContext* context = GetContext())
        context->SuppressKeyChar();
}

bool Widget::GetClipboardText(String* out, bool* tooLarge) const {
    GuiContext* context = GetContext();
    return context && context->GetClipboardText(out, tooLarge);
}

bool Widget::SetClipboardText(const String& text) {
    GuiContext* context = GetContext();
    // Without a context nothing is copied and the answer is true, whereas GetClipboardText gives
    // false.
    return !context || context->SetClipboardText(text);
}

// ---- Text, tooltips, sounds, modal ----

void Widget::Translate(String* out, const String& key) const {
    // Uses the widget's own table, filled by SetTranslation; a key without an entry stands for
    // itself.
    i32 i = m_translations.Find(key);
    const String& text = i >= 0 ? m_translations.ValueAt(i) : key;
    if (m_textPrefix.IsEmpty()) {
        *out = text;
        return;
    }
    // Built in a separate string, so that key is still intact when it is appended, even if out
    // points to it.
    String result = m_textPrefix;
    result.Append(text);
    *out = static_cast<String&&>(result);
}

void Widget::SetTranslation(const String& key, const String& value) {
    HashInsertResult r = m_translations.FindOrInsert(key);
    m_translations.ValueAt(r.index) = value;
}

void Widget::SetTextPrefix(const String& prefix) { m_textPrefix = prefix; }

LanguageTable* Widget::GetLanguageTable() const {
    GuiContext* context = GetContext();
    return context ? context->GetLanguageTable() : nullptr;
}

void Widget::LookUpText(String* out, const String& key) const {
    // The application's table, not the widget's own translations. Without a table or an entry the
    // key is the text.
    LanguageTable* table = GetLanguageTable();
    const String* value = table ? table->Find(key) : nullptr;
    *out = value ? *value : key;
}

void Widget::SetTooltip(const char* text) { SetTooltip(String(text ? text : "")); }

void Widget::PlaySound(const char* name) {
    GuiContext* context = GetContext();
    if (context && context->GetAudio() && name)
        context->GetAudio()->PlaySound(name, 1.0f, 0.5f, 1.0f);
}

bool Widget::PlayStyleSound(u32 styleIndex) {
    GuiContext* context = GetContext();
    if (!context)
        return false;
    // Two look-ups: the style index gives a sound name, and the skin turns that into a file. True
    // means that a file was found, even if the context has no audio to play it.
    const String& name = context->GetStyleName(styleIndex);
    if (name.IsEmpty())
        return false;
    String source;
    if (!context->FindSound(name, &source) || source.IsEmpty())
        return false;
    PlaySound(source.CStr());
    return true;
}

bool Widget::EndModal() {
    GuiContext* context = GetContext();
    if (!context || !(m_flags & kModal))
        return false;
    return context->ForgetModal(this);
}

// ---- Actions and shortcuts ----

void Widget::AddAction(const ActionRecord& record) {
    // The text may hold alternatives separated by the character 1: "Ctrl+S", then "F2", gives two
    // entries. An entry refers to its action by name, so the record is looked up only when it
    // triggers.
    const String& text = record.shortcut;
    const char* p = text.CStr();
    const char* end = p + text.Length();
    // The bound includes end, so an alternative ending there is handled and p then passes it. An
    // unknown key name ends the parsing, but entries already made stay and the action is still
    // recorded.
    while (p <= end) {
        const char* stop = p;
        while (stop < end && *stop != '\x01')
            ++stop;
        ShortcutEntry entry;
        entry.action = record.name;
        entry.global = record.global;
        if (!ParseShortcut(p, stop, &entry))
            break;
        if (entry.keys.Count() > 0 || entry.modifiers != 0)
            m_shortcuts.PushBack(static_cast<ShortcutEntry&&>(entry));
        p = stop + 1;
    }

    RefPtr<ActionRecord> copy(new ActionRecord(record));
    // The text shown to the user, with the separator made readable: "Ctrl+S , F2".
    copy->shortcutDisplay = record.shortcut;
    copy->shortcutDisplay.Replace("\x01", " , ");
    HashInsertResult r = m_actions.FindOrInsert(record.name);
    m_actions.ValueAt(r.index) = copy;
    RequestRedraw();
}

// Only entries marked global match when HandleShortcut is called with global set.
void Widget::AddActionEx(const ActionRecord& record) {
    ActionRecord copy(record);
    copy.global = 1;
    AddAction(copy);
}

ActionRecord* Widget::FindAction(const String& name) {
    i32 i = m_actions.Find(name);
    return i >= 0 ? m_actions.ValueAt(i).Get() : nullptr;
}

// Compares the exact set of held keys with the widget's shortcuts and triggers the first that
// fits. True means that the key was taken.
bool Widget::HandleShortcut(u32 key, bool pressed, bool global) {
    GuiContext* context = GetContext();
    // Only the press triggers: the release of the same combination would fire it twice.
    if (!pressed || key == 0 || m_shortcuts.Count() == 0 || !context || context->IsMenuOpen() ||
        (global && context->HasModal()))
        return false;

    StackArray<u32, 8> held;
    bool keyHeld = false;
    for (u32 code = 1; code < 192; ++code) {
        // Modifiers are left to the mask. For Ctrl+S held is just S, and a shortcut of modifiers
        // alone matches an empty list.
        if (IsModifierKey(code) || !context->IsKeyDown(code))
            continue;
        held.PushBack(code);
        keyHeld |= code == key;
    }
    // The context may not report the key as down yet, and codes from 192 on are not scanned, so
    // the key being handled is added if missing.
    if (!keyHeld && !IsModifierKey(key))
        held.PushBack(key);
    SortKeys(held);
    u32 mask = GetModifierMask();

    const ShortcutEntry* match = nullptr;
    for (const ShortcutEntry& entry : m_shortcuts) {
        // Both sides must be equal: with Shift held as well, Ctrl+S does not match.
        if (entry.modifiers != mask || entry.keys.Count() != held.Count() || (global && !entry.global))
            continue;
        bool same = true;
        for (i32 i = 0; i < held.Count() && same; ++i)
            same = entry.keys[i] == held[i];
        if (same) {
            match = &entry;
            break;
        }
    }
    if (!match)
        return false;

    // The nearest widget up the tree that has the action supplies it. The record is held because
    // onTrigger may replace it; for the same reason match, which points into m_shortcuts, is not
    // used afterwards.
    RefPtr<ActionRecord> record;
    for (Widget* w = this; w && !record; w = w->m_parent)
        record = w->FindAction(match->action);
    if (!record || !record->enabled)
        return false;
    // A repeat of a combination that must not repeat is still taken, so it goes no further.
    if (record->repeat || !context->IsKeyRepeat())
        record->onTrigger();
    return true;
}

// ---- Traversals ----

void Widget::DrawTree(CommandBufferBase* buffer, const Rect* clip) {
    // Draws the widget, then its children in list order, so later children cover earlier ones.
    if (!IsVisible())
        return;
    // Comes before the clipping and gets the parent's clip, so it may draw outside the widget's
    // own rectangle.
    DrawBehind(buffer, clip);
    Rect r = GetScreenRect();
    if (clip)
        r.Intersect(*clip);
    // An empty intersection ends the subtree, children included.
    if (r.w < 1 || r.h < 1)
        return;
    if (!(m_flags & kContainer)) {
        // kNoClip lifts the scissor from the widget's own Draw only. The children are still
        // limited to r, and the scissor is popped before they set theirs.
        bool scissor = !(m_flags & kNoClip);
        if (scissor)
            buffer->PushScissor(r, false);
        Draw(buffer);
        if (scissor)
            buffer->PopScissor();
    }
    for (i32 i = 0; i < m_children.Count(); ++i) {
        if (m_children[i]->IsVisible())
            m_children[i]->DrawTree(buffer, &r);
    }
}

bool Widget::ConsumeLayoutDirty() {
    bool dirty = (m_flags & kLayoutDirty) != 0;
    m_flags &= ~u32(kLayoutDirty);
    for (Widget* child : m_children)
        dirty |= child->ConsumeLayoutDirty();
    return dirty;
}

void Widget::RefreshNewlyAttached() {
    if (m_flags & kNewlyAttached) {
        m_flags &= ~u32(kNewlyAttached);
        // Refreshes the whole subtree and clears the flag in it, so there is no need to look
        // further down.
        RefreshTextTree();
        return;
    }
    for (i32 i = 0; i < m_children.Count(); ++i)
        m_children[i]->RefreshNewlyAttached();
}

void Widget::RefreshTextTree() {
    m_flags &= ~u32(kNewlyAttached);
    RefreshText();
    for (i32 i = 0; i < m_children.Count(); ++i)
        m_children[i]->RefreshTextTree();
    // Last, so that the arrangement works with the refreshed texts of the children.
    Arrange();
}

void Widget::CreateResourcesTree(RenderDevice* device) {
    // The flag makes CreateResources run once per widget. The children are visited regardless, as
    // some may have been added since.
    if (!(m_flags & kResourcesCreated)) {
        m_flags |= kResourcesCreated;
        CreateResources(device);
    }
    for (i32 i = 0; i < m_children.Count(); ++i)
        m_children[i]->CreateResourcesTree(device);
}

void Widget::ClosePopupsTree() {
    for (i32 i = 0; i < m_children.Count(); ++i) {
        // Closing a popup may remove the child, so it is held during the call. Children close
        // before the widget itself.
        RefPtr<Widget> child(m_children[i]);
        child->ClosePopupsTree();
    }
    ClosePopup();
}

void Widget::BroadcastKey(u32 key, bool pressed) {
    if (!IsVisible())
        return;
    // A handler may remove this widget or a child, so both are held while the key goes round.
    RefPtr<Widget> hold(this);
    for (i32 i = 0; i < m_children.Count(); ++i) {
        RefPtr<Widget> child(m_children[i]);
        child->BroadcastKey(key, pressed);
    }
    // The flag leaves out this widget alone; its children have had the key already. Shortcuts are
    // tried here as local ones, so an open modal widget does not block them.
    if (!(m_flags & kBroadcastSkip)) {
        OnKey(key, pressed);
        HandleShortcut(key, pressed, false);
    }
}

// Goes round like BroadcastKey, children first, but characters trigger no shortcuts.
void Widget::BroadcastChar(u32 codePoint) {
    if (!IsVisible())
        return;
    RefPtr<Widget> hold(this);
    for (i32 i = 0; i < m_children.Count(); ++i) {
        RefPtr<Widget> child(m_children[i]);
        child->BroadcastChar(codePoint);
    }
    if (!(m_flags & kBroadcastSkip))
        OnChar(codePoint);
}
