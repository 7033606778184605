/*
 * Checks that Bitmap picks a file reader by the last extension of the name, ignoring case, and
 * what is left in the bitmap when loading fails. The suite setup writes one small file for each
 * case into a temporary directory, and the tests only read them. The same choice is checked from a
 * path through Load and from a name with an open stream through LoadFromStream.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Core/String.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/Image.h"
#include "tests/Image/PngTestSupport.h"
#include "tests/Image/XimTestSupport.h"

namespace {

using Bytes = std::vector<u8>;

// A 2 x 1 TGA (top-down, 32 bits) and a 1 x 1 TEX of plain pixels.
const Bytes kTga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 0x28, 1, 2, 3, 4, 5, 6, 7, 8};
// The last four bytes are the pixel, read little-endian as 0x80112233.
const Bytes kTex = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x33, 0x22, 0x11, 0x80};

class BitmapLoad : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Image::Init();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tessaro-load-XXXXXX";
        const char* dir = mkdtemp(pattern);
        s_dir = new std::string(dir ? dir : "/tmp");
        TestFiles::WriteFileBytes(*s_dir + "/a.TGA", kTga);
        TestFiles::WriteFileBytes(*s_dir + "/b.png.tex", kTex);
        // This file and noext hold valid TEX data, so a refusal to load them can come only from
        // the name.
        TestFiles::WriteFileBytes(*s_dir + "/c.jpg", kTex);
        TestFiles::WriteFileBytes(*s_dir + "/noext", kTex);
        Bitmap picture(9, 5);
        picture.Fill(Image::Color{200, 100, 50, 255});
        TestFiles::WriteFileBytes(*s_dir + "/d.Xim", XimTest::Write(picture, XimTest::Options()));
        PngTest::Run(std::string(PngTest::kConvert) + " -size 3x2 xc:'rgb(10,20,30)' " + *s_dir + "/e.png");
    }
    static void TearDownTestSuite() {
        // The path is still needed here, so the string is deleted after the command.
        PngTest::Run("rm -rf " + *s_dir);
        delete s_dir;
        Image::Shutdown();
    }
    static String Path(const char* name) { return String::FromCString((*s_dir + "/" + name).c_str()); }
    static std::string* s_dir;
};
std::string* BitmapLoad::s_dir = nullptr;

TEST_F(BitmapLoad, ChoosesTheReaderByTheLastExtensionInAnyCase) {
    Bitmap b;
    ASSERT_TRUE(Bitmap::Load(b, Path("a.TGA")));
    EXPECT_EQ(b.Width(), 2);
    // The second pixel is the bytes 5, 6, 7, 8, which little-endian make 0x08070605.
    EXPECT_EQ(b.Row(0)[1], 0x08070605u);
    ASSERT_TRUE(Bitmap::Load(b, Path("b.png.tex")));
    // Only the ending after the last dot counts: .png in the middle must not choose the PNG
    // reader.
    EXPECT_EQ(b.Row(0)[0], 0x80112233u);
    ASSERT_TRUE(Bitmap::Load(b, Path("d.Xim")));
    EXPECT_EQ(b.Width(), 9);
    // The centre pixel is read and the red byte may be off by 3, so the test does not need the
    // picture to come back exactly.
    EXPECT_NEAR(i32((b.Row(2)[4] >> 16) & 0xFF), 200, 3);
    ASSERT_TRUE(Bitmap::Load(b, Path("e.png")));
    // 10, 20, 30 are 0x0A, 0x14, 0x1E, and a picture without transparency gets alpha 0xFF.
    EXPECT_EQ(b.Row(1)[2], 0xFF0A141Eu);
}

TEST_F(BitmapLoad, UnknownNamesAndMissingFilesLeaveTheBitmap) {
    Bitmap b(4, 4);
    for (const char* name : {"c.jpg", "noext", "missing.png"})
        EXPECT_FALSE(Bitmap::Load(b, Path(name))) << name;
    EXPECT_EQ(b.Width(), 4);
    // An unknown ending reads nothing from the stream.
    MemoryStream s(kTex.data(), i32(kTex.size()));
    EXPECT_FALSE(Bitmap::LoadFromStream(b, String::FromCString("x.jpeg"), s));
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(b.Width(), 4);
    // A failing reader leaves its own result: 0 x 0.
    MemoryStream bad(kTex.data(), 7);
    // Only 7 of the 20 bytes are there. The name does choose a reader this time, so the old 4 x 4
    // content is gone afterwards.
    EXPECT_FALSE(Bitmap::LoadFromStream(b, String::FromCString("x.tex"), bad));
    EXPECT_EQ(b.Width(), 0);
}

}  // namespace
