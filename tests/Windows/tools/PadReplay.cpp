// The tests' XInput in place of the system's (built as xinput1_4.dll beside the test
// program): pad states the test sets through PadReplaySet are what XInputGetState reports,
// and the last XInputSetState of each pad is kept for PadReplayVibration.
#include <windows.h>

namespace {

struct Gamepad {
    WORD buttons;
    BYTE leftTrigger, rightTrigger;
    SHORT lx, ly, rx, ry;
};
struct State {
    DWORD packet;
    Gamepad pad;
};
struct Vibration {
    WORD left, right;
};

CRITICAL_SECTION g_lock;
State g_states[4];
bool g_connected[4];
Vibration g_vibration[4];
LONG g_vibrationCalls = 0;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        InitializeCriticalSection(&g_lock);
    return TRUE;
}

__declspec(dllexport) DWORD WINAPI XInputGetState(DWORD pad, State* state) {
    if (pad >= 4 || !state)
        return ERROR_BAD_ARGUMENTS;
    EnterCriticalSection(&g_lock);
    bool connected = g_connected[pad];
    if (connected)
        *state = g_states[pad];
    LeaveCriticalSection(&g_lock);
    return connected ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

__declspec(dllexport) DWORD WINAPI XInputSetState(DWORD pad, Vibration* vibration) {
    if (pad >= 4 || !vibration)
        return ERROR_BAD_ARGUMENTS;
    EnterCriticalSection(&g_lock);
    g_vibration[pad] = *vibration;
    ++g_vibrationCalls;
    LeaveCriticalSection(&g_lock);
    return ERROR_SUCCESS;
}

// Connects (or, with connected 0, unplugs) a pad and gives it a new state and packet.
__declspec(dllexport) void WINAPI PadReplaySet(DWORD pad, BOOL connected, WORD buttons, BYTE leftTrigger,
                                               BYTE rightTrigger, SHORT lx, SHORT ly) {
    EnterCriticalSection(&g_lock);
    g_connected[pad & 3] = connected != FALSE;
    State& s = g_states[pad & 3];
    ++s.packet;
    s.pad = Gamepad{buttons, leftTrigger, rightTrigger, lx, ly, 0, 0};
    LeaveCriticalSection(&g_lock);
}

__declspec(dllexport) LONG WINAPI PadReplayVibration(DWORD pad, WORD* left, WORD* right) {
    EnterCriticalSection(&g_lock);
    *left = g_vibration[pad & 3].left;
    *right = g_vibration[pad & 3].right;
    LONG calls = g_vibrationCalls;
    LeaveCriticalSection(&g_lock);
    return calls;
}
}
