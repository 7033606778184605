#pragma once

#include "Core/Types.h"
#include "Image/Color.h"

class Stream;

// Colour conversions between the byte forms (Image::Color, r in bits 0-7 as a word; the
// 0xAARRGGBB pixel word), float and half-float colours, the sRGB curve, YCbCr, YCoCg-R,
// HSV, HSL and RGB9E5, plus the hex colour parser and the colours' stream forms.
//
// Rounding to a byte, everywhere: clamp to 0..1, times 255, add 0.5 with the value's
// sign, truncate, clamp to 0..255. The table-based conversions (the *Fast functions and
// what is built on them, YCbCrToRgbTables) need Image::BuildColorTables to have run;
// module start-up does that. The tables are written once and then only read.

// Float colours, channels normally in 0..1.
struct FloatColor {
    f32 r, g, b, a;
};
struct FloatRgb {
    f32 r, g, b;
};

namespace Image {
// Entry i is for min(i, 255) / 255, so that lookups may interpolate up to 1.0.
extern f32 SrgbToLinearTable[257];
extern f32 LinearToSrgbTable[257];
// The same curve over linear 0 .. kFineLimit.
extern f32 LinearToSrgbFineTable[257];
constexpr f32 kFineLimit = 0.080896474f;
// Full-range YCbCr terms, indexed by the chroma byte.
extern i32 CrToR[256];
extern i32 CbToB[256];
extern i32 CrToG[256];  // 16.16, rounding term included
extern i32 CbToG[256];  // 16.16
// Entry k = clamp(k - 1024, 0, 255): a value v is limited by entry v + 1024.
extern u8 RangeLimitTable[2048];
// Entry i places clamp(i - 256, 0, 255) into its channel of a pixel word.
extern u32 PlaceBlueOpaque[768];
extern u32 PlaceBlue[768];
extern u32 PlaceGreen[768];
extern u32 PlaceRed[768];

void BuildColorTables();
}  // namespace Image

// ---- Parsing and byte forms ----

// Collects the hex digits of text (other characters are skipped; a leading "0x" is not a
// digit). Up to six digits are 0xRRGGBB with the given alpha (clamped to 0..255), more
// are 0xAARRGGBB (the last eight count). Returns the colour as an Image::Color word; a
// null text gives white with the given alpha and returns 0.
u32 ParseColor(Image::Color& out, const char* text, i32 alpha);
FloatColor ColorToVec4(const Image::Color& c);
FloatRgb ColorToVec3(const Image::Color& c);
FloatColor PackedToVec4(const u32& packed);
FloatRgb PackedToVec3(const u32& packed);
// out in Image::Color order.
void Vec4ToColor(u32& out, f32 r, f32 g, f32 b, f32 a);
// out = 0xAARRGGBB.
void Vec4ToPacked(u32& out, f32 r, f32 g, f32 b, f32 a);
void Vec3ToBytes(u8 out[3], f32 r, f32 g, f32 b);
// Truncation with a luminance-weighted carry into the colour channels, so that smooth
// ramps do not band; alpha is rounded. Image::Color order; returns what it wrote.
u32 Vec4ToColorDithered(u32& out, f32 r, f32 g, f32 b, f32 a);
// The same, out = 0xAARRGGBB.
void Vec4ToPackedDithered(u32& out, const f32 rgba[4]);

// One transfer of the value's bytes as they lie in memory; true when all moved. Reads
// store only a whole value.
bool WritePackedColor(const Image::PackedColor& c, Stream& s);
bool WriteColor(const Image::Color& c, Stream& s);
bool ReadPackedColor(Image::PackedColor& c, Stream& s);
bool ReadColor(Image::Color& c, Stream& s);
bool WriteHalfColor(const u16 rgba[4], Stream& s);
bool ReadHalfColor(u16 rgba[4], Stream& s);

// ---- YCbCr (full range) and YCoCg-R; results clamped to 0..255 ----

// 16.16 arithmetic; green has no rounding term. out[3] = 255.
void YCbCrToRgb(u8 out[4], i32 y, i32 cb, i32 cr);
// Through the tables (green rounded).
void YCbCrToRgbTables(u8 out[3], i32 y, i32 cb, i32 cr);
void RgbToYCbCr(const u8 rgb[3], u8& y, u8& cb, u8& cr);
// The 16.16 sums before the shift.
void RgbToYCbCrFixed(const u8 rgb[3], u32& y, u32& cb, u32& cr);
// Lossless; Co and Cg carry +256.
void RgbToYCoCg(const u8 rgb[3], u16& y, u16& co, u16& cg);
void YCoCgToRgb(u8 out[3], i32 y, i32 co, i32 cg);

// ---- HSV and HSL: hue in degrees 0..360, the rest 0..1 ----

void RgbToHsv(const u8 rgb[3], f32& h, f32& s, f32& v);
void HsvToRgb(u8 out[3], f32 h, f32 s, f32 v);
void RgbToHsl(const u8 rgb[3], f32& h, f32& s, f32& l);
void HslToRgb(u8 out[3], f32 h, f32 s, f32 l);

// ---- sRGB and shared exponent ----

// The exact curves on the input clamped to 0..1.
f32 SrgbToLinear(f32 c);
f32 LinearToSrgb(f32 c);
// Interpolated table lookups.
f32 SrgbToLinearFast(f32 c);
f32 LinearToSrgbFast(f32 c);
// r, g, b through the fast conversions; alpha unchanged.
FloatColor SrgbToLinearVec4(const FloatColor& c);
FloatColor LinearToSrgbVec4(const FloatColor& c);
FloatColor SrgbToLinearVec4(const FloatRgb& c, f32 a);
FloatColor LinearToSrgbVec4(const FloatRgb& c, f32 a);

// ---- Half-float colours: four IEEE halves r, g, b, a, packed low to high in a u64 ----

// r, g, b (clamped to 0..1) through the fast curves; alpha converted and back, unchanged.
u64 SrgbToLinearHalf(u64 c);
u64 LinearToSrgbHalf(u64 c);
FloatColor HalfToVec4(const u16 rgba[4]);
void Vec4ToHalf(u16 out[4], const f32 rgba[4]);
// Linear halves to an sRGB byte colour, alpha rounded linearly; Image::Color order.
u32 HalfToSrgbColor(const u16 rgba[4]);
u32 HalfToSrgbColorDithered(const u16 rgba[4]);
// Linear rounding of all four; Image::Color order.
u32 HalfToColor(const u16 rgba[4]);
// Float full-range YCbCr (chroma centred on 0.5) to linear RGB by a 2.2 power, alpha 1;
// a channel below 0 gives 0.
void YCbCrToLinearHalf(u64& out, f32 y, f32 cb, f32 cr);

// RGB9E5: 9-bit mantissas of r, g, b in bits 0-8, 9-17, 18-26, a shared exponent in
// 27-31 with bias 15; values 0 .. 65408.
void EncodeRgb9e5(u32& out, f32 r, f32 g, f32 b);
FloatRgb DecodeRgb9e5(const u32& v);
// r, g, b scaled by 1/range into bytes with a shared multiplier in alpha (Image::Color order).
void EncodeRgbm(u32& out, f32 r, f32 g, f32 b, f32 range);
// Each component c becomes |m| * (c / |m|)^(1/g), m the component of largest magnitude.
FloatRgb GammaRelativeToMax(f32 x, f32 y, f32 z, f32 g);
FloatRgb SrgbToLinearRelativeToMax(f32 x, f32 y, f32 z);
