/*
 * Polls joystick event devices on a thread of its own and turns their raw events into gamepad
 * state. In a round, Run applies rumble, reads the device bound to a pad slot or, for an empty
 * slot that is due, has Scan look for new devices, then publishes the connected mask and rests.
 * The device table is keyed by link name and searched by pad number. One effect record, kept as
 * raw bytes, is shared by Rumble and CloseDevice.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "Application/Gamepad.h"
#include "Application/GamepadPoller.h"
#include "Core/Profiler.h"
#include "IO/DirectoryListing.h"

static_assert(sizeof(ff_effect) <= 64, "the effect record fits its storage");

namespace {

// The count drops by 1 in a round that follows a rest of 10 and by 100 after any other rest, so an
// empty slot is due again after 100 short rounds or one long one.
constexpr i32 kRescanRounds = 100;
constexpr i32 kEventBytes = 8 * i32(sizeof(input_event));

ff_effect& Effect(u8* bytes) { return *reinterpret_cast<ff_effect*>(bytes); }

// Returns 0 for a code without a mapping, which Run skips. The kernel gives BTN_NORTH and BTN_WEST
// the same codes as BTN_X and BTN_Y, so north yields kX and west kY.
u32 ButtonBit(u16 code) {
    switch (code) {
        case BTN_START: return Gamepad::kStart;
        case BTN_SELECT: return Gamepad::kBack;
        case BTN_THUMBL: return Gamepad::kLeftThumb;
        case BTN_THUMBR: return Gamepad::kRightThumb;
        case BTN_TL: return Gamepad::kLeftShoulder;
        case BTN_TR: return Gamepad::kRightShoulder;
        case BTN_SOUTH: return Gamepad::kA;
        case BTN_EAST: return Gamepad::kB;
        case BTN_NORTH: return Gamepad::kX;
        case BTN_WEST: return Gamepad::kY;
        default: return 0;
    }
}

// The clamp matters at the negative end: -32768 / 32767 is about -1.00003 and becomes -1, or 1
// when inverted.
f32 Axis(i32 v, bool invert) {
    f32 x = f32(v) / 32767.0f;
    if (invert)
        x = -x;
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// The bits must lie within the mask. A hat passes both of its directions as the mask, so a jump
// from left to right leaves no stale bit.
void SetBits(u32* buttons, u32 mask, u32 bits) { *buttons = (*buttons & ~mask) | bits; }

// Starts (1) or stops (0) the uploaded effect; the result is not checked.
void PlayEffect(i32 fd, i16 id, i32 value) {
    input_event play{};
    play.type = EV_FF;
    play.code = u16(id);
    play.value = value;
    ssize_t written = write(fd, &play, sizeof(play));
    (void)written;
}

}  // namespace

GamepadPoller::GamepadPoller(Gamepad* owner, const String& folder) : m_owner(owner), m_folder(folder) {
    m_wake.Init(true);
    memset(m_effect, 0, sizeof(m_effect));
    ff_effect& e = Effect(m_effect);
    e.type = FF_RUMBLE;
    // With -1 the driver allocates an effect at the upload and writes its id back into this
    // record, so a later upload to that device updates the effect instead of taking another.
    e.id = -1;
    e.replay.length = 32767;
}

GamepadPoller::~GamepadPoller() {
    // The polling thread works on m_devices, so it has to end before the entries are closed.
    Join();
    while (m_devices.Count() > 0)
        CloseDevice(m_devices.Count() - 1);
    m_devices.DestroyEntries();
    m_wake.Destroy();
}

i32 GamepadPoller::FindDevice(u32 pad) const {
    for (i32 i = 0; i < m_devices.Count(); ++i) {
        if (m_devices.ValueAt(i).pad == pad)
            return i;
    }
    return -1;
}

// Removes the entry, so an index obtained from FindDevice before this call must not be used after
// it. The descriptor stays open until the effect has been stopped.
void GamepadPoller::CloseDevice(i32 index) {
    i32 fd = m_devices.ValueAt(index).fd;
    if (fd >= 0) {
        ff_effect& e = Effect(m_effect);
        // Results are not checked: a device without force feedback refuses both.
        ioctl(fd, EVIOCRMFF, 0);
        PlayEffect(fd, e.id, 0);
        close(fd);
    }
    m_devices.RemoveAt(index);
}

void GamepadPoller::Rumble(u32 pad, u16 strong, u16 weak) {
    ff_effect& e = Effect(m_effect);
    e.u.rumble.strong_magnitude = strong;
    e.u.rumble.weak_magnitude = weak;
    i32 index = FindDevice(pad);
    if (index < 0)
        return;
    i32 fd = m_devices.ValueAt(index).fd;
    if (fd < 0)
        return;
    // The new magnitudes reach the device with this upload, so it has to come before the play
    // event.
    ioctl(fd, EVIOCSFF, &e);
    PlayEffect(fd, e.id, 1);
}

void GamepadPoller::Scan(u32* mask) {
    DirectoryListing listing;
    if (!listing.Open(m_folder, DirectoryListing::kLinks))
        return;
    Array<String> names;
    DirectoryEntry entry;
    while (listing.Next(entry)) {
        if (entry.name.EndsWithCString("-event-joystick"))
            names.PushBack(entry.name);
    }
    listing.Close();
    for (const String& name : names) {
        if (m_devices.Find(name) >= 0)
            continue;
        // The lowest free number is taken: with pads 0 and 2 in use, the new device becomes pad 1.
        i32 pad = 0;
        while (pad < Gamepad::kMaxPads && FindDevice(u32(pad)) >= 0)
            ++pad;
        if (pad == Gamepad::kMaxPads)
            break;
        String path = m_folder;
        path.AppendCString("/");
        path.Append(name);
        // Writing is needed for rumble. Without O_NONBLOCK an idle pad would block the read in Run
        // and hold up the other pads.
        i32 fd = open(path.CStr(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;  // tried again at the next scan
        HashInsertResult r = m_devices.FindOrInsert(name);
        m_devices.ValueAt(r.index) = Device{u32(pad), fd};
        *mask |= 1u << pad;
    }
}

void GamepadPoller::Run() {
    InputEvent posted[Gamepad::kMaxPads];
    // Stick positions before the dead zone. Events carry changes alone, so an axis that is not
    // mentioned in a batch keeps its value from here.
    RawAxes raw[Gamepad::kMaxPads] = {};
    i32 countdown[Gamepad::kMaxPads] = {};
    for (i32 i = 0; i < Gamepad::kMaxPads; ++i) {
        posted[i].Clear();
        posted[i].type = InputEvent::kGamepad;
        posted[i].pad = u32(i);
    }
    u32 mask = 0;
    i32 lastSleep = 1000;
    while (GetStopCounter() == 0) {
        ProfilerScope poll;
        poll.BeginLevel1("Gamepad poll");
        ApplyRumble();
        poll.EndLevel1();

        i32 step = lastSleep == 10 ? -1 : -100;
        bool scanned = false;
        for (i32 i = 0; i < Gamepad::kMaxPads; ++i) {
            // A count can jump past zero: 40 less 100 gives -60, which skips this round, and the
            // next round takes the slot because the count is no longer positive.
            if (countdown[i] > 0) {
                countdown[i] += step;
                if (countdown[i] != 0)
                    continue;
            }
            i32 index = FindDevice(u32(i));
            if (index >= 0) {
                u8 buffer[kEventBytes];
                ssize_t n = read(m_devices.ValueAt(index).fd, buffer, sizeof(buffer));
                if (n < 0) {
                    // EAGAIN just means that no events are waiting; another error, such as an
                    // unplugged device, frees the slot.
                    if (errno != EAGAIN && errno != EWOULDBLOCK) {
                        mask &= ~(1u << i);
                        CloseDevice(index);
                        // The next device on this slot starts from a released state.
                        posted[i].buttons = 0;
                        posted[i].leftX = posted[i].leftY = posted[i].rightX = posted[i].rightY = 0.0f;
                        raw[i] = RawAxes{};
                    }
                    continue;
                }
                InputEvent e = posted[i];
                RawAxes& axes = raw[i];
                for (ssize_t at = 0; at + ssize_t(sizeof(input_event)) <= n; at += sizeof(input_event)) {
                    input_event ie;
                    memcpy(&ie, buffer + at, sizeof(ie));
                    if (ie.type == EV_KEY) {
                        u32 bit = ButtonBit(ie.code);
                        if (bit)
                            SetBits(&e.buttons, bit, ie.value ? bit : 0);
                    } else if (ie.type == EV_ABS) {
                        switch (ie.code) {
                            case ABS_X: axes.leftX = Axis(ie.value, false); break;
                            case ABS_Y: axes.leftY = Axis(ie.value, true); break;
                            case ABS_RX: axes.rightX = Axis(ie.value, false); break;
                            case ABS_RY: axes.rightY = Axis(ie.value, true); break;
                            case ABS_HAT0X:
                                SetBits(&e.buttons, Gamepad::kDpadLeft | Gamepad::kDpadRight,
                                        ie.value < 0 ? Gamepad::kDpadLeft : (ie.value > 0 ? Gamepad::kDpadRight : 0));
                                break;
                            case ABS_HAT0Y:
                                SetBits(&e.buttons, Gamepad::kDpadUp | Gamepad::kDpadDown,
                                        ie.value < 0 ? Gamepad::kDpadUp : (ie.value > 0 ? Gamepad::kDpadDown : 0));
                                break;
                            case ABS_Z:
                                // The trigger is reduced to a button: 511 counts as released, 512
                                // as pressed.
                                SetBits(&e.buttons, Gamepad::kLeftTrigger, ie.value >= 512 ? Gamepad::kLeftTrigger : 0);
                                break;
                            case ABS_RZ:
                                SetBits(&e.buttons, Gamepad::kRightTrigger, ie.value >= 512 ? Gamepad::kRightTrigger : 0);
                                break;
                            default: break;
                        }
                    }
                }
                f32 deadZone = DeadZone();
                e.leftX = Gamepad::ApplyDeadZone(axes.leftX, deadZone);
                e.leftY = Gamepad::ApplyDeadZone(axes.leftY, deadZone);
                e.rightX = Gamepad::ApplyDeadZone(axes.rightX, deadZone);
                e.rightY = Gamepad::ApplyDeadZone(axes.rightY, deadZone);
                const InputEvent& prev = posted[i];
                if (e.buttons != prev.buttons || e.leftX != prev.leftX || e.leftY != prev.leftY ||
                    e.rightX != prev.rightX || e.rightY != prev.rightY) {
                    // Marks the buttons that differ: from 0101 to 0110 gives 0011. The comparison
                    // is made once per batch, so a button pressed and released within one read
                    // posts nothing.
                    e.changedButtons = prev.buttons ^ e.buttons;
                    posted[i] = e;
                    PostEvent(e);
                }
                continue;
            }
            if (!scanned) {
                Scan(&mask);
                scanned = true;
            }
            countdown[i] = kRescanRounds;
        }

        PublishConnected(mask);
        lastSleep = Rest(mask);
    }
}
