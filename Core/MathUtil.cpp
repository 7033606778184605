/*
 * Approximates e^x, converts between 32-bit and half-precision floats, and serves a sine table.
 * The conversions are pure arithmetic and keep no state; the table is filled once by the
 * constructor of a static object, and SineTable only returns its address.
 */
#include "Core/MathUtil.h"

#include <math.h>
#include <string.h>

#include "Core/StaticInit.h"

namespace Math {

f32 FastExp(f32 x) {
    if (fabsf(x) > 87.33654f)
        return expf(x);
    i32 t = i32(x * 12102203.0f);
    // m is the upper 16 bits of the estimate's mantissa and drives the correction. For x = 0, t
    // and m are 0, so q ends as 0 and the bits stay 0x3F800000, exactly 1.
    u32 m = ((u32(t) + 0x3F800000u) >> 7) & 0xFFFF;
    u32 p = ((m * 3537u) >> 16) + 13668u;
    p = ((p * m) >> 18) + 15817u;
    i32 q = i32(((p * m) >> 14) - 80470u);
    q = (q * i32(m)) >> 11;
    u32 bits = u32(t) + u32(q) + 0x3F800000u;
    f32 out;
    memcpy(&out, &bits, 4);
    return out;
}

f32 HalfToFloat(u16 h) {
    f32 s = (h & 0x8000) ? -1.0f : 1.0f;
    i32 e = (h >> 10) & 31;
    i32 f = h & 1023;
    if (e == 0)
        return s * f32(f) * (1.0f / 1024.0f) * (1.0f / 16384.0f);
    if (e == 31) {
        if (f == 0)
            return s * INFINITY;
        u32 nan = 0x7FC00000u;
        f32 out;
        memcpy(&out, &nan, 4);
        return out;
    }
    f32 m = 1.0f + f32(f) / 1024.0f;
    return e >= 15 ? s * ldexpf(m, e - 15) : s * m / ldexpf(1.0f, 15 - e);
}

u16 FloatToHalf(f32 x) {
    if (isnan(x))
        return 0x7FFF;
    u16 sign = signbit(x) ? 0x8000 : 0;
    f32 a = fabsf(x);
    if (a > 65504.0f)
        return sign | 0x7C00;
    if (a < 6.1035156e-5f)
        return sign;
    int e = 0;
    f32 m = frexpf(a, &e);
    i32 mantissa = i32((2.0f * m - 1.0f) * 1024.0f + 0.5f);
    i32 exponent = e - 1;
    // Rounding carried into the next power of two: 1.9999 gives e = 1 and mantissa 1024, so the
    // exponent becomes 1 and the mantissa 0, which encodes 2.0.
    if (mantissa >= 1024) {
        if (e >= 16)
            return sign | 0x7C00;
        exponent = e;
        mantissa &= 1023;
    }
    return u16(sign | u16(((exponent << 10) + 15360) | mantissa));
}

namespace {
struct SineTableStorage {
    f32 entries[kSineTableSize];

    SineTableStorage() {
        const f32 step = 360.0f * (1.0f / 65536.0f) * (3.14159265358979f / 180.0f);
        for (i32 i = 0; i < 16384; ++i)
            entries[i] = sinf(f32(i) * step);
        entries[8192] = 0.70710677f;
        entries[16384] = 1.0f;
        // Order matters: this mirrors the finished first quarter into the second, and the next
        // loop negates that whole half.
        for (i32 k = 1; k < 16384; ++k)
            entries[16384 + k] = entries[16384 - k];
        for (i32 m = 0; m < 32768; ++m)
            entries[32768 + m] = -entries[m];
        StaticInit::Mark(StaticInit::kSineTable);
    }
};
TS_STATIC_INIT(StaticInit::kSineTable) SineTableStorage s_sine;
}  // namespace

const f32* SineTable() { return s_sine.entries; }

}  // namespace Math
