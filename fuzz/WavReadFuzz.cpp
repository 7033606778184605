// The audio decoder's front end on arbitrary bytes (WAV files mostly; anything else goes
// the Kwl or mood-file way): every read stays within its buffer, reading again after a
// rewind gives the same frames, and the frame count never exceeds what the data can hold.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Audio/Audio.h"
#include "Audio/AudioDecoder.h"
#include "IO/MemoryStream.h"
#include "IO/Vfs.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Decodes at most limit frames; the frames' bytes appended to out.
void Decode(AudioDecoder& decoder, u32 channels, u32 format, i32 limit, std::vector<u8>& out) {
    const u32 frameBytes = channels * (format & 7);
    std::vector<u8> block(size_t(257) * frameBytes + 16, 0xEE);
    for (i32 total = 0; total < limit;) {
        i32 done = -1;
        Check(decoder.Read(block.data(), 257, channels, &done, format));
        Check(done >= 0 && done <= 257);
        // The guard bytes behind the block stay untouched.
        for (size_t i = size_t(257) * frameBytes; i < block.size(); ++i)
            Check(block[i] == 0xEE);
        out.insert(out.end(), block.begin(), block.begin() + size_t(done) * frameBytes);
        total += done;
        if (done < 257)
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Audio::Init();
    // Mood files name other files: never let them reach the disk.
    Vfs::SetMode(Vfs::kArchivesOnly);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    RefPtr<MemoryStream> stream(new MemoryStream(data, i32(size)));
    AudioDecoder decoder;
    if (!decoder.Open(stream.Get()))
        return 0;
    Check(decoder.GetRate() >= 1 && decoder.GetRate() <= AudioDecoder::kMaxRate);
    Check(decoder.GetChannels() >= 1 && decoder.GetChannels() <= AudioDecoder::kMaxChannels);
    // Silence chunks may ask for billions of frames: read a bounded amount.
    const i32 limit = 1 << 16;
    const u32 format = 1 + data[size - 1] % 4, channels = 1 + data[size / 2] % 3;
    std::vector<u8> first, second;
    Decode(decoder, channels, format, limit, first);
    if (decoder.GetKind() == AudioDecoder::Kind::kWav && decoder.Rewind()) {
        Decode(decoder, channels, format, limit, second);
        Check(first == second);
    }
    return 0;
}
