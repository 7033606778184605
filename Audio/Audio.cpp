/*
 * Counts the users of the audio module and fills the lookup tables for sample conversion and
 * panning. The first Init builds the tables before it publishes the AudioGlobals holder through an
 * atomic pointer, and the last Shutdown takes that pointer back before it deletes the holder.
 */
#include "Audio/Audio.h"

#include <math.h>

#include "Audio/ModulePlayer.h"
#include "Audio/PlatformAudio.h"
#include "Audio/Playback/PlaybackDevice.h"
#include "Core/Core.h"
#include "Core/Log.h"

i16 Signed8To16Table[256];
i16 Unsigned8To16Table[256];
u32 PanGainTable[kPanGainTableSize];

namespace {

u32 s_useCount = 0;
AudioGlobals* s_globals = nullptr;

// The constant the start-up copies: entry i is the signed byte i times 256.
constexpr struct SignedTable {
    i16 v[256];
    constexpr SignedTable() : v() {
        for (i32 i = 0; i < 256; ++i)
            v[i] = i16(i8(u8(i)) * 256);
    }
} kSigned8To16;

}  // namespace

void BuildSampleTables() {
    for (i32 i = 0; i < 256; ++i)
        Signed8To16Table[i] = kSigned8To16.v[i];
    // Flipping the top bit equals subtracting 128: entry 128 reads signed entry 0 and is 0, entry
    // 0 reads signed entry 128 and is -32768. The signed table must therefore be filled first.
    for (i32 i = 0; i < 256; ++i)
        Unsigned8To16Table[i] = Signed8To16Table[i ^ 128];
    for (i32 i = 0; i < kPanGainTableSize; ++i)
        PanGainTable[i] = u32(sqrt(f64(i) / 4095.0) * 16777215.0 + 0.5);
}

AudioGlobals::~AudioGlobals() {
    stub.Reset();
    hook.Reset();
    device.Reset();
}

// Pairs with the release store in Init: whoever sees the pointer also sees the finished holder and
// the filled tables.
AudioGlobals* AudioGlobals::Get() { return __atomic_load_n(&s_globals, __ATOMIC_ACQUIRE); }

PlatformAudioHook* CreatePlatformAudioHook(AudioGlobals* globals) {
    PlatformAudioHook* hook = new PlatformAudioHook();
    globals->hook = hook;
    return hook;
}

PlatformAudioStub* CreatePlatformAudioStub(AudioGlobals* globals) {
    PlatformAudioStub* stub = new PlatformAudioStub();
    globals->stub = stub;
    return stub;
}

namespace Audio {

void Init() {
    if (AtomicIncrement(&s_useCount) != 1)
        return;
    Core::Init(nullptr);
    BuildSampleTables();
    ModulePlayer::InitTables();
    __atomic_store_n(&s_globals, new AudioGlobals(), __ATOMIC_RELEASE);
    Log::Printf("Audio initialized");
}

void Shutdown() {
    // A shut-down without a start-up leaves the count at 0 rather than wrapping it.
    u32 count = __atomic_load_n(&s_useCount, __ATOMIC_SEQ_CST);
    // A failed exchange reloads count, so the zero test runs again on the fresh value. After
    // success count still holds the value before the decrement, hence the test against 1 below.
    do {
        if (count == 0)
            return;
    } while (!__atomic_compare_exchange_n(&s_useCount, &count, count - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    if (count != 1)
        return;
    Log::Printf("shutting down Audio");
    AudioGlobals* globals = __atomic_exchange_n(&s_globals, nullptr, __ATOMIC_ACQ_REL);
    delete globals;
    Core::Shutdown();
}

bool IsUp() { return __atomic_load_n(&s_useCount, __ATOMIC_SEQ_CST) != 0; }

}  // namespace Audio
