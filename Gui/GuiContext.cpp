// The GUI root: set-up, the skin, focus, capture, hover, the modal stack, input dispatch
// and the per-frame update. Drawing lives in GuiRenderer.cpp.

#include "Gui/GuiContext.h"

#include "Application/GameApplication.h"
#include "Application/InputEvent.h"
#include "Application/KeyCodes.h"
#include "Application/MainThreadQueue.h"
#include "Gui/Tooltip.h"
#include "Render/CommandBufferBase.h"
#include "Render/GL/Program.h"
#include "Render/RenderDevice.h"
#include "Render/TextRenderer.h"
#include "Render/Texture.h"

namespace {

// Indexed by the GuiStyle enumeration, so the order here must follow it. A list shorter than
// kCount would still compile and leave null pointers at its end, which the constructor would then
// copy into m_styleNames.
const char* const kStyleNames[GuiStyle::kCount] = {
    "button",
    "button_over",
    "button_pushed",
    "button_disabled",
    "button_enter",
    "button_exit",
    "button_push",
    "button_release",
    "button_click",
    "button_click_disabled",
    "tool_button",
    "tool_button_over",
    "tool_button_pushed",
    "tool_button_disabled",
    "scrollbar_slider",
    "scrollbar_slider_over",
    "scrollbar_background",
    "edit",
    "edit_disabled",
    "checkbox",
    "checkbox_checked",
    "checkbox_disabled",
    "code_edit",
    "label",
    "label_disabled",
    "listbox",
    "listbox_disabled",
    "listbox_item",
    "listbox_item_odd",
    "listbox_item_over",
    "listbox_item_selected",
    "listbox_item_disabled",
    "progressbar",
    "progressbar_progress",
    "tooltip",
    "menu",
    "menu_item",
    "menu_item_disabled",
    "menu_item_over",
    "menubar_item",
    "menubar_item_over",
    "menubar_item_open",
};

// Rounds half away from zero.
i32 RoundCoordinate(f64 v) { return i32(v < 0.0 ? v - 0.5 : v + 0.5); }

// N is deduced from the braced colour list, so colourCount matches what was written and too long a
// list fails to compile. Slots past N keep their former contents; readers must stop at
// colourCount.
template <i32 N>
void SetRecord(GuiStyleRecord& record, const char* name, TextRenderer* font, const u32 (&colours)[N]) {
    static_assert(N <= GuiStyleRecord::kMaxColours, "too many colours for a style record");
    record.name = name;
    record.name2 = String();
    record.font = font;
    record.colourCount = N;
    for (i32 i = 0; i < N; ++i)
        record.colours[i] = colours[i];
}

GameApplication* App() { return GameApplication::GetInstance(); }

}  // namespace

// Points at the table's own string instead of copying it, so the result must not outlive that
// entry. Null means the key has no translation.
const String* LanguageTable::Find(const String& key) const {
    i32 i = entries.Find(key);
    return i >= 0 ? &entries.ValueAt(i) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Set-up and tear-down

GuiContext::GuiContext(bool skinFlag) : m_skinFlag(skinFlag ? 1 : 0) {
    for (u32 i = 0; i < u32(GuiStyle::kCount); ++i)
        m_styleNames[i] = kStyleNames[i];
    m_root = new Widget(this);
    m_root->InvalidateLayout();
}

GuiContext::~GuiContext() {
    // The ids are zeroed before the tree is released: a widget that calls ClearFocus or
    // ReleaseCapture while it is being destroyed then matches nothing, and no callback reaches a
    // half-destroyed tree.
    m_modalStack.Clear();
    m_captureId = 0;
    m_focusId = 0;
    m_hoveredId = 0;
    m_tooltipWidget.Reset();
    m_root.Reset();
    m_colourProgram.Reset();
    m_texturedProgram.Reset();
    m_alphaTestProgram.Reset();
    m_greyProgram.Reset();
    m_textRenderers.Clear();
    m_atlasTextures.Clear();
    m_skin.Reset();
    m_language.Reset();
}

// Has to run before LoadSkin, because ApplySkin takes the device from the command buffer and loads
// sounds through the audio object. Without them a skin still loads, but with null atlas textures,
// no text renderers and no sounds. The font is stored before BuildStyles, which copies the pointer
// into the records.
bool GuiContext::InitRender(CommandBufferBase* commandBuffer, TextRenderer* font, GuiAudio* audio) {
    m_commandBuffer = commandBuffer;
    m_font = font;
    m_audio = audio;
    BuildStyles();
    return BuildPrograms();
}

// The index within a style is its state, and the order differs between styles: button[1] is
// disabled and button[2] pushed, while listItem[1] is the odd row and listItem[2] the hovered one.
// The top byte of a colour is its alpha, so a tool button at rest has zero alpha in all but its
// first colour.
void GuiContext::BuildStyles() {
    TextRenderer* f = m_font;
    GuiStyles& s = m_styles;
    SetRecord(s.label[0], "label", f, {0xff000000});
    SetRecord(s.label[1], "label_disabled", f, {0xffa0a0a0});
    SetRecord(s.button[0], "button", f, {0xff000000, 0xffc0c0c0, 0xff404040, 0xff404040});
    SetRecord(s.button[1], "button_disabled", f, {0xff808080, 0xffd0d0d0, 0xff909090, 0xff909090});
    SetRecord(s.button[2], "button_pushed", f, {0xff000000, 0xff606060, 0xff202020, 0xff202020});
    SetRecord(s.button[3], "button_over", f, {0xff000000, 0xffe0e0e0, 0xff404040, 0xff404040});
    SetRecord(s.toolButton[0], "tool_button", f, {0xff000000, 0x00c0c0c0, 0x00404040, 0x00404040});
    SetRecord(s.toolButton[1], "tool_button_disabled", f, {0xff000000, 0x00e0e0e0, 0x00404040, 0x00404040});
    SetRecord(s.toolButton[2], "tool_button_pushed", f, {0xff000000, 0xffe0e0e0, 0xff404040, 0xff404040});
    SetRecord(s.toolButton[3], "tool_button_over", f, {0xff000000, 0xffe0e0e0, 0xff404040, 0xff404040});
    SetRecord(s.edit[0], "edit", f, {0xff000000, 0xffffffff, 0xff101010, 0xffffffff, 0xffd88800});
    SetRecord(s.edit[1], "edit_disabled", f, {0xff808080, 0xfff0f0f0, 0xff808080, 0xffffffff, 0xff909090});
    SetRecord(s.codeEdit, "code_edit", f,
              {0xff000000, 0xff0000ff, 0xff008000, 0xff000000, 0xff980000, 0xffe02020, 0xff008000, 0xffc02080, 0, 0, 0,
               0, 0xff000000, 0xffffffff, 0xff101010, 0x00000000, 0xffffd6ad});
    SetRecord(s.scrollBar[0], "scrollbar_background", nullptr, {0xffffffff, 0x80808080});
    // Set after SetRecord, which empties name2.
    s.scrollBar[0].name2 = "scrollbar_slider";
    SetRecord(s.scrollBar[1], "scrollbar_background", nullptr, {0xffffffff, 0x80808080});
    s.scrollBar[1].name2 = "scrollbar_slider_over";
    SetRecord(s.checkBox[0], "checkbox", f, {0xffffffff, 0xc0c0c0c0});
    SetRecord(s.checkBox[1], "checkbox_disabled", f, {0xff808080, 0xc0c0c0c0});
    SetRecord(s.checkBox[2], "checkbox_checked", f, {0xffffffff, 0xc0c0c0c0});
    SetRecord(s.listBox[0], "listbox", nullptr, {0xffffffff, 0xfff4f4f4, 0xff808080, 0xff202020});
    SetRecord(s.listBox[1], "listbox_disabled", nullptr, {0xffffffff, 0xfff4f4f4, 0xff808080, 0xff202020});
    SetRecord(s.listItem[0], "listbox_item", f, {0xff000000});
    SetRecord(s.listItem[1], "listbox_item_odd", f, {0xff000000, 0xfff4f4f4});
    SetRecord(s.listItem[2], "listbox_item_over", f, {0xffffffff, 0x80805030});
    SetRecord(s.listItem[3], "listbox_item_selected", f, {0xffffffff, 0xff805030});
    SetRecord(s.listItem[4], "listbox_item_disabled", f, {0xff808080, 0xff303030});
    SetRecord(s.progressBar[0], "progressbar", nullptr, {0xff000000});
    SetRecord(s.progressBar[1], "progressbar", nullptr, {0xffffffff, 0xffff3020});
    SetRecord(s.tooltip, "tooltip", nullptr, {0xff000000, 0xffe0e0e0, 0xff000000});
    SetRecord(s.menu, "menu", nullptr, {0xffe0e0e0, 0xff000000});
    SetRecord(s.menuItem[0], "menu_item", nullptr, {0xff000000, 0xffe0e0e0, 0});
    SetRecord(s.menuItem[1], "menu_item_disabled", nullptr, {0xffc0c0c0, 0xffe0e0e0, 0});
    SetRecord(s.menuItem[2], "menu_item_over", nullptr, {0xff000000, 0xffffe0e0, 0});
    SetRecord(s.menuBarItem[0], "menubar_item", nullptr, {0xff000000, 0xffe0e0e0, 0});
    SetRecord(s.menuBarItem[1], "menubar_item_over", nullptr, {0xff000000, 0xffffe0e0, 0});
    SetRecord(s.menuBarItem[2], "menubar_item_open", nullptr, {0xff000000, 0xffe0e0e0, 0});
}

// Loading goes into a fresh skin, so a file that fails to load leaves the current skin in use. A
// false from ApplySkin is different: the new skin is already installed by then and stays.
bool GuiContext::LoadSkin(const char* path) {
    RefPtr<Skin> skin(new Skin());
    if (!path || !skin->Load(String(path)))
        return false;
    m_skin = skin;
    return ApplySkin(skin.Get());
}

// Rebuilds what is derived from the skin: atlas textures, text renderers and sounds. A failure is
// noted in ok and the loops go on, so one bad page or font does not cost the others.
bool GuiContext::ApplySkin(Skin* skin) {
    RenderDevice* device = m_commandBuffer ? m_commandBuffer->GetDevice() : nullptr;
    bool ok = true;
    m_atlasTextures.Clear();
    m_pageSize = skin->PageWidth() > 0 ? skin->PageWidth() : skin->PageSize();
    for (i32 i = 0; i < skin->PageCount(); ++i) {
        Skin::AtlasPage* page = skin->Page(i);
        RefPtr<Texture> texture;
        if (device && page && page->bitmap && !page->bitmap->IsEmpty()) {
            const Bitmap& bitmap = *page->bitmap;
            texture = device->CreateTexture(Texture::kType2D, bitmap.Width(), bitmap.Height(), Texture::kFormatRgba, 1);
            // The filter, wrap and data calls name no texture; they work on the one just bound, so
            // binding must come first. The chain stops at the first call that fails.
            if (!texture || !device->BindTexture(u32(texture->GetType()), 0, texture.Get()) ||
                !device->SetTextureFilter(true, 1) || !device->SetTextureWrap(true, true) ||
                !device->SetTextureData(0, bitmap, -1))
                ok = false;
        }
        if (page)
            page->texture = texture;
        // A page without a bitmap adds a null entry, which keeps the array index equal to the page
        // number that GetAtlasTexture is given.
        m_atlasTextures.PushBack(texture);
    }

    m_textRenderers.Clear();
    for (i32 i = 0; i < skin->Fonts().Count(); ++i) {
        const Skin::FontDef& def = skin->Fonts().ValueAt(i);
        // A font skipped here has no entry in m_textRenderers, and GetTextRenderer returns null
        // for it although the skin still defines it.
        if (!def.font || !device)
            continue;
        RefPtr<TextRenderer> renderer(new TextRenderer());
        if (!renderer->SetFont(def.font.Get(), device, def.RendererFlags()))
            ok = false;
        HashInsertResult r = m_textRenderers.FindOrInsert(skin->Fonts().KeyAt(i));
        m_textRenderers.ValueAt(r.index) = renderer;
    }

    if (m_audio) {
        for (i32 i = 0; i < skin->Sounds().Count(); ++i) {
            const String& source = skin->Sounds().ValueAt(i).source;
            if (!source.IsEmpty())
                m_audio->LoadSound(source);
        }
    }
    skin->Finish(m_skinFlag != 0);
    return ok;
}

void GuiContext::SetSize(i32 w, i32 h) { m_root->SetSize(w, h); }

void GuiContext::SetProjection(const Geom::Mat4& projection) { m_projection = projection; }

// ---------------------------------------------------------------------------------------
// Focus and capture

Widget* GuiContext::FindWidget(u64 id) const { return id && m_root ? m_root->FindById(id) : nullptr; }

// Focus is kept as an id, not a pointer, so a widget that leaves the tree cannot dangle here. The
// new id is stored before the callbacks, which therefore already see the new holder, and both
// widgets are held by reference in case a handler removes one. An id found nowhere in the tree is
// stored too, but GetFocus(false) reports it as 0.
void GuiContext::SetFocus(u64 id) {
    if (id == m_focusId)
        return;
    u64 oldId = m_focusId;
    m_focusId = id;
    RefPtr<Widget> next(FindWidget(id));
    if (!next)
        return;
    RefPtr<Widget> old(FindWidget(oldId));
    if (old)
        old->OnFocusLost();
    next->OnFocusGained();
}

// An id of 0 means whichever widget has the focus; another id clears the focus just when it is the
// holder, so a widget cannot take it from someone else by mistake. The id is zeroed before
// OnFocusLost, so the handler sees no holder.
void GuiContext::ClearFocus(u64 id) {
    if (m_focusId == 0 || (id != 0 && id != m_focusId))
        return;
    RefPtr<Widget> old(FindWidget(m_focusId));
    m_focusId = 0;
    if (old)
        old->OnFocusLost();
}

// Drops the focus silently: unlike ClearFocus, no OnFocusLost is sent.
void GuiContext::ClearFocusAll() { m_focusId = 0; }

// The unchecked form returns the stored id even if its widget has left the tree; the checked form
// searches the tree and gives 0 in that case.
u64 GuiContext::GetFocus(bool unchecked) const {
    if (unchecked)
        return m_focusId;
    return FindWidget(m_focusId) ? m_focusId : 0;
}

void GuiContext::SetCapture(Widget* widget, bool flag) {
    if (!widget || widget->GetId() == m_captureId)
        return;
    HideTooltip();
    // A timer of -1 stops the tooltip from coming back while the pointer rests on the same widget.
    // UpdateHover sets it to 0 when the pointer leaves a widget, and Update does so when there is
    // no tooltip to show.
    m_tooltipTimer = -1.0f;
    if (m_hoveredId && m_hoveredId != widget->GetId()) {
        RefPtr<Widget> hovered(FindWidget(m_hoveredId));
        // While the capture lasts, UpdateHover accepts no hovered widget but the holder, so
        // another one has to be told now that the pointer is gone. The id is cleared before the
        // callback.
        m_hoveredId = 0;
        if (hovered)
            hovered->OnMouseLeave();
    }
    m_captureId = widget->GetId();
    onCaptureChanged(flag);
}

void GuiContext::ReleaseCapture(u64 id) {
    if (m_captureId == 0 || (id != 0 && id != m_captureId))
        return;
    m_captureId = 0;
    // A button still held would send its release to whatever lies under the pointer. Marking it
    // makes DispatchButton swallow that event. When the capture is given up from a release
    // handler, the button's bit is already clear and nothing is marked.
    for (u32 button = 1; button <= 3; ++button) {
        if (IsButtonDown(button))
            m_suppressedButtons |= 1u << (button - 1);
    }
    // With no hovered id, UpdateHover treats the widget under the pointer as newly entered, even
    // if it was the capture holder.
    m_hoveredId = 0;
    UpdateHover();
    onCaptureReleased();
}

u64 GuiContext::GetCapture(bool unchecked) const {
    if (unchecked)
        return m_captureId;
    return FindWidget(m_captureId) ? m_captureId : 0;
}

// ---------------------------------------------------------------------------------------
// Modal stack and disposal

void GuiContext::PushModal(Widget* widget) {
    // The kModal flag stands for being on the stack, so pushing the same widget twice does
    // nothing.
    if (!widget || widget->HasFlags(Widget::kModal))
        return;
    widget->AddFlags(Widget::kModal);
    m_modalStack.PushBack(widget);
    widget->BringToFront();
    widget->OnModalBegin();
}

// Takes a modal out from any depth, not just the top: with A, B, C on the stack, removing B moves
// C to index 1 and shrinks the stack to two. Flag and stack are settled before OnModalEnd, so a
// handler that asks for the top modal or opens another one sees the new state.
bool GuiContext::ForgetModal(Widget* widget) {
    i32 index = -1;
    for (i32 i = 0; i < m_modalStack.Count(); ++i) {
        if (m_modalStack[i] == widget)
            index = i;
    }
    if (index < 0)
        return false;
    widget->RemoveFlags(Widget::kModal);
    for (i32 k = index; k + 1 < m_modalStack.Count(); ++k)
        m_modalStack[k] = m_modalStack[k + 1];
    m_modalStack.Resize(m_modalStack.Count() - 1);
    widget->OnModalEnd();
    return true;
}

bool GuiContext::RemoveModal(Widget* widget) {
    // OnModalEnd may take the widget out of the tree, as GotoLineDialog does, and its flags are
    // read after that; this reference keeps it alive until then.
    RefPtr<Widget> hold(widget);
    if (!widget || !ForgetModal(widget))
        return false;
    if (widget->HasFlags(Widget::kDisposeOnClose))
        DisposeLater(widget);
    return true;
}

bool GuiContext::PopModal() {
    Widget* top = GetTopModal();
    if (!top || !top->HasFlags(Widget::kModal))
        return false;
    return RemoveModal(top);
}

void GuiContext::CloseWidget(Widget* widget) {
    if (widget && widget->HasFlags(Widget::kDisposeOnClose))
        DisposeLater(widget);
}

void GuiContext::DisposeLater(Widget* widget) {
    // The queue's closure holds the last reference, so the widget is destroyed when queue A
    // is drained, never inside the event that closed it.
    RefPtr<Widget> hold(widget);
    if (Widget* parent = widget->GetParent())
        parent->RemoveChild(widget);
    MainThread::Post([hold]() {});
}

// Without a modal everything may have input. With one, input is limited to widgets inside the top
// modal and to those marked kModalExempt; modals lower on the stack are blocked as well. A null
// widget counts as allowed, so callers test for null themselves.
bool GuiContext::IsInputAllowed(const Widget* widget) const {
    Widget* top = GetTopModal();
    if (!top || !widget)
        return true;
    return widget->HasFlags(Widget::kModalExempt) || widget->IsDescendantOf(top);
}

// ---------------------------------------------------------------------------------------
// Input state and application services

bool GuiContext::IsKeyDown(u32 key) const {
    // Keys are asked of the application, whereas IsButtonDown reads the bits that DispatchButton
    // records here.
    GameApplication* app = App();
    return app && app->IsKeyDown(i32(key));
}

// One bit per code in 64-bit words: code 70 is bit 6 of word 1. The range test comes first, so a
// larger code reads as up and does not index past the array.
bool GuiContext::IsButtonDown(u32 code) const { return code < 256 && ((m_keyState[code >> 6] >> (code & 63)) & 1); }

void GuiContext::SetKeyBit(u32 code, bool down) {
    if (code >= 256)
        return;
    if (down)
        m_keyState[code >> 6] |= u64(1) << (code & 63);
    else
        m_keyState[code >> 6] &= ~(u64(1) << (code & 63));
}

void GuiContext::SuppressButton(u32 button) {
    // Button 1 uses bit 0, so 0 or a number above 32 would be an invalid shift.
    if (button >= 1 && button <= 32)
        m_suppressedButtons |= 1u << (button - 1);
}

void GuiContext::SuppressKeyChar() {
    if (GameApplication* app = App())
        app->SuppressNextKeyChar();
}

// Looks at the direct children of the root and no deeper, so a menu placed inside another widget
// does not count.
bool GuiContext::IsMenuOpen() {
    if (!m_root)
        return false;
    Name menu = Name::FromCString("Menu");
    for (i32 i = 0; i < m_root->GetChildCount(); ++i) {
        Widget* child = m_root->GetChild(i);
        if (child->GetClassName() == menu && child->IsVisible())
            return true;
    }
    return false;
}

void GuiContext::ClosePopups() {
    if (m_root)
        m_root->ClosePopupsTree();
}

bool GuiContext::GetClipboardText(String* out, bool* tooLarge) const {
    GameApplication* app = App();
    // On this early return tooLarge is left untouched, so a caller that reads it has to initialise
    // it. Past this point it is the opposite of the result.
    if (!app || !out)
        return false;
    const bool read = app->GetClipboardText(out);
    if (tooLarge)
        *tooLarge = !read;
    return read;
}

bool GuiContext::SetClipboardText(const String& text) {
    GameApplication* app = App();
    // Without an application the text goes nowhere, yet the call reports success.
    return !app || app->SetClipboardText(text);
}

i32 GuiContext::RoundedMouseX() const { return RoundCoordinate(m_mouseX); }
i32 GuiContext::RoundedMouseY() const { return RoundCoordinate(m_mouseY); }

void GuiContext::GetMousePos(i32* x, i32* y) const {
    if (x)
        *x = RoundedMouseX();
    if (y)
        *y = RoundedMouseY();
}

// ---------------------------------------------------------------------------------------
// Actions, skin lookups, tree and language

void GuiContext::AddAction(const ActionRecord& record) { m_root->AddAction(record); }

void GuiContext::AddActionCopy(const ActionRecord& record) {
    ActionRecord copy(record);
    m_root->AddAction(copy);
}

ActionRecord* GuiContext::FindAction(const String& name) { return m_root->FindAction(name); }

const Skin::FrameDef* GuiContext::FindFrame(const String& name) const {
    return m_skin ? m_skin->FindFrame(name) : nullptr;
}

const Skin::IconDef* GuiContext::FindImage(const String& name) const {
    return m_skin ? m_skin->FindIcon(name) : nullptr;
}

const Skin::FontDef* GuiContext::FindFont(const String& name) const {
    return m_skin ? m_skin->FindFont(name) : nullptr;
}

bool GuiContext::FindSound(const String& name, String* out) const {
    // Cleared first, so a failed lookup leaves an empty string. A sound that is defined with an
    // empty source still returns true.
    out->Clear();
    if (!m_skin)
        return false;
    i32 i = m_skin->Sounds().Find(name);
    if (i < 0)
        return false;
    *out = m_skin->Sounds().ValueAt(i).source;
    return true;
}

u8 GuiContext::GetImageAlpha(const String& name, f32 u, f32 v) const {
    if (!m_skin)
        return 0;
    const Skin::ImageDef* image = m_skin->FindImage(name);
    if (!image || !image->bitmap || image->bitmap->IsEmpty())
        return 0;
    const Bitmap& bitmap = *image->bitmap;
    i32 x = RoundCoordinate(f64(u) * (bitmap.Width() - 1));
    i32 y = RoundCoordinate(f64(v) * (bitmap.Height() - 1));
    if (x < 0 || y < 0 || x >= bitmap.Width() || y >= bitmap.Height())
        return 0;
    return u8(bitmap.Row(y)[x] >> 24);
}

// The renderer is shared by all users of a font name, so spacing, colour and projection are set
// again on each call. That undoes what an earlier user changed and picks up a new matrix from
// SetProjection; a caller should set its own colour after this call, not before.
TextRenderer* GuiContext::GetTextRenderer(const String& fontName) {
    if (!m_skin)
        return nullptr;
    const Skin::FontDef* def = m_skin->FindFont(fontName);
    i32 i = m_textRenderers.Find(fontName);
    if (!def || i < 0)
        return nullptr;
    TextRenderer* renderer = m_textRenderers.ValueAt(i).Get();
    renderer->SetSpacing(def->spacing);
    renderer->SetColor(&def->color);
    renderer->SetProjection(m_projection);
    return renderer;
}

Texture* GuiContext::GetAtlasTexture(i32 page) const {
    return page >= 0 && page < m_atlasTextures.Count() ? m_atlasTextures[page].Get() : nullptr;
}

Array<Widget*> GuiContext::FindWidgetsByClassName(Name name) {
    Array<Widget*> out;
    m_root->FindByClassName(name, out);
    return out;
}

void GuiContext::SetLanguage(LanguageTable* table) {
    // The tooltip is refreshed separately from the root's tree, or a visible tip would keep the
    // old language.
    m_language = table;
    m_root->RefreshTextTree();
    if (m_tooltipWidget)
        m_tooltipWidget->RefreshTextTree();
}

const String& GuiContext::GetStyleName(u32 index) const {
    // Static, because the function returns a reference and a bad index needs something that
    // outlives the call.
    static const String empty;
    return index < u32(GuiStyle::kCount) ? m_styleNames[index] : empty;
}

// ---------------------------------------------------------------------------------------
// Hover and tooltip

void GuiContext::UpdateHover() {
    // Finds the widget under the pointer, sends leave and enter when it has changed, then sets the
    // cursor and sends a move. It also runs when the pointer has not moved, after a wheel turn or
    // a released capture, so OnMouseMove can repeat the same position.
    if (!m_root)
        return;
    i32 mx = RoundedMouseX();
    i32 my = RoundedMouseY();
    RefPtr<Widget> under(m_root->FindAt(mx, my, 0));
    RefPtr<Widget> capture(FindWidget(m_captureId));
    RefPtr<Widget> candidate;
    // During a capture the holder is hovered just while the pointer is over it, and other widgets
    // are not hovered at all. The modal filter applies when nothing is captured.
    if (m_captureId)
        candidate = under && under->GetId() == m_captureId ? under : RefPtr<Widget>();
    else if (under && IsInputAllowed(under.Get()))
        candidate = under;

    u64 candidateId = candidate ? candidate->GetId() : 0;
    if (candidateId != m_hoveredId) {
        RefPtr<Widget> old(FindWidget(m_hoveredId));
        if (old)
            old->OnMouseLeave();
        if (candidate)
            candidate->OnMouseEnter();
        m_hoveredId = candidateId;
        // Restarts a timer that a click or capture had stopped. A running timer is kept, so moving
        // from a widget whose tip is showing to another one with a tip shows the new text without
        // a second wait.
        if (old && m_tooltipTimer < 0.0f)
            m_tooltipTimer = 0.0f;
    }
    if (GameApplication* app = App())
        app->SetCursor(i32(candidate ? candidate->GetCursor() : 0));
    // With the pointer outside the capture holder the move still goes to it, so a drag can
    // continue beyond its edges. Its coordinates may then be negative: pointer x 90 against a left
    // edge at 100 gives -10.
    Widget* target = candidate ? candidate.Get() : capture.Get();
    if (target) {
        Rect r = target->GetScreenRect();
        target->OnMouseMove(mx - r.x, my - r.y);
    }
}

// The tooltip is created on first use and kept. It is measured after SetText, since its size
// follows from the text; empty text just hides it at its former size.
void GuiContext::ShowTooltip(const String& text) {
    if (!m_tooltipWidget)
        m_tooltipWidget = new Tooltip(this);
    Tooltip* tip = m_tooltipWidget.Get();
    if (!text.IsEmpty()) {
        tip->SetText(text);
        Rect size = tip->MeasureContent();
        tip->SetSize(size.w, size.h);
    }
    tip->SetVisible(!text.IsEmpty());
}

void GuiContext::HideTooltip() {
    if (m_tooltipWidget)
        m_tooltipWidget->SetVisible(false);
}

bool GuiContext::ArrangePending() {
    // A wrapping toolbar that changes its row count asks for a second pass; a tree that
    // keeps asking is not arranged forever within one frame.
    constexpr i32 kMaxPasses = 4;
    RefPtr<Widget> root(m_root);
    bool arranged = false;
    for (i32 pass = 0; m_arrangePending && pass < kMaxPasses; ++pass) {
        // Cleared before Arrange, so a request made during the pass sets it again and brings
        // another one. If it is still set after the last pass, GetUpdateDelay returns 0 and the
        // next frame carries on.
        m_arrangePending = 0;
        m_arranging = 1;
        root->Arrange();
        m_arranging = 0;
        arranged = true;
    }
    return arranged;
}

// Whether the widget the pointer rests on may show its tooltip: it and every widget above it
// shown, and it still in the tree. A widget hidden with its parent, or taken out of the tree,
// stays the hovered one until the pointer moves.
bool GuiContext::HoverShowsTooltip(Widget* hovered) const {
    if (!hovered || hovered->GetTooltip().IsEmpty() || !IsInputAllowed(hovered))
        return false;
    const Widget* w = hovered;
    for (; w->GetParent(); w = w->GetParent()) {
        if (!w->IsVisible())
            return false;
    }
    return w == m_root.Get() && w->IsVisible();
}

void GuiContext::Update(f32 dt) {
    // Usually done by the frame's drawing already; what is arranged here (after drawing)
    // needs a frame of its own.
    if (ArrangePending())
        RequestRedraw();

    Widget* hovered = FindWidget(m_hoveredId);
    if (HoverShowsTooltip(hovered)) {
        if (m_tooltipTimer >= 0.0f) {
            m_tooltipTimer += dt;
            if (m_tooltipTimer >= 1.0f) {
                // Held at 1, so the countdown below takes at most a second. ShowTooltip runs on
                // every update while the tip is due, which lets changed text appear at once.
                m_tooltipTimer = 1.0f;
                ShowTooltip(hovered->GetTooltip());
            }
        }
    } else {
        // Counts down instead of resetting: after 0.3 seconds away from a shown tip the timer is
        // at 0.7, and the next tip needs 0.3 seconds. A stopped timer of -1 is lifted to 0 here.
        m_tooltipTimer -= dt;
        if (m_tooltipTimer < 0.0f)
            m_tooltipTimer = 0.0f;
        HideTooltip();
    }

    if (m_tooltipWidget && m_tooltipWidget->IsVisible()) {
        Tooltip* tip = m_tooltipWidget.Get();
        i32 x = RoundedMouseX();
        i32 y = RoundedMouseY() + 24;
        // Flips the tip to the left of the pointer. On a root 800 wide at x 0, a tip of 120 at
        // pointer x 750 would end at 870, so it starts at 630.
        if (x + tip->GetWidth() > m_root->GetX() + m_root->GetWidth())
            x -= tip->GetWidth();
        // Kept on the window, where it can be read: a tip wider than the room left of the
        // pointer starts at the left edge, one that would pass the foot goes above the
        // pointer.
        if (x < m_root->GetX())
            x = m_root->GetX();
        // With a root 600 high, a tip of 20 and the pointer at y 570, the tip would end at 614, so
        // it goes to 546.
        if (y + tip->GetHeight() > m_root->GetY() + m_root->GetHeight())
            y = RoundedMouseY() - 4 - tip->GetHeight();
        if (y < m_root->GetY())
            y = m_root->GetY();
        tip->SetPosition(x, y);
    }

    RefPtr<Widget> root(m_root);
    root->UpdateTree(dt);
}

// How long the caller may wait before the next Update. The tooltip test must mirror the one in
// Update: with the timer at 0.4 the wait is cut to 0.6 seconds, or the tip would come late. Once
// the timer is at 1 the tip is up and needs no wake-up.
f32 GuiContext::GetUpdateDelay() {
    if (m_arrangePending)
        return 0.0f;
    f32 delay = m_root->GetUpdateDelayTree();
    Widget* hovered = FindWidget(m_hoveredId);
    if (HoverShowsTooltip(hovered) && m_tooltipTimer >= 0.0f && m_tooltipTimer < 1.0f &&
        1.0f - m_tooltipTimer < delay)
        delay = 1.0f - m_tooltipTimer;
    return delay;
}

bool GuiContext::TakeLayoutDirty() {
    bool dirty = m_root->ConsumeLayoutDirty();
    // Asked even when the root was already dirty, so the tooltip's flag does not linger and cause
    // another redraw next time.
    if (m_tooltipWidget && m_tooltipWidget->ConsumeLayoutDirty())
        dirty = true;
    return dirty;
}

// ---------------------------------------------------------------------------------------
// Input dispatch

void GuiContext::OnMouseDelta(f32 dx, f32 dy) {
    RefPtr<Widget> capture(FindWidget(m_captureId));
    if (capture && IsInputAllowed(capture.Get()))
        capture->OnMouseDelta(dx, dy);
}

void GuiContext::OnInputEvent(const InputEvent& event) {
    ++m_eventCount;
    RefPtr<Widget> root(m_root);
    // The raw event goes last to the modal that was on top when it came: an Escape that
    // closed a box must not reach the dialog beneath it as well.
    RefPtr<Widget> top(GetTopModal());
    // Set when no widget may take the event or a root shortcut used it up; such an event is kept
    // from OnEvent at the end as well.
    bool dropped = false;

    if (event.type == InputEvent::kPointer) {
        RefPtr<Widget> target(root->FindAt(i32(event.pointerX), i32(event.pointerY), 0));
        if (!target || !IsInputAllowed(target.Get())) {
            dropped = true;
        } else {
            Rect r = target->GetScreenRect();
            i32 x = i32(event.pointerX) - r.x;
            i32 y = i32(event.pointerY) - r.y;
            if (event.pointerState > 1)
                target->OnPointerMove(event.pointerIndex, x, y);
            else
                target->OnPointer(event.pointerIndex, x, y, event.pointerState == InputEvent::kPointerPressed);
        }
    } else if (event.type == InputEvent::kMouse) {
        switch (event.mouseKind) {
        case InputEvent::kMouseWheel: {
            RefPtr<Widget> target(root->FindAt(RoundedMouseX(), RoundedMouseY(), Widget::kNoWheel));
            RefPtr<Widget> capture(FindWidget(m_captureId));
            // A capture holder gets the wheel wherever the pointer is.
            if (capture && capture != target)
                target = capture;
            if (!target || !IsInputAllowed(target.Get())) {
                dropped = true;
                break;
            }
            target->OnMouseWheel(event.wheelDelta);
            // Scrolling can move another widget under a pointer that has not moved.
            UpdateHover();
            break;
        }
        case InputEvent::kMousePosition:
            m_mouseX = event.x;
            m_mouseY = event.y;
            UpdateHover();
            break;
        case InputEvent::kMouseRelative: {
            m_mouseX += event.x;
            m_mouseY += event.y;
            // The upper limit is applied before the lower one, so a root of zero size gives 0 and
            // not -1. An absolute position, above, is stored unclamped.
            f64 maxX = f64(root->GetWidth() - 1);
            f64 maxY = f64(root->GetHeight() - 1);
            m_mouseX = m_mouseX > maxX ? maxX : m_mouseX;
            m_mouseY = m_mouseY > maxY ? maxY : m_mouseY;
            m_mouseX = m_mouseX < 0.0 ? 0.0 : m_mouseX;
            m_mouseY = m_mouseY < 0.0 ? 0.0 : m_mouseY;
            UpdateHover();
            // Passes the raw movement, not the clamped one, so a drag goes on receiving deltas
            // with the pointer stuck at an edge.
            OnMouseDelta(f32(event.x), f32(event.y));
            break;
        }
        case InputEvent::kMouseButton:
            DispatchButton(event, &dropped);
            break;
        default:
            break;
        }
    } else if (event.type == InputEvent::kKeyboard) {
        // The repeat count is valid just while the key press is being dispatched; releases and
        // characters see 0.
        m_keyRepeat = event.keyboardKind == InputEvent::kKey && event.down ? event.repeat : 0;
        dropped = DispatchKeyboard(event);
        m_keyRepeat = 0;
    }

    // A modal that this event closed has lost its kModal flag, and the event ends here. A modal
    // opened by this event is not top, so the raw event still goes to the one before it, or to the
    // root.
    if (dropped || (top && !top->HasFlags(Widget::kModal)))
        return;
    RefPtr<Widget> last(top ? top.Get() : root.Get());
    last->OnEvent(event);
}

void GuiContext::DispatchButton(const InputEvent& event, bool* dropped) {
    u32 button = event.button;
    bool pressed = event.pressed != 0;
    HideTooltip();
    m_tooltipTimer = -1.0f;
    // Recorded before any early return and before the handlers, so the button state stays right
    // for dropped events and ReleaseCapture can tell a press from a release.
    SetKeyBit(button, pressed);

    RefPtr<Widget> target;
    // A captured button event ignores the pointer position. If the holder has left the tree, the
    // target is null and the event is dropped; it does not fall through to the widget below.
    if (m_captureId)
        target = FindWidget(m_captureId);
    else
        target = m_root->FindAt(RoundedMouseX(), RoundedMouseY(), 0);
    if (!target) {
        *dropped = true;
        return;
    }
    if (!IsInputAllowed(target.Get())) {
        // A press outside a popup closes it and is used up by that; the widget under the pointer
        // does not get the click. Outside other modals the press has no effect.
        if (pressed) {
            Widget* top = GetTopModal();
            if (top && top->HasFlags(Widget::kPopup))
                PopModal();
        }
        *dropped = true;
        return;
    }

    if (button == InputEvent::kButtonLeft && pressed && target->GetId() != m_focusId) {
        RefPtr<Widget> old(FindWidget(m_focusId));
        // A kKeepFocus target leaves the focus where it is, unless it also has kFocusOnClick: then
        // it becomes the holder without an OnFocusLost for the old one.
        if (old && target->HasFlags(Widget::kKeepFocus)) {
            if (target->HasFlags(Widget::kFocusOnClick)) {
                m_focusId = target->GetId();
                target->OnFocusGained();
            }
        } else if (old && target->IsDescendantOf(old.Get()) && target->HasFlags(Widget::kKeepFocusInside) &&
                   !target->HasFlags(Widget::kFocusOnClick)) {
            // The click stays inside the focus holder.
        } else {
            // The general case: a target that takes focus becomes the holder, and a press on
            // another widget leaves nobody focused. The id changes before the callbacks run.
            if (target->HasFlags(Widget::kFocusOnClick)) {
                m_focusId = target->GetId();
            } else {
                m_focusId = 0;
            }
            if (old)
                old->OnFocusLost();
            // OnFocusLost may have moved the focus elsewhere; the target is told it gained the
            // focus just if it still has it.
            if (m_focusId == target->GetId())
                target->OnFocusGained();
        }
    }

    bool pressMade = pressed;
    // Buttons outside 1 to 32 get an empty mask, which matches no suppression.
    u32 bit = button >= 1 && button <= 32 ? 1u << (button - 1) : 0;
    // A suppression covers one event: the bit is cleared and the handler is skipped.
    if (m_suppressedButtons & bit) {
        m_suppressedButtons &= ~bit;
        pressMade = false;
    } else {
        target->OnMouseButton(button, pressed);
        // The handler itself asked for suppression, through SuppressButton or by releasing the
        // capture with the button down. Clearing the bit here keeps it from swallowing the next
        // event, and the press leaves popups open.
        if (m_suppressedButtons & bit) {
            m_suppressedButtons &= ~bit;
            pressMade = false;
        }
    }
    // Runs after the handler, so a press first does its work and then closes the popups. Menus are
    // excepted, since closing them on a press inside would end them before the choice is made.
    if (pressMade && target->GetClassName() != Name::FromCString("Menu"))
        ClosePopups();
}

// Returns true just when a root shortcut used the key, which the caller treats as dropped. The
// focus holder's own handling returns false, so the raw event still reaches OnEvent.
bool GuiContext::DispatchKeyboard(const InputEvent& event) {
    bool isKey = event.keyboardKind == InputEvent::kKey;
    bool down = event.down != 0;
    RefPtr<Widget> holder(FindWidget(m_focusId));
    if (holder && IsInputAllowed(holder.Get())) {
        // The root's shortcuts get the first chance, ahead of the focused widget. If the root
        // itself holds the focus, this step is skipped and its shortcuts are tried once, below.
        if (isKey && holder != m_root) {
            RefPtr<Widget> root(m_root);
            if (root->HandleShortcut(event.keyCode, down, true))
                return true;
        }
        if (!isKey) {
            holder->OnChar(event.codePoint);
        } else if (!holder->HandleShortcut(event.keyCode, down, false)) {
            // Reached when the holder has no shortcut for the key. Characters skip both shortcut
            // steps.
            holder->OnKey(event.keyCode, down);
        }
        return false;
    }
    // With no focus holder, or one blocked by a modal, the input is broadcast from the top modal,
    // or from the root when there is none, so keys still work in a dialog without a focused field.
    RefPtr<Widget> base(GetTopModal() ? GetTopModal() : m_root.Get());
    if (isKey)
        base->BroadcastKey(event.keyCode, down);
    else
        base->BroadcastChar(event.codePoint);
    return false;
}
