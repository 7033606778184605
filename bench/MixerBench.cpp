/*
 * Measures mixing cost by asking for one 512-frame stereo block per iteration, or by running an
 * outside program over four seconds of sound, and turns it into audio seconds per second spent.
 * The in-process runs set up looping voices first, so only the mixing is timed and no voice runs
 * out. The two peers that start processes report their times through SetIterationTime, and so
 * depend on UseManualTime at registration.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/HrtfSet.h"
#include "Audio/Sample.h"
#include "Audio/SoftwareMixer.h"

// The software mixer in 512-frame blocks on one core, as seconds of 44.1 kHz audio mixed
// per CPU second ("x_realtime"), beside a plain float mixer written here (linear
// interpolation, per-voice gain, the same voices) and `sox -m` of the same number of
// 4-second mono WAV inputs (process start included); and voices through 128- and 512-tap
// HRTF filters beside scipy.signal.lfilter running both sides of each voice.

namespace {

constexpr i32 kBlock = 512;
constexpr u32 kFrames = 44100 * 4;

enum Kind { kMono, kStereo, kAdpcm, kPitched };

// Makes four seconds of a looping 16-bit sine. kPitched gets the same mono data as kMono, as its
// pitch is set on the voice; kAdpcm passes its flag to Finish, which comes after the PCM is filled
// in.
RefPtr<Sample> MakeSample(Kind kind) {
    RefPtr<Sample> s(new Sample());
    s->channels = kind == kStereo ? 2 : 1;
    s->length = kFrames;
    s->loop = 1;
    s->loopEnd = kFrames;
    s->data.Resize(i32(kFrames * s->channels * 2));
    i16* p = reinterpret_cast<i16*>(s->data.Data());
    for (u32 i = 0; i < kFrames * s->channels; ++i)
        p[i] = i16(12000 * std::sin(0.01 * i));
    s->Finish(kind == kAdpcm ? Sample::kFlagAdpcm : 0);
    return s;
}

void BM_MixerOurs(benchmark::State& state, Kind kind) {
    Audio::Init();
    const i32 voices = i32(state.range(0));
    SoftwareMixer mixer;
    mixer.SetMaxVoices(voices);
    RefPtr<Sample> sample = MakeSample(kind);
    std::vector<MixSource*> v;
    for (i32 i = 0; i < voices; ++i) {
        MixSource* s = mixer.CreateSource();
        mixer.SetSample(s, sample.Get());
        mixer.SetVolume(s, 0.5f);
        mixer.SetPan(s, f32(i) / f32(voices));
        // Pitched voices go from 0.77 (voice 0) to 1.16 (voice 39) and start again at voice 40.
        mixer.SetPitch(s, kind == kPitched ? 0.77f + 0.01f * f32(i % 40) : 1.0f);
        mixer.Play(s, true);
        v.push_back(s);
    }
    std::vector<i32> out(2 * kBlock);
    for (auto _ : state) {
        mixer.Mix(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    // One iteration yields 512 / 44100 s = 11.6 ms of audio; the counter multiplies that by the
    // iterations and divides by the time, so 0.116 ms a block reads as 100.
    state.counters["x_realtime"] =
        benchmark::Counter(f64(kBlock) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    for (MixSource* s : v)
        mixer.DestroySource(s);
    Audio::Shutdown();
}

// Float voices: position and step in double, linear interpolation, a gain per side.
void BM_MixerFloat(benchmark::State& state, bool pitched) {
    const i32 voices = i32(state.range(0));
    // The extra element lets data[i + 1] be read when i is the last frame, kFrames - 1.
    std::vector<f32> data(kFrames + 1);
    for (u32 i = 0; i <= kFrames; ++i)
        data[i] = f32(0.36 * std::sin(0.01 * i));
    std::vector<f64> pos(voices, 0.0), step(voices);
    std::vector<f32> gl(voices), gr(voices);
    for (i32 i = 0; i < voices; ++i) {
        step[i] = pitched ? 0.77 + 0.01 * (i % 40) : 1.0;
        // Quarter-circle gains keep gl^2 + gr^2 at 0.25 for every voice: voice 0 is all left at
        // 0.5, and the middle one has about 0.354 on each side.
        gl[i] = 0.5f * std::cos(f32(i) / f32(voices) * 1.5707963f);
        gr[i] = 0.5f * std::sin(f32(i) / f32(voices) * 1.5707963f);
    }
    std::vector<f32> out(2 * kBlock);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (i32 v = 0; v < voices; ++v) {
            f64 p = pos[v];
            for (i32 f = 0; f < kBlock; ++f) {
                // The cast floors p, which is never negative; p = 1.54 gives i = 1 and t = 0.54,
                // so s is 46% data[1] and 54% data[2].
                const u32 i = u32(p);
                const f32 t = f32(p - i);
                const f32 s = data[i] + (data[i + 1] - data[i]) * t;
                out[2 * f] += s * gl[v];
                out[2 * f + 1] += s * gr[v];
                p += step[v];
                // A single subtraction is enough, as the step is at most 1.16, and it keeps i + 1
                // inside the table for the next frame and the next block.
                if (p >= kFrames)
                    p -= kFrames;
            }
            pos[v] = p;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(f64(kBlock) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MixerHrtf(benchmark::State& state) {
    Audio::Init();
    const i32 voices = i32(state.range(0));
    const u32 taps = u32(state.range(1));
    SoftwareMixer mixer;
    RefPtr<Sample> sample = MakeSample(kMono);
    std::vector<f32> left(taps), right(taps);
    for (u32 i = 0; i < taps; ++i) {
        // The envelope is 0.1 * e^(-0.02 i), down to about 0.008 at tap 127, the last of the short
        // filter.
        left[i] = f32(std::exp(-0.02 * i) * std::cos(0.3 * i)) * 0.1f;
        right[i] = f32(std::exp(-0.02 * i) * std::sin(0.3 * i)) * 0.1f;
    }
    std::vector<MixSource*> v;
    for (i32 i = 0; i < voices; ++i) {
        MixSource* s = mixer.CreateSource();
        mixer.SetSample(s, sample.Get());
        mixer.SetVolume(s, 0.5f);
        mixer.SetFilter(s, left.data(), taps, right.data(), taps);
        mixer.Play(s, true);
        v.push_back(s);
    }
    std::vector<i32> out(2 * kBlock);
    for (auto _ : state) {
        mixer.Mix(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(f64(kBlock) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    for (MixSource* s : v)
        mixer.DestroySource(s);
    Audio::Shutdown();
}

constexpr f64 kReferenceSeconds = 4.0;

void WriteWav(const std::string& path) {
    const u32 frames = u32(44100 * kReferenceSeconds);
    std::vector<u8> b;
    // Appends the low n bytes of v, lowest first, as RIFF wants: put(44100, 4) adds 44 AC 00 00.
    auto put = [&](u32 v, i32 n) {
        for (i32 i = 0; i < n; ++i)
            b.push_back(u8(v >> (8 * i)));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out the first 8 bytes: 36 bytes of remaining headers plus 2 per frame,
    // 352836 for 4 seconds.
    put(36 + 2 * frames, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4), put(1, 2), put(1, 2), put(44100, 4), put(88200, 4), put(2, 2), put(16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(2 * frames, 4);
    for (u32 i = 0; i < frames; ++i)
        put(u32(u16(i16(12000 * std::sin(0.01 * i)))), 2);
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
}

void BM_MixerSox(benchmark::State& state) {
    const i32 voices = i32(state.range(0));
    const std::string wav = "/tmp/tessaro-mixbench.wav";
    WriteWav(wav);
    std::string cmd = "sox -m";
    for (i32 i = 0; i < voices; ++i)
        cmd += " -v 0.05 " + wav;
    cmd += " -t raw -e signed -b 16 /dev/null 2>/dev/null";
    for (auto _ : state) {
        // The work happens in a child process, whose CPU time the benchmark's own clock misses, so
        // the wall time of the whole command is reported.
        auto start = std::chrono::steady_clock::now();
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("sox failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<f64>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kReferenceSeconds, benchmark::Counter::kIsIterationInvariantRate);
    remove(wav.c_str());
}

// The filtering alone, timed inside the interpreter.
void BM_HrtfLfilter(benchmark::State& state) {
    const i32 voices = i32(state.range(0)), taps = i32(state.range(1));
    // The script sits inside shell double quotes, so it must hold none itself. A denominator of
    // 1.0 makes lfilter a plain FIR, called twice per voice for the two sides; only that loop lies
    // between the perf_counter calls, which leaves out start-up and imports.
    const std::string cmd =
        "/usr/bin/python3 -c \"import time, numpy as np\nfrom scipy.signal import lfilter\n"
        "x = np.sin(0.01 * np.arange(int(44100 * " + std::to_string(kReferenceSeconds) + ")))\n"
        "b = np.exp(-0.02 * np.arange(" + std::to_string(taps) + "))\n"
        "t = time.perf_counter()\nfor v in range(" + std::to_string(voices) + "):\n"
        "    lfilter(b, 1.0, x); lfilter(-b, 1.0, x)\nprint(time.perf_counter() - t)\"";
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        f64 seconds = 0.0;
        // popen succeeds even when the interpreter is missing, as the shell still starts; the
        // absent number then makes fscanf fail.
        if (!p || fscanf(p, "%lf", &seconds) != 1) {
            if (p)
                pclose(p);
            state.SkipWithError("python3 with scipy failed");
            break;
        }
        pclose(p);
        state.SetIterationTime(seconds);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kReferenceSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_MixerOurs, mono, kMono)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_CAPTURE(BM_MixerOurs, stereo, kStereo)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_CAPTURE(BM_MixerOurs, adpcm, kAdpcm)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_CAPTURE(BM_MixerOurs, pitched, kPitched)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_CAPTURE(BM_MixerFloat, plain, false)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_CAPTURE(BM_MixerFloat, pitched, true)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_MixerSox)->Arg(8)->Arg(32)->Arg(128)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MixerHrtf)->Args({8, 128})->Args({8, 512})->Args({32, 128});
BENCHMARK(BM_HrtfLfilter)->Args({8, 128})->Args({8, 512})->Args({32, 128})->UseManualTime()->Iterations(3);
