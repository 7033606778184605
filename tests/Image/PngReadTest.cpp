/*
 * Checks the PNG reader against libpng, against stored pixels and against files that must be
 * refused. The fixture creates one temporary directory for the suite, and its tests decode the
 * files that external tools write there. The raw-record tests build their files in memory with
 * AppendChunk, which frames the data and computes the CRC. The last test decodes a large blank
 * image in child processes with capped memory, which report the outcome through their exit code.
 * Failure has to leave an empty bitmap or a cleared record, not merely return false.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/PngRead.h"
#include "tests/AddressSpace.h"
#include "tests/Image/PngTestSupport.h"

namespace {

using PngTest::Decoded;

// Our reader's output as BGRA bytes (the pixel words as they lie in memory).
bool ReadOurs(const std::vector<unsigned char>& file, Bitmap& bitmap) {
    MemoryStream s(file.data(), i32(file.size()));
    return ReadPng(s, bitmap);
}

// A failed ASSERT here returns from this helper only, so the calling loop goes on to its next
// file.
void ExpectSamePixels(const Bitmap& ours, const Decoded& ref, const std::string& name) {
    ASSERT_EQ(ours.Width(), i32(ref.width)) << name;
    ASSERT_EQ(ours.Height(), i32(ref.height)) << name;
    for (i32 y = 0; y < ours.Height(); ++y) {
        // The reference rows are packed with no padding: at width 37, row 2 starts at byte 2 * 37
        // * 4 = 296. Ours are reached through Row, so the comparison assumes nothing about how the
        // bitmap spaces its rows.
        const unsigned char* want = ref.bgra.data() + size_t(y) * ref.width * 4;
        ASSERT_EQ(memcmp(ours.Row(y), want, size_t(ref.width) * 4), 0) << name << " row " << y;
    }
}

std::string MakeTempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tessaro-png-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

// Every colour type and bit depth that a PNG may hold, with and without Adam7, written
// by ImageMagick from a 37 x 23 image of 16-bit samples (a size that leaves every
// interlace pass partly filled). Each asks for its colour type and depth, and the header
// is checked to hold them.
struct ConvertCase {
    const char* name;
    // Pasted unchanged into a shell command, which is why arguments with spaces or brackets carry
    // their own single quotes.
    const char* args;
    // Stands directly before the output path, as in PNG8:/dir/name.png. When empty, the .png
    // extension alone selects the format.
    const char* prefix;  // output format prefix
    // The number as the PNG header stores it: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
    int colorType;
    int depth;
};

// The key cases first paint pixel 0,0 in the key colour and then make that colour transparent, so
// at least one pixel is sure to match the key.
const ConvertCase kConvertCases[] = {
    {"grey1", "-alpha off -colorspace Gray -depth 1", "", 0, 1},
    {"grey2", "-alpha off -colorspace Gray -depth 2", "", 0, 2},
    {"grey4", "-alpha off -colorspace Gray -depth 4", "", 0, 4},
    {"grey8", "-alpha off -colorspace Gray -depth 8", "", 0, 8},
    {"grey16", "-alpha off -colorspace Gray -depth 16", "", 0, 16},
    {"grey4-key", "-alpha off -colorspace Gray -depth 4 -fill black -draw 'point 0,0' -transparent black", "", 0, 4},
    {"grey8-key", "-alpha off -colorspace Gray -depth 8 -fill gray50 -draw 'point 0,0' -transparent gray50", "", 0, 8},
    {"grey16-key", "-alpha off -colorspace Gray -depth 16 -fill gray50 -draw 'point 0,0' -transparent gray50", "", 0,
     16},
    {"rgb8", "-alpha off", "", 2, 8},
    {"rgb16", "-alpha off -depth 16", "", 2, 16},
    {"rgb8-key", "-alpha off -fill 'rgb(18,52,86)' -draw 'point 0,0' -transparent 'rgb(18,52,86)'", "", 2, 8},
    {"rgb16-key", "-alpha off -depth 16 -fill 'rgb(18,52,86)' -draw 'point 0,0' -transparent 'rgb(18,52,86)'", "", 2,
     16},
    {"palette1", "-alpha off +dither -colors 2 -define png:exclude-chunks=bKGD", "", 3, 1},
    {"palette2", "-alpha off +dither -colors 4 -define png:exclude-chunks=bKGD", "", 3, 2},
    {"palette4", "-alpha off +dither -colors 16 -define png:exclude-chunks=bKGD", "", 3, 4},
    {"palette8", "-alpha off +dither -colors 200 -define png:exclude-chunks=bKGD", "", 3, 8},
    {"palette8-alpha", "+dither -colors 200", "PNG8:", 3, 8},
    {"grey-alpha8", "-colorspace Gray -depth 8", "", 4, 8},
    {"grey-alpha16", "-colorspace Gray -depth 16", "", 4, 16},
    {"rgba8", "-depth 8", "", 6, 8},
    {"rgba16", "-depth 16", "", 6, 16},
};

class PngRead : public testing::Test {
protected:
    // Runs once, before the first test of the suite. The result of the Python script is only
    // stored here, and the one test that needs its files asserts it, so the other tests can still
    // run when the script fails.
    static void SetUpTestSuite() {
        s_dir = new std::string(MakeTempDir());
        PngTest::WriteSourcePam(*s_dir + "/src.pam", 37, 23, 7);
        std::string cases = std::string("python3 ") + TESSARO_SOURCE_DIR + "/tests/Image/png_cases.py " + *s_dir;
        s_generated = PngTest::Run(cases);
    }
    static void TearDownTestSuite() {
        PngTest::Run("rm -rf " + *s_dir);
        delete s_dir;
    }
    static std::string* s_dir;
    static bool s_generated;
};
std::string* PngRead::s_dir = nullptr;
bool PngRead::s_generated = false;

TEST_F(PngRead, EveryColourTypeAndDepthMatchesLibpng) {
    for (const ConvertCase& c : kConvertCases) {
        for (int interlace = 0; interlace < 2; ++interlace) {
            std::string name = std::string(c.name) + (interlace ? "-adam7" : "");
            std::string out = *s_dir + "/" + name + ".png";
            std::string command = std::string(PngTest::kConvert) + " " + *s_dir + "/src.pam " + c.args +
                                  " -define png:color-type=" + std::to_string(c.colorType) +
                                  " -define png:bit-depth=" + std::to_string(c.depth) +
                                  (interlace ? " -interlace PNG " : " ") + c.prefix + out + " 2>/dev/null";
            ASSERT_TRUE(PngTest::Run(command)) << command;
            std::vector<unsigned char> file = PngTest::ReadFileBytes(out);
            // A signature of 8 bytes and an IHDR chunk of 25 (length 4, type 4, data 13, CRC 4)
            // make 33, so a longer file is safe to index below.
            ASSERT_GT(file.size(), 33u) << name;
            // The IHDR data starts at byte 16 with four bytes each of width and height. That puts
            // the depth at 24, the colour type at 25 and the interlace method at 28. Without these
            // checks, a converter that picked another format would leave a case untested
            // unnoticed.
            EXPECT_EQ(file[24], c.depth) << name;
            EXPECT_EQ(file[25], c.colorType) << name;
            EXPECT_EQ(file[28], interlace) << name;
            Decoded ref = PngTest::DecodeWithLibpng(file.data(), file.size());
            ASSERT_TRUE(ref.ok) << name;
            Bitmap ours;
            ASSERT_TRUE(ReadOurs(file, ours)) << name;
            ExpectSamePixels(ours, ref, name);
        }
    }
}

TEST_F(PngRead, HandMadeCasesDecodeOrFailAsExpected) {
    ASSERT_TRUE(s_generated);
    // The names are gathered and the directory closed before any file is checked, because a failed
    // ASSERT in the loop leaves the test at once.
    DIR* dir = opendir(s_dir->c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        names.push_back(e->d_name);
    closedir(dir);
    int checked = 0;
    for (const std::string& name : names) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0)
            continue;
        // The name's prefix says what to expect: fail- must be refused, ok- must match libpng, px-
        // must match a stored pixel file, and empty- must succeed with a 0 x 0 bitmap. Files
        // without one of these, such as grey1.png from the conversion test, share the directory
        // and are skipped.
        bool fail = name.rfind("fail-", 0) == 0, ok = name.rfind("ok-", 0) == 0, px = name.rfind("px-", 0) == 0;
        bool empty = name.rfind("empty-", 0) == 0;
        if (!fail && !ok && !px && !empty)
            continue;
        ++checked;
        std::vector<unsigned char> file = PngTest::ReadFileBytes(*s_dir + "/" + name);
        // Starts at 3 x 3 so that a refused file has to clear existing pixels. With an empty
        // bitmap the checks for zero size would pass even if the reader left it untouched.
        Bitmap ours(3, 3);
        bool read = ReadOurs(file, ours);
        if (fail) {
            EXPECT_FALSE(read) << name;
            EXPECT_EQ(ours.Width(), 0) << name;
            EXPECT_EQ(ours.Height(), 0) << name;
            EXPECT_EQ(ours.PixelData(), nullptr) << name;
            continue;
        }
        ASSERT_TRUE(read) << name;
        if (empty) {
            EXPECT_EQ(ours.Width(), 0) << name;
            EXPECT_EQ(ours.Height(), 0) << name;
        } else if (ok) {
            Decoded ref = PngTest::DecodeWithLibpng(file.data(), file.size());
            ASSERT_TRUE(ref.ok) << name;
            ExpectSamePixels(ours, ref, name);
        } else {
            // The expected pixels sit beside the image under the same stem: px-a.png goes with
            // px-a.bgra. The sizes are asserted equal first, so memcmp stays inside both buffers.
            std::vector<unsigned char> want = PngTest::ReadFileBytes(*s_dir + "/" + name.substr(0, name.size() - 4) + ".bgra");
            ASSERT_EQ(size_t(ours.Width()) * ours.Height() * 4, want.size()) << name;
            EXPECT_EQ(memcmp(ours.PixelData(), want.data(), want.size()), 0) << name;
        }
    }
    // Keeps the test from passing when the loop found few files or none.
    EXPECT_GT(checked, 40);
}

// Every prefix of a valid file fails and leaves the bitmap empty.
TEST_F(PngRead, TruncationsFailCleanly) {
    std::string out = *s_dir + "/trunc.png";
    ASSERT_TRUE(PngTest::Run(std::string(PngTest::kConvert) + " " + *s_dir + "/src.pam -interlace PNG " + out));
    std::vector<unsigned char> file = PngTest::ReadFileBytes(out);
    // Lengths rise in steps of three from 0, so the empty file is tried as well. The longest
    // prefix lacks only one to three bytes, which cuts into the CRC of the last chunk.
    for (size_t n = 0; n < file.size(); n += 3) {
        std::vector<unsigned char> part(file.begin(), file.begin() + n);
        Bitmap ours;
        EXPECT_FALSE(ReadOurs(part, ours)) << n;
        EXPECT_EQ(ours.Width(), 0);
    }
}

// Appends one chunk: big-endian length, four-letter type, data, CRC. The length counts the data
// alone, so 13 bytes of IHDR give 00 00 00 0D, and name must hold at least four characters.
void AppendChunk(std::vector<unsigned char>& out, const char* name, const std::vector<unsigned char>& data) {
    unsigned char head[8] = {(unsigned char)(data.size() >> 24), (unsigned char)(data.size() >> 16),
                             (unsigned char)(data.size() >> 8), (unsigned char)data.size()};
    memcpy(head + 4, name, 4);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, so it starts at head + 4.
    uLong crc = crc32(0, head + 4, 4);
    if (!data.empty())  // a null buffer restarts zlib's CRC
        crc = crc32(crc, data.data(), uInt(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((unsigned char)(crc >> shift));
}

TEST(PngRaw, KeepsSamplesAsStoredAndClearsOnFailure) {
    // 3 x 1 grey at 2 bits: samples 3, 0, 2 packed as 11 00 10 00 behind filter byte 0.
    std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Width 3, height 1, depth 2 and colour type 0. The three zeros after them are compression,
    // filter and interlace.
    AppendChunk(file, "IHDR", {0, 0, 0, 3, 0, 0, 0, 1, 2, 0, 0, 0, 0});
    const unsigned char row[2] = {0, 0xC8};
    unsigned char packed[64];
    uLongf packedSize = sizeof(packed);
    ASSERT_EQ(compress(packed, &packedSize, row, 2), Z_OK);
    AppendChunk(file, "IDAT", std::vector<unsigned char>(packed, packed + packedSize));
    AppendChunk(file, "IEND", {});
    MemoryStream s(file.data(), i32(file.size()));
    PngRawImage raw;
    ASSERT_TRUE(ReadPngRaw(s, raw));
    EXPECT_EQ(raw.width, 3u);
    EXPECT_EQ(raw.channelCount, 1u);
    EXPECT_EQ(raw.bitDepth, 2u);
    ASSERT_EQ(raw.samples.Count(), 3);
    // The raw reader keeps the 2-bit values. Expanded to eight bits, as the bitmap comparison with
    // libpng needs, 3 would read 255 and 2 would read 170.
    EXPECT_EQ(raw.samples[0], 3);
    EXPECT_EQ(raw.samples[1], 0);
    EXPECT_EQ(raw.samples[2], 2);

    // The empty IEND chunk takes the last 12 bytes and the IDAT's CRC the 4 before it, so size -
    // 16 is the first byte of that CRC.
    file[file.size() - 16] ^= 1;  // the IDAT's CRC no longer matches
    MemoryStream bad(file.data(), i32(file.size()));
    // raw still holds the image decoded above, so the zeros below show that a failure clears an
    // earlier result.
    EXPECT_FALSE(ReadPngRaw(bad, raw));
    EXPECT_EQ(raw.width, 0u);
    EXPECT_EQ(raw.samples.Count(), 0);
}

// Swapping two records exchanges every field; the arrays change hands without a copy.
TEST(PngRaw, SwapExchangesEveryField) {
    // Seeds 7 and 40 give different values in every field: widths 8 and 41, hasKey 1 and 0, first
    // keys 70 and 400. A field left out of the swap therefore shows up. One palette is empty, so
    // an empty array is exchanged with a filled one.
    auto make = [](u32 seed, i32 colours, i32 bytes) {
        PngRawImage r;
        r.width = seed + 1;
        r.height = seed + 2;
        r.channelCount = seed + 3;
        r.bitDepth = seed + 4;
        r.hasKey = u16(seed & 1);
        for (u32 i = 0; i < 3; ++i)
            r.key[i] = u16(seed * 10 + i);
        for (i32 i = 0; i < colours; ++i)
            r.palette.PushBack(seed * 1000 + u32(i));
        for (i32 i = 0; i < bytes; ++i)
            r.samples.PushBack(u8(seed + u32(i)));
        return r;
    };
    // Flattens a record into one list. The two array counts go in ahead of the elements, so a
    // palette entry can't pass for a sample.
    auto fields = [](const PngRawImage& r) {
        std::vector<u64> f = {r.width, r.height, r.channelCount, r.bitDepth, r.hasKey, r.key[0], r.key[1], r.key[2],
                              u64(r.palette.Count()), u64(r.samples.Count())};
        for (u32 c : r.palette)
            f.push_back(c);
        for (u8 b : r.samples)
            f.push_back(b);
        return f;
    };
    PngRawImage a = make(7, 3, 5), b = make(40, 0, 9);
    const std::vector<u64> wasA = fields(a), wasB = fields(b);
    // Taken before the swap. Finding the same address in a afterwards proves that the buffer moved
    // and was not copied.
    const u8* samplesB = b.samples.Data();
    a.Swap(b);
    EXPECT_EQ(fields(a), wasB);
    EXPECT_EQ(fields(b), wasA);
    EXPECT_EQ(a.samples.Data(), samplesB);
    a.Swap(a);
    EXPECT_EQ(fields(a), wasB) << "a swap with itself changes nothing";
}

// A valid side x side RGBA image of 16-bit samples, all zero: side * (side * 8 + 1) bytes
// of image data that compress about a thousandfold.
std::vector<unsigned char> BlankWidePng(u32 side) {
    std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    AppendChunk(file, "IHDR",
                {(unsigned char)(side >> 24), (unsigned char)(side >> 16), (unsigned char)(side >> 8),
                 (unsigned char)side, (unsigned char)(side >> 24), (unsigned char)(side >> 16),
                 (unsigned char)(side >> 8), (unsigned char)side, 16, 6, 0, 0, 0});
    // One filter byte and eight bytes per pixel, 32769 bytes at side 4096. The same row is fed to
    // zlib side times, so the full image never exists in memory here.
    std::vector<unsigned char> row(size_t(side) * 8 + 1, 0), idat;
    unsigned char buffer[65536];
    z_stream z = {};
    EXPECT_EQ(deflateInit(&z, 1), Z_OK);
    for (u32 y = 0; y < side; ++y) {
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        // A full output buffer may mean that deflate has more to give, so it is called again until
        // it leaves space. Only the last row passes Z_FINISH, which ends the stream.
        do {
            z.next_out = buffer;
            z.avail_out = sizeof(buffer);
            deflate(&z, y + 1 == side ? Z_FINISH : Z_NO_FLUSH);
            idat.insert(idat.end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    AppendChunk(file, "IDAT", idat);
    AppendChunk(file, "IEND", {});
    return file;
}

// Decodes with the address space capped at what is in use plus budget, and ends the
// process: 0 for a clean failure (0 x 0 bitmap, cleared record), 1 for a whole image,
// 2 for anything else.
[[noreturn]] void DecodeWithin(const std::vector<unsigned char>& file, u64 budget, bool raw, u32 side) {
    // Code 3 is expected by no case, so a cap that could not be set fails the test instead of
    // passing for a decode result.
    if (!AddressSpace::CapAbove(budget))
        _exit(3);
    MemoryStream s(file.data(), i32(file.size()));
    int status;
    if (raw) {
        PngRawImage image;
        bool ok = ReadPngRaw(s, image);
        // Four channels of two bytes make 8 bytes per pixel. At side 4096 that is 134217728, which
        // still fits an i32.
        bool whole = ok && image.width == side && image.samples.Count() == i32(u64(side) * side * 8);
        bool cleared = !ok && image.width == 0 && image.samples.Count() == 0;
        status = whole ? 1 : cleared ? 0 : 2;
    } else {
        Bitmap bitmap;
        bool ok = ReadPng(s, bitmap);
        bool whole = ok && bitmap.Width() == i32(side) && bitmap.Height() == i32(side);
        bool cleared = !ok && bitmap.Width() == 0 && bitmap.Height() == 0 && bitmap.PixelData() == nullptr;
        status = whole ? 1 : cleared ? 0 : 2;
    }
    // _exit ends the child without running exit handlers, so the status reaches the parent exactly
    // as computed.
    _exit(status);
}

// Running out of memory is a false result with a 0 x 0 bitmap or a cleared record, not the
// end of the process: an address-space cap in a child process leaves no room for the
// image data (about 128 MiB here), or room for it but not for the samples or the pixels
// (128 or 64 MiB more). With room for both, the same file decodes.
TEST(PngReadDeathTest, RunningOutOfMemoryFailsCleanly) {
    const u32 side = 4096;
    const std::vector<unsigned char> file = BlankWidePng(side);
    // 4096 * 32769 = 134221824 bytes, the filter bytes included. The budgets below are fractions
    // of this.
    const u64 data = u64(side) * (u64(side) * 8 + 1);
    struct Case {
        const char* what;
        bool raw;
        u64 budget;
        int status;
    };
    // Half of data can't hold the image data. Five quarters hold it but leave about 32 MiB, too
    // little for 64 MiB of pixels or 128 MiB of samples. Twice data covers the 192 MiB that
    // ReadPng needs, and two and a half times covers the 256 MiB of the raw reader.
    const Case cases[] = {
        {"ReadPng, no room for the image data", false, data / 2, 0},
        {"ReadPng, no room for the pixels", false, data + data / 4, 0},
        {"ReadPngRaw, no room for the image data", true, data / 2, 0},
        {"ReadPngRaw, no room for the samples", true, data + data / 4, 0},
        {"ReadPng with room", false, data * 2, 1},
        {"ReadPngRaw with room", true, data * 5 / 2, 1},
    };
    // The child is a fresh run of this program, so that the sanitizer's allocator, when
    // there is one, can be told to return null instead of ending the process.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The text is copied at once, because setenv may invalidate the pointer from getenv. The
    // pointer is later only tested for null, to tell an unset variable from an empty one.
    const char* old = getenv("ASAN_OPTIONS");
    std::string saved = old ? old : "";
    // The option joins the existing ones after a colon, so the caller's settings stay in force. It
    // must be set before the children start, since they inherit the environment.
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
    for (const Case& c : cases)
        EXPECT_EXIT(DecodeWithin(file, c.budget, c.raw, side), testing::ExitedWithCode(c.status), "") << c.what;
    if (old)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
}

}  // namespace
