/*
 * Exercises MusicStreaming as its callers, its mixer and its producer see it. Callers start, pause
 * and stop streams by handle, Mix pulls 16-bit frames out, and StreamingThreadWork refills what
 * was consumed and frees finished slots. The sources are WAV images whose samples are known
 * functions of their index, so lost, repeated or foreign frames show up as wrong numbers. The
 * first tests do much of the producing by hand, while later ones run real threads against each
 * other. The last test is separate and checks the order of start-up slots.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/Playback/MusicStreaming.h"
#include "Core/Log.h"
#include "Core/StaticInit.h"
#include "Core/Thread.h"
#include "IO/MemoryStream.h"
#include "tests/Audio/AudioTestData.h"
#include "tests/Audio/AudioTestLog.h"

namespace {

using AudioTestLog::g_lines;
using AudioTestLog::Take;

// Audio is up before a test body builds its MusicStreaming, and goes down in TearDown, after that
// local object has been destroyed.
class MusicStreamingTest : public testing::Test {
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

    // A mono WAV stream whose sample i is f(i).
    template <class F>
    static RefPtr<MemoryStream> Wav(u32 rate, i32 frames, F f) {
        std::vector<int16_t> s;
        for (i32 i = 0; i < frames; ++i)
            s.push_back(int16_t(f(i)));
        // The returned stream views these bytes, so they are kept in a static list that outlives
        // the test body. Growing the outer vector moves the inner ones without moving their heap
        // buffers, so earlier streams stay valid. The list has no lock: build streams before
        // starting threads that would use it.
        m_bytes.push_back(AudioTestData::Wav16(1, rate, s));
        const std::vector<uint8_t>& b = m_bytes.back();
        return RefPtr<MemoryStream>(new MemoryStream(b.data(), i32(b.size())));
    }
    // Counts exact matches, so a message logged twice can be told from one logged once.
    i32 Count(const std::string& line) {
        i32 n = 0;
        for (const std::string& l : g_lines)
            n += l == line;
        return n;
    }

    static inline std::vector<std::vector<uint8_t>> m_bytes;
    LogCallback m_callback;
};

TEST_F(MusicStreamingTest, StreamsEveryFrameInOrder) {
    // 32,800 Hz: 129 quanta a second, a ring of 256.
    for (i32 rate : {44100, 32800, 4100}) {
        MusicStreaming music;
        ASSERT_TRUE(music.SetRate(rate));
        // Runs from -10000 to 9999, which fits 16 bits, and neighbouring frames differ, so a
        // skipped or repeated block is noticed.
        auto ramp = [](i32 i) { return i % 20000 - 10000; };
        // Three seconds of source for two seconds of reading, so the end of the data plays no part
        // here.
        RefPtr<MemoryStream> src = Wav(u32(rate), 3 * rate, ramp);
        u32 h = music.Start(src.Get(), String(), 1, false, 0, 0.0f, 0.75f);
        ASSERT_NE(h, MusicStreaming::kInvalidHandle);
        std::vector<i16> out(1000);
        i32 at = 0;
        f32 volume = 0;
        // Starts non-zero so that the 0 expected after the loop proves that Mix wrote it.
        u32 flags = 1;
        while (at < 2 * rate) {
            i32 n = music.Mix(h, out.data(), 333, &volume, &flags);
            for (i32 i = 0; i < n; ++i)
                ASSERT_EQ(out[i], ramp(at + i)) << rate << " " << at + i;
            at += n;
            // A short count means the mixer has caught up with the producer. Producing here saves
            // waiting for the background thread.
            if (n < 333)
                music.StreamingThreadWork();
        }
        // Mix reports the volume beside the samples and does not apply it: the frames above
        // matched the ramp exactly although the stream was started at 0.75.
        EXPECT_EQ(volume, 0.75f);
        EXPECT_EQ(flags, 0u);
    }
}

TEST_F(MusicStreamingTest, StaleHandlesAreRejected) {
    MusicStreaming music;
    RefPtr<MemoryStream> a = Wav(44100, 1000, [](i32) { return 1; });
    RefPtr<MemoryStream> b = Wav(44100, 1000, [](i32) { return 2; });
    u32 old = music.Start(a.Get(), String(), 1, true, 0, 0.0f, 1.0f);
    ASSERT_TRUE(music.Stop(old, 0.0f));
    u32 fresh = music.Start(b.Get(), String(), 1, true, 0, 0.0f, 1.0f);
    // The bits under kHandleMask pick the slot and the remaining bits tell its successive users
    // apart. The second stream gets the freed slot, yet the first handle no longer reaches it.
    EXPECT_EQ(old & MusicStreaming::kHandleMask, fresh & MusicStreaming::kHandleMask);
    EXPECT_NE(old, fresh);
    i16 out[16];
    f32 volume = 1;
    EXPECT_FALSE(music.IsValid(old));
    EXPECT_FALSE(music.Stop(old, 0.0f));
    EXPECT_FALSE(music.SetVolume(old, 0.5f));
    EXPECT_FALSE(music.SetStreamFlags(old, 3));
    EXPECT_FALSE(music.Resume(old));
    EXPECT_EQ(music.GetPlayTime(old, 0.1f, 0.1f), -1.0f);
    EXPECT_EQ(music.Mix(old, out, 16, &volume, nullptr), 0);
    EXPECT_EQ(volume, 0.0f);
    // Mix tells bad handles apart: the stale one above gave 0 frames and cleared the volume, while
    // this value gives -1.
    EXPECT_EQ(music.Mix(0x00FFFFF0u, out, 16, &volume, nullptr), -1);
    EXPECT_EQ(music.Mix(fresh, out, 16, &volume, nullptr), 16);
    EXPECT_EQ(out[15], 2);
}

TEST_F(MusicStreamingTest, FadeOutRampsAndRemoves) {
    MusicStreaming music;
    RefPtr<MemoryStream> src = Wav(44100, 44100, [](i32) { return 10000; });
    u32 h = music.Start(src.Get(), String(), 1, true, 0, 0.0f, 1.0f);
    // Half a second is 22050 frames at 44100 Hz. Unlike the volume, the fade is applied to the
    // samples: frame 50 is 10000 * (1 - 50 / 22050), about 9977.
    ASSERT_TRUE(music.Stop(h, 0.5f));
    std::vector<i16> out(100);
    ASSERT_EQ(music.Mix(h, out.data(), 100, nullptr, nullptr), 100);
    for (i32 i = 0; i < 100; ++i)
        EXPECT_NEAR(out[i], 10000.0 * (1.0 - i / 22050.0), 0.6) << i;
    std::vector<i16> rest(22050);
    // The fade moves on only as frames are mixed, and a work pass then frees the slot, so both are
    // called in turn. The limit of 10 ends the loop if the stream stays alive.
    for (i32 i = 0; i < 10 && music.IsValid(h); ++i) {
        music.Mix(h, rest.data(), 22050, nullptr, nullptr);
        music.StreamingThreadWork();
    }
    EXPECT_FALSE(music.IsValid(h));
    // A paused stream stops at once, whatever the fade.
    RefPtr<MemoryStream> again = Wav(44100, 1000, [](i32) { return 5; });
    u32 p = music.Start(again.Get(), String(), 1, true, 0, 0.0f, 1.0f);
    ASSERT_TRUE(music.Pause(p));
    EXPECT_EQ(music.Mix(p, out.data(), 10, nullptr, nullptr), 0);
    // A paused stream yields no frames, so a two-second fade could not advance and the slot would
    // stay taken.
    ASSERT_TRUE(music.Stop(p, 2.0f));
    EXPECT_FALSE(music.IsValid(p));
    // Paused after its fade-out began: it goes then, instead of holding its slot.
    RefPtr<MemoryStream> third = Wav(44100, 1000, [](i32) { return 5; });
    u32 q = music.Start(third.Get(), String(), 1, true, 0, 0.0f, 1.0f);
    ASSERT_TRUE(music.Stop(q, 2.0f));
    EXPECT_EQ(music.Mix(q, out.data(), 10, nullptr, nullptr), 10);
    ASSERT_TRUE(music.Pause(q));
    EXPECT_FALSE(music.IsValid(q));
}

TEST_F(MusicStreamingTest, FadeInAndPlayTime) {
    MusicStreaming music;
    RefPtr<MemoryStream> src = Wav(44100, 44100, [](i32) { return 20000; });
    // The fade-in lasts one second, or 44100 frames, so frame 0 is silent and frame 440 has
    // reached about 199.5 of 20000.
    u32 h = music.Start(src.Get(), String(), 1, true, 0, 1.0f, 1.0f);
    std::vector<i16> out(441);
    ASSERT_EQ(music.Mix(h, out.data(), 441, nullptr, nullptr), 441);
    EXPECT_EQ(out[0], 0);
    EXPECT_NEAR(out[440], 20000.0 * 440 / 44100, 1.0);
    // 441 frames = 10 ms played, 5 ms of latency: after one latency period a quarter of
    // the gap from 0 remains.
    EXPECT_NEAR(music.GetPlayTime(h, 0.005f, 0.005f), 0.005 * 0.75, 1e-6);
    // Were the smoothing still running, the same query would close three quarters of the remaining
    // gap and return 0.0046875 instead of 0.00375.
    ASSERT_TRUE(music.Pause(h));
    EXPECT_NEAR(music.GetPlayTime(h, 0.005f, 0.005f), 0.005 * 0.75, 1e-6) << "paused: held";
}

TEST_F(MusicStreamingTest, UnreadableSourcesAreLoggedOnce) {
    MusicStreaming music;
    EXPECT_EQ(music.Start(nullptr, String("no/such/music.kwl"), 2, false, 0, 0.0f, 1.0f),
              MusicStreaming::kInvalidHandle);
    EXPECT_EQ(Count("couldn't start streaming no/such/music.kwl"), 1);
    // With prefill, Start itself finds that the file can't be opened and returns no handle.
    // Without it the handle comes first, and turns invalid once the streaming thread has failed to
    // open the file.
    music.SetPrefill(false);
    u32 h = music.Start(nullptr, String("no/such/other.kwl"), 2, false, 0, 0.0f, 1.0f);
    ASSERT_NE(h, MusicStreaming::kInvalidHandle);
    for (i32 i = 0; i < 1000 && music.IsValid(h); ++i)
        Thread::Sleep(1);
    EXPECT_FALSE(music.IsValid(h));
    // One more pass after the failure must not log the message a second time.
    music.StreamingThreadWork();
    EXPECT_EQ(Count("couldn't start streaming no/such/other.kwl"), 1);
    EXPECT_EQ(music.Start(nullptr, String(), 0, false, 0, 0.0f, 1.0f), MusicStreaming::kInvalidHandle);
    EXPECT_FALSE(music.SetRate(0));
}

// A stream started by name without prefill is opened by the streaming thread while the
// mixing thread already asks it for frames.
TEST_F(MusicStreamingTest, StreamsOpenedByTheStreamingThreadMixWhileOpening) {
    RefPtr<MemoryStream> wav = Wav(22050, 3000, [](i32 i) { return i; });
    char path[] = "/tmp/tessaro-music-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, wav->GetData(), size_t(wav->Size())), ssize_t(wav->Size()));
    // Closed before the first Start, so the whole file is in place when it is opened by name.
    close(fd);
    MusicStreaming music;
    music.SetPrefill(false);
    for (i32 round = 0; round < 20; ++round) {
        const u32 h = music.Start(nullptr, String(path), 1, false, 0, 0.0f, 1.0f);
        ASSERT_NE(h, MusicStreaming::kInvalidHandle);
        std::atomic<bool> stop{false};
        std::atomic<i64> mixed{0};
        std::thread mixing([&] {
            std::vector<i16> out(256);
            while (!stop.load())
                mixed += music.Mix(h, out.data(), 256, nullptr, nullptr);
        });
        // Waits until the first frames arrive, for about 200 ms at least if none do. No count is
        // asserted: the round is about opening and mixing at the same time.
        for (i32 i = 0; i < 200 && mixed.load() == 0; ++i)
            Thread::Sleep(1);
        stop = true;
        // The thread refers to locals of this round, so it must be joined before they go out of
        // scope.
        mixing.join();
        music.Stop(h, 0.0f);
    }
    unlink(path);
}

// Threads start, change and stop streams while a mixing thread consumes them and the
// streaming thread produces. Each caller's streams carry a shape of their own sign (the
// first 0 ... 2999, the second 0 ... -2999), so every mixed frame must keep its handle's
// sign and range, with its two channels equal: a stale handle that reached another
// caller's stream, or a torn quantum, shows. Once stopped, every stream is freed.
TEST_F(MusicStreamingTest, StressAgainstTheMixingAndStreamingThreads) {
    constexpr i32 kRounds = 60;
    MusicStreaming music;
    std::atomic<bool> stop{false};
    // Every handle a caller got, mixed on and on: stopped streams fade out only while mixed.
    std::atomic<u32> handles[2][kRounds];
    // Filled before the mixing thread starts, so rounds that have not begun hand Mix an invalid
    // handle.
    for (auto& caller : handles)
        for (auto& h : caller)
            h = MusicStreaming::kInvalidHandle;
    std::atomic<i32> wrongFrames{0}, soundFrames{0}, refusedStarts{0};
    std::thread mixing([&] {
        std::vector<i16> out(2 * 512);
        while (!stop.load()) {
            for (i32 t = 0; t < 2; ++t) {
                for (i32 round = 0; round < kRounds; ++round) {
                    const i32 n = music.Mix(handles[t][round].load(), out.data(), 512, nullptr, nullptr);
                    const i32 sign = t == 0 ? 1 : -1;
                    // A refused handle gives 0 or -1, and the loop body is then skipped.
                    for (i32 f = 0; f < n; ++f) {
                        // Multiplying by the sign folds both shapes into 0 to 2999. If a handle of
                        // the second caller reached the first caller's 1200, it would become -1200
                        // and count as wrong. Fades scale towards 0 and keep the sign, so they
                        // pass.
                        const i32 l = out[size_t(2 * f)] * sign, r = out[size_t(2 * f + 1)] * sign;
                        wrongFrames += l != r || l < 0 || l > 2999;
                        // Silence passes the check above, so frames with sound are counted to show
                        // that something was really tested.
                        soundFrames += l > 0;
                    }
                }
            }
        }
    });
    // Built before the threads start: the streams view these bytes.
    RefPtr<MemoryStream> shapes[2] = {Wav(22050, 3000, [](i32 i) { return i; }),
                                      Wav(22050, 3000, [](i32 i) { return -i; })};
    std::vector<std::thread> callers;
    for (i32 t = 0; t < 2; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        callers.emplace_back([&, t] {
            const u8* bytes = shapes[t]->GetData();
            const i32 size = i32(shapes[t]->Size());
            for (i32 round = 0; round < kRounds; ++round) {
                // Each round has a reader of its own over the shared bytes, so no two streams
                // share a read position.
                RefPtr<MemoryStream> src(new MemoryStream(bytes, size));
                u32 h = music.Start(src.Get(), String(), 2, round % 2 == 0, 0, 0.01f, 0.5f);
                refusedStarts += h == MusicStreaming::kInvalidHandle;
                handles[t][round] = h;
                music.SetVolume(h, 0.25f);
                music.GetPlayTime(h, 0.05f, 0.01f);
                if (round % 3 == 0)
                    music.Pause(h), music.Resume(h);
                Thread::Sleep(1);
                // Every fourth round stops at once. The others fade for 0.001 s, about 44 frames
                // at 44100 Hz, so a single Mix of 512 frames can finish the fade.
                music.Stop(h, round % 4 == 0 ? 0.0f : 0.001f);
            }
        });
    }
    for (std::thread& c : callers)
        c.join();
    // The fades end on the mixing side; the streaming thread then frees their slots.
    for (i32 i = 0; i < 5000 && music.LiveStreams() > 0; ++i)
        Thread::Sleep(1);
    // Set only after the wait above: without a mixer the last fades would not end and LiveStreams
    // would not reach 0.
    stop = true;
    mixing.join();
    EXPECT_EQ(refusedStarts.load(), 0);
    EXPECT_EQ(wrongFrames.load(), 0);
    EXPECT_GT(soundFrames.load(), 0);
    EXPECT_EQ(music.LiveStreams(), 0);
    for (auto& caller : handles)
        for (auto& h : caller)
            EXPECT_FALSE(music.IsValid(h.load())) << h.load();
}

TEST(AudioStartupTest, AudioSlotsRunInOrder) {
    u8 trace[64];
    i32 n = StaticInit::Trace(trace, 64);
    std::vector<u32> slots(trace, trace + n);
    // Keeps the slots between the first and the last audio constant, so a foreign slot within that
    // range would fail the comparison too.
    std::vector<u32> audio;
    for (u32 s : slots)
        if (s >= StaticInit::kMixSourcePool && s <= StaticInit::kAlsaDeviceVariable)
            audio.push_back(s);
    EXPECT_EQ(audio, (std::vector<u32>{StaticInit::kMixSourcePool, StaticInit::kAudioLagVariable,
                                       StaticInit::kAlsaDeviceVariable}));
    // Strictly rising, so no slot may run twice either.
    for (i32 i = 1; i < n; ++i)
        EXPECT_LT(slots[i - 1], slots[i]);
}

}  // namespace
