/*
 * Tests playback devices from the common mix pass up to real ALSA output. A numbered ramp serves
 * as the signal, first through MixCallback called by hand, then through devices that run their own
 * thread. For ALSA a private configuration sends the sound to a file, which a Python script
 * compares with the ramp. The error branches of the write loop are driven separately, one
 * WriteRound at a time, by replacing the PCM calls with scripted results.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/Playback/AlsaPlayback.h"
#include "Audio/Playback/NullPlayback.h"
#include "Audio/Playback/PlaybackDevice.h"
#include "Core/Thread.h"

namespace {

// Counts the frames the mix delegate was asked for and fills them with a ramp whose right
// channel is the left one negated, so gaps, repeats and swapped channels show.
struct Source {
    // Atomic because a device thread adds to the counters while the test polls them.
    std::atomic<u64> frames{0};
    std::atomic<u32> calls{0};
    void Mix(i16* out, u32 n, PlaybackDeviceInfo* info) {
        // fetch_add returns the count before this call, which is the ramp index of the first frame
        // wanted now.
        u64 at = frames.fetch_add(n);
        calls.fetch_add(1);
        for (u32 f = 0; f < n; ++f) {
            // Values run from 1 to 30000 and are never 0, so a zero in the output means silence,
            // and the negated value fits 16 bits as well.
            i16 v = i16(((at + f) % 30000) + 1);
            out[u64(f) * u32(info->channels)] = v;
            if (info->channels > 1)
                out[u64(f) * u32(info->channels) + 1] = i16(-v);
        }
    }
};

class PlaybackDeviceTest : public testing::Test {
protected:
    void SetUp() override { Audio::Init(); }
    void TearDown() override { Audio::Shutdown(); }

    // A device whose info is set by hand, for the mix pass alone.
    struct Bare : PlaybackDevice {
        // Fills in by hand the rate and channel count that MixCallback is given, without running
        // the Init of a real device.
        Bare() { m_info.SetRate(44100), m_info.channels = 2; }
        PlaybackDeviceInfo* Info() { return &m_info; }
    };
};

TEST_F(PlaybackDeviceTest, PassesSwapAndSilence) {
    RefPtr<Bare> d(new Bare());
    Source src;
    // The filler 99 tells silence that was written from a buffer that was left alone.
    std::vector<i16> out(2 * 64, 99);
    d->MixCallback(out.data(), 64, d->Info());
    EXPECT_EQ(out[5], 0) << "silence until a delegate is installed";
    d->SetMixCallback(PlaybackDevice::MixDelegate([&](i16* o, u32 n, PlaybackDeviceInfo* i) { src.Mix(o, n, i); }));
    d->SetSwapChannels(true);
    d->MixCallback(out.data(), 64, d->Info());
    // The first ramp frame is (1, -1), so swapped it reads (-1, 1).
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 1);
    d->SetMixPasses(0);
    std::fill(out.begin(), out.end(), 99);
    d->MixCallback(out.data(), 64, d->Info());
    EXPECT_EQ(out[0], 99) << "no pass leaves the buffer";
    d->SetMixPasses(1);
    // Installing an empty delegate brings back the silence from before the first one.
    d->SetMixCallback(PlaybackDevice::MixDelegate());
    d->MixCallback(out.data(), 64, d->Info());
    EXPECT_EQ(out[0], 0);
}

TEST_F(PlaybackDeviceTest, SpeedClampFloorAndSteadyResampling) {
    RefPtr<Bare> d(new Bare());
    Source src;
    d->SetMixCallback(PlaybackDevice::MixDelegate([&](i16* o, u32 n, PlaybackDeviceInfo* i) { src.Mix(o, n, i); }));
    d->SetPlaybackSpeed(1.5f);
    // Speeds above 1 are cut to 1, so playback can be slowed but not sped up.
    EXPECT_EQ(d->GetPlaybackSpeed(), 1.0f);
    d->SetPlaybackSpeed(0.5f);
    std::vector<i16> out(2 * 512);
    for (i32 i = 0; i < 8; ++i)
        d->MixCallback(out.data(), 512, d->Info());
    // 4096 output frames take about 8192 source frames. The tolerance of 0.01 allows some 40
    // frames for what the resampler holds back or rounds.
    EXPECT_NEAR(f64(src.frames.load()) / (8 * 512), 2.0, 0.01) << "about twice the frames";
    // A constant source stays constant across block boundaries (no history lost).
    d->SetMixCallback(PlaybackDevice::MixDelegate([](i16* o, u32 n, PlaybackDeviceInfo* i) {
        for (u32 k = 0; k < n * u32(i->channels); ++k)
            o[k] = 1000;
    }));
    d->SetPlaybackSpeed(0.7f);
    // This block is not checked, because it may still blend in ramp samples left from the previous
    // delegate.
    d->MixCallback(out.data(), 512, d->Info());
    for (i32 b = 0; b < 4; ++b) {
        d->MixCallback(out.data(), 512, d->Info());
        for (i16 v : out)
            ASSERT_EQ(v, 1000) << b;
    }
    // Below the floor, 0 and NaN: silence, and the delegate is not asked.
    for (f32 speed : {0.0f, 0.01f, 0.0f / 0.0f}) {
        src.calls = 0;
        // The constant delegate is still installed on the first pass. Without this line the call
        // count would stay 0 whether or not the delegate was asked.
        d->SetMixCallback(PlaybackDevice::MixDelegate([&](i16* o, u32 n, PlaybackDeviceInfo* i) { src.Mix(o, n, i); }));
        d->SetPlaybackSpeed(speed);
        std::fill(out.begin(), out.end(), 5);
        d->MixCallback(out.data(), 512, d->Info());
        EXPECT_EQ(src.calls.load(), 0u) << speed;
        EXPECT_EQ(out[100], 0) << speed;
    }
}

TEST_F(PlaybackDeviceTest, NullPlaybackRunsAndStops) {
    RefPtr<NullPlayback> d(new NullPlayback());
    EXPECT_FALSE(d->Init(0, 2, 0.1f));
    // Out-of-range requests are adjusted, not refused: 6 channels become 2 and 0.001 s becomes
    // 0.01 s, which is 441 frames at 44100 Hz. A rate of 0 is refused above.
    ASSERT_TRUE(d->Init(44100, 6, 0.001f));
    PlaybackDeviceInfo info = d->GetDeviceInfo();
    EXPECT_EQ(info.channels, 2);
    EXPECT_FLOAT_EQ(info.blockSeconds, 0.01f);
    EXPECT_EQ(d->GetBlockFrames(), 441);
    EXPECT_EQ(d->GetBlockMilliseconds(), 10);
    EXPECT_EQ(info.subBlockA, 128);
    EXPECT_EQ(info.subBlockB, 16);
    Source src;
    d->SetMixCallback(PlaybackDevice::MixDelegate([&](i16* o, u32 n, PlaybackDeviceInfo* i) { src.Mix(o, n, i); }));
    while (src.calls.load() < 3)
        Thread::Sleep(1);
    // Every call asks for a whole block and adds it in one step, so the total is a multiple of 441
    // at whatever moment it is read.
    EXPECT_EQ(src.frames.load() % 441, 0u);
    // A long block does not hold shut-down up.
    ASSERT_TRUE(d->Init(8000, 1, 30.0f));
    EXPECT_TRUE(d->Shutdown());
}

// ALSA against a configuration of the test's own: a file PCM over a null PCM, not paced.
class AlsaPlaybackTest : public PlaybackDeviceTest {
protected:
    void SetUp() override {
        PlaybackDeviceTest::SetUp();
        char dir[] = "/tmp/alsatestXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_raw = m_dir + "/out.raw";
        m_config = m_dir + "/asound.conf";
        FILE* f = fopen(m_config.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The exclamation mark makes ALSA replace an existing default definition instead of
        // merging with it. The file PCM writes the raw samples out and passes them on to the null
        // PCM.
        fprintf(f, "pcm.null { type null }\npcm.!default { type file slave.pcm \"null\" file \"%s\" format \"raw\" }\n",
                m_raw.c_str());
        fclose(f);
        // Set before a test creates its device, since ALSA looks for this variable when it loads
        // its configuration.
        setenv("ALSA_CONFIG_PATH", m_config.c_str(), 1);
    }
    void TearDown() override {
        // Unset again so that later tests don't look for a configuration in a deleted folder.
        unsetenv("ALSA_CONFIG_PATH");
        std::string cmd = "rm -rf " + m_dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
        PlaybackDeviceTest::TearDown();
    }

    std::string m_dir, m_raw, m_config;
};

TEST_F(AlsaPlaybackTest, CapturedStreamIsWhole) {
    RefPtr<PlaybackDevice> device;
    PlaybackDevice* d = CreatePlaybackDevice(device);
    ASSERT_EQ(d->GetDeviceInfo().name.CStr()[0], '\0');
    ASSERT_TRUE(d->IsOk());
    // The cast relies on the factory having picked ALSA, which the configuration from SetUp makes
    // possible by providing a default PCM.
    AlsaPlayback* alsa = static_cast<AlsaPlayback*>(d);
    EXPECT_FALSE(alsa->Init(44100, 3, 0.01f));
    EXPECT_FALSE(alsa->Init(0, 2, 0.01f));
    EXPECT_FALSE(alsa->Init(44100, 2, -1.0f));
    Source src;
    d->SetMixCallback(PlaybackDevice::MixDelegate([&](i16* o, u32 n, PlaybackDeviceInfo* i) { src.Mix(o, n, i); }));
    ASSERT_TRUE(alsa->Init(44100, 2, 0.01f));
    EXPECT_EQ(d->GetDeviceInfo().name.CStr(), std::string("AlsaPlayback"));
    EXPECT_GT(alsa->GetPeriodFrames(), 0);
    while (src.frames.load() < 100000)
        Thread::Sleep(1);
    // Stopping comes before the count is read, so no later call can raise it.
    EXPECT_TRUE(alsa->Shutdown());
    const u64 mixed = src.frames.load();
    // Drops the device before the script runs, so that its capture file is complete by then.
    device = nullptr;
    // numpy: after the first period of silence the ramp runs on without a gap, repeat or
    // swap; at least most of what was mixed reached the file.
    std::string cmd = "/usr/bin/python3 -c \"import numpy as np, sys\n"
                      "a = np.fromfile('" + m_raw + "', '<i2').reshape(-1, 2)\n"
                      "nz = np.flatnonzero(a[:, 0])\n"
                      "a = a[nz[0]:]\n"
                      "exp = (np.arange(len(a)) % 30000) + 1\n"
                      "ok = np.array_equal(a[:, 0], exp) and np.array_equal(a[:, 1], -exp) and len(a) >= " +
                      std::to_string(mixed / 2) + "\n"
                      "print('captured', len(a), 'frames')\n"
                      "sys.exit(0 if ok else 1)\"";
    // The ramp has no zeros, so the first non-zero left sample must be its frame 0, and 1, 2, 3
    // and so on are expected from there. Half of the mixed frames are enough, as those still
    // queued at the stop may not reach the file.
    EXPECT_EQ(system(cmd.c_str()), 0) << "mixed " << mixed;
}

TEST_F(AlsaPlaybackTest, FallsBackToTheSilentDevice) {
    // Opening for writing empties the configuration, which leaves ALSA without a default PCM to
    // open.
    FILE* f = fopen(m_config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    RefPtr<PlaybackDevice> device;
    PlaybackDevice* d = CreatePlaybackDevice(device);
    // The factory stores the device in the caller's RefPtr, and the plain pointer it returns is
    // the same object.
    EXPECT_EQ(device.Get(), d);
    ASSERT_TRUE(d->IsOk());
    EXPECT_TRUE(d->Init(44100, 2, 0.02f));
    EXPECT_EQ(d->GetDeviceInfo().name.CStr(), std::string("NullPlayback"));
}

// The write loop's recovery branches, through stand-in PCM calls.
struct Fake {
    static std::vector<long> avails, writes;
    static u32 recovers, prepares, resumes;
    // Hands out the scripted results in order, then the default: an empty script means no room for
    // Avail and a full write for Writei.
    static long Next(std::vector<long>& v, long otherwise) {
        if (v.empty())
            return otherwise;
        long r = v.front();
        v.erase(v.begin());
        return r;
    }
    static long Avail(void*) { return Next(avails, 0); }
    static long Writei(void*, const void*, unsigned long n) { return Next(writes, long(n)); }
    static int Recover(void*, int, int) { return ++recovers, 0; }
    static int Prepare(void*) { return ++prepares, 0; }
    // The first call asks to be tried again and the second succeeds, so one suspend costs two
    // resumes.
    static int Resume(void*) { return ++resumes, resumes == 1 ? -EAGAIN : 0; }
    static int Drop(void*) { return 0; }
};
std::vector<long> Fake::avails, Fake::writes;
u32 Fake::recovers, Fake::prepares, Fake::resumes;

TEST_F(AlsaPlaybackTest, WriteLoopRecovers) {
    RefPtr<AlsaPlayback> d(new AlsaPlayback());
    ASSERT_TRUE(d->IsOk());
    ASSERT_TRUE(d->Init(8000, 1, 0.01f));
    // Init sets the period size, and Shutdown ends the device's own writing, so the rounds below
    // are the only users of the scripted calls.
    ASSERT_TRUE(d->Shutdown());
    const long n = d->GetPeriodFrames();
    d->SetCalls({&Fake::Avail, &Fake::Writei, &Fake::Recover, &Fake::Prepare, &Fake::Resume, &Fake::Drop});
    // This thread is not started: WriteRound takes one as its argument, and the round runs on the
    // test's own thread.
    RefPtr<Thread> thread(new Thread());
    struct Case {
        std::vector<long> avails, writes;
        u32 recovers, prepares, resumes;
    } cases[] = {
        {{0}, {}, 0, 0, 0},                           // nothing to do
        {{-EIO}, {}, 1, 0, 0},                        // a failed avail is recovered
        {{n - 1}, {}, 0, 0, 0},                       // less than a period: wait
        {{-EPIPE, 0}, {}, 0, 0, 0},                   // an underrun counts as room
        {{n, 0}, {-EAGAIN, -EAGAIN, n}, 0, 0, 0},     // retried
        {{n, 0}, {-ESTRPIPE, n}, 0, 0, 2},            // suspended: resumed (after EAGAIN)
        {{n, 0}, {-EIO, n}, 1, 0, 0},                 // other errors: recovered
        {{n, 0}, {-EPIPE}, 0, 1, 0},                  // underrun on write: prepared
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        Fake::avails = cases[i].avails;
        Fake::writes = cases[i].writes;
        // The counters are static and carry over between cases. Resume also depends on its counter
        // starting at 0 to fail the first time.
        Fake::recovers = Fake::prepares = Fake::resumes = 0;
        d->WriteRound(thread.Get());
        EXPECT_EQ(Fake::recovers, cases[i].recovers) << i;
        EXPECT_EQ(Fake::prepares, cases[i].prepares) << i;
        EXPECT_EQ(Fake::resumes, cases[i].resumes) << i;
        // Leftover results would mean that the loop gave up early. With room for one period and
        // the script -EAGAIN, -EAGAIN, n, it has to write three times before the next Avail
        // returns 0.
        EXPECT_TRUE(Fake::writes.empty()) << i;
    }
}

}  // namespace
