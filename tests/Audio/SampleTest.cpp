/*
 * Loads small WAV images from memory into Sample objects and inspects the stored result: frames,
 * guard frame, loop points, ADPCM nibbles and envelope. Each load goes through the fixture's
 * helper, which wraps the bytes in a stream and calls LoadWav. The fixture also captures log
 * lines, so failed loads can be checked for their message as well as for the state they leave. One
 * test loads on a second thread to check that waiting for readiness also makes the data visible.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <thread>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/ImaAdpcm.h"
#include "Audio/Sample.h"
#include "Core/Log.h"
#include "IO/MemoryStream.h"
#include "tests/Audio/AudioTestData.h"
#include "tests/Audio/AudioTestLog.h"

using namespace AudioTestData;

namespace {

using AudioTestLog::g_lines;
using AudioTestLog::Take;

// The log callback is registered after Audio::Init, and the captured lines are cleared first, so a
// test sees only its own messages. The callback is kept in a member because the same object must
// be passed again to remove it.
class SampleTest : public testing::Test {
protected:
    void SetUp() override {
        Audio::Init();
        g_lines.clear();
        m_callback = &Take;
        Log::Get()->AddCallback(m_callback);
    }
    void TearDown() override {
        Log::Get()->RemoveCallback(m_callback);
        Audio::Shutdown();
    }

    static bool Load(Sample& sample, const std::vector<uint8_t>& bytes, bool loop = false, u32 loopStart = 0,
                     u32 flags = 0) {
        RefPtr<MemoryStream> source(new MemoryStream(bytes.data(), i32(bytes.size())));
        return sample.LoadWav(flags, source.Get(), loop, loopStart);
    }

    // The index counts samples, not frames: in stereo data, channel c of frame f is at 2 * f + c.
    // Valid only for 16-bit data, not for ADPCM.
    static i16 At(const Sample& s, u32 i) { return reinterpret_cast<const i16*>(s.data.Data())[i]; }

    static void ExpectDefault(const Sample& s) {
        EXPECT_TRUE(s.IsReady()) << "waiters never block on a failed load";
        EXPECT_EQ(s.length, 0u);
        EXPECT_EQ(s.rate, 44100u);
        EXPECT_EQ(s.channels, 1);
        EXPECT_EQ(s.bits, 16);
        EXPECT_EQ(s.loop, 0);
    }

    LogCallback m_callback;
};

TEST_F(SampleTest, FadesTheEndOfANonLoopingSample) {
    for (u32 frames : {1u, 10u, 100u}) {
        RefPtr<Sample> s(new Sample());
        ASSERT_TRUE(Load(*s, Wav16(1, 22050, std::vector<int16_t>(frames, 10000))));
        ASSERT_EQ(s->length, frames);
        EXPECT_EQ(s->rate, 22050u);
        ASSERT_EQ(s->data.Count(), i32(2 * (frames + 1))) << "one guard frame";
        // The fade covers the last 16 frames, or the whole sample if it is shorter. With 100
        // frames, fall is 4096: frame 84 is still 10000, frame 85 is 10000 x 61440 / 65536 = 9375,
        // and frame 98 is 1250.
        const u32 n = frames < 16 ? frames : 16, fall = 65536 / n;
        for (u32 i = 0; i < frames; ++i) {
            i32 expected = i + n < frames ? 10000 : i32(10000 * i64(65536 - (i - (frames - n)) * fall) / 65536);
            // The ramp alone would end at 625 for 100 frames, and a single frame would keep its
            // full level, so the last frame is expected to be exactly 0.
            if (i == frames - 1)
                expected = 0;
            EXPECT_EQ(At(*s, i), expected) << frames << " frames, frame " << i;
        }
        EXPECT_EQ(At(*s, frames), 0) << "the guard frame of a one-shot sample is silent";
    }
}

TEST_F(SampleTest, ValidatesTheLoop) {
    std::vector<int16_t> ramp;
    for (i32 i = 0; i < 20; ++i)
        ramp.push_back(int16_t(100 * i + 100));
    RefPtr<Sample> s(new Sample());
    ASSERT_TRUE(Load(*s, Wav16(1, 8000, ramp), true, 1000));
    EXPECT_EQ(s->loop, 0) << "a loop start beyond the length plays once";
    ASSERT_TRUE(Load(*s, Wav16(1, 8000, ramp), true, 5));
    EXPECT_EQ(s->loop, 1);
    EXPECT_EQ(s->loopStart, 5u);
    EXPECT_EQ(s->loopEnd, 20u);
    EXPECT_EQ(At(*s, 19), 2000) << "a looping sample is not faded";
    EXPECT_EQ(At(*s, 20), At(*s, 5)) << "the guard frame repeats the loop start";
    // The loop runs from 5 up to but not including 20, a length of 15. Position 47 becomes 5 + (47
    // - 5) % 15 = 17, so several passes are folded at once, and 3, before the loop start, is left
    // alone.
    u64 positions[][2] = {{3, 3}, {20, 5}, {24, 9}, {47, 17}, {19, 19}};
    for (auto& p : positions) {
        u64 pos = p[0];
        s->Wrap(pos);
        EXPECT_EQ(pos, p[1]) << p[0];
    }
    // Without a loop, positions past the end stop at the length instead of wrapping.
    s->loop = 0;
    u64 pos = 99;
    s->Wrap(pos);
    EXPECT_EQ(pos, 20u);
}

TEST_F(SampleTest, KeepsTwoOfThreeChannels) {
    RefPtr<Sample> s(new Sample());
    std::vector<int16_t> frames;
    for (i16 i = 0; i < 3 * 40; ++i)
        frames.push_back(int16_t(i + 1));
    ASSERT_TRUE(Load(*s, Wav16(3, 8000, frames)));
    EXPECT_EQ(s->channels, 2);
    EXPECT_EQ(s->length, 40u);
    EXPECT_EQ(At(*s, 0), 1);
    EXPECT_EQ(At(*s, 1), 2);
    // Source frames start at 1, 4, 7 and so on, so a 4 here shows that the third channel was
    // dropped rather than shifted into the next frame.
    EXPECT_EQ(At(*s, 2), 4);
}

TEST_F(SampleTest, FailedLoadsLeaveTheDefault) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* log;
    } cases[] = {
        {"fmt of 14 bytes", Riff({Chunk("fmt ", {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0}),
                                  Chunk("data", {1, 0})}), nullptr},
        {"an endless mood file", {'s', 't', 'a', 'r', 't', ' ', '0', '\n', ' ', ' ', ' ', ' '},
         "Sample::LoadWav: an endless source cannot be loaded as a sample"},
        {"4 billion frames of silence", Riff({Fmt(1, 1, 8000, 16, 2), Chunk("slnt", {0xFF, 0xFF, 0xFF, 0xFF})}),
         "Sample::LoadWav: sound longer than 134217728 bytes of 16-bit frames"},
    };
    for (const Case& c : cases) {
        g_lines.clear();
        RefPtr<Sample> s(new Sample());
        // A loop and ADPCM are requested on purpose: after the failure neither may show in the
        // sample's fields. The silence case claims 4294967295 frames in a four-byte chunk, so the
        // limit has to act on the claimed length, not on the file size.
        EXPECT_FALSE(Load(*s, c.bytes, true, 0, Sample::kFlagAdpcm)) << c.what;
        ExpectDefault(*s);
        if (c.log) {
            ASSERT_FALSE(g_lines.empty()) << c.what;
            EXPECT_EQ(g_lines.back(), c.log);
        }
    }
}

TEST_F(SampleTest, EncodesAdpcmAndTheEnvelope) {
    std::vector<int16_t> tone;
    for (i32 i = 0; i < 1000; ++i)
        tone.push_back(int16_t(16384 * sin(0.03 * i)));
    for (u16 channels : {1, 2}) {
        std::vector<int16_t> interleaved;
        // The second channel is the first one negated, so swapped channels or a codec state shared
        // between them would raise the decoding error.
        for (int16_t v : tone)
            for (u16 c = 0; c < channels; ++c)
                interleaved.push_back(int16_t(c ? -v : v));
        RefPtr<Sample> pcm(new Sample()), adpcm(new Sample());
        ASSERT_TRUE(Load(*pcm, Wav16(channels, 8000, interleaved), false, 0, Sample::kFlagEnvelope));
        ASSERT_TRUE(Load(*adpcm, Wav16(channels, 8000, interleaved), false, 0, Sample::kFlagEnvelope | Sample::kFlagAdpcm));
        EXPECT_EQ(adpcm->bits, 4);
        // The guard frame is encoded too, giving 1001 frames. Mono packs two frames per byte and
        // rounds up to 501 bytes; stereo uses one byte per frame.
        const u32 samples = 1001 * channels;
        EXPECT_EQ(adpcm->data.Count(), i32(channels == 1 ? (samples + 1) / 2 : samples / 2));
        // Decoded with the engine's codec, it follows the PCM closely.
        AdpcmState state[2];
        f64 error = 0;
        for (u32 i = 0; i < samples; ++i) {
            u32 c = channels == 1 ? 0 : i & 1;
            u8 byte = adpcm->data[i32(i / 2)];
            // The low nibble comes first. In stereo it is the left channel and the high one the
            // right, each with its own decoder state; mono runs both nibbles through state 0.
            i32 v = AdpcmDecodeNibble(state[c], (i & 1) ? byte >> 4 : byte & 15);
            error += fabs(f64(v) - At(*pcm, i));
        }
        EXPECT_LT(error / samples, 300.0) << channels << " channel(s)";
        ASSERT_EQ(pcm->envelope.Count(), 4) << "one value per 256 frames, the last partial";
        // The envelope is an RMS level scaled to 255. A sine at half of full scale gives about 90;
        // 256 frames hold some 1.2 periods, not a whole number, hence the wide tolerance.
        EXPECT_NEAR(pcm->envelope[0], 0.5 / sqrt(2.0) * 255, 6);
        ASSERT_EQ(adpcm->envelope.Count(), 4);
        for (i32 i = 0; i < 4; ++i)
            EXPECT_NEAR(adpcm->envelope[i], pcm->envelope[i], 3);
    }
}

TEST_F(SampleTest, WaitReadyReturnsOnceAnotherThreadHasLoaded) {
    std::vector<uint8_t> bytes = Wav16(1, 8000, std::vector<int16_t>(5000, 5));
    RefPtr<Sample> s(new Sample());
    EXPECT_FALSE(s->IsReady());
    std::thread loader([&] { Load(*s, bytes); });
    // The fields are read before the join, so the loader must have stored them by the time the
    // sample reports ready. The join must still come before the bytes and the sample, captured by
    // reference, go out of scope.
    s->WaitReady();
    EXPECT_TRUE(s->IsReady());
    EXPECT_EQ(s->length, 5000u);
    loader.join();
}

}  // namespace
