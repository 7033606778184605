#pragma once

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"
#include "Image/Color.h"
#include "Image/Rect.h"

class RectRegion;
class Stream;
class String;

// One pixel: the word 0xAARRGGBB (blue in bits 0-7, alpha in 24-31), bytes B, G, R, A in
// memory: the form of Image::PackedColor.
using BitmapPixel = u32;

// One row: its first pixel and its width.
struct BitmapRowSpan {
    BitmapPixel* pixels;
    i32 width;
};

// The in-memory image: 32-bit pixels reached through one row record per row; row i starts
// at pixels + i * width unless Crop kept a wider stride. The pixels are normally the
// bitmap's own array, but Attach can point them at memory it does not own.
//
// Pixel order: pixels are 0xAARRGGBB words. Colours taken or returned (Fill, FillRect, FillRegion,
// the fill of Resize, GetPixel, SampleBilinear) are in Image::Color order, 0xAABBGGRR,
// and are exchanged on store and on return; every other operation moves whole pixel
// words and never reorders channels.
//
// Sizes: a bitmap holds at most kMaxPixels pixels and kMaxSide pixels a side (the row
// records cost memory too); Resize, Allocate and ReadRaw refuse larger sizes (and
// negative ones) with false and no change, and make a size with a 0 in it 0 x 0. A
// bitmap whose width or height is below 1 is empty and operations leave it alone unless
// they say otherwise.
//
// Sharing: the leading {strong, weak} counts make a bitmap a shared block (hold it
// through RefPtr<Bitmap>). The last strong Release frees the pixel and row arrays and
// drops the strong references' weak reference; the block goes when the weak count
// reaches 0. Bitmaps made on the stack or inside arrays never touch the counts.
class Bitmap {
public:
    static constexpr i64 kMaxPixels = i64(1) << 26;
    static constexpr i32 kMaxSide = 1 << 20;
    // Opaque black, the same word in both orders.
    static constexpr u32 kDefaultFill = 0xFF000000u;

    Bitmap() = default;
    // A w x h bitmap of opaque black; a size Resize refuses ends the process.
    Bitmap(i32 w, i32 h);
    // Copies the pixels; an outside pixel pointer is shared, not copied. Counts start fresh.
    Bitmap(const Bitmap& other);
    // As the copy, counts untouched.
    Bitmap& operator=(const Bitmap& other);
    ~Bitmap() = default;

    // A new shared bitmap with no strong reference yet: the first RefPtr takes it.
    static Bitmap* Create(i32 width, i32 height);

    u32 AddRef() { return m_counts.AddRef(); }
    // Drops a strong reference and returns the new count; at 0 the pixel and row arrays
    // are freed and the strong references' weak reference is dropped.
    u32 Release();
    u32 AddWeakRef() { return m_counts.AddWeakRef(); }
    // Returns the new weak count; the block is freed when it reaches 0.
    u32 ReleaseWeak();
    bool IsAlive() const { return m_counts.IsAlive(); }
    u32 StrongCount() const { return __atomic_load_n(&m_counts.strong, __ATOMIC_SEQ_CST); }
    u32 WeakCount() const { return __atomic_load_n(&m_counts.weak, __ATOMIC_SEQ_CST); }

    i32 Width() const { return m_width; }
    i32 Height() const { return m_height; }
    bool IsEmpty() const { return m_width < 1 || m_height < 1; }
    BitmapPixel* PixelData() { return m_pixels; }
    const BitmapPixel* PixelData() const { return m_pixels; }
    BitmapPixel* Row(i32 y) { return m_rows[y].pixels; }
    const BitmapPixel* Row(i32 y) const { return m_rows[y].pixels; }
    // The storage the bitmap owns and the row records.
    Array<BitmapPixel>& Pixels() { return m_owned; }
    Array<BitmapRowSpan>& RowSpans() { return m_rows; }

    // ---- Size and storage ----
    // The overlapping top-left block is kept, new pixels take fill (Image::Color order).
    // A 0 in either dimension empties the bitmap (0 x 0).
    bool Resize(i32 nw, i32 nh, u32 fill = kDefaultFill);
    void RebuildRows();
    // Points the bitmap at w x h pixels it does not own; bad arguments empty it. Always true.
    bool Attach(i32 w, i32 h, BitmapPixel* pixels);
    // Shrinking keeps storage and stride; growing is Resize with opaque black.
    bool Crop(i32 nw, i32 nh);
    // Sized for w x h pixels whose content is left as it is: for readers that write
    // every pixel. Running out of memory gives false and no change.
    bool Allocate(i32 w, i32 h);
    // Exchanges everything but the counts.
    void Swap(Bitmap& other);
    friend void swap(Bitmap& a, Bitmap& b) { a.Swap(b); }

    // ---- Pixels and colours ----
    // As an Image::Color word; 0 outside or for an empty bitmap. With wrap, positions
    // are taken modulo the size first.
    u32 GetPixel(i32 x, i32 y, bool wrap) const;
    Bitmap& Fill(const Image::Color& colour);
    // Clipped to the bitmap.
    Bitmap& FillRect(const Rect& r, const Image::Color& colour);
    // FillRect for every rectangle of the region.
    Bitmap& FillRegion(const RectRegion& region, const Image::Color& colour);
    // Copies up to w x h pixels (negative: the whole source) from (sx, sy) in src to (dx,
    // dy) in dst, clipped to both; false and nothing copied for a negative position.
    static bool Blit(Bitmap& dst, const Bitmap& src, i32 dx, i32 dy, i32 sx, i32 sy, i32 w = -1, i32 h = -1);
    // Bilinear resampling to nw x nh; a size below 1 empties the bitmap.
    void Scale(i32 nw, i32 nh);
    // Bilinear sample at (x, y), edge pixels repeated, as an Image::Color word.
    u32 SampleBilinear(f32 x, f32 y) const;
    Bitmap& SetAlpha(i32 alpha);
    bool HasTransparency() const;
    bool IsAlphaBinary() const;
    Bitmap& PremultiplyAlpha();
    void FlipVertical();
    void FlipHorizontal();
    // Reverses the row records only: a vertical flip of the view.
    void FlipRowOrder();
    // Copies the edge pixels of r one pixel outwards, corners included; clipped to the
    // bitmap on both ends.
    void ExtendRectBorder(const Rect& r);

    // ---- Loading by file extension (BitmapLoad.cpp) ----
    // Opens the path through the Vfs behind an 8,192-byte read buffer and reads it with
    // LoadFromStream. False, the bitmap untouched, when the file cannot be opened.
    static bool Load(Bitmap& bitmap, const String& path);
    // The reader is chosen by the path's last extension, letter case ignored: ".png",
    // ".tga", ".xim" (with colour conversion) or ".tex"; the path serves nothing else. Any
    // other name gives false without reading the stream and leaves the bitmap untouched;
    // otherwise the result and a failed read's bitmap are the reader's (0 x 0).
    static bool LoadFromStream(Bitmap& bitmap, const String& path, Stream& stream);

    // ---- Raw stream form: u32 width, u32 height (little-endian), then the rows of pixel
    // words as they lie in memory. ----
    // ReadRaw on a readable stream, else WriteRaw.
    bool Serialize(Stream& s);
    // False at the first short read, leaving the rows read so far.
    bool ReadRaw(Stream& s);
    bool WriteRaw(Stream& s) const;

    // ---- Resampling, mipmaps and alpha filters (BitmapFilters.cpp) ----
    // Box filter by 2^n on both axes; gamma other than 1 averages through a gamma table.
    static void Downscale(const Bitmap& src, Bitmap& dst, i32 n, f32 gamma);
    void DownscaleInPlace(i32 n, f32 gamma);
    static void HalfSizeBox(const Bitmap& src, Bitmap& dst);
    void HalfSizeBoxInPlace();
    static void HalfSizeTent(const Bitmap& src, Bitmap& dst);
    void HalfSizeTentInPlace();
    // Each source pixel from (x0, y0) is added wholly to one of nw x nh cells.
    static bool ResampleArea(const Bitmap& src, Bitmap& dst, i32 nw, i32 nh, i32 x0, i32 y0, f32 gamma);
    bool ResampleAreaInPlace(i32 nw, i32 nh, i32 x0, i32 y0, f32 gamma);
    // Accumulator cell: channel sums in the order red, green, blue, alpha (integers, or
    // floats in the gamma path) and a count.
    struct AreaCell {
        union Sum {
            u32 i;
            f32 f;
        } sum[4];
        u32 count;
    };
    static void StoreAccumulator(Bitmap& dst, bool gammaPath, const AreaCell* cells, f32 invGamma);
    static void BuildGammaTable(f32 out[256], f32 g);
    // The share of pixels whose alpha is above the threshold.
    f32 AlphaCoverage(u8 threshold) const;
    void ScaleAlphaToCoverage(u8 threshold, f32 target);
    // Alpha becomes a signed distance to the alpha-128 edge, scaled and centred on 128.
    void AlphaToDistanceField(f32 scale);
    // The region becomes one rectangle {x, y, n, 1} per maximal run of n pixels of a row
    // whose alpha is above the threshold, normalised and compacted.
    void AlphaRunsToRegion(RectRegion& region, i32 threshold) const;
    bool IsColumnEmpty(i32 x, bool zeroTest) const;
    bool IsRowEmpty(i32 y, bool zeroTest) const;
    Rect GetContentBounds(i32 margin, bool zeroTest) const;
    bool HasAlphaNear(i32 x, i32 y, i32 edge) const;
    void ExtendLastRow();
    void FillAlphaCorners(u8 alpha);
    void Convolve(const f32* kernel, i32 size, bool wrap, i32 amount);
    void Offset(i32 dx, i32 dy, bool wrap);
    static f64 AlphaDifference(const Bitmap& a, const Bitmap& b, i32 dx, i32 dy);
    static void FindBestOffset(const Bitmap& a, const Bitmap& b, i32& ox, i32& oy, f64 minGain);
    f64 AlphaSquaredError(i32 value) const;
    // Peak signal-to-noise ratio of the colour channels in dB (weighted: 0.3 red, 0.59
    // green, 0.11 blue). +infinity when no channel differs, two empty bitmaps included; 0
    // when the sizes differ.
    static f64 Psnr(const Bitmap& a, const Bitmap& b, bool weighted);
    void BleedColors(i32 threshold, i32 maxPasses, bool fourNeighbours, bool keepColour);
    static void ProjectColors(const Bitmap& src, i32 n, Bitmap& dst, const f32* vectors, bool square, bool unitRange);
    void ProjectColorsInPlace(i32 n, const f32* vectors, bool square, bool unitRange);

private:
    RefCounts m_counts;
    i32 m_width = 0;
    i32 m_height = 0;
    Array<BitmapRowSpan> m_rows;
    BitmapPixel* m_pixels = nullptr;
    Array<BitmapPixel> m_owned;
};

using BitmapRef = RefPtr<Bitmap>;
