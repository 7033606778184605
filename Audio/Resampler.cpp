/*
 * Converts blocks of interleaved samples between rates by walking a fixed-point read position
 * through a buffer that holds the kept history followed by the new input. GetInputBuffer sizes
 * that buffer, Process picks the loop for the format and interpolation, and KeepHistory then moves
 * the unread tail to the front and rebases the position, so interpolation runs on across block
 * borders. When the rate goes down, each output frame is the average of a group of interpolated
 * frames. Changes of format, quality or input rate go through Setup, which discards the history.
 */
#include "Audio/Resampler.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include "Audio/SampleFormat.h"

namespace {

// 24-bit samples are packed little-endian. The three bytes go into the top of a 32-bit word, and
// the arithmetic shift down extends the sign: FF FF FF becomes FFFFFF00, then -1.
template <u32 Format>
TS_FORCEINLINE i32 LoadInt(const u8* base, u64 i) {
    if constexpr (Format == 1)
        return reinterpret_cast<const i8*>(base)[i];
    else if constexpr (Format == 2)
        return reinterpret_cast<const i16*>(base)[i];
    else {
        const u8* p = base + i * 3;
        return i32(u32(p[0]) << 8 | u32(p[1]) << 16 | u32(p[2]) << 24) >> 8;
    }
}

// Does not clamp. Interpolated values lie between their two samples and group averages stay in
// range too; the filtered path clamps before it stores.
template <u32 Format>
TS_FORCEINLINE void StoreInt(u8* base, u64 i, i32 v) {
    if constexpr (Format == 1)
        reinterpret_cast<i8*>(base)[i] = i8(v);
    else if constexpr (Format == 2)
        reinterpret_cast<i16*>(base)[i] = i16(v);
    else {
        u8* p = base + i * 3;
        p[0] = u8(v);
        p[1] = u8(v >> 8);
        p[2] = u8(v >> 16);
    }
}

// Halving the fraction keeps the 16-bit product within 32 bits: at most 65535 * 32767 =
// 2147385345. Differences of 24-bit samples would overflow there, so the other branch multiplies
// in 64 bits.
template <u32 Format>
TS_FORCEINLINE i32 LerpInt(i32 s0, i32 s1, u32 frac) {
    if constexpr (Format == 2)
        return s0 + ((s1 - s0) * i32(frac >> 1) >> 15);
    else
        return s0 + i32(i64(s1 - s0) * i64(frac) / 65536);
}

template <u32 Format>
constexpr f32 kToFloat = Format == 1 ? 1.0f / 128.0f : Format == 2 ? 1.0f / 32768.0f : 1.0f / 8388608.0f;
template <u32 Format>
constexpr i32 kMax = Format == 1 ? 127 : Format == 2 ? 32767 : 8388607;

// Sum / count rounded half away from zero, through a reciprocal (a division per sample
// would dominate the loop) corrected to the exact quotient.
TS_FORCEINLINE i32 DivideRounded(i64 sum, i64 count, f64 reciprocal) {
    // Rounding is done on the magnitude so that both signs behave alike: -7 / 2 becomes (7 + 1) /
    // 2 = 4, then -4.
    i64 x = (sum >= 0 ? sum : -sum) + count / 2;
    i64 q = i64(f64(x) * reciprocal);
    // The reciprocal is inexact, so the truncated product can miss the quotient; these loops
    // settle on the q with q * count <= x < (q + 1) * count.
    while (q * count > x)
        --q;
    while ((q + 1) * count <= x)
        ++q;
    return i32(sum >= 0 ? q : -q);
}

}  // namespace

bool Resampler::SetFormat(u32 format, u32 channels) {
    if (!SampleFormat::IsValid(format) || channels == 0 || channels > 256)
        return false;
    m_format = format;
    m_channels = channels;
    Setup();
    return true;
}

// Resets the stream even when the rate is unchanged, so a caller that wants unbroken sound must
// call it only on a real change.
bool Resampler::SetInputRate(u32 rate) {
    if (rate == 0 || rate > kMaxRate)
        return false;
    m_inputRate = rate;
    Setup();
    return true;
}

bool Resampler::SetOutputRate(u32 rate) {
    if (rate == 0 || rate > kMaxRate)
        return false;
    m_outputRate = rate;
    // The buffer and read position stay as they are, and only the distance between reads changes:
    // input 44100 with output 88200 gives a step of 32768, half a frame.
    if (m_inputRate <= rate && m_factor == 1) {
        m_step = (u64(m_inputRate) << 16) / rate;
        m_decimationStep = m_step;
        m_intermediateRate = m_inputRate;
        return true;
    }
    Setup();
    return true;
}

void Resampler::SetQuality(bool useFilters) {
    m_quality = useFilters;
    Setup();
}

// Puts the converter back at the start of a stream: buffered input, position and filters are
// dropped, and steps and group size are derived anew from the two rates. Both constructors call
// it, so it relies only on the base class's own fields.
void Resampler::Setup() {
    m_input.Clear();
    m_newFrames = 0;
    m_history = 0;
    m_position = 0;
    if (m_poly) {
        // One frame of silence before the first input.
        m_input.Resize(i32(FrameBytes()));
        memset(m_input.Data(), 0, FrameBytes());
        // The silent frame is index 0 and reading starts at index 1, so the polynomial has a frame
        // before its position from the first output on.
        m_history = 1;
        m_position = 1ull << 16;
    }
    m_step = (u64(m_inputRate) << 16) / m_outputRate;
    m_intermediateRate = m_inputRate;
    m_factor = 1;
    m_decimationStep = m_step;
    m_filters.Clear();
    m_accumulators.Resize(i32(m_channels));
    if (m_inputRate > m_outputRate) {
        // Going from 48000 to 44100, the intermediate rate is 88200 and the factor 2; m_step is
        // 71331, so the decimation step is 35665. As the intermediate rate is not below the input
        // rate, that step never exceeds one input frame.
        u64 intermediate = (u64(m_inputRate) + m_outputRate - 1) / m_outputRate * m_outputRate;
        m_intermediateRate = u32(intermediate);
        m_factor = u32(intermediate / m_outputRate);
        m_decimationStep = m_step / m_factor;
        if (m_quality) {
            m_filters.Resize(i32(m_channels));
            for (u32 c = 0; c < m_channels; ++c) {
                FirFilter& f = m_filters[i32(c)];
                // Half the output rate is the highest frequency the output can carry; what lies
                // above it would fold back as aliasing. Each channel has its own filter because a
                // filter remembers the samples it has seen.
                f = FirFilter(m_intermediateRate, m_outputRate / 2, false);
            }
        }
    }
}

i32 Resampler::InputFramesNeeded(i32 out) {
    if (out <= 0)
        return 0;
    if (m_inputRate == m_outputRate)
        return out;
    // A large out at a steep ratio could wrap the 64-bit product below, so the size is first
    // estimated in floating point and capped at INT32_MAX.
    f64 groups = f64(m_factor) * f64(out) - 1.0;
    f64 approx = (f64(m_position) + f64(m_decimationStep) * groups) / 65536.0;
    if (approx > f64(INT32_MAX) - 8)
        return INT32_MAX;
    // last is the frame under the final read. Linear reading also needs the one after it, the
    // polynomial the two after it, and history already covers part of that. From 22050 to 44100,
    // 256 frames end at position 127.5, so a fresh linear converter needs 129.
    u64 last = (m_position + m_decimationStep * (u64(m_factor) * u64(out) - 1)) >> 16;
    i64 needed = i64(last) + (m_poly ? 3 : 2) - i64(m_history);
    return needed < 0 ? 0 : i32(needed);
}

void* Resampler::GetInputBuffer(i32 frames) {
    if (frames < 0)
        return nullptr;
    // A second call before Process replaces the first request instead of adding to it. The caller
    // must fill every frame it asked for, since Process treats them all as valid, and the pointer
    // lasts only until the buffer is next resized.
    u64 bytes = (u64(m_history) + u64(frames)) * FrameBytes();
    if (bytes > u64(INT32_MAX))
        return nullptr;
    m_input.Resize(i32(bytes));
    m_newFrames = u32(frames);
    return m_input.Data() + u64(m_history) * FrameBytes();
}

i32 Resampler::OutputFramesAvailable(i32 in) {
    if (in <= 0)
        return 0;
    if (m_inputRate == m_outputRate)
        return in;
    f64 base = f64(m_history) + f64(in) - (m_poly ? 3.0 : 2.0);
    if (base < 0)
        base = 0;
    f64 estimate = ((base - f64(m_position) / 65536.0) / (f64(m_step) / 65536.0) - 1.0) / f64(m_factor);
    f64 rounded = estimate < 0 ? -floor(-estimate + 0.5) : floor(estimate + 0.5);
    if (rounded < 1)
        return 0;
    if (rounded > f64(INT32_MAX))
        rounded = f64(INT32_MAX);
    i32 n = i32(rounded);
    // The estimate may come out too high, so it is lowered until InputFramesNeeded confirms that
    // the input suffices. From 22050 to 44100, 128 fresh linear frames give an estimate of 251,
    // which needs 127 and stands.
    while (n > 0 && InputFramesNeeded(n) > in)
        --n;
    return n;
}

// Drops the frames the position has passed, except that the polynomial keeps one before it. With
// linear reading at position 5.5 and 6 valid frames, 5 go, one stays and the position becomes 0.5;
// the fraction must survive or the pitch would jitter at block borders.
void Resampler::KeepHistory(u32 valid) {
    u64 index = m_position >> 16;
    u64 keep = m_poly ? (index >= 1 ? index - 1 : 0) : index;
    if (keep > valid)
        keep = valid;
    u32 frameBytes = FrameBytes();
    u32 remaining = valid - u32(keep);
    // The source and target ranges can overlap, hence memmove.
    if (keep && remaining)
        memmove(m_input.Data(), m_input.Data() + keep * frameBytes, u64(remaining) * frameBytes);
    m_input.Resize(i32(u64(remaining) * frameBytes));
    m_history = remaining;
    m_newFrames = 0;
    m_position -= keep << 16;
}

// Channels fixes the channel count at compile time for the inner loops; 0 means that m_channels is
// read at run time.
template <u32 Format, u32 Channels>
i32 Resampler::RunLinear(u8* out, i32 frames, u32 valid) {
    const u32 ch = Channels ? Channels : m_channels;
    const u8* in = m_input.Data();
    u64 pos = m_position;
    i32 made = 0;
    if (m_factor == 1) {
        const u64 step = m_step;
        for (; made < frames; ++made) {
            u64 idx = pos >> 16;
            // Interpolation reads frames idx and idx + 1, so both must be within the valid input.
            if (idx + 1 >= valid)
                break;
            u32 frac = u32(pos & 0xFFFF);
            u64 a = idx * ch, o = u64(made) * ch;
            for (u32 c = 0; c < ch; ++c) {
                if constexpr (Format == 4) {
                    const f32* f = reinterpret_cast<const f32*>(in);
                    f32 s0 = f[a + c], s1 = f[a + ch + c];
                    reinterpret_cast<f32*>(out)[o + c] = s0 + (s1 - s0) * f32(frac) * (1.0f / 65536.0f);
                } else {
                    i32 s0 = LoadInt<Format>(in, a + c), s1 = LoadInt<Format>(in, a + ch + c);
                    StoreInt<Format>(out, o + c, LerpInt<Format>(s0, s1, frac));
                }
            }
            pos += step;
        }
    } else {
        const u64 step = m_decimationStep;
        const u32 factor = m_factor;
        const f64 reciprocal = 1.0 / f64(factor);
        const f32 average = 1.0f / f32(factor);
        const bool filter = m_quality && m_filters.Count() == i32(ch);
        f32* acc = m_accumulators.Data();
        // An array cannot have length 0, so the run-time case gets one unused element and sums in
        // wideSums instead. The sums are 64-bit because a large group of 24-bit samples exceeds 32
        // bits.
        i64 fixedSums[Channels ? Channels : 1];
        Array<i64> wideSums;
        i64* sums = fixedSums;
        if constexpr (Channels == 0) {
            wideSums.Resize(i32(ch));
            sums = wideSums.Data();
        }
        for (; made < frames; ++made) {
            // The last read of the group is tested before the first is made, so a group is either
            // completed or not begun and the position never stops inside one.
            u64 lastIdx = (pos + step * (factor - 1)) >> 16;
            if (lastIdx + 1 >= valid)
                break;
            u64 o = u64(made) * ch;
            if constexpr (Format == 4) {
                for (u32 c = 0; c < ch; ++c)
                    acc[c] = 0.0f;
                const f32* f = reinterpret_cast<const f32*>(in);
                for (u32 j = 0; j < factor; ++j) {
                    u64 a = (pos >> 16) * ch;
                    f32 t = f32(pos & 0xFFFF) * (1.0f / 65536.0f);
                    for (u32 c = 0; c < ch; ++c) {
                        f32 s0 = f[a + c], s1 = f[a + ch + c];
                        f32 v = s0 + (s1 - s0) * t;
                        acc[c] += filter ? m_filters[i32(c)].Process(v) : v;
                    }
                    pos += step;
                }
                for (u32 c = 0; c < ch; ++c)
                    reinterpret_cast<f32*>(out)[o + c] = acc[c] * average;
            } else if (filter) {
                for (u32 c = 0; c < ch; ++c)
                    acc[c] = 0.0f;
                for (u32 j = 0; j < factor; ++j) {
                    u64 a = (pos >> 16) * ch;
                    u32 frac = u32(pos & 0xFFFF);
                    for (u32 c = 0; c < ch; ++c) {
                        i32 v = LerpInt<Format>(LoadInt<Format>(in, a + c), LoadInt<Format>(in, a + ch + c), frac);
                        // The filter has to see each intermediate frame in order, although only
                        // the group's average is written.
                        acc[c] += m_filters[i32(c)].Process(f32(v) * kToFloat<Format>);
                    }
                    pos += step;
                }
                for (u32 c = 0; c < ch; ++c) {
                    // Filtering can overshoot full scale, so the scaled value is clamped, for
                    // 16-bit to -32768 ... 32767.
                    f32 v = acc[c] * average / kToFloat<Format>;
                    StoreInt<Format>(out, o + c, RoundClamp(v, -kMax<Format> - 1, kMax<Format>));
                }
            } else {
                i64* s = sums;
                for (u32 c = 0; c < ch; ++c)
                    s[c] = 0;
                for (u32 j = 0; j < factor; ++j) {
                    u64 a = (pos >> 16) * ch;
                    u32 frac = u32(pos & 0xFFFF);
                    for (u32 c = 0; c < ch; ++c)
                        s[c] += LerpInt<Format>(LoadInt<Format>(in, a + c), LoadInt<Format>(in, a + ch + c), frac);
                    pos += step;
                }
                for (u32 c = 0; c < ch; ++c)
                    StoreInt<Format>(out, o + c, DivideRounded(s[c], factor, reciprocal));
            }
        }
    }
    m_position = pos;
    return made;
}

template <u32 Format>
i32 Resampler::RunLinearFormat(u8* out, i32 frames, u32 valid) {
    switch (m_channels) {
    case 1:
        return RunLinear<Format, 1>(out, frames, valid);
    case 2:
        return RunLinear<Format, 2>(out, frames, valid);
    default:
        return RunLinear<Format, 0>(out, frames, valid);
    }
}

// One loop serves all formats by converting each sample to and from float. With a factor of 1 the
// decimation step equals m_step and the average divides by 1, so upward conversion needs no
// separate branch.
i32 Resampler::RunPoly(u8* out, i32 frames, u32 valid) {
    const u32 ch = m_channels, format = m_format;
    const u8* in = m_input.Data();
    u64 pos = m_position;
    const u64 step = m_decimationStep;
    const u32 factor = m_factor;
    const bool filter = factor > 1 && m_quality && m_filters.Count() == i32(ch);
    f32* acc = m_accumulators.Data();
    i32 made = 0;
    for (; made < frames; ++made) {
        u64 lastIdx = (pos + step * (factor - 1)) >> 16;
        // Reads run from one frame before the position to two after it. This test covers the far
        // end; the silent frame from Setup and the extra one from KeepHistory cover the near end.
        if (lastIdx + 2 >= valid)
            break;
        for (u32 c = 0; c < ch; ++c)
            acc[c] = 0.0f;
        for (u32 j = 0; j < factor; ++j) {
            u64 a = (pos >> 16) * ch;
            f32 t = f32(pos & 0xFFFF) * (1.0f / 65536.0f);
            for (u32 c = 0; c < ch; ++c) {
                f32 v = PolyInterpolate(ReadSampleAsFloat(format, in, i64(a - ch + c)), ReadSampleAsFloat(format, in, i64(a + c)),
                                        ReadSampleAsFloat(format, in, i64(a + ch + c)),
                                        ReadSampleAsFloat(format, in, i64(a + 2 * ch + c)), t);
                acc[c] += filter ? m_filters[i32(c)].Process(v) : v;
            }
            pos += step;
        }
        for (u32 c = 0; c < ch; ++c)
            WriteSampleFromFloat(format, out, i64(u64(made) * ch + c), acc[c] / f32(factor));
    }
    m_position = pos;
    return made;
}

i32 Resampler::Process(void* out, i32 frames) {
    if (frames <= 0)
        return 0;
    u8* dst = static_cast<u8*>(out);
    u32 frameBytes = FrameBytes();
    u32 valid = m_history + m_newFrames;
    i32 made = 0;
    // New frames beyond the requested count are dropped here, so write no more than
    // InputFramesNeeded asks for. The history in front of them is left as it was.
    if (m_inputRate == m_outputRate) {
        // Equal rates pass the new frames through untouched.
        made = i32(m_newFrames) < frames ? i32(m_newFrames) : frames;
        memcpy(dst, m_input.Data() + u64(m_history) * frameBytes, u64(made) * frameBytes);
        if (made < frames)
            memset(dst + u64(made) * frameBytes, 0, u64(frames - made) * frameBytes);
        m_input.Resize(i32(u64(m_history) * frameBytes));
        m_newFrames = 0;
        return made;
    }
    if (m_poly) {
        made = RunPoly(dst, frames, valid);
    } else {
        switch (m_format) {
        case 1:
            made = RunLinearFormat<1>(dst, frames, valid);
            break;
        case 2:
            made = RunLinearFormat<2>(dst, frames, valid);
            break;
        case 3:
            made = RunLinearFormat<3>(dst, frames, valid);
            break;
        default:
            made = RunLinearFormat<4>(dst, frames, valid);
            break;
        }
    }
    // A shortage of input becomes silence at the end of the block, and the return value tells the
    // caller how much is real.
    if (made < frames)
        memset(dst + u64(made) * frameBytes, 0, u64(frames - made) * frameBytes);
    // Must follow the conversion, because it trims by the position the loop has just stored.
    KeepHistory(valid);
    return made;
}
