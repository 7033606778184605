/*
 * Checks that a button's skin sound travels from a click through the GUI's audio link into the
 * engine's mixed output. The fixture writes a generated sound and a skin naming it into a
 * temporary directory. One test mixes blocks by hand and searches them for the sound by
 * correlation; the other uses the same skin with no link, then with a link that has no engine.
 */
#include "Gui/HighLevelGuiAudio.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/Playback/PlaybackDevice.h"
#include "Gui/Button.h"
#include "tests/Gui/GuiTestWidgets.h"
#include "tests/TestFiles.h"

namespace {

// Low byte first, as WAV needs: 0x1234 becomes 34 12.
void Put16(std::vector<unsigned char>& b, u32 v) {
    b.push_back(u8(v));
    b.push_back(u8(v >> 8));
}
void Put32(std::vector<unsigned char>& b, u32 v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A mono 16-bit WAV at 44,100 Hz.
std::vector<unsigned char> Wav(const std::vector<i16>& samples) {
    std::vector<unsigned char> b = {'R', 'I', 'F', 'F'};
    // The size leaves out the 8 bytes up to and including itself: 44 header bytes less 8 is 36, so
    // 300 samples give 636.
    Put32(b, u32(36 + 2 * samples.size()));
    for (char c : std::string("WAVEfmt "))
        b.push_back(u8(c));
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 1);
    Put32(b, 44100);
    // Bytes per second: 44,100 samples of 2 bytes.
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

// Noise from a fixed seed: each call returns the same samples, so the test can compare the output
// with what the file holds. Values run from -10000 to 9999.
std::vector<i16> ClickSound() {
    std::vector<i16> s;
    u32 x = 777;
    for (int i = 0; i < 300; ++i) {
        x = x * 1664525u + 1013904223u;
        s.push_back(i16(i32(x >> 16) % 20000 - 10000));
    }
    return s;
}

// Calls the mixer directly. Each block is 441 stereo frames (10 ms), so 3 blocks return 2,646
// interleaved samples.
std::vector<i16> Mix(HighLevelAudio& engine, int blocks) {
    PlaybackDeviceInfo info;
    info.SetRate(44100);
    info.channels = 2;
    info.blockSeconds = 0.01f;
    std::vector<i16> all, out(2 * 441);
    for (int b = 0; b < blocks; ++b) {
        engine.MixCallback(out.data(), 441, &info);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// Where the click starts in the left channel (the best correlation), and how well it fits.
int FindClick(const std::vector<i16>& stereo, const std::vector<i16>& click, double* fit) {
    // Stays -1, with a fit of 0, when no lag scores above zero.
    int best = -1;
    // The energy is the click's score against itself, so a fit of 1 means full level and 0.5 half
    // level.
    double bestScore = 0, energy = 0;
    for (i16 v : click)
        energy += double(v) * v;
    // Lags count frames, and the whole click must fit: 5 blocks are 2,205 frames, so the last lag
    // tried is 1,905.
    for (size_t lag = 0; lag + click.size() <= stereo.size() / 2; ++lag) {
        double score = 0;
        for (size_t i = 0; i < click.size(); ++i)
            score += double(stereo[2 * (lag + i)]) * click[i];
        if (score > bestScore) {
            bestScore = score;
            best = int(lag);
        }
    }
    *fit = bestScore / energy;
    return best;
}

class GuiAudioLinkTest : public GuiInputTest {
protected:
    void SetUp() override {
        Audio::Init();
        GuiInputTest::SetUp();
        char pattern[] = "/tmp/guiaudio-XXXXXX";
        // mkdtemp writes the final name into its argument, so the pattern must be a writable
        // array.
        dir = mkdtemp(pattern);
        TestFiles::WriteFileBytes(dir + "/click.wav", Wav(ClickSound()));
        TestFiles::WriteText(dir + "/Skin.txt", "sound button_click { source \"click.wav\" }\n");
    }
    void TearDown() override {
        GuiInputTest::TearDown();
        // rmdir removes only an empty directory, so both files go first.
        unlink((dir + "/click.wav").c_str());
        unlink((dir + "/Skin.txt").c_str());
        rmdir(dir.c_str());
        Audio::Shutdown();
    }
    std::string dir;
};

TEST_F(GuiAudioLinkTest, ClickedButtonPlaysItsSkinSoundThroughTheEngine) {
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(8));
    HighLevelGuiAudio link(engine.Get());
    // Set before LoadSkin, so that the link is in place when the skin's sounds are loaded.
    gui->InitRender(nullptr, nullptr, &link);
    ASSERT_TRUE(gui->LoadSkin((dir + "/Skin.txt").c_str()));
    engine->WaitForLoads();
    ::Button* button = new ::Button(nullptr);
    gui->GetRoot()->AddChild(button);
    button->SetSize(50, 20);
    // Silence up to here shows that loading the skin plays nothing by itself.
    for (i16 v : Mix(*engine, 3))
        ASSERT_EQ(v, 0);
    Click(10, 10);
    const std::vector<i16> out = Mix(*engine, 5);
    double fit = 0;
    const int at = FindClick(out, ClickSound(), &fit);
    EXPECT_GE(at, 0);
    EXPECT_LT(at, 441);  // in the first block mixed after the click
    // Volume 1 at centre panning: the left channel carries the click at a good fraction.
    EXPECT_GT(fit, 0.3);
    // The link is a local that dies before TearDown releases the context, so the context must let
    // go of it here.
    gui->InitRender(nullptr, nullptr, nullptr);
}

TEST_F(GuiAudioLinkTest, WithoutAnEngineNothingPlaysButStyleSoundsStillAnswer) {
    gui->InitRender(nullptr, nullptr, nullptr);
    ASSERT_TRUE(gui->LoadSkin((dir + "/Skin.txt").c_str()));
    ::Button* button = new ::Button(nullptr);
    gui->GetRoot()->AddChild(button);
    button->SetSize(50, 20);
    // True comes back with no audio at all, so the result does not mean that a sound was heard.
    EXPECT_TRUE(button->PlayStyleSound(GuiStyle::kButtonClick));
    Click(10, 10);
    // A link without an engine is as quiet.
    HighLevelGuiAudio empty(nullptr);
    gui->InitRender(nullptr, nullptr, &empty);
    EXPECT_FALSE(empty.LoadSound(String("x.wav")));
    EXPECT_TRUE(button->PlayStyleSound(GuiStyle::kButtonClick));
    gui->InitRender(nullptr, nullptr, nullptr);
}

}  // namespace
