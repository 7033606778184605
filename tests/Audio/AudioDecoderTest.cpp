/*
 * Checks the WAV decoder end to end: files are assembled as byte vectors in memory, opened through
 * a stream, and read back as 16-bit samples that are compared exactly with hand-worked or
 * reference values. The reading tests go through one shared decode helper, so its result tells
 * whether the file opened, and its output holds the samples. The last test runs the path the other
 * way, writing a file and decoding its bytes with the same helper. The audio system is started
 * before and shut down after each test, so a decoder lives only within that span.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Audio/Audio.h"
#include "Audio/AudioDecoder.h"
#include "Audio/ImaAdpcm.h"
#include "IO/MemoryStream.h"
#include "tests/Audio/AudioTestData.h"

using namespace AudioTestData;

namespace {

class AudioDecoderTest : public testing::Test {
protected:
    void SetUp() override { Audio::Init(); }
    void TearDown() override { Audio::Shutdown(); }

    // Opens bytes; the frames read as 16-bit in the file's channels, or nothing.
    static bool Decode(const std::vector<uint8_t>& bytes, std::vector<i16>* out, u32 channels = 0) {
        // The stream is declared before the decoder and so is destroyed after it, keeping the
        // source alive for as long as the decoder exists. The byte vector belongs to the caller
        // and outlives both. When opening fails, out keeps whatever it held before, so check the
        // result first.
        RefPtr<MemoryStream> stream(new MemoryStream(bytes.data(), i32(bytes.size())));
        AudioDecoder decoder;
        if (!decoder.Open(stream.Get()))
            return false;
        // Zero means the file's own channel count, which is known only once the file is open. Any
        // other value makes the reads below convert to that many channels.
        if (!channels)
            channels = decoder.GetChannels();
        out->clear();
        std::vector<i16> block(size_t(100) * channels);
        for (;;) {
            i32 done = 0;
            // Running out of data has to count as success with a short count, not as failure. A
            // sound of 289 frames is read as 100, 100 and 89; one of exactly 200 needs a third
            // read that gives 0. A failed read is reported but does not stop the loop by itself;
            // only a short count does.
            EXPECT_TRUE(decoder.Read(block.data(), 100, channels, &done, 2));
            out->insert(out->end(), block.begin(), block.begin() + done * channels);
            if (done < 100)
                return true;
        }
    }
};

TEST_F(AudioDecoderTest, WalksChunksWithPadBytesAndSilence) {
    std::vector<i16> out;
    ASSERT_TRUE(Decode(Riff({Chunk("LIST", {1, 2, 3}), Fmt(1, 1, 8000, 16, 2), Chunk("data", Samples16({1, 2, 3})),
                             Chunk("slnt", {2, 0, 0, 0}), Chunk("junk", {9}), Chunk("data", Samples16({-4, -5}))}),
                       &out));
    EXPECT_EQ(out, (std::vector<i16>{1, 2, 3, 0, 0, -4, -5})) << "odd chunks skip their pad byte; slnt inserts silence";

    // 8-bit data is unsigned and odd-sized: its pad byte is not a sample.
    ASSERT_TRUE(Decode(Riff({Fmt(1, 1, 8000, 8, 1), Chunk("data", {0x80, 0xFF, 0x00}), Chunk("data", {0x81})}), &out));
    // Each byte becomes (value - 128) * 256: 0x80 gives 0, 0xFF gives 127 * 256 = 32512, 0x00
    // gives -32768 and 0x81 gives 256. Had the pad byte been read as a sample, a fifth value would
    // appear.
    EXPECT_EQ(out, (std::vector<i16>{0, 32512, -32768, 256}));

    // A data chunk that claims more than the file holds ends with the file.
    std::vector<uint8_t> cut = Riff({Fmt(1, 2, 8000, 16, 4), Chunk("data", Samples16({1, 2, 3, 4, 5, 6}))});
    // Six samples are 12 bytes; cutting 3 leaves 9, which is two stereo frames of 4 bytes and one
    // stray byte that must be dropped.
    cut.erase(cut.end() - 3, cut.end());
    ASSERT_TRUE(Decode(cut, &out));
    EXPECT_EQ(out, (std::vector<i16>{1, 2, 3, 4})) << "only whole frames";
}

TEST_F(AudioDecoderTest, RefusesBrokenFormats) {
    std::vector<uint8_t> data = Chunk("data", Samples16({1, 2}));
    std::vector<uint8_t> guidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                     0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Builds a fmt chunk in the extensible layout. The 22 normally passed as cb counts what
    // follows it: 2 bytes of valid bits, 4 of channel mask and a 16-byte GUID, whose first two
    // bytes hold the real format tag. Passing another cb changes only the announced size, not the
    // bytes present.
    auto extensible = [&](u16 subTag, u16 bits, u16 cb) {
        std::vector<uint8_t> extra;
        Put16(extra, cb);
        Put16(extra, bits);
        Put32(extra, 4);
        Put16(extra, subTag);
        extra.insert(extra.end(), guidTail.begin(), guidTail.end());
        return Fmt(65534, 1, 8000, bits, u16(bits / 8), extra);
    };
    std::vector<uint8_t> shortExtensible = Fmt(65534, 1, 8000, 16, 2);
    // An extra size of 2, then the samples per block: 0x01F9 = 505 = 1 + (256 - 4) * 2, which fits
    // mono blocks of 256 bytes. The stereo case with align 16 carries the same 505 and must still
    // open, so a mismatch here is no ground for refusal.
    std::vector<uint8_t> adpcmExtra = {2, 0, 0xF9, 0x01};
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool opens;
    } cases[] = {
        {"16-bit PCM", Riff({Fmt(1, 1, 8000, 16, 2), data}), true},
        {"fmt of 14 bytes", Riff({Chunk("fmt ", {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0}), data}), false},
        {"no channels", Riff({Fmt(1, 0, 8000, 16, 2), data}), false},
        {"rate 0", Riff({Fmt(1, 1, 0, 16, 2), data}), false},
        {"rate above 768 kHz", Riff({Fmt(1, 1, 768001, 16, 2), data}), false},
        {"12-bit PCM", Riff({Fmt(1, 1, 8000, 12, 2), data}), false},
        {"16-bit float", Riff({Fmt(3, 1, 8000, 16, 2), data}), false},
        {"extensible PCM", Riff({extensible(1, 16, 22), data}), true},
        {"extensible float", Riff({extensible(3, 32, 22), data}), true},
        {"extensible A-law", Riff({extensible(6, 16, 22), data}), false},
        {"extensible, extra size 20", Riff({extensible(1, 16, 20), data}), false},
        {"extensible in an 18-byte fmt", Riff({Fmt(65534, 1, 8000, 16, 2, {22, 0}), data}), false},
        {"extensible in a 16-byte fmt", Riff({shortExtensible, data}), false},
        {"ADPCM align 256", Riff({Fmt(17, 1, 8000, 4, 256, adpcmExtra), data}), true},
        {"ADPCM align 0", Riff({Fmt(17, 1, 8000, 4, 0, adpcmExtra), data}), false},
        {"ADPCM align 4", Riff({Fmt(17, 1, 8000, 4, 4, adpcmExtra), data}), false},
        {"ADPCM stereo align 12", Riff({Fmt(17, 2, 8000, 4, 12, adpcmExtra), data}), false},
        {"ADPCM stereo align 20", Riff({Fmt(17, 2, 8000, 4, 20, adpcmExtra), data}), false},
        {"ADPCM stereo align 16", Riff({Fmt(17, 2, 8000, 4, 16, adpcmExtra), data}), true},
        {"ADPCM with 3 bits", Riff({Fmt(17, 1, 8000, 3, 256, adpcmExtra), data}), false},
        {"not WAVE", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, false},
        {"eleven bytes", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}, false},
    };
    // Only the outcome of opening is compared, so the short data chunk need not fill an ADPCM
    // block. The stereo aligns follow from an 8-byte header plus groups of 8 bytes: 16 leaves one
    // whole group, while 12 and 20 leave 4 and 12 bytes.
    for (const Case& c : cases) {
        std::vector<i16> out;
        EXPECT_EQ(Decode(c.file, &out), c.opens) << c.what;
    }
}

// One mono block whose nibbles meet every step-table entry with a nibble that adds the
// whole step ((4, 8, 12, 0) climbs two indices and falls back one), clamp at index 88, walk
// down to 0 and past it, then take each of the sixteen index moves. Any entry of either
// table off by one changes the output. The expectation is what sox decodes from the file.
TEST_F(AudioDecoderTest, DecodesImaAdpcmBlocksLikeSox) {
    std::vector<u32> nibbles;
    for (int i = 0; i < 44; ++i)
        nibbles.insert(nibbles.end(), {4, 8, 12, 0});
    // The last round above starts at index 86 and goes 88, 87, 88 (clamped from 89), 87. So the 4
    // here meets entry 87 and the 12 meets entry 88, the one the rounds never reach with a
    // whole-step nibble.
    nibbles.insert(nibbles.end(), {4, 12});
    const u32 down[8] = {1, 9, 2, 10, 3, 11, 0, 8};
    // These eight nibbles all lower the index by one, so 88 of them reach 0 and the other four
    // push against the lower clamp.
    for (int i = 0; i < 92; ++i)
        nibbles.push_back(down[i % 8]);
    // A nibble's index move shows only in the step used for the next one, so the two closing zeros
    // let the move of the final 8 reach the output.
    nibbles.insert(nibbles.end(), {7, 15, 5, 13, 6, 14, 1, 9, 2, 10, 3, 11, 4, 12, 0, 8, 0, 0});
    ASSERT_EQ(nibbles.size(), 288u);
    std::vector<uint8_t> block = {100, 0, 0, 0};  // sample 100, index 0
    // The earlier nibble goes into the low half of the byte, the order in which the decoder takes
    // them.
    for (size_t i = 0; i < nibbles.size(); i += 2)
        block.push_back(uint8_t(nibbles[i] | nibbles[i + 1] << 4));
    // The block is 4 header bytes plus 144 data bytes, 148 in all. It decodes to 289 samples, the
    // header's own sample and 288 nibbles, which is the 33 + 1 * 256 stored in the fmt extra
    // bytes.
    const u16 align = u16(block.size());
    std::vector<i16> out;
    ASSERT_TRUE(Decode(Riff({Fmt(17, 1, 8000, 4, align, {2, 0, 33, 1}), Chunk("data", block)}), &out));
    const std::vector<i16> sox = {
        100, 107, 106, 97, 98, 108, 107, 96, 97, 109, 108, 95, 96, 110,
        108, 93, 95, 113, 111, 92, 94, 115, 113, 90, 93, 118, 115, 87,
        90, 121, 117, 83, 87, 125, 120, 79, 84, 130, 124, 74, 80, 136,
        129, 68, 76, 143, 134, 60, 70, 152, 141, 51, 63, 162, 149, 40,
        54, 174, 158, 26, 43, 189, 170, 10, 31, 207, 184, -10, 16, 229,
        201, -34, -3, 255, 221, -63, -25, 288, 246, -99, -53, 326, 275, -142,
        -86, 373, 312, -193, -125, 430, 356, -256, -174, 498, 408, -332, -233, 581,
        472, -423, -303, 682, 550, -533, -388, 804, 644, -667, -491, 951, 757, -830,
        -617, 1129, 895, -1025, -767, 1345, 1061, -1263, -951, 1605, 1262, -1549, -1171, 1921,
        1506, -1896, -1439, 2303, 1800, -2317, -1764, 2765, 2157, -2824, -2155, 3324, 2588, -3439,
        -2629, 4001, 3110, -4184, -3204, 4819, 3741, -5084, -3898, 5810, 4505, -6174, -4739, 7008,
        5429, -7493, -5756, 8458, 6547, -9089, -6987, 10213, 7901, -11019, -8476, 12336, 9538, -13355,
        -10278, 14905, 11520, -16180, -12456, 18015, 13920, -19598, -15503, 18015, -18847, -6561, -17733, -805,
        -16193, 3393, -14412, -12100, -14202, -8469, -13680, -5784, -12962, -3826, -12131, -11053, -12033, -9359,
        -11790, -8107, -11455, -7195, -11069, -10566, -11023, -9777, -10911, -9194, -10755, -8767, -10574, -10340,
        -10553, -9971, -10499, -9698, -10426, -9499, -10340, -10231, -10330, -10059, -10305, -9932, -10272, -9841,
        -10233, -10182, -10228, -10102, -10216, -10043, -10200, -10000, -10182, -10159, -10180, -10122, -10174, -10093,
        -10166, -10074, -10158, -10147, -10157, -10130, -10154, -10117, -10150, -10107, -10145, -10140, -10144, -10132,
        -10142, -10125, -10140, -10122, -10139, -10137, -10139, -10133, -10137, -10130, -10137, -10129, -10137, -10136,
        -10137, -10136, -10137, -10134, -10137, -10126, -10156, -10110, -10178, -10060, -10271, -10186, -10264, -10146,
        -10253, -10117, -10240, -10094, -10270, -10247, -10268, -10249, -10232};
    EXPECT_EQ(out, sox);

    // The published decode truncates each term: step 19 (index 10), nibble 7 adds
    // 19/8 + 19 + 19/2 + 19/4 = 34, where the engine's 15 x 19 >> 3 gives 35. Outside
    // files assume the published one (sox matches it bit for bit).
    i32 p = 0, i = 10;
    EXPECT_EQ(ImaWav::DecodeNibble(p, i, 7), 34);
    AdpcmState engine;
    engine.index = 10;
    EXPECT_EQ(AdpcmDecodeNibble(engine, 7), 35);
    i32 worst = 0;
    // Both decoders start from sample 0 with fresh state for every pair of index and nibble, so
    // each difference is that of a single nibble, with nothing carried over.
    for (i32 step = 0; step < 89; ++step) {
        for (u32 nibble = 0; nibble < 16; ++nibble) {
            i32 a = 0, ai = step;
            AdpcmState s;
            s.index = u16(step);
            i32 published = ImaWav::DecodeNibble(a, ai, nibble), engine = AdpcmDecodeNibble(s, nibble);
            worst = std::max(worst, std::abs(published - engine));
        }
    }
    EXPECT_GT(worst, 0) << "the two formulas differ per nibble, and the difference accumulates";
}

TEST_F(AudioDecoderTest, ExtensibleAndFloatFormatsConvert) {
    std::vector<uint8_t> f32data;
    for (f32 v : {0.5f, -1.0f, 2.0f}) {
        u32 bits;
        memcpy(&bits, &v, 4);
        Put32(f32data, bits);
    }
    std::vector<i16> out;
    ASSERT_TRUE(Decode(Riff({Fmt(3, 1, 8000, 32, 4), Chunk("data", f32data)}), &out));
    // Full scale is 32768: 0.5 gives 16384 and -1 gives -32768, while 2.0 is clamped to 32767
    // instead of wrapping.
    EXPECT_EQ(out, (std::vector<i16>{16384, -32768, 32767}));
    ASSERT_TRUE(Decode(Riff({Fmt(1, 1, 8000, 24, 3), Chunk("data", {0x80, 0x00, 0x01, 0x00, 0x00, 0x80})}), &out));
    EXPECT_EQ(out, (std::vector<i16>{257, -32768})) << "24-bit 0x000180 is 256.5 in 16 bits, rounded away from zero";
    // Three channels read as two keep the first two.
    ASSERT_TRUE(Decode(Wav16(3, 8000, {1, 2, 3, 4, 5, 6}), &out, 2));
    EXPECT_EQ(out, (std::vector<i16>{1, 2, 4, 5}));
}

TEST_F(AudioDecoderTest, WritesAndReportsFailures) {
    RefPtr<MemoryStream> file(new MemoryStream());
    AudioDecoder writer;
    EXPECT_FALSE(writer.OpenForWrite(file.Get(), 8, 8000, 1, 1));
    EXPECT_FALSE(writer.OpenForWrite(file.Get(), 2, 8000, 1, 2));
    ASSERT_TRUE(writer.OpenForWrite(file.Get(), 2, 8000, 2, 3));
    const i16 frames[4] = {1, -1, 300, -300};
    i32 written = 0;
    EXPECT_TRUE(writer.Write(frames, 2, 2, &written, 2));
    EXPECT_EQ(written, 2);
    const f32 mono[1] = {0.5f};
    EXPECT_TRUE(writer.Write(mono, 1, 1, &written, 4)) << "converted: mono float into stereo 16-bit";
    ASSERT_TRUE(writer.FinishWrite());
    // The bytes are taken only after FinishWrite has succeeded, so the decode below sees a
    // completed file.
    std::vector<uint8_t> bytes(file->GetData(), file->GetData() + file->Size());
    std::vector<i16> out;
    ASSERT_TRUE(Decode(bytes, &out));
    // The mono 0.5 becomes 16384 in both channels, making three stereo frames in all.
    EXPECT_EQ(out, (std::vector<i16>{1, -1, 300, -300, 16384, 16384}));

    // Data past 4 GiB - 37 bytes is refused before anything is written.
    ASSERT_TRUE(writer.OpenForWrite(file.Get(), 4, 8000, 256, 1));
    // 5000000 frames * 256 channels * 4 bytes is 5120000000, above the limit. The array holds just
    // four samples, so the size must be checked before any input is read. The count of 0 below
    // also shows that reopening the writer dropped the three frames of the first file.
    EXPECT_FALSE(writer.Write(frames, 5000000, 256, &written, 4));
    EXPECT_EQ(writer.GetFramesWritten(), 0u);
    writer.Close();
}

}  // namespace
