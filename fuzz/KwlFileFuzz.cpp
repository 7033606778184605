// The Kwl decoder on arbitrary bytes: a header that opens is within the accepted ranges,
// samples come out in bounded numbers, and a rewind replays the same samples.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "Audio/KwlFile.h"
#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "fuzz/FuzzCheck.h"

namespace {

void Decode(KwlFile& kwl, i32 channels, std::vector<i16>& out) {
    std::vector<i16> block(size_t(1000) * channels);
    for (i32 round = 0; round < 200; ++round) {
        i32 done = -1;
        Check(kwl.ReadSamples(block.data(), 1000, channels, 2, &done));
        Check(done >= 0 && done <= 1000);
        out.insert(out.end(), block.begin(), block.begin() + size_t(done) * channels);
        if (done < 1000)
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    RefPtr<MemoryStream> stream(new MemoryStream(data, i32(size)));
    RefPtr<KwlFile> kwl(new KwlFile());
    if (!kwl->Open(stream.Get()))
        return 0;
    const KwlFile::Header& h = kwl->GetHeader();
    Check(h.bits >= 2 && h.bits <= 8 && h.frameLength >= 4 && h.channels >= 1 && h.rate >= 1);
    Check(kwl->GetLength() <= u64(h.frames) * h.frameLength);
    const i32 channels = 1 + (size > 40 ? data[40] % 3 : 0);
    std::vector<i16> first, second;
    Decode(*kwl, channels, first);
    Check(kwl->Rewind());
    Decode(*kwl, channels, second);
    Check(first == second);
    return 0;
}
