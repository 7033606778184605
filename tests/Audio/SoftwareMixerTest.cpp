/*
 * Plays constant-valued samples through SoftwareMixer and compares the mixed blocks with levels
 * worked out by hand. Setters queue commands, and the next Mix call applies them, so the tests
 * change a voice, render a block and only then look at the output or the cursor. Constant input
 * makes the result depend on gain, filter taps and crossfade alone, not on the position in the
 * sample. The last test runs the same calls from several threads against a thread that mixes
 * continuously.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/HrtfSet.h"
#include "Audio/Sample.h"
#include "Audio/SoftwareMixer.h"

namespace {

// A mono 16-bit sample of constant value, looping or not.
RefPtr<Sample> Constant(i16 value, u32 frames, bool loop) {
    RefPtr<Sample> s(new Sample());
    s->length = frames;
    s->loop = loop;
    s->loopStart = 0;
    s->loopEnd = frames;
    // One guard frame is added after the end, and the loop below fills it with the same value, so
    // a read across the end still sees a constant.
    s->data.Resize(i32(2 * (frames + 1)));
    i16* p = reinterpret_cast<i16*>(s->data.Data());
    for (u32 i = 0; i <= frames; ++i)
        p[i] = value;
    return s;
}

// Each mixer is a local of its test body, so it is destroyed before TearDown shuts the audio
// system down.
class SoftwareMixerTest : public testing::Test {
protected:
    void SetUp() override { Audio::Init(); }
    void TearDown() override { Audio::Shutdown(); }

    // Returns one block of interleaved stereo: the left side of frame f is at 2 * f, the right at
    // 2 * f + 1. Rendering it also applies the commands queued so far.
    std::vector<i32> Block(SoftwareMixer& mixer, i32 frames) {
        std::vector<i32> out(size_t(2 * frames), 0);
        mixer.Mix(out.data(), frames);
        return out;
    }
};

TEST_F(SoftwareMixerTest, SteadyVoiceAfterTheFadeIn) {
    SoftwareMixer mixer;
    RefPtr<Sample> s = Constant(8000, 1000, true);
    MixSource* v = mixer.CreateSource();
    mixer.SetSample(v, s.Get());
    mixer.SetVolume(v, 1.0f);
    mixer.SetPan(v, 0.0f);
    mixer.Play(v, true);
    // Repeats the mixer's integer arithmetic so the comparison can be exact: the gain loses its
    // low 8 bits and gains 1 before the 16-bit shift. A shifted gain of 65535 would thus become
    // 65536 and leave 8000 unchanged.
    const i32 expected = (8000 * ((PanGainTable[4095] >> 8) + 1)) >> 16;
    std::vector<i32> first = Block(mixer, 512);
    // The first block fades in from the silent tail; then it is steady.
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[2 * 511], expected);
    // Together the two blocks cover 1024 frames of a 1000-frame loop, so this one also crosses the
    // loop seam and must show no step there.
    std::vector<i32> second = Block(mixer, 512);
    for (i32 f = 0; f < 512; ++f) {
        ASSERT_EQ(second[2 * f], expected) << f;
        ASSERT_EQ(second[2 * f + 1], 0) << f;
    }
    EXPECT_TRUE(mixer.IsAudible(v));
    mixer.DestroySource(v);
}

TEST_F(SoftwareMixerTest, SelectionIsQueuedOnlyOnChange) {
    SoftwareMixer mixer;
    MixSource* a = mixer.CreateSource();
    MixSource* b = mixer.CreateSource();
    // Choosing a voice takes two words and a setter with a value two more. Play on a after b costs
    // 3: two to select the voice again and one for an opcode without a value.
    mixer.SetVolume(a, 0.5f);  // select + opcode
    EXPECT_EQ(mixer.PendingWords(), 4);
    mixer.SetPan(a, 0.5f);     // same voice: no select
    EXPECT_EQ(mixer.PendingWords(), 6);
    mixer.SetPitch(b, 2.0f);
    EXPECT_EQ(mixer.PendingWords(), 10);
    mixer.Play(a, false);
    EXPECT_EQ(mixer.PendingWords(), 13);
    // Opcode 7 changes nothing.
    mixer.SetOpcode7(a, 12345);
    Block(mixer, 64);
    EXPECT_EQ(mixer.PendingWords(), 0);
    EXPECT_TRUE(mixer.IsPlaying(a));
    EXPECT_FALSE(mixer.IsAudible(a));  // no sample
    mixer.DestroySource(a);
    mixer.DestroySource(b);
}

TEST_F(SoftwareMixerTest, SilentVoiceAdvancesAndStops) {
    SoftwareMixer mixer;
    RefPtr<Sample> s = Constant(1000, 300, false);
    MixSource* v = mixer.CreateSource();
    mixer.SetSample(v, s.Get());
    // A voice that is not rendered must still move on and end on time: the 300 frames run out
    // during the third block of 128.
    mixer.Play(v, true);  // volume stays 0: inaudible
    Block(mixer, 128);
    EXPECT_EQ(mixer.GetCursor(v).position, 128u);
    EXPECT_TRUE(mixer.IsPlaying(v));
    Block(mixer, 128);
    Block(mixer, 128);
    EXPECT_FALSE(mixer.IsPlaying(v));
    EXPECT_EQ(mixer.GetStats().audible, 0);
    mixer.DestroySource(v);
}

TEST_F(SoftwareMixerTest, QuietestOfTooManyVoicesIsSkipped) {
    SoftwareMixer mixer;
    // With a crossfade the first frame would start from silence; without it, frame 0 already has
    // the full level.
    mixer.SetCrossfadeLength(0);
    RefPtr<Sample> s = Constant(100, 10000, true);
    std::vector<MixSource*> voices;
    for (i32 i = 0; i < 33; ++i) {
        MixSource* v = mixer.CreateSource();
        mixer.SetSample(v, s.Get());
        mixer.SetVolume(v, i == 7 ? 0.25f : 0.5f);
        mixer.SetPan(v, 0.0f);
        mixer.Play(v, true);
        voices.push_back(v);
    }
    std::vector<i32> out = Block(mixer, 64);
    // The volume 0.5 is 1 << 23 in a fixed point where 1 << 24 is full. It scales the pan gain
    // first, then the usual rounding follows.
    const i32 one = (100 * (((u64(PanGainTable[4095]) * (1u << 23) >> 24) >> 8) + 1)) >> 16;
    // Of the 33 voices 32 are mixed. Had a voice other than number 7 been left out, its quarter
    // volume would be in the sum and the total would be lower.
    EXPECT_EQ(out[0], 32 * one);
    EXPECT_EQ(mixer.GetStats().audible, 33);
    EXPECT_EQ(mixer.GetCursor(voices[7]).position, 64u);  // advanced all the same
    for (MixSource* v : voices)
        mixer.DestroySource(v);
}

TEST_F(SoftwareMixerTest, ShortBlockHalvesTheCrossfade) {
    SoftwareMixer mixer;
    mixer.SetOutputRate(44100);
    EXPECT_EQ(mixer.GetCrossfadeLength(), 216);
    Block(mixer, 100);
    // A block shorter than twice the crossfade cuts it to half the block, here 100 / 2. The
    // shorter length stays in force when longer blocks follow.
    EXPECT_EQ(mixer.GetCrossfadeLength(), 50);
    Block(mixer, 512);
    EXPECT_EQ(mixer.GetCrossfadeLength(), 50);
    mixer.SetOutputRate(0);  // refused
    EXPECT_EQ(mixer.GetOutputRate(), 44100);
}

TEST_F(SoftwareMixerTest, FilteredVoiceRunsBothSides) {
    SoftwareMixer mixer;
    mixer.SetCrossfadeLength(0);
    RefPtr<Sample> s = Constant(10000, 4000, true);
    MixSource* v = mixer.CreateSource();
    mixer.SetSample(v, s.Get());
    mixer.SetVolume(v, 1.0f);
    mixer.Play(v, true);
    // A longer right side than left: both are kept (the left zero-padded).
    const f32 left[1] = {1.0f};
    const f32 right[3] = {0.0f, 0.0f, 0.5f};
    EXPECT_TRUE(mixer.SetFilter(v, left, 1, right, 3));
    // One tap over the limit is refused, and the filter set before must stay in use, as the levels
    // checked below show.
    std::vector<f32> tooLong(HrtfSet::kMaxTaps + 1, 0.0f);
    EXPECT_FALSE(mixer.SetFilter(v, tooLong.data(), u32(tooLong.size()), right, 3));
    // This block fills the filter's history and is not checked. After that, a constant input comes
    // out multiplied by the sum of the taps: 1 on the left and 0.5 on the right.
    Block(mixer, 256);
    std::vector<i32> out = Block(mixer, 256);
    const i32 full = (10000 * ((PanGainTable[4095] >> 8) + 1)) >> 16;
    EXPECT_NEAR(out[2 * 100], full, 1);
    EXPECT_NEAR(out[2 * 100 + 1], full / 2, 1);
    // Disabled: the plain centre-panned path.
    mixer.SetFilterEnabled(v, false);
    out = Block(mixer, 256);
    EXPECT_NEAR(out[2 * 100], out[2 * 100 + 1], 1);  // PanGainTable[2047] and [2048]
    // A new HRTF set drops every voice's filter.
    mixer.SetFilterEnabled(v, true);
    HrtfSet set;
    mixer.SetHrtfSet(&set);
    // The filter is enabled again, so if it were still there the right side would be half the
    // left. Equal sides show that it is gone.
    out = Block(mixer, 256);
    EXPECT_NEAR(out[2 * 100], out[2 * 100 + 1], 1);
    mixer.DestroySource(v);
}

TEST_F(SoftwareMixerTest, HostileSetterValues) {
    SoftwareMixer mixer;
    RefPtr<Sample> s = Constant(1000, 100, false);
    MixSource* v = mixer.CreateSource();
    mixer.SetSample(v, s.Get());
    // Positions are fractions of the sample's length. The end of 7.0 is held to the 100 frames
    // there are, and the huge pitch to a step of 1024.
    mixer.SetPosition(v, -0.5f);
    mixer.SetPitch(v, 1e30f);
    mixer.SetVolume(v, 0.0f / 0.0f);
    mixer.SetEndPosition(v, 7.0f);
    mixer.Play(v, false);
    Block(mixer, 64);
    MixCursor c = mixer.GetCursor(v);
    EXPECT_EQ(c.end, 100u);
    EXPECT_EQ(c.step, 1024u);
    EXPECT_FALSE(mixer.IsPlaying(v));  // past its end after one frame
    mixer.SetPosition(v, 0.5f);
    // The voice has stopped, so the new position is applied but not advanced: 0.5 x 100 stays at
    // 50 after the block.
    Block(mixer, 1);
    EXPECT_EQ(mixer.GetCursor(v).position, 50u);
    mixer.DestroySource(v);
}

// Threads create, change and destroy voices while a mixing thread runs.
TEST_F(SoftwareMixerTest, StressCallersAgainstTheMixingThread) {
    SoftwareMixer mixer;
    RefPtr<Sample> s = Constant(3000, 2000, false);
    RefPtr<Sample> l = Constant(-3000, 700, true);
    std::atomic<bool> stop{false};
    std::thread mixing([&] {
        std::vector<i32> out(2 * 256);
        while (!stop.load()) {
            std::fill(out.begin(), out.end(), 0);
            mixer.Mix(out.data(), 256);
        }
    });
    std::vector<std::thread> callers;
    for (i32 t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            for (i32 round = 0; round < 300; ++round) {
                MixSource* v = mixer.CreateSource();
                // Neighbouring threads use opposite samples in the same round, so one-shot and
                // looping voices are mixed side by side. The samples are declared before the
                // threads and outlive them all.
                mixer.SetSample(v, (round + t) % 2 ? s.Get() : l.Get());
                mixer.SetVolume(v, 0.3f);
                mixer.SetPitch(v, 0.5f + 0.01f * f32(round % 50));
                const f32 taps[4] = {0.5f, 0.25f, 0.0f, 0.1f};
                // Every third round sets a filter whose sides differ in length, so voices with and
                // without one meet in the mixer.
                if (round % 3 == 0)
                    mixer.SetFilter(v, taps, 4, taps, 2);
                mixer.Play(v, true);
                mixer.Advance(v, 10);
                mixer.IsAudible(v);
                mixer.UpdateStep(v);
                if (round % 5 == 0)
                    std::this_thread::yield();
                mixer.Stop(v);
                mixer.DestroySource(v);
            }
        });
    }
    // The callers are joined first, so the mixing thread keeps consuming their commands until the
    // last voice is destroyed; only then is it told to stop.
    for (std::thread& c : callers)
        c.join();
    stop = true;
    mixing.join();
    EXPECT_EQ(mixer.GetStats().all, 0);
}

}  // namespace
