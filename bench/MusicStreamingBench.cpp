/*
 * Encodes four seconds of stereo sine into an in-memory Kwl file and plays it as eight looping
 * streams of MusicStreaming in two ways. One calls StreamingThreadWork directly and times it after
 * Mix has drained the streams; the other lets a NullPlayback device pull blocks through a callback
 * and counts the short ones. Start returns the handles that Mix is later given.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/KwlFile.h"
#include "Audio/Playback/MusicStreaming.h"
#include "Audio/Playback/NullPlayback.h"
#include "Core/JobSystem.h"
#include "Core/Thread.h"
#include "IO/MemoryStream.h"

// Music streaming with 8 Kwl streams (44.1 kHz stereo, looping): the streaming thread's
// round time when every round refills a second of each stream (2 decoding cores: the
// round on one, the consumer on another), and underruns over 60 s of the silent device
// pulling the 8 streams in 10 ms blocks.

namespace {

std::vector<u8> KwlBytes() {
    const u32 rate = 44100;
    std::vector<i16> s(size_t(rate) * 2 * 4);
    for (size_t i = 0; i < s.size() / 2; ++i) {
        s[2 * i] = i16(8000 * std::sin(0.031 * f64(i)));
        s[2 * i + 1] = i16(8000 * std::sin(0.017 * f64(i)));
    }
    RefPtr<MemoryStream> out(new MemoryStream());
    RefPtr<KwlFile> kwl(new KwlFile());
    // The chain runs the three steps in order and stops at the first failure, which gives an empty
    // vector. WriteSamples is given frames, so the value count is halved.
    if (!kwl->BeginWrite(out.Get(), 2, rate, 2, 8, 256, 0.0f) || !kwl->WriteSamples(s.data(), i32(s.size() / 2)) ||
        !kwl->FinishWrite())
        return {};
    return std::vector<u8>(out->GetData(), out->GetData() + out->Size());
}

void BM_StreamingRound(benchmark::State& state) {
    Audio::Init();
    std::vector<u8> bytes = KwlBytes();
    {
        // The inner block destroys music before Audio::Shutdown runs.
        MusicStreaming music;
        std::vector<u32> handles;
        for (i32 i = 0; i < 8; ++i) {
            RefPtr<MemoryStream> src(new MemoryStream(bytes.data(), i32(bytes.size())));
            handles.push_back(music.Start(src.Get(), String(), 2, true, 0, 0.0f, 1.0f));
        }
        std::vector<i16> out(2 * 44100);
        for (auto _ : state) {
            // Draining is kept out of the timing: each stream is asked for 44100 frames, one
            // second, so that the timed round has that much to replace.
            state.PauseTiming();
            for (u32 h : handles)
                music.Mix(h, out.data(), 44100, nullptr, nullptr);
            state.ResumeTiming();
            music.StreamingThreadWork();
        }
        state.counters["ms_per_round"] = benchmark::Counter(1e3, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
    }
    Audio::Shutdown();
}

void BM_StreamingUnderruns(benchmark::State& state) {
    Audio::Init();
    std::vector<u8> bytes = KwlBytes();
    for (auto _ : state) {
        MusicStreaming music;
        std::vector<u32> handles;
        for (i32 i = 0; i < 8; ++i) {
            RefPtr<MemoryStream> src(new MemoryStream(bytes.data(), i32(bytes.size())));
            handles.push_back(music.Start(src.Get(), String(), 2, true, 0, 0.0f, 1.0f));
        }
        std::atomic<u64> underruns{0}, blocks{0};
        RefPtr<NullPlayback> device(new NullPlayback());
        std::vector<i16> scratch(2 * 44100);
        // The callback holds references to locals, so device->Shutdown has to come before they go
        // out of scope. Mix returning fewer frames than asked counts as an underrun, up to eight
        // per block.
        device->SetMixCallback(PlaybackDevice::MixDelegate([&](i16* out, u32 frames, PlaybackDeviceInfo*) {
            for (u32 h : handles)
                if (music.Mix(h, scratch.data(), i32(frames), nullptr, nullptr) < i32(frames))
                    underruns.fetch_add(1);
            blocks.fetch_add(1);
            for (u32 i = 0; i < 2 * frames; ++i)
                out[i] = 0;
        }));
        device->Init(44100, 2, 0.01f);
        Thread::Sleep(i32(state.range(0)) * 1000);
        device->Shutdown();
        state.counters["underruns"] = f64(underruns.load());
        state.counters["blocks"] = f64(blocks.load());
    }
    Audio::Shutdown();
}

}  // namespace

BENCHMARK(BM_StreamingRound)->Unit(benchmark::kMillisecond);
// 60 s of 10 ms blocks is about 6000 callbacks, the scale on which to read the underrun count.
BENCHMARK(BM_StreamingUnderruns)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);
