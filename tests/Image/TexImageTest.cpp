/*
 * Checks a texture container made of four little-endian header words (width, height, format, level
 * count) and the mip levels, smallest first. The reading tests assemble files byte by byte and
 * compare decoded pixels, level sizes and stream positions, or expect a refusal that empties the
 * bitmap. The writing tests run generated pictures through TexImage::Write and then look at header
 * words, read the result back with the same reader, or let ImageMagick decode the DDS variant as
 * an independent judge.
 */
#include <gtest/gtest.h>

#include <vector>

#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/TexImage.h"

namespace {

using Bytes = std::vector<u8>;

// Appends the low byte first, whatever the byte order of the host; Word below is its inverse.
void Put32(Bytes& out, u32 v) {
    for (i32 i = 0; i < 4; ++i)
        out.push_back(u8(v >> (8 * i)));
}

// The level count is signed so that a test can state a negative one: -3 goes into the file as
// 0xFFFFFFFD.
Bytes TexHeader(u32 w, u32 h, u32 format, i32 levels) {
    Bytes out;
    Put32(out, w);
    Put32(out, h);
    Put32(out, format);
    Put32(out, u32(levels));
    return out;
}

// Uses a new TexImage for each file, so nothing carries over from one read to the next.
bool ReadTexFile(const Bytes& file, Bitmap& b) {
    MemoryStream s(file.data(), i32(file.size()));
    TexImage state;
    return ReadTex(state, s, b);
}

TEST(TexImageRead, OnePixelFileOfTwentyBytes) {
    Bytes f = TexHeader(1, 1, 1, 1);
    // Plain pixels lie in the file as B, G, R, A, so these bytes read as the word 0x80112233.
    f.insert(f.end(), {0x33, 0x22, 0x11, 0x80});
    ASSERT_EQ(f.size(), 20u);
    Bitmap b;
    ASSERT_TRUE(ReadTexFile(f, b));
    ASSERT_EQ(b.Width(), 1);
    EXPECT_EQ(b.Row(0)[0], 0x80112233u);
    // Trailing bytes after the last level are not read.
    f.insert(f.end(), 7, 0xAB);
    ASSERT_TRUE(ReadTexFile(f, b));
    EXPECT_EQ(b.Row(0)[0], 0x80112233u);
}

TEST(TexImageRead, LevelSizesAndOffsets) {
    TexImage t;
    t.width = 256;
    t.height = 64;
    t.format = TexImage::kFormatDxt5;
    t.levelCount = 3;
    // Level 0 is the smallest. With 3 levels it is 256 x 64 shifted right by 2, so 64 x 16 pixels
    // or 16 x 4 blocks of 16 bytes, 1,024 in all. Each next level has four times as many blocks,
    // and GetImageSize gives the size of the last, full-size one.
    EXPECT_EQ(t.GetLevelSize(0), 1024);
    EXPECT_EQ(t.GetLevelSize(1), 4096);
    EXPECT_EQ(t.GetLevelSize(2), 16384);
    EXPECT_EQ(t.GetLevelSize(3), -1);
    EXPECT_EQ(t.GetImageSize(), 16384);
    // A 1 x 1 level in a block format takes one whole block.
    t.levelCount = 9;
    // The shift is 8 here: 256 becomes 1, and 64 would become 0 and is raised to 1.
    EXPECT_EQ(t.GetLevelSize(0), 16);
    EXPECT_EQ(t.LevelWidth(0), 1u);
    EXPECT_EQ(t.LevelHeight(0), 1u);
    // More levels than halvings of the longer side is invalid (no shift by 32 or more).
    t.levelCount = 10;
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t.GetLevelSize(0), -1);
    // A side of 2^32 - 1 can be halved 31 times before it reaches 1, so 32 levels are the most
    // that any size allows.
    t.width = 0xFFFFFFFFu;
    t.height = 0xFFFFFFFFu;
    t.levelCount = 32;
    EXPECT_TRUE(t.IsValid());
    EXPECT_EQ(t.GetLevelSize(0), 16);
    EXPECT_EQ(t.GetLevelSize(31), -1);  // beyond 2^31 - 1 bytes
    t.levelCount = 33;
    EXPECT_FALSE(t.IsValid());
    t.format = 8;
    t.levelCount = 1;
    EXPECT_EQ(t.GetImageSize(), -1);

    // Reading level 2 of a 3-level file seeks to 16 + 1,024 + 4,096.
    Bytes f = TexHeader(256, 64, 5, 3);
    // Levels 0 and 1 are zeros and level 2 is 0x5A, so the first byte read shows whether the seek
    // landed on the right level.
    f.resize(16 + 1024 + 4096, 0);
    f.resize(f.size() + 16384, 0x5A);
    MemoryStream s(f.data(), i32(f.size()));
    TexImage state;
    Array<u8> bytes;
    u32 header[4];
    ASSERT_TRUE(state.Read(header, s, bytes, 2));
    EXPECT_EQ(header[2], 5u);
    EXPECT_EQ(bytes.Count(), 16384);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(state.position, i64(f.size()));
    // Going back to level 0 on the same stream shows that the offset is counted from the start of
    // the file and not from where the last read ended.
    ASSERT_TRUE(state.Read(header, s, bytes, 0));
    EXPECT_EQ(bytes.Count(), 1024);
    EXPECT_EQ(state.position, 16 + 1024);
}

// 5 x 3 in DXT1: 2 x 1 blocks; the parts of the blocks outside the image are ignored.
TEST(TexImageRead, BorderBlocksAreCutToTheImage) {
    Bytes f = TexHeader(5, 3, 2, 1);
    // Block 0: c0 = c1 = white, all indices 0; block 1: c0 = red > c1 = blue, index 1
    // (blue) in column 0 and index 0 (red) elsewhere.
    f.insert(f.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    f.insert(f.end(), {0x00, 0xF8, 0x1F, 0x00, 0x01, 0x01, 0x01, 0x01});
    Bitmap b;
    ASSERT_TRUE(ReadTexFile(f, b));
    ASSERT_EQ(b.Width(), 5);
    ASSERT_EQ(b.Height(), 3);
    for (i32 y = 0; y < 3; ++y) {
        for (i32 x = 0; x < 4; ++x)
            EXPECT_EQ(b.Row(y)[x], 0xFFFFFFFFu);
        // Column 4 of the image is column 0 of the second block, the only one with index 1, hence
        // blue. The red columns 1 to 3 of that block lie outside the image and must not show up
        // anywhere.
        EXPECT_EQ(b.Row(y)[4], 0xFF0000FFu);
    }
}

TEST(TexImageRead, EveryBlockFormatDecodes) {
    // One 4 x 4 level: each format's first pixel.
    struct Case {
        u32 format;
        Bytes block;
        // Zero indices select the first stored value, so the first pixel follows directly from the
        // leading bytes. In format 5 the alpha end 0x80 becomes the pixel's alpha; in format 4 the
        // low four bits of the first byte, 0xF, widen to 255. Formats 6 and 7 fill red, or red and
        // green, and leave the rest at 0 with opaque alpha.
        u32 first;
    } cases[] = {
        {2, {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0}, 0xFFFF0000u},
        {3, {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0}, 0xFFFF0000u},
        {4, {0x0F, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0}, 0xFFFF0000u},
        {5, {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0}, 0x80FF0000u},
        {6, {0x40, 0x40, 0, 0, 0, 0, 0, 0}, 0xFF400000u},
        {7, {0x40, 0x40, 0, 0, 0, 0, 0, 0, 0x20, 0x20, 0, 0, 0, 0, 0, 0}, 0xFF402000u},
    };
    for (const Case& c : cases) {
        Bytes f = TexHeader(4, 4, c.format, 1);
        f.insert(f.end(), c.block.begin(), c.block.end());
        Bitmap b;
        ASSERT_TRUE(ReadTexFile(f, b)) << c.format;
        EXPECT_EQ(b.Row(0)[0], c.first) << c.format;
    }
}

TEST(TexImageRead, BadFilesFailEmpty) {
    // Takes the file by value and pads it with zero bytes, so a case has enough data behind the
    // header, or exactly one byte too few.
    auto with = [](Bytes f, size_t extra) {
        f.resize(f.size() + extra, 0);
        return f;
    };
    // The size cases sit right at the limit: 4 x 4 plain pixels and 8 x 8 pixels in format 5 both
    // need 64 bytes and get 63. A 4 x 4 image halves twice, so 3 levels are the most and 4 are
    // refused.
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"short header", Bytes{1, 0, 0, 0, 1, 0, 0}},
        {"format 0", with(TexHeader(1, 1, 0, 1), 4)},
        {"format 8", with(TexHeader(1, 1, 8, 1), 16)},
        {"no levels", with(TexHeader(1, 1, 1, 0), 4)},
        {"negative level count", with(TexHeader(1, 1, 1, -3), 4)},
        {"more levels than halvings", with(TexHeader(4, 4, 1, 4), 100)},
        {"40 levels", with(TexHeader(0xFFFFFFFFu, 1, 2, 40), 100)},
        {"short level", with(TexHeader(4, 4, 1, 1), 63)},
        {"short block level", with(TexHeader(8, 8, 5, 1), 63)},
        {"4 billion square", with(TexHeader(0xFFFFFFFFu, 0xFFFFFFFFu, 2, 1), 64)},
        {"over the pixel cap", with(TexHeader(16384, 16384, 2, 1), 64)},
        {"over the side cap", with(TexHeader(1 << 21, 4, 6, 1), 64)},
    };
    for (const Case& c : cases) {
        // Starts with a picture in the bitmap, since a failed read must also clear what was there
        // before.
        Bitmap b(2, 2);
        EXPECT_FALSE(ReadTexFile(c.file, b)) << c.name;
        EXPECT_EQ(b.Width(), 0) << c.name;
        EXPECT_EQ(b.PixelData(), nullptr) << c.name;
    }
}

}  // namespace

// ---- Writing ----

#include <unistd.h>

#include "Image/BlockFormat.h"
#include "tests/Image/PngTestSupport.h"

namespace {

// Makes a repeatable picture whose channels vary at different rates, so swapped channels or
// shifted rows change the result. Partial alpha is a ramp from 0 in the first column to 255 in the
// last.
Bitmap Picture(i32 w, i32 h, bool partialAlpha) {
    Bitmap b(w, h);
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            // The inner test keeps a picture one pixel wide from dividing by zero. At width 37,
            // column 18 gets 18 * 255 / 36 = 127.
            u32 a = partialAlpha ? u32((x * 255) / (w > 1 ? w - 1 : 1)) : 255u;
            // The masks keep a channel from spilling into its neighbour: at x = 37 the red value
            // 259 wraps to 3.
            b.Row(y)[x] = a << 24 | u32(x * 7 & 255) << 16 | u32(y * 5 & 255) << 8 | u32((x ^ y) * 3 & 255);
        }
    return b;
}

// Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function that
// returns void. The bytes are copied out before the local stream is destroyed.
Bytes WriteToBytes(const Bitmap& image, u32 mode, u32 flags, u32* format = nullptr, u8 reference = 255) {
    MemoryStream out;
    TexImage state;
    EXPECT_TRUE(TexImage::Write(state, mode, out, image, flags, format, reference));
    return Bytes(out.GetData(), out.GetData() + out.Size());
}

// Reads a little-endian word; the caller has to make sure that at + 3 is still inside b.
u32 Word(const Bytes& b, size_t at) { return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24; }

TEST(TexImageWrite, ChoosesTheFormatByAlpha) {
    Bitmap opaque = Picture(8, 8, false), binary = opaque, partial = Picture(8, 8, true);
    // Clears the alpha of one pixel, so the picture holds only the alphas 0 and 255 and gets
    // format 4 instead of 5.
    binary.Row(3)[3] &= 0x00FFFFFF;
    // Starts at a number that no format has, so a call that failed to set it would be noticed.
    u32 format = 99;
    WriteToBytes(opaque, TexImage::kModeCompress, 0, &format);
    EXPECT_EQ(format, 2u);
    WriteToBytes(binary, TexImage::kModeCompress, 0, &format);
    EXPECT_EQ(format, 4u);
    WriteToBytes(partial, TexImage::kModeCompress, 0, &format);
    EXPECT_EQ(format, 5u);  // a ramp of alpha: the interpolated block is far better
    // The flags override the choice by alpha, and kAti2 wins when both are given. In mode 0 they
    // have no effect, as the last of these calls shows.
    WriteToBytes(partial, TexImage::kModeCompress, TexImage::kAti1, &format);
    EXPECT_EQ(format, 6u);
    WriteToBytes(partial, TexImage::kModeCompress, TexImage::kAti1 | TexImage::kAti2, &format);
    EXPECT_EQ(format, 7u);
    WriteToBytes(partial, 0, TexImage::kAti2, &format);
    EXPECT_EQ(format, 1u);
    // Empty images and unknown formats fail.
    MemoryStream out;
    TexImage state;
    EXPECT_FALSE(TexImage::Write(state, TexImage::kModeCompress, out, Bitmap(), 0, &format, 255));
    EXPECT_EQ(format, 0u);
    EXPECT_FALSE(TexImage::WriteLevel(8, out, opaque, 0, nullptr));
    EXPECT_FALSE(TexImage::WriteLevel(2, out, Bitmap(), 0, nullptr));
}

// Every format and chain reads back: plain pixels exactly, blocks close; parallel rows
// give the same bytes as serial ones.
TEST(TexImageWrite, FilesReadBackAndParallelRowsAreIdentical) {
    // Neither side is a multiple of 4, so border blocks are part of every compressed case. The
    // longer side runs 37, 18, 9, 4, 2, 1, which is where the 6 levels come from.
    const Bitmap image = Picture(37, 21, true);
    struct Case {
        u32 mode, flags;
        i32 levels;
        // A limit of 1e9 is out of reach for pictures that differ at all, so it demands identical
        // pixels.
        f64 minPsnr;
    } cases[] = {
        {0, 0, 1, 1e9},
        {0, TexImage::kMipChain, 6, 1e9},
        {1, 0, 1, 30},
        {1, TexImage::kMipChain | TexImage::kMipGamma, 6, 30},
        {1, TexImage::kPerceptual | TexImage::kWrapEdges, 1, 28},
    };
    for (const Case& c : cases) {
        Bytes serial = WriteToBytes(image, c.mode, c.flags);
        Bytes parallel = WriteToBytes(image, c.mode, c.flags | TexImage::kParallel);
        EXPECT_EQ(serial, parallel) << c.flags;
        EXPECT_EQ(Word(serial, 12), u32(c.levels));
        Bitmap back;
        ASSERT_TRUE(ReadTexFile(serial, back)) << c.flags;
        ASSERT_EQ(back.Width(), 37);
        ASSERT_EQ(back.Height(), 21);
        EXPECT_GE(Bitmap::Psnr(image, back, false), c.minPsnr) << c.flags;
    }
    TexImage t;
    Bitmap one = Picture(1, 1, false);
    EXPECT_EQ(Word(WriteToBytes(one, 1, TexImage::kMipChain), 12), 1u);
    // The longer side decides the count: 256 down to 1 takes 9 levels, though 16 reaches 1 after
    // 5.
    EXPECT_EQ(Word(WriteToBytes(Picture(256, 16, false), 1, TexImage::kMipChain), 12), 9u);
}

// Columns and rows past a 5 x 5 image repeat the last one, or wrap around.
TEST(TexImageWrite, BorderBlocksRepeatOrWrap) {
    Bitmap b(5, 5);
    b.Fill(Image::Color{0, 0, 0, 255});
    b.FillRect(Rect{4, 0, 1, 5}, Image::Color{255, 255, 255, 255});
    Bytes repeat = WriteToBytes(b, 1, 0), wrap = WriteToBytes(b, 1, TexImage::kWrapEdges);
    // 5 x 5 pixels take 2 x 2 blocks of 8 bytes. Only column 4 is white; the second block starts
    // there, and its other columns are copies of column 4 or, when wrapped, the black columns 0 to
    // 2.
    ASSERT_EQ(repeat.size(), 16u + 4 * 8);
    // The second block: all white when repeated, white and black when wrapped.
    EXPECT_EQ(Word(repeat, 16 + 8), 0xFFFFFFFFu);
    EXPECT_EQ(Word(repeat, 16 + 12), 0u);
    EXPECT_NE(Word(wrap, 16 + 12), 0u);
}

// Every level of a premultiplied chain is premultiplied, the full-size one too.
TEST(TexImageWrite, PremultipliedChainsTreatEveryLevelAlike) {
    Bitmap half(4, 4);
    half.Fill(Image::Color{200, 100, 50, 128});
    // Premultiplying gives 200 * 128 / 255 = 100, and likewise 50 and 25, with alpha kept at 128.
    // The picture is one flat colour, so averaging cannot change it and the same word must appear
    // in all three levels.
    Bytes f = WriteToBytes(half, 0, TexImage::kMipChain | TexImage::kPremultiplied);
    ASSERT_EQ(Word(f, 12), 3u);
    // Levels 1 x 1, 2 x 2, 4 x 4 of plain pixels: every pixel (100, 50, 25, 128).
    for (size_t at = 16; at < f.size(); at += 4)
        EXPECT_EQ(Word(f, at), 0x80643219u) << at;
}

TEST(TexImageWrite, DdsHeaderOfAFullChain) {
    Bytes f = WriteToBytes(Picture(64, 64, true), 1, TexImage::kMipChain | TexImage::kDds);
    EXPECT_EQ(Word(f, 0), 0x20534444u);
    EXPECT_EQ(Word(f, 4), 124u);
    EXPECT_EQ(Word(f, 8), 0xA1007u);
    EXPECT_EQ(Word(f, 12), 64u);
    EXPECT_EQ(Word(f, 16), 64u);
    // The size of the full-size level: 16 x 16 blocks of 16 bytes.
    EXPECT_EQ(Word(f, 20), 4096u);
    EXPECT_EQ(Word(f, 28), 7u);
    EXPECT_EQ(Word(f, 76), 32u);
    EXPECT_EQ(Word(f, 80), 4u);
    EXPECT_EQ(Word(f, 84), 0x35545844u);  // "DXT5"
    EXPECT_EQ(Word(f, 108), 0x401008u);
    // 4096 + 1024 + 256 + 64 + 16 + 16 + 16 bytes of levels.
    EXPECT_EQ(f.size(), 128u + 5488);
    Bytes one = WriteToBytes(Picture(8, 8, false), 1, TexImage::kDds);
    EXPECT_EQ(Word(one, 8), 0x81007u);
    EXPECT_EQ(Word(one, 28), 1u);
    EXPECT_EQ(Word(one, 108), 0x1000u);
}

// ImageMagick reads the DDS files and gets the pixels our own decoders give: the block
// formats, and plain pixels, which are written with an uncompressed pixel format.
TEST(TexImageWrite, DdsFilesReadByImageMagickMatchOurDecoding) {
    // mkdtemp replaces the X's in place and returns this same buffer, so it must be a writable
    // array that lives as long as dir is used.
    char pattern[] = "/tmp/tessaro-dds-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    const Bitmap image = Picture(29, 18, true);
    Bitmap binary = Picture(29, 18, false);
    // The transparent rectangle gives the picture alphas of 0 and 255 only, which selects format
    // 4.
    binary.FillRect(Rect{3, 3, 9, 5}, Image::Color{0, 0, 0, 0});
    struct Case {
        const Bitmap* image;
        u32 mode, flags, format;
    } cases[] = {
        {&binary, 1, 0, 4},
        {&image, 1, 0, 5},
        {&image, 0, 0, 1},
        {&image, 1, TexImage::kMipChain, 5},
    };
    Bitmap opaque = Picture(29, 18, false);
    for (const Case& c : cases) {
        u32 format = 0;
        Bytes f = WriteToBytes(*c.image, c.mode, c.flags | TexImage::kDds, &format);
        ASSERT_EQ(format, c.format);
        const std::string path = std::string(dir) + "/x.dds", raw = std::string(dir) + "/x.rgba";
        TestFiles::WriteFileBytes(path, f);
        // The [0] picks the first image of a file with a chain. DDS stores the full-size level
        // first, the opposite of the order in the plain container.
        ASSERT_TRUE(PngTest::Run(std::string(PngTest::kConvert) + " " + path + "[0] -depth 8 rgba:" + raw)) << format;
        Bytes want = TestFiles::ReadFileBytes(raw);
        ASSERT_EQ(want.size(), size_t(29 * 18 * 4)) << format;
        // Our decoding of the full-size level behind the 128-byte header.
        TexImage t;
        // The state is filled in by hand because a DDS header is not the four-word one. With a
        // level count of 1, level 0 is the full size, so the bytes right behind the header fit it
        // even when a chain follows.
        t.width = 29;
        t.height = 18;
        t.format = format;
        t.levelCount = 1;
        Array<u8> level;
        level.Resize(t.GetImageSize());
        memcpy(level.Data(), f.data() + 128, size_t(level.Count()));
        Bitmap ours;
        ASSERT_TRUE(t.DecodeLevel(0, level, ours));
        for (i32 y = 0; y < 18; ++y)
            for (i32 x = 0; x < 29; ++x) {
                // ImageMagick writes R, G, B, A bytes, which are put together here into the
                // bitmap's word with alpha on top.
                const u8* p = want.data() + (y * 29 + x) * 4;
                ASSERT_EQ(ours.Row(y)[x], u32(p[3]) << 24 | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2])
                    << "format " << format << " at " << x << "," << y;
            }
    }
    // DXT1 of an opaque image.
    Bytes f = WriteToBytes(opaque, 1, TexImage::kDds);
    const std::string path = std::string(dir) + "/o.dds", raw = std::string(dir) + "/o.rgba";
    TestFiles::WriteFileBytes(path, f);
    ASSERT_TRUE(PngTest::Run(std::string(PngTest::kConvert) + " " + path + " -depth 8 rgba:" + raw));
    Bytes want = TestFiles::ReadFileBytes(raw);
    // Our side decodes the plain container of the same picture here, so this also ties the blocks
    // of the two containers together. Only the colour bits are compared.
    Bytes tex = WriteToBytes(opaque, 1, 0);
    Bitmap ours;
    ASSERT_TRUE(ReadTexFile(tex, ours));
    ASSERT_EQ(want.size(), size_t(29 * 18 * 4));
    for (i32 i = 0; i < 29 * 18; ++i)
        ASSERT_EQ(ours.Row(i / 29)[i % 29] & 0xFFFFFF, u32(want[4 * i]) << 16 | u32(want[4 * i + 1]) << 8 | want[4 * i + 2]) << i;
    PngTest::Run(std::string("rm -rf ") + dir);
}

}  // namespace
