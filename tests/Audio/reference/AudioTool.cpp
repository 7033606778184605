// The audio code behind a command line, for the reference checks in audio_reference.py
// (numpy, scipy and sox compare what it makes). Raw files are little-endian interleaved
// samples in the named format.
//   fir RATE CUTOFF HIGHPASS TAPS_OUT IN.f32 OUT.f32
//   resample linear|poly FORMAT CHANNELS IN_RATE OUT_RATE QUALITY SEED IN OUT
//       SEED 0 converts in one block, any other value in random blocks of 1 ... 3000 frames
//   mdct|imdct N IN.f32 OUT.f32                (Kwl window, scales 4/2N and 0.5)
//   kwl-encode RATE CHANNELS BITS N IN.s16 OUT.kwl
//   kwl-decode IN.kwl OUT.s16
//   wav-read IN.wav FORMAT OUT.raw             (the file's channels and rate)
//   wav-write OUT.wav BYTES RATE CHANNELS IN.s16
//   mix IN.bin OUT.bin                         one voice through the mixing kernels:
//       IN is 18 i32 words (out channels, source channels, bits, loop, loop start, loop
//       end, length, frames, position, fraction, step, step fraction, volume, volume
//       ramp, pan, pan ramp, end, linear pan), a byte count and the sample's bytes; OUT is
//       frames x out channels i32 values, then the final position and fraction

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Audio/Audio.h"
#include "Audio/AudioDecoder.h"
#include "Audio/FirFilter.h"
#include "Audio/KwlFile.h"
#include "Audio/Mdct.h"
#include "Audio/MixVoice.h"
#include "Audio/Sample.h"
#include "Audio/Resampler.h"
#include "Audio/SampleFormat.h"
#include "Core/Core.h"
#include "Core/FastRandom.h"
#include "IO/File.h"
#include "IO/MemoryStream.h"

namespace {

// Reads in 64 KiB pieces until fread returns 0, so the size need not be known beforehand. A file
// that cannot be opened gives an empty vector, which callers see just as they see an empty file.
std::vector<u8> Load(const char* path) {
    std::vector<u8> bytes;
    FILE* f = fopen(path, "rb");
    if (!f)
        return bytes;
    u8 buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

bool Save(const char* path, const void* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    // fclose stands to the left of && so that the file is closed even after a short write. Its
    // result counts as well, because buffered bytes may be written out only at the close.
    return fclose(f) == 0 && ok;
}

// Saves the taps before it filters anything, so both the filter's design and its output can be
// compared. Returns 1 when either save fails.
int Fir(char** a) {
    FirFilter filter(u32(atoi(a[0])), u32(atoi(a[1])), atoi(a[2]) != 0);
    if (!Save(a[3], filter.GetTaps(), filter.GetTapCount() * sizeof(f32)))
        return 1;
    std::vector<u8> in = Load(a[4]);
    // Only whole samples count: 10 input bytes give 2 samples, and the last 2 bytes are dropped.
    std::vector<f32> out(in.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        f32 x;
        memcpy(&x, in.data() + 4 * i, 4);
        // Each call passes one sample in file order, so the history has to live in the filter
        // object and the loop must not be reordered.
        out[i] = filter.Process(x);
    }
    return Save(a[5], out.data(), out.size() * 4) ? 0 : 1;
}

// Returns 2 when the resampler refuses a format or rate, 3 when a block comes out short and 1 when
// the save fails.
int Resample(char** a) {
    RefPtr<Resampler> r(strcmp(a[0], "poly") == 0 ? new PolyResampler() : new Resampler());
    u32 format = u32(atoi(a[1])), channels = u32(atoi(a[2]));
    if (!r->SetFormat(format, channels) || !r->SetInputRate(u32(atoi(a[3]))) || !r->SetOutputRate(u32(atoi(a[4]))))
        return 2;
    r->SetQuality(atoi(a[5]) != 0);
    u64 seed = strtoull(a[6], nullptr, 10);
    std::vector<u8> in = Load(a[7]);
    // The low three bits of the format are used as the bytes per sample: a value of 2 there with 2
    // channels makes a frame of 4 bytes.
    const u32 frameBytes = (format & 7) * channels;
    const i64 total = i64(in.size() / frameBytes);
    std::vector<u8> out;
    FastRandom random(seed);
    i64 used = 0;
    for (;;) {
        // With seed 0 the resampler says how many frames the whole input can yield, and they are
        // made at once. Otherwise Next() % 3000 gives 0 to 2999 and the added 1 keeps the block
        // from being empty. The same seed repeats the same block sizes.
        i32 block = seed ? i32(random.Next() % 3000) + 1 : r->OutputFramesAvailable(i32(total));
        i32 need = r->InputFramesNeeded(block);
        // Ends at the first block that needs more input than is left, so in random blocks the tail
        // of the input may stay unconverted. Nothing has been taken from the input for that block
        // yet.
        if (block <= 0 || used + need > total)
            break;
        void* dst = r->GetInputBuffer(need);
        memcpy(dst, in.data() + used * frameBytes, size_t(need) * frameBytes);
        used += need;
        // Kept as an offset because the resize below may move the vector's storage.
        size_t at = out.size();
        out.resize(at + size_t(block) * frameBytes);
        // Exactly the input asked for by InputFramesNeeded has been supplied, so anything but a
        // full block is an error.
        if (r->Process(out.data() + at, block) != block)
            return 3;
        if (!seed)
            break;
    }
    return Save(a[8], out.data(), out.size()) ? 0 : 1;
}

int Transform(char** a, bool forward) {
    u32 n = u32(atoi(a[0]));
    RefPtr<Mdct> mdct(new Mdct(2 * n, 4.0f / f32(2 * n), 0.5f));
    mdct->SetKwlWindow();
    std::vector<u8> in = Load(a[1]);
    std::vector<f32> x(in.size() / 4);
    memcpy(x.data(), in.data(), x.size() * 4);
    // With N = 256, forward reads 512 values and writes 256, and the inverse does the opposite.
    // Blocks are transformed side by side without overlap or adding, so joining neighbours is left
    // to the caller.
    u32 inBlock = forward ? 2 * n : n, outBlock = forward ? n : 2 * n;
    // A last block that is not complete is dropped.
    size_t blocks = x.size() / inBlock;
    std::vector<f32> y(blocks * outBlock);
    for (size_t b = 0; b < blocks; ++b) {
        if (forward)
            mdct->Forward(x.data() + b * inBlock, y.data() + b * outBlock);
        else
            mdct->Inverse(x.data() + b * inBlock, y.data() + b * outBlock);
    }
    return Save(a[2], y.data(), y.size() * 4) ? 0 : 1;
}

int KwlEncode(char** a) {
    u32 channels = u32(atoi(a[1]));
    std::vector<u8> in = Load(a[4]);
    RefPtr<MemoryStream> out(new MemoryStream());
    RefPtr<KwlFile> kwl(new KwlFile());
    if (!kwl->BeginWrite(out.Get(), 2, u32(atoi(a[0])), channels, u32(atoi(a[2])), u32(atoi(a[3])), 0.0f))
        return 2;
    // The input is 16-bit, so a stereo frame takes 4 bytes and 8000 bytes are 2000 frames.
    // FinishWrite runs only after the samples went in, and has to succeed before the stream's
    // bytes are saved.
    if (!kwl->WriteSamples(reinterpret_cast<const i16*>(in.data()), i32(in.size() / (2 * channels))) ||
        !kwl->FinishWrite())
        return 3;
    return Save(a[5], out->GetData(), size_t(out->Size())) ? 0 : 1;
}

int KwlDecode(char** a) {
    std::vector<u8> in = Load(a[0]);
    RefPtr<MemoryStream> source(new MemoryStream(in.data(), i32(in.size())));
    RefPtr<KwlFile> kwl(new KwlFile());
    if (!kwl->Open(source.Get()))
        return 2;
    u32 channels = kwl->GetChannels();
    std::vector<i16> out;
    i16 block[4096 * 8];
    for (;;) {
        i32 done = 0;
        // The request is in frames, so the buffer's 32768 values are divided by the channels:
        // stereo asks for 16384 frames, six channels for 5461. A short read does not end the loop,
        // only one that gives no frames.
        if (!kwl->ReadSamples(block, i32(4096 * 8 / channels), i32(channels), 2, &done))
            return 3;
        out.insert(out.end(), block, block + done * channels);
        if (done == 0)
            break;
    }
    return Save(a[1], out.data(), out.size() * 2) ? 0 : 1;
}

int WavRead(char** a) {
    std::vector<u8> in = Load(a[0]);
    RefPtr<MemoryStream> source(new MemoryStream(in.data(), i32(in.size())));
    AudioDecoder decoder;
    if (!decoder.Open(source.Get()))
        return 2;
    u32 format = u32(atoi(a[1])), channels = decoder.GetChannels();
    std::vector<u8> out;
    // Room for 4096 frames with up to four bytes per sample.
    std::vector<u8> block(size_t(4096) * channels * 4);
    for (;;) {
        i32 done = 0;
        if (!decoder.Read(block.data(), 4096, channels, &done, format))
            return 3;
        out.insert(out.end(), block.begin(), block.begin() + size_t(done) * channels * (format & 7));
        // A short read marks the end. A sound whose length is a multiple of 4096 frames takes one
        // more read, which adds nothing.
        if (done < 4096)
            break;
    }
    return Save(a[2], out.data(), out.size()) ? 0 : 1;
}

int WavWrite(char** a) {
    u32 bytes = u32(atoi(a[1])), rate = u32(atoi(a[2])), channels = u32(atoi(a[3]));
    std::vector<u8> in = Load(a[4]);
    RefPtr<File> file(new File());
    if (!file->Open(String(a[0]), File::kModeWrite | File::kModeCreate | File::kModeTruncate, File::kDefaultShare))
        return 2;
    AudioDecoder decoder;
    i32 written = 0;
    // BYTES is passed on for the output file, while the input is 16-bit whatever BYTES says. The
    // chain stops at the first failure, so FinishWrite runs only after a successful write.
    if (!decoder.OpenForWrite(file.Get(), bytes, rate, channels, 1) ||
        !decoder.Write(in.data(), i32(in.size() / (2 * channels)), channels, &written, 2) || !decoder.FinishWrite())
        return 3;
    return file->Close() ? 0 : 1;
}

int Mix(char** a) {
    FILE* f = fopen(a[0], "rb");
    if (!f)
        return 2;
    // The 18 parameters and, in w[18], the byte count of the sample data that follows.
    i32 w[19];
    if (fread(w, 4, 19, f) != 19 || w[18] < 0) {
        fclose(f);
        return 2;
    }
    RefPtr<Sample> sample(new Sample());
    sample->data.Resize(w[18]);
    size_t got = w[18] ? fread(sample->data.Data(), 1, size_t(w[18]), f) : 0;
    fclose(f);
    // A truncated sample is refused, and so is a negative frame count, which would turn into a
    // huge size for the output buffer.
    if (got != size_t(w[18]) || w[7] < 0)
        return 2;
    sample->channels = u8(w[1]);
    sample->bits = u8(w[2]);
    sample->loop = u8(w[3]);
    sample->loopStart = u32(w[4]);
    sample->loopEnd = u32(w[5]);
    sample->length = u32(w[6]);
    MixCursor cursor;
    cursor.position = u32(w[8]);
    cursor.fraction = u16(w[9]);
    cursor.step = u32(w[10]);
    cursor.stepFraction = u16(w[11]);
    cursor.volume = u32(w[12]);
    cursor.volumeRamp = w[13];
    cursor.pan = u32(w[14]);
    cursor.panRamp = w[15];
    cursor.end = u32(w[16]);
    cursor.linearPan = u8(w[17]);
    // Takes both the sample and the cursor, so it has to come after all the assignments above and
    // before the mixing.
    CatchUpAdpcm(0, sample.Get(), &cursor);
    // Starts at zero, so the result holds this one voice whether the kernels add to the buffer or
    // overwrite it.
    std::vector<i32> out(size_t(w[7]) * u32(w[0]), 0);
    if (!MixVoice(w[7], out.data(), u32(w[0]), sample.Get(), &cursor))
        return 3;
    // The cursor as it stands after mixing. For 100 stereo frames the output is 200 values and
    // these two, 808 bytes.
    out.push_back(i32(cursor.position));
    out.push_back(i32(cursor.fraction));
    return Save(a[1], out.data(), out.size() * 4) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    Audio::Init();
    // Stays the exit code when no command matches or too few arguments are given.
    int rc = 64;
    // argc also counts the program and the command, so the six arguments of fir need 8. Passing
    // argv + 2 makes a[0] the first argument after the command.
    if (argc >= 8 && strcmp(argv[1], "fir") == 0)
        rc = Fir(argv + 2);
    else if (argc >= 11 && strcmp(argv[1], "resample") == 0)
        rc = Resample(argv + 2);
    else if (argc >= 5 && (strcmp(argv[1], "mdct") == 0 || strcmp(argv[1], "imdct") == 0))
        rc = Transform(argv + 2, argv[1][0] == 'm');
    else if (argc >= 8 && strcmp(argv[1], "kwl-encode") == 0)
        rc = KwlEncode(argv + 2);
    else if (argc >= 4 && strcmp(argv[1], "kwl-decode") == 0)
        rc = KwlDecode(argv + 2);
    else if (argc >= 5 && strcmp(argv[1], "wav-read") == 0)
        rc = WavRead(argv + 2);
    else if (argc >= 7 && strcmp(argv[1], "wav-write") == 0)
        rc = WavWrite(argv + 2);
    else if (argc >= 4 && strcmp(argv[1], "mix") == 0)
        rc = Mix(argv + 2);
    else
        fprintf(stderr, "usage: see the head of AudioTool.cpp\n");
    // The handlers keep their audio objects in locals, so these are gone by the time the library
    // shuts down.
    Audio::Shutdown();
    return rc;
}
