/*
 * Reads samples out of AudioStream objects opened over file images held in memory, checking
 * looping, seeking, conversion and the choice of decoder. The images come from AudioTestData or
 * short byte lists and go through the fixture, which opens them and hands back an empty pointer on
 * failure. Reads and seeks are then compared with samples and positions worked out by hand,
 * positions being counted in source frames. Audio is started before each test body and shut down
 * after it, by which time the streams, being locals, are gone.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/AudioStream.h"
#include "Core/Log.h"
#include "IO/MemoryStream.h"
#include "tests/Audio/AudioTestData.h"
#include "tests/Audio/AudioTestLog.h"

namespace {

using AudioTestLog::g_lines;
using AudioTestLog::Take;

class AudioStreamTest : public testing::Test {
protected:
    void SetUp() override { Audio::Init(); }
    void TearDown() override { Audio::Shutdown(); }

    // A mono 16-bit stream over bytes kept by the fixture.
    RefPtr<AudioStream> OpenBytes(std::vector<uint8_t> bytes) {
        // The bytes are stored before their address is taken, so the pointer given to MemoryStream
        // stays good after this call, for as long as the fixture lives.
        m_bytes.push_back(std::move(bytes));
        RefPtr<AudioStream> stream(new AudioStream(true));
        RefPtr<MemoryStream> source(new MemoryStream(m_bytes.back().data(), i32(m_bytes.back().size())));
        if (!stream->Open(source.Get()))
            return RefPtr<AudioStream>();
        return stream;
    }

    // Expects the full count even past the end, where the missing frames come back as silence. The
    // stream must already be set to 16-bit output with this many channels, because the buffer is
    // sized from them.
    static std::vector<i16> Read(AudioStream& stream, i32 frames, u32 channels = 1) {
        // The 0x5555 fill makes a sample that Read leaves untouched show up as 21845 instead of
        // passing for silence.
        std::vector<i16> out(size_t(frames) * channels, 0x5555);
        i32 read = -1;
        EXPECT_TRUE(stream.Read(out.data(), frames, &read));
        EXPECT_EQ(read, frames);
        return out;
    }

    // Each sample is its own frame index modulo 32768, so one sample read after a seek shows where
    // the stream landed. Frame 105840, for instance, holds 7536.
    static std::vector<int16_t> Ramp(i32 frames) {
        std::vector<int16_t> ramp(static_cast<size_t>(frames));
        for (i32 i = 0; i < frames; ++i)
            ramp[size_t(i)] = int16_t(i & 0x7FFF);
        return ramp;
    }

    // Adding an entry may relocate the inner vectors, but moving a vector keeps its heap buffer,
    // so pointers held by earlier streams remain valid.
    std::vector<std::vector<uint8_t>> m_bytes;
};

TEST_F(AudioStreamTest, LoopsAcrossTheEndInOneRead) {
    RefPtr<AudioStream> stream = OpenBytes(AudioTestData::Wav16(1, 8000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->SetOutputRate(8000) && stream->SetOutputFormat(2, 1));
    stream->SetLoop(true);
    // Leaves four of the ten frames, so the next read of eight must cross the end and stop at
    // position 4.
    Read(*stream, 6);
    EXPECT_EQ(Read(*stream, 8), (std::vector<i16>{7, 8, 9, 10, 1, 2, 3, 4})) << "the tail, then the beginning";
    EXPECT_TRUE(stream->IsLooping());
    EXPECT_EQ(stream->GetPositionFrames(), 4);

    stream->SetLoop(false);
    Read(*stream, 4);
    EXPECT_EQ(Read(*stream, 4), (std::vector<i16>{9, 10, 0, 0})) << "past the end: silence";
    EXPECT_TRUE(stream->IsAtEnd());
    ASSERT_TRUE(stream->Rewind());
    EXPECT_FALSE(stream->IsAtEnd());
    EXPECT_EQ(Read(*stream, 2), (std::vector<i16>{1, 2}));

    // A request longer than the file wraps as often as it needs.
    RefPtr<AudioStream> tiny = OpenBytes(AudioTestData::Wav16(1, 8000, {1, 2, 3}));
    ASSERT_TRUE(tiny);
    ASSERT_TRUE(tiny->SetOutputRate(8000) && tiny->SetOutputFormat(2, 1));
    tiny->SetLoop(true);
    // Ten frames from a file of three are three whole passes plus one frame, hence position 1
    // below.
    EXPECT_EQ(Read(*tiny, 10), (std::vector<i16>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(tiny->GetPositionFrames(), 1);
}

TEST_F(AudioStreamTest, SeeksToTheRoundedFrame) {
    RefPtr<AudioStream> stream = OpenBytes(AudioTestData::Wav16(1, 44100, Ramp(3 * 44100)));
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->SetOutputRate(44100) && stream->SetOutputFormat(2, 1));
    EXPECT_NEAR(stream->GetDuration(), 3.0, 1e-9);
    // A ramp of 132300 frames lasts 3 s. Rounding the seconds first would give 88200 here.
    ASSERT_TRUE(stream->Seek(2.4f));
    EXPECT_EQ(stream->GetPositionFrames(), 105840) << "round(44100 x 2.4), not 44100 x round(2.4)";
    EXPECT_EQ(Read(*stream, 1)[0], i16(105840 & 0x7FFF));
    ASSERT_TRUE(stream->Seek(0.5f)) << "backwards rewinds first";
    EXPECT_EQ(stream->GetPositionFrames(), 22050);

    // A refused seek still moves the stream: it is left at the end, frame 132300.
    EXPECT_FALSE(stream->Seek(4.0f)) << "past the end of a non-looping stream";
    EXPECT_TRUE(stream->IsAtEnd());
    EXPECT_EQ(stream->GetPositionFrames(), 3 * 44100);
    EXPECT_FALSE(stream->Seek(1e30f)) << "stops at once";
    EXPECT_FALSE(stream->Seek(NAN));

    stream->SetLoop(true);
    // 3.5 s in a file of 3 s wraps to 0.5 s, which is frame 22050.
    ASSERT_TRUE(stream->Seek(3.5f)) << "a looping stream wraps the target";
    EXPECT_EQ(stream->GetPositionFrames(), 22050);
    EXPECT_EQ(Read(*stream, 1)[0], i16(22050));
}

TEST_F(AudioStreamTest, ConvertsRateFormatAndChannels) {
    RefPtr<AudioStream> stream = OpenBytes(AudioTestData::Wav16(1, 22050, {0, 1000, 2000, 3000, 4000, 5000}));
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->SetOutputRate(0));
    EXPECT_FALSE(stream->SetOutputRate(768001));
    EXPECT_FALSE(stream->SetOutputFormat(5, 2));
    ASSERT_TRUE(stream->SetOutputRate(44100) && stream->SetOutputFormat(2, 2));
    // Doubling the rate puts output frame n at source position n / 2, so odd frames are midway
    // between neighbours, such as 500 between 0 and 1000. The mono value goes to both channels.
    EXPECT_EQ(Read(*stream, 6, 2), (std::vector<i16>{0, 0, 500, 500, 1000, 1000, 1500, 1500, 2000, 2000, 2500, 2500}));
    // The sixth output frame lies at source position 2.5 and needs source frames 2 and 3, so four
    // have been decoded.
    EXPECT_EQ(stream->GetPositionFrames(), 4) << "source frames decoded: six output frames need four";

    // A Kwl file through the same front end.
    std::vector<int16_t> tone(2000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000 * sin(0.1 * f64(i)));
    RefPtr<AudioStream> kwl = OpenBytes(AudioTestData::Kwl(16000, 1, tone));
    ASSERT_TRUE(kwl);
    EXPECT_EQ(kwl->GetRate(), 16000u);
    ASSERT_TRUE(kwl->SetOutputRate(16000) && kwl->SetOutputFormat(4, 1));
    std::vector<f32> out(2000);
    i32 read = 0;
    ASSERT_TRUE(kwl->Read(out.data(), 2000, &read));
    // Float output has unit scale, so it is multiplied by 32768 before the comparison. The
    // tolerance of 300 allows for the coding not being exact.
    EXPECT_NEAR(out[1000] * 32768, tone[1000], 300);
}

TEST_F(AudioStreamTest, RecognisesFilesByTheirFirstBytes) {
    g_lines.clear();
    LogCallback callback = &Take;
    Log::Get()->AddCallback(callback);
    RefPtr<AudioStream> stream = OpenBytes({'k', 'w', 'm', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    // Removed before the assertions, since a failing ASSERT returns from the test and would leave
    // the callback registered.
    Log::Get()->RemoveCallback(callback);
    EXPECT_FALSE(stream) << "neither Kwl nor a valid mood file";
    ASSERT_FALSE(g_lines.empty());
    // A failed open does not tell which decoder refused the bytes, so the last log line is what
    // shows the path taken.
    EXPECT_NE(g_lines.back().find("in file *mood*"), std::string::npos) << "it was tried as a mood file";

    // Eight characters of text and four zeros make 12 bytes, just enough not to be turned away as
    // too short.
    RefPtr<AudioStream> mood = OpenBytes({'s', 't', 'a', 'r', 't', ' ', '0', '\n', 0, 0, 0, 0});
    ASSERT_TRUE(mood);
    EXPECT_TRUE(mood->IsEndless());
    EXPECT_FALSE(OpenBytes({'R', 'I', 'F', 'F'})) << "fewer than 12 bytes";
    RefPtr<AudioStream> closed(new AudioStream());
    i16 frame[2];
    i32 read = 7;
    // A stream that was never opened must report failure from both calls.
    EXPECT_FALSE(closed->Read(frame, 1, &read));
    EXPECT_FALSE(closed->Seek(1.0f));
}

}  // namespace
