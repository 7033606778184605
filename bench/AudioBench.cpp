/*
 * Times the audio code on synthetic signals, next to libsamplerate and libsndfile where they have
 * a counterpart. The resampling runs push two seconds of stereo through a converter in blocks,
 * then compute distortion figures outside the timing from a separate mono conversion. The WAV runs
 * decode a file that libsndfile writes into memory once and that both decoders share. The Kwl runs
 * encode or decode through memory streams and report speed, or quality against size, as counters.
 */
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <sndfile.h>
#include <zlib.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "Audio/Audio.h"
#include "Audio/AudioDecoder.h"
#include "Audio/KwlFile.h"
#include "Audio/Resampler.h"
#include "Core/JobSystem.h"
#include "Core/ParallelFor.h"
#include "Core/Thread.h"
#include "IO/MemoryStream.h"
#include "tests/Audio/SignalMeasures.h"

// The audio hot paths beside the field's libraries on the same data in the same run:
// resampling 44.1 <-> 48 kHz stereo against libsamplerate (SRC_LINEAR, SRC_SINC_FASTEST),
// with THD+N figures of a 1 kHz and a 10 kHz sine as counters; WAV and IMA ADPCM decoding
// against libsndfile; Kwl encoding and decoding speed (times real time) by worker count of
// the curve search, and Kwl SNR against size by quantiser bits (raw and deflated).

namespace {

constexpr i32 kSeconds = 2;

// Interleaved samples with the same value on each channel of a frame. The phase comes from the
// frame index, so the frequency does not depend on the channel count.
std::vector<f32> Sine(f64 freq, u32 rate, i32 frames, u32 channels, f64 amplitude = 0.5) {
    std::vector<f32> s(size_t(frames) * channels);
    for (i32 i = 0; i < frames; ++i)
        for (u32 c = 0; c < channels; ++c)
            s[size_t(i) * channels + c] = f32(amplitude * std::sin(2 * M_PI * freq * i / rate));
    return s;
}

// Chooses class and quality together: kLinear is Resampler with quality off, kLinearFir the same
// class with quality on, kPoly is PolyResampler with quality on.
enum Kind { kLinear, kLinearFir, kPoly };

// Our converter on mono float input, all in one block.
std::vector<f32> OursMono(Kind kind, u32 in, u32 out, const std::vector<f32>& x) {
    RefPtr<Resampler> r(kind == kPoly ? new PolyResampler() : new Resampler());
    r->SetFormat(4, 1);
    r->SetInputRate(in);
    r->SetOutputRate(out);
    r->SetQuality(kind != kLinear);
    // The output count is derived from the input at hand first, and the input count from that,
    // because the copy below reads that many frames from x. The buffer has to be filled before
    // Process consumes it.
    i32 frames = r->OutputFramesAvailable(i32(x.size()));
    i32 need = r->InputFramesNeeded(frames);
    memcpy(r->GetInputBuffer(need), x.data(), size_t(need) * 4);
    std::vector<f32> y(static_cast<size_t>(frames));
    r->Process(y.data(), frames);
    return y;
}

std::vector<f32> SrcMono(int converter, u32 in, u32 out, const std::vector<f32>& x) {
    // Room for the scaled length plus a margin: 44100 frames from 44.1 to 48 kHz give 48000 + 16.
    // The vector is cut to the frames really produced afterwards, so the unused zeros do not count
    // as distortion.
    std::vector<f32> y(x.size() * out / in + 16);
    SRC_DATA d = {};
    d.data_in = x.data();
    d.input_frames = long(x.size());
    d.data_out = y.data();
    d.output_frames = long(y.size());
    d.src_ratio = f64(out) / in;
    d.end_of_input = 1;
    src_simple(&d, converter, 1);
    y.resize(size_t(d.output_frames_gen));
    return y;
}

// A negative converter selects our code, which is free to use because libsamplerate numbers its
// converters from 0; otherwise kind is ignored. One second of mono float is converted per
// frequency, so the figures of the 16-bit runs also describe the float path.
void QualityCounters(benchmark::State& state, u32 in, u32 out, Kind kind, int converter) {
    for (f64 freq : {1000.0, 10000.0}) {
        std::vector<f32> x = Sine(freq, in, i32(in), 1);
        std::vector<f32> y = converter < 0 ? OursMono(kind, in, out, x) : SrcMono(converter, in, out, x);
        state.counters[freq < 5000 ? "thdn_1k_dB" : "thdn_10k_dB"] = SignalMeasures::ThdN(y, freq, out);
    }
}

// format is the bytes per sample, 2 for i16 and 4 for f32, so a stereo frame takes 4 or 8 bytes.
// Both forms of the source are built before the timing starts.
void BM_ResampleOurs(benchmark::State& state, u32 in, u32 out, Kind kind, u32 format) {
    const i32 block = 4096;
    RefPtr<Resampler> r(kind == kPoly ? new PolyResampler() : new Resampler());
    r->SetFormat(format, 2);
    r->SetInputRate(in);
    r->SetOutputRate(out);
    r->SetQuality(kind != kLinear);
    std::vector<f32> source = Sine(1000, in, i32(in) * kSeconds, 2);
    std::vector<i16> source16(source.size());
    // The sine peaks at 0.5, so the largest value is about 16383 and fits an i16.
    for (size_t i = 0; i < source.size(); ++i)
        source16[i] = i16(source[i] * 32767);
    const u8* data = format == 4 ? reinterpret_cast<const u8*>(source.data()) : reinterpret_cast<const u8*>(source16.data());
    const u32 frameBytes = 2 * format;
    std::vector<u8> output(size_t(block) * frameBytes);
    i64 frames = 0;
    for (auto _ : state) {
        i64 used = 0;
        for (;;) {
            // The loop is driven by output: it asks what a full block of 4096 frames needs and
            // stops when the source cannot supply it, leaving the tail unused. Going up from 44.1
            // to 48 kHz a block takes about 3763 input frames, so two seconds (88200 frames) give
            // about 23 blocks.
            i32 need = r->InputFramesNeeded(block);
            if (used + need > i64(in) * kSeconds)
                break;
            // The copy into the converter's own buffer is part of the measured time.
            memcpy(r->GetInputBuffer(need), data + used * frameBytes, size_t(need) * frameBytes);
            used += need;
            r->Process(output.data(), block);
            frames += block;
        }
        benchmark::DoNotOptimize(output.data());
        // Setup is called between passes, inside the timing, since the next pass starts again at
        // the beginning of the source.
        r->Setup();
    }
    // Items are output frames here and in BM_ResampleSrc, which makes the two rates comparable.
    state.SetItemsProcessed(frames);
    QualityCounters(state, in, out, kind, -1);
}

void BM_ResampleSrc(benchmark::State& state, u32 in, u32 out, int converter) {
    const i32 block = 4096;
    std::vector<f32> source = Sine(1000, in, i32(in) * kSeconds, 2);
    // Room for 8192 stereo frames, twice the input block. At 48000 / 44100 a block of 4096 yields
    // about 4458, so the output does not limit the converter.
    std::vector<f32> output(size_t(block) * 2 * 2);
    int error = 0;
    SRC_STATE* src = src_new(converter, 2, &error);
    i64 frames = 0;
    for (auto _ : state) {
        // Clears the converter's history, so a pass does not begin with the end of the previous
        // one.
        src_reset(src);
        SRC_DATA d = {};
        d.src_ratio = f64(out) / in;
        long used = 0, total = long(in) * kSeconds;
        while (used < total) {
            d.data_in = source.data() + used * 2;
            d.input_frames = std::min<long>(block, total - used);
            d.data_out = output.data();
            d.output_frames = block * 2;
            // The source is not declared finished, so what the filter still holds at the end is
            // not flushed out.
            d.end_of_input = 0;
            src_process(src, &d);
            // The converter may take fewer frames than offered, so the position moves by what it
            // reports. A step that neither takes nor gives a frame ends the loop, which could
            // otherwise spin forever.
            used += d.input_frames_used;
            frames += d.output_frames_gen;
            if (d.input_frames_used == 0 && d.output_frames_gen == 0)
                break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    src_delete(src);
    state.SetItemsProcessed(frames);
    // kLinear only fills the parameter; the converter number decides.
    QualityCounters(state, in, out, kLinear, converter);
}

// After the name come input rate, output rate, kind and bytes per sample. The libsamplerate runs
// take a converter instead and have no 16-bit form, as its processing works on floats.
BENCHMARK_CAPTURE(BM_ResampleOurs, up_linear_s16, 44100, 48000, kLinear, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleOurs, up_linear_f32, 44100, 48000, kLinear, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleOurs, up_poly_f32, 44100, 48000, kPoly, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleSrc, up_SRC_LINEAR, 44100, 48000, SRC_LINEAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleSrc, up_SRC_SINC_FASTEST, 44100, 48000, SRC_SINC_FASTEST)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleOurs, down_linear_s16, 48000, 44100, kLinear, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleOurs, down_linear_f32, 48000, 44100, kLinear, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleOurs, down_linear_fir_f32, 48000, 44100, kLinearFir, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleOurs, down_poly_fir_f32, 48000, 44100, kPoly, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleSrc, down_SRC_LINEAR, 48000, 44100, SRC_LINEAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleSrc, down_SRC_SINC_FASTEST, 48000, 44100, SRC_SINC_FASTEST)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// WAV and IMA ADPCM decoding

struct VirtualFile {
    std::vector<u8> bytes;
    sf_count_t position = 0;
};

sf_count_t VfLength(void* user) { return sf_count_t(static_cast<VirtualFile*>(user)->bytes.size()); }
sf_count_t VfSeek(sf_count_t offset, int whence, void* user) {
    VirtualFile* f = static_cast<VirtualFile*>(user);
    f->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->position + offset : sf_count_t(f->bytes.size()) + offset;
    return f->position;
}
// Near the end the count is cut to what is left: 100 bytes asked for with 30 remaining returns 30.
sf_count_t VfRead(void* out, sf_count_t count, void* user) {
    VirtualFile* f = static_cast<VirtualFile*>(user);
    sf_count_t n = std::min<sf_count_t>(count, sf_count_t(f->bytes.size()) - f->position);
    memcpy(out, f->bytes.data() + f->position, size_t(n));
    f->position += n;
    return n;
}
// Grows the bytes only when the write passes their end. Writing after a seek back, as libsndfile
// does to complete the header, replaces bytes in place and keeps the rest.
sf_count_t VfWrite(const void* in, sf_count_t count, void* user) {
    VirtualFile* f = static_cast<VirtualFile*>(user);
    if (size_t(f->position + count) > f->bytes.size())
        f->bytes.resize(size_t(f->position + count));
    memcpy(f->bytes.data() + f->position, in, size_t(count));
    f->position += count;
    return count;
}
sf_count_t VfTell(void* user) { return static_cast<VirtualFile*>(user)->position; }
// The order must match the fields of SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO g_virtual = {VfLength, VfSeek, VfRead, VfWrite, VfTell};

// Ten seconds of 44.1 kHz stereo written by libsndfile in the given WAV subtype.
const std::vector<u8>& WavFile(int subtype) {
    // One slot for IMA ADPCM and one for everything else. A third subtype would need its own slot,
    // or it would be handed whichever file filled slot 0.
    static std::vector<u8> files[2];
    std::vector<u8>& file = files[subtype == SF_FORMAT_IMA_ADPCM];
    if (!file.empty())
        return file;
    VirtualFile vf;
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* sf = sf_open_virtual(&g_virtual, SFM_WRITE, &info, &vf);
    std::vector<f32> music = Sine(440, 44100, 441000, 2, 0.3);
    // i counts samples rather than frames, so left and right differ slightly. The peaks add up to
    // at most 0.3 + 0.2 = 0.5, so nothing clips.
    for (size_t i = 0; i < music.size(); ++i)
        music[i] += f32(0.2 * std::sin(0.0137 * f64(i)) * std::sin(0.00011 * f64(i)));
    sf_writef_float(sf, music.data(), 441000);
    // Closing writes out what is pending and completes the header, so the bytes are copied after
    // it.
    sf_close(sf);
    file = vf.bytes;
    return file;
}

void BM_WavDecodeOurs(benchmark::State& state, int subtype) {
    Audio::Init();
    const std::vector<u8>& file = WavFile(subtype);
    std::vector<i16> out(size_t(4096) * 2);
    i64 frames = 0;
    for (auto _ : state) {
        // Stream and decoder are made anew per pass, so opening and header parsing are timed along
        // with decoding.
        RefPtr<MemoryStream> source(new MemoryStream(file.data(), i32(file.size())));
        AudioDecoder decoder;
        decoder.Open(source.Get());
        // A short read marks the end. The 441000 PCM frames are 107 full reads and one of 2728; an
        // exact multiple of 4096 would take one more read, returning 0.
        for (i32 done = 4096; done == 4096;) {
            decoder.Read(out.data(), 4096, 2, &done, 2);
            frames += done;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts decoded bytes, 2 channels of 2 bytes a frame, so PCM and ADPCM are on the same scale
    // despite their different file sizes.
    state.SetBytesProcessed(frames * 4);
    Audio::Shutdown();
}

void BM_WavDecodeSndfile(benchmark::State& state, int subtype) {
    const std::vector<u8>& file = WavFile(subtype);
    std::vector<i16> out(size_t(4096) * 2);
    i64 frames = 0;
    for (auto _ : state) {
        VirtualFile vf;
        vf.bytes = file;
        // libsndfile expects the format to be zero when opening for reading; it fills the
        // structure from the header.
        SF_INFO info = {};
        SNDFILE* sf = sf_open_virtual(&g_virtual, SFM_READ, &info, &vf);
        for (sf_count_t done = 4096; done == 4096;) {
            done = sf_readf_short(sf, out.data(), 4096);
            frames += done;
        }
        sf_close(sf);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(frames * 4);
}

BENCHMARK_CAPTURE(BM_WavDecodeOurs, pcm16, SF_FORMAT_PCM_16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WavDecodeSndfile, pcm16, SF_FORMAT_PCM_16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WavDecodeOurs, ima_adpcm, SF_FORMAT_IMA_ADPCM)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WavDecodeSndfile, ima_adpcm, SF_FORMAT_IMA_ADPCM)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// Kwl

std::vector<i16> Music(i32 frames) {
    std::vector<i16> s(size_t(frames) * 2);
    u32 noise = 1;
    for (i32 i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        f64 t = f64(i) / 44100;
        // The top 24 bits become a value in [0, 1), centred and scaled to at most 0.025. With the
        // tones that bounds v by 0.475, or about 15564 as an i16.
        f64 v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 1330 * t) * std::sin(2 * M_PI * 0.7 * t) +
                0.05 * (f64(noise >> 8) / 16777216.0 - 0.5);
        s[size_t(i) * 2] = i16(v * 32767);
        s[size_t(i) * 2 + 1] = i16(0.8 * v * 32767);
    }
    return s;
}

// pcm is interleaved stereo, hence half its size as the frame count. loops may be null, as the
// decoding and SNR benchmarks pass it. The stream is read after FinishWrite, when the file is
// finished.
std::vector<u8> EncodeKwl(const std::vector<i16>& pcm, u32 bits, ParallelFor* loops) {
    RefPtr<MemoryStream> out(new MemoryStream());
    RefPtr<KwlFile> kwl(new KwlFile());
    kwl->SetParallelFor(loops);
    kwl->BeginWrite(out.Get(), 2, 44100, 2, bits, 1024, 0);
    kwl->WriteSamples(pcm.data(), i32(pcm.size() / 2));
    kwl->FinishWrite();
    return std::vector<u8>(out->GetData(), out->GetData() + out->Size());
}

std::vector<i16> DecodeKwl(const std::vector<u8>& file) {
    RefPtr<MemoryStream> in(new MemoryStream(file.data(), i32(file.size())));
    RefPtr<KwlFile> kwl(new KwlFile());
    kwl->Open(in.Get());
    std::vector<i16> out(size_t(kwl->GetLength()) * 2);
    i32 done = 0;
    kwl->ReadSamples(out.data(), i32(kwl->GetLength()), 2, 2, &done);
    // Cut to the frames actually read, so a short decode shows as a shorter result instead of
    // trailing zeros.
    out.resize(size_t(done) * 2);
    return out;
}

void BM_KwlEncode(benchmark::State& state) {
    // Argument 0 stands for as many workers as there are logical cores; the counter below shows
    // the number used.
    u32 workers = state.range(0) ? u32(state.range(0)) : Thread::GetLogicalCoreCount();
    JobSystem system;
    system.Start(workers);
    // Declared after the job system it refers to, so it is destroyed first.
    ParallelFor loops(&system);
    std::vector<i16> pcm = Music(44100 * kSeconds);
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeKwl(pcm, 8, &loops).data());
    // Seconds of audio handled per second elapsed: 10 iterations of 2 s in 4 s give 5.
    state.counters["x_realtime"] =
        benchmark::Counter(f64(kSeconds) * f64(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["workers"] = workers;
}
// Wall-clock time, because work done on the job system's threads would not show in this thread's
// CPU time.
BENCHMARK(BM_KwlEncode)->Arg(1)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KwlDecode(benchmark::State& state) {
    // Encoded once before the loop, so decoding alone is timed.
    std::vector<u8> file = EncodeKwl(Music(44100 * kSeconds), 8, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeKwl(file).data());
    state.counters["x_realtime"] =
        benchmark::Counter(f64(kSeconds) * f64(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KwlDecode)->Unit(benchmark::kMillisecond);

// SNR and size by quantiser bits (one encode and decode each; the time is not the point).
void BM_KwlSnrBySize(benchmark::State& state) {
    const u32 bits = u32(state.range(0));
    std::vector<i16> pcm = Music(44100 * kSeconds);
    std::vector<u8> file;
    std::vector<i16> decoded;
    for (auto _ : state) {
        file = EncodeKwl(pcm, bits, nullptr);
        decoded = DecodeKwl(file);
    }
    // Signal power against the power of the coding error, over the length both have. A ratio of
    // 1000 gives 30 dB; the floor of 1e-9 avoids a division by zero when the decoding is exact.
    f64 signal = 0, noise = 0;
    for (size_t i = 0; i < pcm.size() && i < decoded.size(); ++i) {
        signal += f64(pcm[i]) * pcm[i];
        noise += (f64(pcm[i]) - decoded[i]) * (f64(pcm[i]) - decoded[i]);
    }
    state.counters["snr_dB"] = 10 * std::log10(signal / std::max(noise, 1e-9));
    // Bits per second of audio: a file of 500000 bytes for 2 s is 2000 kbit/s.
    state.counters["kbit_per_s"] = f64(file.size()) * 8 / kSeconds / 1000;
    // The format stores one index byte per coefficient whatever the bits, so the size
    // that b buys shows only after an entropy coder: zlib at level 9 stands in for one.
    uLongf packed = compressBound(uLong(file.size()));
    std::vector<u8> z(packed);
    // packed goes in as the room available and comes back as the compressed size, which the next
    // counter uses.
    compress2(z.data(), &packed, file.data(), uLong(file.size()), 9);
    state.counters["deflated_kbit_per_s"] = f64(packed) * 8 / kSeconds / 1000;
    // The uncompressed 16-bit stereo rate for comparison, 1411.2 kbit/s.
    state.counters["pcm_kbit_per_s"] = 44100.0 * 2 * 16 / 1000;
}
// One iteration for each width from 2 to 8 bits, as the counters do not depend on repetition.
BENCHMARK(BM_KwlSnrBySize)->DenseRange(2, 8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
