#pragma once

#include "Application/InputEvent.h"
#include "Application/MainThreadQueue.h"
#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

class Bitmap;
class Gamepad;
class RenderDevice;
// The window system's record of the window, defined by the platform sources
// (Application/Platform/<System>/).
struct PlatformWindow;

// The platform application: starts and stops the engine modules, owns the window, the GL
// context and the render device, keeps the input state and runs the frame loop. An
// application derives from it and overrides the virtual operations (the On... ones are
// notifications that do nothing here). Exactly one exists at a time (GetInstance).
//
// Construction starts Core, Geom, Audio and Image in that order (each logs its line) and
// registers the main-thread queues; destruction releases the window and the context,
// then shuts the modules down in reverse order. Init opens the window; every failure is
// logged and reported as false. RunMainLoop returns when the window is closed (0), after
// CanClose agreed, the queues were flushed and OnQuit ran; it returns 1 when the
// connection to the display is lost or another client destroys the window (neither asks
// CanClose nor calls OnQuit).
//
// The frame loop paces frames to the target rate; with on-demand drawing (and plain pacing)
// a window-system event or a posted closure ends that wait, so that the frame answering it
// is not held back. With on-demand drawing it also sleeps while nothing is due: no redraw
// pending, and the application's next update (GetUpdateDelay) still ahead. Then it waits for a window-system event, a closure posted
// to queue A from any thread, that update or the heap's return of idle free pages, whichever
// comes first; the time it waited reaches the frame hook as one update before the events
// that ended it are handled.
//
// X protocol errors are logged and never end the process: the first of each kind (error
// and request) in full, its repeats as one count when the window is released. Everything
// here runs on the main thread; other threads reach it through the main-thread queues. The
// clipboard text is guarded by its own lock.
class GameApplication : public RefCounted {
public:
    // Flags of Init (bits 0-14) and of the state word.
    enum Flags : u32 {
        kFullscreen = 0x1,
        kOpenGL = 0x2,
        kFinishBeforeSwap = 0x4,
        kStencil = 0x8,
        kNoDepth = 0x10,
        kMultisample2 = 0x20,
        kMultisample4 = 0x40,
        kDrawUnfocused = 0x80,
        kStayFullscreen = 0x100,
        kOnDemandDrawing = 0x200,
        kAcceptDrops = 0x400,
        kResizable = 0x800,
        kSingleBuffered = 0x1000,
        kNoFenceRing = 0x2000,
        kKeepWindowedSize = 0x4000,
        kInitFlagMask = 0x7fff,
        kGrabbed = 0x4000000,
        kRelativeMouse = 0x8000000,
        kFocused = 0x40000000,
        kSkipNextMotion = 0x80000000,
    };

    struct InitRecord {
        const char* title;
        i32 width;
        i32 height;
        u32 flags;
        u32 parameter;
        // A window to use instead of creating one (its id, as GetWindowId gives it; 0:
        // create one). It is not destroyed with the application. Windows only: the X11
        // side always creates its own.
        u64 window = 0;
    };

    explicit GameApplication(const char* logFileName = nullptr);
    ~GameApplication() override;
    GameApplication(const GameApplication&) = delete;
    GameApplication& operator=(const GameApplication&) = delete;

    static GameApplication* GetInstance();

    bool InitWithSize(i32 width, i32 height, u32 flags, const char* title);
    bool Init(const InitRecord& record);
    i32 RunMainLoop(i32 argument);

    // ---- Virtual operations ----
    virtual bool BeginFrame();
    virtual void EndFrame();
    virtual void OnAfterFrame(f64 accumulated, f64 residual) { (void)accumulated, (void)residual; }
    virtual bool SetFullscreen(bool on);
    virtual void ToggleFullscreen();
    virtual void OnGamepadButton(i32 pad, u32 button, bool pressed) { (void)pad, (void)button, (void)pressed; }
    virtual void OnGamepadTrigger(i32 pad, i32 trigger, f32 value) { (void)pad, (void)trigger, (void)value; }
    virtual void OnGamepadStick(i32 pad, i32 stick, f32 x, f32 y) { (void)pad, (void)stick, (void)x, (void)y; }
    virtual void OnGamepadConnected(i32 pad) { (void)pad; }
    virtual void OnGamepadDisconnected(i32 pad) { (void)pad; }
    // Also marks a key press as a repeat when the key is still down (no release between).
    virtual void PreprocessInputEvent(InputEvent& event);
    virtual void TranslateKeyToChar(i32 keyCode, bool down);
    virtual bool HandleInputEvent(const InputEvent& event);
    virtual void UpdateFrame(f32 dt);
    virtual void IdleFrame(f32 dt);
    virtual void SetFocused(bool focused);
    virtual void SetWindowSize(i32 width, i32 height);
    virtual void SetKeyState(i32 keyCode, bool down);
    virtual void SetMouseButtonState(u32 button, bool down);
    virtual void ApplyMouseWheel(f32 delta) { OnMouseWheel(delta); }
    virtual void ApplyMouseWheelSteps(i32 steps) { OnMouseWheelSteps(steps); }
    virtual void SetMousePosition(i32 x, i32 y);
    virtual void ApplyMouseMotion(f32 dx, f32 dy) { OnMouseRelative(dx, dy); }
    virtual void SetGrabbed(bool grabbed);
    virtual void ApplyPointerEvent(u32 index, u32 x, u32 y, u32 state);
    virtual void InvokeCustomCallback() { m_customCallback.Invoke(); }
    virtual void OnResize(i32 width, i32 height) { (void)width, (void)height; }
    virtual void OnFocusChanged(bool focused) { (void)focused; }
    virtual void OnKey(i32 keyCode, bool down) { (void)keyCode, (void)down; }
    // Inside OnKey: whether the press is the window system's auto-repeat.
    bool IsKeyRepeat() const { return m_keyRepeat != 0; }
    virtual void OnChar(u32 codePoint) { (void)codePoint; }
    virtual void OnMouseButton(u32 button, bool down) { (void)button, (void)down; }
    virtual void OnMouseMove(i32 x, i32 y) { (void)x, (void)y; }
    virtual void OnMouseRelative(f32 dx, f32 dy) { (void)dx, (void)dy; }
    virtual void OnMouseWheel(f32 delta) { (void)delta; }
    virtual void OnMouseWheelSteps(i32 steps) { (void)steps; }
    virtual void OnGrabChanged(bool grabbed) { (void)grabbed; }
    virtual void OnPointer(u32 index, u32 x, u32 y, bool pressed) { (void)index, (void)x, (void)y, (void)pressed; }
    virtual void OnPointerMove(u32 index, u32 x, u32 y) { (void)index, (void)x, (void)y; }
    virtual bool CanClose() { return true; }
    virtual void OnEnterMainLoop(i32 argument) { (void)argument; }
    virtual void OnQuit() {}
    // The ends nobody can be asked about. The window or the display went away: runs once
    // before the loop ends with status 1. A termination request (RequestTermination): runs
    // once on the loop's thread, which then ends with status 1 (OnQuit does not run).
    virtual void OnConnectionLost() {}
    virtual void OnTerminationRequested() {}
    // The user's session is ending (logoff, shutdown; Windows). False keeps it from ending
    // while the application asks the user (the system shows why); OnEndSession runs when
    // the session ends all the same, before the system ends the process.
    virtual bool CanEndSession() { return true; }
    virtual void OnEndSession() {}
    virtual void FlushMainThreadQueues();
    virtual void OnFilesDropped(const Array<String>& paths) { (void)paths; }
    virtual void OnTextReceived(const String& text) { (void)text; }
    virtual void DrainMainThreadQueue();
    virtual void DrainMainThreadQueueB();
    // Asks for the rectangle of the paint bitmap to be shown (windows without GL on
    // Windows; nothing elsewhere).
    virtual void InvalidatePaintRect(i32 x, i32 y, i32 width, i32 height);

    // Any thread, and a signal handler (it only stores and writes a byte to a pipe): asks
    // the frame loop to end as OnTerminationRequested says. reason is kept for the process
    // entry (on Linux the signal, raised again once the loop has ended and memory is cleared).
    static void RequestTermination(i32 reason);
    static i32 GetTerminationReason();

    // ---- Frame rate and drawing ----
    // Seconds until the application next needs its frame hook when no event comes (a
    // timer, an animation): 0 when it needs every frame, kNoUpdateDue when only events and
    // posted closures change anything. Asked while no frame is due (on-demand drawing, no
    // redraw pending, not in relative mouse mode, no gamepad polling), the loop then waits
    // that long. The base answers 0: an application that does not say is updated every
    // frame period.
    static constexpr f32 kNoUpdateDue = 3.0e38f;
    virtual f32 GetUpdateDelay() { return 0.0f; }
    // Period 1000 / fps whole milliseconds; 0 for 0 (no pacing).
    void SetTargetFps(i32 fps);
    i32 GetTargetFps() const { return m_targetFps; }
    i32 GetFramePeriod() const { return m_framePeriod; }
    // Precise pacing sleeps to 2 ms before the frame is due, then waits on the
    // high-resolution clock, so frames start at the target rate rather than at whole
    // milliseconds.
    void SetPrecisePacing(bool precise) { m_precisePacing = precise ? 1 : 0; }
    // Raises the redraw counter to the frames a request draws (2 unless set) when it is
    // below. With on-demand drawing a frame is drawn while the counter is above 0, and each
    // drawn frame lowers it by one.
    void RequestRedraw();
    // The frames a request draws, 1 to 3: 1 for a program whose every change requests its
    // own frame, also one made while a frame is drawn; the default 2 covers a change that
    // a frame's drawing makes without asking.
    void SetFramesPerRedraw(i32 frames) { m_framesPerRedraw = frames < 1 ? 1 : (frames > 3 ? 3 : frames); }
    bool IsRedrawPending() const { return m_redrawCounter > 0; }
    bool IsFrameDrawn() const { return m_frameDrawn != 0; }
    Delegate<void(f32)>& FrameCallback() { return m_frameCallback; }
    // Invoked by the base IdleFrame; the custom one by InvokeCustomCallback.
    Delegate<void(f32)>& IdleFrameCallback() { return m_idleCallback; }
    Delegate<void()>& CustomCallback() { return m_customCallback; }

    // ---- Window ----
    bool HasWindow() const;
    i32 GetWidth() const { return m_width; }
    i32 GetHeight() const { return m_height; }
    bool IsFullscreen() const { return (m_flags & kFullscreen) != 0; }
    bool IsFocused() const { return (m_flags & kFocused) != 0; }
    // The window's id on the display (0 without a window), for tools and tests.
    u64 GetWindowId() const;
    // Sends the window the close request a window manager would send; true when it was
    // sent (false without a window or a connection).
    bool RequestClose();
    void Maximize(bool on);
    void Activate();
    // The default screen's size; opens a connection for the query when none exists.
    static bool GetDesktopSize(i32* width, i32* height);
    // Written into both the flags and the stored init flags.
    void SetStayFullscreen(bool on);
    // 1.0 on these platforms; the scaled size is the client size times it, rounded.
    f32 GetContentScale() const { return m_contentScale; }
    i32 GetScaledWidth() const;
    i32 GetScaledHeight() const;
    // (max(width, height) + 512) / 1024, at least 1.
    i32 GetSizeClass() const;
    RenderDevice* GetRenderDevice() const { return m_renderDevice; }
    // The pixels a window without GL shows (Windows: client-sized, re-made when the size
    // changes; empty when it could not be made); null on X11 and without such a window.
    Bitmap* GetPaintBitmap() const;
    // Whether the window has a GL context and it is current.
    bool IsGLContextCurrent() const;
    // Frames presented by EndFrame so far.
    u64 GetPresentedFrames() const { return m_presentedFrames; }

    // ---- Showing a part of a frame ----
    // Whether EndFrame can show only a part of the frame and keep the whole drawing for the
    // next one (X11 with a context that copies a part of its back buffer to the window).
    bool CanPresentArea() const;
    // Only where CanPresentArea: from the first call on, every frame is shown by a copy from
    // the back buffer, which so keeps its picture from one frame to the next; this frame
    // shows the area given (x, y from the window's top left), the next ones the whole
    // window unless set again. An empty area shows nothing. A frame shown by a copy is not
    // finished first (kFinishBeforeSwap): the fence ring bounds the frames queued instead,
    // and the copy shows the finished frame.
    void SetPresentArea(i32 x, i32 y, i32 w, i32 h);
    // True once after the window's pixels were lost (uncovered, mapped again): the next
    // frame is to be drawn and shown whole.
    bool TakeWholeFrameNeeded() {
        const bool needed = m_wholeFrameNeeded != 0;
        m_wholeFrameNeeded = 0;
        return needed;
    }

    // ---- Pointer ----
    bool GrabPointer(bool relative);
    bool ReleasePointer();
    bool ShowCursor(bool visible);
    // The pointer's shape over the window: 0 arrow, 1 cross, 2 text beam, 3 hand, 4 and 5
    // the horizontal and vertical resize arrows, 6 and 7 the two diagonal ones; any other
    // id hides it. A repeated id changes nothing. (The X11 side keeps the server's arrow.)
    void SetCursor(i32 shape);
    void WarpToCentre();

    // ---- Input state ----
    bool IsKeyDown(i32 keyCode) const;
    // By the platform's own key index (InputEvent::rawKey); false outside 0..255.
    bool IsRawKeyDown(i32 index) const;
    bool IsMouseButtonDown(u32 button) const;
    i32 GetMouseX() const { return m_mouseX; }
    i32 GetMouseY() const { return m_mouseY; }
    // Releases every held key through SetKeyState, forgets the raw keys held and clears the
    // wheel accumulator.
    void ReleaseAllKeys();
    // The next key press handed to TranslateKeyToChar makes no character.
    void SuppressNextKeyChar() { m_suppressKeyChar = 1; }
    // A touch pointer by its platform id: pressed, moved or released (InputEvent states).
    void InjectPointerEvent(u64 id, u32 x, u32 y, u32 state);

    // ---- Clipboard ----
    // Stores the text and takes the clipboard selection; copies larger than one request
    // are served in increments. False when the system refused the text.
    bool SetClipboardText(const String& text);
    // The text last copied here or fetched from the clipboard owner (when the window gains
    // the focus, when it loses the ownership and at start-up).
    String GetClipboardText() const;
    // The same into *out; false when the owner's text was longer than GetClipboardLimit and
    // dropped (*out empty), so that a paste can say why it has nothing. Virtual for an
    // application that keeps a clipboard of its own.
    virtual bool GetClipboardText(String* out) const;
    // Text from another program (the clipboard owner's, a drop's file list) longer than
    // this is dropped as it arrives, never held whole; the clipboard text is then empty.
    // One log line tells of it, once while the same owner's text keeps being dropped.
    // Clamped to 0 .. String::kMaxLength, the default.
    void SetClipboardLimit(i64 bytes);
    i64 GetClipboardLimit() const { return m_clipboardLimit; }

    // ---- Queues and gamepads ----
    // Any thread; wakes a waiting frame loop.
    void PostToMainThread(const MainThreadQueue::Closure& closure);
    void PostToMainThreadB(const MainThreadQueue::Closure& closure) { m_shutdownQueue.Post(closure); }
    void SetGamepadPolling(bool on);
    Gamepad* GetGamepad() const { return m_gamepad; }
    i32 GetGamepadCount() const;

    // ---- System ----
    // Starts the desktop's default handler ("xdg-open") with the path as its one argument,
    // without a shell; false when the process could not be started.
    static bool OpenInDefaultHandler(const String& path);
    // The file system's data and user folders.
    String GetBaseFolder() const;
    String GetUserFolder() const;
    const char* GetPlatformName() const { return ""; }

private:
    // ---- Frame loop (GameApplication.cpp) and the platform's side of it ----
    enum class PumpResult : u8 { kRunning, kClosed, kLost };
    // Sleeps the rest of the frame period (precise pacing: busy-waits its last 2 ms).
    void Pace(u32 elapsedMs, u64 previousTicks);
    // With no frame due, waits as the class contract says; true when it waited.
    bool WaitWhileIdle();
    // BeginFrame, the frame hook and EndFrame (or the idle hook), with the time since the
    // previous step.
    void StepFrame(u64 frameTicks, u64* previousTicks, f64* carry);
    // Any thread: ends a wait of the loop (at most one platform wake between two waits).
    void WakeMainLoop();
    // Platform: translates every pending event; kClosed once a close request was accepted
    // (the queues flushed, OnQuit run), kLost when the window or the display went away.
    PumpResult PumpEvents();
    // Platform: blocks until an event arrives, WakePlatform is called or the milliseconds
    // (-1: no limit) pass.
    void WaitForEvents(i32 milliseconds);
    // Platform, any thread: ends the current or next WaitForEvents.
    static void WakePlatform();

    void FeedEvent(InputEvent& event);
    void OnGamepadEvent(const InputEvent& event);
    void DestroyWindow();
    void RequestClipboard();
    bool CreateContext(u32 flags);
    static void FillKeysymMap();
    // The key held with Enter to toggle fullscreen: Control on X11, Alt on Windows.
    static i32 FullscreenModifierKey();
    static void ClearKeysymMap();
    // The platform's process-wide set-up that construction does and destruction undoes
    // (on Windows the window class and the display list).
    static void StartPlatform();
    static void StopPlatform();
    friend struct PlatformEvents;

    Delegate<void(f32)> m_frameCallback;
    Delegate<void(f32)> m_idleCallback;
    Delegate<void()> m_customCallback;
    PlatformWindow* m_window = nullptr;
    RenderDevice* m_renderDevice = nullptr;
    u32 m_flags = 0;
    u32 m_initFlags = 0;
    i32 m_width = 0;
    i32 m_height = 0;
    i32 m_windowedWidth = 0;
    i32 m_windowedHeight = 0;
    u32 m_parameter = 0;
    u32 m_keyDown[(193 + 31) / 32] = {};
    u32 m_rawKeyDown[256 / 32] = {};
    u32 m_mouseButtons = 0;
    f32 m_relativeScale = 0.34f;
    i32 m_mouseX = 0;
    i32 m_mouseY = 0;
    i32 m_centreX = 0;
    i32 m_centreY = 0;
    i32 m_savedPointerX = 0;
    i32 m_savedPointerY = 0;
    f32 m_wheelAccumulator = 0.0f;
    i32 m_targetFps = 150;
    i32 m_framePeriod = 6;
    i32 m_redrawCounter = 3;
    i32 m_framesPerRedraw = 2;
    u8 m_keyRepeat = 0;
    u8 m_frameDrawn = 1;
    u8 m_cursorVisible = 1;
    u8 m_precisePacing = 0;
    u8 m_suppressKeyChar = 0;
    u8 m_wakePending = 0;  // atomic: a platform wake was sent since the loop's last wait began
    f32 m_contentScale = 1.0f;
    Gamepad* m_gamepad = nullptr;
    bool m_glLoaded = false;
    u64 m_presentedFrames = 0;
    // Set by SetPresentArea: frames are shown by copies from a kept back buffer, and this
    // frame's area (w < 0: the whole window).
    bool m_presentByCopy = false;
    i32 m_presentArea[4] = {0, 0, -1, -1};
    // The window's size when a frame was last swapped while showing by copies.
    i32 m_presentedSize[2] = {0, 0};
    u8 m_wholeFrameNeeded = 1;
    i64 m_clipboardLimit = String::kMaxLength;
    Array<u64> m_pointerIds;
    // Queue A: drained at the start of every frame.
    MainThreadQueue m_frameQueue;
    // Queue B: drained only when the application shuts down.
    MainThreadQueue m_shutdownQueue;
};
