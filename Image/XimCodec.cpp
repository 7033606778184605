/*
 * Transforms 8 x 8 blocks between samples and quantised coefficients. Encoding scales the samples,
 * takes 128 off, applies the forward transform, divides by the table and reorders to scan order;
 * Refine may then adjust one coefficient by running trial decodes through InverseDct. Decoding
 * dequantises with a prepared table, then runs Idct8 over the columns and the rows. The factors in
 * PrepareDequantTable and the constants in Idct8 belong together, and changing one alone breaks
 * the inverse.
 */
#include "Image/XimCodec.h"

#include <math.h>
#include <string.h>

#include "Geom/Mat8.h"

namespace XimCodec {

namespace {

// Prepared factors: f(r) f(c) / 8 for f(r), f(c) both 1, one of them 1/sqrt2, both.
constexpr f32 kBoth = 0.12499999f;
constexpr f32 kOne = 0.08838834f;
constexpr f32 kNone = 0.06249999f;

// sqrt2 sin(pi/8), sqrt2 cos(pi/8); cos and sin of pi/16 and 3pi/16.
constexpr f32 kS8 = 0.5411961f;
constexpr f32 kC8 = 1.3065629f;
constexpr f32 kC1 = 0.98078525f;
constexpr f32 kS1 = 0.19509032f;
constexpr f32 kC3 = 0.8314696f;
constexpr f32 kS3 = 0.55557024f;
constexpr f32 kSqrt2 = 1.4142135f;

// Rows and columns 3 and 5 carry the extra 1/sqrt2. Idct8 makes up for it by multiplying z3 and z5
// by 2 where z1 and z7 get sqrt2.
bool Halved(i32 i) { return i == 3 || i == 5; }

// One 8-point pass over v[0], v[stride], ...: with the prepared inputs z, the output n is
// z0 + sum over k >= 1 of g(k) z_k cos((2n + 1) k pi / 16), g(k) = sqrt2 / f(k), which the
// pre-scaling turns into the orthonormal inverse transform.
void Idct8(f32* v, i32 stride) {
    f32 z0 = v[0], z1 = v[stride], z2 = v[2 * stride], z3 = v[3 * stride];
    f32 z4 = v[4 * stride], z5 = v[5 * stride], z6 = v[6 * stride], z7 = v[7 * stride];
    if (z1 == 0 && z2 == 0 && z3 == 0 && z4 == 0 && z5 == 0 && z6 == 0 && z7 == 0) {
        for (i32 i = 1; i < 8; ++i)
            v[i * stride] = z0;
        return;
    }
    // Even part.
    f32 t0 = z0 + z4, t1 = z0 - z4;
    // z4 needs no multiplication above, since sqrt2 times its cosine is always 1 or -1.
    f32 a = kC8 * z2 + kS8 * z6;
    f32 b = kS8 * z2 - kC8 * z6;
    f32 e0 = t0 + a, e3 = t0 - a, e1 = t1 + b, e2 = t1 - b;
    // Odd part.
    f32 p1 = kSqrt2 * z1, p7 = kSqrt2 * z7, p3 = 2.0f * z3, p5 = 2.0f * z5;
    f32 o0 = p1 * kC1 + p3 * kC3 + p5 * kS3 + p7 * kS1;
    f32 o1 = p1 * kC3 - p3 * kS1 - p5 * kC1 - p7 * kS3;
    f32 o2 = p1 * kS3 - p3 * kC1 + p5 * kS1 + p7 * kC3;
    f32 o3 = p1 * kS1 - p3 * kS3 + p5 * kC3 - p7 * kC1;
    // Outputs n and 7 - n share the same even part and take the odd part with opposite signs. The
    // inputs are already in locals, so writing in place is fine.
    v[0] = e0 + o0;
    v[7 * stride] = e0 - o0;
    v[stride] = e1 + o1;
    v[6 * stride] = e1 - o1;
    v[2 * stride] = e2 + o2;
    v[5 * stride] = e2 - o2;
    v[3 * stride] = e3 + o3;
    v[4 * stride] = e3 - o3;
}

i16 RoundSaturate(f32 v) {
    // NaN and out-of-range values would make the conversion undefined.
    if (!(v == v))
        return 0;
    f32 r = v + (v < 0 ? -0.5f : 0.5f);
    if (r <= -32768.0f)
        return -32768;
    if (r >= 32767.0f)
        return 32767;
    return i16(r);
}

void Forward(i16 out[64], const f32 shifted[64], const f32 table[64]) {
    Geom::Mat8 x, t, tt, q;
    memcpy(x.Data(), shifted, sizeof(f32) * 64);
    t.SetDctBasis();
    t.Transposed(tt);
    Geom::Mat8 y;
    Geom::Mat8::Mul(y, t, x);
    Geom::Mat8::Mul(y, y, tt);
    memcpy(q.Data(), table, sizeof(f32) * 64);
    y.DivElementwise(q);
    Geom::Mat8 scan;
    Geom::Mat8::ZigZag(scan, y.Data(), false);
    for (i32 n = 0; n < 64; ++n)
        out[n] = RoundSaturate(scan.Data()[n]);
}

// Stops once the sum reaches stopAt, so a result at or above that limit is not the full error and
// serves just to reject a candidate. The target keeps its 128 offset because InverseDct adds 128.
f64 SquaredError(const i16 coefficients[64], const f32 prepared[64], const f32 target[64], f64 stopAt) {
    i16 decoded[64];
    InverseDct(coefficients, decoded, prepared);
    f64 sum = 0;
    for (i32 n = 0; n < 64 && sum < stopAt; ++n) {
        f64 d = f64(decoded[n]) - f64(target[n]);
        sum += d * d;
    }
    return sum;
}

void Refine(i16 out[64], const f32 scaled[64], const f32 table[64]) {
    f32 prepared[64];
    memcpy(prepared, table, sizeof(prepared));
    PrepareDequantTable(prepared);
    f64 best = SquaredError(out, prepared, scaled, 1e300);
    i32 bestK = -1, bestStep = 0;
    for (i32 step = -1; step <= 1; step += 2)
        for (i32 k = 0; k < 64; ++k) {
            i32 moved = out[k] + step;
            if (moved < -32768 || moved > 32767)
                continue;
            i16 old = out[k];
            out[k] = i16(moved);
            f64 e = SquaredError(out, prepared, scaled, best);
            // Restoring the value makes each of the up to 128 trials start from the same block;
            // the best single step is applied after the loops.
            out[k] = old;
            if (e < best) {
                best = e;
                bestK = k;
                bestStep = step;
            }
        }
    if (bestK >= 0)
        out[bestK] = i16(out[bestK] + bestStep);
}

void Encode(i16 out[64], const f32 scaled[64], const f32 table[64], bool refine) {
    f32 shifted[64];
    for (i32 n = 0; n < 64; ++n)
        shifted[n] = scaled[n] - 128.0f;
    Forward(out, shifted, table);
    if (refine)
        Refine(out, scaled, table);
}

}  // namespace

// Scales the table in place, so it must run exactly once per table. A step of 16 at (0, 0) becomes
// about 2, and at (3, 5), where both indices are halved ones, about 1.
void PrepareDequantTable(f32 table[64]) {
    for (i32 r = 0; r < 8; ++r)
        for (i32 c = 0; c < 8; ++c) {
            i32 halves = Halved(r) + Halved(c);
            table[8 * r + c] *= halves == 0 ? kBoth : (halves == 1 ? kOne : kNone);
        }
}

void Dequantize(f32 out[64], const i16 coefficients[64], const f32 table[64]) {
    for (i32 n = 0; n < 64; ++n)
        out[n] = f32(coefficients[Geom::Mat8::kRadialOrder[n]]) * table[n];
}

void InverseDct(const i16 coefficients[64], i16 out[64], const f32 table[64]) {
    f32 v[64];
    Dequantize(v, coefficients, table);
    // After the pre-scaling v[0] reaches every sample with weight 1, so this one addition lifts
    // the whole block by 128. A lone first coefficient of 4 with step 16 gives 4 * 16 / 8 = 8,
    // hence 136 throughout.
    v[0] += 128.0f;
    for (i32 c = 0; c < 8; ++c)
        Idct8(v + c, 8);
    for (i32 r = 0; r < 8; ++r)
        Idct8(v + 8 * r, 1);
    for (i32 n = 0; n < 64; ++n)
        out[n] = RoundSaturate(v[n]);
}

void EncodeBlock(i16 out[64], const i32 samples[64], const f32 table[64], bool refine, f32 scale) {
    f32 scaled[64];
    for (i32 n = 0; n < 64; ++n)
        scaled[n] = f32(samples[n]) * scale;
    Encode(out, scaled, table, refine);
}

void EncodeBlock16(i16 out[64], const i16 samples[64], const f32 table[64], bool refine, f32 scale) {
    f32 scaled[64];
    for (i32 n = 0; n < 64; ++n)
        scaled[n] = f32(i32(samples[n])) * scale;
    Encode(out, scaled, table, refine);
}

}  // namespace XimCodec
