#include "Application/GamepadPoller.h"

#include <string.h>

#include "Application/Gamepad.h"
#include "Application/MainThreadQueue.h"

// What the pad thread does the same way on every system: the rumble queue, the notices and
// events posted to main-thread queue A, the published values and the pace of its rounds.
// The system bodies (Platform/<System>/Gamepad<System>.cpp) read the pads and rumble them.

namespace {
// A value the main thread publishes with an atomic exchange.
f32 LoadPublished(const f32* p) {
    u32 bits = __atomic_load_n(reinterpret_cast<const u32*>(p), __ATOMIC_ACQUIRE);
    f32 v;
    memcpy(&v, &bits, 4);
    return v;
}
}  // namespace

void GamepadPoller::RequestStop() { m_wake.Signal(); }

f32 GamepadPoller::DeadZone() const { return LoadPublished(&m_owner->m_deadZone); }

void GamepadPoller::ApplyRumble() {
    f32 scale = LoadPublished(&m_owner->m_vibrationScale);
    SpinMutexLock lock(&m_owner->m_rumbleLock);
    RingBuffer<Gamepad::RumbleRequest>& ring = m_owner->m_rumble;
    while (ring.Count() > 0) {
        Gamepad::RumbleRequest r = ring.PopFront();
        Rumble(r.pad, Gamepad::RumbleMagnitude(r.low, scale), Gamepad::RumbleMagnitude(r.high, scale));
    }
    // A ring emptied by popping starts small again at the next push.
    if (ring.Count() == 0 && ring.Size() > 0)
        ring = RingBuffer<Gamepad::RumbleRequest>();
}

void GamepadPoller::PostEvent(const InputEvent& e) {
    Gamepad* owner = m_owner;
    MainThread::Post([owner, e]() { owner->OnEvent.Invoke(e); });
}

void GamepadPoller::PublishConnected(u32 mask) {
    u32 published = m_owner->GetConnectedMask();
    if (mask == published)
        return;
    for (i32 p = 0; p < Gamepad::kMaxPads; ++p) {
        u32 bit = 1u << p;
        if ((mask ^ published) & bit) {
            Gamepad* owner = m_owner;
            if (mask & bit)
                MainThread::Post([owner, p]() { owner->OnConnected.Invoke(p); });
            else
                MainThread::Post([owner, p]() { owner->OnDisconnected.Invoke(p); });
        }
    }
    __atomic_exchange_n(&m_owner->m_connectedMask, mask, __ATOMIC_SEQ_CST);
}

i32 GamepadPoller::Rest(u32 mask) {
    i32 ms = mask ? 10 : 1000;
    m_wake.Wait(ms);
    return ms;
}
