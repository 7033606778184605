/*
 * Codes 16-bit samples as 4-bit steps whose size follows the signal: kStepTable gives the current
 * step, and kIndexTable moves the index to a smaller or larger one after each nibble. The
 * AdpcmState functions form a matched encoder and decoder, and ImaWav decodes WAV blocks with its
 * own rounding. Both carry a predicted sample and a step index from nibble to nibble, so nibbles
 * must be decoded in the order they were made.
 */
#include "Audio/ImaAdpcm.h"

const i16 ImaAdpcm::kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const i8 ImaAdpcm::kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace {

TS_FORCEINLINE i32 Clamp16(i32 v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
TS_FORCEINLINE i32 ClampIndex(i32 i) { return i < 0 ? 0 : i > 88 ? 88 : i; }

}  // namespace

i32 AdpcmDecodeNibble(AdpcmState& state, u32 nibble) {
    nibble &= 15;
    i32 step = ImaAdpcm::kStepTable[state.index];
    i32 magnitude = 2 * i32(nibble & 7) + 1;
    // The right shift rounds negative products down, so the two signs are not mirror images: at
    // step 7, nibble 7 gives 105 >> 3 = 13 and nibble 15 gives -14. DecodeNibble gives 11 and -11
    // there.
    i32 diff = ((nibble & 8) ? -magnitude : magnitude) * step >> 3;
    state.index = u16(ClampIndex(i32(state.index) + ImaAdpcm::kIndexTable[nibble]));
    state.previous = i16(state.current);
    state.current = Clamp16(state.current + diff);
    return state.current;
}

u32 AdpcmEncodeSample(AdpcmState& state, i32 sample) {
    i32 step = ImaAdpcm::kStepTable[state.index];
    i32 d = sample - state.current;
    u32 nibble = 0;
    if (d < 0) {
        nibble = 8;
        d = -d;
    }
    if (d >= step) {
        nibble |= 4;
        d -= step;
    }
    if (d >= step / 2) {
        nibble |= 2;
        d -= step / 2;
    }
    if (d >= step / 4)
        nibble |= 1;
    // Running the decoder here gives the encoder the same rounding and clamping, so quantisation
    // errors are fed back rather than piling up.
    AdpcmDecodeNibble(state, nibble);
    return nibble;
}

i16 ImaWav::DecodeNibble(i32& predictor, i32& index, u32 nibble) {
    i32 step = ImaAdpcm::kStepTable[index];
    i32 diff = step >> 3;
    if (nibble & 4)
        diff += step;
    if (nibble & 2)
        diff += step >> 1;
    if (nibble & 1)
        diff += step >> 2;
    predictor = Clamp16((nibble & 8) ? predictor - diff : predictor + diff);
    index = ClampIndex(index + ImaAdpcm::kIndexTable[nibble & 15]);
    return i16(predictor);
}

bool ImaWav::IsValidBlockAlign(u32 blockAlign, u32 channels) {
    // The size test comes first because the unsigned subtraction below would wrap for a block
    // shorter than its headers.
    if (channels == 0 || blockAlign < 8 * channels)
        return false;
    return (blockAlign - 4 * channels) % (4 * channels) == 0;
}

u32 ImaWav::FramesPerBlock(u32 blockAlign, u32 channels) {
    // Needs a block align that passed IsValidBlockAlign. For example, 36 bytes of mono hold 8
    // groups, hence 65 frames.
    u32 groups = (blockAlign - 4 * channels) / (4 * channels);
    return 1 + groups * 8;
}

void ImaWav::DecodeBlock(const u8* block, u32 blockAlign, u32 channels, i16* out) {
    u32 frames = FramesPerBlock(blockAlign, channels);
    u32 groups = (frames - 1) / 8;
    for (u32 c = 0; c < channels; ++c) {
        const u8* h = block + 4 * c;
        i32 predictor = i16(u16(h[0] | h[1] << 8));
        // The stored index is a full byte, so it is limited to the last entry of the 89-step
        // table.
        i32 index = h[2] > 88 ? 88 : h[2];
        out[c] = i16(predictor);
        for (u32 g = 0; g < groups; ++g) {
            // Channels alternate every 4 bytes after the headers: in stereo, group 1 of channel 1
            // starts at byte 8 + 12 = 20.
            const u8* group = block + 4 * channels + (g * channels + c) * 4;
            for (u32 b = 0; b < 4; ++b) {
                u32 frame = 1 + g * 8 + b * 2;
                // The low nibble is the earlier sample.
                out[frame * channels + c] = DecodeNibble(predictor, index, group[b] & 15);
                out[(frame + 1) * channels + c] = DecodeNibble(predictor, index, group[b] >> 4);
            }
        }
    }
}
