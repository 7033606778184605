/*
 * Implements the storage, pixel access, simple edits and raw stream form of a 32-bit image. Most
 * operations reach pixels through the row records, which is what lets a cropped or row-flipped
 * bitmap work without moving its pixels. Code that replaces or repoints the storage must therefore
 * renew those records, normally through RebuildRows, or they point at old memory. Resize is the
 * common route for size changes: it checks the limits, keeps the overlapping content and leaves
 * the bitmap owning tightly packed rows when the size really changes. Colours cross between the
 * caller's order and the stored order through Image::SwapRedBlue.
 */
#include "Image/Bitmap/Bitmap.h"

#include <string.h>

#include "Core/Assert.h"
#include "IO/Stream.h"
#include "Image/RectRegion.h"

namespace {
i32 Min(i32 a, i32 b) { return a < b ? a : b; }

// The message a refused size ends the process with, as the log has always shown it.
[[noreturn]] void ResizeFailed() { AssertFailed("Resize(nw, nh)", "Image/Bitmap/Bitmap", 37, 1); }

// A size with a 0 in it is allowed whatever the other side: it makes an empty bitmap.
bool SizeAllowed(i32 w, i32 h) {
    if (w < 0 || h < 0)
        return false;
    if (w == 0 || h == 0)
        return true;
    // The product is taken in 64 bits; once it passes, the i32 products used for array sizes
    // cannot overflow.
    return w <= Bitmap::kMaxSide && h <= Bitmap::kMaxSide && i64(w) * h <= Bitmap::kMaxPixels;
}

// The remainder takes the sign of v, so -1 with n = 5 gives -1 and is moved up to 4. n must be
// positive.
i32 Mod(i32 v, i32 n) {
    i32 m = v % n;
    return m < 0 ? m + n : m;
}

// Rounds halves away from zero, then clamps: 162.5 becomes 163, and 255.5 becomes 256 and then
// 255.
i32 RoundByte(f32 v) {
    i32 i = i32(v + (v < 0 ? -0.5f : 0.5f));
    return i < 0 ? 0 : (i > 255 ? 255 : i);
}
}  // namespace

Bitmap::Bitmap(i32 w, i32 h) {
    if (!Resize(w, h, kDefaultFill))
        ResizeFailed();
}

Bitmap::Bitmap(const Bitmap& other) { *this = other; }

// Owned pixels are copied into a packed array, so a reversed row order in the source becomes the
// real pixel order here. For attached pixels only the pointer is taken, and the outside memory
// must outlive both bitmaps.
Bitmap& Bitmap::operator=(const Bitmap& other) {
    if (this == &other)
        return *this;
    m_width = other.m_width;
    m_height = other.m_height;
    if (other.m_pixels && other.m_pixels == other.m_owned.Data()) {
        // Row by row: a cropped source keeps a wider stride than its width.
        m_owned.Resize(m_width * m_height);
        m_pixels = m_owned.Data();
        for (i32 y = 0; y < m_height; ++y)
            memcpy(m_pixels + i64(y) * m_width, other.m_rows[y].pixels, u64(m_width) * 4);
    } else {
        m_owned = other.m_owned;
        m_pixels = other.m_pixels;
    }
    RebuildRows();
    return *this;
}

Bitmap* Bitmap::Create(i32 width, i32 height) { return new Bitmap(width, height); }

u32 Bitmap::Release() {
    u32 n = AtomicDecrement(&m_counts.strong);
    if (n == 0) {
        m_owned.Free();
        m_rows.Free();
        m_pixels = nullptr;
        // Must come last, since it may delete this object; the count to return is already in a
        // local.
        ReleaseWeak();
    }
    return n;
}

u32 Bitmap::ReleaseWeak() {
    u32 n;
    if (RefCounts::ReleaseWeak(&m_counts, &n))
        delete this;
    return n;
}

// ---- Size and storage ----

bool Bitmap::Resize(i32 nw, i32 nh, u32 fill) {
    if (!SizeAllowed(nw, nh))
        return false;
    // An unchanged size keeps storage, stride and content, and fill is not used.
    if (nw == m_width && nh == m_height)
        return true;
    if (nw == 0 || nh == 0) {
        m_owned.Free();
        m_rows.Free();
        m_pixels = nullptr;
        m_width = m_height = 0;
        return true;
    }
    // The old rows are still needed as the copy source, so the new pixels are built in a separate
    // array and replace m_owned only afterwards. A bitmap attached to outside memory owns its
    // pixels from then on.
    Array<BitmapPixel> fresh;
    fresh.Resize(nw * nh);
    BitmapPixel word = Image::SwapRedBlue(fill);
    for (BitmapPixel& p : fresh)
        p = word;
    // Through the row records, so that a cropped bitmap keeps its content too.
    i32 cw = Min(nw, m_width);
    i32 ch = Min(nh, m_height);
    if (m_pixels && cw > 0)
        for (i32 y = 0; y < ch; ++y)
            memcpy(fresh.Data() + i64(y) * nw, m_rows[y].pixels, u64(cw) * 4);
    m_owned = static_cast<Array<BitmapPixel>&&>(fresh);
    m_pixels = m_owned.Data();
    m_width = nw;
    m_height = nh;
    RebuildRows();
    return true;
}

// Assumes rows packed at m_width from m_pixels. Calling it on a cropped bitmap would lose the
// wider stride, and it undoes FlipRowOrder.
void Bitmap::RebuildRows() {
    m_rows.Resize(m_height);
    for (i32 y = 0; y < m_height; ++y)
        m_rows[y] = BitmapRowSpan{m_pixels + i64(y) * m_width, m_width};
}

// The pixels must be h packed rows of w and stay valid while the bitmap uses them. An owned array
// is kept, though unused, when the arguments are good.
bool Bitmap::Attach(i32 w, i32 h, BitmapPixel* pixels) {
    if (w > 0 && h > 0 && pixels) {
        m_width = w;
        m_height = h;
        m_pixels = pixels;
    } else {
        m_width = m_height = 0;
        m_pixels = nullptr;
        m_owned.Resize(0);
    }
    RebuildRows();
    return true;
}

bool Bitmap::Crop(i32 nw, i32 nh) {
    // If either side grows, Resize handles both: 10 x 10 to 20 x 5 makes new storage and keeps the
    // top-left 10 x 5.
    if (m_width < nw || m_height < nh)
        return Resize(nw, nh, kDefaultFill);
    // The row records are left alone: they still start at the old stride, and those past the new
    // height remain in the array.
    m_width = nw;
    m_height = nh;
    return true;
}

bool Bitmap::Allocate(i32 w, i32 h) {
    if (!SizeAllowed(w, h))
        return false;
    if (w == 0 || h == 0)  // no rows either: a 0 x 100000 size must not build them
        return Resize(0, 0);
    if (w == m_width && h == m_height)
        return true;
    // The row records first: growing the pixels may move them away from m_pixels.
    if (!m_rows.TryReserve(h) || !m_owned.TryReserve(w * h))
        return false;
    m_owned.Resize(w * h);
    m_pixels = m_owned.Data();
    m_width = w;
    m_height = h;
    RebuildRows();
    return true;
}

// The row records, pixel pointer and owned array have to travel together, because the first two
// point into pixel memory.
void Bitmap::Swap(Bitmap& other) {
    using std::swap;
    swap(m_width, other.m_width);
    swap(m_height, other.m_height);
    swap(m_rows, other.m_rows);
    swap(m_pixels, other.m_pixels);
    swap(m_owned, other.m_owned);
}

// ---- Pixels and colours ----

u32 Bitmap::GetPixel(i32 x, i32 y, bool wrap) const {
    if (IsEmpty())
        return 0;
    // After wrapping, the range test below passes for every position; x = -1 in a width of 5 reads
    // column 4.
    if (wrap) {
        x = Mod(x, m_width);
        y = Mod(y, m_height);
    }
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return Image::SwapRedBlue(m_rows[y].pixels[x]);
}

Bitmap& Bitmap::Fill(const Image::Color& colour) {
    if (IsEmpty() || !m_pixels)
        return *this;
    u64 n = u64(m_width) * u64(m_height);
    // Four equal channels make a word of one repeated byte, which is the same in both channel
    // orders, so a byte fill will do.
    if (colour.r == colour.g && colour.g == colour.b && colour.b == colour.a) {
        memset(m_pixels, colour.r, n * 4);
        return *this;
    }
    BitmapPixel word = Image::SwapRedBlue(colour.ToU32());
    for (u64 i = 0; i < n; ++i)
        m_pixels[i] = word;
    return *this;
}

Bitmap& Bitmap::FillRect(const Rect& r, const Image::Color& colour) {
    // Starting from the whole bitmap and intersecting keeps the row lookups in range for a
    // rectangle that is partly or wholly outside.
    Rect clip{0, 0, m_width, m_height};
    clip.Intersect(r);
    if (clip.IsEmpty())
        return *this;
    BitmapPixel word = Image::SwapRedBlue(colour.ToU32());
    for (i32 y = clip.y; y < clip.Bottom(); ++y) {
        BitmapPixel* row = m_rows[y].pixels;
        for (i32 x = clip.x; x < clip.Right(); ++x)
            row[x] = word;
    }
    return *this;
}

Bitmap& Bitmap::FillRegion(const RectRegion& region, const Image::Color& colour) {
    for (RectRegionIterator it = region.Begin(); it != region.End(); ++it)
        FillRect(*it, colour);
    return *this;
}

bool Bitmap::Blit(Bitmap& dst, const Bitmap& src, i32 dx, i32 dy, i32 sx, i32 sy, i32 w, i32 h) {
    // Takes w and h by pointer to cut them to what both bitmaps hold; the row lookups below depend
    // on that.
    if (!Rect::ClipCopy(dst.m_width, dst.m_height, dx, dy, src.m_width, src.m_height, sx, sy, &w, &h))
        return false;
    if (w < 1 || h < 1)
        return true;
    for (i32 i = 0; i < h; ++i)
        memmove(dst.m_rows[dy + i].pixels + dx, src.m_rows[sy + i].pixels + sx, u64(w) * 4);
    return true;
}

// Samples the old pixels into a second bitmap and swaps it in, so the counts stay with this
// object. A size with a 0 in it gives an empty bitmap; one that Resize refuses ends the process.
void Bitmap::Scale(i32 nw, i32 nh) {
    if (nw == m_width && nh == m_height)
        return;
    Bitmap scaled;
    if (!scaled.Resize(nw, nh, kDefaultFill))
        ResizeFailed();
    if (!scaled.IsEmpty() && !IsEmpty()) {
        // Source pixels per output pixel: 4 columns to 2 give a step of 2, so the samples fall
        // exactly on columns 0 and 2, and 1 and 3 add nothing. Shrinking picks samples and does
        // not average.
        f32 sx = f32(m_width) / f32(nw);
        f32 sy = f32(m_height) / f32(nh);
        f32 fy = 0;
        for (i32 y = 0; y < nh; ++y, fy += sy) {
            BitmapPixel* row = scaled.m_rows[y].pixels;
            f32 fx = 0;
            for (i32 x = 0; x < nw; ++x, fx += sx)
                row[x] = Image::SwapRedBlue(SampleBilinear(fx, fy));
        }
    }
    Swap(scaled);
}

u32 Bitmap::SampleBilinear(f32 x, f32 y) const {
    if (IsEmpty())
        return 0;
    i32 ix = i32(x);
    i32 iy = i32(y);
    f32 fx = x - f32(ix);
    f32 fy = y - f32(iy);
    auto clampX = [&](i32 v) { return v < 0 ? 0 : (v >= m_width ? m_width - 1 : v); };
    auto clampY = [&](i32 v) { return v < 0 ? 0 : (v >= m_height ? m_height - 1 : v); };
    // At the last column or row both neighbours clamp to the same pixel, which repeats the edge.
    i32 x0 = clampX(ix), x1 = clampX(ix + 1), y0 = clampY(iy), y1 = clampY(iy + 1);
    u32 p00 = m_rows[y0].pixels[x0], p10 = m_rows[y0].pixels[x1];
    u32 p01 = m_rows[y1].pixels[x0], p11 = m_rows[y1].pixels[x1];
    u32 out = 0;
    // Blends each byte in stored order and swaps once at the end. Bytes 100 and 200 at fx = 0.25
    // give 125; with 200 below and fy = 0.5 the result is 162.5, rounded to 163.
    for (u32 shift = 0; shift < 32; shift += 8) {
        f32 a = f32((p00 >> shift) & 0xFF), b = f32((p10 >> shift) & 0xFF);
        f32 c = f32((p01 >> shift) & 0xFF), d = f32((p11 >> shift) & 0xFF);
        f32 top = a + (b - a) * fx;
        f32 bottom = c + (d - c) * fx;
        out |= u32(RoundByte(top + (bottom - top) * fy)) << shift;
    }
    return Image::SwapRedBlue(out);
}

Bitmap& Bitmap::SetAlpha(i32 alpha) {
    u32 a = u32(alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha)) << 24;
    for (i32 y = 0; y < m_height; ++y) {
        BitmapPixel* row = m_rows[y].pixels;
        for (i32 x = 0; x < m_width; ++x)
            row[x] = (row[x] & 0x00FFFFFFu) | a;
    }
    return *this;
}

// Stops at the first pixel whose alpha is not 255; an empty bitmap has none and gives false.
bool Bitmap::HasTransparency() const {
    for (i32 y = 0; y < m_height; ++y) {
        const BitmapPixel* row = m_rows[y].pixels;
        for (i32 x = 0; x < m_width; ++x)
            if ((row[x] >> 24) != 0xFF)
                return true;
    }
    return false;
}

// True for an empty bitmap, as no pixel contradicts it.
bool Bitmap::IsAlphaBinary() const {
    for (i32 y = 0; y < m_height; ++y) {
        const BitmapPixel* row = m_rows[y].pixels;
        for (i32 x = 0; x < m_width; ++x) {
            u32 a = row[x] >> 24;
            if (a != 0 && a != 0xFF)
                return false;
        }
    }
    return true;
}

Bitmap& Bitmap::PremultiplyAlpha() {
    for (i32 y = 0; y < m_height; ++y) {
        BitmapPixel* row = m_rows[y].pixels;
        for (i32 x = 0; x < m_width; ++x) {
            u32 p = row[x];
            u32 a = p >> 24;
            u32 out = p & 0xFF000000u;
            for (u32 shift = 0; shift < 24; shift += 8)
                out |= (((p >> shift) & 0xFF) * a / 255) << shift;
            row[x] = out;
        }
    }
    return *this;
}

void Bitmap::FlipVertical() {
    if (m_height < 2 || m_width < 1)
        return;
    // With height 5 this swaps rows 0 and 4, then 1 and 3; the middle row stays. The pixels
    // themselves move, unlike in FlipRowOrder.
    for (i32 y = 0; y < m_height / 2; ++y) {
        BitmapPixel* a = m_rows[y].pixels;
        BitmapPixel* b = m_rows[m_height - 1 - y].pixels;
        for (i32 x = 0; x < m_width; ++x) {
            BitmapPixel t = a[x];
            a[x] = b[x];
            b[x] = t;
        }
    }
}

void Bitmap::FlipHorizontal() {
    if (m_width < 2 || m_height < 1)
        return;
    for (i32 y = 0; y < m_height; ++y) {
        BitmapPixel* row = m_rows[y].pixels;
        for (i32 x = 0; x < m_width / 2; ++x) {
            BitmapPixel t = row[x];
            row[x] = row[m_width - 1 - x];
            row[m_width - 1 - x] = t;
        }
    }
}

// m_pixels is not changed, so Row(0) afterwards is the last row in memory while PixelData still
// starts at the first.
void Bitmap::FlipRowOrder() {
    if (m_height < 2)
        return;
    for (i32 i = 0, j = m_height - 1; i < j; ++i, --j) {
        BitmapRowSpan t = m_rows[i];
        m_rows[i] = m_rows[j];
        m_rows[j] = t;
    }
}

// For {2, 2, 3, 3} the edges are columns and rows 2 and 4, copied to 1 and 5. Reads stay inside
// the rectangle and writes outside it, so the order of the copies does not matter.
void Bitmap::ExtendRectBorder(const Rect& r) {
    Rect inner{0, 0, m_width, m_height};
    inner.Intersect(r);
    if (inner.IsEmpty())
        return;
    i32 x0 = inner.x, y0 = inner.y, x1 = inner.Right() - 1, y1 = inner.Bottom() - 1;
    auto put = [&](i32 x, i32 y, BitmapPixel p) {
        // The ring around a rectangle that touches the bitmap's edge falls partly outside; those
        // writes are dropped.
        if (x >= 0 && y >= 0 && x < m_width && y < m_height)
            m_rows[y].pixels[x] = p;
    };
    for (i32 x = x0; x <= x1; ++x) {
        put(x, y0 - 1, m_rows[y0].pixels[x]);
        put(x, y1 + 1, m_rows[y1].pixels[x]);
    }
    for (i32 y = y0; y <= y1; ++y) {
        put(x0 - 1, y, m_rows[y].pixels[x0]);
        put(x1 + 1, y, m_rows[y].pixels[x1]);
    }
    // The loops above cover only the four sides, so the corners are set on their own.
    put(x0 - 1, y0 - 1, m_rows[y0].pixels[x0]);
    put(x1 + 1, y0 - 1, m_rows[y0].pixels[x1]);
    put(x0 - 1, y1 + 1, m_rows[y1].pixels[x0]);
    put(x1 + 1, y1 + 1, m_rows[y1].pixels[x1]);
}

// ---- Raw stream form ----

bool Bitmap::Serialize(Stream& s) {
    // A stream that is both readable and writable is read.
    return (s.GetFlags() & Stream::kReadable) ? ReadRaw(s) : WriteRaw(s);
}

bool Bitmap::ReadRaw(Stream& s) {
    u32 size[2];
    for (u32& v : size) {
        if (!ReadExact(s, &v, 4))
            return false;
    }
    // Sizes above the i32 range would turn negative in the cast, so they are refused first.
    if (size[0] > 0x7FFFFFFFu || size[1] > 0x7FFFFFFFu || !Resize(i32(size[0]), i32(size[1]), kDefaultFill))
        return false;
    u32 rowBytes = u32(m_width) * 4;
    Array<BitmapPixel> scratch;
    scratch.Resize(m_width);
    for (i32 y = 0; y < m_height; ++y) {
        // Reading into scratch keeps a partly read row out of the bitmap. After a short read the
        // remaining rows hold what Resize left: earlier pixels where the sizes overlap, opaque
        // black elsewhere.
        if (!ReadExact(s, scratch.Data(), rowBytes))
            return false;
        memcpy(m_rows[y].pixels, scratch.Data(), rowBytes);
    }
    return true;
}

bool Bitmap::WriteRaw(Stream& s) const {
    u32 size[2] = {u32(m_width), u32(m_height)};
    for (u32 v : size) {
        if (!WriteExact(s, &v, 4))
            return false;
    }
    // An empty bitmap without rows is just the 8 bytes of its size.
    if (m_rows.Count() == 0)
        return true;
    u32 rowBytes = u32(m_width) * 4;
    for (i32 y = 0; y < m_height; ++y) {
        // Going row by row writes a cropped bitmap without its hidden columns and a flipped one in
        // its visible order.
        if (!WriteExact(s, m_rows[y].pixels, rowBytes))
            return false;
    }
    return true;
}
