#pragma once

#include "Core/Types.h"

// IMA ADPCM, 4 bits per sample, in two flavours:
//  - the engine's own in-memory codec (AdpcmEncodeSample / AdpcmDecodeNibble), which
//    computes the difference as (2 (k & 7) + 1) x step >> 3 with the sign of bit 3; the
//    mixer decodes samples encoded this way, so the two must stay in step;
//  - the published decode that WAV files assume (ImaWav), where the difference is the sum
//    of step >> 3 and the shifted steps its bits select. It differs from the engine's
//    formula by up to 19 LSB, so outside files are always read with it.
namespace ImaAdpcm {
extern const i16 kStepTable[89];
extern const i8 kIndexTable[16];
}  // namespace ImaAdpcm

struct AdpcmState {
    i32 current = 0;
    u16 index = 0;
    i16 previous = 0;
};

// The engine's decode of one nibble: advances state and returns the new current sample.
i32 AdpcmDecodeNibble(AdpcmState& state, u32 nibble);
// Chooses the nibble for sample and advances state exactly as AdpcmDecodeNibble would.
u32 AdpcmEncodeSample(AdpcmState& state, i32 sample);

// WAV IMA ADPCM blocks (format tag 17).
namespace ImaWav {
// The published decode of one nibble.
i16 DecodeNibble(i32& predictor, i32& index, u32 nibble);
// A block align is usable when it holds, per channel, the 4-byte header and a whole
// number (at least one) of 4-byte groups.
bool IsValidBlockAlign(u32 blockAlign, u32 channels);
// Frames of one whole block: the header sample and 8 per 4-byte group per channel.
u32 FramesPerBlock(u32 blockAlign, u32 channels);
// Decodes one whole block into FramesPerBlock interleaved frames.
void DecodeBlock(const u8* block, u32 blockAlign, u32 channels, i16* out);
}  // namespace ImaWav
