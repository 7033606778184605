#pragma once

#include "Audio/ImaAdpcm.h"
#include "Core/Types.h"

class Sample;

// One voice's playback state, read and advanced by the mixing kernels. Positions are in
// frames with a 16-bit fraction; the step (pitch) is 16.16. Volume is 0 ... 2^24, pan
// 0 ... 2^24 with 2^23 the centre; ramps are per output frame. An end of 0 means the
// sample's own end (the loop end of a looping sample, else its length).
struct MixCursor {
    u32 position = 0;
    u32 step = 1;
    u32 volume = 0;
    i32 volumeRamp = 0;
    u32 pan = 1u << 23;
    i32 panRamp = 0;
    u32 end = 0;
    u16 fraction = 0;
    u16 stepFraction = 0;
    AdpcmState adpcm[2];
    u8 linearPan = 0;
    // ADPCM states at the loop start, kept when decoding passes it, so that a wrap does not
    // decode the sample again from its start. Valid for the data, loop start and length
    // they were taken with.
    AdpcmState loopAdpcm[2];
    const void* loopData = nullptr;
    u32 loopStart = 0;
    u32 loopNibbles = 0;
};

// Adds frames of the voice, resampled by its step with linear interpolation and scaled by
// its gains, into out (outChannels 1 or 2, interleaved 32-bit), and stores the new
// position in the cursor. Per frame: s = c + (((fraction >> 1) (n - c)) >> 15) as 16 bits
// (c the frame at the position, n the next one; for ADPCM the previous and current decoded
// samples), out += (s ((gain >> 8) + 1)) >> 16.
//
// Returns 0 when nothing can be mixed (no output, bad channel count, no data, format not
// mixable, negative frames), else 1 (also when the voice is already at its end). A voice
// that does not loop stops at its end and leaves the rest of out untouched; a looping
// voice wraps to its loop start, and loops only while its end lies past the loop start.
// Reads never leave the sample's data, whatever the cursor holds.
i32 MixVoice(i32 frames, i32* out, u32 outChannels, const Sample* sample, MixCursor* cursor);
// Moves the cursor to position (ADPCM states brought along); 0 does nothing.
void SeekVoice(u32 position, const Sample* sample, MixCursor* cursor);
// Advances by frames steps without mixing, wrapping or stopping as MixVoice would.
void SkipVoice(i32 frames, const Sample* sample, MixCursor* cursor);
// After the cursor's position moved from oldPosition: ADPCM states follow it (from the
// start when it moved back). Other formats are untouched.
void CatchUpAdpcm(u32 oldPosition, const Sample* sample, MixCursor* cursor);
// out = clamp(in, -32768, 32767) for frames x channels values.
void ClampToInt16(u32 channels, i32 frames, i16* out, const i32* in);

// floor(x) and (x - floor(x)) x 65536 clamped to [0, 65535]. Negative or non-finite x,
// and x at or beyond 2^32, clamp to the nearest representable position.
struct SplitResult {
    u32 integer;
    u16 fraction;
};
SplitResult SplitPosition(f64 x);

// 8-bit ramp start and end to a 16.8 start value and a per-frame increment.
inline i32 RampStart(u8 v) { return i32(v) << 8; }
inline i32 RampIncrement(u8 start, u8 end, i32 count) {
    return count > 0 ? ((i32(end) - i32(start)) << 8) / count : 0;
}

// The sample's playable end: its loop end when it loops, else its length.
u32 SampleEnd(const Sample* sample);
