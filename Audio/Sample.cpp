/*
 * Fills a sample from a decoded stream and turns the raw frames into what the mixer reads. Loading
 * clears the object, decodes blocks into data, then hands over to Finish, which corrects the loop,
 * adds the guard frame and runs the optional ADPCM and envelope steps. The ready flag is set last,
 * on success and failure alike, so a thread that sees it through IsReady also sees the finished
 * fields. The guard frame and fade need 16-bit data, so encoding has to come after them.
 */
#include "Audio/Sample.h"

#include <math.h>
#include <string.h>

#include "Audio/AudioStream.h"
#include "Audio/ImaAdpcm.h"
#include "Core/JobSystem.h"
#include "Core/Log.h"
#include "Core/Profiler.h"
#include "Core/Thread.h"
#include "IO/Vfs.h"

void Sample::Clear() {
    rate = 44100;
    loopStart = loopEnd = length = 0;
    bits = 16;
    channels = 1;
    loop = 0;
    data.Free();
    envelope.Free();
    allocated = 0;
}

bool Sample::LoadWav(u32 flags, const String& path, bool looping, u32 start) {
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, File::kModeRead, File::kDefaultShare)) {
        Clear();
        // Finish also runs on the cleared sample, so a file that cannot be opened still leaves one
        // silent guard frame (2 bytes) in data.
        Finish(0);
        SetReady();
        return false;
    }
    return LoadWav(flags, file.Get(), looping, start);
}

bool Sample::LoadWav(u32 flags, Stream* source, bool looping, u32 start) {
    PROFILE_SCOPE(2, "Sample::LoadWav");
    Clear();
    RefPtr<AudioStream> stream(new AudioStream(false));
    bool ok = source && stream->Open(source) && stream->GetChannels() >= 1;
    if (ok && stream->IsEndless()) {
        Log::Printf("Sample::LoadWav: an endless source cannot be loaded as a sample");
        ok = false;
    }
    if (ok) {
        channels = u8(stream->GetChannels() < 2 ? stream->GetChannels() : 2);
        loop = looping ? 1 : 0;
        rate = stream->GetRate();
        ok = stream->SetOutputRate(rate) && stream->SetOutputFormat(2, channels);
    }
    if (ok) {
        const u32 frameBytes = 2u * channels;
        const i32 block = 1024;
        u64 frames = 0;
        for (;;) {
            // The limit is tested for a full block before data grows, which also keeps the i32
            // sizes below in range. In stereo a frame is 4 bytes, so loading fails once frames +
            // 1024 passes 33,554,432, even if the next read would have been short.
            if ((frames + block) * frameBytes > kMaxBytes) {
                Log::Printf("Sample::LoadWav: sound longer than %u bytes of 16-bit frames", u32(kMaxBytes));
                ok = false;
                break;
            }
            i32 at = data.Count();
            data.Resize(at + block * i32(frameBytes));
            // Frames the decoder made before the stream started padding with silence.
            i64 before = stream->GetPositionFrames();
            i32 read = 0;
            if (!stream->Read(data.Data() + at, block, &read)) {
                ok = false;
                break;
            }
            // The count comes from how far the decoder's position moved, because a block can end
            // in padding. If 300 of 1024 frames were made, data is cut back to those 300 and the
            // loop ends.
            i64 made = stream->GetPositionFrames() - before;
            data.Resize(at + i32(made) * i32(frameBytes));
            frames += u64(made);
            if (made < block || stream->IsAtEnd())
                break;
        }
        if (ok) {
            length = u32(frames);
            if (loop) {
                // A start past the end is pulled back to length, which makes the loop empty, and
                // Finish then switches looping off.
                loopStart = start > length ? length : start;
                loopEnd = length;
            }
        }
    }
    if (!ok)
        Clear();
    Finish(ok ? flags : 0);
    SetReady();
    return ok;
}

void Sample::Finish(u32 flags) {
    if (loopEnd > length)
        loopEnd = length;
    if (loopEnd <= loopStart || length == 0)
        loop = 0;
    if (bits == 16) {
        const u32 ch = channels ? channels : 1;
        const u32 frameBytes = 2 * ch;
        // A looping sample is cut right after its loop end. With a loop from 100 to 500, data
        // keeps 501 frames and frame 500 becomes a copy of frame 100, so interpolating past frame
        // 499 runs smoothly into the loop start.
        const u32 frames = (loop ? loopEnd : length) + 1;
        const u32 have = u32(data.Count()) / frameBytes;
        data.Resize(i32(u64(frames) * frameBytes));
        if (have < frames)
            memset(data.Data() + u64(have) * frameBytes, 0, u64(frames - have) * frameBytes);
        i16* s = reinterpret_cast<i16*>(data.Data());
        for (u32 c = 0; c < ch; ++c)
            s[(frames - 1) * ch + c] = loop ? s[u64(loopStart) * ch + c] : 0;
        if (!loop && length >= 1) {
            // The gain falls by 1/n per frame from full volume. With 16 frames the step is 4096
            // and the last frame would still have gain 4096 of 65536, so it is set to 0 separately
            // below.
            const u32 n = length < 16 ? length : 16;
            const i32 fall = 65536 / i32(n);
            i32 gain = 65536;
            for (u32 f = length - n; f < length; ++f) {
                for (u32 c = 0; c < ch; ++c)
                    s[u64(f) * ch + c] = i16(i32(s[u64(f) * ch + c]) * gain / 65536);
                gain -= fall;
            }
            for (u32 c = 0; c < ch; ++c)
                s[u64(length - 1) * ch + c] = 0;
        }
        allocated = data.Count();
    }
    if (flags & kFlagAdpcm)
        EncodeAdpcm();
    if (flags & kFlagEnvelope)
        ComputeEnvelope();
}

void Sample::WaitReady() const {
    while (!IsReady()) {
        JobSystem* jobs = JobSystem::Global();
        if (!jobs || !jobs->RunOne())
            Thread::Sleep(1);
    }
}

void Sample::Wrap(u64& position) const {
    if (loop && loopEnd > loopStart) {
        // The loop end itself is outside the loop. One subtraction handles the usual small
        // overshoot and the modulo handles larger ones: with a loop from 100 to 500, position 1350
        // first becomes 950, then 100 + 850 % 400 = 150.
        if (position >= loopEnd) {
            u64 span = loopEnd - loopStart;
            position -= span;
            if (position >= loopEnd)
                position = loopStart + (position - loopStart) % span;
        }
        return;
    }
    if (position > length)
        position = length;
}

void Sample::EncodeAdpcm() {
    if (bits != 16 || (channels != 1 && channels != 2))
        return;
    const u32 ch = channels;
    // The count comes from data rather than length, so the guard frame is encoded too.
    const u32 samples = u32(data.Count()) / 2;
    const i16* s = reinterpret_cast<const i16*>(data.Data());
    Array<u8> packed;
    AdpcmState state[2];
    if (ch == 1) {
        packed.Resize(i32((samples + 1) / 2));
        for (u32 i = 0; i < samples; ++i) {
            // Two mono samples share a byte, the earlier one in the low nibble. The even sample
            // assigns the byte and so clears the high nibble, which stays 0 when the count is odd.
            u32 nibble = AdpcmEncodeSample(state[0], s[i]);
            if (i & 1)
                packed[i32(i / 2)] |= u8(nibble << 4);
            else
                packed[i32(i / 2)] = u8(nibble);
        }
    } else {
        packed.Resize(i32(samples / 2));
        for (u32 f = 0; f < samples / 2; ++f)
            packed[i32(f)] = u8(AdpcmEncodeSample(state[0], s[2 * f]) | AdpcmEncodeSample(state[1], s[2 * f + 1]) << 4);
    }
    // s points into data, so the nibbles are built in a separate array that replaces data only
    // once encoding is done.
    data = static_cast<Array<u8>&&>(packed);
    bits = 4;
    allocated = data.Count();
}

void Sample::ComputeEnvelope() {
    envelope.Clear();
    const u32 ch = channels ? channels : 1;
    // The first channel as 16-bit values.
    Array<i16> first;
    first.Resize(i32(length));
    if (length)
        memset(first.Data(), 0, u64(length) * sizeof(i16));
    // ADPCM data is decoded from its first frame, as a nibble only has meaning with the state left
    // by those before it. The envelope therefore measures the sound as it will be heard after
    // encoding.
    if (bits == 4) {
        AdpcmState state[2];
        for (u32 f = 0; f < length; ++f) {
            if (ch == 1) {
                u32 byte = f / 2;
                if (byte >= u32(data.Count()))
                    break;
                first[i32(f)] = i16(AdpcmDecodeNibble(state[0], (f & 1) ? data[i32(byte)] >> 4 : data[i32(byte)] & 15));
            } else {
                if (f >= u32(data.Count()))
                    break;
                first[i32(f)] = i16(AdpcmDecodeNibble(state[0], data[i32(f)] & 15));
                AdpcmDecodeNibble(state[1], data[i32(f)] >> 4);
            }
        }
    } else {
        const i16* s = reinterpret_cast<const i16*>(data.Data());
        for (u32 f = 0; f < length && u64(f) * ch < u32(data.Count()) / 2; ++f)
            first[i32(f)] = s[u64(f) * ch];
    }
    for (u32 b = 0; b < length; b += kEnvelopeFrames) {
        f64 sum = 0;
        u32 end = b + kEnvelopeFrames < length ? b + kEnvelopeFrames : length;
        for (u32 f = b; f < end; ++f) {
            f64 v = first[i32(f)] / 32768.0;
            sum += v * v;
        }
        // This is the root mean square over a full 256 frames, also for a shorter last block,
        // which counts as if padded with silence: 64 full-scale frames give sqrt(64 / 256) = 0.5,
        // stored as 128.
        f64 value = sqrt(sum / kEnvelopeFrames);
        value = value < 0 ? 0 : value > 1 ? 1 : value;
        envelope.PushBack(u8(value * 255 + 0.5));
    }
}
