#pragma once

#include "Application/GameApplication.h"
#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Image/BitmapFont.h"
#include "Render/CommandBuffer.h"
#include "Render/FrameDamage.h"
#include "Render/TextRenderer.h"
#include "Tessaro/App/RecoveryStore.h"
#include "Tessaro/ProtectedString.h"
#include "Text/TextDocument.h"

class CodeEdit;
class ComboBox;
class GuiContext;
class HorzLayout;
class JobSystem;
class Label;
class MemoryStream;
class RecoveryCopy;
class VertLayout;
class VirtualKeyboard;
class Widget;

// The editor: one window with a toolbar, the document editor, the password status and the
// on-screen keyboard. The document exists on disk only in encrypted form; the master
// password is held encrypted in memory.
class EditorApplication : public GameApplication {
public:
    static constexpr const char* kTitle = "Tessaro v1.8";
    static constexpr u32 kInitFlags = kOpenGL | kFinishBeforeSwap | kNoDepth | kDrawUnfocused | kOnDemandDrawing |
                                      kAcceptDrops | kResizable;

    EditorApplication();
    ~EditorApplication() override;

    // The window size the configuration asks for, after its clamps.
    static i32 ConfiguredWidth();
    static i32 ConfiguredHeight();

    bool HandleInputEvent(const InputEvent& event) override;
    void UpdateFrame(f32 dt) override;
    // The GUI's next update (the caret's blink, background highlighting, a tooltip): the
    // frame loop sleeps until then when nothing is drawn.
    f32 GetUpdateDelay() override;
    void OnResize(i32 width, i32 height) override;
    void OnChar(u32 codePoint) override { (void)codePoint; }
    // A clean end: the text was saved or its changes dropped, so its recovery copy goes.
    void OnQuit() override;
    bool CanClose() override;
    // The ends nobody can be asked about keep the newest text in a recovery copy.
    void OnConnectionLost() override;
    void OnTerminationRequested() override;
    // Unsaved changes hold the session's end and ask "Save changes?" as Exit does.
    bool CanEndSession() override;
    void OnEndSession() override;
    void OnEnterMainLoop(i32 argument) override;
    void OnFilesDropped(const Array<String>& paths) override;

    void BuildUi();
    GuiContext* GetGui() const { return m_gui.Get(); }

    // ---- Recovery copies (RecoveryCopy) ----
    // Keeps copies in folder from now on and offers the copies no running editor holds
    // (one document's at a time: "Unsaved text from <date> of <name> can be recovered").
    // After BuildUi; false (no copies) when the folder cannot be used.
    bool StartRecovery(const String& folder);
    RecoveryCopy* GetRecovery() const { return m_recovery; }
    // The offer's line, empty when nothing is offered.
    String GetRecoveryOffer() const;
    // Recover: asks the password when none is held, then "Save changes?" for modified text,
    // then opens the newest copy of the offered document as its text, modified, under the
    // document's own name. Discard removes the offered document's copies.
    void RecoverOffered();
    void DiscardOffered();
    // Writes the newest text's copy now (when a password is held and the text is modified).
    bool WriteRecoveryNow();
    // The line at the window's foot that says whether unsaved text is kept and, when it is
    // not, why; its tooltip says more. Made again from the state of the copies each frame
    // (and logged as "Unsaved text: <line>" when it changes).
    String GetKeepingLine(String* tooltip = nullptr) const;
    // The line's states: all but kKept say why the text is not kept.
    enum Keeping : u8 { kKept, kKeepingOff, kKeepingFailing, kKeepingNoPassword, kKeepingUnknown };
    Keeping GetKeeping() const;
    // Why the text is not kept in a state (empty for kKept); *detail, when given, gets the
    // tooltip's text.
    String KeepingReason(Keeping keeping, String* detail) const;

    // Commands.
    void ShowError(const String& text);
    void ShowOpenDialog();
    void ShowSaveDialog();
    bool OpenFile(const String& path);
    // True when the document reached the disk; false on an error or when the save dialog
    // was opened (the pending action then waits for its outcome).
    bool Save();
    void New();
    // Asks "Save changes?" for modified text, then shows the open dialog.
    void Open();
    void ShowPasswordDialog();
    void ClearPassword();
    void UpdatePasswordStatus();
    void ToggleKeyboard();
    void ToggleHelp();
    void Exit();
    void SetTabSize(i32 size);
    void SetTheme(i32 value);
    // Triggers the command registered under the name (a toolbar button's text) when it is
    // enabled; false when there is none.
    bool RunCommand(const char* name);

    // Replaces the document's text with the document read from source; false, the text as
    // it was, when it cannot be read (why, when given, gets kBytes or kLines for a text past
    // a cap: DocumentFormat::Read).
    bool ReadDocument(Stream& source, TextDocument::Refusal* why = nullptr);
    bool WriteDocument(MemoryStream& out);

    // The cap of the text that pasting may make and of the clipboard text taken from other
    // programs: the document format's text cap, or less (tests lower it). Before BuildUi.
    void SetMaxTextBytes(i64 bytes);
    // The largest file that opening reads and saving writes: the document format's file
    // limit, or less (tests lower it); a value outside 1..that limit restores it.
    void SetMaxFileBytes(i64 bytes);

    static const char* HelpText();

private:
    // What waits for the answer to "Save changes?" (and for the save it may start).
    enum PendingAction : u8 { kNone, kNew, kOpen, kOpenPath, kExit, kRecover };

    // Runs the action at once when the document is unmodified, otherwise asks first.
    void Guarded(PendingAction action, const String& path = String());
    void RunPending();
    // The save dialog's choice: saved there, the path becomes the document's.
    void SaveTo(const String& path);
    // Writes the document to path safely; on success path becomes the document's, on
    // failure the error is shown and the document's path stays as it was.
    bool SaveFile(const String& path);
    void FocusDocument();
    // Says once that memory is low when a request that could not be refused spent the
    // memory reserve (in heap room held back for it), and takes the reserve again once
    // memory allows.
    void WatchMemoryReserve();
    // The toolbar's commands, as actions on the GUI root; Save and Open carry their
    // shortcuts, which work whichever widget has the focus but not under a modal dialog.
    void RegisterCommands();
    // Once the dialog that is closing has left the modal stack.
    void FocusDocumentLater();
    // The password dialog (confirm: typed twice; title: nullptr for its own); the typed
    // password becomes the master password, then runs `then` when one is held.
    void AskPassword(bool confirm, const char* title, const Delegate<void()>& then);
    // The text's changes were saved or dropped.
    void ForgetRecovery();
    void UpdateKeepingLine();
    // The ends that cannot ask: writes the newest text and logs, after "<what>: ", whether
    // it is kept.
    void KeepAtTheEnd(const String& what);
    // Shows the first document of m_offered, or hides the offer when none is left.
    void ShowRecoveryOffer();
    void Recover();
    // The fatal path's writer (Core's fatal hook): the reserve first, then the copy.
    static void WriteRecoveryOnFatal();
    bool HasPassword() const { return m_password && !m_password->IsEmpty(); }
    // Replays the recorded frame: where the window keeps its picture, only over what
    // changed since the last frame, which is then all that is shown.
    void DrawDamage(i32 w, i32 h);

    RefPtr<CommandBuffer> m_commandBuffer;
    FrameDamage m_damage;
    RenderDevice* m_device = nullptr;
    RefPtr<GuiContext> m_gui;
    JobSystem* m_jobs = nullptr;
    // Created once the AES mask is derived (no context may be keyed before that).
    ProtectedString* m_password = nullptr;
    String m_path;
    RefPtr<BitmapFont> m_font;
    RefPtr<TextRenderer> m_textRenderer;

    VertLayout* m_root = nullptr;
    Label* m_status = nullptr;
    CodeEdit* m_document = nullptr;
    CodeEdit* m_help = nullptr;
    ComboBox* m_tabBox = nullptr;
    ComboBox* m_themeBox = nullptr;
    VirtualKeyboard* m_keyboard = nullptr;

    RecoveryCopy* m_recovery = nullptr;
    // Why there are no copies, while there are none.
    String m_recoveryOff{"no recovery folder"};
    String m_recoveryOffDetail{"No folder for recovery copies was set up.\nUnsaved text is lost when the editor ends "
                               "without a save."};
    Label* m_keeping = nullptr;
    Keeping m_keepingShown = kKeepingUnknown;
    HorzLayout* m_recoveryBar = nullptr;
    Label* m_recoveryText = nullptr;
    Array<RecoveryStore::Found> m_offered;
    // The session ended (WM_ENDSESSION): the copy stays whatever follows.
    u8 m_sessionEnded = 0;
    // The password was given to recover a copy (not kept when the copy cannot be read).
    u8 m_passwordForRecovery = 0;

    PendingAction m_pending = kNone;
    String m_pendingPath;
    u8 m_closeConfirmed = 0;
    u8 m_firstFrameLogged = 0;
    // Heap room held back while the reserve is held, for the low-memory warning: some ten
    // times what making, placing and laying out its box was measured to take.
    static constexpr u64 kWarningRoom = u64(256) << 10;
    void* m_warningRoom = nullptr;
    u32 m_reserveSpentSeen = 0;
    u32 m_reserveTriedMs = 0;
    u8 m_reserveTried = 0;
    i64 m_maxTextBytes = 0;
    i64 m_maxFileBytes = 0;
};

// The process entry behind main: the arguments are not used.
u32 EditorMain(const Array<String>& arguments);
