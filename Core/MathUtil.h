#pragma once

#include "Core/Types.h"

// Scalar helpers shared by the audio, image and rendering code.
//
// FastExp approximates e^x within 1e-4 relative error (a bit-layout estimate with an
// integer correction polynomial); beyond |x| > 87.33654 it is expf itself. FastExp(0) is
// exactly 1.
//
// The half-float encoder is the engine's own, not IEEE round-to-nearest-even: values
// below the smallest normal half (2^-14) flush to a signed zero, the mantissa rounds half
// up, values above 65504 become infinity (so 65504 < |x| < 65520 overflows where IEEE
// would round down), and every NaN becomes 0x7FFF. Stored half-float data depend on this.
// The decoder is exact, subnormals included; every NaN decodes to 0x7FC00000.
namespace Math {
f32 FastExp(f32 x);
f32 HalfToFloat(u16 h);
u16 FloatToHalf(f32 x);

// sin over the full circle in 65536 steps: entry i is sin(i * 2pi / 65536), the first
// quarter computed in single precision and the rest mirrored from it, so the table is
// exactly symmetric. Built by a static initialiser.
const f32* SineTable();
constexpr i32 kSineTableSize = 65536;
}  // namespace Math
