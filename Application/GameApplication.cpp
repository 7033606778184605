/*
 * Drives an application's frame loop and turns window-system, gamepad and touch input into key,
 * button and pointer state plus On... notifications. Each pass of RunMainLoop waits out the frame
 * period, drains the posted closures, pumps events and then steps one frame; with on-demand
 * drawing it may also sleep until something is due. Events given to FeedEvent are first rewritten
 * by PreprocessInputEvent, then dispatched by HandleInputEvent to the Set... and Apply... methods,
 * which store the state before they notify. m_flags joins the two halves: focus, relative mouse
 * and on-demand drawing steer both the loop and the input. Other threads reach the loop by posting
 * closures or requesting termination, and both wake it.
 */
#include "Application/GameApplication.h"

#include <math.h>
#include <string.h>

#include "Application/Gamepad.h"
#include "Application/KeyCodes.h"
#include "Audio/Audio.h"
#include "Core/Clock.h"
#include "Core/Core.h"
#include "Core/Heap.h"
#include "Core/JobSystem.h"
#include "Core/Locks.h"
#include "Core/Log.h"
#include "Core/Profiler.h"
#include "Core/Thread.h"
#include "Geom/Geom.h"
#include "IO/FileSystem.h"
#include "Image/Image.h"

namespace {

// Set by the constructor once the modules have started; the destructor clears it only while it
// still points to the object being destroyed.
GameApplication* s_instance = nullptr;
// The termination request (RequestTermination): 0 while none.
i32 s_terminationReason = 0;

void NoFrame(f32) {}
void NoCall() {}

// Half away from zero.
i32 RoundToInt(f64 v) { return i32(v < 0 ? v - 0.5 : v + 0.5); }

// Key code to character, without and with Shift; 0 for none.
struct CharPair {
    u8 plain = 0;
    u8 shifted = 0;
};

// Built at compile time and indexed by key code. Keys not assigned below keep 0 for both
// characters, which TranslateKeyToChar takes as "makes no character".
constexpr struct KeyCharTable {
    CharPair chars[Input::kKeyCodeCount];
    constexpr KeyCharTable() : chars() {
        using namespace Input;
        const char* digits = "0123456789";
        const char* shiftedDigits = ")!@#$%^&*(";
        for (i32 i = 0; i < 10; ++i) {
            // The two strings run in parallel, so index 2 gives '2' plain and '@' with Shift, and
            // index 0 gives '0' and ')'.
            chars[kKey0 + i] = {u8(digits[i]), u8(shiftedDigits[i])};
            // Keypad digits ignore Shift, so both entries are the digit itself.
            chars[kKeyNum0 + i] = {u8(digits[i]), u8(digits[i])};
        }
        for (i32 i = 0; i < 26; ++i)
            chars[kKeyA + i] = {u8('a' + i), u8('A' + i)};
        // These keys' codes are their characters.
        for (i32 code : {kKeyBackspace, kKeyTab, kKeyEscape, kKeySpace})
            chars[code] = {u8(code), u8(code)};
        // Both Enter keys produce a carriage return, not a line feed; text handlers must expect
        // '\r'.
        chars[kKeyEnter] = chars[kKeyNumEnter] = {'\r', '\r'};
        chars[kKeyTilde] = {'`', '~'};
        chars[kKeyApostrophe] = {'\'', '"'};
        chars[kKeyComma] = {',', '<'};
        chars[kKeyMinus] = {'-', '_'};
        chars[kKeyDot] = {'.', '>'};
        chars[kKeySlash] = {'/', '?'};
        chars[kKeySemicolon] = {';', ':'};
        chars[kKeyEquals] = {'=', '+'};
        chars[kKeyLeftBracket] = {'[', '{'};
        chars[kKeyBackslash] = {'\\', '|'};
        chars[kKeyRightBracket] = {']', '}'};
        chars[kKeyNumPlus] = {'+', '+'};
        chars[kKeyNumMinus] = {'-', '-'};
        chars[kKeyNumMul] = {'*', '*'};
        chars[kKeyNumDiv] = {'/', '/'};
        chars[kKeyNumDot] = {'.', '.'};
    }
} kKeyChars;

}  // namespace

GameApplication::GameApplication(const char* logFileName) {
    // Empty targets let the loop and InvokeCustomCallback invoke these delegates before the
    // application has bound its own.
    m_frameCallback = &NoFrame;
    m_idleCallback = &NoFrame;
    m_customCallback = &NoCall;
    Core::Init(logFileName);
    Geom::Init();
    Audio::Init();
    Image::Init();
    // 1000 / 150 in whole milliseconds makes a period of 6.
    SetTargetFps(150);
    s_instance = this;
    FillKeysymMap();
    StartPlatform();

    // These hooks capture this, so the destructor has to reset them before the queues go. Queue A
    // is posted through PostToMainThread, which also wakes the loop; queue B is posted directly,
    // because a frame does not drain it and a wake would gain nothing.
    MainThread::PostToA() = [this](const MainThreadQueue::Closure& c) { PostToMainThread(c); };
    MainThread::PostToB() = [this](const MainThreadQueue::Closure& c) { m_shutdownQueue.Post(c); };
    MainThread::DrainA() = [this]() { DrainMainThreadQueue(); };
    MainThread::DrainB() = [this]() { DrainMainThreadQueueB(); };
    Threading::Hook(Threading::kWakeMainLoopHook) = [this]() { WakeMainLoop(); };

    m_gamepad = new Gamepad();
    m_gamepad->OnConnected.Bind(this, &GameApplication::OnGamepadConnected);
    m_gamepad->OnDisconnected.Bind(this, &GameApplication::OnGamepadDisconnected);
    m_gamepad->OnEvent = [this](const InputEvent& e) { OnGamepadEvent(e); };
}

GameApplication::~GameApplication() {
    SetClipboardText(String());
    delete m_gamepad;
    m_gamepad = nullptr;
    // From here on no hook leads back into this object, so the queues can be cleared further down
    // without these paths refilling them.
    MainThread::PostToA().Reset();
    MainThread::PostToB().Reset();
    MainThread::DrainA().Reset();
    MainThread::DrainB().Reset();
    Threading::Hook(Threading::kWakeMainLoopHook).Reset();
    ClearKeysymMap();
    DestroyWindow();
    StopPlatform();
    if (s_instance == this)
        s_instance = nullptr;
    // Closures never drained are dropped while their pools still exist.
    m_frameQueue.Clear();
    m_shutdownQueue.Clear();
    m_pointerIds.Destroy();
    m_frameCallback.Reset();
    m_idleCallback.Reset();
    m_customCallback.Reset();
    Image::Shutdown();
    Audio::Shutdown();
    Geom::Shutdown();
    Core::Shutdown();
}

GameApplication* GameApplication::GetInstance() { return s_instance; }

bool GameApplication::InitWithSize(i32 width, i32 height, u32 flags, const char* title) {
    InitRecord record{title, width, height, flags, 0, 0};
    return Init(record);
}

// ---- Frame loop ----

i32 GameApplication::RunMainLoop(i32 argument) {
    // Without a window the loop ends with the same status as a lost connection, and
    // OnEnterMainLoop does not run.
    if (!HasWindow())
        return 1;
    {
        ProfileScope<1> scope("GameApplication::OnEnterMainLoop");
        OnEnterMainLoop(argument);
    }
    Timer stopwatch;
    stopwatch.Start();
    // Taken after OnEnterMainLoop, so that a long set-up there does not arrive in the frame hook
    // as a huge first step.
    u64 previousTicks = Clock::GetTicks();
    f64 carry = 0.0;
    bool first = true;
    for (;;) {
        ProfilerScope loop;
        loop.BeginLevel1("GameApplication::RunMainLoop [Loop]");
        if (!first) {
            // The stopwatch restarts after the waits, so it holds just the working time of the
            // previous pass. With a period of 6 and 2 ms of work, plain pacing waits 4 ms.
            Pace(stopwatch.GetElapsed(), previousTicks);
            // The iterations the wait stood for had no event and drew nothing: their time
            // reaches the frame hook as one step now, so that whatever the events below
            // start (a click's double-click timer, a hover's tooltip) counts from them.
            if (WaitWhileIdle())
                StepFrame(Clock::GetTicks(), &previousTicks, &carry);
            stopwatch.Restart();
        }
        first = false;
        // Read before the closures and events are handled: the time their handlers take counts
        // towards the next step, not this one.
        u64 frameTicks = Clock::GetTicks();
        {
            ProfileScope<1> drain("GameApplication::RunMainLoop [DrainMainThreadQueue]");
            DrainMainThreadQueue();
        }
        PumpResult pumped = PumpEvents();
        if (pumped == PumpResult::kLost)
            OnConnectionLost();
        // Checked after the pump and only while it reports running, so a close accepted in the
        // same pass still ends the loop with status 0. The acquire load pairs with the release
        // store in RequestTermination. Changing the result to kLost gives status 1 without
        // OnConnectionLost, whose test has already passed.
        if (pumped == PumpResult::kRunning && __atomic_load_n(&s_terminationReason, __ATOMIC_ACQUIRE) != 0) {
            OnTerminationRequested();
            pumped = PumpResult::kLost;
        }
        if (pumped != PumpResult::kRunning) {
            loop.EndLevel1();
            return pumped == PumpResult::kClosed ? 0 : 1;
        }
        // PreprocessInputEvent measures relative motion as the distance from the window's centre,
        // so the pointer has to go back there after each batch of events.
        if (m_flags & kRelativeMouse)
            WarpToCentre();
        StepFrame(frameTicks, &previousTicks, &carry);
        // Memory that stayed free across frames goes back to the system.
        Heap::Global().ReturnIdlePages(Clock::GetMilliseconds());
        loop.EndLevel1();
    }
}

void GameApplication::RequestTermination(i32 reason) {
    // 0 means that no request was made, so a reason of 0 is stored as -1. A later request replaces
    // an earlier one.
    __atomic_store_n(&s_terminationReason, reason != 0 ? reason : -1, __ATOMIC_RELEASE);
    WakePlatform();
}

i32 GameApplication::GetTerminationReason() { return __atomic_load_n(&s_terminationReason, __ATOMIC_ACQUIRE); }

void GameApplication::Pace(u32 elapsedMs, u64 previousTicks) {
    // With a period of 0 (no target rate) the plain branch returns at once, as the elapsed time is
    // at least 0.
    const i32 elapsed = i32(elapsedMs);
    if (!m_precisePacing) {
        if (elapsed >= m_framePeriod)
            return;
        // Drawing on demand, frames answer events: an event ends the wait, so that the frame
        // showing a key is not held back to the rate (the frames nothing asks for still are).
        if (m_flags & kOnDemandDrawing)
            WaitForEvents(m_framePeriod - elapsed);
        else
            Thread::Sleep(m_framePeriod - elapsed);
        return;
    }
    // Sleep may overshoot, so 2 ms are left for the spin below. At 150 fps, after 1 ms of work, it
    // sleeps 6 - 1 - 2 = 3 ms.
    i32 rest = m_framePeriod - elapsed - 2;
    if (rest > 0)
        Thread::Sleep(rest);
    if (m_targetFps > 0) {
        // Worked out from the rate itself, not the truncated period: 150 fps gives 6,666,666 ns
        // instead of 6 ms. The spin counts from the start of the previous step, so a frame that
        // overran does not spin.
        const u64 frameTicks = 1000000000ull / u64(m_targetFps);
        while (Clock::GetTicks() - previousTicks < frameTicks)
            CpuPause();
    }
}

bool GameApplication::WaitWhileIdle() {
    // Relative mouse mode and gamepad polling need work in each pass, so they rule out sleeping
    // even when no redraw is pending.
    if (!(m_flags & kOnDemandDrawing) || IsRedrawPending() || (m_flags & kRelativeMouse) || m_gamepad->IsEnabled())
        return false;
    const f32 delay = GetUpdateDelay();
    // Written as a negated comparison so that a NaN delay also means "update now" and cannot turn
    // into a wait.
    if (!(delay > 0.0f))
        return false;
    // A closure posted from here on wakes the wait; one posted before it is drained first.
    __atomic_store_n(&m_wakePending, u8(0), __ATOMIC_SEQ_CST);
    // This must follow the store above. A closure posted while the flag was still 1 sent no
    // platform wake, and this count is what reveals it; checking first could leave that closure
    // queued through an unlimited wait.
    if (m_frameQueue.PendingCount() > 0)
        return false;
    // -1 waits without a limit; it stays so when the application reports kNoUpdateDue and the heap
    // has nothing due.
    i32 milliseconds = -1;
    if (delay < kNoUpdateDue) {
        // Rounded up: a wait that ends early only runs the loop once more.
        f64 ms = f64(delay) * 1000.0;
        milliseconds = ms >= 2147483647.0 ? 2147483647 : i32(ms);
        if (f64(milliseconds) < ms)
            ++milliseconds;
    }
    // Free pages the heap keeps go back after a short delay, which the loop must see.
    const i32 heapDue = Heap::Global().IdlePagesDueMs(Clock::GetMilliseconds());
    // Takes the earlier of the two deadlines, a negative value meaning none. With -1 and 300 the
    // wait is 300 ms; with 13 and 300 it stays 13.
    if (heapDue >= 0 && (milliseconds < 0 || heapDue < milliseconds))
        milliseconds = heapDue;
    ProfileScope<1> scope("GameApplication::RunMainLoop [Wait]");
    WaitForEvents(milliseconds);
    return true;
}

void GameApplication::StepFrame(u64 frameTicks, u64* previousTicks, f64* carry) {
    f64 dt = f64(frameTicks - *previousTicks) / 1e9 + *carry;
    f32 dtf = f32(dt);
    if (!(dtf > 0.0f))
        dtf = 0.0f;
    if (IsFocused() || (m_flags & kDrawUnfocused)) {
        ProfileScope<1> frame("GameApplication::RunMainLoop [Frame]");
        // The result is not needed here: UpdateFrame and EndFrame run in passes that draw nothing
        // too, and IsFrameDrawn tells them which kind this is.
        BeginFrame();
        UpdateFrame(dtf);
        EndFrame();
    } else {
        // Without focus, and without kDrawUnfocused, BeginFrame is skipped, so a pending redraw
        // keeps its count until frames run again.
        IdleFrame(dtf);
    }
    *carry += dt - f64(dtf);
    OnAfterFrame(*carry, dt - f64(dtf));
    *previousTicks = frameTicks;
}

void GameApplication::WakeMainLoop() {
    // The first caller after WaitWhileIdle cleared the flag finds 0 and wakes the platform; the
    // rest find 1 and skip it. Ten closures posted during one wait cost one wake.
    if (!__atomic_exchange_n(&m_wakePending, u8(1), __ATOMIC_SEQ_CST))
        WakePlatform();
}

// ---- Frame rate and drawing ----

void GameApplication::SetTargetFps(i32 fps) {
    m_targetFps = fps;
    // 60 fps gives 16 ms. Rates above 1000 also divide to 0, which turns plain pacing off, while
    // precise pacing still follows m_targetFps.
    m_framePeriod = fps > 0 ? 1000 / fps : 0;
}

void GameApplication::RequestRedraw() {
    // The counter is raised, not added to, so many requests in one pass still draw the frames of a
    // single request.
    if (m_redrawCounter < m_framesPerRedraw)
        m_redrawCounter = m_framesPerRedraw;
}

bool GameApplication::BeginFrame() {
    if (m_flags & kOnDemandDrawing) {
        if (!IsRedrawPending()) {
            m_frameDrawn = 0;
            return false;
        }
        // Lowered before anything is drawn, so that a request made while drawing counts in full.
        // With one frame per redraw the counter goes from 1 to 0, and such a request sets it back
        // to 1 for another frame.
        --m_redrawCounter;
    }
    m_frameDrawn = 1;
    return true;
}

void GameApplication::UpdateFrame(f32 dt) {
    m_gamepad->Tick(dt);
    m_frameCallback.Invoke(dt);
}

void GameApplication::IdleFrame(f32 dt) {
    // Gamepads keep ticking while the window is unfocused.
    m_gamepad->Tick(dt);
    m_idleCallback.Invoke(dt);
}

i32 GameApplication::GetSizeClass() const {
    i32 m = m_width > m_height ? m_width : m_height;
    // Rounds the longer side to the nearest multiple of 1024: 1920 gives 2432 / 1024 = 2, and 2560
    // gives 3. A side of 400 would give 0, which is raised to 1.
    i32 c = (m + 512) / 1024;
    return c < 1 ? 1 : c;
}

i32 GameApplication::GetScaledWidth() const { return i32(lroundf(f32(m_width) * m_contentScale)); }
i32 GameApplication::GetScaledHeight() const { return i32(lroundf(f32(m_height) * m_contentScale)); }

void GameApplication::SetStayFullscreen(bool on) {
    if (on) {
        m_flags |= kStayFullscreen;
        m_initFlags |= kStayFullscreen;
    } else {
        m_flags &= ~u32(kStayFullscreen);
        m_initFlags &= ~u32(kStayFullscreen);
    }
}

void GameApplication::ToggleFullscreen() { SetFullscreen(!IsFullscreen()); }

// ---- Input state ----

bool GameApplication::IsKeyDown(i32 keyCode) const {
    if (keyCode <= 0 || keyCode >= Input::kKeyCodeCount)
        return false;
    // One bit for each key in 32-bit words: code 70 is bit 6 of word 2.
    return (m_keyDown[keyCode >> 5] >> (keyCode & 31)) & 1;
}

bool GameApplication::IsRawKeyDown(i32 index) const {
    if (index < 0 || index >= 256)
        return false;
    return (m_rawKeyDown[index >> 5] >> (index & 31)) & 1;
}

bool GameApplication::IsMouseButtonDown(u32 button) const { return button < 5 && ((m_mouseButtons >> button) & 1); }

void GameApplication::SetKeyState(i32 keyCode, bool down) {
    if (keyCode <= 0 || keyCode >= Input::kKeyCodeCount || IsKeyDown(keyCode) == down)
        return;
    // The shortcut returns before F4 is marked as down, so OnKey does not see the press, and the
    // later release is dropped by the unchanged-state test above.
    if (down && keyCode == Input::kKeyF4 && IsKeyDown(Input::kKeyAlt)) {
        RequestClose();
        return;
    }
    // Enter stays unmarked here for the same reason, so a fullscreen toggle does not reach OnKey
    // as an Enter press or release.
    if (down && (keyCode == Input::kKeyEnter || keyCode == Input::kKeyNumEnter) && IsKeyDown(FullscreenModifierKey())) {
        ToggleFullscreen();
        return;
    }
    if (down)
        m_keyDown[keyCode >> 5] |= 1u << (keyCode & 31);
    else
        m_keyDown[keyCode >> 5] &= ~(1u << (keyCode & 31));
    // The bit is already changed, so a handler that asks IsKeyDown gets the new state.
    OnKey(keyCode, down);
}

void GameApplication::SetMouseButtonState(u32 button, bool down) {
    // Buttons from 5 up are reported but not remembered. Unlike keys, a button is reported even
    // when its state did not change.
    if (button < 5) {
        if (down)
            m_mouseButtons |= 1u << button;
        else
            m_mouseButtons &= ~(1u << button);
    }
    OnMouseButton(button, down);
}

void GameApplication::SetMousePosition(i32 x, i32 y) {
    m_mouseX = x;
    m_mouseY = y;
    OnMouseMove(x, y);
}

void GameApplication::SetGrabbed(bool grabbed) {
    // Setting the current state again is silent, so OnGrabChanged marks real changes.
    if (grabbed == ((m_flags & kGrabbed) != 0))
        return;
    if (grabbed)
        m_flags |= kGrabbed;
    else
        m_flags &= ~u32(kGrabbed);
    OnGrabChanged(grabbed);
}

void GameApplication::ApplyPointerEvent(u32 index, u32 x, u32 y, u32 state) {
    // Any state other than moved or pressed is reported as a release.
    if (state == InputEvent::kPointerMoved)
        OnPointerMove(index, x, y);
    else
        OnPointer(index, x, y, state == InputEvent::kPointerPressed);
}

void GameApplication::ReleaseAllKeys() {
    for (i32 code = 1; code < Input::kKeyCodeCount; ++code) {
        // Going through SetKeyState gives the application an OnKey release for each held key, so
        // no action is left stuck on.
        if (IsKeyDown(code))
            SetKeyState(code, false);
    }
    // Their releases go to whichever window has the focus next.
    memset(m_rawKeyDown, 0, sizeof(m_rawKeyDown));
    // A leftover part of a wheel step must not add to scrolling done after the focus returns.
    m_wheelAccumulator = 0.0f;
}

void GameApplication::SetWindowSize(i32 width, i32 height) {
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    OnResize(width, height);
}

void GameApplication::SetFocused(bool focused) {
    if (focused == IsFocused())
        return;
    if (focused) {
        // The init flags remember that fullscreen was wanted, so the mode lost with the focus
        // comes back here.
        if (m_initFlags & kFullscreen)
            SetFullscreen(true);
    } else {
        // The releases come before kFocused is cleared, so their handlers still see IsFocused as
        // true; OnFocusChanged follows once the flag has changed.
        ReleasePointer();
        for (u32 b = 0; b < 5; ++b) {
            if (IsMouseButtonDown(b))
                SetMouseButtonState(b, false);
        }
        ReleaseAllKeys();
        if (!(m_flags & kStayFullscreen) && IsFullscreen()) {
            // Whatever SetFullscreen does to the init flags is undone, so the next focus gain
            // still finds kFullscreen there and restores the mode.
            u32 kept = m_initFlags;
            SetFullscreen(false);
            m_initFlags = kept;
        }
    }
    if (focused)
        m_flags |= kFocused;
    else
        m_flags &= ~u32(kFocused);
    OnFocusChanged(focused);
}

// ---- Input events ----

void GameApplication::FeedEvent(InputEvent& event) {
    // Preprocessing edits the event in place and must come first. InjectPointerEvent and
    // TranslateKeyToChar skip it and call HandleInputEvent directly.
    PreprocessInputEvent(event);
    HandleInputEvent(event);
}

void GameApplication::PreprocessInputEvent(InputEvent& event) {
    if (event.type == InputEvent::kKeyboard && event.keyboardKind == InputEvent::kKey) {
        // A press of a key that is still down (no release came between) is a repeat too,
        // whatever the window system marked.
        if (event.down && IsKeyDown(i32(event.keyCode)))
            event.repeat = 1;
        // Raw keys are tracked apart from key codes, so a key whose code SetKeyState rejects can
        // still be asked for by its raw index.
        i32 raw = event.rawKey;
        if (raw >= 0 && raw < 256) {
            if (event.down)
                m_rawKeyDown[raw >> 5] |= 1u << (raw & 31);
            else
                m_rawKeyDown[raw >> 5] &= ~(1u << (raw & 31));
        }
        return;
    }
    if (event.type != InputEvent::kMouse)
        return;
    if (event.mouseKind == InputEvent::kMousePosition && (m_flags & kRelativeMouse)) {
        event.mouseKind = InputEvent::kMouseRelative;
        // The position becomes an offset from the centre, scaled. In a window 800 wide, x = 410 at
        // the default 0.34 gives 10 * 0.34 = 3.4.
        event.x = (event.x - f64(m_width / 2)) * m_relativeScale;
        event.y = (event.y - f64(m_height / 2)) * m_relativeScale;
    } else if (event.mouseKind == InputEvent::kMouseWheel) {
        m_wheelAccumulator += event.wheelDelta;
        // Small deltas add up until they reach a whole step. 0.5 and then 0.75 make 1.25: one step
        // goes out and 0.25 stays. Truncation is towards zero, so -1.5 gives -1 and leaves -0.5.
        if (m_wheelAccumulator >= 1.0f || m_wheelAccumulator <= -1.0f) {
            // The event is about to be rewritten as a step event, so its plain delta is sent
            // first; the caller then dispatches the steps. Below a whole step the event goes on
            // unchanged.
            HandleInputEvent(event);
            i32 steps = i32(m_wheelAccumulator);
            m_wheelAccumulator -= f32(steps);
            event.mouseKind = InputEvent::kMouseWheelSteps;
            event.wheelSteps = steps;
        }
    }
}

bool GameApplication::HandleInputEvent(const InputEvent& event) {
    switch (event.type) {
        case InputEvent::kMouse:
            switch (event.mouseKind) {
                case InputEvent::kMousePosition: SetMousePosition(RoundToInt(event.x), RoundToInt(event.y)); break;
                case InputEvent::kMouseRelative: ApplyMouseMotion(f32(event.x), f32(event.y)); break;
                case InputEvent::kMouseButton: SetMouseButtonState(event.button, event.pressed != 0); break;
                case InputEvent::kMouseWheel: ApplyMouseWheel(event.wheelDelta); break;
                case InputEvent::kMouseWheelSteps: ApplyMouseWheelSteps(event.wheelSteps); break;
                default: Log::Printf("unhandled mouse event type: %d", i32(event.mouseKind)); break;
            }
            break;
        case InputEvent::kKeyboard:
            if (event.keyboardKind == InputEvent::kKey) {
                // Set just around this call, so IsKeyRepeat is meaningful within the key's own
                // handlers and reads false elsewhere.
                m_keyRepeat = event.repeat;
                SetKeyState(i32(event.keyCode), event.down != 0);
                m_keyRepeat = 0;
            }
            else
                OnChar(event.codePoint);
            break;
        case InputEvent::kPointer:
            ApplyPointerEvent(event.pointerIndex, event.pointerX, event.pointerY, event.pointerState);
            break;
        case InputEvent::kGamepad:
            // Each turn reports the lowest changed bit and then clears it: 0xC reports 0x4, then
            // 0x8. Whether it was a press comes from the same bit of buttons.
            for (u32 changed = event.changedButtons; changed; changed &= changed - 1) {
                u32 bit = changed & (~changed + 1);
                OnGamepadButton(i32(event.pad), bit, (event.buttons & bit) != 0);
            }
            // Triggers and sticks are reported with each gamepad event, changed or not.
            OnGamepadTrigger(i32(event.pad), 0, event.leftTrigger);
            OnGamepadTrigger(i32(event.pad), 1, event.rightTrigger);
            OnGamepadStick(i32(event.pad), 0, event.leftX, event.leftY);
            OnGamepadStick(i32(event.pad), 1, event.rightX, event.rightY);
            break;
        default: Log::Printf("unhandled event type: %d", i32(event.type)); break;
    }
    // Unknown types are logged and still count as handled.
    return true;
}

void GameApplication::TranslateKeyToChar(i32 keyCode, bool down) {
    if (!down)
        return;
    // The next press uses up the suppression even if that key makes no character; releases leave
    // it set.
    if (m_suppressKeyChar) {
        m_suppressKeyChar = 0;
        return;
    }
    if (keyCode < 0 || keyCode >= Input::kKeyCodeCount)
        return;
    CharPair c = kKeyChars.chars[keyCode];
    // Shift is read from the tracked key state, so a Shift press must have passed through
    // SetKeyState before the key it modifies.
    u8 ch = IsKeyDown(Input::kKeyShift) ? c.shifted : c.plain;
    if (!ch)
        return;
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kKeyboard;
    e.keyboardKind = InputEvent::kChar;
    e.codePoint = ch;
    HandleInputEvent(e);
}

void GameApplication::InjectPointerEvent(u64 id, u32 x, u32 y, u32 state) {
    i32 index = -1;
    for (i32 i = 0; i < m_pointerIds.Count(); ++i) {
        if (m_pointerIds[i] == id)
            index = i;
    }
    if (index < 0) {
        // An unseen id is appended whatever its state, and its place in the array becomes the
        // index the application sees.
        index = m_pointerIds.Count();
        m_pointerIds.PushBack(id);
    }
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kPointer;
    e.pointerState = state;
    e.pointerIndex = u32(index);
    e.pointerX = x;
    e.pointerY = y;
    // Dispatched before the id is removed, so the index still belongs to this pointer while the
    // release is handled.
    HandleInputEvent(e);
    if (state == InputEvent::kPointerReleased) {
        // Closing the gap renumbers the later pointers. With ids 7, 9 and 12, releasing 7 moves 9
        // to index 0 and 12 to index 1, so an index must not be kept past the release of a lower
        // one.
        for (i32 i = index + 1; i < m_pointerIds.Count(); ++i)
            m_pointerIds[i - 1] = m_pointerIds[i];
        m_pointerIds.Resize(m_pointerIds.Count() - 1);
    }
}

// ---- Clipboard ----

String GameApplication::GetClipboardText() const {
    String text;
    // The result is dropped here, so text refused for its length looks the same as an empty
    // clipboard; the overload with an out parameter tells them apart.
    GetClipboardText(&text);
    return text;
}

// ---- Queues and gamepads ----

void GameApplication::PostToMainThread(const MainThreadQueue::Closure& closure) {
    // Posted before the wake, so that the woken loop finds the closure in the queue.
    m_frameQueue.Post(closure);
    WakeMainLoop();
}

void GameApplication::DrainMainThreadQueue() { m_frameQueue.Drain(); }

void GameApplication::DrainMainThreadQueueB() { m_shutdownQueue.Drain(); }

void GameApplication::FlushMainThreadQueues() {
    DrainMainThreadQueue();
    DrainMainThreadQueueB();
    // Closures drained above may start jobs, and jobs may post closures, so the queues are drained
    // again once the jobs have finished. Jobs started by that second drain are not waited for.
    if (JobSystem* jobs = JobSystem::Global())
        jobs->WaitAll();
    DrainMainThreadQueue();
    DrainMainThreadQueueB();
}

void GameApplication::OnGamepadEvent(const InputEvent& event) {
    // FeedEvent may rewrite its event, so it works on a copy of the caller's.
    InputEvent e = event;
    FeedEvent(e);
}

void GameApplication::SetGamepadPolling(bool on) {
    if (on == m_gamepad->IsEnabled())
        return;
    // Closures already queued run before the switch and so still see the old polling state.
    MainThread::DrainA().Invoke();
    m_gamepad->SetEnabled(on);
}

i32 GameApplication::GetGamepadCount() const { return m_gamepad->GetConnectedCount(); }

// ---- System ----

String GameApplication::GetBaseFolder() const { return FileSystem::GetDataDir().GetString(); }
String GameApplication::GetUserFolder() const { return FileSystem::GetUserDir().GetString(); }
