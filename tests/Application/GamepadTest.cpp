#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Application/GameApplication.h"
#include "Application/Gamepad.h"
#include "tests/Application/X11TestSupport.h"

using x11test::WaitFor;

namespace {

TEST(GamepadTest, PatternValueInterpolatesLevelsOverTheDuration) {
    struct Case {
        const char* pattern;
        f32 t;
        f32 d;
        f32 value;
    };
    const Case cases[] = {
        {"5", 0.0f, 1.0f, 5.0f / 9}, {"5", 0.5f, 1.0f, 2.5f / 9}, {"5", 1.0f, 1.0f, 0.0f},
        {"9", 0.25f, 1.0f, 0.75f},   {"0990", 0.0f, 1.0f, 0.0f},  {"0990", 0.125f, 1.0f, 0.5f},
        {"0990", 0.3f, 1.0f, 1.0f},  {"0990", 0.625f, 1.0f, 0.5f}, {"", 0.0f, 1.0f, 0.0f},
        {"Z", 0.0f, 2.0f, 1.0f},     {"!", 0.0f, 1.0f, 0.0f},     {"\xff", 0.0f, 1.0f, 0.0f},
        {"5", -0.5f, 1.0f, 0.0f},    {"5", 0.1f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Gamepad::PatternValue(String(c.pattern), c.t, c.d), c.value, 1e-5f) << c.pattern << " " << c.t;
}

TEST(GamepadTest, DeadZoneAndRumbleMagnitude) {
    EXPECT_EQ(Gamepad::ApplyDeadZone(0.25f, 0.25f), 0.0f);
    EXPECT_EQ(Gamepad::ApplyDeadZone(-0.25f, 0.25f), 0.0f);
    EXPECT_FLOAT_EQ(Gamepad::ApplyDeadZone(1.0f, 0.25f), 1.0f);
    EXPECT_FLOAT_EQ(Gamepad::ApplyDeadZone(-1.0f, 0.25f), -1.0f);
    EXPECT_FLOAT_EQ(Gamepad::ApplyDeadZone(0.625f, 0.25f), 0.5f);
    EXPECT_EQ(Gamepad::RumbleMagnitude(1.0f, 0.5f), 32768);
    EXPECT_EQ(Gamepad::RumbleMagnitude(3.0f, 1.0f), 65535) << "the sum of effects is clamped here";
    EXPECT_EQ(Gamepad::RumbleMagnitude(-1.0f, 1.0f), 0);
}

// A device folder of the tests' own: entries "...-event-joystick" that lead to FIFOs or
// pseudo-terminals fed with input_event records.
class GamepadDevices : public testing::Test {
protected:
    void SetUp() override {
        m_dir = testing::TempDir() + "pads-" + std::to_string(getpid());
        ASSERT_EQ(mkdir(m_dir.c_str(), 0700), 0);
    }
    void TearDown() override {
        for (int fd : m_fds)
            close(fd);
        x11test::Shell("rm -rf '" + m_dir + "'");
    }
    // A FIFO device; returns the descriptor the test writes events to.
    int AddFifo(const std::string& name) {
        std::string path = m_dir + "/" + name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        m_fds.push_back(fd);
        return fd;
    }
    // A device whose reads fail with an error other than "try again", as an unplugged
    // pad's do: this process's own memory file, read at offset 0.
    // A regular file as a device: it reads as a pad that sends nothing, and what is written
    // to it stays there for the test to read.
    std::string AddFile(const std::string& name) {
        std::string path = m_dir + "/" + name;
        close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
        return path;
    }
    void AddFailingDevice(const std::string& name) {
        EXPECT_EQ(symlink("/proc/self/mem", (m_dir + "/" + name).c_str()), 0);
    }
    static void Send(int fd, u16 type, u16 code, i32 value) {
        input_event e{};
        e.type = type;
        e.code = code;
        e.value = value;
        ASSERT_EQ(write(fd, &e, sizeof(e)), ssize_t(sizeof(e)));
    }
    std::string m_dir;
    std::vector<int> m_fds;
};

class PadApp : public GameApplication {
public:
    std::vector<std::string> notices;
    std::vector<InputEvent> events;
    void OnGamepadConnected(i32 pad) override { notices.push_back("connected " + std::to_string(pad)); }
    void OnGamepadDisconnected(i32 pad) override { notices.push_back("disconnected " + std::to_string(pad)); }
    void OnGamepadButton(i32 pad, u32 button, bool pressed) override {
        notices.push_back("pad " + std::to_string(pad) + " button " + std::to_string(button) + (pressed ? " down" : " up"));
    }
    bool Pump(const std::function<bool()>& condition, int timeoutMs = 6000) {
        return WaitFor(
            [&] {
                DrainMainThreadQueue();
                return condition();
            },
            timeoutMs);
    }
};

TEST_F(GamepadDevices, ButtonsAndAxesOfAPadArriveOnTheMainThreadAndRumbleReachesIt) {
    int fd = AddFifo("usb-Test_Pad-event-joystick");
    AddFifo("usb-Test_Pad-joystick");  // not an event device: ignored
    PadApp app;
    Gamepad* pad = app.GetGamepad();
    pad->SetDeviceFolder(String(m_dir.c_str()));
    pad->OnEvent = [&](const InputEvent& e) {
        app.events.push_back(e);
        InputEvent copy = e;
        app.PreprocessInputEvent(copy);
        app.HandleInputEvent(copy);
    };
    app.SetGamepadPolling(true);
    ASSERT_TRUE(app.Pump([&] { return pad->GetConnectedMask() == 1u && !app.notices.empty(); }));
    EXPECT_EQ(app.notices, (std::vector<std::string>{"connected 0"}));
    EXPECT_EQ(app.GetGamepadCount(), 1);
    app.notices.clear();

    Send(fd, EV_KEY, BTN_SOUTH, 1);
    Send(fd, EV_KEY, BTN_START, 1);
    Send(fd, EV_KEY, 306, 1);  // an ignored button code
    Send(fd, EV_ABS, ABS_X, 32767);
    Send(fd, EV_ABS, ABS_Y, -16384);
    Send(fd, EV_ABS, ABS_HAT0Y, -1);
    Send(fd, EV_ABS, ABS_RZ, 600);
    Send(fd, EV_SYN, 0, 0);
    ASSERT_TRUE(app.Pump([&] { return !app.events.empty(); }));
    InputEvent e = app.events.back();
    EXPECT_EQ(e.type, u32(InputEvent::kGamepad));
    EXPECT_EQ(e.pad, 0u);
    EXPECT_EQ(e.buttons, Gamepad::kA | Gamepad::kStart | Gamepad::kDpadUp | Gamepad::kRightTrigger);
    EXPECT_EQ(e.changedButtons, e.buttons);
    EXPECT_FLOAT_EQ(e.leftX, 1.0f);
    EXPECT_NEAR(e.leftY, (16384.0f / 32767 - 0.25f) / 0.75f, 1e-5f) << "up is positive, past the dead zone";
    EXPECT_EQ(app.notices, (std::vector<std::string>{"pad 0 button 1 down", "pad 0 button 16 down",
                                                     "pad 0 button 4096 down", "pad 0 button 131072 down"}));

    // Another event that leaves the stick alone keeps its value (the dead zone applies to
    // the raw value once).
    app.events.clear();
    Send(fd, EV_KEY, BTN_SOUTH, 0);
    ASSERT_TRUE(app.Pump([&] { return !app.events.empty(); }));
    EXPECT_EQ(app.events.back().changedButtons, Gamepad::kA);
    EXPECT_NEAR(app.events.back().leftY, e.leftY, 1e-6f);

    // A rumble pattern: strengths are sent while they change, then 0 once it ends.
    pad->AddRumbleEffect(4, String("9"), String("0990"), 0.5f, 1.0f);
    EXPECT_EQ(pad->GetEffectCount(0), 1) << "pad 4 is pad 0";
    f32 low = 0, high = 0;
    pad->Tick(0.25f);
    pad->GetSentStrengths(0, &low, &high);
    EXPECT_FLOAT_EQ(low, 1.0f);
    EXPECT_FLOAT_EQ(high, 0.0f);
    pad->Tick(0.25f);
    pad->GetSentStrengths(0, &low, &high);
    EXPECT_FLOAT_EQ(low, 0.5f);
    EXPECT_FLOAT_EQ(high, 1.0f);
    pad->Tick(0.1f);
    EXPECT_EQ(pad->GetEffectCount(0), 0);
    pad->GetSentStrengths(0, &low, &high);
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 0.0f);
    app.SetGamepadPolling(false);
    EXPECT_FALSE(pad->IsEnabled());
}

TEST_F(GamepadDevices, AnUnpluggedPadDisconnectsAndAFifthPadWaitsForAFreeSlot) {
    for (int i = 0; i < 4; ++i) {
        std::string name = "pad" + std::to_string(i) + "-event-joystick";
        if (i == 1)
            AddFailingDevice(name);
        else
            AddFifo(name);
    }
    PadApp app;
    Gamepad* pad = app.GetGamepad();
    pad->SetDeviceFolder(String(m_dir.c_str()));
    app.SetGamepadPolling(true);
    ASSERT_TRUE(app.Pump([&] { return pad->GetConnectedMask() == 0xFu && app.notices.size() == 4; }));
    EXPECT_EQ(app.notices,
              (std::vector<std::string>{"connected 0", "connected 1", "connected 2", "connected 3"}));
    // The failing device goes before its first read (a second after the scan that found it);
    // a fifth pad arrives meanwhile and must wait for the freed slot.
    unlink((m_dir + "/pad1-event-joystick").c_str());
    std::string fifth = AddFile("pad4-event-joystick");
    app.notices.clear();
    ASSERT_TRUE(app.Pump([&] { return app.notices.size() >= 2; }, 10000));
    ASSERT_EQ(app.notices.size(), 2u);
    ASSERT_EQ(app.notices[0].rfind("disconnected ", 0), 0u) << app.notices[0];
    std::string slot = app.notices[0].substr(13);
    EXPECT_EQ(app.notices[1], "connected " + slot) << "the fifth pad takes the freed slot";
    EXPECT_EQ(pad->GetConnectedMask(), 0xFu);
    // Rumble for a connected pad reaches its device as a force-feedback play event
    // (uploading the effect fails on a plain file and is ignored). Pad indices wrap.
    pad->SetVibration(std::stoi(slot) - 4, 0.5f, 0.25f);
    bool played = WaitFor([&] {
        int fd = open(fifth.c_str(), O_RDONLY);
        input_event e{};
        bool found = false;
        while (read(fd, &e, sizeof(e)) == ssize_t(sizeof(e)))
            found |= e.type == EV_FF && e.value == 1;
        close(fd);
        return found;
    });
    EXPECT_TRUE(played);
    app.SetGamepadPolling(false);
}

}  // namespace
