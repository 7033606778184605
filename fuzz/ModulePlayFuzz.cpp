// The player on whatever the loaders accept: the first seconds of the song render and a
// seek runs, all within bounds.

#include "Audio/Audio.h"
#include "Audio/ModulePlayer.h"
#include "fuzz/ModuleCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Audio::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    RefPtr<MemoryStream> stream(new MemoryStream(data, i32(size)));
    RefPtr<Module> module(new Module());
    if (!module->Load(stream.Get(), Module::kDetect, 0))
        return 0;
    RefPtr<ModulePlayer> player(new ModulePlayer());
    Check(player->SetSampleRate(11025));
    Check(player->SetModule(module.Get()));
    player->Play(0.0f);
    // Two seconds in blocks of a few sizes.
    static i32 out[2 * 4096];
    i32 frames = 0;
    for (i32 block = 1; frames < 2 * 11025; block = block * 3 % 4093 + 1) {
        player->Render(block, out, 2);
        frames += block;
        Check(player->GetTempo() >= 32 && player->GetSpeed() >= 1);
    }
    player->Seek(0, 0.5);
    player->Render(1000, out, 2);
    return 0;
}
