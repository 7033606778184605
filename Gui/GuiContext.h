#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/Name.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Geom/Mat4.h"
#include "Geom/Vector.h"
#include "Gui/Skin.h"
#include "Gui/Widget.h"
#include "Image/Rect.h"

class ActionRecord;
class CommandBufferBase;
class Program;
class RenderDevice;
class TextRenderer;
class Texture;
class Tooltip;
struct InputEvent;

// Texts keyed by the texts widgets are given; shared by reference.
class LanguageTable : public RefCounted {
public:
    HashMap<String, String> entries;

    // The value stored for the key, or null.
    const String* Find(const String& key) const;
};

// The audio side the GUI uses: the skin's sounds are loaded by path and played by name.
// The editor has none; widgets then play nothing.
class GuiAudio {
public:
    virtual ~GuiAudio() = default;
    virtual bool LoadSound(const String& path) = 0;
    virtual void PlaySound(const char* name, f32 volume, f32 pan, f32 pitch) = 0;
};

// A rectangle of an atlas page as the renderer draws it: its colour (0xAABBGGRR), its
// pixels inside the page and the page index (-1: no texture, a plain coloured quad).
struct AtlasImage {
    u32 colour = 0xFFFFFFFFu;
    i32 x = 0;
    i32 y = 0;
    i32 w = 0;
    i32 h = 0;
    i32 page = -1;
};

// Style-name indices: frame names, except 4-9 which name sounds.
namespace GuiStyle {
enum Index : u32 {
    kButton = 0,
    kButtonOver = 1,
    kButtonPushed = 2,
    kButtonDisabled = 3,
    kButtonEnter = 4,
    kButtonExit = 5,
    kButtonPush = 6,
    kButtonRelease = 7,
    kButtonClick = 8,
    kButtonClickDisabled = 9,
    kToolButton = 10,
    kToolButtonOver = 11,
    kToolButtonPushed = 12,
    kToolButtonDisabled = 13,
    kScrollBarSlider = 14,
    kScrollBarSliderOver = 15,
    kScrollBarBackground = 16,
    kEdit = 17,
    kEditDisabled = 18,
    kCheckBox = 19,
    kCheckBoxChecked = 20,
    kCheckBoxDisabled = 21,
    kCodeEdit = 22,
    kLabel = 23,
    kLabelDisabled = 24,
    kListBox = 25,
    kListBoxDisabled = 26,
    kListBoxItem = 27,
    kListBoxItemOdd = 28,
    kListBoxItemOver = 29,
    kListBoxItemSelected = 30,
    kListBoxItemDisabled = 31,
    kProgressBar = 32,
    kProgressBarProgress = 33,
    kTooltip = 34,
    kMenu = 35,
    kMenuItem = 36,
    kMenuItemDisabled = 37,
    kMenuItemOver = 38,
    kMenuBarItem = 39,
    kMenuBarItemOver = 40,
    kMenuBarItemOpen = 41,
    kCount = 42,
};
}  // namespace GuiStyle

// One default style record: the frame name(s), the default font where the kind draws
// text (else null), and its colours (0xAABBGGRR) in the order the widget kind reads them.
struct GuiStyleRecord {
    static constexpr i32 kMaxColours = 17;

    String name;
    String name2;
    TextRenderer* font = nullptr;
    u32 colours[kMaxColours] = {};
    i32 colourCount = 0;
};

// The default style records, grouped by widget kind and indexed by the widget's state.
struct GuiStyles {
    enum ButtonState : i32 { kButtonNormal = 0, kButtonDisabledState = 1, kButtonPushedState = 2, kButtonOverState = 3 };
    enum CheckBoxState : i32 { kCheckNormal = 0, kCheckDisabled = 1, kCheckChecked = 2 };
    enum ListItemState : i32 { kItemNormal = 0, kItemOdd = 1, kItemOver = 2, kItemSelected = 3, kItemDisabled = 4 };

    GuiStyleRecord label[2];       // normal, disabled
    GuiStyleRecord button[4];      // normal, disabled, pushed, pointer over
    GuiStyleRecord toolButton[4];  // normal, disabled, pushed, pointer over
    GuiStyleRecord edit[2];        // normal, disabled
    GuiStyleRecord codeEdit;
    GuiStyleRecord scrollBar[2];  // normal, pointer over
    GuiStyleRecord checkBox[3];   // normal, disabled, checked
    GuiStyleRecord listBox[2];    // normal, disabled
    GuiStyleRecord listItem[5];   // normal, odd row, pointer over, selected, disabled
    GuiStyleRecord progressBar[2];  // background, filled part
    GuiStyleRecord tooltip;
    GuiStyleRecord menu;
    GuiStyleRecord menuItem[3];     // normal, disabled, pointer over
    GuiStyleRecord menuBarItem[3];  // normal, pointer over, open
};

// The root of the GUI: owns the widget tree (through the root widget), the skin with the
// textures and text renderers made from it, the GUI's programs, the tooltip widget, the
// modal stack and the key-state bits, and keeps the focused, capturing and hovered widgets
// by id. The application hands it the render objects (InitRender), loads a skin, sizes it
// with the window, passes it every input event and once per frame calls Update, then
// Render into the command buffer it was given.
//
// Input routing (OnInputEvent): pointer, wheel and button events go to the capture holder
// or the widget under the pointer; keys and characters to the focus holder, or are
// broadcast when none is allowed. While a modal widget is on the stack, only widgets inside
// the top one (or with Widget::kModalExempt) get input; a press elsewhere closes a
// kPopup modal and is dropped otherwise. Stale ids resolve to nothing and the event is
// dropped. Last, an event not dropped reaches the OnEvent of the modal that was on top
// when it came, if the event did not end its modal state (the root's when none was).
// Application services (key state, clipboard, cursor) come from the running
// GameApplication and answer false or nothing without one.
//
// A skin that fails to load leaves the previous one in place. Lookups by unknown name
// return null (or an empty string) and callers draw or play nothing. Main thread only.
class GuiContext : public RefCounted {
public:
    explicit GuiContext(bool skinFlag = false);
    ~GuiContext() override;
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;

    // ---- Set-up ----
    // Stores the command buffer (its device is the GUI's), the default text renderer and the
    // audio engine (null: none); builds the default style records and the four programs.
    // False when a program does not build.
    bool InitRender(CommandBufferBase* commandBuffer, TextRenderer* font, GuiAudio* audio);
    // Reads the skin file; on success it replaces and applies the current skin.
    bool LoadSkin(const char* path);
    void SetSize(i32 w, i32 h);
    void SetProjection(const Geom::Mat4& projection);
    const Geom::Mat4& GetProjection() const { return m_projection; }

    // ---- Per frame ----
    void Update(f32 dt);
    // Seconds until Update has something to do when no input comes: 0 with an arrangement
    // due, the tooltip's wait while the pointer rests on a widget with one, else the
    // earliest of the widgets' (Widget::GetUpdateDelay).
    f32 GetUpdateDelay();
    // Runs a due arrangement, then draws the widget tree, the tooltip and the optional
    // built-in pointer into the command buffer (without one it only arranges).
    void Render();
    // Clears the layout-dirty bits of the trees; true when any was set.
    bool TakeLayoutDirty();
    // A widget changed what it draws: onRedrawRequested, at once (the application asks
    // for a frame there instead of polling TakeLayoutDirty after drawing). Nothing while
    // the tree is being arranged: the frame that follows the arrangement draws it.
    void RequestRedraw() {
        if (!m_arranging && onRedrawRequested)
            onRedrawRequested();
    }
    Delegate<void()> onRedrawRequested;
    // A whole-tree arrangement is due; it runs before the next frame is drawn.
    void RequestArrange() { m_arrangePending = 1; }
    // A widget's geometry changed: an arrangement is due and a frame is requested. Ignored
    // while the tree is being arranged, as that arrangement places what changed.
    void LayoutInvalidated() {
        if (m_arranging)
            return;
        m_arrangePending = 1;
        RequestRedraw();
    }
    bool IsArrangePending() const { return m_arrangePending != 0; }
    // Runs the due arrangement of the root tree (again, a bounded number of times, while
    // an arrangement asks for another); true when one ran.
    bool ArrangePending();

    // ---- Input ----
    void OnInputEvent(const InputEvent& event);
    void OnMouseDelta(f32 dx, f32 dy);

    // ---- Focus, capture, hover ----
    void SetFocus(u64 id);
    void ClearFocus(u64 id);
    void ClearFocusAll();
    u64 GetFocus(bool unchecked = false) const;
    void SetCapture(Widget* widget, bool flag);
    void ReleaseCapture(u64 id);
    u64 GetCapture(bool unchecked = false) const;

    // ---- Modal stack ----
    void PushModal(Widget* widget);
    bool RemoveModal(Widget* widget);
    bool PopModal();
    void CloseWidget(Widget* widget);
    bool HasModal() const { return m_modalStack.Count() > 0; }
    Widget* GetTopModal() const { return m_modalStack.Count() > 0 ? m_modalStack[m_modalStack.Count() - 1] : nullptr; }
    bool IsInputAllowed(const Widget* widget) const;
    // Takes the widget off the stack (bit cleared, OnModalEnd) without disposing of it;
    // false when it was not on the stack.
    bool ForgetModal(Widget* widget);

    // ---- Input state and application services ----
    bool IsKeyDown(u32 key) const;
    bool IsButtonDown(u32 code) const;
    void SuppressButton(u32 button);
    void SuppressKeyChar();
    // While a key event is dispatched: whether it is a held key's repeat (the event's mark).
    bool IsKeyRepeat() const { return m_keyRepeat != 0; }
    bool IsMenuOpen();
    void ClosePopups();
    // The clipboard's text into *out; false without an application, and when the clipboard
    // owner's text was longer than the application's clipboard limit and dropped as it
    // arrived (*out empty; *tooLarge, when given, then true).
    bool GetClipboardText(String* out, bool* tooLarge = nullptr) const;
    // False when the clipboard could not take the text (its memory could not be had); the
    // clipboard keeps what it held then. Without an application there is none to refuse.
    bool SetClipboardText(const String& text);
    void GetMousePos(i32* x, i32* y) const;

    // ---- Actions on the root ----
    void AddAction(const ActionRecord& record);
    void AddActionCopy(const ActionRecord& record);
    ActionRecord* FindAction(const String& name);

    // ---- Skin access ----
    // Null without a skin or for an unknown name.
    const Skin::FrameDef* FindFrame(const String& name) const;
    // An icon ("image" for the widgets).
    const Skin::IconDef* FindImage(const String& name) const;
    const Skin::FontDef* FindFont(const String& name) const;
    // The sound's source path; false (out emptied) for an unknown name.
    bool FindSound(const String& name, String* out) const;
    // The alpha byte of the image pixel at (u * (w - 1), v * (h - 1)), rounded; 0 when
    // the image or its pixels are gone.
    u8 GetImageAlpha(const String& name, f32 u, f32 v) const;
    // The renderer of the skin font, set to its spacing, colour and the projection.
    TextRenderer* GetTextRenderer(const String& fontName);
    Skin* GetSkin() const { return m_skin.Get(); }

    // ---- Drawing (the GUI immediate renderer) ----
    void DrawImage(const AtlasImage& image, const Rect& dest, u32 colour, bool grey, f32 angle);
    // The image in its own colour, with its own size at dest's corner or, when asked, at
    // dest's size. Nothing without a skin or for an unknown name.
    void DrawImageByName(const String& name, const Rect& dest, bool grey, bool useGivenSize, f32 angle);
    void DrawImageRecord(const Skin::IconDef& image, const Rect& dest, bool grey, bool useGivenSize, f32 angle);
    // The frame over r; edges are the widget's kEdgeMask bits (which pieces come from the
    // joined set), pieceMask is ANDed with the frame's own. The colour of every piece is the
    // frame's, modulated per channel by the tint as ((tint + 1) * c) >> 8.
    const Skin::FrameDef* DrawFrame(const String& frameName, const Rect& r, u32 edges, u32 pieceMask = 0x1ff);
    const Skin::FrameDef* DrawFrameTinted(u32 tint, const String& frameName, const Rect& r, u32 edges,
                                          u32 pieceMask = 0x1ff);
    void DrawFrameRecord(const Skin::FrameDef& frame, const Rect& r, u32 edges, u32 pieceMask, u32 tint);
    // The texture of the image's page on unit 0, or none for page -1.
    void BindImageTexture(CommandBufferBase* buffer, const AtlasImage& image);
    void GetImageUV(const AtlasImage& image, Geom::Vec2* uv0, Geom::Vec2* uv1) const;
    // Selects the colour program with "proj" (as widgets do before plain quads).
    void UseColourProgram();
    // Selects the textured program with "proj" and "tex".
    void UseTexturedProgram();

    // ---- Tree and language ----
    Widget* GetRoot() const { return m_root.Get(); }
    Tooltip* GetTooltipWidget() const { return m_tooltipWidget.Get(); }
    Array<Widget*> FindWidgetsByClassName(Name name);
    void SetLanguage(LanguageTable* table);
    LanguageTable* GetLanguageTable() const { return m_language.Get(); }
    Widget* FindWidget(u64 id) const;

    // ---- Fields the widgets read ----
    const String& GetStyleName(u32 index) const;
    const GuiStyles& GetStyles() const { return m_styles; }
    TextRenderer* GetDefaultFont() const { return m_font; }
    GuiAudio* GetAudio() const { return m_audio; }
    u32 GetEventCount() const { return m_eventCount; }
    Texture* GetAtlasTexture(i32 page) const;

    // Called with a bool when a widget captures the mouse; without arguments when the
    // capture ends.
    Delegate<void(bool)> onCaptureChanged;
    Delegate<void()> onCaptureReleased;
    // Draw the built-in pointer (1 after construction).
    u8 softwarePointer = 1;

private:
    void BuildStyles();
    bool BuildPrograms();
    bool ApplySkin(Skin* skin);
    void UpdateHover();
    void ShowTooltip(const String& text);
    void HideTooltip();
    bool HoverShowsTooltip(Widget* hovered) const;
    void SetKeyBit(u32 code, bool down);
    void DisposeLater(Widget* widget);
    void DispatchButton(const InputEvent& event, bool* dropped);
    // True when a global shortcut ended the event.
    bool DispatchKeyboard(const InputEvent& event);
    void DrawSoftwarePointer();
    i32 RoundedMouseX() const;
    i32 RoundedMouseY() const;

    RefPtr<LanguageTable> m_language;
    String m_styleNames[GuiStyle::kCount];
    Array<RefPtr<Texture>> m_atlasTextures;
    HashMap<String, RefPtr<TextRenderer>> m_textRenderers;
    GuiStyles m_styles;
    RefPtr<Widget> m_root;
    RefPtr<Tooltip> m_tooltipWidget;
    RefPtr<Skin> m_skin;
    RefPtr<Program> m_colourProgram;
    RefPtr<Program> m_texturedProgram;
    RefPtr<Program> m_alphaTestProgram;
    RefPtr<Program> m_greyProgram;
    Geom::Mat4 m_projection = Geom::Mat4::Identity();
    f64 m_mouseX = 0.0;
    f64 m_mouseY = 0.0;
    u64 m_hoveredId = 0;
    u64 m_captureId = 0;
    u64 m_focusId = 0;
    u32 m_suppressedButtons = 0;
    f32 m_tooltipTimer = 0.0f;
    u64 m_keyState[4] = {0, 0, 0, 0};
    Array<Widget*> m_modalStack;
    CommandBufferBase* m_commandBuffer = nullptr;
    TextRenderer* m_font = nullptr;
    GuiAudio* m_audio = nullptr;
    u32 m_eventCount = 0;
    i32 m_pageSize = 1;
    u8 m_skinFlag = 0;
    u8 m_arrangePending = 0;
    u8 m_keyRepeat = 0;
    u8 m_arranging = 0;
};
