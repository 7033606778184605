#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/HrtfSet.h"
#include "Core/Log.h"
#include "IO/MemoryStream.h"
#include "tests/Audio/AudioTestData.h"
#include "tests/Audio/AudioTestLog.h"

namespace {

using AudioTestLog::g_lines;
using AudioTestLog::Take;

struct Rec {
    u32 w[8];
};

std::vector<uint8_t> File(const std::vector<Rec>& records, const std::vector<int16_t>& coefficients) {
    std::vector<uint8_t> b;
    AudioTestData::Put32(b, u32(records.size()));
    for (const Rec& r : records)
        for (u32 v : r.w)
            AudioTestData::Put32(b, v);
    AudioTestData::Put32(b, u32(coefficients.size()));
    for (int16_t c : coefficients)
        AudioTestData::Put16(b, u16(c));
    return b;
}

bool ReadBytes(HrtfSet& set, const std::vector<uint8_t>& bytes) {
    RefPtr<MemoryStream> s(new MemoryStream(bytes.data(), i32(bytes.size())));
    return set.Read(*s);
}

class HrtfSetTest : public testing::Test {
protected:
    void SetUp() override {
        Audio::Init();
        g_lines.clear();
        m_callback = &Take;
        Log::Get()->AddCallback(m_callback);
        // Elevations -20, 0 and 20; at 0 the azimuths 0, 90 and 160. Each response is two
        // taps whose first value names the record (left) or its negative (right).
        std::vector<int16_t> c;
        auto add = [&](i32 e, i32 a, int16_t id) {
            u32 at = u32(c.size());
            c.insert(c.end(), {id, 1, int16_t(-id), 2});
            m_records.push_back({{u32(e), u32(a), 0, 0, at, at + 2, 2, 2}});
        };
        add(0, 0, 100);
        add(0, 90, 200);
        add(0, 160, 300);
        add(-20, 0, 400);
        add(20, 0, 500);
        m_coefficients = c;
        ASSERT_TRUE(ReadBytes(m_set, File(m_records, m_coefficients)));
    }
    void TearDown() override {
        Log::Get()->RemoveCallback(m_callback);
        Audio::Shutdown();
    }

    // The first left and right samples of the response for a direction, times 32768: the
    // last values, since responses come in filter order.
    std::pair<i32, i32> Lookup(f32 elevation, f32 azimuth) {
        Array<f32> l, r;
        m_set.GetResponse(l, r, elevation, azimuth);
        EXPECT_EQ(l.Count(), 2);
        EXPECT_EQ(r.Count(), 2);
        if (l.Count() < 1 || r.Count() < 1)
            return {0, 0};
        return {i32(l[l.Count() - 1] * 32768.0f), i32(r[r.Count() - 1] * 32768.0f)};
    }

    HrtfSet m_set;
    std::vector<Rec> m_records;
    std::vector<int16_t> m_coefficients;
    LogCallback m_callback;
};

TEST_F(HrtfSetTest, NearestDirectionAndSide) {
    struct Case {
        f32 elevation, azimuth;
        i32 left, right;
    } cases[] = {
        {0, 90, 200, -200},    {0, -90, -200, 200},  // the other side exchanges the outputs
        {0, 200, -300, 300},                         // 200 - 360 = -160
        {10, 0, 100, -100},                          // between 0 and 20: the lower, 0
        {-10, 0, 400, -400},                         // between -20 and 0: the lower
        {3, 44, 100, -100},    {3, 46, 200, -200},  {0, 125, 200, -200},  // 125: tie of 90 and 160 picks 90
        {90, 0, 500, -500},    {0, 720.4f, 100, -100},
    };
    for (const Case& c : cases) {
        auto got = Lookup(c.elevation, c.azimuth);
        EXPECT_EQ(got.first, c.left) << c.elevation << " " << c.azimuth;
        EXPECT_EQ(got.second, c.right) << c.elevation << " " << c.azimuth;
    }
    Array<f32> l, r;
    m_set.GetResponse(l, r, 0.0f / 0.0f, 0);
    EXPECT_EQ(l.Count(), 0);
    HrtfSet empty;
    empty.GetResponse(l, r, 0, 0);
    EXPECT_EQ(l.Count() + r.Count(), 0);
}

// The file keeps its responses forward: what was read is written back byte for byte.
TEST_F(HrtfSetTest, WriteReadRoundTrip) {
    RefPtr<MemoryStream> out(new MemoryStream());
    ASSERT_TRUE(m_set.Write(*out));
    std::vector<uint8_t> expected = File(m_records, m_coefficients);
    ASSERT_EQ(std::vector<uint8_t>(out->GetData(), out->GetData() + out->Size()), expected);
    ASSERT_TRUE(out->Rewind());
    HrtfSet again;
    ASSERT_TRUE(again.Read(*out));
    ASSERT_EQ(again.RecordCount(), 5);
    EXPECT_EQ(again.GetRecord(2).azimuth, 160);
    // Both counts 0: an empty set.
    HrtfSet empty;
    EXPECT_TRUE(ReadBytes(empty, File({}, {})));
    EXPECT_EQ(empty.RecordCount(), 0);
}

// Forged files fail without reading out of bounds and leave the set as it was.
TEST_F(HrtfSetTest, ForgedFilesAreRefused) {
    const std::vector<int16_t> four = {1, 2, 3, 4};
    std::vector<uint8_t> hugeCount;
    AudioTestData::Put32(hugeCount, 0xFFFFFFFFu);
    hugeCount.resize(64, 0);
    std::vector<uint8_t> hugeCoefficients = File({}, {});
    hugeCoefficients[4] = 0xFF, hugeCoefficients[5] = 0xFF, hugeCoefficients[6] = 0xFF, hugeCoefficients[7] = 0x7F;
    std::vector<uint8_t> truncated = File(m_records, m_coefficients);
    truncated.pop_back();
    const std::vector<std::vector<uint8_t>> files = {
        {},
        {1, 0, 0},
        hugeCount,
        hugeCoefficients,
        truncated,
        File({{{0, 0, 0, 0, 3, 0, 2, 2}}}, four),                 // left runs past the end
        File({{{0, 0, 0, 0, 0, 3, 2, 2}}}, four),                 // right runs past the end
        File({{{0, 0, 0, 0, 0xFFFFFFFFu, 0, 2, 2}}}, four),       // offset + length wraps
        File({{{0, 0, 0, 0, 0, 0, 1025, 1}}}, std::vector<int16_t>(2048, 0)),  // too long
    };
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_FALSE(ReadBytes(m_set, files[i])) << i;
        EXPECT_EQ(m_set.RecordCount(), 5) << i;
    }
    EXPECT_EQ(Lookup(0, 90).first, 200);
}

TEST_F(HrtfSetTest, ReadForRateLogsWhenMissing) {
    HrtfSet set;
    EXPECT_FALSE(set.ReadForRate(12345));
    bool logged = false;
    for (const std::string& line : g_lines)
        logged = logged || line == "HRTF data not available for samplerate 12345";
    EXPECT_TRUE(logged);
}

TEST_F(HrtfSetTest, LoadWavDirectory) {
    char dir[] = "/tmp/hrtfXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    auto put = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::string p = std::string(dir) + "/" + name;
        FILE* f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    std::vector<int16_t> frames;
    for (int i = 0; i < 1500; ++i)
        frames.insert(frames.end(), {int16_t(i), int16_t(-i)});
    put("e-10_a32.5.wav", AudioTestData::Wav16(2, 44100, frames));
    put("e20_a90.wav", AudioTestData::Wav16(2, 44100, {7, 8, 9, 10}));
    HrtfSet set;
    ASSERT_TRUE(set.LoadWavDirectory(String::FromCString(dir)));
    ASSERT_EQ(set.RecordCount(), 2);
    i32 longOne = set.GetRecord(0).elevation == -10 ? 0 : 1;
    const HrirRecord& r = set.GetRecord(longOne);
    EXPECT_EQ(r.azimuth, 33);  // 32.5 rounded away from zero
    EXPECT_EQ(r.leftLength, HrtfSet::kMaxTaps);
    EXPECT_EQ(r.rightLength, HrtfSet::kMaxTaps);
    Array<f32> l, rr;
    set.GetResponse(l, rr, -10, 33);
    ASSERT_EQ(rr.Count(), i32(HrtfSet::kMaxTaps));
    EXPECT_EQ(i32(rr[i32(HrtfSet::kMaxTaps) - 1 - 5] * 32768.0f), -5);  // sample 5 of the second channel
    set.GetResponse(l, rr, 20, -90);
    ASSERT_EQ(rr.Count(), 2);
    EXPECT_EQ(i32(rr[0] * 32768.0f), 9);  // left of the stored record, on the right side, last first
    EXPECT_EQ(i32(rr[1] * 32768.0f), 7);
    // Built sets are written forward, as the WAV files hold them.
    RefPtr<MemoryStream> out(new MemoryStream());
    ASSERT_TRUE(set.Write(*out));
    const u8* b = out->GetData();
    auto word = [&](u32 at) { return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24; };
    auto coefficient = [&](u32 i) { return i16(u16(b[8 + 64 + 2 * i]) | u16(b[8 + 64 + 2 * i + 1]) << 8); };
    ASSERT_EQ(word(0), 2u);
    const u32 short20 = word(4) == 20 ? 4 : 36;  // the record of "e20_a90.wav"
    ASSERT_EQ(word(short20), 20u);
    EXPECT_EQ(coefficient(word(short20 + 16)), 7);
    EXPECT_EQ(coefficient(word(short20 + 16) + 1), 9);
    EXPECT_EQ(coefficient(word(short20 + 20)), 8);
    EXPECT_EQ(coefficient(word(short20 + 20) + 1), 10);
    // A file that is no sound fails the load with a log line.
    put("e0_a0.wav", {'n', 'o', 'p', 'e'});
    EXPECT_FALSE(set.LoadWavDirectory(String::FromCString(dir)));
    bool logged = false;
    for (const std::string& line : g_lines)
        logged = logged || line.rfind("cannot load ", 0) == 0;
    EXPECT_TRUE(logged);
    std::string cmd = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
