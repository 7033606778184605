#pragma once

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

class Stream;

// A whole sound in memory for the mixer: 16-bit PCM (1 or 2 channels) or IMA ADPCM
// (the engine's own codec, ImaAdpcm.h) with rate and loop points. Default (and after a
// failed load): 16-bit mono at 44,100 Hz, length 0, not looping.
//
// LoadWav reads any file AudioStream can open at the file's own rate, keeping at most two
// channels; it refuses endless sources (mood files) and sounds past kMaxBytes of 16-bit
// data with a log line, leaving the default sample. It always ends with the ready flag
// set, so WaitReady never blocks on a failed load. Finish validates the loop, appends a
// guard frame for interpolation (the loop-start frame for a looping sample, else
// silence), fades the last min(length, 16) frames of a non-looping sample to 0, and
// optionally encodes to IMA ADPCM and computes the loudness envelope.
class Sample : public RefCounted {
public:
    static constexpr u32 kFlagEnvelope = 1;
    static constexpr u32 kFlagAdpcm = 2;
    // 128 MiB of 16-bit frames (about 12 minutes of 44,100 Hz stereo); longer sounds are
    // streamed instead.
    static constexpr u64 kMaxBytes = 1ull << 27;
    static constexpr u32 kEnvelopeFrames = 256;

    Sample() = default;
    ~Sample() override = default;

    bool LoadWav(u32 flags, Stream* source, bool loop, u32 loopStart);
    bool LoadWav(u32 flags, const String& path, bool loop, u32 loopStart);
    void Finish(u32 flags);
    // Returns once the ready flag is set, running pending jobs of the global job system
    // meanwhile, or sleeping a millisecond when there are none.
    void WaitReady() const;
    bool IsReady() const { return __atomic_load_n(&ready, __ATOMIC_ACQUIRE) != 0; }
    void SetReady() { __atomic_store_n(&ready, 1u, __ATOMIC_RELEASE); }
    // A looping sample's position at or past the loop end goes back into the loop; any
    // other position is clamped to the length.
    void Wrap(u64& position) const;
    void EncodeAdpcm();
    void ComputeEnvelope();
    // Back to the default, empty state (ready flag untouched).
    void Clear();

    u32 rate = 44100;
    u32 loopStart = 0;
    u32 loopEnd = 0;
    u32 length = 0;
    u8 bits = 16;
    u8 channels = 1;
    u8 loop = 0;
    u32 busy = 0;
    u32 ready = 0;
    Array<u8> data;
    Array<u8> envelope;
    i32 allocated = 0;
};
