#pragma once

#include "Core/Types.h"

// Sample formats and the small conversions shared by the audio code.
//
// A sample-format code's low 3 bits give the bytes per sample: 1 signed 8-bit, 2 signed
// 16-bit, 3 signed 24-bit little-endian, 4 32-bit float. Integer samples are read as
// floats scaled by 1/128, 1/32768 or 2^-23 and written back scaled by 128, 32768 or
// 8388608, rounded half away from zero and clamped to the format's range; a NaN is
// written as 0.
namespace SampleFormat {
constexpr u32 kInt8 = 1;
constexpr u32 kInt16 = 2;
constexpr u32 kInt24 = 3;
constexpr u32 kFloat = 4;

TS_FORCEINLINE u32 BytesPerSample(u32 format) { return format & 7; }
// One of the four codes above (bits above the low 3 are refused too).
TS_FORCEINLINE bool IsValid(u32 format) { return format >= 1 && format <= 4; }
}  // namespace SampleFormat

// Rounds half away from zero and clamps to [lo, hi]; NaN gives 0.
TS_FORCEINLINE i32 RoundClamp(f32 v, i32 lo, i32 hi) {
    if (!(v == v))
        return 0;
    if (v <= f32(lo))
        return lo;
    if (v >= f32(hi))
        return hi;
    return i32(v < 0 ? v - 0.5f : v + 0.5f);
}
TS_FORCEINLINE i16 FloatToInt16(f32 x) { return i16(RoundClamp(x * 32768.0f, -32768, 32767)); }

// Reads sample i of a buffer in the given format as a float in [-1, 1).
f32 ReadSampleAsFloat(u32 format, const void* data, i64 i);
// Writes x (scaled, rounded and clamped as above) as sample i.
void WriteSampleFromFloat(u32 format, void* data, i64 i, f32 x);

// Converts interleaved frames between formats and channel counts. Equal formats and
// counts copy the bytes; otherwise the first min(source, destination) channels go through
// float, further source channels are dropped, further destination channels are zero,
// except that a mono source also fills the second destination channel. Source and
// destination must not overlap.
void ConvertSamples(u32 srcFormat, u32 srcChannels, u32 dstFormat, u32 dstChannels, const void* src, void* dst,
                    i64 frames);

// The 4-point interpolator of the polynomial resampler, t in [0, 1).
f32 PolyInterpolate(f32 ym1, f32 y0, f32 y1, f32 y2, f32 t);

// 20 log10 x; 10^(d / 20); e^(1.660964 ln x); 14.42695 ln x.
f32 LinearToDecibels(f32 x);
f32 DecibelsToLinear(f32 d);
f32 PowHalfLog2Ten(f32 x);
f32 TenLog2(f32 x);
