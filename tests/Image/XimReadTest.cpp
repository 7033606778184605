/*
 * Tests the decoder of a block-transform picture format from the inside out. First the inverse
 * transform and the block encoder are held against a double-precision reference and against each
 * other. Then a payload laid out by hand pins the order of offsets, step tables, block masks and
 * values, and files from the test writer must decode alike in both versions, raw or compressed.
 * Finally, single faults are put into good files, and each must fail and leave the bitmap empty.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/Image.h"
#include "Image/XimCodec.h"
#include "Image/XimRead.h"
#include "tests/Image/XimTestSupport.h"

namespace {

using Bytes = std::vector<u8>;

// Sets up the module once for the whole suite and shuts it down after the last test, so a test
// that decodes with conversion has to belong to this fixture.
class Xim : public testing::Test {
protected:
    // The colour conversion reads the module's tables.
    static void SetUpTestSuite() { Image::Init(); }
    static void TearDownTestSuite() { Image::Shutdown(); }
};

// Uses a new reader per call, so no payload or state is carried from one file to the next. With
// options left at 0 the result is converted to RGB.
bool ReadXimFile(const Bytes& file, Bitmap& b, u32 options = 0) {
    MemoryStream s(file.data(), i32(file.size()));
    XimRead reader;
    return reader.Read(s, b, options);
}

u32 Word(const Bitmap& b, i32 x, i32 y) { return b.Row(y)[x]; }

// A smooth picture with an edge, a ramp of alpha and some noise.
Bitmap TestPicture(i32 w, i32 h) {
    Bitmap b(w, h);
    // The fixed seed makes the noise, and with it the whole picture, the same on every call.
    std::mt19937 rng(5);
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            // The ranges fit 8 bits without clamping: red stays below 194 with its noise, green
            // runs from 200 down to just above 80. Blue jumps at half the width, which gives the
            // sharp edge.
            i32 r = 40 + 150 * x / w + i32(rng() % 5), g = 200 - 120 * y / h, bl = x > w / 2 ? 180 : 60;
            u32 a = u32(255 * (x + y) / (w + h));
            b.Row(y)[x] = a << 24 | u32(r) << 16 | u32(g) << 8 | u32(bl);
        }
    return b;
}

// The orthonormal 2-D inverse DCT in double precision, plus 128.
void ReferenceIdct(const f64 in[64], f64 out[64]) {
    for (i32 y = 0; y < 8; ++y)
        for (i32 x = 0; x < 8; ++x) {
            f64 s = 0;
            for (i32 v = 0; v < 8; ++v)
                for (i32 u = 0; u < 8; ++u) {
                    // The zero frequency has the weight sqrt(1/8) in each direction, together 1/8.
                    // A lone DC value of 256 therefore raises all 64 samples by 32, which the
                    // expected planes further down rely on.
                    f64 cu = u ? 0.5 : sqrt(0.125), cv = v ? 0.5 : sqrt(0.125);
                    s += cu * cv * in[8 * v + u] * cos((2 * x + 1) * u * M_PI / 16) * cos((2 * y + 1) * v * M_PI / 16);
                }
            out[8 * y + x] = s + 128;
        }
}

TEST_F(Xim, InverseDctIsTheOrthonormalTransformPlus128) {
    std::mt19937 rng(11);
    for (i32 trial = 0; trial < 200; ++trial) {
        f32 table[64];
        i16 c[64];
        for (i32 n = 0; n < 64; ++n) {
            table[n] = f32(1 + rng() % 40);
            // Coefficients run from -20 to 20 and steps from 1 to 40, so positive, negative and
            // zero values all occur.
            c[n] = i16(i32(rng() % 41) - 20);
            if (trial % 3 == 0 && n > 0)
                c[n] = 0;  // the DC-only shortcut
        }
        f64 deq[64], want[64];
        // Coefficients are stored in radial order but the steps row by row, so the value for
        // frequency n is taken from position kRadialOrder[n] and multiplied by step n.
        for (i32 n = 0; n < 64; ++n)
            deq[n] = f64(c[Geom::Mat8::kRadialOrder[n]]) * table[n];
        ReferenceIdct(deq, want);
        f32 prepared[64];
        memcpy(prepared, table, sizeof(prepared));
        // Changes the table in place into the form InverseDct expects; plain steps must not be
        // passed to InverseDct.
        XimCodec::PrepareDequantTable(prepared);
        i16 got[64];
        XimCodec::InverseDct(c, got, prepared);
        // Rounding to an integer may cost 0.5; the remaining 0.01 allows for single-precision
        // arithmetic.
        for (i32 n = 0; n < 64; ++n)
            ASSERT_NEAR(got[n], want[n], 0.51) << trial << " at " << n;
    }
    // Huge values saturate instead of overflowing.
    i16 c[64] = {32767};
    f32 table[64];
    for (f32& t : table)
        t = 255;
    XimCodec::PrepareDequantTable(table);
    i16 got[64];
    XimCodec::InverseDct(c, got, table);
    // The exact result would be 32767 * 255 / 8 + 128, about 1,044,576, so it has to stop at the
    // largest 16-bit value and not wrap.
    EXPECT_EQ(got[0], 32767);
}

TEST_F(Xim, EncodeBlockRoundTripsAndRefiningNeverHurts) {
    std::mt19937 rng(3);
    // Steps of 1 lose only the rounding of the coefficients, so samples return to within 1. The
    // coarse steps grow from 8 to 71 and leave an error large enough for refining to matter.
    f32 ones[64], coarse[64];
    for (i32 n = 0; n < 64; ++n) {
        ones[n] = 1;
        coarse[n] = f32(8 + n);
    }
    for (i32 trial = 0; trial < 50; ++trial) {
        i32 samples[64];
        for (i32& s : samples)
            s = i32(rng() % 256);
        i16 c[64], decoded[64];
        f32 prepared[64];
        memcpy(prepared, ones, sizeof(prepared));
        XimCodec::PrepareDequantTable(prepared);
        // The encoder takes the plain steps while the decoder takes the prepared copy, which is
        // why both tables are kept.
        XimCodec::EncodeBlock(c, samples, ones, false, 1.0f);
        XimCodec::InverseDct(c, decoded, prepared);
        for (i32 n = 0; n < 64; ++n)
            ASSERT_NEAR(decoded[n], samples[n], 1) << trial;
        // With coarse steps a refined block decodes at least as close.
        memcpy(prepared, coarse, sizeof(prepared));
        XimCodec::PrepareDequantTable(prepared);
        f64 err[2];
        // Runs the same samples without and then with refinement and sums the squared errors, so
        // err[1] is directly comparable with err[0].
        for (i32 refine = 0; refine < 2; ++refine) {
            XimCodec::EncodeBlock(c, samples, coarse, refine != 0, 1.0f);
            XimCodec::InverseDct(c, decoded, prepared);
            err[refine] = 0;
            for (i32 n = 0; n < 64; ++n)
                err[refine] += f64(decoded[n] - samples[n]) * (decoded[n] - samples[n]);
        }
        EXPECT_LE(err[1], err[0]) << trial;
    }
    // EncodeBlock16 takes the samples sign-extended; scale multiplies them first.
    i16 s16[64];
    i32 s32[64];
    // Fills both arrays with the same values, 0 to 126, in one assignment.
    for (i32 n = 0; n < 64; ++n)
        s16[n] = i16(s32[n] = n * 2);
    i16 a[64], b[64];
    XimCodec::EncodeBlock(a, s32, coarse, true, 0.5f);
    XimCodec::EncodeBlock16(b, s16, coarse, true, 0.5f);
    EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
}

// 17 x 9, three planes, chroma halved both ways: plane 0 has 3 x 2 blocks of 8, planes 1
// and 2 have 2 x 1 blocks of 16; values and predictors chosen by hand.
Bytes Fixture17x9() {
    Bytes payload;
    // Holds the place of the three plane offsets, which are only known once the tables, masks and
    // values have been appended.
    for (u32 offset : {0u, 0u, 0u})
        XimTest::Put32(payload, offset);
    // One table of 64 steps per plane, the same step throughout: 1 for plane 0, 2 for plane 1 and
    // 3 for plane 2.
    for (u8 step : {1, 2, 3})
        payload.insert(payload.end(), 64, step);
    // One 64-bit mask per block: six for plane 0, then two each for planes 1 and 2. Bit 0
    // announces a DC value, so blocks 0 and 3 of plane 0, the first of each block row, and the
    // first block of plane 1 have one.
    const u64 masks[10] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    for (u64 m : masks)
        for (i32 b = 0; b < 8; ++b)
            payload.push_back(u8(m >> (8 * b)));
    // Plane 0: DC 256 through the escape, then -64; plane 1: 40; plane 2: none.
    const u32 y = u32(payload.size());
    // 0x80 is the escape, followed by 256 as a little-endian 16-bit value; 0xC0 is -64 as a signed
    // byte. The second value is a difference, so the DC in the lower row becomes 192.
    payload.insert(payload.end(), {0x80, 0x00, 0x01, 0xC0});
    const u32 cb = u32(payload.size());
    payload.push_back(40);
    // Equals the end of the payload, which is allowed because plane 2 has no values to read.
    const u32 cr = u32(payload.size());
    u32 offsets[3] = {y, cb, cr};
    for (i32 p = 0; p < 3; ++p)
        for (i32 i = 0; i < 4; ++i)
            payload[size_t(4 * p + i)] = u8(offsets[p] >> (8 * i));
    return payload;
}

TEST_F(Xim, HandMadeFileDecodesToTheStatedPlanes) {
    const u32 flags = XimRead::kFlagRaw | XimRead::kFlagHalfWidth | XimRead::kFlagHalfHeight;
    Bytes file = XimTest::File(XimRead::kVersionPlanar, 3, flags, 17, 9, Fixture17x9());
    // Planes as decoded: Y = 256 / 8 + 128 over the top blocks, 192 / 8 + 128 below (the
    // predictor runs on through the empty blocks); Cb = 40 x 2 / 8 + 128; Cr = 128.
    Bitmap b;
    ASSERT_TRUE(ReadXimFile(file, b, XimRead::kOptionNoConversion));
    ASSERT_EQ(b.Width(), 17);
    ASSERT_EQ(b.Height(), 9);
    // Without conversion the planes are packed as they are, Y in the low byte, Cb above it and Cr
    // above that: 0xA0 is 160, 0x8A is 138 and 0x80 is 128.
    EXPECT_EQ(Word(b, 0, 0), 0xFF808AA0u);
    EXPECT_EQ(Word(b, 16, 7), 0xFF808AA0u);
    // Row 8 is the first row of the second block row, where Y drops to 152, or 0x98.
    EXPECT_EQ(Word(b, 16, 8), 0xFF808A98u);
    EXPECT_EQ(Word(b, 0, 8), 0xFF808A98u);
    // With resize instead of crop the same pixels stay, in a tight bitmap.
    Bitmap r;
    ASSERT_TRUE(ReadXimFile(file, r, XimRead::kOptionNoConversion | XimRead::kOptionResize));
    EXPECT_EQ(Word(r, 16, 8), 0xFF808A98u);
    // Converted: Y 160, Cb 138, Cr 128 gives (160, 157, 178), opaque.
    ASSERT_TRUE(ReadXimFile(file, b));
    EXPECT_EQ(Word(b, 3, 2), 0xFFA09DB2u);
    // Loading the payload alone leaves the bitmap as it was.
    Bitmap untouched(2, 3);
    ASSERT_TRUE(ReadXimFile(file, untouched, XimRead::kOptionPayloadOnly));
    EXPECT_EQ(untouched.Width(), 2);
}

TEST_F(Xim, GreyAndAlphaPlanes) {
    // Every mask 0: Y = Cb = Cr = 128 is grey; the alpha plane of a fourth plane is 128 too.
    for (i32 planes : {3, 4}) {
        Bytes payload;
        for (i32 p = 0; p < planes; ++p)
            XimTest::Put32(payload, 0);
        for (i32 p = 0; p < planes; ++p)
            payload.insert(payload.end(), 64, 4);
        // A 5 x 3 picture fits into one 8 x 8 block per plane, so there is one 8-byte mask for
        // each. As they are all zero, no values are read.
        payload.insert(payload.end(), size_t(planes) * 8, 0);
        for (i32 p = 0; p < planes; ++p)
            payload[size_t(4 * p)] = u8(payload.size());
        Bitmap b;
        ASSERT_TRUE(ReadXimFile(XimTest::File(XimRead::kVersionPlanar, planes, XimRead::kFlagRaw, 5, 3, payload), b));
        ASSERT_EQ(b.Width(), 5);
        // With three planes alpha is filled in as 255; with four it comes from the decoded plane
        // and is 128.
        EXPECT_EQ(Word(b, 4, 2), planes == 3 ? 0xFF808080u : 0x80808080u) << planes;
    }
}

TEST_F(Xim, EmptySizesSucceedEmpty) {
    Bytes payload(16 + 3 * 64, 0);
    // A width of zero or less is a valid empty picture, not an error, and it still has to clear
    // the 4 x 4 bitmap.
    for (i32 w : {0, -5}) {
        Bitmap b(4, 4);
        EXPECT_TRUE(ReadXimFile(XimTest::File(XimRead::kVersionPlanar, 3, XimRead::kFlagRaw, w, 7, payload), b));
        EXPECT_EQ(b.Width(), 0);
        EXPECT_EQ(b.Height(), 0);
    }
}

// Every layout and container of the same picture decodes to the same pixels, close to
// the picture; subsampled chroma costs a little.
TEST_F(Xim, WrittenFilesRoundTripInEveryLayout) {
    // The sides are not multiples of 8 or 16, so partly used blocks at the right and bottom are
    // covered with full and with halved chroma.
    const Bitmap picture = TestPicture(53, 38);
    struct Case {
        u32 flags;
        f64 minPsnr;
    } cases[] = {{0, 38}, {XimRead::kFlagHalfWidth, 30}, {XimRead::kFlagHalfHeight, 30},
                 {XimRead::kFlagHalfWidth | XimRead::kFlagHalfHeight, 28}};
    for (const Case& c : cases)
        for (bool alpha : {false, true}) {
            // Declared inside both outer loops, so each chroma layout, with and without alpha,
            // gets its own picture to compare with.
            Bitmap first;
            for (u16 version : {XimRead::kVersionPlanar, XimRead::kVersionStreams})
                for (u32 raw : {0u, XimRead::kFlagRaw}) {
                    XimTest::Options o;
                    o.version = version;
                    o.alpha = alpha;
                    o.flags = c.flags | raw;
                    o.quality = 95;
                    Bitmap b;
                    ASSERT_TRUE(ReadXimFile(XimTest::Write(picture, o), b)) << c.flags << alpha << version << raw;
                    ASSERT_EQ(b.Width(), 53);
                    ASSERT_EQ(b.Height(), 38);
                    // Only the first of the four containers is measured against the source. The
                    // others must match that result byte for byte, which also holds them to the
                    // same quality.
                    if (first.IsEmpty()) {
                        first = b;
                        EXPECT_GE(Bitmap::Psnr(picture, b, false), c.minPsnr) << c.flags;
                        for (i32 y = 0; y < 38; y += 7)
                            for (i32 x = 0; x < 53; x += 5) {
                                i32 want = alpha ? i32(picture.Row(y)[x] >> 24) : 255;
                                // Coded alpha is lossy and may be off by 6, whereas without an
                                // alpha plane it must be exactly 255.
                                EXPECT_NEAR(i32(b.Row(y)[x] >> 24), want, alpha ? 6 : 0);
                            }
                    } else {
                        for (i32 y = 0; y < 38; ++y)
                            ASSERT_EQ(memcmp(first.Row(y), b.Row(y), 53 * 4), 0) << version << raw;
                    }
                }
        }
}

// Damaged files fail and leave the bitmap 0 x 0.
TEST_F(Xim, DamagedFilesFailEmpty) {
    XimTest::Options planar;
    planar.flags = XimRead::kFlagRaw;
    const Bitmap picture = TestPicture(20, 12);
    const Bytes good = XimTest::Payload(picture, planar);
    XimTest::Options streams = planar;
    streams.version = XimRead::kVersionStreams;
    const Bytes goodStreams = XimTest::Payload(picture, streams);
    // The streams payload starts with the position of its area, which the negative-offset case
    // needs to find the entry it overwrites.
    const size_t area = goodStreams[0] | goodStreams[1] << 8;
    // The header states 20 x 12 and raw storage whatever payload is given, so a shortened or
    // patched payload contradicts an otherwise valid header.
    auto file = [](const Bytes& payload, u16 version = XimRead::kVersionPlanar) {
        return XimTest::File(version, 3, XimRead::kFlagRaw, 20, 12, payload);
    };
    // The payload comes in by value, so good and goodStreams stay intact for the other cases.
    auto patched = [](Bytes p, size_t at, u32 v) {
        for (i32 i = 0; i < 4; ++i)
            p[at + i] = u8(v >> (8 * i));
        return p;
    };
    auto cut = [](Bytes p, size_t n) {
        p.resize(n);
        return p;
    };
    // Written without the raw flag, so the payload is compressed and the size stated at byte 20
    // can be made to disagree with what it inflates to.
    Bytes zlibShort = XimTest::File(XimRead::kVersionPlanar, 3, 0, 20, 12, good);
    zlibShort[20] = u8(good.size() + 1);  // states one byte more than it inflates to
    zlibShort[21] = u8((good.size() + 1) >> 8);
    Bytes zlibLong = zlibShort;
    zlibLong[20] = u8(good.size() - 1);
    zlibLong[21] = u8((good.size() - 1) >> 8);
    Bytes badMagic = file(good);
    badMagic[0] = 'X';
    Bytes badVersion = file(good);
    badVersion[4] = 2;
    Bytes badPlanes = file(good);
    badPlanes[6] = 5;
    Bytes lastValueCut = good;
    // The last value of plane 2 becomes an escape with no room for its 16 bits.
    lastValueCut.back() = 0x80;
    // The cuts follow the payload's order. 12 + 100 bytes end inside the 192 bytes of tables, and
    // 12 + 192 + 8 leave room for one mask where plane 0 alone needs 3 x 2. In the last case
    // 0xFFFFFFF0 is -16 when read as signed.
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"short header", cut(file(good), 20)},
        {"bad magic", badMagic},
        {"bad version", badVersion},
        {"bad plane count", badPlanes},
        {"raw payload cut", cut(file(good), 32 + good.size() - 1)},
        {"inflates short of the size", zlibShort},
        {"inflates past the size", zlibLong},
        {"4 GB payload stated", XimTest::Header(XimRead::kVersionPlanar, 3, XimRead::kFlagRaw, 20, 12, 0xFFFFFFFFu)},
        {"too large for any picture", XimTest::Header(XimRead::kVersionPlanar, 3, 0, 1 << 20, 1 << 20, 16)},
        {"payload without tables", file(cut(good, 12 + 100))},
        {"masks past the end", file(cut(good, 12 + 192 + 8))},
        {"plane offset past the end", file(patched(good, 4, 0x7FFFFFFF))},
        {"values run out", file(cut(good, good.size() - 1))},
        {"escape cut", file(lastValueCut)},
        {"area past the end", file(patched(goodStreams, 0, u32(goodStreams.size())), XimRead::kVersionStreams)},
        {"negative stream offset", file(patched(goodStreams, area + 8, 0xFFFFFFF0u), XimRead::kVersionStreams)},
    };
    for (const Case& c : cases) {
        Bitmap b(3, 3);
        EXPECT_FALSE(ReadXimFile(c.file, b)) << c.name;
        EXPECT_EQ(b.Width(), 0) << c.name;
        EXPECT_EQ(b.PixelData(), nullptr) << c.name;
    }
    Bitmap b;
    // The undamaged payloads pass through the same helper and must decode, which shows that the
    // failures above come from the damage and not from how the files are put together.
    EXPECT_TRUE(ReadXimFile(file(good), b));
    EXPECT_TRUE(ReadXimFile(file(goodStreams, XimRead::kVersionStreams), b));
}

}  // namespace
