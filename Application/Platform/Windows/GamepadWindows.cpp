/*
 * Polls game pads through XInput on a thread and turns their state into input events. The
 * constructor resolves the two entry points, and Run and Rumble test them for null before use.
 * Each round of Run applies rumble, reads the slots that are due, posts an event for each pad
 * whose state differs from the one last posted, then publishes the connected mask and rests. The
 * length of that rest sets how soon an empty slot is tried again.
 */
#include <windows.h>

#include "Application/Gamepad.h"
#include "Application/GamepadPoller.h"
#include "Application/Platform/WindowsRules.h"
#include "Core/DynamicLibrary.h"
#include "Core/Log.h"
#include "Core/Profiler.h"

// The Windows side of the pad thread: XInput, loaded at run time from the first library
// of xinput1_4, xinput1_3 and xinput9_1_0 that exists. Without XInputGetState no pad is
// ever polled (the thread ends at once); without XInputSetState rumble requests are
// dropped.

namespace {

// XInput fills these structures through a pointer, so field order and sizes must match its ABI: 12
// bytes here, 16 with the packet number in front.
struct XInputGamepad {
    WORD wButtons;
    BYTE bLeftTrigger;
    BYTE bRightTrigger;
    SHORT sThumbLX, sThumbLY, sThumbRX, sThumbRY;
};
struct XInputState {
    DWORD dwPacketNumber;
    XInputGamepad Gamepad;
};
struct XInputVibration {
    WORD wLeftMotorSpeed;
    WORD wRightMotorSpeed;
};
using GetStateFunction = DWORD(WINAPI*)(DWORD pad, XInputState* state);
using SetStateFunction = DWORD(WINAPI*)(DWORD pad, XInputVibration* vibration);

constexpr i32 kRescanRounds = 100;

template <class F>
F As(void* address) {
    return reinterpret_cast<F>(address);
}

}  // namespace

// The function pointers point into the library, so they are valid only while it stays loaded.
struct GamepadPoller::PlatformPads {
    DynamicLibrary library;
    GetStateFunction getState = nullptr;
    SetStateFunction setState = nullptr;
};

GamepadPoller::GamepadPoller(Gamepad* owner, const String& folder) : m_owner(owner), m_folder(folder) {
    m_wake.Init(true);
    memset(m_effect, 0, sizeof(m_effect));
    m_platform = new PlatformPads();
    bool loaded = false;
    for (const char* name : WindowsRules::kXInputLibraries) {
        if ((loaded = m_platform->library.Load(String(name))))
            break;
    }
    if (!loaded) {
        Log::Printf("unable to load xinput dll");
        return;
    }
    m_platform->getState = As<GetStateFunction>(m_platform->library.GetSymbol("XInputGetState"));
    m_platform->setState = As<SetStateFunction>(m_platform->library.GetSymbol("XInputSetState"));
    if (!m_platform->getState)
        Log::Printf("unable to locate XInputGetState");
    else if (!m_platform->setState)
        Log::Printf("unable to locate XInputSetState");
}

GamepadPoller::~GamepadPoller() {
    // Run reads m_platform on the pad thread, so the thread must end before the delete.
    Join();
    delete m_platform;
    m_platform = nullptr;
    m_devices.DestroyEntries();
    m_wake.Destroy();
}

// XInput addresses pads by slot number, so there are no devices to find, open or close.
i32 GamepadPoller::FindDevice(u32) const { return -1; }
void GamepadPoller::CloseDevice(i32) {}
void GamepadPoller::Scan(u32*) {}

void GamepadPoller::Rumble(u32 pad, u16 strong, u16 weak) {
    if (!m_platform->setState || pad >= u32(Gamepad::kMaxPads))
        return;
    XInputVibration v = {strong, weak};
    m_platform->setState(DWORD(pad), &v);
}

void GamepadPoller::Run() {
    if (!m_platform->getState)
        return;
    InputEvent posted[Gamepad::kMaxPads];
    DWORD packets[Gamepad::kMaxPads] = {};
    i32 countdown[Gamepad::kMaxPads] = {};
    for (i32 i = 0; i < Gamepad::kMaxPads; ++i) {
        posted[i].Clear();
        posted[i].type = InputEvent::kGamepad;
        posted[i].pad = u32(i);
    }
    i32 lastSleep = 1000;
    while (GetStopCounter() == 0) {
        {
            ProfileScope<1> poll("Gamepad poll");
            ApplyRumble();
        }
        u32 mask = 0;
        for (i32 i = 0; i < Gamepad::kMaxPads; ++i) {
            if (countdown[i] > 0) {
                // An empty slot waits 100 rounds while rests are 10 long; after any other rest the
                // whole count goes at once and the slot is read this round.
                countdown[i] -= lastSleep == 10 ? 1 : 100;
                if (countdown[i] > 0)
                    continue;
            }
            XInputState state = {};
            if (m_platform->getState(DWORD(i), &state) != ERROR_SUCCESS) {
                countdown[i] = kRescanRounds;
                posted[i].buttons = 0;
                packets[i] = 0;
                continue;
            }
            // Set before the packet check, so an idle pad still counts as connected; slots 0 and 2
            // give 5.
            mask |= 1u << i;
            if (state.dwPacketNumber == packets[i])
                continue;
            packets[i] = state.dwPacketNumber;
            const XInputGamepad& g = state.Gamepad;
            WindowsRules::PadState pad = {g.wButtons, g.bLeftTrigger, g.bRightTrigger, g.sThumbLX, g.sThumbLY, g.sThumbRX, g.sThumbRY};
            InputEvent e = WindowsRules::PadEvent(u32(i), pad, DeadZone());
            // A new packet may still yield an equal event, for instance when a stick moves only
            // within the dead zone.
            if (WindowsRules::PadEventsDiffer(e, posted[i])) {
                // Buttons going from 0b01 to 0b11 give 0b10, so this must precede the overwrite of
                // posted.
                e.changedButtons = posted[i].buttons ^ e.buttons;
                posted[i] = e;
                PostEvent(e);
            }
        }
        PublishConnected(mask);
        lastSleep = Rest(mask);
    }
}
