/*
 * Mixes one voice into a 32-bit accumulation buffer and keeps its cursor consistent while it
 * plays, seeks or skips. Each entry point first has the sample checked and reduced to a playable
 * range, and the later steps rely on those bounds instead of testing the data again. Mixing then
 * turns volume and pan into gains with per-frame increments and picks a kernel specialised for
 * channels, format, looping and ramping. For ADPCM the decoder states must match the cursor's
 * position, so whatever moves the position also decodes forward, or restores or resets the states
 * when it moves back.
 */
#include "Audio/MixVoice.h"

#include <cmath>
#include <cstring>

#include "Audio/Audio.h"
#include "Audio/Sample.h"

namespace {

constexpr u32 kMaxGain = 0xFFFFFF;

// A view of the sample built anew for each call. It borrows the sample's data, and after a
// successful Describe exactly one of pcm and adpcm is set, which is how the other functions tell
// the formats apart.
struct Source {
    const i16* pcm = nullptr;
    const u8* adpcm = nullptr;
    u32 channels = 1;
    u32 end = 0;        // positions below it are mixed
    u32 loopStart = 0;
    u32 nibbles = 0;    // ADPCM positions that can be decoded
    bool loop = false;
};

// The playable range of the voice, bounded by the data actually present: a PCM position p
// reads frames p and p + 1, an ADPCM position p has decoded nibbles 0 ... p - 1.
bool Describe(const Sample* sample, const MixCursor* cursor, Source& src) {
    if (!sample || sample->data.Count() == 0 || (sample->channels != 1 && sample->channels != 2))
        return false;
    src.channels = sample->channels;
    u32 end = SampleEnd(sample);
    // The cursor can only shorten the range, never extend it past the sample's own end.
    if (cursor->end != 0 && cursor->end < end)
        end = cursor->end;
    const u32 bytes = u32(sample->data.Count());
    if (sample->bits == 16) {
        src.pcm = reinterpret_cast<const i16*>(sample->data.Data());
        const u32 dataFrames = bytes / (2 * src.channels);
        if (dataFrames == 0)
            return false;
        // Interpolation reads one frame ahead, so the last frame serves only as a neighbour: 40
        // bytes of 16-bit stereo hold 10 frames and allow an end of at most 9.
        if (end > dataFrames - 1)
            end = dataFrames - 1;
    } else if (sample->bits == 4) {
        src.adpcm = sample->data.Data();
        // Mono packs two positions into a byte; stereo spends a whole byte on each position, one
        // nibble per channel.
        src.nibbles = src.channels == 1 ? bytes * 2 : bytes;
        if (end > src.nibbles)
            end = src.nibbles;
    } else {
        return false;
    }
    src.end = end;
    src.loopStart = sample->loopStart;
    // Tested after the end has been clamped, so a looping source has a span of at least 1 and Wrap
    // never divides by zero.
    src.loop = sample->loop && end > sample->loopStart;
    return true;
}

// Mono takes the low nibble first: index 4 is the low half of byte 2 and index 5 its high half.
TS_FORCEINLINE u32 Nibble(const Source& src, u32 index, u32 channel) {
    if (src.channels == 1) {
        u8 byte = src.adpcm[index >> 1];
        return (index & 1) ? byte >> 4 : byte & 15;
    }
    u8 byte = src.adpcm[index];
    return channel ? byte >> 4 : byte & 15;
}

// Decodes nibbles [from, to) of every channel into the cursor's states.
void DecodeRange(const Source& src, MixCursor* cursor, u32 from, u32 to) {
    if (to > src.nibbles)
        to = src.nibbles;
    for (u32 i = from; i < to; ++i) {
        for (u32 ch = 0; ch < src.channels; ++ch)
            AdpcmDecodeNibble(cursor->adpcm[ch], Nibble(src, i, ch));
        // Having consumed nibble i, the states belong to position i + 1, so this is the moment
        // they describe the loop start. The data, loop start and length are stored along with them
        // so that Follow can tell whether the copy still applies.
        if (src.loop && i + 1 == src.loopStart) {
            cursor->loopAdpcm[0] = cursor->adpcm[0];
            cursor->loopAdpcm[1] = cursor->adpcm[1];
            cursor->loopData = src.adpcm;
            cursor->loopStart = src.loopStart;
            cursor->loopNibbles = src.nibbles;
        }
    }
}

void ResetAdpcm(MixCursor* cursor) {
    cursor->adpcm[0] = AdpcmState();
    cursor->adpcm[1] = AdpcmState();
}

// A position at or past the end of a looping source goes back into the loop.
TS_FORCEINLINE u64 Wrap(u64 position, const Source& src) {
    if (position >= src.end) {
        // One subtraction is enough for ordinary steps; the remainder handles jumps of several
        // loops. With a loop from 40 to 100, position 250 first becomes 190 and then 40 + 150 % 60
        // = 70.
        const u64 span = src.end - src.loopStart;
        position -= span;
        if (position >= src.end)
            position = src.loopStart + (position - src.loopStart) % span;
    }
    return position;
}

// Brings the ADPCM states to the cursor's current position, given that they were right for
// oldPosition. The states at a position follow from the nibbles below it alone, so a forward move
// decodes just the gap, and a backward one needs an earlier known state to start from.
void Follow(const Source& src, MixCursor* cursor, u32 oldPosition) {
    if (!src.adpcm)
        return;
    u32 from = oldPosition;
    if (cursor->position < oldPosition) {
        // Back into the loop: from the states kept at its start when they fit this data.
        const bool kept = cursor->loopData == src.adpcm && cursor->loopStart == src.loopStart &&
                          cursor->loopNibbles == src.nibbles;
        // A loop start of 0 has no kept states, since they are taken after decoding a nibble, and
        // a target before the loop start cannot be reached from them. Both cases decode from a
        // fresh state at 0.
        if (src.loop && cursor->position >= src.loopStart && src.loopStart > 0 && kept) {
            cursor->adpcm[0] = cursor->loopAdpcm[0];
            cursor->adpcm[1] = cursor->loopAdpcm[1];
            from = src.loopStart;
        } else {
            ResetAdpcm(cursor);
            from = 0;
        }
    }
    DecodeRange(src, cursor, from, cursor->position);
}

// Advances by frames steps; a looping source wraps, any other stops at its end.
void Advance(const Source& src, MixCursor* cursor, i32 frames) {
    const u32 old = cursor->position;
    // Does in one go what the kernel does per frame: three steps of 1.5 from 0 sum their fractions
    // to 0x18000, which carries 1 and leaves 0x8000, giving 4.5. The 64-bit sums keep long skips
    // from overflowing.
    const u64 fraction = u64(cursor->fraction) + u64(frames) * cursor->stepFraction;
    u64 position = u64(cursor->position) + u64(frames) * cursor->step + (fraction >> 16);
    cursor->fraction = u16(fraction & 0xFFFF);
    if (src.loop)
        position = Wrap(position, src);
    else if (position > src.end)
        position = src.end;
    cursor->position = u32(position);
    Follow(src, cursor, old);
}

// Current gain and per-frame increment for each output channel; a mono output uses only index 0.
struct Gains {
    i32 g[2] = {0, 0};
    i32 d[2] = {0, 0};
};

TS_FORCEINLINE u32 ClampGainWord(i64 v, u32 max) { return v < 0 ? 0 : v > max ? max : u32(v); }

void PanGains(u32 pan, u32 volume, bool linear, i32 out[2]) {
    if (linear) {
        // For a 24-bit pan the XOR equals 0xFFFFFF - pan, so the left gain falls exactly as the
        // right one rises.
        out[0] = i32((u64(pan ^ kMaxGain) * volume) >> 24);
        out[1] = i32((u64(pan) * volume) >> 24);
    } else {
        u32 i = pan >> 12;
        if (i > 4095)
            i = 4095;
        // The top 12 bits of the pan index the table and the left channel reads it mirrored: index
        // 2048 on the right pairs with 2047 on the left.
        out[0] = i32((u64(PanGainTable[i ^ 0xFFF]) * volume) >> 24);
        out[1] = i32((u64(PanGainTable[i]) * volume) >> 24);
    }
}

Gains ComputeGains(const MixCursor* c, u32 outChannels, u32 srcChannels, bool ramp, i32 frames) {
    Gains gains;
    const u32 volume = ClampGainWord(c->volume, 1u << 24);
    // The sum is taken in 64 bits so that a steep ramp clamps to 0 or the maximum instead of
    // wrapping round.
    const u32 endVolume = ClampGainWord(i64(c->volume) + i64(c->volumeRamp) * frames, 1u << 24);
    if (outChannels == 1) {
        // The cap matters: Scale keeps 16 bits of gain >> 8, so a gain of exactly 2^24 would be
        // masked to 0 and nearly silence the voice.
        gains.g[0] = i32(volume > kMaxGain ? kMaxGain : volume);
        if (ramp) {
            i32 e = i32(endVolume > kMaxGain ? kMaxGain : endVolume);
            gains.d[0] = (e - gains.g[0]) / frames;
        }
        return gains;
    }
    u32 pan = c->pan > kMaxGain ? kMaxGain : c->pan;
    i32 panRamp = c->panRamp;
    // A stereo source ignores the cursor's pan and its ramp. Gains come from a fixed pan, and the
    // left result is later copied to the right so both sides are scaled alike.
    if (srcChannels == 2) {
        pan = 32768;
        panRamp = 0;
    }
    i32 start[2], end[2];
    PanGains(pan, volume, c->linearPan, start);
    gains.g[0] = start[0];
    gains.g[1] = start[1];
    if (ramp) {
        const u32 endPan = ClampGainWord(i64(pan) + i64(panRamp) * frames, kMaxGain);
        PanGains(endPan, endVolume, c->linearPan, end);
        // The division truncates toward zero, so a ramp may stop slightly short of its target but
        // does not pass it. It needs frames above 0, which MixVoice ensures.
        gains.d[0] = (end[0] - start[0]) / frames;
        gains.d[1] = (end[1] - start[1]) / frames;
    }
    if (srcChannels == 2) {
        gains.g[1] = gains.g[0];
        gains.d[1] = gains.d[0];
    }
    return gains;
}

// Dropping one fraction bit keeps the product within 32 bits even for a full-range difference of
// 65535. With c = 100, n = 200 and fraction 0x8000 the result is 100 + (16384 * 100 >> 15) = 150.
TS_FORCEINLINE i32 Interpolate(i32 c, i32 n, u32 fraction) {
    return i16(c + ((i32(fraction >> 1) * (n - c)) >> 15));
}

// Adding 1 makes the top gain exact: 0xFFFFFF gives 0xFFFF + 1 = 65536, and the shift returns s
// unchanged.
TS_FORCEINLINE i32 Scale(i32 s, i32 gain) { return (s * (((gain >> 8) & 0xFFFF) + 1)) >> 16; }

// The template flags settle the format, channel, loop and ramp choices outside the frame loop. A
// looping instance reads before it tests the end, so it must be entered with the position below
// src.end. Gains are a local copy: the cursor's volume and pan are not advanced here.
template <u32 OutCh, u32 SrcCh, bool Adpcm, bool Loop, bool Ramp>
void Kernel(i32 frames, i32* out, const Source& src, MixCursor* cursor, Gains gains) {
    u32 position = cursor->position;
    u32 fraction = cursor->fraction;
    const u32 step = cursor->step;
    const u32 stepFraction = cursor->stepFraction;
    for (i32 f = 0; f < frames; ++f) {
        if (!Loop && position >= src.end)
            break;
        i32 s[2] = {0, 0};
        if constexpr (!(OutCh == 1 && SrcCh == 2)) {
            for (u32 ch = 0; ch < SrcCh; ++ch) {
                i32 c, n;
                if constexpr (Adpcm) {
                    c = cursor->adpcm[ch].previous;
                    n = cursor->adpcm[ch].current;
                } else {
                    c = src.pcm[u64(position) * SrcCh + ch];
                    n = src.pcm[(u64(position) + 1) * SrcCh + ch];
                }
                s[ch] = Interpolate(c, n, fraction);
            }
        }
        // Averages the two channels first, so a mono output interpolates and scales just once per
        // frame.
        if constexpr (OutCh == 1 && SrcCh == 2) {
            i32 c, n;
            if constexpr (Adpcm) {
                c = (i32(cursor->adpcm[0].previous) + cursor->adpcm[1].previous) / 2;
                n = (cursor->adpcm[0].current + cursor->adpcm[1].current) / 2;
            } else {
                const i16* p = src.pcm + u64(position) * 2;
                c = (i32(p[0]) + p[1]) / 2;
                n = (i32(p[2]) + p[3]) / 2;
            }
            out[f] += Scale(Interpolate(c, n, fraction), gains.g[0]);
        } else if constexpr (OutCh == 1) {
            out[f] += Scale(s[0], gains.g[0]);
        } else if constexpr (SrcCh == 1) {
            out[2 * f] += Scale(s[0], gains.g[0]);
            out[2 * f + 1] += Scale(s[0], gains.g[1]);
        } else {
            out[2 * f] += Scale(s[0], gains.g[0]);
            out[2 * f + 1] += Scale(s[1], gains.g[1]);
        }
        if constexpr (Ramp) {
            // Stepping after the write lets the first frame use the starting gain unchanged.
            gains.g[0] += gains.d[0];
            gains.g[1] += gains.d[1];
        }
        fraction += stepFraction;
        const u32 old = position;
        u64 next = u64(position) + step + (fraction >> 16);
        fraction &= 0xFFFF;
        if constexpr (Loop) {
            if (next >= src.end) {
                next = Wrap(next, src);
                // Follow takes its target from the cursor, so the new position must be stored
                // first. It also does the decoding, which is why the loop then continues past
                // DecodeRange.
                cursor->position = u32(next);
                if constexpr (Adpcm)
                    Follow(src, cursor, old);
                position = u32(next);
                continue;
            }
        } else if (next > src.end) {
            next = src.end;
        }
        position = u32(next);
        if constexpr (Adpcm)
            DecodeRange(src, cursor, old, position);
    }
    cursor->position = position;
    cursor->fraction = u16(fraction);
}

// Turns the runtime loop and ramp flags into template arguments once per call.
template <u32 OutCh, u32 SrcCh, bool Adpcm>
void PickLoop(i32 frames, i32* out, const Source& src, MixCursor* cursor, const Gains& gains, bool ramp) {
    if (src.loop) {
        if (ramp)
            Kernel<OutCh, SrcCh, Adpcm, true, true>(frames, out, src, cursor, gains);
        else
            Kernel<OutCh, SrcCh, Adpcm, true, false>(frames, out, src, cursor, gains);
    } else {
        if (ramp)
            Kernel<OutCh, SrcCh, Adpcm, false, true>(frames, out, src, cursor, gains);
        else
            Kernel<OutCh, SrcCh, Adpcm, false, false>(frames, out, src, cursor, gains);
    }
}

}  // namespace

// A loop end at or before the loop start is ignored: with a loop start of 100, a loop end of 100
// and a length of 500 the end is 500, and Describe then loops from 100 to 500.
u32 SampleEnd(const Sample* sample) {
    if (!sample)
        return 0;
    return sample->loop && sample->loopEnd > sample->loopStart ? sample->loopEnd : sample->length;
}

i32 MixVoice(i32 frames, i32* out, u32 outChannels, const Sample* sample, MixCursor* cursor) {
    Source src;
    // Describe reads through the cursor, so the null test has to come before it.
    if (!out || !cursor || (outChannels != 1 && outChannels != 2) || !Describe(sample, cursor, src))
        return 0;
    if (frames < 1)
        return frames == 0 ? 1 : 0;
    if (cursor->position >= src.end && !src.loop)
        return 1;
    // A seek or a shortened end can leave a looping cursor beyond the range; it is wrapped here
    // because the looping kernels do not check before their first read.
    if (cursor->position >= src.end) {
        const u32 old = cursor->position;
        cursor->position = u32(Wrap(cursor->position, src));
        Follow(src, cursor, old);
    }
    // A silent voice skips the mixing but still moves on, and its ADPCM states are still decoded,
    // so it comes back in at the right place. A pan ramp cannot make it audible.
    if (cursor->volume == 0 && cursor->volumeRamp == 0) {
        Advance(src, cursor, frames);
        return 1;
    }
    const bool ramp = cursor->volumeRamp != 0 || cursor->panRamp != 0;
    const Gains gains = ComputeGains(cursor, outChannels, src.channels, ramp, frames);
    const bool adpcm = src.adpcm != nullptr;
    if (outChannels == 2) {
        if (src.channels == 1)
            adpcm ? PickLoop<2, 1, true>(frames, out, src, cursor, gains, ramp)
                  : PickLoop<2, 1, false>(frames, out, src, cursor, gains, ramp);
        else
            adpcm ? PickLoop<2, 2, true>(frames, out, src, cursor, gains, ramp)
                  : PickLoop<2, 2, false>(frames, out, src, cursor, gains, ramp);
    } else {
        if (src.channels == 1)
            adpcm ? PickLoop<1, 1, true>(frames, out, src, cursor, gains, ramp)
                  : PickLoop<1, 1, false>(frames, out, src, cursor, gains, ramp);
        else
            adpcm ? PickLoop<1, 2, true>(frames, out, src, cursor, gains, ramp)
                  : PickLoop<1, 2, false>(frames, out, src, cursor, gains, ramp);
    }
    return 1;
}

// The position is stored even when the sample cannot be described, and it is not limited to the
// end; MixVoice deals with a position out of range. The old position is saved first because Follow
// needs to know where the states stand.
void SeekVoice(u32 position, const Sample* sample, MixCursor* cursor) {
    if (!cursor)
        return;
    const u32 old = cursor->position;
    cursor->position = position;
    cursor->fraction = 0;
    Source src;
    if (Describe(sample, cursor, src))
        Follow(src, cursor, old);
}

void SkipVoice(i32 frames, const Sample* sample, MixCursor* cursor) {
    Source src;
    if (frames < 1 || !cursor || !Describe(sample, cursor, src))
        return;
    if (cursor->position >= src.end)
        return;
    Advance(src, cursor, frames);
}

// Call it after the position has been changed, with states that still belong to oldPosition.
void CatchUpAdpcm(u32 oldPosition, const Sample* sample, MixCursor* cursor) {
    Source src;
    if (cursor && Describe(sample, cursor, src))
        Follow(src, cursor, oldPosition);
}

void ClampToInt16(u32 channels, i32 frames, i16* out, const i32* in) {
    if (frames < 1)
        return;
    const u64 n = u64(frames) * channels;
    for (u64 i = 0; i < n; ++i) {
        i32 v = in[i];
        out[i] = i16(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

SplitResult SplitPosition(f64 x) {
    // Written as a negated comparison so that NaN, which compares false, also gives position 0.
    if (!(x > 0.0))
        return {0, 0};
    if (x >= 4294967295.0)
        return {0xFFFFFFFFu, 0};
    const f64 integer = std::floor(x);
    // For x = 2.75 this is 0.75 * 65536 = 49152, beside an integer part of 2.
    f64 fraction = (x - integer) * 65536.0;
    if (fraction > 65535.0)
        fraction = 65535.0;
    return {u32(integer), u16(fraction)};
}
