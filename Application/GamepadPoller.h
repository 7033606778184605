#pragma once

#include "Application/InputEvent.h"
#include "Core/Event.h"
#include "Core/HashMap.h"
#include "Core/String.h"
#include "Core/Thread.h"
#include "Core/Types.h"

class Gamepad;

// The thread "gamepad polling" of a Gamepad: scans its device folder, reads the pads'
// input events without blocking, posts what changed to main-thread queue A and applies
// rumble requests. Rounds run every 10 ms while a pad is connected and every second
// otherwise; RequestStop cuts the wait short. Destroying it (after the join) stops the
// effects and closes the devices.
class GamepadPoller : public Thread {
public:
    GamepadPoller(Gamepad* owner, const String& folder);
    ~GamepadPoller() override;

    void RequestStop() override;
    void Run() override;

private:
    struct Device {
        u32 pad;
        i32 fd;
    };
    // Axis state kept before the dead zone, so that a value is never shrunk twice.
    struct RawAxes {
        f32 leftX, leftY, rightX, rightY;
    };

    // ---- The same on every system (GamepadPoller.cpp) ----
    // The published dead zone.
    f32 DeadZone() const;
    // Pops every rumble request and hands it to Rumble as magnitudes.
    void ApplyRumble();
    // Posts the event to queue A for OnEvent.
    void PostEvent(const InputEvent& e);
    // Posts a notice for each pad whose bit differs from the published mask (pads 0 to 3
    // in order), then publishes the mask.
    void PublishConnected(u32 mask);
    // Waits 10 ms while a pad is connected, else a second (RequestStop cuts it short);
    // returns the milliseconds waited for.
    i32 Rest(u32 mask);

    // ---- The system's side ----
    void Rumble(u32 pad, u16 strong, u16 weak);
    i32 FindDevice(u32 pad) const;
    void CloseDevice(i32 index);
    void Scan(u32* mask);

    Gamepad* m_owner;
    String m_folder;
    Event m_wake;
    HashMap<String, Device> m_devices;
    // The shared force-feedback effect (the kernel's record), kept as bytes here.
    alignas(8) u8 m_effect[64];
    // The Windows side's pad library and its functions (Platform/Windows).
    struct PlatformPads;
    PlatformPads* m_platform = nullptr;
};
