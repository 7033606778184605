#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/HighLevelAudio.h"
#include "Audio/Module.h"
#include "Audio/ModulePlayer.h"
#include "Audio/Playback/PlaybackDevice.h"
#include "IO/MemoryStream.h"
#include "tests/Audio/AudioTestData.h"
#include "tests/Audio/ModuleWriter.h"

// The tracker player rendering generated XM songs of 4, 8 and 32 channels, as seconds of
// 44.1 kHz stereo per CPU second ("x_realtime"); the length and a seek to the middle of a
// five-minute song; and the whole engine (32 effect voices, 2 streams, a 16-channel song)
// as CPU per second of audio ("cpu_percent", of one core, the streaming thread included).
// No peer runs beside them: reading another tracker's code is not allowed here.

namespace {

using namespace ModuleWriter;

// Every channel plays a note every 4 rows with vibrato, volume slides and portamento; the
// song is `orders` patterns of 64 rows at speed 6, tempo 125 (7.68 s each).
RefPtr<Module> MakeSong(int channels, int orders) {
    XmFile f;
    f.channels = u16(channels);
    XmInstrument ins;
    XmSample s;
    for (int i = 0; i < 4096; ++i)
        s.data.push_back(i16(12000 * std::sin(i * 2 * 3.14159265 / 64) + 3000 * std::sin(i * 0.013)));
    s.wide = true;
    s.loopType = 1;
    s.loopStart = 0;
    s.loopLength = 4096;
    ins.samples = {s};
    f.instruments = {ins};
    std::vector<XmCell> cells(size_t(64 * channels));
    static const u8 kEffects[4][2] = {{4, 0x46}, {0xA, 0x02}, {1, 0x04}, {0, 0x37}};
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < channels; ++c) {
            XmCell& cell = cells[size_t(r * channels + c)];
            if ((r + c) % 4 == 0) {
                cell.note = u8(37 + (r * 7 + c * 5) % 36);
                cell.instrument = 1;
                cell.volume = u8(0x10 + 40 + c % 24);
            }
            cell.effect = kEffects[(r / 4 + c) % 4][0];
            cell.parameter = kEffects[(r / 4 + c) % 4][1];
        }
    f.patterns = {XmPattern{64, PackXm(cells)}};
    f.orders.assign(size_t(orders), 0);
    const Bytes b = f.Write();
    RefPtr<MemoryStream> stream(new MemoryStream(b.data(), i32(b.size())));
    RefPtr<Module> m(new Module());
    m->Load(stream.Get(), Module::kDetect, 0);
    return m;
}

void BM_ModuleRender(benchmark::State& state) {
    Audio::Init();
    RefPtr<Module> song = MakeSong(int(state.range(0)), 4);
    RefPtr<ModulePlayer> player(new ModulePlayer());
    player->SetModule(song.Get());
    player->Play(0.0f);
    constexpr i32 kBlock = 1024;
    std::vector<i32> out(2 * kBlock);
    for (auto _ : state) {
        player->Render(kBlock, out.data(), 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(f64(kBlock) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    Audio::Shutdown();
}
BENCHMARK(BM_ModuleRender)->Arg(4)->Arg(8)->Arg(32);

// 40 orders: 307 seconds.
void BM_ModuleSongLength(benchmark::State& state) {
    Audio::Init();
    RefPtr<Module> song = MakeSong(8, 40);
    RefPtr<ModulePlayer> player(new ModulePlayer());
    player->SetModule(song.Get());
    f64 length = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(length = player->GetSongLength(0));
    state.counters["song_seconds"] = length;
    Audio::Shutdown();
}
BENCHMARK(BM_ModuleSongLength)->Unit(benchmark::kMillisecond);

void BM_ModuleSeek(benchmark::State& state) {
    Audio::Init();
    RefPtr<Module> song = MakeSong(8, 40);
    RefPtr<ModulePlayer> player(new ModulePlayer());
    player->SetModule(song.Get());
    player->Play(0.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(player->Seek(0, 150.0));
    Audio::Shutdown();
}
BENCHMARK(BM_ModuleSeek)->Unit(benchmark::kMillisecond);

RefPtr<Stream> MemoryWav(f64 frequency) {
    std::vector<int16_t> samples(2 * 44100 * 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(8000 * std::sin(f64(i / 2) * frequency * 2 * 3.14159265 / 44100));
    const std::vector<uint8_t> bytes = AudioTestData::Wav16(2, 44100, samples);
    RefPtr<MemoryStream> s(new MemoryStream());
    u32 done;
    s->Write(bytes.data(), u32(bytes.size()), &done);
    s->Seek(0, Stream::kSeekSet);
    return RefPtr<Stream>(s.Get());
}

// 32 looping voices, 2 looping WAV streams and a 16-channel song through the mix callback.
void BM_EngineMix(benchmark::State& state) {
    Audio::Init();
    {
        RefPtr<HighLevelAudio> engine(new HighLevelAudio(32));
        RefPtr<Sample> sample = engine->LoadSound("tone", MemoryWav(440.0).Get());
        engine->WaitForLoads();
        sample->loop = 1;
        sample->loopStart = 0;
        sample->loopEnd = sample->length;
        for (int i = 0; i < 32; ++i)
            engine->PlaySound("tone", 0.2f, f32(i) / 31.0f, 0.8f + 0.01f * f32(i));
        engine->PlayStream(MemoryWav(330.0).Get(), true, 0, 0.0f, 0.5f);
        engine->PlayStream(MemoryWav(220.0).Get(), true, 1, 0.0f, 0.5f);
        RefPtr<Module> song = MakeSong(16, 4);
        engine->GetModulePlayer()->SetModule(song.Get());
        engine->GetModulePlayer()->Play(0.0f);
        PlaybackDeviceInfo info;
        info.SetRate(44100);
        info.channels = 2;
        info.blockSeconds = 441.0f / 44100.0f;
        std::vector<i16> out(2 * 441);
        timespec a, b;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
        for (auto _ : state) {
            engine->MixCallback(out.data(), 441, &info);
            benchmark::DoNotOptimize(out.data());
        }
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
        const f64 cpu = f64(b.tv_sec - a.tv_sec) + f64(b.tv_nsec - a.tv_nsec) * 1e-9;
        const f64 audio = f64(state.iterations()) * 441.0 / 44100.0;
        state.counters["cpu_percent"] = 100.0 * cpu / audio;
    }
    Audio::Shutdown();
}
BENCHMARK(BM_EngineMix)->MeasureProcessCPUTime();

}  // namespace
