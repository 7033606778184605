#pragma once

#include "Core/Types.h"

// The 8 x 8 block transform of XIM images. Coefficients travel in the radial scan order
// (Geom::Mat8::kRadialOrder) as 16-bit integers; quantisation tables and samples are
// row-major. The decoder's table is the quantisation table pre-scaled by
// PrepareDequantTable; InverseDct then gives the orthonormal 2-D inverse DCT of the
// dequantised block plus 128, rounded half away from zero and saturated to 16 bits
// (clamping to 0..255 is the caller's).
namespace XimCodec {

// Element (r, c) times about f(r) f(c) / 8, f = 1, 1, 1, 1/sqrt2, 1, 1/sqrt2, 1, 1.
void PrepareDequantTable(f32 table[64]);
// out[n] = coefficients[scan position of n] * table[n].
void Dequantize(f32 out[64], const i16 coefficients[64], const f32 table[64]);
void InverseDct(const i16 coefficients[64], i16 out[64], const f32 table[64]);
// Forward transform of samples * scale - 128, divided by the quantisation table (raw
// steps, row-major), in scan order, rounded half away from zero and saturated to 16 bits.
// With refine, the one coefficient step of +-1 that most lowers the squared error of the
// decoded block (if any) is applied.
void EncodeBlock(i16 out[64], const i32 samples[64], const f32 table[64], bool refine, f32 scale);
void EncodeBlock16(i16 out[64], const i16 samples[64], const f32 table[64], bool refine, f32 scale);

}  // namespace XimCodec
