#pragma once

#include "Application/InputEvent.h"
#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/Locks.h"
#include "Core/String.h"
#include "Core/Types.h"

class GamepadPoller;

// Up to four game controllers. While polling is enabled, the thread "gamepad polling"
// finds controllers among the input devices of a folder (entries whose names end in
// "-event-joystick"), reads their button and axis events and posts gamepad InputEvents
// and connect and disconnect notices to main-thread queue A, so OnConnected,
// OnDisconnected and OnEvent always run on the main thread. The main thread's Tick plays
// timed rumble patterns and hands rumble strengths to the thread through a locked ring;
// the thread applies them as force-feedback effects, ignoring devices that refuse them.
//
// Requests for a pad that is not connected, or while polling is off, are dropped.
// SetEnabled and the destructor drain queue A (through MainThread::DrainA) before they
// change or stop the thread, so no queued notice outlives the change unexpectedly.
class Gamepad {
public:
    static constexpr i32 kMaxPads = 4;
    static constexpr const char* kDefaultDeviceFolder = "/dev/input/by-id";

    // Button bits of a gamepad InputEvent.
    static constexpr u32 kDpadUp = 0x1;
    static constexpr u32 kDpadDown = 0x2;
    static constexpr u32 kDpadLeft = 0x4;
    static constexpr u32 kDpadRight = 0x8;
    static constexpr u32 kStart = 0x10;
    static constexpr u32 kBack = 0x20;
    static constexpr u32 kLeftThumb = 0x40;
    static constexpr u32 kRightThumb = 0x80;
    static constexpr u32 kLeftShoulder = 0x100;
    static constexpr u32 kRightShoulder = 0x200;
    static constexpr u32 kA = 0x1000;
    static constexpr u32 kB = 0x2000;
    static constexpr u32 kX = 0x4000;
    static constexpr u32 kY = 0x8000;
    static constexpr u32 kLeftTrigger = 0x10000;
    static constexpr u32 kRightTrigger = 0x20000;

    struct RumbleRequest {
        u32 pad;
        f32 low;
        f32 high;
    };

    Delegate<void(i32)> OnConnected;
    Delegate<void(i32)> OnDisconnected;
    Delegate<void(const InputEvent&)> OnEvent;

    Gamepad();
    ~Gamepad();
    Gamepad(const Gamepad&) = delete;
    Gamepad& operator=(const Gamepad&) = delete;

    // Starts ("gamepad polling") or stops and joins the polling thread.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    // Where the thread looks for devices; read when polling is switched on.
    void SetDeviceFolder(const String& folder) { m_deviceFolder = folder; }

    // Main thread, once per frame: publishes "i_gamepad_deadzone" and "i_gamepad_vibration"
    // for the thread, advances the rumble effects and sends changed strengths.
    void Tick(f32 seconds);
    // Pad index modulo 4 (negative ones counted from the end).
    void SetVibration(i32 pad, f32 low, f32 high);
    // Plays the two patterns over the duration (seconds), scaled; see PatternValue.
    void AddRumbleEffect(i32 pad, const String& lowPattern, const String& highPattern, f32 duration, f32 scale);

    u32 GetConnectedMask() const { return __atomic_load_n(&m_connectedMask, __ATOMIC_ACQUIRE); }
    i32 GetConnectedCount() const;
    // The strengths last sent to a pad (0, 0 once it is disconnected).
    void GetSentStrengths(i32 pad, f32* low, f32* high) const;
    i32 GetEffectCount(i32 pad) const { return m_effects[pad & 3].Count(); }

    // A pattern is a string of levels "0" to "9" (bytes below "1" count 0, above "9" count
    // 9) spread evenly over the duration and interpolated linearly towards the next level
    // (towards 0 after the last): the strength at time t of duration d, 0 at or past d.
    static f32 PatternValue(const String& pattern, f32 t, f32 d);
    // A rumble level times the vibration scale, clamped to 0..1, as a 16-bit magnitude
    // (rounded to nearest).
    static u16 RumbleMagnitude(f32 level, f32 scale);
    // Stick values within the dead zone read 0; the rest is rescaled to reach 1 at full
    // deflection.
    static f32 ApplyDeadZone(f32 x, f32 deadZone);

private:
    friend class GamepadPoller;

    struct RumbleEffect {
        String lowPattern;
        String highPattern;
        f32 elapsed;
        f32 duration;
        f32 scale;
    };

    static i32 PadIndex(i32 pad) { return ((pad % kMaxPads) + kMaxPads) % kMaxPads; }
    void DrainQueue();
    void StopThread();

    GamepadPoller* m_thread = nullptr;
    u32 m_connectedMask = 0;
    f32 m_deadZone = 0.0f;
    f32 m_vibrationScale = 0.0f;
    SpinMutex m_rumbleLock;
    RingBuffer<RumbleRequest> m_rumble;
    Array<RumbleEffect> m_effects[kMaxPads];
    f32 m_sentLow[kMaxPads] = {};
    f32 m_sentHigh[kMaxPads] = {};
    bool m_enabled = false;
    String m_deviceFolder;
};
