#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/HighLevelAudio.h"
#include "Audio/Module.h"
#include "Audio/Playback/NullPlayback.h"
#include "Audio/Sample.h"
#include "AudioTestData.h"
#include "Core/Log.h"
#include "Core/Thread.h"
#include "IO/FileSystem.h"
#include "IO/MemoryStream.h"
#include "ModuleWriter.h"
#include "tests/Audio/AudioTestLog.h"
#include "tests/Audio/SignalMeasures.h"
#include "tests/IO/TestStreams.h"
#include "tests/TestFiles.h"

namespace {

class HighLevelAudioTest : public ::testing::Test {
protected:
    void SetUp() override { Audio::Init(); }
    void TearDown() override { Audio::Shutdown(); }
};

// A click: a short burst of noise-like values, distinct at every lag.
std::vector<int16_t> Click(int frames) {
    std::vector<int16_t> s;
    u32 x = 12345;
    for (int i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        s.push_back(int16_t(i32(x >> 16) % 16000 - 8000));
    }
    return s;
}

RefPtr<Stream> WavStream(const std::vector<int16_t>& mono, u32 rate = 44100) {
    const std::vector<uint8_t> bytes = AudioTestData::Wav16(1, rate, mono);
    RefPtr<MemoryStream> s(new MemoryStream());
    u32 done;
    s->Write(bytes.data(), u32(bytes.size()), &done);
    s->Seek(0, Stream::kSeekSet);
    return RefPtr<Stream>(s.Get());
}

std::vector<i16> MixBlocks(HighLevelAudio& engine, int blocks, u32 frames = 441, i32 rate = 44100) {
    PlaybackDeviceInfo info;
    info.SetRate(rate);
    info.channels = 2;
    info.blockSeconds = f32(frames) / f32(rate);
    std::vector<i16> all;
    std::vector<i16> out(frames * 2);
    for (int b = 0; b < blocks; ++b) {
        engine.MixCallback(out.data(), frames, &info);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// The lag of the best match of the template in the left channel.
int BestLag(const std::vector<i16>& stereo, const std::vector<int16_t>& pattern) {
    const int n = int(stereo.size() / 2);
    int best = -1;
    double bestScore = 0;
    for (int lag = 0; lag + int(pattern.size()) <= n; ++lag) {
        double score = 0;
        for (size_t i = 0; i < pattern.size(); ++i)
            score += double(stereo[2 * (size_t(lag) + i)]) * pattern[i];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

TEST_F(HighLevelAudioTest, PlayedSoundAppearsInTheDeviceOutput) {
    RefPtr<NullPlayback> device(new NullPlayback());
    ASSERT_TRUE(device->Init(44100, 2, 0.01f));
    std::mutex lock;
    std::vector<i16> captured;
    device->SetPostCallback(PlaybackDevice::MixDelegate([&](i16* o, u32 n, PlaybackDeviceInfo*) {
        std::lock_guard<std::mutex> g(lock);
        captured.insert(captured.end(), o, o + 2 * n);
    }));
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(8));
    engine->AttachDevice(device.Get());
    const std::vector<int16_t> click = Click(400);
    engine->LoadSound("click", WavStream(click).Get());
    engine->WaitForLoads();
    Thread::Sleep(30);
    size_t before;
    {
        std::lock_guard<std::mutex> g(lock);
        before = captured.size() / 2;
    }
    EXPECT_TRUE(engine->PlaySound("click", 1.0f, 0.5f, 1.0f));
    for (;;) {
        Thread::Sleep(5);
        std::lock_guard<std::mutex> g(lock);
        if (captured.size() / 2 > before + 44100 / 5)
            break;
    }
    engine.Reset();  // detaches from the device, which keeps running
    Thread::Sleep(20);
    device->Shutdown();
    std::vector<i16> copy;
    {
        std::lock_guard<std::mutex> g(lock);
        copy = captured;
    }
    const int lag = BestLag(copy, click);
    // The next block or the one after (the device may be mixing one while we queue).
    EXPECT_GE(lag, int(before));
    EXPECT_LE(lag, int(before) + 3 * 441) << before;
}

TEST_F(HighLevelAudioTest, NinthSoundOnEightVoicesRestartsTheFirst) {
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(8));
    engine->LoadSound("tone", WavStream(Click(44100)).Get());
    engine->WaitForLoads();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(engine->PlaySound("tone", 0.1f, 0.5f, 1.0f));
    MixBlocks(*engine, 10);
    ASSERT_TRUE(engine->PlaySound("tone", 0.1f, 0.5f, 1.0f));
    MixBlocks(*engine, 1);
    SoftwareMixer& mixer = engine->GetMixer();
    const u32 first = mixer.GetCursor(engine->GetVoice(0)).position;
    const u32 second = mixer.GetCursor(engine->GetVoice(1)).position;
    EXPECT_LT(first, 1000u);
    EXPECT_GT(second, 4000u);
    // A ring without voices plays nothing and does not fail.
    RefPtr<HighLevelAudio> none(new HighLevelAudio(0));
    none->LoadSound("tone", WavStream(Click(100)).Get());
    none->WaitForLoads();
    EXPECT_TRUE(none->PlaySound("tone", 1.0f, 0.5f, 1.0f));
    const std::vector<i16> out = MixBlocks(*none, 2);
    for (i16 v : out)
        ASSERT_EQ(v, 0);
}

TEST_F(HighLevelAudioTest, SoundsPlayOnlyOnceLoaded) {
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(4));
    // A missing file: registered, loads to an empty sample, plays silence.
    EXPECT_TRUE(engine->PlaySound("/nonexistent/file.wav", 1.0f, 0.5f, 1.0f));
    engine->WaitForLoads();
    EXPECT_TRUE(engine->PlaySound("/nonexistent/file.wav", 1.0f, 0.5f, 1.0f));
    for (i16 v : MixBlocks(*engine, 3))
        ASSERT_EQ(v, 0);
    EXPECT_TRUE(engine->UnloadSound("/nonexistent/file.wav"));
    EXPECT_FALSE(engine->UnloadSound("/nonexistent/file.wav"));
    // Loads racing with plays and mixing: nothing is mixed before its data is published.
    std::atomic<bool> stop{false};
    std::thread mixing([&] {
        while (!stop.load())
            MixBlocks(*engine, 1, 128);
    });
    for (int i = 0; i < 40; ++i) {
        const String name = String::FromFormat("sound%d", i);
        engine->LoadSound(name, WavStream(Click(2000 + 10 * i)).Get());
        for (int k = 0; k < 5; ++k)
            EXPECT_TRUE(engine->PlaySound(name, 0.2f, 0.5f, 1.0f));
    }
    engine->WaitForLoads();
    stop = true;
    mixing.join();
}

TEST_F(HighLevelAudioTest, MusicIsRoutedByItsFileEnding) {
    char dir[] = "/tmp/hlaudioXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    ModuleWriter::ModFile mod;
    mod.patterns.resize(1);
    mod.patterns[0].resize(64 * 4);
    mod.patterns[0][0] = {428, 1, 0, 0};
    ModuleWriter::ModSample s;
    s.data.assign(64, 50);
    s.loopWords = 32;
    mod.samples = {s};
    const ModuleWriter::Bytes modBytes = mod.Write();
    std::vector<int16_t> tone(44100 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000 * std::sin(double(i) * 0.05));
    const std::vector<uint8_t> wav = AudioTestData::Wav16(2, 44100, tone);
    TestFiles::WriteFileBytes(base + "/song.MOD", modBytes);
    TestFiles::WriteFileBytes(base + "/song.Kwl", modBytes);  // a module name in mixed case
    TestFiles::WriteFileBytes(base + "/music.wav", wav);

    RefPtr<HighLevelAudio> engine(new HighLevelAudio(4));
    ASSERT_TRUE(engine->PlayMusic(String((base + "/song.MOD").c_str()), true, 0.0f));
    EXPECT_TRUE(engine->GetModulePlayer()->IsPlaying());
    EXPECT_EQ(engine->GetMusicHandle(), ~0u);
    MixBlocks(*engine, 10);
    EXPECT_EQ(engine->GetFramesPlayed(), 4410);
    // "Kwl" is no streamed ending: loaded as a module (which it is here).
    EXPECT_TRUE(engine->PlayMusic(String((base + "/song.Kwl").c_str()), true, 0.0f));
    EXPECT_EQ(engine->GetMusicHandle(), ~0u);
    ASSERT_TRUE(engine->PlayMusic(String((base + "/music.wav").c_str()), false, 0.0f));
    EXPECT_NE(engine->GetMusicHandle(), ~0u);
    MixBlocks(*engine, 1);
    EXPECT_FALSE(engine->GetModulePlayer()->IsPlaying());
    // The streamed music reaches the mix once its first quanta are decoded.
    bool sound = false;
    for (int i = 0; i < 400 && !sound; ++i) {
        for (i16 v : MixBlocks(*engine, 1))
            sound |= v != 0;
        if (!sound)
            Thread::Sleep(5);
    }
    EXPECT_TRUE(sound);
    // Streams with flag 1 stop together; the music (flag 0) goes on.
    const u32 effects = engine->PlayStream(String((base + "/music.wav").c_str()), true, 1, 0.0f, 1.0f);
    EXPECT_TRUE(engine->IsStreamValid(effects));
    engine->StopFlaggedStreams();
    EXPECT_FALSE(engine->IsStreamValid(effects));
    EXPECT_TRUE(engine->IsStreamValid(engine->GetMusicHandle()));
    EXPECT_FALSE(engine->PlayMusic(String((base + "/missing.mod").c_str()), true, 0.0f));
    engine->StopMusic(0.0f);
    EXPECT_EQ(engine->GetMusicHandle(), ~0u);
    // Queued requests run in order: the last one wins.
    engine->QueueMusic(String((base + "/music.wav").c_str()), true, 0.0f);
    engine->QueueStopMusic(0.0f);
    engine->QueueMusic(String((base + "/song.MOD").c_str()), true, 0.0f);
    engine->WaitForMusicQueue();
    EXPECT_EQ(engine->GetMusicHandle(), ~0u);
    EXPECT_TRUE(engine->GetModulePlayer()->IsPlaying());
    engine.Reset();
    for (const char* f : {"/song.MOD", "/song.Kwl", "/music.wav"})
        unlink((base + f).c_str());
    rmdir(dir);
}

TEST_F(HighLevelAudioTest, PlacementIn3D) {
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(1));
    using Geom::Vec3;
    struct Case {
        const char* name;
        Vec3 position, velocity;
        f32 nearDistance, farDistance;
        i32 rolloff;
        f32 panDistance, blendDistance, doppler;
        f32 volume, pan, pitch, blend;
    } cases[] = {
        {"inside near", {0.5f, 0, 0}, {0, 0, 0}, 1, 11, 1, 0, 0, 0, 1.0f, 0.5f, 1.0f, 1.0f},
        {"half way, rolloff 2", {6, 0, 0}, {0, 0, 0}, 1, 11, 2, 0, 0, 0, 0.25f, 0.5f, 1.0f, 1.0f},
        {"past far", {20, 0, 0}, {0, 0, 0}, 1, 11, 1, 0, 0, 0, 0.0f, 0.5f, 1.0f, 1.0f},
        {"far equals near, nearer", {0.5f, 0, 0}, {0, 0, 0}, 1, 1, 1, 0, 0, 0, 1.0f, 0.5f, 1.0f, 1.0f},
        {"far equals near, farther", {2, 0, 0}, {0, 0, 0}, 1, 1, 1, 0, 0, 0, 0.0f, 0.5f, 1.0f, 1.0f},
        {"negative rolloff is flat", {6, 0, 0}, {0, 0, 0}, 1, 11, -3, 0, 0, 0, 1.0f, 0.5f, 1.0f, 1.0f},
        {"along +y is left", {0, 5, 0}, {0, 0, 0}, 1, 100, 0, 0, 0, 0, 1.0f, 0.0f, 1.0f, 1.0f},
        {"along -y is right", {0, -5, 0}, {0, 0, 0}, 1, 100, 0, 0, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f},
        {"within the pan distance", {0, 1, 0}, {0, 0, 0}, 1, 100, 0, 2, 4, 0, 1.0f, 0.5f, 1.0f, 0.0f},
        {"half blended", {0, 3, 0}, {0, 0, 0}, 1, 100, 0, 2, 4, 0, 1.0f, 0.25f, 1.0f, 0.5f},
        {"receding at 10 m/s", {10, 0, 0}, {10, 0, 0}, 1, 100, 0, 0, 0, 1, 1.0f, 0.5f, 343.3f / 353.3f, 1.0f},
        {"approaching faster than sound", {10, 0, 0}, {-1000, 0, 0}, 1, 100, 0, 0, 0, 1, 1.0f, 0.5f,
         343.3f / (343.3f - 343.29898f), 1.0f},
    };
    for (const Case& c : cases) {
        HighLevelAudio::Placement p;
        p.position = c.position;
        p.velocity = c.velocity;
        p.nearDistance = c.nearDistance;
        p.farDistance = c.farDistance;
        p.rolloff = c.rolloff;
        p.panDistance = c.panDistance;
        p.blendDistance = c.blendDistance;
        p.doppler = c.doppler;
        HighLevelAudio::Placed got;
        const f32 v = engine->Update3D(engine->GetVoice(0), p, false, &got);
        EXPECT_NEAR(v, c.volume, 1e-5) << c.name;
        EXPECT_NEAR(got.pan, c.pan, 1e-5) << c.name;
        EXPECT_NEAR(got.pitch / c.pitch, 1.0f, 1e-3) << c.name;
        EXPECT_NEAR(got.blend, c.blend, 1e-5) << c.name;
        EXPECT_FALSE(got.hrtf) << c.name;
    }
    // No HRTF file for the rate: the flag stays off and voices keep plain panning.
    engine->SetOutputRate(48000);
    EXPECT_FALSE(engine->EnableHrtf(true));
    EXPECT_FALSE(engine->IsHrtfEnabled());
}

// A measured response as a file holds it, first sample first: silent up to its onset, then
// falling by 300 a tap (even values, so that half of each is exact).
std::vector<int16_t> HrirTaps(int onset, int peak) {
    std::vector<int16_t> taps(32, 0);
    for (int k = onset; k < 32; ++k)
        taps[size_t(k)] = int16_t(peak - 300 * (k - onset));
    return taps;
}

// An impulse of 0.5 through a voice placed by Update3D with the HRTF on: each ear hears
// half of its response, in order, from the frame after the impulse. The file's direction
// 90 is a source on the right, so its right response is the near ear's (onset 3) and its
// left one the far ear's (onset 14); a source on the left takes them exchanged.
TEST_F(HighLevelAudioTest, HrtfPlaysTheResponsesInOrderNearEarFirst) {
    const std::vector<int16_t> nearEar = HrirTaps(3, 12000), farEar = HrirTaps(14, 5000);
    const std::vector<int16_t> front = HrirTaps(2, 8000);
    std::vector<uint8_t> file;
    const u32 records[2][8] = {{0, 0, 0, 0, 0, 32, 32, 32}, {0, 90, 0, 0, 64, 96, 32, 32}};
    AudioTestData::Put32(file, 2);
    for (const auto& r : records)
        for (u32 w : r)
            AudioTestData::Put32(file, w);
    AudioTestData::Put32(file, 128);
    for (const std::vector<int16_t>* taps : {&front, &front, &farEar, &nearEar})
        for (int16_t c : *taps)
            AudioTestData::Put16(file, u16(c));
    TempDir data;
    ASSERT_EQ(mkdir((data / "HRIR").c_str(), 0700), 0);
    TestFiles::WriteFileBytes(data / "HRIR/hrir_44100.dat", file);
    const String oldDataDir = FileSystem::GetDataDir().GetString();
    FileSystem::SetDataDir(String(data.path.c_str()));

    std::vector<int16_t> impulse(1000, 0);
    impulse[700] = 16384;
    struct Case {
        const char* side;
        Geom::Vec3 position;
        const std::vector<int16_t>& left;
        const std::vector<int16_t>& right;
    } cases[] = {
        {"left", {0, 5, 0}, nearEar, farEar},
        {"right", {0, -5, 0}, farEar, nearEar},
    };
    for (const Case& c : cases) {
        RefPtr<HighLevelAudio> engine(new HighLevelAudio(1));
        ASSERT_TRUE(engine->EnableHrtf(true));
        engine->LoadSound("impulse", WavStream(impulse).Get());
        engine->WaitForLoads();
        ASSERT_TRUE(engine->PlaySound("impulse", 1.0f, 0.5f, 1.0f));
        HighLevelAudio::Placement p;
        p.position = c.position;
        p.farDistance = 100.0f;
        p.nearDistance = 50.0f;
        HighLevelAudio::Placed placed;
        engine->Update3D(engine->GetVoice(0), p, false, &placed);
        ASSERT_TRUE(placed.hrtf) << c.side;
        const std::vector<i16> out = MixBlocks(*engine, 3);
        for (int f = 0; f < 1323; ++f) {
            const int k = f - 701;
            const bool inside = k >= 0 && k < 32;
            ASSERT_EQ(out[size_t(2 * f)], inside ? c.left[size_t(k)] / 2 : 0) << c.side << " frame " << f;
            ASSERT_EQ(out[size_t(2 * f + 1)], inside ? c.right[size_t(k)] / 2 : 0) << c.side << " frame " << f;
        }
    }
    FileSystem::SetDataDir(oldDataDir);
}

// A response of its own length, first sample first: silent up to its onset, then falling
// by 300 a tap (even values).
std::vector<int16_t> HrirTaps(size_t length, int onset, int peak) {
    std::vector<int16_t> taps(length, 0);
    for (size_t k = size_t(onset); k < length; ++k)
        taps[k] = int16_t(peak - 300 * (int(k) - onset));
    return taps;
}

// Sides of unequal length: the shorter one is as prompt as the longer, each ear hearing
// half of its own response from the frame after an impulse of 0.5, whether the filter is
// set on the voice or comes from a set through Update3D (one record, straight ahead).
TEST_F(HighLevelAudioTest, HrtfSidesOfUnequalLengthKeepTheirOwnDelay) {
    struct Case {
        const char* name;
        std::vector<int16_t> left, right;
    } cases[] = {
        {"16/32", HrirTaps(16, 2, 6000), HrirTaps(32, 3, 12000)},
        {"32/20", HrirTaps(32, 1, 11000), HrirTaps(20, 4, 7000)},
    };
    std::vector<int16_t> impulse(1000, 0);
    impulse[700] = 16384;
    const String oldDataDir = FileSystem::GetDataDir().GetString();
    for (const Case& c : cases) {
        const u32 l = u32(c.left.size()), r = u32(c.right.size());
        std::vector<uint8_t> file;
        for (u32 w : {1u, 0u, 0u, 0u, 0u, 0u, l, l, r, l + r})
            AudioTestData::Put32(file, w);
        for (const std::vector<int16_t>* taps : {&c.left, &c.right})
            for (int16_t t : *taps)
                AudioTestData::Put16(file, u16(t));
        TempDir data;
        ASSERT_EQ(mkdir((data / "HRIR").c_str(), 0700), 0);
        TestFiles::WriteFileBytes(data / "HRIR/hrir_44100.dat", file);
        FileSystem::SetDataDir(String(data.path.c_str()));
        for (const bool placed : {false, true}) {
            const std::string name = std::string(c.name) + (placed ? " Update3D" : " SetFilter");
            RefPtr<HighLevelAudio> engine(new HighLevelAudio(1));
            engine->LoadSound("impulse", WavStream(impulse).Get());
            engine->WaitForLoads();
            ASSERT_TRUE(engine->PlaySound("impulse", 1.0f, 0.5f, 1.0f));
            if (placed) {
                ASSERT_TRUE(engine->EnableHrtf(true));
                HighLevelAudio::Placement p;
                p.position = Geom::Vec3(5, 0, 0);
                p.nearDistance = 50.0f;
                HighLevelAudio::Placed got;
                engine->Update3D(engine->GetVoice(0), p, false, &got);
                ASSERT_TRUE(got.hrtf) << name;
                ASSERT_EQ(got.blend, 1.0f) << name;
            } else {
                std::vector<f32> left, right;  // filter order: the first sample last
                for (auto t = c.left.rbegin(); t != c.left.rend(); ++t)
                    left.push_back(f32(*t) / 32768.0f);
                for (auto t = c.right.rbegin(); t != c.right.rend(); ++t)
                    right.push_back(f32(*t) / 32768.0f);
                ASSERT_TRUE(engine->GetMixer().SetFilter(engine->GetVoice(0), left.data(), l, right.data(), r));
            }
            const std::vector<i16> out = MixBlocks(*engine, 3);
            for (int f = 0; f < 1323; ++f) {
                const size_t k = size_t(f - 701);
                const int wantLeft = f > 700 && k < l ? c.left[k] / 2 : 0;
                const int wantRight = f > 700 && k < r ? c.right[k] / 2 : 0;
                ASSERT_EQ(out[size_t(2 * f)], wantLeft) << name << " frame " << f;
                ASSERT_EQ(out[size_t(2 * f + 1)], wantRight) << name << " frame " << f;
            }
        }
        FileSystem::SetDataDir(oldDataDir);
    }
}

TEST_F(HighLevelAudioTest, DitherAndFloatSource) {
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(1));
    double sum = 0, lo = 1, hi = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double u = engine->NextDither();
        sum += u;
        lo = u < lo ? u : lo;
        hi = u > hi ? u : hi;
    }
    EXPECT_NEAR(sum / n, 0.5, 0.005);
    EXPECT_GE(lo, 0.0);
    EXPECT_LT(lo, 0.001);
    EXPECT_LT(hi, 1.0);
    EXPECT_GT(hi, 0.999);
    // Silence stays silence (the dither is below half a step); half scale rounds both ways.
    f32 level = 0.0f;
    engine->SetFloatSource(HighLevelAudio::FloatSourceDelegate([&](f32* out, u32 frames) {
        for (u32 i = 0; i < 2 * frames; ++i)
            out[i] = level;
    }));
    for (i16 v : MixBlocks(*engine, 4))
        ASSERT_EQ(v, 0);
    level = 16383.5f / 32767.0f;
    const std::vector<i16> half = MixBlocks(*engine, 20);
    double mean = 0;
    for (i16 v : half) {
        ASSERT_TRUE(v == 16383 || v == 16384) << v;
        mean += v;
    }
    EXPECT_NEAR(mean / double(half.size()), 16383.5, 0.05);
    // A zero-length or empty sample has no loudness.
    RefPtr<Sample> empty(new Sample());
    empty->SetReady();
    EXPECT_EQ(HighLevelAudio::LoudnessAt(empty.Get(), 0.5f), 0.0f);
    EXPECT_EQ(HighLevelAudio::LoudnessAt(nullptr, 0.5f), 0.0f);
}

// Music read from the engine's AudioStream: looped, scaled by the file-music gain (16.16),
// counted as played, held while paused, closed by StopMusic.
TEST_F(HighLevelAudioTest, FileMusicFromTheAudioStream) {
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(1));
    std::vector<int16_t> level(2 * 300);
    for (size_t i = 0; i < level.size(); ++i)
        level[i] = i % 2 ? -8000 : 8000;
    const std::vector<uint8_t> bytes = AudioTestData::Wav16(2, 44100, level);
    RefPtr<MemoryStream> source(new MemoryStream(bytes.data(), i32(bytes.size())));
    ASSERT_TRUE(engine->GetMusicStream().Open(source.Get()));
    engine->SetFileMusicGain(65536 / 4);
    const std::vector<i16> out = MixBlocks(*engine, 2);  // 882 frames from 300: loops
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i % 2 ? -2000 : 2000) << i;
    EXPECT_EQ(engine->GetFramesPlayed(), 882);
    engine->Pause(false);
    for (i16 v : MixBlocks(*engine, 1))
        ASSERT_EQ(v, 0);
    EXPECT_EQ(engine->GetFramesPlayed(), 882);
    engine->Resume();
    engine->StopMusic(0.0f);
    EXPECT_FALSE(engine->GetMusicStream().IsOpen());
    for (i16 v : MixBlocks(*engine, 1))
        ASSERT_EQ(v, 0);
    EXPECT_EQ(engine->GetFramesPlayed(), 0);
}

// File music at 44.1 kHz on a 48 kHz device goes through the polynomial resampler: a 1 kHz
// sine keeps its THD+N below -80 dB (through the linear one it measures about -62 dB).
TEST_F(HighLevelAudioTest, FileMusicConvertedTo48kHzStaysClean) {
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(1));
    std::vector<int16_t> sine(2 * 44100);
    for (size_t i = 0; i < 44100; ++i)
        sine[2 * i] = sine[2 * i + 1] = int16_t(std::lround(16000.0 * std::sin(2.0 * M_PI * 1000.0 * f64(i) / 44100.0)));
    const std::vector<uint8_t> bytes = AudioTestData::Wav16(2, 44100, sine);
    RefPtr<MemoryStream> source(new MemoryStream(bytes.data(), i32(bytes.size())));
    ASSERT_TRUE(engine->GetMusicStream().Open(source.Get()));
    const std::vector<i16> out = MixBlocks(*engine, 50, 480, 48000);
    std::vector<f32> left(out.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = f32(out[2 * i]);
    EXPECT_LT(SignalMeasures::ThdN(left, 1000.0, 48000), -80.0);
}

// Music files, played as the music or as streams by name or from a stream, convert with
// the polynomial resampler too: 44.1 kHz sines on a 48 kHz engine keep THD+N below -75 dB
// at 1 kHz and -60 dB at 10 kHz (through the linear one they measure about -62 and -20 dB).
TEST_F(HighLevelAudioTest, StreamedMusicConvertedTo48kHzStaysClean) {
    const struct Tone {
        f64 freq, bound;
    } tones[] = {{1000.0, -75.0}, {10000.0, -60.0}};
    const char* routes[] = {"PlayMusic", "PlayStream by name", "PlayStream from a stream"};
    TempDir dir;
    const String path((dir / "music.wav").c_str());
    for (const Tone& t : tones) {
        std::vector<int16_t> sine(2 * 44100);
        for (size_t i = 0; i < 44100; ++i)
            sine[2 * i] = sine[2 * i + 1] =
                int16_t(std::lround(16000.0 * std::sin(2.0 * M_PI * t.freq * f64(i) / 44100.0)));
        const std::vector<uint8_t> bytes = AudioTestData::Wav16(2, 44100, sine);
        TestFiles::WriteFileBytes(dir / "music.wav", bytes);
        for (i32 route = 0; route < 3; ++route) {
            const std::string name = std::string(routes[route]) + " at " + std::to_string(int(t.freq)) + " Hz";
            RefPtr<HighLevelAudio> engine(new HighLevelAudio(1));
            engine->SetOutputRate(48000);
            // Each starts with a second decoded, more than is mixed here.
            RefPtr<MemoryStream> source(new MemoryStream(bytes.data(), i32(bytes.size())));
            const u32 none = MusicStreaming::kInvalidHandle;
            const bool started = route == 0   ? engine->PlayMusic(path, false, 0.0f)
                                 : route == 1 ? engine->PlayStream(path, false, 0, 0.0f, 1.0f) != none
                                              : engine->PlayStream(source.Get(), false, 0, 0.0f, 1.0f) != none;
            ASSERT_TRUE(started) << name;
            const std::vector<i16> out = MixBlocks(*engine, 50, 480, 48000);
            std::vector<f32> left(out.size() / 2);
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = f32(out[2 * i]);
            EXPECT_LT(SignalMeasures::ThdN(left, t.freq, 48000), t.bound) << name;
        }
    }
}

using AudioTestLog::g_lines;
using AudioTestLog::Take;

// DumpStatistics lists the loaded samples by name, then the total.
TEST_F(HighLevelAudioTest, StatisticsAreSortedByName) {
    std::vector<std::string>& lines = g_lines;
    lines.clear();
    LogCallback take;
    take = &Take;
    ASSERT_TRUE(Log::Get()->AddCallback(take));
    RefPtr<HighLevelAudio> engine(new HighLevelAudio(1));
    for (const char* name : {"zeta", "alpha", "mid", "beta"})
        engine->LoadSound(name, WavStream(Click(100)).Get());
    engine->WaitForLoads();
    engine->DumpStatistics();
    Log::Get()->RemoveCallback(take);
    std::vector<std::string> names;
    for (const std::string& l : lines) {
        const size_t at = l.find(" name: ");
        if (l.rfind("sample size=", 0) == 0 && at != std::string::npos)
            names.push_back(l.substr(at + 7));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "mid", "zeta"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("total: 4 samples", 0), 0u) << lines.back();
}

}  // namespace
