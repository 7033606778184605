#pragma once

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/Name.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/ActionRecord.h"
#include "Image/Rect.h"

class CommandBufferBase;
class GuiContext;
class LanguageTable;
class RenderDevice;
struct InputEvent;

// One keyboard shortcut of a widget: the action it triggers, the non-modifier key codes
// that must be held (sorted ascending), the modifier mask (Shift 1, Control 2, Alt 4,
// Win 8) and whether it also matches in the root's global pass.
struct ShortcutEntry {
    String action;
    Array<u32> keys;
    u32 modifiers = 0;
    u8 global = 0;
};

// The base of every GUI element, and on its own an empty spacer. Widgets form a tree under
// the root widget of a GuiContext; a parent holds a reference to each child and draws and
// hit-tests them in list order (later children on top). Geometry is relative to the
// parent's child origin, which is shifted by the parent's child offset.
//
// The context never keeps widget pointers for focus, capture or hover, only ids, so a
// destroyed widget drops out of them. Ids are unique for the process and never reused;
// 0 names no widget. A widget's context is the first non-null one on the way up through
// its parents; every operation that needs it does nothing (or returns false or null)
// without one.
//
// Widgets are created with new and held by references (a RefPtr, a parent's list, a queued
// closure), never on the stack. A subtree that leaves the tree (RemoveChild, Detach, its
// destruction) gives up the capture, the focus and its places on the modal stack.
//
// Widgets with kDisposeOnClose or kDisposeOnHide are never destroyed inside the event that
// closed or hid them: a closure holding a reference is posted to main-thread queue A.
// Everything but the id counter is main-thread only.
class Widget : public RefCounted {
public:
    enum Flags : u32 {
        kVisible = 0x2,
        kDisabled = 0x4,
        kReadOnly = 0x8,
        kContainer = 0x10,
        kFocusOnClick = 0x40,
        kPopup = 0x100,
        kDisposeOnClose = 0x200,
        kAlignCentreX = 0x400,
        kAlignCentreY = 0x800,
        kAlignRight = 0x1000,
        kAlignMask = 0x1c00,
        kEdgeTop = 0x2000,
        kEdgeBottom = 0x4000,
        kEdgeLeft = 0x8000,
        kEdgeRight = 0x10000,
        kEdgeMask = 0x1e000,
        kKeepFocusInside = 0x20000,
        kKeepFocus = 0x40000,
        kModalExempt = 0x80000,
        kDisposeOnHide = 0x100000,
        kNoWheel = 0x200000,
        kNoClip = 0x400000,
        kHover = 0x800000,
        kFocused = 0x01000000,
        kLayoutDirty = 0x02000000,
        kModal = 0x04000000,
        kNewlyAttached = 0x08000000,
        kResourcesCreated = 0x10000000,
        kPushed = 0x20000000,
        kVisibleByChildren = 0x80000000,
    };
    // Widgets skipped by the key and character broadcasts.
    static constexpr u32 kBroadcastSkip = kDisabled | kFocusOnClick;

    explicit Widget(GuiContext* context);
    ~Widget() override;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    // ---- Virtual operations ----
    // Replaces the kEdgeMask group; returns the old group.
    virtual u32 SetFrameEdges(u32 bits);
    // To the end of the parent's list (drawn last, hit first); false without a parent.
    virtual bool BringToFront();
    // The point, shifted by the child offset, inside {x, y, w, h}.
    virtual bool HitTest(i32 px, i32 py);
    // The natural rectangle (w, h are the natural size); the base is empty.
    virtual Rect Measure();
    // A second measuring slot; the base forwards to Measure.
    virtual Rect MeasureContent();
    // Places the children; the base arranges each child.
    virtual void Arrange();
    virtual void CreateResources(RenderDevice* device);
    // The widget's own drawing, inside its scissor.
    virtual void Draw(CommandBufferBase* buffer);
    // Drawing before the scissor is set.
    virtual void DrawBehind(CommandBufferBase* buffer, const Rect* clip);
    // Leaves the tree: releases the capture and the focus it holds, leaves the parent.
    virtual void Detach();
    // Refreshes the actions, then Update-traverses the children.
    virtual void UpdateTree(f32 dt);
    // The raw event, delivered last by the dispatcher: to the modal on top when the event
    // came (unless the event ended its modal state), else to the root.
    virtual bool OnEvent(const InputEvent& event);
    // Something changed the widget's geometry (its size, its children, a visibility or
    // natural size that a layout reads): the widget may re-place its parts; then as
    // RequestRedraw, and the context arranges the whole tree before the next frame is
    // drawn. Layout itself happens in Arrange.
    virtual void InvalidateLayout();
    // Something changed only what the widget draws: asks the context for a frame at once;
    // nothing is arranged and no layout-dirty bit is set.
    void RequestRedraw();
    virtual void Update(f32 dt);
    // Seconds until Update has something to do when no input comes (a blink, a timer that
    // shows something, an animation): 0 while it works every frame, kNoUpdateDue when only
    // input changes the widget. An application that draws on demand sleeps until the
    // earliest over the tree (GuiContext::GetUpdateDelay).
    static constexpr f32 kNoUpdateDue = 3.0e38f;
    virtual f32 GetUpdateDelay();
    virtual void OnKey(u32 key, bool pressed);
    virtual void OnChar(u32 codePoint);
    // Buttons: 1 left, 2 right, 3 middle.
    virtual void OnMouseButton(u32 button, bool pressed);
    virtual void OnMouseWheel(f32 delta);
    // Widget-local coordinates.
    virtual void OnMouseMove(i32 x, i32 y);
    virtual void OnMouseDelta(f32 dx, f32 dy);
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    virtual void OnPointer(u32 id, i32 x, i32 y, bool pressed);
    virtual void OnPointerMove(u32 id, i32 x, i32 y);
    virtual void OnModalBegin();
    virtual void OnModalEnd();
    virtual void OnFocusGained();
    virtual void OnFocusLost();
    virtual void SetSize(i32 w, i32 h);
    // Ignored while w or h is below 1 (layouts size a child before placing it).
    virtual void SetPosition(i32 x, i32 y);
    // The hook for classes that open pop-ups; called after a press outside a menu.
    virtual void ClosePopup();
    virtual Rect GetRect() const;
    virtual void SetVisible(bool visible);
    virtual void ShowModal();
    virtual void SetLayoutSize(f32 size);
    virtual void SetTooltip(const String& text);
    // Re-reads translated texts.
    virtual void RefreshText();

    // ---- Tree ----
    // index -1 appends; n >= 0 inserts behind the child at n (at n + 1). A child with a
    // parent leaves it first. Null for a null child.
    Widget* AddChild(Widget* child, i32 index = -1, f32 layoutSize = 0.0f);
    // The subtree gives up the capture, the focus and its places on the modal stack first;
    // the parent's reference is released.
    bool RemoveChild(Widget* child);
    void DeleteChildren();
    i32 IndexOfChild(const Widget* child) const;
    Widget* GetNeighbour(const Widget* child, bool next) const;
    bool IsLastChild() const;
    Widget* FindById(u64 id);
    void FindByClassName(Name name, Array<Widget*>& out);
    bool IsDescendantOf(const Widget* ancestor) const;
    bool IsDescendantOfId(u64 ancestorId) const;
    // The deepest visible widget under a point in the parent's coordinates.
    Widget* FindAt(i32 px, i32 py, u32 excludedFlags);
    i32 GetChildCount() const { return m_children.Count(); }
    Widget* GetChild(i32 i) const { return m_children[i]; }
    Widget* GetParent() const { return m_parent; }

    // ---- Geometry ----
    Rect GetScreenRect() const;
    Rect GetOffsetRect() const;
    void SetChildOffset(i32 x, i32 y);
    void GetLocalMousePos(i32* x, i32* y) const;

    // ---- Flags ----
    u32 SetFlags(u32 flags);
    void AddFlags(u32 flags);
    void RemoveFlags(u32 flags);
    bool HasFlags(u32 flags) const { return (m_flags & flags) != 0; }
    u32 GetFlags() const { return m_flags; }
    void SetTextAlign(u32 align);
    void SetCursor(u32 cursor) { m_cursor = cursor; }
    void SetPushed(bool pushed);
    bool IsPushed() const { return (m_flags & kPushed) != 0; }
    bool IsVisible() const;

    // ---- Focus, capture, input state ----
    void SetFocus();
    bool HasFocus() const;
    void ClearFocus();
    void SetCapture(bool flag);
    bool HasCapture() const;
    void ReleaseCapture();
    bool IsButtonDown(u32 code) const;
    bool IsKeyDown(u32 key) const;
    u32 GetModifierMask() const;
    void SuppressKeyChar();
    // The clipboard's text into *out; false without an application, and when the clipboard
    // owner's text was longer than the application's clipboard limit and dropped as it
    // arrived (*out empty; *tooLarge, when given, then true).
    bool GetClipboardText(String* out, bool* tooLarge = nullptr) const;
    // False when the clipboard could not take the text (its memory could not be had); the
    // clipboard keeps what it held then. Without an application there is none to refuse.
    bool SetClipboardText(const String& text);

    // ---- Text ----
    void Translate(String* out, const String& key) const;
    void SetTranslation(const String& key, const String& value);
    void SetTextPrefix(const String& prefix);
    LanguageTable* GetLanguageTable() const;
    // The value the context's language table holds for the key, or the key itself: what
    // RefreshText shows for a text given as a key.
    void LookUpText(String* out, const String& key) const;
    void SetTooltip(const char* text);
    const String& GetTooltip() const { return m_tooltip; }

    // ---- Sounds ----
    void PlaySound(const char* name);
    // True when the style's sound has a non-empty source, played or not.
    bool PlayStyleSound(u32 styleIndex);

    // ---- Modal ----
    bool EndModal();

    // ---- Actions and shortcuts ----
    void AddAction(const ActionRecord& record);
    void AddActionEx(const ActionRecord& record);
    ActionRecord* FindAction(const String& name);
    // Presses only. A matching action whose `repeat` is 0 takes a held key's repeat (the
    // event goes no further) without running.
    bool HandleShortcut(u32 key, bool pressed, bool global);
    const Array<ShortcutEntry>& GetShortcuts() const { return m_shortcuts; }

    // ---- Traversals driven by the context ----
    void DrawTree(CommandBufferBase* buffer, const Rect* clip);
    // The earliest GetUpdateDelay of the subtree.
    f32 GetUpdateDelayTree();
    bool ConsumeLayoutDirty();
    void RefreshNewlyAttached();
    void CreateResourcesTree(RenderDevice* device);
    void RefreshTextTree();
    void ClosePopupsTree();
    void BroadcastKey(u32 key, bool pressed);
    void BroadcastChar(u32 codePoint);

    // ---- Plain accessors ----
    u64 GetId() const { return m_id; }
    GuiContext* GetContext() const;
    Name GetClassName() const { return m_className; }
    u32 GetCursor() const { return m_cursor; }
    i32 GetX() const { return m_x; }
    i32 GetY() const { return m_y; }
    i32 GetWidth() const { return m_w; }
    i32 GetHeight() const { return m_h; }
    f32 GetLayoutSize() const { return m_layoutSize; }

    u64 userValue = 0;
    u64 userValue2 = 0;

protected:
    void SetClassName(const char* name) { m_className = Name::FromCString(name); }

    u64 m_id = 0;
    GuiContext* m_context = nullptr;
    Name m_className;
    u32 m_flags = kVisible;
    u32 m_cursor = 0;
    i32 m_x = 0;
    i32 m_y = 0;
    i32 m_w = 0;
    i32 m_h = 0;
    Widget* m_parent = nullptr;
    Array<Widget*> m_children;
    f32 m_layoutSize = 0.0f;
    HashMap<String, String> m_translations;
    String m_textPrefix;
    String m_tooltip;
    HashMap<String, RefPtr<ActionRecord>> m_actions;
    Array<ShortcutEntry> m_shortcuts;
    i32 m_childOffsetX = 0;
    i32 m_childOffsetY = 0;

private:
    // Sets the layout-dirty bit here and on every ancestor; the context, or null.
    GuiContext* MarkLayoutDirty();
    // After a flags change: visibility changes the arrangement, every other bit the look.
    void FlagsChanged(u32 changed);
    void TakeOutOfParent(bool invalidateParent);
    // Before the subtree leaves the tree: the context releases the capture and the focus
    // held inside it and takes its widgets off the modal stack.
    void DropContextHolds();
    void ForgetModalTree(GuiContext* context);
};
