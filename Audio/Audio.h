#pragma once

#include "Core/RefCounted.h"
#include "Core/Types.h"

class PlaybackDevice;
class PlatformAudioHook;
class PlatformAudioStub;

// The audio module's counted start-up and shut-down. Only the Init that brings the count
// to 1 works: Core start-up, the sample-conversion and pan-gain tables, the tracker
// player's tables, an empty AudioGlobals, then the log line "Audio initialized". Only
// the Shutdown that brings the count back to 0 works: "shutting down Audio", AudioGlobals
// destroyed (what it holds released, last first), then Core shut-down. The tables are
// static storage and stay filled after shut-down.
namespace Audio {
void Init();
void Shutdown();
bool IsUp();
}  // namespace Audio

// Entry i: the signed byte i times 256 (entry 1 is 256, 128 is -32768, 255 is -256).
extern i16 Signed8To16Table[256];
// Entry i: (i - 128) * 256, for unsigned 8-bit samples.
extern i16 Unsigned8To16Table[256];
// Constant-power pan gains: entry i = sqrt(i / 4095) * (2^24 - 1), rounded to nearest;
// indexed by a 24-bit pan position shifted right by 12.
constexpr i32 kPanGainTableSize = 4096;
extern u32 PanGainTable[kPanGainTableSize];
void BuildSampleTables();

// The process-wide holder of the playback device and the two platform objects; exists
// between the working Init and Shutdown of the module, else null.
struct AudioGlobals {
    RefPtr<PlaybackDevice> device;
    RefPtr<PlatformAudioHook> hook;
    RefPtr<PlatformAudioStub> stub;

    ~AudioGlobals();
    static AudioGlobals* Get();
};

// Stores a new hook (or stub) in the holder, releasing what was there, and returns it.
PlatformAudioHook* CreatePlatformAudioHook(AudioGlobals* globals);
PlatformAudioStub* CreatePlatformAudioStub(AudioGlobals* globals);
