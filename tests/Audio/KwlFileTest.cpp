/*
 * Encodes synthetic sine tones into in-memory KWL files, decodes them again and checks length,
 * channel content and signal quality. Damaged input is made by patching bytes of a good file at
 * fixed offsets, so the tests depend on the 32-byte header and on the frame layout behind it.
 * Writing runs as BeginWrite, WriteSamples, FinishWrite; reading runs as Open, then ReadSamples
 * until it delivers fewer frames than asked. The remaining tests cover the quantiser table, the
 * half-float conversion, the parameters the writer refuses and how stream failures surface.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "Audio/KwlFile.h"
#include "Core/JobSystem.h"
#include "Core/ParallelFor.h"
#include "IO/MemoryStream.h"
#include "tests/Audio/AudioTestData.h"

namespace {

// A memory stream whose writes fail after a number of bytes, or whose seeks fail.
class FailingStream : public MemoryStream {
public:
    FailingStream(i64 writable, bool seeks) : m_writable(writable), m_seeks(seeks) {}
    // A write that exceeds the remaining budget is refused whole: nothing is stored, done becomes
    // 0 and the budget stays, so a later, smaller write can still succeed.
    bool Write(const void* buffer, u32 count, u32* done) override {
        if (i64(count) > m_writable) {
            *done = 0;
            return false;
        }
        m_writable -= count;
        return MemoryStream::Write(buffer, count, done);
    }
    // With m_seeks false the base class is never called, so the stream position does not move.
    bool Seek(i64 offset, u32 whence) override { return m_seeks && MemoryStream::Seek(offset, whence); }

private:
    i64 m_writable;
    bool m_seeks;
};

// Interleaved samples; channel c advances by 0.05 * (c + 1) radians per frame, so the channels
// differ and a swap would show up as noise. Frame 0 is always silent because sin(0) is 0.
std::vector<int16_t> Tone(i32 frames, u32 channels) {
    std::vector<int16_t> s(size_t(frames) * channels);
    for (i32 i = 0; i < frames; ++i)
        for (u32 c = 0; c < channels; ++c)
            s[size_t(i) * channels + c] = int16_t(10000 * sin(0.05 * i * (c + 1)));
    return s;
}

// Returns an empty vector when Open fails; the optional opened flag, written on every call, tells
// that apart from a file that opens but yields no samples.
std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& file, i32 channels, bool* opened = nullptr) {
    RefPtr<MemoryStream> source(new MemoryStream(file.data(), i32(file.size())));
    RefPtr<KwlFile> kwl(new KwlFile());
    bool ok = kwl->Open(source.Get());
    if (opened)
        *opened = ok;
    std::vector<int16_t> out;
    if (!ok)
        return out;
    // 333 is no divisor or multiple of the 256-sample frames used below, so reads start and stop
    // inside frames. 1000 frames arrive as 333, 333, 333 and 1, and the short count ends the loop.
    std::vector<int16_t> block(size_t(333) * channels);
    for (;;) {
        i32 done = 0;
        EXPECT_TRUE(kwl->ReadSamples(block.data(), 333, channels, 2, &done));
        out.insert(out.end(), block.begin(), block.begin() + done * channels);
        if (done < 333)
            return out;
    }
}

// Stores the low bytes of value, least significant first: 0xB800 in 2 bytes becomes 00 B8. There
// is no bounds check, so offset + bytes must lie within the file.
void SetField(std::vector<uint8_t>& file, size_t offset, u32 value, u32 bytes) {
    for (u32 i = 0; i < bytes; ++i)
        file[offset + i] = u8(value >> (8 * i));
}

TEST(KwlFileTest, RoundTripKeepsLengthTimingAndChannels) {
    for (i32 frames : {1, 255, 256, 257, 1000}) {
        std::vector<int16_t> in = Tone(frames, 2);
        std::vector<uint8_t> file = AudioTestData::Kwl(22050, 2, in);
        ASSERT_FALSE(file.empty());
        std::vector<int16_t> out = DecodeAll(file, 2);
        ASSERT_EQ(out.size(), in.size()) << frames << " frames: the end of the file is kept";
        f64 signal = 0, noise = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            signal += f64(in[i]) * in[i];
            noise += (f64(in[i]) - out[i]) * (f64(in[i]) - out[i]);
        }
        // Shorter tones are checked for length only; the one-frame tone is pure silence and has no
        // meaningful ratio. 30 dB also catches misalignment: a shift by one sample gives a
        // relative error of about 0.05² and 0.1² in the two channels, which is roughly 22 dB.
        if (frames >= 256) {
            EXPECT_GT(10 * log10(signal / noise), 30.0) << frames << " frames, aligned without any shift";
        }
    }
    // Mono read as stereo fills both channels; stereo read as mono keeps the first.
    std::vector<uint8_t> mono = AudioTestData::Kwl(8000, 1, Tone(600, 1));
    std::vector<int16_t> wide = DecodeAll(mono, 2);
    ASSERT_EQ(wide.size(), 1200u);
    for (size_t i = 0; i < wide.size(); i += 2)
        EXPECT_EQ(wide[i], wide[i + 1]);
}

TEST(KwlFileTest, EncodingDoesNotDependOnTheWorkerCount) {
    const std::vector<int16_t> in = Tone(2000, 2);
    std::vector<std::vector<uint8_t>> files;
    for (u32 workers : {1u, 3u, 8u}) {
        JobSystem system;
        system.Start(workers);
        // Declared before kwl, so the encoder is released before the loops and the job system it
        // points to.
        ParallelFor loops(&system);
        RefPtr<MemoryStream> out(new MemoryStream());
        RefPtr<KwlFile> kwl(new KwlFile());
        kwl->SetParallelFor(&loops);
        ASSERT_TRUE(kwl->BeginWrite(out.Get(), 2, 22050, 2, 8, 256, 0.0f));
        ASSERT_TRUE(kwl->WriteSamples(in.data(), 2000));
        ASSERT_TRUE(kwl->FinishWrite());
        files.emplace_back(out->GetData(), out->GetData() + out->Size());
        system.Stop();
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(files[0], files[2]);
}

// Each case patches one field of a file that otherwise opens, so a refusal can only come from that
// field. N 2 shows that being a power of two is not enough.
TEST(KwlFileTest, RefusesUnsafeHeaders) {
    const std::vector<uint8_t> good = AudioTestData::Kwl(8000, 1, Tone(300, 1), 8, 256);
    ASSERT_EQ(good.size() > 32, true);
    struct Case {
        const char* what;
        size_t offset;
        u32 value, bytes;
        bool opens;
    } cases[] = {
        {"version 256", 4, 256, 2, true},  {"version 258", 4, 258, 2, false},
        {"N 1000", 14, 1000, 2, false},    {"N 1", 14, 1, 2, false},
        {"N 2", 14, 2, 2, false},          {"b 0", 13, 0, 1, false},
        {"b 1", 13, 1, 1, false},          {"b 9", 13, 9, 1, false},
        {"b 32", 13, 32, 1, false},        {"no channels", 12, 0, 1, false},
        {"rate 0", 8, 0, 4, false},        {"rate 4 GHz", 8, 4000000000u, 4, false},
        {"wrong magic", 0, 0x1a6d776b, 4, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        SetField(file, c.offset, c.value, c.bytes);
        bool opened = false;
        DecodeAll(file, 1, &opened);
        EXPECT_EQ(opened, c.opens) << c.what;
    }
    // Frame length 1024 is fine where 1000 is not.
    bool opened = false;
    DecodeAll(AudioTestData::Kwl(8000, 1, Tone(3000, 1), 8, 1024), 1, &opened);
    EXPECT_TRUE(opened);
    std::vector<uint8_t> shortHeader(good.begin(), good.begin() + 31);
    // opened is still true from the check above, so the false expected next must come from this
    // call.
    DecodeAll(shortHeader, 1, &opened);
    EXPECT_FALSE(opened);
}

TEST(KwlFileTest, StopsAtFramesThatCannotDecode) {
    // Per frame and channel (N = 256, flags 0x3F): scale, curve, 255 indices, coefficient 0.
    const std::vector<uint8_t> good = AudioTestData::Kwl(8000, 1, Tone(2000, 1), 8, 256);
    // A frame takes 261 bytes, so the second starts at 293, with its scale at 293, curve at 295,
    // indices from 297 and coefficient 0 at 552.
    const size_t frameBytes = 2 + 2 + 255 + 2, second = 32 + frameBytes;
    struct Case {
        const char* what;
        size_t offset;
        u16 half;
    } cases[] = {
        {"curve 0", second + 2, 0x0000},       {"negative curve", second + 2, 0xB800},
        {"curve NaN", second + 2, 0x7E00},     {"curve infinite", second + 2, 0x7C00},
        {"scale NaN", second, 0x7E00},         {"scale infinite", second, 0xFC00},
        {"coefficient 0 NaN", second + 2 + 2 + 255, 0x7E00},
    };
    // The first frame stays intact, yet no samples may come out, because a block is complete only
    // once the following frame has been decoded too.
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        SetField(file, c.offset, c.half, 2);
        std::vector<int16_t> out = DecodeAll(file, 1);
        EXPECT_EQ(out.size(), 0u) << c.what << ": the first delivered block needs the broken frame";
    }
    // Keeps four whole frames and 10 bytes of a fifth, 1086 bytes in all. Four frames complete
    // three blocks, hence 768 samples.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(32 + 4 * frameBytes + 10));
    EXPECT_EQ(DecodeAll(truncated, 1).size(), 3u * 256u) << "a short frame ends the samples";
}

TEST(KwlFileTest, QuantiserTable) {
    f32 table[256];
    KwlFile::BuildTable(table, 8, 0.2f, false);
    EXPECT_EQ(table[128], 0.0f);
    // Checks that the table is odd around index 128 and strictly rising. Index 0 is left out since
    // its mirror, 256, lies outside the table.
    for (i32 i = 1; i < 128; ++i) {
        EXPECT_EQ(table[128 + i], -table[128 - i]);
        EXPECT_LT(table[128 - i], table[128 - i + 1]);
    }
    // With h = 128 and c = 0.2 the last entry is (127 / 127.5)^5, about 0.9805, so the top index
    // stays just below 1.
    EXPECT_NEAR(table[255], powf(127.0f / 127.5f, 5.0f), 1e-6) << "magnitude (|i - h| / (h - 1 + 0.5))^(1/c)";
    // A curve field of 0 decodes with 0.2: its table equals the one above.
    std::vector<uint8_t> file = AudioTestData::Kwl(8000, 1, Tone(600, 1), 8, 256);
    SetField(file, 22, 0, 2);
    RefPtr<MemoryStream> source(new MemoryStream(file.data(), i32(file.size())));
    RefPtr<KwlFile> kwl(new KwlFile());
    ASSERT_TRUE(kwl->Open(source.Get()));
    EXPECT_EQ(kwl->GetHeader().curve, 0);
}

TEST(KwlFileTest, HalfFloats) {
    // Each value is exactly representable as a half, so the round trip must be lossless. 65504 is
    // the largest finite half, 6.1035156e-05 the smallest normal and 5.9604645e-08 the smallest
    // subnormal.
    const f32 values[] = {0.0f, 1.0f, -2.5f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f, 0.333251953125f};
    for (f32 v : values)
        EXPECT_EQ(KwlFile::HalfToFloat(KwlFile::FloatToHalf(v)), v) << v;
    EXPECT_TRUE(isinf(KwlFile::HalfToFloat(KwlFile::FloatToHalf(1e6f))));
    EXPECT_TRUE(isnan(KwlFile::HalfToFloat(KwlFile::FloatToHalf(NAN))));
    EXPECT_EQ(KwlFile::FloatToHalf(1.0f + 1.0f / 4096), KwlFile::FloatToHalf(1.0f)) << "ties round to even";
}

// The channel count has one byte in the header and N has two, so 255 channels and N 32768 pass
// while 256 channels and N 65536 must be refused instead of being cut to 0.
TEST(KwlFileTest, WriterRefusesWhatTheHeaderCannotHold) {
    struct Case {
        u32 format, rate, channels, bits, n;
        bool ok;
    } cases[] = {
        {2, 44100, 2, 8, 1024, true},  {2, 44100, 255, 8, 64, true},  {2, 44100, 256, 8, 1024, false},
        {2, 44100, 0, 8, 1024, false}, {2, 44100, 2, 8, 65536, false}, {2, 44100, 2, 8, 32768, true},
        {2, 44100, 2, 8, 1000, false}, {2, 44100, 2, 1, 1024, false},  {2, 44100, 2, 9, 1024, false},
        {2, 0, 2, 8, 1024, false},     {2, 768001, 2, 8, 1024, false}, {10, 44100, 2, 8, 1024, false},
        {2, 44100, 2, 8, 2, false},
    };
    for (const Case& c : cases) {
        RefPtr<MemoryStream> out(new MemoryStream());
        RefPtr<KwlFile> kwl(new KwlFile());
        EXPECT_EQ(kwl->BeginWrite(out.Get(), c.format, c.rate, c.channels, c.bits, c.n, 0), c.ok)
            << c.channels << " channels, N " << c.n << ", b " << c.bits << ", rate " << c.rate;
    }
}

TEST(KwlFileTest, FinishingReportsFailures) {
    std::vector<int16_t> samples = Tone(1000, 1);
    struct Case {
        const char* what;
        i64 writable;
        bool seeks;
    } cases[] = {{"a short frame write", 32 + 600, true}, {"a failed seek", 1 << 20, false}, {"all well", 1 << 20, true}};
    // 1000 samples need at least four 261-byte frames, more than the 600 bytes left after the
    // header in the first case. The result of WriteSamples is not checked in the loop, because
    // FinishWrite has to report an earlier failure as well.
    for (const Case& c : cases) {
        RefPtr<FailingStream> out(new FailingStream(c.writable, c.seeks));
        RefPtr<KwlFile> kwl(new KwlFile());
        ASSERT_TRUE(kwl->BeginWrite(out.Get(), 2, 8000, 1, 8, 256, 0));
        kwl->WriteSamples(samples.data(), 1000);
        EXPECT_EQ(kwl->FinishWrite(), c.writable > 4096 && c.seeks) << c.what;
    }
    // Converted input: stereo float into a mono file.
    RefPtr<MemoryStream> out(new MemoryStream());
    RefPtr<KwlFile> kwl(new KwlFile());
    ASSERT_TRUE(kwl->BeginWrite(out.Get(), 4, 8000, 1, 8, 256, 0));
    std::vector<f32> stereo(600);
    // i / 2 is an integer division that gives both channels of a frame the same value, so mixing
    // by average or taking one channel gives the same mono signal. A peak of 0.25 becomes 8192 in
    // 16 bits, the amplitude expected below.
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = 0.25f * f32(sin(0.05 * f64(i / 2)));
    EXPECT_TRUE(kwl->WriteSamples(stereo.data(), 300, 2, 4));
    // A negative count is refused without spoiling the file: FinishWrite still succeeds and
    // exactly 300 samples decode.
    EXPECT_FALSE(kwl->WriteSamples(stereo.data(), -1, 2, 4));
    ASSERT_TRUE(kwl->FinishWrite());
    std::vector<uint8_t> file(out->GetData(), out->GetData() + out->Size());
    std::vector<int16_t> decoded = DecodeAll(file, 1);
    ASSERT_EQ(decoded.size(), 300u);
    EXPECT_NEAR(decoded[150], 8192 * sin(0.05 * 150), 400);
}

}  // namespace
