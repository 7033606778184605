// A GUI button clicked through the X server plays its skin sound on the audio engine that
// the GUI reaches through its sound hook: the click is found in the engine's mix.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Audio/Playback/PlaybackDevice.h"
#include "Gui/Button.h"
#include "Gui/GuiContext.h"
#include "Gui/HighLevelGuiAudio.h"
#include "tests/Application/X11TestSupport.h"
#include "tests/TestFiles.h"

namespace {

// Appends the low 16 bits, low byte first as RIFF files need; the casts drop the higher bits.
void Put16(std::vector<unsigned char>& b, u32 v) {
    b.push_back(u8(v));
    b.push_back(u8(v >> 8));
}
// Low half first: 44100 (0xAC44) becomes the bytes 44 AC 00 00.
void Put32(std::vector<unsigned char>& b, u32 v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Noise from a fixed recurrence, the same on every run, with values from -10000 to 9999. Noise
// correlates strongly with itself only when the two copies line up, which lets the test locate it
// in the mix.
std::vector<i16> ClickSound() {
    std::vector<i16> s;
    u32 x = 4242;
    for (int i = 0; i < 300; ++i) {
        x = x * 1664525u + 1013904223u;
        s.push_back(i16(i32(x >> 16) % 20000 - 10000));
    }
    return s;
}

// A mono 16-bit WAV at 44,100 Hz.
std::vector<unsigned char> Wav(const std::vector<i16>& samples) {
    std::vector<unsigned char> b = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes: 36 bytes of remaining header plus 2 per sample,
    // so 636 for 300 samples.
    Put32(b, u32(36 + 2 * samples.size()));
    for (char c : std::string("WAVEfmt "))
        b.push_back(u8(c));
    Put32(b, 16);
    // Format 1 is PCM. One channel follows, then the rate, the bytes per second (44,100 * 2), the
    // bytes per frame and the bits per sample.
    Put16(b, 1);
    Put16(b, 1);
    Put32(b, 44100);
    Put32(b, 88200);
    Put16(b, 2);
    Put16(b, 16);
    for (char c : std::string("data"))
        b.push_back(u8(c));
    Put32(b, u32(2 * samples.size()));
    for (i16 v : samples)
        Put16(b, u16(v));
    return b;
}

// The recording application with the GUI on its input path, as the editor has it.
class GuiApp : public x11test::RecordingApp {
public:
    RefPtr<GuiContext> gui;
    // The GUI sees each event first, but its answer is ignored and the recording base still gets
    // the event. gui is null while the window is being set up, hence the check.
    bool HandleInputEvent(const InputEvent& e) override {
        if (gui)
            gui->OnInputEvent(e);
        return RecordingApp::HandleInputEvent(e);
    }
};

TEST(GuiAudioClickTest, ButtonClickedByTheServerPlaysItsSkinSound) {
    x11test::RequireDisplay();
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/guiclick-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::vector<i16> click = ClickSound();
    TestFiles::WriteFileBytes(dir + "/click.wav", Wav(click));
    TestFiles::WriteText(dir + "/Skin.txt", "sound button_click { source \"click.wav\" }\n");

    auto owned = std::make_unique<GuiApp>();
    GuiApp& app = *owned;
    ASSERT_TRUE(app.InitWithSize(200, 100, GameApplication::kOpenGL, "click"));
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(8));
    HighLevelGuiAudio link(engine.Get());
    app.gui = new GuiContext(false);
    app.gui->SetSize(200, 100);
    app.gui->InitRender(nullptr, nullptr, &link);
    ASSERT_TRUE(app.gui->LoadSkin((dir + "/Skin.txt").c_str()));
    engine->WaitForLoads();
    ::Button* button = new ::Button(nullptr);
    app.gui->GetRoot()->AddChild(button);
    button->SetSize(60, 30);
    button->SetPosition(10, 10);
    int clicks = 0;
    button->onClick = [&](Widget*) { ++clicks; };

    app.RunScript([&] {
        app.Focus();
        // The point 30,20 lies inside the button, which covers 10 to 70 across and 10 to 40 down.
        x11test::Shell("xdotool mousemove --window " + app.WindowId() + " 30 20 click 1");
        app.Sync();
    });
    EXPECT_EQ(clicks, 1);

    PlaybackDeviceInfo info;
    info.SetRate(44100);
    info.channels = 2;
    info.blockSeconds = 0.01f;
    // One block is 441 stereo frames, 10 ms at 44,100 Hz. Four blocks give 1,764 frames, enough
    // for the 300 frames of a click that starts anywhere in the first block.
    std::vector<i16> mix, out(2 * 441);
    for (int b = 0; b < 4; ++b) {
        engine->MixCallback(out.data(), 441, &info);
        mix.insert(mix.end(), out.begin(), out.end());
    }
    double energy = 0, best = 0;
    int at = -1;
    for (i16 v : click)
        energy += double(v) * v;
    // Slides the click along the left channel, the even indices of the mix, and keeps the shift
    // with the highest correlation. Divided by the click's own energy, an unchanged copy scores 1
    // and one at half volume 0.5.
    for (size_t lag = 0; lag + click.size() <= mix.size() / 2; ++lag) {
        double score = 0;
        for (size_t i = 0; i < click.size(); ++i)
            score += double(mix[2 * (lag + i)]) * click[i];
        if (score > best) {
            best = score;
            at = int(lag);
        }
    }
    EXPECT_GE(at, 0);
    EXPECT_LT(at, 441);
    EXPECT_GT(best / energy, 0.3);

    // Taken down from user to used: the GUI lets go of the sound hook and is released before the
    // engine behind the hook, and the application goes last.
    app.gui->InitRender(nullptr, nullptr, nullptr);
    app.gui.Reset();
    engine.Reset();
    owned.reset();
    unlink((dir + "/click.wav").c_str());
    unlink((dir + "/Skin.txt").c_str());
    rmdir(dir.c_str());
}

}  // namespace
