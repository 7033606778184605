/*
 * Decodes a PNG stream into a 32-bit bitmap or a record of raw samples. The chunk loop checks each
 * chunk, joins the image data into one array and collects the header, palette and colour key;
 * after the end chunk that array is inflated in one go. The rows are then unfiltered in place,
 * pass by pass, and handed to one of two row writers. The chunk reader may leave a half-filled
 * target when it fails, so the two public entries empty it.
 */
#include "Image/PngRead.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Core/Hash.h"
#include "Core/Profiler.h"
#include "IO/Inflate.h"
#include "IO/InflateBuffer.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"

namespace {

constexpr u8 kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr u32 kMaxPaletteBytes = 256 * 3;
// Deflate cannot expand by more than this: image data shorter than the size / ratio is bad.
constexpr u64 kMaxInflateRatio = 1032;
// Payloads are read in pieces, so that a length larger than the data allocates nothing.
constexpr u32 kPayloadPiece = 65536;

// {x0, y0, dx, dy} of the seven Adam7 passes, then of the one pass of a plain image.
constexpr u8 kPasses[8][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}, {0, 0, 1, 1}};

// The casts matter: a u8 promotes to signed int, and shifting a top byte of 0x80 or more by 24
// would leave its range.
u32 BigEndian32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u16 BigEndian16(const u8* p) { return u16(p[0] << 8 | p[1]); }

// A chunk name is four bytes with no terminator, so it is compared by length and not as a string.
bool SameName(const u8* type, const char* name) { return memcmp(type, name, 4) == 0; }

struct Pass {
    u32 x0, y0, dx, dy;
    u32 width, height;
    u64 rowBytes;
};

// False when the pass has no pixels.
bool GetPass(const PngHeader& h, u32 unit, i32 index, Pass* pass) {
    const u8* p = kPasses[index];
    pass->x0 = p[0];
    pass->y0 = p[1];
    pass->dx = p[2];
    pass->dy = p[3];
    if (pass->x0 >= h.width || pass->y0 >= h.height)
        return false;
    pass->width = u32((u64(h.width) - pass->x0 + pass->dx - 1) / pass->dx);
    pass->height = u32((u64(h.height) - pass->y0 + pass->dy - 1) / pass->dy);
    // Below 8 bits pixels share bytes and a row is padded to a whole byte: 10 pixels of 1 bit take
    // (10 + 7) / 8 = 2 bytes.
    pass->rowBytes = h.bitDepth < 8 ? (u64(h.bitDepth) * pass->width + 7) / 8 : u64(pass->width) * unit;
    return true;
}

// The inflated size the header implies: every row of every pass with its filter byte.
u64 ImageDataSize(const PngHeader& h, u32 unit) {
    // A plain 3 x 2 image of 8-bit truecolour gives 2 * (9 + 1) = 20. Passes without pixels add
    // nothing, not even filter bytes, and ProcessScanlines skips the same passes, so the two stay
    // in step.
    u64 total = 0;
    i32 first = h.interlace ? 0 : 7;
    i32 last = h.interlace ? 6 : 7;
    for (i32 i = first; i <= last; ++i) {
        Pass pass;
        if (GetPass(h, unit, i, &pass))
            total += u64(pass.height) * (pass.rowBytes + 1);
    }
    return total;
}

// ---- Filters ----

TS_FORCEINLINE u8 Paeth(i32 a, i32 b, i32 c) {
    // Picks whichever of left (a), up (b) and upper left (c) is nearest to a + b - c, with ties
    // going to a, then b. With a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is
    // chosen. The order of the tests is part of the format; changing it corrupts rows with ties.
    i32 pa = b - c;
    i32 pb = a - c;
    i32 pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    return u8((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// Reconstructs one row in place; prev is the previous reconstructed row (zeros for the
// first row of a pass). False for an unknown filter type.
template <u32 Bpp>
bool UnfilterUnit(u8 type, u8* row, const u8* prev, u32 n) {
    switch (type) {
    case 0:
        return true;
    case 1:
        // The first Bpp bytes have no left neighbour, which counts as 0, so they already hold
        // their final value. The loop must run upwards, as each byte adds one that is already
        // reconstructed.
        for (u32 i = Bpp; i < n; ++i)
            row[i] = u8(row[i] + row[i - Bpp]);
        return true;
    case 2:
        for (u32 i = 0; i < n; ++i)
            row[i] = u8(row[i] + prev[i]);
        return true;
    case 3: {
        u32 head = n < Bpp ? n : Bpp;
        for (u32 i = 0; i < head; ++i)
            row[i] = u8(row[i] + (prev[i] >> 1));
        // The sum is taken in 32 bits before halving, so its ninth bit survives: 200 and 100
        // average to 150.
        for (u32 i = Bpp; i < n; ++i)
            row[i] = u8(row[i] + ((u32(row[i - Bpp]) + prev[i]) >> 1));
        return true;
    }
    case 4: {
        u32 head = n < Bpp ? n : Bpp;
        // With no left pixel, a and c are 0 and the Paeth choice always comes out as b, so the
        // plain upper byte is added.
        for (u32 i = 0; i < head; ++i)
            row[i] = u8(row[i] + prev[i]);
        for (u32 i = Bpp; i < n; ++i)
            row[i] = u8(row[i] + Paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
        return true;
    }
    default:
        return false;
    }
}

#if defined(__SSE2__)
// Sub, Average and Paeth carry from pixel to pixel, so they go one pixel at a time with
// its channels side by side in 16-bit lanes. Same results as the scalar loops.
// Pixels move between memory and the lanes through registers only: a pixel assembled on
// the stack from narrower stores and read back as one wider load cannot be forwarded from
// the store buffer and stalls every pixel.
template <u32 Bpp>
TS_FORCEINLINE __m128i LoadPixel(const u8* p) {
    // Each size reads exactly Bpp bytes, so the last pixel of a row is never read past its end.
    // The bytes are then widened with zeros into 16-bit lanes, leaving room for sums and signed
    // differences.
    __m128i v;
    if constexpr (Bpp == 3) {
        u16 low;
        memcpy(&low, p, 2);
        v = _mm_cvtsi32_si128(i32(u32(low) | u32(p[2]) << 16));
    } else if constexpr (Bpp == 4) {
        u32 w;
        memcpy(&w, p, 4);
        v = _mm_cvtsi32_si128(i32(w));
    } else if constexpr (Bpp == 6) {
        u32 w;
        u16 high;
        memcpy(&w, p, 4);
        memcpy(&high, p + 4, 2);
        v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(i32(w)), _mm_cvtsi32_si128(i32(high)));
    } else {
        v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

template <u32 Bpp>
TS_FORCEINLINE void StorePixel(u8* p, __m128i lanes) {
    // The lanes are already within 0 to 255, so the saturating pack changes no value.
    __m128i packed = _mm_packus_epi16(lanes, lanes);
    if constexpr (Bpp == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
        return;
    }
    u32 w = u32(_mm_cvtsi128_si32(packed));
    if constexpr (Bpp == 3) {
        u16 low = u16(w);
        memcpy(p, &low, 2);
        p[2] = u8(w >> 16);
    } else if constexpr (Bpp == 4) {
        memcpy(p, &w, 4);
    } else {
        // Word 2 of the packed bytes holds bytes 4 and 5, the last two of a 6-byte pixel.
        u16 high = u16(_mm_extract_epi16(packed, 2));
        memcpy(p, &w, 4);
        memcpy(p + 4, &high, 2);
    }
}

TS_FORCEINLINE __m128i AddBytes(__m128i x, __m128i y) {
    // The mask gives the byte wrap-around that the scalar loops get from their u8 cast: 200 + 100
    // = 300 becomes 44.
    return _mm_and_si128(_mm_add_epi16(x, y), _mm_set1_epi16(0xFF));
}

// SSE2 has no 16-bit absolute value, so the larger of x and -x is taken.
TS_FORCEINLINE __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

template <u32 Bpp>
bool UnfilterPixels(u8 type, u8* row, const u8* prev, u32 n) {
    // None and Up have no dependence between neighbouring pixels and go to the scalar code, as do
    // unknown types, which it answers with false.
    if (type != 1 && type != 3 && type != 4)
        return UnfilterUnit<Bpp>(type, row, prev, n);
    u32 pixels = n / Bpp;  // rows hold whole pixels at 8 bits and more
    // Here a is the pixel to the left and c the one above it. Starting both at zero makes the
    // first pixel follow the same arithmetic as the rest, with no separate head loop.
    __m128i a = _mm_setzero_si128();
    __m128i c = _mm_setzero_si128();
    for (u32 i = 0; i < pixels; ++i) {
        u8* at = row + i * Bpp;
        __m128i x = LoadPixel<Bpp>(at);
        __m128i predicted;
        if (type == 1) {
            predicted = a;
        } else if (type == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, LoadPixel<Bpp>(prev + i * Bpp)), 1);
        } else {
            __m128i b = LoadPixel<Bpp>(prev + i * Bpp);
            __m128i pa = _mm_sub_epi16(b, c);
            __m128i pb = _mm_sub_epi16(a, c);
            __m128i pc = Abs16(_mm_add_epi16(pa, pb));
            pa = Abs16(pa);
            pb = Abs16(pb);
            __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            // The masks keep the scalar tie order lane by lane: a wins wherever pa equals the
            // least distance, then b, and c only where neither does. Distances reach at most 510,
            // well within a signed lane.
            __m128i useA = _mm_cmpeq_epi16(pa, least);
            __m128i useB = _mm_cmpeq_epi16(pb, least);
            __m128i bOrC = _mm_or_si128(_mm_and_si128(useB, b), _mm_andnot_si128(useB, c));
            predicted = _mm_or_si128(_mm_and_si128(useA, a), _mm_andnot_si128(useA, bOrC));
            // The pixel above becomes the upper left one for the next step. Only Paeth uses c, so
            // the other filters leave it at zero.
            c = b;
        }
        a = AddBytes(x, predicted);
        StorePixel<Bpp>(at, a);
    }
    return true;
}
#endif

// Turns the run-time unit into a template argument. GetBytesPerPixel yields 1, 2, 3, 4, 6 or 8 for
// a valid header, and ProcessScanlines turns 0 away, so the default case stands for 8.
bool Unfilter(u32 bpp, u8 type, u8* row, const u8* prev, u32 n) {
    switch (bpp) {
    case 1: return UnfilterUnit<1>(type, row, prev, n);
    case 2: return UnfilterUnit<2>(type, row, prev, n);
#if defined(__SSE2__)
    case 3: return UnfilterPixels<3>(type, row, prev, n);
    case 4: return UnfilterPixels<4>(type, row, prev, n);
    case 6: return UnfilterPixels<6>(type, row, prev, n);
    default: return UnfilterPixels<8>(type, row, prev, n);
#else
    case 3: return UnfilterUnit<3>(type, row, prev, n);
    case 4: return UnfilterUnit<4>(type, row, prev, n);
    case 6: return UnfilterUnit<6>(type, row, prev, n);
    default: return UnfilterUnit<8>(type, row, prev, n);
#endif
    }
}

// ---- Conversion of one reconstructed row ----

struct Decoder {
    const PngHeader* header;
    u32 unit;
    const u32* palette;
    u16 key[3];
    bool hasKey;
    Bitmap* bitmap;
    PngRawImage* raw;
    Array<u8> samples;  // the unpacked samples of a low-depth row
};

// One sample per byte, most significant bits first.
void Unpack(const u8* row, u32 depth, u32 count, u8* out) {
    // At depth 2 the byte 0xB4 gives 2, 3, 1, 0, with shifts of 6, 4, 2 and 0. Padding bits at the
    // end of the row are ignored because count stops before them.
    u32 mask = (1u << depth) - 1;
    u32 perByte = 8 / depth;
    for (u32 i = 0; i < count; ++i) {
        u32 byte = row[i / perByte];
        u32 shift = 8 - depth * (i % perByte + 1);
        out[i] = u8((byte >> shift) & mask);
    }
}

u32 ScaleGrey(u32 v, u32 depth) {
    switch (depth) {
    case 1: return v ? 255 : 0;
    // The factors stretch the highest sample to exactly 255: 3 * 85 and 15 * 17.
    case 2: return v * 85;
    case 4: return v * 17;
    default: return v;
    }
}

// Writes pass row r into the bitmap: pixel i goes to column x0 + i * dx.
void StoreRow(Decoder& d, const Pass& pass, const u8* row, u32 r) {
    const PngHeader& h = *d.header;
    u32 y = pass.y0 + r * pass.dy;
    BitmapPixel* out = d.bitmap->Row(i32(y)) + pass.x0;
    const u32 step = pass.dx;
    const u32 n = pass.width;
    const bool wide = h.bitDepth == 16;
    switch (h.colorType) {
    case 0: {
        if (h.bitDepth < 8) {
            Unpack(row, h.bitDepth, n, d.samples.Data());
            row = d.samples.Data();
        }
        for (u32 i = 0; i < n; ++i) {
            // The key is compared with the stored sample, before scaling and at all 16 bits, while
            // the grey level uses the scaled value or just the high byte. Comparing the reduced
            // value would make near matches transparent too.
            u32 sample = wide ? BigEndian16(row + 2 * i) : row[i];
            u32 g = wide ? row[2 * i] : ScaleGrey(sample, h.bitDepth);
            u32 a = (d.hasKey && sample == d.key[0]) ? 0 : 0xFF000000u;
            out[i * step] = a | g * 0x010101u;
        }
        break;
    }
    case 2: {
        if (!wide) {
            if (d.hasKey) {
                for (u32 i = 0; i < n; ++i) {
                    const u8* p = row + 3 * i;
                    bool keyed = p[0] == d.key[0] && p[1] == d.key[1] && p[2] == d.key[2];
                    // A keyed pixel loses only its alpha; its colour bytes stay in place.
                    out[i * step] = (keyed ? 0 : 0xFF000000u) | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
                }
            } else {
                for (u32 i = 0; i < n; ++i) {
                    const u8* p = row + 3 * i;
                    out[i * step] = 0xFF000000u | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
                }
            }
        } else {
            for (u32 i = 0; i < n; ++i) {
                const u8* p = row + 6 * i;
                bool keyed = d.hasKey && BigEndian16(p) == d.key[0] && BigEndian16(p + 2) == d.key[1] &&
                             BigEndian16(p + 4) == d.key[2];
                out[i * step] = (keyed ? 0 : 0xFF000000u) | u32(p[0]) << 16 | u32(p[2]) << 8 | p[4];
            }
        }
        break;
    }
    case 3: {
        if (h.bitDepth < 8) {
            Unpack(row, h.bitDepth, n, d.samples.Data());
            row = d.samples.Data();
        }
        for (u32 i = 0; i < n; ++i)
            out[i * step] = d.palette[row[i]];
        break;
    }
    case 4: {
        // s is the size of a sample, so p[s] is the alpha, or its high byte at 16 bits.
        u32 s = wide ? 2 : 1;
        for (u32 i = 0; i < n; ++i) {
            const u8* p = row + 2 * s * i;
            out[i * step] = u32(p[s]) << 24 | u32(p[0]) * 0x010101u;
        }
        break;
    }
    default: {  // 6
        if (!wide) {
            // Holds for plain images and for the last Adam7 pass, whose pixels are adjacent. A
            // whole pixel is loaded as one word and its red and blue are exchanged, giving the
            // same word as the byte-wise branch.
            if (step == 1) {
                for (u32 i = 0; i < n; ++i) {
                    u32 v;
                    memcpy(&v, row + 4 * i, 4);
                    out[i] = Image::SwapRedBlue(v);
                }
            } else {
                for (u32 i = 0; i < n; ++i) {
                    const u8* p = row + 4 * i;
                    out[i * step] = u32(p[3]) << 24 | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
                }
            }
        } else {
            for (u32 i = 0; i < n; ++i) {
                const u8* p = row + 8 * i;
                out[i * step] = u32(p[6]) << 24 | u32(p[0]) << 16 | u32(p[2]) << 8 | p[4];
            }
        }
        break;
    }
    }
}

void StoreRawRow(Decoder& d, const Pass& pass, const u8* row, u32 r) {
    const PngHeader& h = *d.header;
    u64 y = pass.y0 + u64(r) * pass.dy;
    u8* base = d.raw->samples.Data();
    if (h.bitDepth < 8) {
        Unpack(row, h.bitDepth, pass.width, d.samples.Data());
        row = d.samples.Data();
    }
    // Pixels are copied unit bytes at a time with no conversion, so 16-bit samples keep their byte
    // order. The position is worked out in 64 bits before it is scaled by the unit.
    for (u32 i = 0; i < pass.width; ++i) {
        u64 x = pass.x0 + u64(i) * pass.dx;
        memcpy(base + (y * h.width + x) * d.unit, row + u64(i) * d.unit, d.unit);
    }
}

// Reconstructs every pass from the inflated bytes, which are exactly the size the header
// implies, and stores the rows.
bool ProcessScanlines(Decoder& d, u8* data, u64 size) {
    PROFILE_SCOPE(2, "PngRead::ProcessScanlines");
    const PngHeader& h = *d.header;
    if (d.unit == 0)
        return false;
    if (d.raw) {
        PngRawImage& raw = *d.raw;
        raw.width = h.width;
        raw.height = h.height;
        raw.channelCount = PngHeader::GetChannelCount(h);
        raw.bitDepth = h.bitDepth;
        raw.hasKey = d.hasKey ? 1 : 0;
        for (i32 i = 0; i < 3; ++i)
            raw.key[i] = d.hasKey ? d.key[i] : 0;
        const u64 bytes = u64(h.width) * h.height * d.unit;
        // From 8 bits up this size is below the inflated size, which also counts filter bytes and
        // which ReadInternal has limited to INT32_MAX.
        if (!raw.samples.TryReserve(i32(bytes)))
            return false;
        raw.samples.Resize(i32(bytes));
        if (raw.samples.Count() > 0)  // a 0-wide image has no storage at all
            memset(raw.samples.Data(), 0, u64(raw.samples.Count()));
    }
    Array<u8> zeros;
    i32 first = h.interlace ? 0 : 7;
    i32 last = h.interlace ? 6 : 7;
    u64 at = 0;
    for (i32 index = first; index <= last; ++index) {
        Pass pass;
        if (!GetPass(h, d.unit, index, &pass))
            continue;
        // Later passes can be wider than earlier ones, so the zero row grows as needed and is
        // cleared again. It must be ready before prev takes its address, as a resize may move the
        // storage.
        if (zeros.Count() < i32(pass.rowBytes)) {
            zeros.Resize(i32(pass.rowBytes));
            memset(zeros.Data(), 0, pass.rowBytes);
        }
        if (h.bitDepth < 8 && d.samples.Count() < i32(pass.width))
            d.samples.Resize(i32(pass.width));
        // Each pass is filtered as an image of its own, so its first row must see zeros and not
        // the last row of the pass before.
        const u8* prev = zeros.Data();
        for (u32 r = 0; r < pass.height; ++r) {
            if (at + 1 + pass.rowBytes > size)
                return false;
            u8 type = data[at];
            u8* row = data + at + 1;
            if (!Unfilter(d.unit, type, row, prev, u32(pass.rowBytes)))
                return false;
            if (d.raw)
                StoreRawRow(d, pass, row, r);
            else
                StoreRow(d, pass, row, r);
            // Rows are rebuilt in place and stay in data, so the previous one can be pointed to
            // without a copy. The row writers must not alter it, as the next row is predicted from
            // it.
            prev = row;
            at += 1 + pass.rowBytes;
        }
    }
    return true;
}

// Appends a chunk payload read in pieces; false on a short read or when memory runs out.
bool ReadPayload(Stream& s, u32 length, Array<u8>& out) {
    // Bytes from earlier chunks lie before start. Any failure cuts the array back to that point,
    // so the caller never sees part of a payload.
    i32 start = out.Count();
    u32 left = length;
    while (left > 0) {
        // A length of 150000 is read as 65536, 65536 and 18928 bytes, and a zero length succeeds
        // without touching the stream.
        u32 piece = left < kPayloadPiece ? left : kPayloadPiece;
        i32 at = out.Count();
        if (u64(at) + piece > u64(INT32_MAX) || !out.TryReserve(at + i32(piece))) {
            out.Resize(start);
            return false;
        }
        out.Resize(at + i32(piece));
        if (!ReadExact(s, out.Data() + at, piece)) {
            out.Resize(start);
            return false;
        }
        left -= piece;
    }
    return true;
}

}  // namespace

// Fields are stored before they are checked, so after a false result the header may hold rejected
// values and should not be used.
bool PngHeader::Read(Stream& s, PngHeader& h) {
    u8 b[13];
    if (!ReadExact(s, b, 13))
        return false;
    h.width = BigEndian32(b);
    h.height = BigEndian32(b + 4);
    h.bitDepth = b[8];
    h.colorType = b[9];
    h.compression = b[10];
    h.filter = b[11];
    h.interlace = b[12];
    if (h.width > 0x7FFFFFFEu || h.height > 0x7FFFFFFEu)
        return false;
    u8 d = h.bitDepth;
    if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16)
        return false;
    // Grey allows all five depths, truecolour and the two alpha types need 8 or 16, and palette
    // images stop at 8.
    switch (h.colorType) {
    case 0: break;
    case 2: case 4: case 6:
        if (d < 8)
            return false;
        break;
    case 3:
        if (d > 8)
            return false;
        break;
    default:
        return false;
    }
    return h.interlace <= 1 && h.filter == 0 && h.compression == 0;
}

u32 PngHeader::GetChannelCount(const PngHeader& h) {
    switch (h.colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

u32 PngHeader::GetBytesPerPixel(const PngHeader& h) {
    // Depths below 8 count as a whole byte, because filters work on bytes and unpacked samples
    // take one each. Truecolour with alpha at 16 bits gives 4 * 16 / 8 = 8.
    u32 d = h.bitDepth < 8 ? 8 : h.bitDepth;
    switch (h.colorType) {
    case 0: return d / 8;
    case 2: return 3 * d / 8;
    case 3: return 1;
    case 4: return 2 * d / 8;
    case 6: return 4 * d / 8;
    default: return 0;
    }
}

// Exchanges every field, so a field added to the record has to be added here and in Clear as well.
void PngRawImage::Swap(PngRawImage& o) {
    using std::swap;
    swap(width, o.width);
    swap(height, o.height);
    swap(channelCount, o.channelCount);
    swap(bitDepth, o.bitDepth);
    swap(hasKey, o.hasKey);
    for (i32 i = 0; i < 3; ++i)
        swap(key[i], o.key[i]);
    swap(palette, o.palette);
    swap(samples, o.samples);
}

void PngRawImage::Clear() {
    width = height = channelCount = bitDepth = 0;
    hasKey = 0;
    key[0] = key[1] = key[2] = 0;
    palette.Clear();
    samples.Clear();
}

bool PngRead::ReadInternal(Stream& s, Bitmap* bitmap, PngRawImage* raw) {
    PROFILE_SCOPE(1, "PngRead::ReadInternal");
    if (bitmap)
        bitmap->Resize(0, 0, Bitmap::kDefaultFill);
    u8 signature[8];
    if (!ReadExact(s, signature, 8) || memcmp(signature, kSignature, 8) != 0)
        return false;

    u32 palette[256] = {};
    u32 paletteCount = 0;
    u16 key[3] = {0, 0, 0};
    bool hasKey = false;
    Array<u8> idat;
    Array<u8> payload;
    PngHeader header;
    bool expectHeader = true, paletteSeen = false, inIdat = false, idatEnded = false;
    const i64 streamSize = s.GetSize();

    u8 head[8];
    if (!ReadExact(s, head, 8))
        return false;
    // On entry to each round head holds the length and name of the next chunk. Since type points
    // into head, the next eight bytes are read only at the bottom, when the name is no longer
    // needed.
    for (;;) {
        u32 length = BigEndian32(head);
        const u8* type = head + 4;
        if (length >= 0x80000000u)
            return false;
        // A negative size or position skips this check. The 4 counts the CRC that follows the
        // payload.
        if (streamSize >= 0) {
            i64 at = s.Tell();
            if (at >= 0 && i64(length) + 4 > streamSize - at)
                return false;
        }
        bool isIdat = SameName(type, "IDAT");
        // Image data is appended to what came before, while other payloads reuse one buffer; start
        // marks where this chunk begins in either.
        Array<u8>& into = isIdat ? idat : payload;
        i32 start = isIdat ? idat.Count() : 0;
        if (!isIdat)
            payload.Resize(0);
        if (!ReadPayload(s, length, into))
            return false;
        u8 crcBytes[4];
        if (!ReadExact(s, crcBytes, 4))
            return false;
        // The CRC covers the name and the payload but not the length, so it is fed in two steps,
        // the first result seeding the second.
        u32 crc = Crc32::Update(type, 4, 0);
        crc = Crc32::Update(into.Data() + start, length, crc);
        if (crc != BigEndian32(crcBytes))
            return false;
        // Bit 0x20 marks a lower-case ASCII letter; a chunk whose third letter is lower case is
        // refused.
        if (type[2] & 0x20)
            return false;
        // Taken only after the payload is read, as appending may have moved the array.
        const u8* data = into.Data() + start;
        MemoryStream chunk(data, i32(length));

        // The first chunk must be the header, so the branches below can rely on its colour type. A
        // size with a 0 in it passes the pixel limit and skips the side limit.
        if (expectHeader) {
            if (!SameName(type, "IHDR") || !PngHeader::Read(chunk, header))
                return false;
            u64 pixels = u64(header.width) * header.height;
            if (pixels > u64(Bitmap::kMaxPixels) ||
                (pixels > 0 && (header.width > u32(Bitmap::kMaxSide) || header.height > u32(Bitmap::kMaxSide))))
                return false;
            expectHeader = false;
        } else if (SameName(type, "PLTE")) {
            // Palette data must precede the image data, appear once and hold whole three-byte
            // entries. Grey types may not have one; for truecolour it is accepted, though StoreRow
            // does not use it.
            if (paletteSeen || inIdat || idatEnded || header.colorType == 0 || header.colorType == 4 ||
                length % 3 != 0 || length > kMaxPaletteBytes)
                return false;
            paletteCount = length / 3;
            for (u32 i = 0; i < paletteCount; ++i)
                palette[i] = 0xFF000000u | u32(data[3 * i]) << 16 | u32(data[3 * i + 1]) << 8 | data[3 * i + 2];
            paletteSeen = true;
        } else if (isIdat) {
            if (idatEnded || (header.colorType == 3 && !paletteSeen))
                return false;
            inIdat = true;
        } else if (SameName(type, "IEND")) {
            break;
        } else {
            // Any chunk other than image data closes the run of IDAT chunks, and a later IDAT is
            // then refused.
            if (inIdat) {
                inIdat = false;
                idatEnded = true;
            }
            if (SameName(type, "tRNS")) {
                if (header.colorType == 3) {
                    if (length > paletteCount)
                        return false;
                    for (u32 i = 0; i < length; ++i)
                        palette[i] = (palette[i] & 0x00FFFFFFu) | u32(data[i]) << 24;
                } else if (header.colorType == 2) {
                    if (length < 6)
                        return false;
                    for (i32 i = 0; i < 3; ++i)
                        key[i] = BigEndian16(data + 2 * i);
                    hasKey = true;
                } else if (header.colorType == 0) {
                    if (length < 2)
                        return false;
                    key[0] = key[1] = key[2] = BigEndian16(data);
                    hasKey = true;
                } else {
                    // Grey and truecolour with alpha carry their own transparency, so this chunk
                    // is an error for them.
                    return false;
                }
            } else if (!(type[0] & 0x20)) {
                return false;  // an unknown critical chunk, or a second IHDR
            }
        }
        if (!ReadExact(s, head, 8))
            return false;
    }

    const u32 unit = PngHeader::GetBytesPerPixel(header);
    const u64 expected = ImageDataSize(header, unit);
    // Data too short to inflate to the stated size is refused before anything is reserved;
    // otherwise the whole output is reserved at once, so that running out of memory is a
    // false result rather than the end of the process.
    if (expected > u64(idat.Count()) * kMaxInflateRatio + 1024 || expected > u64(INT32_MAX))
        return false;
    Array<u8> inflated;
    if (!inflated.TryReserve(i32(expected)))
        return false;
    inflated.Resize(i32(expected));
    {
        // The pixel data is all at hand and its size known: decoded straight into place.
        InflateBuffer inflate;
        u64 written = 0;
        if (inflate.Decode(idat.Data(), u64(idat.Count()), inflated.Data(), expected, DeflateContainer::kZlib,
                           &written) != InflateBuffer::kDecoded ||
            written != expected)
            return false;
    }
    // The compressed bytes are freed before the target is allocated, which lowers the peak memory.
    idat.Clear();

    Decoder d{&header, unit, palette, {key[0], key[1], key[2]}, hasKey, nullptr, raw, {}};
    if (raw) {
        // Set for every colour type: the count is 0 when there was no PLTE, which also drops a
        // palette left from an earlier read.
        raw->palette.Resize(i32(paletteCount));
        for (u32 i = 0; i < paletteCount; ++i)
            raw->palette[i32(i)] = palette[i];
        return ProcessScanlines(d, inflated.Data(), expected);
    }
    if (!bitmap)
        return false;
    // Every pixel is written below, and a failure empties the bitmap again.
    if (!bitmap->Allocate(i32(header.width), i32(header.height)))
        return false;
    d.bitmap = bitmap;
    return ProcessScanlines(d, inflated.Data(), expected);
}

bool ReadPng(Stream& s, Bitmap& bitmap) {
    if (PngRead::ReadInternal(s, &bitmap, nullptr))
        return true;
    // A bad filter type can stop the decode after some rows are stored, so the partial picture is
    // dropped here. Direct callers of ReadInternal have to do this themselves.
    bitmap.Resize(0, 0, Bitmap::kDefaultFill);
    return false;
}

bool ReadPngRaw(Stream& s, PngRawImage& raw) {
    if (PngRead::ReadInternal(s, nullptr, &raw))
        return true;
    // Size, key and palette may already be filled in when a row fails, so the whole record is
    // reset.
    raw.Clear();
    return false;
}
