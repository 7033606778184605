// The mood-file parser on arbitrary text, then a few steps of playing: the parser ends,
// chunk masks never name indices past 63, and reading always fills the request. The chunk
// files cannot be found (the Vfs is limited to mounted archives, of which there are none),
// so every chunk is silent and switching must still end each step.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "Audio/MoodFile.h"
#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "IO/Vfs.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    Vfs::SetMode(Vfs::kArchivesOnly);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    MemoryStream stream(data, i32(size));
    RefPtr<MoodFile> mood(new MoodFile());
    const u64 seed = 12345;
    if (!mood->Load(stream, String("fuzz.mood"), &seed))
        return 0;
    Check(mood->GetCurrentChunk() < mood->GetChunks().Count());
    std::vector<i16> out(size_t(600) * 2, 0x5555);
    for (i32 step = 0; step < 4; ++step) {
        i32 done = -1;
        Check(mood->Read(out.data(), 600, 2, 2, &done) && done == 600);
        for (i16 v : out)
            Check(v == 0);  // every chunk is silent
    }
    return 0;
}
