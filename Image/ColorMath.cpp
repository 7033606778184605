/*
 * Converts colours between bytes, packed words, floats and halves, and between colour spaces.
 * Float channels reach bytes through ToByte or Dither, which both clamp first. BuildColorTables
 * fills the shared tables, and it has to run before the interpolated sRGB functions, the
 * half-float sRGB conversions built on them, or the table form of YCbCr. The half-float functions
 * widen to float, use the same curves and pack again.
 */
#include "Image/ColorMath.h"

#include <math.h>
#include <string.h>

#include "Core/Ascii.h"
#include "Core/MathUtil.h"
#include "IO/Stream.h"

namespace Image {
f32 SrgbToLinearTable[257];
f32 LinearToSrgbTable[257];
f32 LinearToSrgbFineTable[257];
i32 CrToR[256];
i32 CbToB[256];
i32 CrToG[256];
i32 CbToG[256];
u8 RangeLimitTable[2048];
u32 PlaceBlueOpaque[768];
u32 PlaceBlue[768];
u32 PlaceGreen[768];
u32 PlaceRed[768];
}  // namespace Image

namespace {

// Both constants mark the same joint of the curve, since 0.040448237 / 12.92 = 0.0031306685. The
// two directions therefore change from the straight part to the power part at the same colour.
constexpr f32 kSrgbKnee = 0.040448237f;
constexpr f32 kLinearKnee = 0.0031306685f;

// The test v > 0 has to come first: comparisons with NaN are false, so a test for v < 0 would let
// NaN through to the integer casts.
f32 Clamp01(f32 v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

i32 ClampByte(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The one rounding rule of every float-to-byte conversion.
u32 ToByte(f32 v) {
    // Clamping before scaling keeps the cast below within i32 range. An input of 0.5 becomes 127.5
    // and then byte 128.
    f32 x = Clamp01(v) * 255.0f;
    return u32(ClampByte(i32(x + (x < 0 ? -0.5f : 0.5f))));
}

// x must lie in 0..255. At 255 the second entry read is number 256, which repeats entry 255.
f32 Interpolate(const f32* table, f32 x) {
    i32 i = i32(x);
    return table[i] + (table[i + 1] - table[i]) * (x - f32(i));
}

u32 Dither(f32 r, f32 g, f32 b, u32* outR, u32* outG, u32* outB) {
    // Bit 2 of the row number carries into green, bit 1 into red and bit 0 into blue. The rows
    // thus add 0, 0.11, 0.30, 0.41, 0.59, 0.70, 0.89 and 1 of luminance, in rising order.
    static const u8 kCarry[8][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1},
                                    {0, 1, 0}, {0, 1, 1}, {1, 1, 0}, {1, 1, 1}};
    f32 x[3] = {Clamp01(r) * 255.0f, Clamp01(g) * 255.0f, Clamp01(b) * 255.0f};
    i32 t[3];
    f32 f[3];
    for (i32 i = 0; i < 3; ++i) {
        t[i] = i32(x[i]);
        f[i] = x[i] - f32(t[i]);
    }
    // The lost fractions, weighted by luminance, are measured in eighths: 0.6 in all three
    // channels gives 4.8, so row 4 raises green alone. A channel already at 255 can receive a
    // carry earned by the others, hence the clamps below.
    u32 index = u32(i32((0.59f * f[1] + 0.30f * f[0] + 0.11f * f[2]) * 8.0f)) & 7;
    *outR = u32(ClampByte(t[0] + kCarry[index][0]));
    *outG = u32(ClampByte(t[1] + kCarry[index][1]));
    *outB = u32(ClampByte(t[2] + kCarry[index][2]));
    return index;
}

// Hue in degrees of r, g, b in 0..1; red wins ties.
f32 Hue(f32 r, f32 g, f32 b, f32 max, f32 min) {
    // Greys have no hue; returning here also keeps the divisions below from dividing by zero.
    if (max == min)
        return 0;
    f32 h;
    if (max == r)
        h = fmodf((g - b) / (max - min) * 60.0f, 360.0f);
    else if (max == g)
        h = (b - r) / (max - min) * 60.0f + 120.0f;
    else
        h = (r - g) / (max - min) * 60.0f + 240.0f;
    // Only the red branch can go negative: (1, 0, 0.5) gives -30, which becomes 330.
    return h < 0 ? h + 360.0f : h;
}

// n must not exceed the 8 bytes of the buffer; the callers pass 4 or 8. Reading into the buffer
// first leaves p untouched when the transfer fails.
bool ReadAll(Stream& s, void* p, u32 n) {
    u8 buffer[8];
    if (!ReadExact(s, buffer, n))
        return false;
    memcpy(p, buffer, n);
    return true;
}

}  // namespace

void Image::BuildColorTables() {
    for (i32 i = 0; i < 257; ++i) {
        f32 c = f32(i < 255 ? i : 255) / 255.0f;
        SrgbToLinearTable[i] = c <= kSrgbKnee ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
    }
    for (i32 i = 0; i < 257; ++i) {
        f32 c = f32(i < 255 ? i : 255) / 255.0f;
        LinearToSrgbTable[i] = c <= kLinearKnee ? 12.92f * c : 1.055f * powf(c, 0.41666666f) - 0.055f;
        // Spreads the table over the dark end, where the curve is steepest, with steps about 12.36
        // times finer than in the main table.
        f32 fine = c * kFineLimit;
        LinearToSrgbFineTable[i] = fine <= kLinearKnee ? 12.92f * fine : 1.055f * powf(fine, 0.41666666f) - 0.055f;
    }
    for (i32 k = 0; k < 2048; ++k)
        RangeLimitTable[k] = u8(ClampByte(k - 1024));
    for (i32 i = 0; i < 768; ++i) {
        u32 c = u32(ClampByte(i - 256));
        // Only the opaque blue table sets alpha, so OR-ing one entry each of it, green and red
        // gives a complete opaque pixel. Entry 600 stands for 344 and is stored as 255 in its
        // channel.
        PlaceBlueOpaque[i] = c | 0xFF000000u;
        PlaceBlue[i] = c;
        PlaceGreen[i] = c << 8;
        PlaceRed[i] = c << 16;
    }
    for (i32 i = 0; i < 256; ++i) {
        i32 x = i - 128;
        i32 ax = x < 0 ? -x : x;
        i32 sign = x < 0 ? -1 : 1;
        // Rounding the magnitude and then restoring the sign makes the entries for x and -x exact
        // negatives: x = 10 and x = -10 give 14 and -14.
        CrToR[i] = sign * ((ax * 91881 + 32768) >> 16);
        CbToB[i] = sign * ((ax * 116130 + 32768) >> 16);
        // The two green terms keep their 16 fraction bits because they are added before the shift.
        // The rounding half is in this table only, so the sum gets it once.
        CrToG[i] = -46802 * x + 32768;
        CbToG[i] = -22554 * x;
    }
}

// ---- Parsing and byte forms ----

u32 ParseColor(Image::Color& out, const char* text, i32 alpha) {
    u8 a = u8(alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha));
    out = Image::Color{255, 255, 255, a};
    if (!text)
        return 0;
    // "0x" is a prefix, not a digit: counted as one it would take the text for AARRGGBB.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    u32 v = 0;
    i32 digits = 0;
    for (const char* p = text; *p; ++p) {
        i32 d = Ascii::HexValue(*p);
        if (d < 0)
            continue;
        v = v * 16 + u32(d);
        ++digits;
    }
    // The number of digits decides, not the value: "00FF0000" brings its own alpha of 0, while
    // "FF0000" takes the parameter. Short text is not expanded, so "F00" is 0x000F00, and text
    // without hex digits gives black.
    u8 outA = digits > 6 ? u8(v >> 24) : a;
    out = Image::Color{u8(v >> 16), u8(v >> 8), u8(v), outA};
    return out.ToU32();
}

FloatColor ColorToVec4(const Image::Color& c) {
    return FloatColor{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

FloatRgb ColorToVec3(const Image::Color& c) { return FloatRgb{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f}; }

FloatColor PackedToVec4(const u32& p) {
    return FloatColor{((p >> 16) & 0xFF) / 255.0f, ((p >> 8) & 0xFF) / 255.0f, (p & 0xFF) / 255.0f, (p >> 24) / 255.0f};
}

FloatRgb PackedToVec3(const u32& p) {
    return FloatRgb{((p >> 16) & 0xFF) / 255.0f, ((p >> 8) & 0xFF) / 255.0f, (p & 0xFF) / 255.0f};
}

void Vec4ToColor(u32& out, f32 r, f32 g, f32 b, f32 a) {
    out = ToByte(r) | ToByte(g) << 8 | ToByte(b) << 16 | ToByte(a) << 24;
}

void Vec4ToPacked(u32& out, f32 r, f32 g, f32 b, f32 a) {
    out = ToByte(b) | ToByte(g) << 8 | ToByte(r) << 16 | ToByte(a) << 24;
}

void Vec3ToBytes(u8 out[3], f32 r, f32 g, f32 b) {
    out[0] = u8(ToByte(r));
    out[1] = u8(ToByte(g));
    out[2] = u8(ToByte(b));
}

u32 Vec4ToColorDithered(u32& out, f32 r, f32 g, f32 b, f32 a) {
    u32 cr, cg, cb;
    Dither(r, g, b, &cr, &cg, &cb);
    out = cr | cg << 8 | cb << 16 | ToByte(a) << 24;
    return out;
}

void Vec4ToPackedDithered(u32& out, const f32 rgba[4]) {
    u32 cr, cg, cb;
    Dither(rgba[0], rgba[1], rgba[2], &cr, &cg, &cb);
    out = cb | cg << 8 | cr << 16 | ToByte(rgba[3]) << 24;
}

// The word goes out in the host's byte order, B, G, R, A on a little-endian machine, whereas
// WriteColor sends R, G, B, A. Each form must be read back by its own reader.
bool WritePackedColor(const Image::PackedColor& c, Stream& s) { return WriteExact(s, &c.packed, 4); }
bool WriteColor(const Image::Color& c, Stream& s) { return WriteExact(s, &c, 4); }
bool ReadPackedColor(Image::PackedColor& c, Stream& s) { return ReadAll(s, &c.packed, 4); }
bool ReadColor(Image::Color& c, Stream& s) { return ReadAll(s, &c, 4); }
bool WriteHalfColor(const u16 rgba[4], Stream& s) { return WriteExact(s, rgba, 8); }
bool ReadHalfColor(u16 rgba[4], Stream& s) { return ReadAll(s, rgba, 8); }

// ---- YCbCr and YCoCg-R ----

void YCbCrToRgb(u8 out[4], i32 y, i32 cb, i32 cr) {
    i32 base = y * 65536;
    out[0] = u8(ClampByte((base + 91881 * (cr - 128) + 32768) >> 16));
    // Without a rounding term this can be one lower than YCbCrToRgbTables: y = 100, cb = 128, cr =
    // 130 gives 98 here and 99 there.
    out[1] = u8(ClampByte((base - 22554 * (cb - 128) - 46802 * (cr - 128)) >> 16));
    out[2] = u8(ClampByte((base + 116130 * (cb - 128) + 32768) >> 16));
    out[3] = 255;
}

void YCbCrToRgbTables(u8 out[3], i32 y, i32 cb, i32 cr) {
    // cb and cr index 256-entry tables and must be bytes. With y a byte as well, the lookups into
    // the limit table stay between 797 and 1504.
    out[0] = Image::RangeLimitTable[y + Image::CrToR[cr] + 1024];
    out[1] = Image::RangeLimitTable[y + ((Image::CrToG[cr] + Image::CbToG[cb]) >> 16) + 1024];
    out[2] = Image::RangeLimitTable[y + Image::CbToB[cb] + 1024];
}

void RgbToYCbCr(const u8 rgb[3], u8& y, u8& cb, u8& cr) {
    u32 fy, fcb, fcr;
    i32 r = rgb[0], g = rgb[1], b = rgb[2];
    fy = u32(19595 * r + 38470 * g + 7471 * b + 32768);
    // The chroma weights cancel out, so any grey gives exactly 128; the bias is 128.5 in 16.16,
    // the half being for rounding. Pure blue reaches 256 here, which is why the result is limited
    // below. The sum never goes negative.
    fcb = u32(-11056 * r - 21712 * g + 32768 * b + 0x808000);
    fcr = u32(32768 * r - 27440 * g - 5328 * b + 0x808000);
    y = u8(fy >> 16);
    cb = u8((fcb >> 16) > 255 ? 255 : (fcb >> 16));
    cr = u8((fcr >> 16) > 255 ? 255 : (fcr >> 16));
}

void RgbToYCbCrFixed(const u8 rgb[3], u32& y, u32& cb, u32& cr) {
    i32 r = rgb[0], g = rgb[1], b = rgb[2];
    y = u32(19595 * r + 38470 * g + 7471 * b + 32768);
    // The bias is 128 without the rounding half that y has, so pure blue gives 0xFF8000 and stays
    // below 256 after a shift.
    cb = u32(-11056 * r - 21712 * g + 32768 * b + 0x800000);
    cr = u32(32768 * r - 27440 * g - 5328 * b + 0x800000);
}

void RgbToYCoCg(const u8 rgb[3], u16& y, u16& co, u16& cg) {
    i32 r = rgb[0], g = rgb[1], b = rgb[2];
    i32 o = r - b;
    // Each step changes one value by a function of another that is kept, so the bits dropped by
    // the shifts can be recomputed. (200, 100, 51) gives o = 149, t = 125, c = -25 and stores 112,
    // 405, 231.
    i32 t = b + (o >> 1);
    i32 c = g - t;
    y = u16(t + (c >> 1));
    co = u16(o + 256);
    cg = u16(c + 256);
}

void YCoCgToRgb(u8 out[3], i32 y, i32 co, i32 cg) {
    co -= 256;
    cg -= 256;
    // Undoes the forward steps in reverse order; t comes first because green and blue both need
    // it. 112, 405, 231 gives t = 125, then g = 100, b = 51, r = 200.
    i32 t = y - (cg >> 1);
    i32 g = cg + t;
    i32 b = t - (co >> 1);
    i32 r = b + co;
    out[0] = u8(ClampByte(r));
    out[1] = u8(ClampByte(g));
    out[2] = u8(ClampByte(b));
}

// ---- HSV and HSL ----

void RgbToHsv(const u8 rgb[3], f32& h, f32& s, f32& v) {
    f32 r = rgb[0] / 255.0f, g = rgb[1] / 255.0f, b = rgb[2] / 255.0f;
    f32 max = fmaxf(r, fmaxf(g, b));
    f32 min = fminf(r, fminf(g, b));
    h = Hue(r, g, b, max, min);
    v = max;
    // Black would divide by zero, so its saturation is set to 0.
    s = max == 0 ? 0 : 1 - min / max;
}

void HsvToRgb(u8 out[3], f32 h, f32 s, f32 v) {
    h = h > 0 ? (h < 360 ? h : 360) : 0;
    f32 x = h / 60.0f;
    f32 whole = truncf(x);
    // The remainder folds hue 360, where whole is 6, back to sector 0 and keeps the table index in
    // 0..5.
    i32 sector = i32(whole) % 6;
    f32 f = x - whole;
    s = Clamp01(s);
    v = Clamp01(v);
    f32 p = Clamp01(v * (1 - s));
    f32 q = Clamp01(v * (1 - f * s));
    f32 t = Clamp01(v * (1 - (1 - f) * s));
    // Each row is one 60-degree sector. Hue 90 with s = v = 1 falls in sector 1 with f = 0.5,
    // giving (q, v, p) = (0.5, 1, 0), or bytes 128, 255, 0.
    const f32 table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    Vec3ToBytes(out, table[sector][0], table[sector][1], table[sector][2]);
}

void RgbToHsl(const u8 rgb[3], f32& h, f32& s, f32& l) {
    f32 r = rgb[0] / 255.0f, g = rgb[1] / 255.0f, b = rgb[2] / 255.0f;
    f32 max = fmaxf(r, fmaxf(g, b));
    f32 min = fminf(r, fminf(g, b));
    h = Hue(r, g, b, max, min);
    l = (max + min) / 2;
    // The divisor is 0 at l = 0 and l = 1, so black and white get saturation 0.
    s = (l == 0 || l >= 1) ? 0 : (max - min) / (1 - fabsf(2 * l - 1));
}

void HslToRgb(u8 out[3], f32 h, f32 s, f32 l) {
    h = h > 0 ? (h < 360 ? h : 360) : 0;
    f32 x = h / 60.0f;
    i32 sector = i32(truncf(x)) % 6;
    l = Clamp01(l);
    s = Clamp01(s);
    f32 k = (1 - fabsf(2 * l - 1)) * s;
    f32 c = k * (1 - fabsf(fmodf(x, 2.0f) - 1));
    const f32 table[6][3] = {{k, c, 0}, {c, k, 0}, {0, k, c}, {0, c, k}, {c, 0, k}, {k, 0, c}};
    // k is the spread between the largest and smallest channel, and m lifts the row so that its
    // middle is l. Hue 30, s = 1, l = 0.75 gives k = 0.5, c = 0.25, m = 0.5 and the colour (1,
    // 0.75, 0.5).
    f32 m = l - k / 2;
    Vec3ToBytes(out, Clamp01(table[sector][0] + m), Clamp01(table[sector][1] + m), Clamp01(table[sector][2] + m));
}

// ---- sRGB and shared exponent ----

f32 SrgbToLinear(f32 c) {
    c = Clamp01(c);
    return c <= kSrgbKnee ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

f32 LinearToSrgb(f32 c) {
    c = Clamp01(c);
    return c <= kLinearKnee ? 12.92f * c : 1.055f * powf(c, 0.41666666f) - 0.055f;
}

f32 SrgbToLinearFast(f32 c) { return Interpolate(Image::SrgbToLinearTable, Clamp01(c) * 255.0f); }

f32 LinearToSrgbFast(f32 c) {
    c = Clamp01(c);
    if (c <= Image::kFineLimit)
        return Interpolate(Image::LinearToSrgbFineTable, c * 12.361478f * 255.0f);
    return Interpolate(Image::LinearToSrgbTable, c * 255.0f);
}

FloatColor SrgbToLinearVec4(const FloatColor& c) {
    return FloatColor{SrgbToLinearFast(c.r), SrgbToLinearFast(c.g), SrgbToLinearFast(c.b), c.a};
}

FloatColor LinearToSrgbVec4(const FloatColor& c) {
    return FloatColor{LinearToSrgbFast(c.r), LinearToSrgbFast(c.g), LinearToSrgbFast(c.b), c.a};
}

FloatColor SrgbToLinearVec4(const FloatRgb& c, f32 a) { return SrgbToLinearVec4(FloatColor{c.r, c.g, c.b, a}); }
FloatColor LinearToSrgbVec4(const FloatRgb& c, f32 a) { return LinearToSrgbVec4(FloatColor{c.r, c.g, c.b, a}); }

// ---- Half-float colours ----

namespace {
void UnpackHalves(u64 c, u16 h[4]) {
    for (i32 i = 0; i < 4; ++i)
        h[i] = u16(c >> (16 * i));
}

u64 PackHalves(const u16 h[4]) { return u64(h[0]) | u64(h[1]) << 16 | u64(h[2]) << 32 | u64(h[3]) << 48; }

template <class F>
u64 MapHalfRgb(u64 c, F curve) {
    u16 h[4];
    UnpackHalves(c, h);
    // The clamp cuts values above 1 to 1 and turns negative or NaN halves into 0. Alpha, handled
    // after the loop, is not clamped.
    for (i32 i = 0; i < 3; ++i)
        h[i] = Math::FloatToHalf(curve(Clamp01(Math::HalfToFloat(h[i]))));
    h[3] = Math::FloatToHalf(Math::HalfToFloat(h[3]));
    return PackHalves(h);
}
}  // namespace

u64 SrgbToLinearHalf(u64 c) { return MapHalfRgb(c, [](f32 v) { return SrgbToLinearFast(v); }); }
u64 LinearToSrgbHalf(u64 c) { return MapHalfRgb(c, [](f32 v) { return LinearToSrgbFast(v); }); }

FloatColor HalfToVec4(const u16 h[4]) {
    return FloatColor{Math::HalfToFloat(h[0]), Math::HalfToFloat(h[1]), Math::HalfToFloat(h[2]),
                      Math::HalfToFloat(h[3])};
}

void Vec4ToHalf(u16 out[4], const f32 rgba[4]) {
    for (i32 i = 0; i < 4; ++i)
        out[i] = Math::FloatToHalf(rgba[i]);
}

u32 HalfToSrgbColor(const u16 h[4]) {
    FloatColor f = HalfToVec4(h);
    return ToByte(LinearToSrgbFast(f.r)) | ToByte(LinearToSrgbFast(f.g)) << 8 | ToByte(LinearToSrgbFast(f.b)) << 16 |
           ToByte(f.a) << 24;
}

u32 HalfToSrgbColorDithered(const u16 h[4]) {
    FloatColor f = HalfToVec4(h);
    u32 out;
    return Vec4ToColorDithered(out, LinearToSrgbFast(f.r), LinearToSrgbFast(f.g), LinearToSrgbFast(f.b), f.a);
}

u32 HalfToColor(const u16 h[4]) {
    FloatColor f = HalfToVec4(h);
    u32 out;
    Vec4ToColor(out, f.r, f.g, f.b, f.a);
    return out;
}

void YCbCrToLinearHalf(u64& out, f32 y, f32 cb, f32 cr) {
    // A negative base has no real power; it stands for no light.
    auto curve = [](f32 v) { return v > 0 ? powf(v, 2.2f) : 0.0f; };
    // Only the lower end is cut: y = 1 with cr = 1 gives a red of about 1.7 before the power and
    // 3.2 after it.
    u16 h[4] = {Math::FloatToHalf(curve(y + 1.4019928f * (cr - 0.5f))),
                Math::FloatToHalf(curve(y - 0.34414673f * (cb - 0.5f) - 0.71414185f * (cr - 0.5f))),
                Math::FloatToHalf(curve(y + 1.7720032f * (cb - 0.5f))), Math::FloatToHalf(1.0f)};
    out = PackHalves(h);
}

void EncodeRgb9e5(u32& out, f32 r, f32 g, f32 b) {
    // This is 511 * 2^7, the largest mantissa at exponent 31. Clamping to it keeps e within its
    // five bits, even after the rounding step below.
    constexpr f32 kMax = 65408.0f;
    f32 c[3] = {r, g, b};
    for (f32& v : c)
        v = v > 0 ? (v < kMax ? v : kMax) : 0;
    f32 m = fmaxf(c[0], fmaxf(c[1], c[2]));
    u32 bits;
    memcpy(&bits, &m, 4);
    i32 exponent = i32((bits >> 23) & 0xFF);
    // Moves the float's exponent to the shared one, with 0 as the floor for tiny values. For m = 1
    // the field is 127, so e = 16, the scale is 256 and the mantissa 256.
    i32 e = (exponent > 111 ? exponent : 111) - 111;
    f32 scale = ldexpf(1.0f, 24 - e);
    // Rounding can carry the largest mantissa to 512, which needs a tenth bit: m = 1.9999 does so
    // at e = 16 and is stored as 256 at e = 17.
    if (u32(m * scale + 0.5f) >= 512) {
        ++e;
        scale *= 0.5f;
    }
    out = u32(c[0] * scale + 0.5f) | u32(c[1] * scale + 0.5f) << 9 | u32(c[2] * scale + 0.5f) << 18 | u32(e) << 27;
}

FloatRgb DecodeRgb9e5(const u32& v) {
    i32 e = i32(v >> 27);
    // The mantissas have no implied leading one; 24 is the bias of 15 plus their 9 bits.
    return FloatRgb{ldexpf(f32(v & 0x1FF), e - 24), ldexpf(f32((v >> 9) & 0x1FF), e - 24),
                    ldexpf(f32((v >> 18) & 0x1FF), e - 24)};
}

void EncodeRgbm(u32& out, f32 r, f32 g, f32 b, f32 range) {
    // range must not be 0.
    r /= range;
    g /= range;
    b /= range;
    // The small floor keeps m, and so the divisor a, above zero; black ends up with an alpha byte
    // of 1.
    f32 m = fmaxf(fmaxf(r, g), fmaxf(b, 1e-6f));
    // Colours beyond the range are scaled down together, which keeps the ratios between channels.
    if (m > 1) {
        r /= m;
        g /= m;
        b /= m;
        m = 1;
    }
    // Rounding up ensures a is not below m, so the quotients do not pass 1 and get clipped. m =
    // 0.5 gives a = 128 / 255 and a largest byte of 254.
    f32 a = ceilf(m * 255.0f) / 255.0f;
    out = ToByte(r / a) | ToByte(g / a) << 8 | ToByte(b / a) << 16 | ToByte(a) << 24;
}

namespace {
template <class F>
FloatRgb RelativeToMax(f32 x, f32 y, f32 z, F curve) {
    f32 m = x;
    if (fabsf(y) > fabsf(m))
        m = y;
    if (fabsf(z) > fabsf(m))
        m = z;
    if (m == 0)
        return FloatRgb{x, y, z};
    f32 am = fabsf(m);
    // Dividing by the largest magnitude brings the curve's input into -1..1, so colours brighter
    // than 1 can use a curve defined up to 1. A positive largest component keeps its value, as
    // both curves map 1 to 1.
    return FloatRgb{am * curve(x / am), am * curve(y / am), am * curve(z / am)};
}
}  // namespace

// With g = 2, (4, 1, 0) becomes (4, 2, 0): 1 / 4 has the root 0.5, which is scaled back by 4.
FloatRgb GammaRelativeToMax(f32 x, f32 y, f32 z, f32 g) {
    return RelativeToMax(x, y, z, [g](f32 c) { return powf(c, 1.0f / g); });
}

FloatRgb SrgbToLinearRelativeToMax(f32 x, f32 y, f32 z) {
    return RelativeToMax(x, y, z, [](f32 c) { return SrgbToLinearFast(c); });
}
