/*
 * Checks the voice mixer frame by frame: small hand-made samples go through MixVoice, SkipVoice
 * and SeekVoice, and the integer output and the cursor left behind are compared with exact values.
 * The fixture starts and shuts down the audio system around each test and builds samples in memory
 * and cursors at step 1. A cursor carries position and decoder state from call to call, so tests
 * that make several calls on one cursor depend on their order. The last test covers clamping,
 * position splitting and ramp arithmetic without a sample.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Audio/Audio.h"
#include "Audio/MixVoice.h"
#include "Audio/Sample.h"

namespace {

class MixVoiceTest : public testing::Test {
protected:
    void SetUp() override { Audio::Init(); }
    void TearDown() override { Audio::Shutdown(); }

    // A 16-bit sample of the given frames and the guard frame (loop start or silence), not faded.
    static RefPtr<Sample> Pcm(const std::vector<i16>& samples, u8 channels, bool loop = false, u32 loopStart = 0) {
        RefPtr<Sample> s(new Sample());
        s->channels = channels;
        s->length = u32(samples.size() / channels);
        s->loopStart = loopStart;
        s->loopEnd = s->length;
        s->loop = loop;
        std::vector<i16> all = samples;
        for (u8 c = 0; c < channels; ++c)
            all.push_back(loop ? samples[loopStart * channels + c] : 0);
        s->data.Resize(i32(all.size() * 2));
        memcpy(s->data.Data(), all.data(), all.size() * 2);
        return s;
    }

    static MixCursor Cursor(u32 volume, u32 pan = 1u << 23) {
        MixCursor c;
        c.step = 1;
        c.volume = volume;
        c.pan = pan;
        return c;
    }
};

TEST_F(MixVoiceTest, ConstantPowerPanGains) {
    RefPtr<Sample> s = Pcm(std::vector<i16>(64, 10000), 1);
    // Each side's gain is a table entry shifted down by 8, plus 1. In the centre case the right
    // side gets 11864731 >> 8 = 46346, plus 1, times 10000, >> 16 = 7071, about 10000 / sqrt(2),
    // so the two sides together keep the power of one full side.
    struct Case {
        u32 pan;
        i32 left, right;
    } cases[] = {
        {0, i32((u64(10000) * ((PanGainTable[4095] >> 8) + 1)) >> 16), 0},
        {1u << 23, i32((u64(10000) * ((PanGainTable[2047] >> 8) + 1)) >> 16),
         i32((u64(10000) * ((PanGainTable[2048] >> 8) + 1)) >> 16)},
    };
    for (const Case& c : cases) {
        MixCursor cursor = Cursor(1u << 24, c.pan);
        std::vector<i32> out(8, 0);
        ASSERT_EQ(MixVoice(4, out.data(), 2, s.Get(), &cursor), 1);
        EXPECT_EQ(out[0], c.left) << c.pan;
        EXPECT_EQ(out[1], c.right) << c.pan;
    }
    // Pan 2^23: PanGainTable[2048] on the right, [2048 ^ 0xFFF] = [2047] on the left.
    EXPECT_EQ(PanGainTable[2048], 11864731u);
}

TEST_F(MixVoiceTest, StopAtEndTouchesOnlyTheFramesLeft) {
    RefPtr<Sample> s = Pcm(std::vector<i16>(100, 1000), 1);
    MixCursor cursor = Cursor(1u << 24);
    cursor.position = 60;
    // Filled with 7 and not 0, so that a frame overwritten with silence past the end would show.
    // Frames 60 to 99 are left, hence the 40 mixed.
    std::vector<i32> out(200, 7);
    ASSERT_EQ(MixVoice(100, out.data(), 2, s.Get(), &cursor), 1);
    EXPECT_EQ(cursor.position, 100u);
    for (i32 f = 0; f < 100; ++f) {
        if (f < 40)
            EXPECT_NE(out[2 * f], 7) << f;
        else
            EXPECT_EQ(out[2 * f], 7) << f;
    }
    // At its end a voice mixes nothing more but still reports success.
    EXPECT_EQ(MixVoice(10, out.data(), 2, s.Get(), &cursor), 1);
}

TEST_F(MixVoiceTest, RefusedArguments) {
    RefPtr<Sample> s = Pcm(std::vector<i16>(16, 1), 1);
    RefPtr<Sample> empty(new Sample());
    MixCursor cursor = Cursor(1u << 24);
    std::vector<i32> out(64, 0);
    EXPECT_EQ(MixVoice(4, nullptr, 2, s.Get(), &cursor), 0);
    EXPECT_EQ(MixVoice(4, out.data(), 3, s.Get(), &cursor), 0);
    EXPECT_EQ(MixVoice(4, out.data(), 2, empty.Get(), &cursor), 0);
    EXPECT_EQ(MixVoice(-1, out.data(), 2, s.Get(), &cursor), 0);
    EXPECT_EQ(MixVoice(0, out.data(), 2, s.Get(), &cursor), 1);
    // Comes last because it spoils the sample that the calls above share.
    s->bits = 8;  // not mixable
    EXPECT_EQ(MixVoice(4, out.data(), 2, s.Get(), &cursor), 0);
}

// Hostile cursors and loop points never read outside the data nor divide by zero.
TEST_F(MixVoiceTest, ForgedCursorsAndLoopsStayInsideTheData) {
    RefPtr<Sample> s = Pcm(std::vector<i16>(32, 500), 1, true, 8);
    std::vector<i32> out(2 * 4096, 0);
    struct Case {
        u32 position, step, end, loopStart, loopEnd;
    } cases[] = {
        {0xFFFFFFF0u, 1, 0, 8, 32},      // position far past the data
        {0, 0xFFFFFFFFu, 0, 8, 32},      // enormous step
        {5, 3, 4, 8, 32},                // end below the loop start: plays once
        {5, 3, 0, 20, 20},               // empty loop
        {5, 3, 1000000, 8, 32},          // end past the data
        {0, 1, 0, 8, 0xFFFFFFFFu},       // loop end past the data
    };
    for (const Case& c : cases) {
        // Every case sets both loop points, so none inherits them from the case before.
        s->loopStart = c.loopStart;
        s->loopEnd = c.loopEnd;
        MixCursor cursor = Cursor(1u << 24);
        cursor.position = c.position;
        cursor.step = c.step;
        cursor.end = c.end;
        EXPECT_EQ(MixVoice(4096, out.data(), 2, s.Get(), &cursor), 1);
        SkipVoice(4096, s.Get(), &cursor);
    }
}

TEST_F(MixVoiceTest, LoopingVoiceWraps) {
    std::vector<i16> ramp;
    for (i32 i = 0; i < 16; ++i)
        ramp.push_back(i16(i * 100));
    RefPtr<Sample> s = Pcm(ramp, 1, true, 4);
    MixCursor cursor = Cursor(1u << 24, 0);
    std::vector<i32> out(2 * 40, 0);
    ASSERT_EQ(MixVoice(40, out.data(), 2, s.Get(), &cursor), 1);
    // 40 frames: 0..15, then 12 frames per lap from 4.
    EXPECT_EQ(cursor.position, 4u + (40u - 16u) % 12u);
    EXPECT_EQ(out[2 * 16], out[2 * 4]);
    // The first 40 frames end on 4 + 24 % 12 = 4, the loop start; 1000 more are 83 laps and 4
    // frames, so the voice stands at 8.
    SkipVoice(1000, s.Get(), &cursor);
    EXPECT_EQ(cursor.position, 4u + (4u + 1000u - 4u) % 12u);
}

TEST_F(MixVoiceTest, AdpcmSeekBackwardsRestartsDecoding) {
    std::vector<i16> wave;
    for (i32 i = 0; i < 200; ++i)
        wave.push_back(i16((i * 997) % 20000 - 10000));
    RefPtr<Sample> s = Pcm(wave, 2);
    s->Finish(Sample::kFlagAdpcm);
    ASSERT_EQ(s->bits, 4);
    MixCursor fresh = Cursor(1u << 24);
    // ADPCM builds each value on the one before, so a position is reached by decoding forward. The
    // 200 values make 100 stereo frames; coming back to 50 from beyond them must leave the same
    // decoder state as going there directly.
    SeekVoice(50, s.Get(), &fresh);
    MixCursor moved = Cursor(1u << 24);
    SeekVoice(150, s.Get(), &moved);
    SeekVoice(50, s.Get(), &moved);
    for (i32 ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(moved.adpcm[ch].current, fresh.adpcm[ch].current);
        EXPECT_EQ(moved.adpcm[ch].index, fresh.adpcm[ch].index);
        EXPECT_EQ(moved.adpcm[ch].previous, fresh.adpcm[ch].previous);
    }
    // Seeking to 0 rewinds as well.
    SeekVoice(0, s.Get(), &moved);
    EXPECT_EQ(moved.position, 0u);
    EXPECT_EQ(moved.adpcm[0].current, 0);
}

TEST_F(MixVoiceTest, ClampAndSplit) {
    const i32 in[4] = {40000, -40000, 5, -5};
    i16 out[4];
    ClampToInt16(2, 2, out, in);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[3], -5);
    struct {
        f64 x;
        u32 integer;
        u16 fraction;
    } cases[] = {{2.5, 2, 32768}, {0.0, 0, 0}, {-3.25, 0, 0}, {1.0 - 1e-12, 0, 65535}, {1e12, 0xFFFFFFFFu, 0}};
    // The fraction counts 65536ths, cut and not rounded: 2.5 gives 0.5 * 65536 = 32768, while 1 -
    // 1e-12 stays at 65535 because 65536 does not fit a u16. Negative positions become 0 and huge
    // ones stop at the largest u32.
    for (const auto& c : cases) {
        SplitResult r = SplitPosition(c.x);
        EXPECT_EQ(r.integer, c.integer) << c.x;
        EXPECT_EQ(r.fraction, c.fraction) << c.x;
    }
    EXPECT_EQ(SplitPosition(0.0 / 0.0).integer, 0u);
    // Both values are in 256ths: 2 * 256 = 512, and (255 - 0) * 256 / 255 = 256.
    EXPECT_EQ(RampStart(2), 512);
    EXPECT_EQ(RampIncrement(0, 255, 255), 256);
}

}  // namespace
