/*
 * Connects the main thread to a polling thread it starts and joins. Tick publishes the dead zone
 * and vibration scale as atomics, sums the running effects of each pad, and passes changed
 * strengths to SetVibration, which queues them in a ring under a spin lock. The connected mask
 * travels the other way: the poller stores it, and requests for pads missing from it are dropped.
 * Effects and sent strengths are used without a lock, so the calls that touch them belong on the
 * main thread.
 */
#include "Application/Gamepad.h"

#include "Application/GamepadPoller.h"
#include "Application/MainThreadQueue.h"
#include "Core/ConfigVar.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"

namespace {
TS_STATIC_INIT(StaticInit::kGamepadVariables) FloatConfigVar s_deadZone("i_gamepad_deadzone", 0.25f);
struct VibrationSlot {
    FloatConfigVar variable{"i_gamepad_vibration", 0.5f};
    VibrationSlot() { StaticInit::Mark(StaticInit::kGamepadVariables); }
};
TS_STATIC_INIT(StaticInit::kGamepadVariables) VibrationSlot s_vibration;

f32 Level(u8 c) {
    // Bytes from 0x80 up count as 0, so '5' gives 5, 'A' gives 9 and 0xC3 gives 0.
    if (c < '1' || c >= 0x80)
        return 0.0f;
    return c > '9' ? 9.0f : f32(c - '0');
}
}  // namespace

// The zero-length tick publishes both settings before a poller can exist, so its first round does
// not read the zeros of the field initializers.
Gamepad::Gamepad() : m_deviceFolder(kDefaultDeviceFolder) { Tick(0.0f); }

Gamepad::~Gamepad() {
    if (m_enabled) {
        DrainQueue();
        StopThread();
        m_enabled = false;
    }
    // Runs once more after the join, for notices posted between the first drain and the thread's
    // end; their closures hold a pointer to this object.
    DrainQueue();
}

void Gamepad::DrainQueue() { MainThread::DrainA().Invoke(); }

void Gamepad::StopThread() {
    if (!m_thread)
        return;
    m_thread->RequestStop();
    m_thread->JoinAndDelete();
    m_thread = nullptr;
}

void Gamepad::SetEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    DrainQueue();
    m_enabled = enabled;
    if (enabled) {
        m_thread = new GamepadPoller(this, m_deviceFolder);
        m_thread->SetName(String("gamepad polling"));
        m_thread->Start();
        m_thread->SetPriority(1);
    } else {
        StopThread();
    }
}

void Gamepad::Tick(f32 seconds) {
    ProfileScope<1> scope("Gamepad::Tick");
    f32 deadZone = s_deadZone.GetValue();
    f32 scale = s_vibration.variable.GetValue();
    u32 bits;
    // The atomic exchange takes integers, not floats, so the value travels as its bit pattern.
    memcpy(&bits, &deadZone, 4);
    __atomic_exchange_n(reinterpret_cast<u32*>(&m_deadZone), bits, __ATOMIC_SEQ_CST);
    memcpy(&bits, &scale, 4);
    __atomic_exchange_n(reinterpret_cast<u32*>(&m_vibrationScale), bits, __ATOMIC_SEQ_CST);

    u32 connected = GetConnectedMask();
    for (i32 p = 0; p < kMaxPads; ++p) {
        f32 low = 0.0f;
        f32 high = 0.0f;
        Array<RumbleEffect>& effects = m_effects[p];
        for (i32 i = 0; i < effects.Count();) {
            RumbleEffect& e = effects[i];
            if (e.elapsed >= e.duration) {
                // Shifting down keeps the order, and i stays put because the next effect now sits
                // at this index.
                for (i32 j = i + 1; j < effects.Count(); ++j)
                    effects[j - 1] = effects[j];
                effects.Resize(effects.Count() - 1);
                continue;
            }
            low += PatternValue(e.lowPattern, e.elapsed, e.duration) * e.scale;
            high += PatternValue(e.highPattern, e.elapsed, e.duration) * e.scale;
            // Advancing after sampling lets a new effect start at time 0.
            e.elapsed += seconds;
            ++i;
        }
        if (connected & (1u << p)) {
            // When the last effect ends the sums fall to 0, which differs from the sent values and
            // so queues one stop request.
            if (low != m_sentLow[p] || high != m_sentHigh[p]) {
                m_sentLow[p] = low;
                m_sentHigh[p] = high;
                SetVibration(p, low, high);
            }
        } else {
            // Forgetting the strengths makes an effect that is still running be sent again after a
            // reconnect.
            m_sentLow[p] = 0.0f;
            m_sentHigh[p] = 0.0f;
        }
    }
}

void Gamepad::SetVibration(i32 pad, f32 low, f32 high) {
    if (!m_enabled)
        return;
    i32 p = PadIndex(pad);
    if (!(GetConnectedMask() & (1u << p)))
        return;
    SpinMutexLock lock(&m_rumbleLock);
    m_rumble.Push(RumbleRequest{u32(p), low, high});
}

void Gamepad::AddRumbleEffect(i32 pad, const String& lowPattern, const String& highPattern, f32 duration, f32 scale) {
    // Written as a negated comparison so that a NaN duration is refused too.
    if (!(duration > 0.0f) || !m_enabled)
        return;
    i32 p = PadIndex(pad);
    if (!(GetConnectedMask() & (1u << p)))
        return;
    m_effects[p].PushBack(RumbleEffect{lowPattern, highPattern, 0.0f, duration, scale});
}

i32 Gamepad::GetConnectedCount() const { return __builtin_popcount(GetConnectedMask()); }

void Gamepad::GetSentStrengths(i32 pad, f32* low, f32* high) const {
    *low = m_sentLow[PadIndex(pad)];
    *high = m_sentHigh[PadIndex(pad)];
}

f32 Gamepad::PatternValue(const String& pattern, f32 t, f32 d) {
    i32 n = pattern.Length();
    if (n == 0 || !(d > 0.0f))
        return 0.0f;
    // Position in levels: "09" over 2 s at 0.5 s gives x = 0.5, halfway from 0 to 1, so 0.5; at
    // 1.5 s it fades from 1 towards 0, again 0.5.
    f32 x = t * f32(n) / d;
    i32 k = i32(x);
    if (k >= n || x < 0.0f)
        return 0.0f;
    f32 a = Level(u8(pattern.ByteAt(k))) / 9.0f;
    f32 b = k + 1 < n ? Level(u8(pattern.ByteAt(k + 1))) / 9.0f : 0.0f;
    return a + (b - a) * (x - f32(k));
}

u16 Gamepad::RumbleMagnitude(f32 level, f32 scale) {
    f32 v = level * scale;
    // Also turns NaN into 0, which the integer conversion below could not handle.
    if (!(v > 0.0f))
        v = 0.0f;
    if (v > 1.0f)
        v = 1.0f;
    return u16(v * 65535.0f + 0.5f);
}

f32 Gamepad::ApplyDeadZone(f32 x, f32 deadZone) {
    // With a dead zone of 0.25, 0.2 gives 0 and 0.625 gives 0.375 / 0.75 = 0.5.
    if ((x < 0 ? -x : x) <= deadZone)
        return 0.0f;
    return x > 0 ? (x - deadZone) / (1.0f - deadZone) : (x + deadZone) / (1.0f - deadZone);
}
