// The editor application.
//
// Sections: configuration, construction and the widgets; frame loop; commands; recovery
// copies; help text.

#include "Tessaro/App/EditorApplication.h"

#include "Application/InputEvent.h"
#include "Core/Clock.h"
#include "Core/ConfigVar.h"
#include "Core/Heap.h"
#include "Core/JobSystem.h"
#include "Core/Assert.h"
#include "Core/Log.h"
#include "Core/MemoryReserve.h"
#include "Core/StaticInit.h"
#include "Core/Thread.h"
#include "Core/Wipe.h"
#include "Data/SkinData.h"

#include "Geom/Mat4.h"
#include "Gui/ActionRecord.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeEditTheme.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/Layout.h"
#include "Gui/MessageBox.h"
#include "IO/File.h"
#include "IO/FileSystem.h"
#include "IO/MemoryStream.h"
#include "IO/Vfs.h"
#include "Render/RenderDevice.h"
#include "Tessaro/App/PasswordDialog.h"
#include "Tessaro/App/RecoveryCopy.h"
#include "Text/TextEdit.h"
#include "Tessaro/App/RecoveryPlatform.h"
#include "Tessaro/App/VirtualKeyboard.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/StackWipe.h"

namespace {

// The editor's variables; their construction also turns the heap's wipe switch on, so
// that every released block is zero-filled from the first allocation on.
struct EditorVariables {
    IntConfigVar width{"width", 800, 0, INT32_MIN, kMaxWindowExtent};
    IntConfigVar height{"height", 600, 0, INT32_MIN, kMaxWindowExtent};
    IntConfigVar tabs{"tabs", 4};
    IntConfigVar theme{"theme", 0};
    IntConfigVar keyb{"keyb", 0};
    // 0 keeps no recovery copies of unsaved text.
    IntConfigVar recovery{"recovery", 1};

    EditorVariables() {
        Heap::EnableWipe();
        StaticInit::Mark(StaticInit::kEditorVariables);
    }
};
TS_STATIC_INIT(StaticInit::kEditorVariables) EditorVariables s_vars;
IntConfigVar& s_width = s_vars.width;
IntConfigVar& s_height = s_vars.height;
IntConfigVar& s_tabs = s_vars.tabs;
IntConfigVar& s_theme = s_vars.theme;
IntConfigVar& s_keyb = s_vars.keyb;
IntConfigVar& s_recovery = s_vars.recovery;

constexpr u64 kKeptFreeBytes = 1ull << 30;
constexpr i32 kMinWidth = 800;
constexpr i32 kMinHeight = 600;
constexpr u32 kStatusIdle = 0xFFFFFFFFu;
constexpr u32 kStatusHeld = 0xFF3030FFu;  // bytes R, G, B, A: (255, 48, 48, 255)
// Unsaved text not kept: light on the bars' grey, in both themes.
constexpr u32 kStatusWarning = 0xFF80E8FFu;  // (255, 232, 128, 255)

constexpr u32 kTabSizes[] = {1, 2, 3, 4, 8};

// The entry of the tab combo box a "tabs" value selects.
i32 TabEntryFor(i32 value) {
    switch (value) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    case 8:
        return 4;
    default:
        return 3;
    }
}

// The recovery offer's line: the font's cell width and what its buttons and spacing take.
constexpr i32 kOfferCharWidth = 8;
constexpr i32 kOfferButtonsWidth = 150;

// The editor whose text the fatal path keeps (one at a time).
EditorApplication* s_fatalOwner = nullptr;

// A copy's time as the offer shows it: local date and time to the minute.
String CopyDate(i64 seconds, bool withSeconds = false) {
    DateTime d;
    if (!d.FromUnixTimeLocal(seconds))
        return String("an unknown time");
    String date = String::FromFormat("%04u-%02u-%02u %02u:%02u", u32(d.year), u32(d.month), u32(d.day),
                                     u32(d.hour), u32(d.minute));
    if (withSeconds)
        date.Append(String::FromFormat(":%02u", u32(d.second)));
    return date;
}

// The document a copy belongs to, as the offer names it: its file name.
String CopyOwnerName(const RecoveryStore::Found& found) {
    if (!found.nameKnown)
        return String("an unknown document");
    if (found.documentPath.IsEmpty())
        return String("an untitled text");
    i32 cut = found.documentPath.FindLastChar('/');
    const i32 back = found.documentPath.FindLastChar('\\');
    if (back > cut)
        cut = back;
    return found.documentPath.Substring(cut + 1);
}

Widget* Spacer(f32 size, Widget* parent) {
    Widget* w = new Widget(nullptr);
    w->AddFlags(Widget::kContainer);
    parent->AddChild(w, -1, size);
    return w;
}

// A tooltip's text with its line breaks as the tooltip splits lines: CR LF.
String TooltipText(const String& text) {
    String lines(text);
    lines.Replace(String("\n"), String("\r\n"));
    return lines;
}

Button* ToolButton(HorzLayout* bar, const char* text, const char* tooltip) {
    Button* b = new Button(nullptr);
    b->SetText(text);
    b->SetTooltip(TooltipText(String(tooltip)));
    bar->AddChild(b, -1, -64.0f);
    return b;
}

}  // namespace

EditorApplication::EditorApplication() : GameApplication(nullptr) {
    m_commandBuffer = new CommandBuffer();
    m_font = new BitmapFont();
    m_textRenderer = new TextRenderer();
    SetMaxTextBytes(DocumentFormat::kMaxTextBytes);
    SetMaxFileBytes(DocumentFormat::kMaxFileBytes);
    // The frame loop gives idle pages back; the bound only caps a burst of frees. A large
    // text replaced by another leaves about its own memory for the next open, which the
    // heap's default bound would cut once the text passes about a hundred megabytes.
    Heap::Global().SetKeptFreeBytes(kKeptFreeBytes);
    // Every change asks for its frame when it happens, also one made while a frame is drawn
    // (the GUI's onRedrawRequested): a typed key or a blink draws one frame, not a second
    // one that shows nothing new.
    SetFramesPerRedraw(1);
}

void EditorApplication::SetMaxTextBytes(i64 bytes) {
    m_maxTextBytes = bytes < 0 ? 0 : (bytes > DocumentFormat::kMaxTextBytes ? DocumentFormat::kMaxTextBytes : bytes);
    // A clipboard text longer than the document may hold could never be pasted.
    SetClipboardLimit(m_maxTextBytes);
}

void EditorApplication::SetMaxFileBytes(i64 bytes) {
    m_maxFileBytes = bytes < 1 || bytes > DocumentFormat::kMaxFileBytes ? DocumentFormat::kMaxFileBytes : bytes;
}

EditorApplication::~EditorApplication() {
    if (s_fatalOwner == this) {
        SetFatalHook(nullptr);
        s_fatalOwner = nullptr;
    }
    // The copies stay for the next start; only the run's lock goes.
    if (m_document && m_recovery)
        m_document->GetDocument().onStepEdits.Reset();
    delete m_recovery;
    m_recovery = nullptr;
    MemFree(m_warningRoom);
    if (m_gui) {
        m_gui->onRedrawRequested.Reset();
        m_gui->GetRoot()->DeleteChildren();
        m_gui.Reset();
    }
    m_textRenderer.Reset();
    m_font.Reset();
    delete m_password;
    m_password = nullptr;
    WipeString(m_path);
    if (m_jobs) {
        delete m_jobs;
        m_jobs = nullptr;
    }
    if (m_commandBuffer)
        m_commandBuffer->SetDevice(nullptr, false);
    m_commandBuffer.Reset();
}

i32 EditorApplication::ConfiguredWidth() {
    i32 w = s_width.GetValue();
    return w <= kMinWidth ? kMinWidth : w;
}

i32 EditorApplication::ConfiguredHeight() {
    i32 h = s_height.GetValue();
    return h <= kMinHeight ? kMinHeight : h;
}

void EditorApplication::OnEnterMainLoop(i32 argument) {
    (void)argument;
    MemoryReserve::Take();
    BuildUi();
    if (s_recovery.GetValue() == 0) {
        Log::Printf("Recovery copies off");
        m_recoveryOff = "recovery is off";
        m_recoveryOffDetail = "The line \"recovery = 0\" in Tessaro.cfg turns the recovery copies off:\n"
                              "unsaved text is lost when the editor ends without a save.";
    } else {
        StartRecovery(RecoveryPlatform::DefaultFolder());
    }
    UpdateKeepingLine();
}

void EditorApplication::WatchMemoryReserve() {
    const u32 spent = MemoryReserve::TimesSpent();
    if (spent != m_reserveSpentSeen) {
        m_reserveSpentSeen = spent;
        // What the reserve gave may all be taken by now: the warning (its text, its box, the
        // layout and the frame that show it) is made in room held back for it.
        MemFree(m_warningRoom);
        m_warningRoom = nullptr;
        ShowError(String("Memory is running low: save your work"));
    }
    // Taken again once memory allows, tried once a second at most.
    const u32 now = Clock::GetMilliseconds();
    if (!MemoryReserve::IsHeld() && (!m_reserveTried || now - m_reserveTriedMs >= 1000)) {
        m_reserveTried = 1;
        m_reserveTriedMs = now;
        MemoryReserve::Take();
    }
    // Held back again with the reserve, while memory allows.
    if (!m_warningRoom && MemoryReserve::IsHeld())
        m_warningRoom = MemAlloc(kWarningRoom, 16);
}

void EditorApplication::BuildUi() {
    m_reserveSpentSeen = MemoryReserve::TimesSpent();
    m_jobs = new JobSystem();
    if (m_jobs->GetWorkerCount() < 2)
        m_jobs->Start(2);
    m_commandBuffer->SetCapacity(16384);
    StackWipe::Seed();
    m_password = new ProtectedString();

    m_device = GetRenderDevice();
    if (m_device) {
        m_device->SetSwapInterval(1);
        m_commandBuffer->SetDevice(m_device, false);
    }
    Vfs::MountFromMemory(GetEmbeddedSkinArchive(), GetEmbeddedSkinArchiveSize(), String(kEmbeddedSkinArchiveName),
                         nullptr);
    RefPtr<VfsFile> fontFile(Vfs::OpenFile(String("Gui/Skin.default/Fonts/sexy16.fnt")));
    if (fontFile && fontFile->GetFlags() != 0) {
        m_font->Read(*fontFile);
        fontFile->Close();
    }
    fontFile.Reset();
    m_textRenderer->SetFont(m_font.Get(), m_device, 0);
    m_textRenderer->SetSpacing(1);

    m_gui = new GuiContext(true);
    m_gui->InitRender(m_commandBuffer.Get(), m_textRenderer.Get(), nullptr);
    // The system cursor stays; the GUI draws no arrow of its own over it.
    m_gui->softwarePointer = 0;
    EditorApplication* self = this;
    m_gui->onCaptureChanged = [self](bool relative) { self->GrabPointer(relative); };
    m_gui->onCaptureReleased = [self]() { self->ReleasePointer(); };
    m_gui->onRedrawRequested = [self]() { self->RequestRedraw(); };
    m_gui->LoadSkin(kDefaultSkinPath);
    m_gui->SetSize(GetWidth(), GetHeight());

    m_root = new VertLayout(nullptr, 0, 0);
    m_gui->GetRoot()->AddChild(m_root);
    m_root->SetSize(GetWidth(), GetHeight());
    m_root->SetPosition(0, 0);

    VertLayout* body = new VertLayout(nullptr, 2, 2);
    m_root->AddChild(body, -1, 1.0f);
    HorzLayout* bar = new HorzLayout(nullptr, 2, 2);
    body->AddChild(bar, -1, -24.0f);
    // The offer of a recovery copy, under the toolbar while there is one.
    m_recoveryBar = new HorzLayout(nullptr, 2, 2);
    body->AddChild(m_recoveryBar, -1, -24.0f);
    m_recoveryText = new Label(nullptr);
    m_recoveryText->SetTextAlign(Widget::kAlignCentreY);
    m_recoveryBar->AddChild(m_recoveryText, -1, 1.0f);
    ToolButton(m_recoveryBar, "Recover", "Open the unsaved text as it was at its last copy")->onClick =
        [self](Widget*) { self->RecoverOffered(); };
    Spacer(-4.0f, m_recoveryBar);
    ToolButton(m_recoveryBar, "Discard", "Delete the unsaved text's copies")->onClick =
        [self](Widget*) { self->DiscardOffered(); };
    m_recoveryBar->SetVisible(false);
    m_document = new CodeEdit(nullptr, m_jobs);
    m_document->SetMaxTextBytes(m_maxTextBytes);
    m_document->OnEditRefused = [self](const String& message) { self->ShowError(message); };
    body->AddChild(m_document, -1, 2.0f);
    m_help = new CodeEdit(nullptr, m_jobs);
    m_help->AddFlags(Widget::kReadOnly);
    body->AddChild(m_help, -1, 2.0f);
    m_help->SetVisible(false);
    // Whether unsaved text is kept, under the text (the keyboard, when shown, below).
    HorzLayout* foot = new HorzLayout(nullptr, 2, 0);
    body->AddChild(foot, -1, -18.0f);
    Spacer(-4.0f, foot);
    m_keeping = new Label(nullptr);
    m_keeping->SetTextAlign(Widget::kAlignCentreY);
    foot->AddChild(m_keeping, -1, 1.0f);
    m_keyboard = new VirtualKeyboard(nullptr);
    body->AddChild(m_keyboard, -1, -224.0f);
    m_keyboard->SetVisible(s_keyb.GetValue() != 0);
    body->AddChild(new Splitter(nullptr), -1, -6.0f);

    CodeEditTheme theme;
    theme.FromPreset(s_theme.GetValue() == 0 ? CodeEditTheme::kPresetDark : CodeEditTheme::kPresetLight);
    m_document->SetTheme(theme);

    Label* tabLabel = new Label(nullptr);
    tabLabel->SetText("Tab:");
    tabLabel->SetTextAlign(Widget::kAlignCentreX | Widget::kAlignCentreY);
    bar->AddChild(tabLabel, -1, -32.0f);
    m_tabBox = new ComboBox(nullptr);
    for (u32 size : kTabSizes)
        m_tabBox->AddItem(String::FromFormat("%u", size), String(), String(), size);
    m_tabBox->SetTooltip("Select tab size");
    bar->AddChild(m_tabBox, -1, -48.0f);
    Spacer(-8.0f, bar);
    m_themeBox = new ComboBox(nullptr);
    m_themeBox->AddItem("Dark", "", "", 0);
    m_themeBox->AddItem("Light", "", "", 1);
    m_themeBox->SetTooltip("Select color theme");
    bar->AddChild(m_themeBox, -1, -64.0f);
    Spacer(-8.0f, bar);

    RegisterCommands();
    // Each tool button triggers the command of its name.
    struct Tool {
        const char* command;
        const char* tooltip;
    };
    const Tool tools[] = {
        {"New", "New file"},
        {"Open", "Open file"},
        {"Save", "Save file"},
        {"Save as", "Save file under a different name"},
        {"Password", "Change password"},
        {"Keyb", "Toggle virtual keyboard\nPrevents keylogging"},
        {"Help", "Toggle help"},
    };
    for (i32 i = 0; i < i32(sizeof(tools) / sizeof(tools[0])); ++i) {
        if (i > 0)
            Spacer(-4.0f, bar);
        const char* command = tools[i].command;
        ToolButton(bar, command, tools[i].tooltip)->onClick = [self, command](Widget*) { self->RunCommand(command); };
    }
    Spacer(-4.0f, bar);
    m_status = new Label(nullptr);
    m_status->SetText("--");
    m_status->SetTextAlign(Widget::kAlignCentreX | Widget::kAlignCentreY);
    m_status->SetTooltip(TooltipText("Master password status\n\nIf #ff0000red#000000, master password is active\nand "
                                     "stored in memory\n\nClick to clear"));
    m_status->onClick = [self](Widget*) { self->ClearPassword(); };
    bar->AddChild(m_status, -1, -48.0f);
    Spacer(1.0f, bar);
    ToolButton(bar, "Exit", "Exit program")->onClick = [self](Widget*) { self->RunCommand("Exit"); };

    // The callbacks receive the drop-down list and the chosen entry.
    m_tabBox->onSelect = [self](Widget*, i32 index) {
        if (index >= 0 && index < i32(sizeof(kTabSizes) / sizeof(kTabSizes[0])))
            self->SetTabSize(i32(kTabSizes[index]));
    };
    m_themeBox->onSelect = [self](Widget*, i32 index) {
        if (index >= 0)
            self->SetTheme(index == 0 ? 0 : 1);
    };
    m_tabBox->SetSelected(TabEntryFor(s_tabs.GetValue()), false);
    m_themeBox->SetSelected(s_theme.GetValue() != 0 ? 1 : 0, false);
    UpdatePasswordStatus();

    m_root->Arrange();
    FocusDocument();
    Log::Printf("Editor ready");
}

// ---- Frame loop ----

bool EditorApplication::HandleInputEvent(const InputEvent& event) {
    bool result = GameApplication::HandleInputEvent(event);
    if (m_gui)
        m_gui->OnInputEvent(event);
    return result;
}

void EditorApplication::UpdateFrame(f32 dt) {
    if (!m_gui)
        return;
    WatchMemoryReserve();
    const i32 w = GetWidth();
    const i32 h = GetHeight();
    if (IsFrameDrawn() && m_device) {
        m_gui->SetSize(w, h);
        m_device->ResetStats();
        m_device->SetMultisample(false);
        m_device->SetViewport(Rect{0, 0, w, h});
        m_device->SetDepthTest(true);
        m_device->SetDepthWrite(true);
        m_device->SetCullMode(RenderDevice::kCullBack);
        Geom::Mat4 projection = Geom::Mat4::Ortho(0.0f, 0.0f, f32(w), f32(h), 0.0f, 1.0f);
        m_textRenderer->SetProjection(projection);
        m_gui->SetProjection(projection);
        m_commandBuffer->Reset(false);
        FrameDamage::Begin(*m_commandBuffer);
        // The clear is recorded, so that it comes first even when the buffer flushes part
        // of the frame early, and is held to the damage with the rest.
        const u8 clear[4] = {107, 107, 107, 255};
        m_commandBuffer->SetScissor(Rect{0, 0, 0, 0});
        m_commandBuffer->SetClearColor(clear);
        m_commandBuffer->Clear(RenderDevice::kClearColour | RenderDevice::kClearDepth);
        m_gui->Render();
        DrawDamage(w, h);
        if (!m_firstFrameLogged) {
            m_firstFrameLogged = 1;
            Log::Printf("First frame drawn");
        }
    }
    // Whatever changes from here on requests its frame at once (onRedrawRequested).
    m_gui->Update(dt);
    if (m_recovery)
        m_recovery->Update(Clock::GetMilliseconds(), m_document->GetDocument(), m_path, m_document->IsModified(),
                           m_password);
    UpdateKeepingLine();
}

// Where the window keeps its last picture, only the tiles whose drawing changed are drawn
// and shown again; a lost picture or a written texture makes the frame whole.
void EditorApplication::DrawDamage(i32 w, i32 h) {
    if (!CanPresentArea()) {
        m_commandBuffer->Submit(true);
        return;
    }
    const Rect area =
        m_damage.Submit(*m_commandBuffer, *m_device, w, h, m_device->GetTextureWrites(), TakeWholeFrameNeeded());
    SetPresentArea(area.x, area.y, area.w, area.h);
}

f32 EditorApplication::GetUpdateDelay() {
    f32 delay = m_gui ? m_gui->GetUpdateDelay() : 0.0f;
    // A copy that falls due wakes the loop when nothing else does.
    const i64 due = m_recovery ? m_recovery->MsUntilDue(Clock::GetMilliseconds()) : -1;
    if (due >= 0 && f32(due) / 1000.0f < delay)
        delay = f32(due) / 1000.0f;
    return delay;
}

void EditorApplication::OnResize(i32 width, i32 height) {
    if (!m_gui)
        return;
    if (m_offered.Count() > 0)
        m_recoveryText->SetText(GetRecoveryOffer());
    m_gui->SetSize(width, height);
    m_root->SetSize(width, height);
    m_gui->GetRoot()->Arrange();
    m_gui->GetRoot()->RequestRedraw();
}

void EditorApplication::OnQuit() {
    // A clean end: the text was saved, unchanged or its changes were dropped.
    if (m_recovery && !m_sessionEnded)
        ForgetRecovery();
}

void EditorApplication::OnConnectionLost() { KeepAtTheEnd("Display lost"); }

void EditorApplication::OnTerminationRequested() {
    KeepAtTheEnd(String::FromFormat("Termination requested (%d)", GetTerminationReason()));
}

bool EditorApplication::CanEndSession() {
    if (m_closeConfirmed || !m_document || !m_document->IsModified())
        return true;
    Log::Printf("Session end held: unsaved changes");
    if (m_gui && !m_gui->HasModal())
        Guarded(kExit);
    return false;
}

void EditorApplication::OnEndSession() {
    m_sessionEnded = 1;
    KeepAtTheEnd("Session ends");
}

bool EditorApplication::CanClose() {
    if (m_closeConfirmed || !m_document || !m_document->IsModified())
        return true;
    if (m_gui && m_gui->HasModal())
        return false;
    Guarded(kExit);
    return false;
}

void EditorApplication::OnFilesDropped(const Array<String>& paths) {
    if (!m_gui)
        return;
    if (m_gui->HasModal()) {
        ShowError("Cannot drop files now");
        return;
    }
    if (!HasPassword()) {
        ShowError("Password not set");
        return;
    }
    if (paths.Count() > 0)
        Guarded(kOpenPath, paths[0]);
}

// ---- Commands ----

void EditorApplication::ShowError(const String& text) {
    Log::Printf("Error: %s", text.CStr());
    if (!m_gui)
        return;
    const i32 w = GetWidth();
    const i32 h = GetHeight();
    MessageBox* box = new MessageBox(MessageBox::kOk);
    box->SetTitle(String("Error:"));
    box->SetText(text);
    m_gui->GetRoot()->AddChild(box);
    // Two thirds of the window, wider for a longer message, as wide as the window allows.
    i32 bw = text.CharCount() * kOfferCharWidth + 4 * kOfferCharWidth;
    bw = bw < 2 * w / 3 ? 2 * w / 3 : bw > w - 2 * kOfferCharWidth ? w - 2 * kOfferCharWidth : bw;
    box->SetSize(bw, h / 3);
    box->SetPosition((w - bw) / 2, h / 3);
    EditorApplication* self = this;
    box->onResult = [self](i32) { self->FocusDocumentLater(); };
    box->ShowModal();
}

void EditorApplication::FocusDocumentLater() {
    EditorApplication* self = this;
    PostToMainThread([self]() {
        if (!self->m_gui->HasModal())
            self->FocusDocument();
    });
}

namespace {

FileDialog* MakeFileDialog(GuiContext* gui, JobSystem* jobs, i32 w, i32 h, u32 flags, const char* title) {
    Path dir = FileSystem::GetCurrentDir();
    if (dir.GetString() == String("/")) {
        Path home = FileSystem::GetUserDir();
        if (FileSystem::SetCurrentDir(home.GetString()))
            dir = home;
    }
    FileDialog* d = new FileDialog(jobs);
    gui->GetRoot()->AddChild(d);
    d->SetFlags(flags);
    d->SetFilters(String("tess files|*.tess"), 0);
    d->SetTitle(String(title));
    d->SetSize(2 * w / 3, 2 * h / 3);
    d->SetPosition(w / 6, h / 6);
    d->SetDirectory(dir.GetString());
    return d;
}

}  // namespace

void EditorApplication::ShowOpenDialog() {
    if (!HasPassword()) {
        ShowError("Password not set");
        return;
    }
    FileDialog* d = MakeFileDialog(m_gui.Get(), m_jobs, GetWidth(), GetHeight(), FileDialog::kMustExist, "Open file:");
    EditorApplication* self = this;
    d->onOk = [self](Widget* w) {
        self->OpenFile(static_cast<FileDialog*>(w)->GetFileName());
        self->FocusDocumentLater();
    };
    d->onCancel = [self](Widget*) { self->FocusDocumentLater(); };
    d->ShowModal();
}

void EditorApplication::ShowSaveDialog() {
    if (!HasPassword()) {
        ShowError("Password not set");
        m_pending = kNone;
        return;
    }
    FileDialog* d =
        MakeFileDialog(m_gui.Get(), m_jobs, GetWidth(), GetHeight(), FileDialog::kAskOverwrite, "Save file:");
    EditorApplication* self = this;
    d->onOk = [self](Widget* w) {
        self->SaveTo(static_cast<FileDialog*>(w)->GetFileName());
        self->FocusDocumentLater();
    };
    // A cancelled save dialog abandons whatever waited for the save.
    d->onCancel = [self](Widget*) {
        self->m_pending = kNone;
        self->FocusDocumentLater();
    };
    d->ShowModal();
}

void EditorApplication::SaveTo(const String& path) {
    // A choice that fails leaves the document's path as it was, so that the next Save
    // writes where the last one succeeded.
    if (path.IsEmpty()) {
        m_pending = kNone;
        ShowError("Empty file selected");
        return;
    }
    if (SaveFile(path))
        RunPending();
}

bool EditorApplication::ReadDocument(Stream& source, TextDocument::Refusal* why) {
    // Decoded straight into the lines: the text is never held joined beside them. A failed
    // read leaves the document as it was.
    if (!m_password || !DocumentFormat::Read(source, *m_password, m_document->GetDocument(),
                                             DocumentFormat::kMaxTextBytes, m_maxFileBytes, why))
        return false;
    m_document->MarkSaved();
    return true;
}

bool EditorApplication::WriteDocument(MemoryStream& out) {
    // Straight from the lines: no plaintext copy of the whole text.
    return m_password && DocumentFormat::Write(out, m_document->GetDocument(), *m_password, m_maxFileBytes);
}

bool EditorApplication::OpenFile(const String& path) {
    bool ok = false;
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    {
        File file;
        if (file.Open(path, File::kModeRead, File::kDefaultShare))
            ok = ReadDocument(file, &why);
        file.Close();
    }
    WipeStackArea();
    if (!ok) {
        // A text too large is worded from the cap the open applied, which the document's
        // own (lowered by tests) need not be.
        ShowError(why == TextDocument::Refusal::kBytes
                      ? TextDocument::RefusalMessage(why, "open", DocumentFormat::kMaxTextBytes)
                      : String("Failed to open file"));
        return false;
    }
    m_path = path;
    if (m_recovery)
        m_recovery->NoteDocumentFile(path, m_document->GetDocument().GetTextChangeCount());
    FocusDocument();
    Log::Printf("Opened %s", path.CStr());
    return true;
}

bool EditorApplication::Save() {
    if (!HasPassword()) {
        m_pending = kNone;
        ShowError("Password not set");
        return false;
    }
    if (m_path.IsEmpty()) {
        ShowSaveDialog();
        return false;
    }
    return SaveFile(m_path);
}

bool EditorApplication::SaveFile(const String& path) {
    if (!HasPassword()) {
        m_pending = kNone;
        ShowError("Password not set");
        return false;
    }
    // A failed write leaves the document on disk as it was.
    bool ok = DocumentFormat::WriteFile(path, m_document->GetDocument(), *m_password, m_maxFileBytes);
    WipeStackArea();
    if (!ok) {
        m_pending = kNone;
        ShowError("Failed to save file");
        return false;
    }
    m_path = path;
    m_document->MarkSaved();
    ForgetRecovery();
    if (m_recovery)
        m_recovery->NoteDocumentFile(path, m_document->GetDocument().GetTextChangeCount());
    Log::Printf("Saved %s", m_path.CStr());
    return true;
}

void EditorApplication::New() { Guarded(kNew); }

void EditorApplication::Open() {
    if (!HasPassword()) {
        ShowError("Password not set");
        return;
    }
    Guarded(kOpen);
}

void EditorApplication::Guarded(PendingAction action, const String& path) {
    m_pending = action;
    m_pendingPath = path;
    if (!m_document->IsModified()) {
        RunPending();
        return;
    }
    const i32 w = GetWidth();
    const i32 h = GetHeight();
    MessageBox* box = new MessageBox(MessageBox::kYes | MessageBox::kNo | MessageBox::kCancel);
    box->SetTitle(String("Tessaro"));
    box->SetText(String("Save changes?"));
    Log::Printf("Question: Save changes?");
    m_gui->GetRoot()->AddChild(box);
    box->SetSize(2 * w / 3, h / 3);
    box->SetPosition(w / 6, h / 3);
    EditorApplication* self = this;
    box->onResult = [self](i32 result) {
        // Run after the box has left the modal stack, so that a dialog it opens is on top.
        self->PostToMainThread([self, result]() {
            if (u32(result) == MessageBox::kYes) {
                if (self->Save())
                    self->RunPending();
            } else if (u32(result) == MessageBox::kNo) {
                self->RunPending();
            } else {
                self->m_pending = kNone;
            }
            if (!self->m_gui->HasModal())
                self->FocusDocument();
        });
    };
    box->ShowModal();
}

void EditorApplication::RunPending() {
    PendingAction action = m_pending;
    String path = m_pendingPath;
    m_pending = kNone;
    m_pendingPath = String();
    // The text's changes were saved or are dropped now.
    if (action != kNone)
        ForgetRecovery();
    switch (action) {
    case kNew:
        m_path = String();
        m_document->SetText(String());
        FocusDocument();
        break;
    case kOpen:
        ShowOpenDialog();
        break;
    case kOpenPath:
        OpenFile(path);
        break;
    case kExit:
        m_closeConfirmed = 1;
        RequestClose();
        break;
    case kRecover:
        Recover();
        break;
    case kNone:
        break;
    }
}

void EditorApplication::ShowPasswordDialog() { AskPassword(true, nullptr, Delegate<void()>()); }

void EditorApplication::AskPassword(bool confirm, const char* title, const Delegate<void()>& then) {
    const i32 w = GetWidth();
    PasswordDialog* d = new PasswordDialog();
    if (title)
        d->SetTitle(String(title));
    d->SetConfirm(confirm);
    d->SetVisible(false);
    m_gui->GetRoot()->AddChild(d);
    d->SetSize(480, 120);
    d->SetPosition((w - 480) / 2, 128);
    EditorApplication* self = this;
    d->onResult = [self, then](const String& text) {
        self->m_password->Store(text);
        self->UpdatePasswordStatus();
        // The copy on disk is under the password it was written with: a new one follows.
        if (self->m_recovery)
            self->m_recovery->PasswordChanged();
        WipeStackArea();
        if (then && self->HasPassword())
            then();
    };
    d->onMismatch = [self]() { self->ShowError("Passwords do not match"); };
    d->onEnd = [self]() { self->FocusDocumentLater(); };
    d->SetVisible(true);
    d->ShowModal();
}

void EditorApplication::ClearPassword() {
    m_password->Store(String());
    UpdatePasswordStatus();
}

void EditorApplication::UpdatePasswordStatus() {
    if (!m_status)
        return;
    const bool held = HasPassword();
    m_status->SetText(held ? "pwd" : "--");
    m_status->SetColor(held ? kStatusHeld : kStatusIdle);
    Log::Printf("Password status: %s", held ? "pwd" : "--");
}

void EditorApplication::ToggleKeyboard() {
    const bool show = !m_keyboard->IsVisible();
    m_keyboard->SetVisible(show);
    m_gui->GetRoot()->Arrange();
    m_root->Arrange();
    if (show)
        FocusDocument();
}

void EditorApplication::ToggleHelp() {
    if (!m_help->IsVisible()) {
        m_help->SetTheme(m_document->GetTheme());
        m_help->SetVisible(true);
        m_help->SetText(String(HelpText()));
        m_document->SetVisible(false);
        m_root->Arrange();
        m_help->SetFocus();
    } else {
        m_help->SetVisible(false);
        m_document->SetVisible(true);
        m_root->Arrange();
        FocusDocument();
    }
}

void EditorApplication::Exit() { RequestClose(); }

void EditorApplication::SetTabSize(i32 size) {
    Log::Printf("Tab size: %d", size);
    m_document->SetTabSize(size);
    m_document->RequestRedraw();
}

void EditorApplication::SetTheme(i32 value) {
    s_theme.SetInteger(false, u64(value));
    Log::Printf("Theme: %s", value == 0 ? "Dark" : "Light");
    CodeEditTheme theme;
    theme.FromPreset(value == 0 ? CodeEditTheme::kPresetDark : CodeEditTheme::kPresetLight);
    m_document->SetTheme(theme);
    m_help->SetTheme(m_document->GetTheme());
}

void EditorApplication::RegisterCommands() {
    EditorApplication* self = this;
    struct Command {
        const char* name;
        const char* shortcut;
        Delegate<void()> run;
    };
    Command commands[] = {
        {"New", "", [self]() { self->New(); }},
        {"Open", "Ctrl+O", [self]() { self->Open(); }},
        {"Save", "Ctrl+S", [self]() { self->Save(); }},
        {"Save as", "", [self]() { self->ShowSaveDialog(); }},
        {"Password", "", [self]() { self->ShowPasswordDialog(); }},
        {"Keyb", "", [self]() { self->ToggleKeyboard(); }},
        {"Help", "", [self]() { self->ToggleHelp(); }},
        {"Exit", "", [self]() { self->Exit(); }},
    };
    for (Command& command : commands) {
        ActionRecord record;
        record.name = command.name;
        record.shortcut = command.shortcut;
        record.onTrigger = command.run;
        // A held chord opens or saves once, not once per auto-repeat.
        record.repeat = 0;
        m_gui->GetRoot()->AddActionEx(record);
    }
}

bool EditorApplication::RunCommand(const char* name) {
    if (!m_gui)
        return false;
    RefPtr<ActionRecord> action(m_gui->FindAction(String(name)));
    if (!action || !action->enabled)
        return false;
    action->onTrigger();
    return true;
}

void EditorApplication::FocusDocument() {
    if (m_document && m_document->IsVisible())
        m_document->SetFocus();
}

// ---- Recovery copies ----

bool EditorApplication::StartRecovery(const String& folder) {
    if (m_document)
        m_document->GetDocument().onStepEdits.Reset();
    delete m_recovery;
    m_recovery = new RecoveryCopy();
    if (!m_recovery->Start(folder)) {
        m_recoveryOff = "no recovery folder";
        m_recoveryOffDetail = folder.IsEmpty()
                                  ? String("The system names no folder for recovery copies\n(on Linux: set HOME or "
                                           "XDG_STATE_HOME).")
                                  : String("The folder ") + folder +
                                        "\ncannot be used: it must be a folder of this user's (not a link\nor a "
                                        "file) that can be made and written.";
        delete m_recovery;
        m_recovery = nullptr;
        return false;
    }
    s_fatalOwner = this;
    SetFatalHook(&EditorApplication::WriteRecoveryOnFatal);
    // Every step goes to the journal as it ends.
    RecoveryCopy* recovery = m_recovery;
    m_document->GetDocument().onStepEdits = [recovery](const TextStepEdits* step) { recovery->OnStep(step); };
    m_offered = m_recovery->GetStore().FindOrphans();
    ShowRecoveryOffer();
    return true;
}

String EditorApplication::GetRecoveryOffer() const {
    if (m_offered.Count() == 0)
        return String();
    const RecoveryStore::Found& found = m_offered[0];
    const String before = String("Unsaved text from ") + CopyDate(found.times[0]) + " of ";
    const String after(" can be recovered");
    String name = CopyOwnerName(found);
    // The line leaves room for its two buttons: a long name keeps its start and "...".
    const i32 room = (GetWidth() - kOfferButtonsWidth) / kOfferCharWidth - before.CharCount() - after.CharCount();
    if (name.CharCount() > room && room > 3) {
        i32 bytes = 0;
        for (i32 chars = 0; chars < room - 3; ++chars) {
            do
                ++bytes;
            while (bytes < name.Length() && (u8(name.CStr()[bytes]) & 0xC0) == 0x80);
        }
        name = name.Left(bytes) + "...";
    }
    return before + name + after;
}

void EditorApplication::ShowRecoveryOffer() {
    const String offer = GetRecoveryOffer();
    if (m_recoveryBar) {
        m_recoveryText->SetText(offer);
        m_recoveryBar->SetVisible(!offer.IsEmpty());
        m_root->Arrange();
        m_root->RequestRedraw();
    }
    if (!offer.IsEmpty())
        Log::Printf("Offer: %s", offer.CStr());
}

void EditorApplication::RecoverOffered() {
    if (m_offered.Count() == 0)
        return;
    if (HasPassword()) {
        Guarded(kRecover);
        return;
    }
    // The copy's password: it becomes the master password, as for opening a document.
    EditorApplication* self = this;
    AskPassword(false, "Password of the unsaved text:", [self]() {
        self->m_passwordForRecovery = 1;
        // Once the dialog has left the modal stack.
        self->PostToMainThread([self]() { self->Guarded(kRecover); });
    });
}

void EditorApplication::Recover() {
    const bool askedForIt = m_passwordForRecovery != 0;
    m_passwordForRecovery = 0;
    if (m_offered.Count() == 0)
        return;
    RecoveryStore::Found found = m_offered[0];
    // Claimed first: another editor that recovered or discarded it meanwhile keeps it.
    if (!m_recovery->GetStore().Claim(found)) {
        m_offered = m_recovery->GetStore().FindOrphans();
        ShowRecoveryOffer();
        ShowError(String("The unsaved text was recovered or discarded in another window"));
        return;
    }
    bool ok = false;
    {
        File file;
        if (file.Open(found.copies[0], RecoveryStore::kReadMode, File::kDefaultShare))
            ok = ReadDocument(file);
        file.Close();
    }
    WipeStackArea();
    if (!ok) {
        m_recovery->GetStore().Unclaim(found);
        // A password given for this copy alone and found wrong is not kept.
        if (askedForIt)
            ClearPassword();
        // The copy stays on disk; the offer still names it.
        ShowError(String("Cannot recover the unsaved text: wrong password or damaged copy"));
        return;
    }
    // Then every step its journal holds since, through the document's own step path.
    const RecoveryCopy::Replay replay =
        RecoveryCopy::ReplayJournal(found.copies[0], m_document->GetDocument(), *m_password);
    WipeStackArea();
    m_path = found.documentPath;
    m_document->SetModified(true);
    m_recovery->Adopt(found);
    m_offered.Clear();
    m_offered = m_recovery->GetStore().FindOrphans();
    // The adopted copies are no offer any more.
    for (i32 i = 0; i < m_offered.Count(); ++i) {
        if (m_offered[i].group == found.group) {
            for (i32 j = i; j + 1 < m_offered.Count(); ++j)
                std::swap(m_offered[j], m_offered[j + 1]);
            m_offered.Resize(m_offered.Count() - 1);
            break;
        }
    }
    ShowRecoveryOffer();
    FocusDocument();
    Log::Printf("Recovered the unsaved text of %s (%lld steps of its journal)", CopyOwnerName(found).CStr(),
                static_cast<long long>(replay.steps));
    if (replay.damaged) {
        // What came before the bad record is in the text; the files stay as they are.
        ShowError(String("Recovered up to ") + CopyDate(replay.lastTimeMs / 1000, true) +
                  ": the rest of the journal is damaged");
    }
}

void EditorApplication::DiscardOffered() {
    if (m_offered.Count() == 0 || !m_recovery)
        return;
    const RecoveryStore::Found found = m_offered[0];
    if (!m_recovery->GetStore().Claim(found)) {
        m_offered = m_recovery->GetStore().FindOrphans();
        ShowRecoveryOffer();
        ShowError(String("The unsaved text was recovered or discarded in another window"));
        return;
    }
    // Each copy's claim goes with it.
    for (const String& copy : found.copies)
        m_recovery->GetStore().Remove(copy);
    for (i32 j = 0; j + 1 < m_offered.Count(); ++j)
        std::swap(m_offered[j], m_offered[j + 1]);
    m_offered.Resize(m_offered.Count() - 1);
    Log::Printf("Discarded the unsaved text of %s", CopyOwnerName(found).CStr());
    ShowRecoveryOffer();
    FocusDocument();
}

void EditorApplication::ForgetRecovery() {
    if (m_recovery)
        m_recovery->Forget();
}

bool EditorApplication::WriteRecoveryNow() {
    return m_recovery && m_document &&
           m_recovery->WriteNow(m_document->GetDocument(), m_path, m_document->IsModified(), m_password);
}

EditorApplication::Keeping EditorApplication::GetKeeping() const {
    if (!m_recovery)
        return kKeepingOff;
    if (m_recovery->IsFailing())
        return kKeepingFailing;
    if (!HasPassword() && !(m_document && m_recovery->KeepsWithoutPassword(m_document->GetDocument())))
        return kKeepingNoPassword;
    return kKept;
}

String EditorApplication::KeepingReason(Keeping keeping, String* detail) const {
    switch (keeping) {
    case kKept:
        if (detail)
            *detail = String("Unsaved text is kept encrypted in\n") + m_recovery->GetStore().GetFolder() +
                      "\nand offered back when the editor ends without a save.";
        return String();
    case kKeepingOff:
        if (detail)
            *detail = m_recoveryOffDetail;
        return m_recoveryOff;
    case kKeepingFailing:
        if (detail)
            *detail = String("Writing the copy into ") + (m_recovery ? m_recovery->GetStore().GetFolder() : String()) +
                      "\nfailed; it is tried again while there is unsaved text.";
        return String("its copy cannot be written");
    default:
        if (detail)
            *detail = "The copies of unsaved text are encrypted under the master password:\nset one (Password) to "
                      "keep them.";
        return String("no password");
    }
}

String EditorApplication::GetKeepingLine(String* tooltip) const {
    const String why = KeepingReason(GetKeeping(), tooltip);
    return why.IsEmpty() ? String("Unsaved text is kept") : String("Unsaved text is not kept: ") + why;
}

// Strings are made only when the state changes, not every frame.
void EditorApplication::UpdateKeepingLine() {
    const Keeping keeping = GetKeeping();
    if (!m_keeping || keeping == m_keepingShown)
        return;
    m_keepingShown = keeping;
    String tooltip;
    const String line = GetKeepingLine(&tooltip);
    m_keeping->SetText(line);
    m_keeping->SetTooltip(TooltipText(tooltip));
    m_keeping->SetColor(keeping == kKept ? kStatusIdle : kStatusWarning);
    m_keeping->RequestRedraw();
    Log::Printf("Status: %s", line.CStr());
}

void EditorApplication::KeepAtTheEnd(const String& what) {
    if (!m_document || !m_document->IsModified()) {
        Log::Printf("%s: no unsaved text", what.CStr());
        return;
    }
    if (WriteRecoveryNow()) {
        Log::Printf("%s: the unsaved text is kept", what.CStr());
        return;
    }
    UpdateKeepingLine();
    // Copies said to be kept that could not be written now failed.
    const Keeping keeping = GetKeeping();
    Log::Printf("%s: the unsaved text is not kept (%s)", what.CStr(),
                KeepingReason(keeping == kKept ? kKeepingFailing : keeping, nullptr).CStr());
}

void EditorApplication::WriteRecoveryOnFatal() {
    EditorApplication* self = s_fatalOwner;
    if (!self || !self->m_recovery || !self->m_document)
        return;
    // Whatever is left of the reserve goes to the copy.
    MemoryReserve::Release();
    // The text is whole only between edits: wait a moment for one that runs on the editing
    // thread to end; an edit this thread broke off never ends, and nothing is written.
    TextDocument& document = self->m_document->GetDocument();
    for (i32 i = 0; i < 100 && !document.IsTextLockFree(); ++i)
        Thread::Sleep(10);
    if (!document.IsTextLockFree())
        return;
    self->m_recovery->WriteNow(document, self->m_path, document.IsModified(), self->m_password, false);
}

// ---- Help text ----

const char* EditorApplication::HelpText() {
    return "[[click Help again to continue editing]]\n\n"
           "Important notes: new/open/exit ask whether to save modified text\n"
           "Only one file can be edited at a time\n"
           "Font only supports a (really) tiny fraction of Unicode so better stick to plain\n"
           "ANSI (I made the font myself - so no cyrillic, no chinese, no whatever)\n\n"
           "Password is stored in memory (red pwd notification on the right)\n"
           "Clicking the notification clears the password immediately\n"
           "Password must be set before opening/saving text\n\n"
           "Plaintext is always stored in memory while Tessaro is running (as well as undo\n"
           "buffer)\n\n"
           "Dropping a file on the window opens it (acts as Open)\n\n"
           "All internal memory will be cleared before exiting the app\n\n"
           "Keyb button toggles internal keyboard for those obsessed with keyloggers;\n"
           "virtual keys are routed internally to GUI\n\n"
           "Shortcuts (not all are available on all platforms):\n"
           "---------------------------------------------------\n"
           "Ctrl+O   | Open\n"
           "Ctrl+S   | Save\n"
           "Ctrl+F   | Find (very basic, case-insensitive by default)\n"
           "F3       | Find next\n"
           "Shift+F3 | Find previous\n"
           "Ctrl+C   | Copy selection to the system clipboard (note: leaks text outside,\n"
           "         | other programs can read it there)\n"
           "Ctrl+V   | Paste clipboard\n\n"
           "Tessaro.cfg (you have to create it manually; defaults displayed on the right):\n"
           "----------------------------------------------------------------------------\n"
           "width    = 800\n"
           "height   = 600\n"
           "tabs     = 4\n"
           "theme    = 0   // 0=dark, 1=light\n"
           "keyb     = 0   // show virtual keyboard at startup 0=no, 1=yes\n"
           "recovery = 1   // keep encrypted recovery copies of unsaved text 0=no, 1=yes\n\n"
           "See the project's README for more information (how it works etc.)\n\n"
           "How secure is it? Certainly more than safe against regular users;\n"
           "but use at your own risk, no warranty whatsoever\n"
           "uses ISAAC, SHA and AES so hopefully not that lame, really nothing like\n"
           "xoring the plaintext with 255 :)\n\n"
           "That's it - have fun\n";
}
