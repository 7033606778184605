/*
 * Converts audio samples between integer and float formats, and holds the interpolation and level
 * formulas shared by the audio code. ConvertSamples copies matching layouts directly, has its own
 * loop for 16-bit to float, and otherwise passes samples one by one through ReadSampleAsFloat and
 * WriteSampleFromFloat. The functions keep no state.
 */
#include "Audio/SampleFormat.h"

#include <math.h>
#include <string.h>

f32 ReadSampleAsFloat(u32 format, const void* data, i64 i) {
    switch (format) {
    case SampleFormat::kInt8:
        return f32(static_cast<const i8*>(data)[i]) * (1.0f / 128.0f);
    case SampleFormat::kInt16:
        return f32(static_cast<const i16*>(data)[i]) * (1.0f / 32768.0f);
    case SampleFormat::kInt24: {
        const u8* p = static_cast<const u8*>(data) + i * 3;
        // The three bytes go into the top of the word so that the right shift by 8 extends the
        // sign: FF FF FF becomes FFFFFF00 and then -1.
        i32 v = i32(u32(p[0]) << 8 | u32(p[1]) << 16 | u32(p[2]) << 24) >> 8;
        return f32(v) * (1.0f / 8388608.0f);
    }
    case SampleFormat::kFloat:
        return static_cast<const f32*>(data)[i];
    default:
        return 0.0f;
    }
}

void WriteSampleFromFloat(u32 format, void* data, i64 i, f32 x) {
    switch (format) {
    case SampleFormat::kInt8:
        static_cast<i8*>(data)[i] = i8(RoundClamp(x * 128.0f, -128, 127));
        break;
    case SampleFormat::kInt16:
        // The positive side has no room for full scale, so 1.0 scales to 32768 and is clamped to
        // 32767, while -1.0 fits exactly as -32768.
        static_cast<i16*>(data)[i] = i16(RoundClamp(x * 32768.0f, -32768, 32767));
        break;
    case SampleFormat::kInt24: {
        i32 v = RoundClamp(x * 8388608.0f, -8388608, 8388607);
        u8* p = static_cast<u8*>(data) + i * 3;
        p[0] = u8(v);
        p[1] = u8(v >> 8);
        p[2] = u8(v >> 16);
        break;
    }
    case SampleFormat::kFloat:
        static_cast<f32*>(data)[i] = x;
        break;
    default:
        break;
    }
}

void ConvertSamples(u32 srcFormat, u32 srcChannels, u32 dstFormat, u32 dstChannels, const void* src, void* dst,
                    i64 frames) {
    if (frames <= 0 || srcChannels == 0 || dstChannels == 0)
        return;
    // The byte copy also keeps float values outside [-1, 1) unchanged.
    if (srcFormat == dstFormat && srcChannels == dstChannels) {
        memcpy(dst, src, size_t(u64(frames) * srcChannels * SampleFormat::BytesPerSample(srcFormat)));
        return;
    }
    u32 common = srcChannels < dstChannels ? srcChannels : dstChannels;
    bool duplicateMono = srcChannels == 1 && dstChannels >= 2;
    // The common 16-bit to and from float cases without the per-sample switch.
    if (srcFormat == SampleFormat::kInt16 && dstFormat == SampleFormat::kFloat) {
        const i16* s = static_cast<const i16*>(src);
        f32* d = static_cast<f32*>(dst);
        for (i64 f = 0; f < frames; ++f, s += srcChannels, d += dstChannels) {
            u32 c = 0;
            for (; c < common; ++c)
                d[c] = f32(s[c]) * (1.0f / 32768.0f);
            for (; c < dstChannels; ++c)
                d[c] = 0.0f;
            if (duplicateMono)
                d[1] = d[0];
        }
        return;
    }
    for (i64 f = 0; f < frames; ++f) {
        i64 si = f * srcChannels, di = f * dstChannels;
        u32 c = 0;
        for (; c < common; ++c)
            WriteSampleFromFloat(dstFormat, dst, di + c, ReadSampleAsFloat(srcFormat, src, si + c));
        for (; c < dstChannels; ++c)
            WriteSampleFromFloat(dstFormat, dst, di + c, 0.0f);
        // The loop above has just zeroed channel 1, so the mono copy has to come after it.
        if (duplicateMono)
            WriteSampleFromFloat(dstFormat, dst, di + 1, ReadSampleAsFloat(srcFormat, src, si));
    }
}

f32 PolyInterpolate(f32 ym1, f32 y0, f32 y1, f32 y2, f32 t) {
    // Centring t on the midpoint splits the curve into even terms built from sums and odd terms
    // built from differences. It smooths rather than passing through the points: at t = 0, y0
    // weighs about 0.58 and ym1 and y1 about 0.21 each.
    f32 z = t - 0.5f;
    f32 e1 = y0 + y1, o1 = y1 - y0, e2 = ym1 + y2, o2 = y2 - ym1;
    f32 c0 = 0.45645919f * e1 + 0.04354174f * e2;
    f32 c1 = 0.47236675f * o1 + 0.17686613f * o2;
    f32 c2 = -0.25367480f * e1 + 0.25371918f * e2;
    f32 c3 = -0.37917092f * o1 + 0.11952966f * o2;
    f32 c4 = 0.04252164f * e1 - 0.04289144f * e2;
    return (((c4 * z + c3) * z + c2) * z + c1) * z + c0;
}

// The factor is 20 / ln 10, so 0.5 gives about -6.02; 0 gives minus infinity and a negative input
// NaN.
f32 LinearToDecibels(f32 x) { return 8.685889f * logf(x); }
f32 DecibelsToLinear(f32 d) { return expf(0.115129255f * d); }
// Equals x to the power log2(10) / 2, so halving x scales the result by about 0.316, which is 10
// dB less.
f32 PowHalfLog2Ten(f32 x) { return expf(1.660964f * logf(x)); }
f32 TenLog2(f32 x) { return 14.42695f * logf(x); }
