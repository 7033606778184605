#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/TgaRead.h"
#include "tests/Image/PngTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool ReadTgaFile(const Bytes& file, Bitmap& bitmap) {
    MemoryStream s(file.data(), i32(file.size()));
    return ReadTga(s, bitmap);
}

// An 18-byte header followed by the given data.
Bytes Tga(u8 type, u16 w, u16 h, u8 depth, u8 descriptor, const Bytes& data, u8 mapType = 0, u8 idLength = 0) {
    Bytes f = {idLength, mapType, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, u8(w), u8(w >> 8), u8(h), u8(h >> 8), depth, descriptor};
    for (u8 i = 0; i < idLength; ++i)
        f.push_back(0xEE);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Pixel words row by row.
std::vector<u32> Pixels(const Bitmap& b) {
    std::vector<u32> out;
    for (i32 y = 0; y < b.Height(); ++y)
        for (i32 x = 0; x < b.Width(); ++x)
            out.push_back(b.Row(y)[x]);
    return out;
}

class TgaRead : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/tessaro-tga-XXXXXX";
        const char* dir = mkdtemp(pattern);
        s_dir = new std::string(dir ? dir : "/tmp");
        PngTest::WriteSourcePam(*s_dir + "/src.pam", 41, 19, 3);
    }
    static void TearDownTestSuite() {
        PngTest::Run("rm -rf " + *s_dir);
        delete s_dir;
    }
    static std::string* s_dir;
};
std::string* TgaRead::s_dir = nullptr;

// ImageMagick writes the files (bottom-up, as TGA files normally are) and decodes them
// again to RGBA bytes; ours must give the same pixels. ImageMagick keeps the rows of a TGA
// file in stored order and only records the origin, so its decoding is taken with
// -auto-orient, which applies the origin the header states. The source has runs of equal
// pixels in its upper rows so that the run-length files hold both kinds of packet.
TEST_F(TgaRead, FilesWrittenByImageMagickMatchItsOwnDecoding) {
    const std::string src = *s_dir + "/src.pam";
    const std::string flat = *s_dir + "/flat.png";
    ASSERT_TRUE(PngTest::Run(std::string(PngTest::kConvert) + " " + src +
                             " -depth 8 -fill 'rgba(10,200,30,0.5)' -draw 'rectangle 0,0 40,6' " + flat));
    struct Case {
        const char* name;
        const char* args;
        u32 depth;
        u8 type;
    } cases[] = {
        {"raw24", "-alpha off -type TrueColor -compress None", 24, 2},
        {"raw32", "-type TrueColorAlpha -compress None", 32, 2},
        {"rle24", "-alpha off -type TrueColor -compress RLE", 24, 10},
        {"rle32", "-type TrueColorAlpha -compress RLE", 32, 10},
    };
    for (const Case& c : cases) {
        const std::string tga = *s_dir + "/" + c.name + ".tga";
        const std::string rgba = *s_dir + "/" + c.name + ".rgba";
        ASSERT_TRUE(PngTest::Run(std::string(PngTest::kConvert) + " " + flat + " " + c.args + " " + tga)) << c.name;
        ASSERT_TRUE(PngTest::Run(std::string(PngTest::kConvert) + " " + tga + " -auto-orient -depth 8 rgba:" + rgba)) << c.name;
        Bytes file = PngTest::ReadFileBytes(tga), want = PngTest::ReadFileBytes(rgba);
        ASSERT_GE(file.size(), 18u) << c.name;
        EXPECT_EQ(file[2], c.type) << c.name;
        EXPECT_EQ(file[16], c.depth) << c.name;
        EXPECT_EQ(file[17] & 0x30, 0) << c.name << ": not bottom-up";
        Bitmap b;
        ASSERT_TRUE(ReadTgaFile(file, b)) << c.name;
        ASSERT_EQ(b.Width(), 41);
        ASSERT_EQ(b.Height(), 19);
        ASSERT_EQ(want.size(), size_t(41 * 19 * 4)) << c.name;
        for (i32 y = 0; y < 19; ++y)
            for (i32 x = 0; x < 41; ++x) {
                const unsigned char* p = want.data() + (y * 41 + x) * 4;
                u32 expected = u32(p[3]) << 24 | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
                ASSERT_EQ(b.Row(y)[x], expected) << c.name << " at " << x << "," << y;
            }
    }
}

// A 2 x 2 image stored as pixels A B / C D in file order, under each origin.
TEST(TgaReadHeaders, EveryOriginComesOutTopLeftFirst) {
    const u32 A = 0x80112233, B = 0x40445566, C = 0xFF778899, D = 0x00AABBCC;
    Bytes data;
    for (u32 p : {A, B, C, D})
        data.insert(data.end(), {u8(p), u8(p >> 8), u8(p >> 16), u8(p >> 24)});
    struct Case {
        u8 descriptor;
        std::vector<u32> want;
    } cases[] = {
        {0x08, {C, D, A, B}},  // bottom-up, left to right (attribute bits ignored)
        {0x28, {A, B, C, D}},  // top-down
        {0x10, {D, C, B, A}},  // bottom-up, right to left
        {0x30, {B, A, D, C}},  // top-down, right to left
    };
    for (const Case& c : cases) {
        Bitmap b;
        ASSERT_TRUE(ReadTgaFile(Tga(2, 2, 2, 32, c.descriptor, data), b)) << int(c.descriptor);
        EXPECT_EQ(Pixels(b), c.want) << int(c.descriptor);
    }
    // 24 bits: opaque, bytes B, G, R.
    Bitmap b;
    ASSERT_TRUE(ReadTgaFile(Tga(2, 1, 1, 24, 0x20, {0x33, 0x22, 0x11}), b));
    EXPECT_EQ(Pixels(b), std::vector<u32>{0xFF112233});
}

TEST(TgaReadHeaders, RunLengthPacketsAcrossRows) {
    // 3 x 2: a run of 4 then 2 raw pixels, top-down.
    Bytes data = {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
    Bitmap b;
    ASSERT_TRUE(ReadTgaFile(Tga(10, 3, 2, 24, 0x20, data), b));
    EXPECT_EQ(Pixels(b), (std::vector<u32>{0xFF030201, 0xFF030201, 0xFF030201, 0xFF030201, 0xFF060504, 0xFF090807}));
}

// Every refusal leaves the bitmap 0 x 0, also when it held an image before.
TEST(TgaReadHeaders, RefusedAndDamagedFilesFailEmpty) {
    Bytes px4 = {1, 2, 3, 4};
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"short header", Bytes{0, 0, 2, 0, 0, 0, 0}},
        {"colour-mapped", Tga(1, 1, 1, 8, 0, {0})},
        {"colour-mapped 24-bit without a map", Tga(1, 1, 1, 24, 0, {1, 2, 3})},
        {"colour-mapped RLE 24-bit", Tga(9, 1, 1, 24, 0, {0x80, 1, 2, 3})},
        {"grey 8", Tga(3, 1, 1, 8, 0, {7})},
        {"grey 24", Tga(3, 1, 1, 24, 0, {1, 2, 3})},
        {"grey RLE 32", Tga(11, 1, 1, 32, 0, {0x80, 1, 2, 3, 4})},
        {"type 12", Tga(12, 1, 1, 24, 0, {1, 2, 3})},
        {"map type 2", Tga(2, 1, 1, 24, 0, {1, 2, 3}, 2)},
        {"truecolour with a map", Tga(2, 1, 1, 24, 0, {1, 2, 3}, 1)},
        {"depth 16", Tga(2, 1, 1, 16, 0, {1, 2})},
        {"depth 40", Tga(2, 1, 1, 40, 0, {1, 2, 3, 4, 5})},
        {"descriptor 64", Tga(2, 1, 1, 32, 64, px4)},
        {"truncated pixels", Tga(2, 2, 1, 32, 0, px4)},
        {"identifier past the end", Tga(2, 1, 1, 32, 0, {}, 0, 0)},
        {"run past the last pixel", Tga(10, 2, 1, 24, 0, {0x82, 1, 2, 3})},
        {"raw packet past the last pixel", Tga(10, 1, 1, 24, 0, {0x01, 1, 2, 3, 4, 5, 6})},
        {"packets end early", Tga(10, 3, 1, 24, 0, {0x81, 1, 2, 3})},
        {"65535 x 65535 x 4 in a few bytes", Tga(2, 65535, 65535, 32, 0, px4)},
        {"over the pixel cap", Tga(10, 65535, 2048, 24, 0, {0xFF, 1, 2, 3})},
    };
    for (const Case& c : cases) {
        Bitmap b(3, 3);
        EXPECT_FALSE(ReadTgaFile(c.file, b)) << c.name;
        EXPECT_EQ(b.Width(), 0) << c.name;
        EXPECT_EQ(b.Height(), 0) << c.name;
        EXPECT_EQ(b.PixelData(), nullptr) << c.name;
    }
}

TEST(TgaReadHeaders, EmptyImagesSucceedEmpty) {
    for (const Bytes& f : {Bytes{0, 0, 0}, Tga(2, 0, 5, 24, 0, {}), Tga(10, 7, 0, 32, 0, {})}) {
        Bitmap b(2, 2);
        EXPECT_TRUE(ReadTgaFile(f, b));
        EXPECT_EQ(b.Width(), 0);
        EXPECT_EQ(b.Height(), 0);
    }
}

TEST(TgaReadHeaders, IdentifierIsSkipped) {
    Bitmap b;
    ASSERT_TRUE(ReadTgaFile(Tga(2, 1, 1, 32, 0x20, {9, 8, 7, 6}, 0, 5), b));
    EXPECT_EQ(Pixels(b), std::vector<u32>{0x06070809});
}

}  // namespace
