/*
 * Checks the start-up count of Audio, the holder object that lives while the count is above zero,
 * and the lookup tables that are ready after Init. The count is shared by the whole process, so
 * each test balances its own Init and Shutdown calls, and the first one relies on finding Audio
 * down. Table tests compare chosen entries with literal values and walk some tables to check their
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/ModulePlayer.h"
#include "Audio/PlatformAudio.h"
#include "Core/Log.h"
#include "tests/Audio/AudioTestLog.h"

namespace {

using AudioTestLog::g_lines;
using AudioTestLog::Take;

class AudioModuleTest : public testing::Test {
protected:
    void SetUp() override {
        // The list is shared by all users of Take, so lines from an earlier test would spoil the
        // exact comparisons.
        g_lines.clear();
        m_callback = &Take;
        Log::Get()->AddCallback(m_callback);
    }
    void TearDown() override { Log::Get()->RemoveCallback(m_callback); }

    // Kept as a member so that TearDown removes the same callback that SetUp added.
    LogCallback m_callback;
};

TEST_F(AudioModuleTest, StartUpAndShutDownAreCountedAndLogOnce) {
    ASSERT_FALSE(Audio::IsUp());
    EXPECT_EQ(AudioGlobals::Get(), nullptr);
    Audio::Init();
    // The second call only raises the count, which is why a single log line is expected.
    Audio::Init();
    AudioGlobals* globals = AudioGlobals::Get();
    ASSERT_NE(globals, nullptr);
    EXPECT_FALSE(globals->device || globals->hook || globals->stub) << "the holder starts empty";
    EXPECT_EQ(g_lines, (std::vector<std::string>{"Audio initialized"}));

    Audio::Shutdown();
    EXPECT_TRUE(Audio::IsUp());
    EXPECT_EQ(AudioGlobals::Get(), globals) << "one shut-down of two start-ups keeps the holder";
    EXPECT_EQ(g_lines.size(), 1u);

    Audio::Shutdown();
    EXPECT_FALSE(Audio::IsUp());
    EXPECT_EQ(AudioGlobals::Get(), nullptr);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"Audio initialized", "shutting down Audio"}));

    // The count is already zero here. If this call took it below zero, the next Init would only
    // bring it back to zero and Audio would not be up.
    Audio::Shutdown();
    Audio::Init();
    EXPECT_TRUE(Audio::IsUp()) << "an unmatched shut-down must not wrap the count";
    Audio::Shutdown();
    EXPECT_FALSE(Audio::IsUp());
    EXPECT_EQ(PanGainTable[4095], 16777215u) << "the tables stay after shut-down";
}

TEST_F(AudioModuleTest, HolderReleasesWhatItCarriesAtShutDown) {
    Audio::Init();
    AudioGlobals* globals = AudioGlobals::Get();
    PlatformAudioHook* first = CreatePlatformAudioHook(globals);
    // Takes a reference of its own before the second hook replaces this one. Without it, the
    // holder's release would leave `first` dangling when its count is read.
    RefPtr<PlatformAudioHook> keepFirst(first);
    PlatformAudioHook* second = CreatePlatformAudioHook(globals);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->StrongCount(), 1u) << "a new hook replaces and releases the old one";
    RefPtr<PlatformAudioHook> keepHook(second);
    RefPtr<PlatformAudioStub> keepStub(CreatePlatformAudioStub(globals));
    EXPECT_EQ(globals->hook.Get(), second);
    // One reference is the holder's and the other is keepStub.
    EXPECT_EQ(keepStub->StrongCount(), 2u);

    // The `|` operator makes all the calls without stopping early and gives zero only if each
    // result is zero. It does not fix their order, so the check must not depend on one.
    EXPECT_EQ(second->Open() | second->Close() | second->Suspend() | second->Resume(), 0);
    EXPECT_EQ(second->Call(nullptr, 7), 0) << "an unbound callback does nothing";
    // GetCallback hands out the hook's own callback, so assigning to it binds it, and Call then
    // returns 7 * 2.
    second->GetCallback() = [](void*, i32 v) { return v * 2; };
    EXPECT_EQ(second->Call(nullptr, 7), 14);
    EXPECT_EQ(keepStub->Open() | keepStub->Query(), 0);

    Audio::Shutdown();
    // Only the test's own references are left once the holder has gone, and `globals` must not be
    // used from here on.
    EXPECT_EQ(keepHook->StrongCount(), 1u);
    EXPECT_EQ(keepStub->StrongCount(), 1u);
}

TEST(AudioTablesTest, ConversionAndPanGainEntries) {
    Audio::Init();
    struct Case {
        i32 index;
        i32 signed8;
        i32 unsigned8;
        u32 panGain;
    };
    // Tables are indexed by the raw byte. Index 128 is -128 when signed, giving -32768, and the
    // midpoint 0 when unsigned. The pan gains fit 16777215 * sqrt(index / 4095).
    const Case cases[] = {
        {0, 0, -32768, 0},         {1, 256, -32512, 262176},     {127, 32512, -256, 2954573},
        {128, -32768, 0, 2966183}, {255, -256, 32512, 4186615},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Signed8To16Table[c.index], c.signed8) << c.index;
        EXPECT_EQ(Unsigned8To16Table[c.index], c.unsigned8) << c.index;
        EXPECT_EQ(PanGainTable[c.index], c.panGain) << c.index;
    }
    EXPECT_EQ(PanGainTable[2048], 11864731u);
    EXPECT_EQ(PanGainTable[4094], 16775166u);
    EXPECT_EQ(PanGainTable[4095], 16777215u);
    // Strictly rising, so two neighbouring pan positions never share a gain.
    for (i32 i = 1; i < kPanGainTableSize; ++i)
        ASSERT_GT(PanGainTable[i], PanGainTable[i - 1]) << i;
    Audio::Shutdown();
}

TEST(ModulePlayerTablesTest, PitchFinetuneAndWaveformEntries) {
    Audio::Init();
    const ModulePlayer::Tables& t = ModulePlayer::GetTables();
    // Frequency halves every 768 steps: 535232 becomes 267616 after one octave and 8363 after six,
    // at index 4608. The ascending table holds the same values in reverse.
    EXPECT_EQ(t.linearFrequency[0], 535232u);
    EXPECT_EQ(t.linearFrequency[1], 534749u);
    EXPECT_EQ(t.linearFrequency[768], 267616u);
    EXPECT_EQ(t.linearFrequency[4608], 8363u);
    EXPECT_EQ(t.linearFrequency[7744], 493u);
    EXPECT_EQ(t.linearFrequencyAscending[0], 493u);
    EXPECT_EQ(t.linearFrequencyAscending[ModulePlayer::kMaxLinearPeriod], 535232u);

    // Periods fall by 64 a note from 7680, so note 119 has 64 and note 120 reaches 0.
    EXPECT_EQ(t.linearNotePeriod[0], 7680);
    EXPECT_EQ(t.linearNotePeriod[119], 64);
    EXPECT_EQ(t.linearNotePeriod[120], 0);
    EXPECT_EQ(t.amigaNotePeriod[0], 27392);
    EXPECT_EQ(t.amigaNotePeriod[47], 1814) << "907 * 32 / 16";
    // Four octaves above note 0: 27392 / 16.
    EXPECT_EQ(t.amigaNotePeriod[48], 1712);
    EXPECT_EQ(t.amigaNotePeriod[127], 27) << "clamped below";
    for (i32 n = 1; n < ModulePlayer::kNoteCount; ++n) {
        // Equal neighbours are allowed, because clamped periods can repeat.
        ASSERT_LE(t.linearNotePeriodAscending[n - 1], t.linearNotePeriodAscending[n]);
        ASSERT_LE(t.amigaNotePeriodAscending[n - 1], t.amigaNotePeriodAscending[n]);
    }
    EXPECT_EQ(t.amigaNotePeriodAscending[127], 27392);

    // Factors are in 16.16, with 128 as the neutral 65536. Index 0 is one semitone down, 65536 *
    // 2^(-1/12), and index 255 falls just short of one up.
    EXPECT_EQ(t.finetuneFactor[0], 61858u);
    EXPECT_EQ(t.finetuneFactor[127], 65506u);
    EXPECT_EQ(t.finetuneFactor[128], 65536u);
    EXPECT_EQ(t.finetuneFactor[255], 69402u);

    struct Wave {
        i32 index;
        i32 sine, square, rising, falling;
    };
    // Sine and square take 256 entries a cycle, whereas the ramps start again at 128, so entries
    // 64 and 192 agree.
    for (const Wave& w : {Wave{0, 0, 256, -256, 256}, Wave{64, 256, 256, 2, -2}, Wave{127, 6, 256, 256, -256},
                          Wave{128, 0, -256, -256, 256}, Wave{192, -256, -256, 2, -2}}) {
        EXPECT_EQ(t.autoVibratoWave[0][w.index], w.sine) << w.index;
        EXPECT_EQ(t.autoVibratoWave[1][w.index], w.square) << w.index;
        EXPECT_EQ(t.autoVibratoWave[2][w.index], w.rising) << w.index;
        EXPECT_EQ(t.autoVibratoWave[3][w.index], w.falling) << w.index;
    }
    EXPECT_EQ(t.vibratoWave[0][16], 256);
    EXPECT_EQ(t.vibratoWave[0][48], -256);
    // The order of the waves is not that of autoVibratoWave: here wave 1 climbs from -256 to 256
    // over the first 32 entries, and wave 2 changes sign between entries 31 and 32.
    EXPECT_EQ(t.vibratoWave[1][0], -256);
    EXPECT_EQ(t.vibratoWave[1][31], 256);
    EXPECT_EQ(t.vibratoWave[2][31], 256);
    EXPECT_EQ(t.vibratoWave[2][32], -256);
    // The random wave is the seeded generator's first 64 draws, the same in every run.
    ModulePlayer::Tables before = t;
    // Refills the tables that `t` refers to, while `before` is a copy. A generator that was not
    // seeded again would carry on with other draws and fail the comparison.
    ModulePlayer::InitTables();
    // A table of zeros would pass both the equality and the range checks, so this rules it out.
    bool anyNonZero = false;
    for (i32 i = 0; i < 64; ++i) {
        EXPECT_EQ(t.vibratoWave[3][i], before.vibratoWave[3][i]);
        EXPECT_GE(t.vibratoWave[3][i], -256);
        EXPECT_LE(t.vibratoWave[3][i], 256);
        anyNonZero |= t.vibratoWave[3][i] != 0;
    }
    EXPECT_TRUE(anyNonZero);
    Audio::Shutdown();
}

}  // namespace
