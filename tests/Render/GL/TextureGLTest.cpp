#include <math.h>

#include "Core/ConfigVar.h"
#include "Render/GL/GLTexture.h"
#include "tests/Render/GL/GLTestContext.h"

namespace {

// A bitmap whose every pixel has four different channels, all different from its neighbours'.
Bitmap DistinctChannels(i32 w, i32 h) {
    Bitmap b(w, h);
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            u32 r = u32(10 + 37 * x + 3 * y) & 0xFF;
            u32 g = u32(20 + 41 * y + 5 * x) & 0xFF;
            u32 bl = u32(200 - 29 * x - 11 * y) & 0xFF;
            u32 a = u32(250 - 17 * x - 23 * y) & 0xFF;
            b.Row(y)[x] = a << 24 | r << 16 | g << 8 | bl;
        }
    }
    return b;
}

i32 CountDifferences(const Bitmap& a, const Bitmap& b, i32 tolerance) {
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return -1;
    i32 n = 0;
    for (i32 y = 0; y < a.Height(); ++y) {
        for (i32 x = 0; x < a.Width(); ++x) {
            u32 p = a.Row(y)[x];
            u32 q = b.Row(y)[x];
            for (i32 c = 0; c < 32; c += 8) {
                i32 d = i32((p >> c) & 0xFF) - i32((q >> c) & 0xFF);
                if (d > tolerance || d < -tolerance) {
                    ++n;
                    break;
                }
            }
        }
    }
    return n;
}

// Draws the texture bound on unit 0 1:1 with nearest filtering into a fresh RGBA frame
// buffer of its size and reads it back.
bool DrawTexture(RenderDeviceGLES20* device, Texture* texture, Bitmap& out) {
    QuadRenderer quad;
    RgbaTarget target;
    if (!quad.Create(device, true) || !target.Create(device, texture->GetWidth(), texture->GetHeight()))
        return false;
    device->BindTexture(u32(texture->GetType()), 0, texture);
    device->SetTextureFilter(false, 0);
    device->SetTextureWrap(true, true);
    device->SetBlendMode(0);
    device->UseProgram(quad.program.Get());
    device->SetUniformInt(quad.program->GetUniformLocation("tex"), 0);
    if (!quad.Draw(device))
        return false;
    bool ok = device->ReadFrameBufferPixels(0, 0, texture->GetWidth(), texture->GetHeight(), out);
    device->BindFrameBuffer(nullptr);
    return ok;
}

TEST_F(GLDeviceTest, BitmapBytesSurviveUploadDrawAndReadBack) {
    Bitmap source = DistinctChannels(16, 8);
    RefPtr<Texture> texture = m_device->CreateTexture(Texture::kType2D, 16, 8, Texture::kFormatRgba, 1);
    ASSERT_TRUE(texture);
    ASSERT_TRUE(m_device->SetTextureData(0, source, -1));
    Bitmap out;
    ASSERT_TRUE(DrawTexture(m_device, texture.Get(), out));
    EXPECT_EQ(CountDifferences(source, out, 0), 0);
    EXPECT_EQ(out.Row(0)[1], source.Row(0)[1]) << std::hex << out.Row(0)[1];
    SavePicture(out, "byte-order");

    // A bitmap whose rows do not follow each other in memory (a read-back) goes up row 0 first.
    Bitmap again;
    ASSERT_TRUE(DrawTexture(m_device, texture.Get(), again));
    ASSERT_TRUE(m_device->BindTexture(0, 0, texture.Get()));
    ASSERT_TRUE(m_device->SetTextureData(0, again, -1));
    Bitmap third;
    ASSERT_TRUE(DrawTexture(m_device, texture.Get(), third));
    EXPECT_EQ(CountDifferences(source, third, 0), 0);
}

// The blend equation on the CPU, channels 0-1.
f32 Factor(u32 id, const f32* s, const f32* d, i32 c) {
    switch (id) {
    case 1: return 0.0f;
    case 2: return 1.0f;
    case 3: return s[c];
    case 4: return 1.0f - s[c];
    case 5: return s[3];
    case 6: return 1.0f - s[3];
    case 7: return d[3];
    case 8: return 1.0f - d[3];
    case 9: return d[c];
    case 10: return 1.0f - d[c];
    default: return 0.0f;
    }
}

TEST_F(GLDeviceTest, EveryBlendModeMatchesTheEquationInAnRgbaTarget) {
    const u32 modes[9][2] = {{0, 0}, {5, 6}, {2, 2}, {9, 1}, {9, 3}, {2, 4}, {2, 5}, {2, 6}, {10, 1}};
    // Background channels of 0 and 1 make every product with the background exact, so
    // that only the source's products round: the software renderer truncates each one.
    const f32 backgrounds[2][4] = {{1, 0, 1, 0}, {0, 1, 0, 1}};
    // Source values that are whole steps of 1/255, so that the shader's output is exact.
    const u8 sourceBytes[4] = {230, 77, 102, 178};
    f32 source[4];
    for (i32 c = 0; c < 4; ++c)
        source[c] = sourceBytes[c] / 255.0f;
    QuadRenderer quad;
    ASSERT_TRUE(quad.Create(m_device, false));
    RgbaTarget target;
    ASSERT_TRUE(target.Create(m_device, 8, 8));
    for (u32 mode = 0; mode < 9; ++mode) {
        for (const f32* background : backgrounds) {
            m_device->SetBlendMode(0);
            m_device->SetClearColor(background);
            m_device->Clear(1);
            ASSERT_TRUE(m_device->SetBlendMode(mode));
            m_device->UseProgram(quad.program.Get());
            m_device->SetUniformVec4(quad.program->GetUniformLocation("color"), source);
            ASSERT_TRUE(quad.Draw(m_device));
            Bitmap out;
            ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, 8, 8, out));
            f32 s[4], d[4];
            for (i32 c = 0; c < 4; ++c) {
                s[c] = sourceBytes[c] / 255.0f;
                d[c] = background[c];
            }
            const i32 shifts[4] = {16, 8, 0, 24};
            for (i32 c = 0; c < 4; ++c) {
                f32 value = mode == 0 ? s[c]
                                      : s[c] * Factor(modes[mode][0], s, d, c) + d[c] * Factor(modes[mode][1], s, d, c);
                value = value < 0 ? 0 : value > 1 ? 1 : value;
                i32 expected = i32(roundf(value * 255.0f));
                i32 got = i32((out.Row(4)[4] >> shifts[c]) & 0xFF);
                EXPECT_NEAR(got, expected, 1) << "mode " << mode << " channel " << c << " background " << background[0];
            }
        }
    }
    m_device->BindFrameBuffer(nullptr);
}

TEST_F(GLDeviceTest, TextureSizesAreCheckedAndEstimated) {
    const struct {
        i32 type, w, h, format, depth;
        bool made;
    } creations[] = {
        {0, 16385, 4, 1, 1, false}, {0, 4, 0, 1, 1, false},  {2, 4, 4, 1, 0, false},    {2, 4, 4, 1, 257, false},
        {4, 4, 4, 1, 1, false},     {0, 16384, 16384, 1, 1, true}, {2, 4, 4, 1, 256, true}, {0, 1, 1, 99, 1, true},
    };
    for (const auto& c : creations) {
        RefPtr<Texture> t = m_device->CreateTexture(c.type, c.w, c.h, c.format, c.depth);
        EXPECT_EQ(t.Get() != nullptr, c.made) << c.type << " " << c.w << "x" << c.h << "x" << c.depth;
    }
    RefPtr<Texture> flat = m_device->CreateTexture(Texture::kType2D, 256, 256, Texture::kFormatRgba, 1);
    RefPtr<Texture> cube = m_device->CreateTexture(Texture::kTypeCube, 256, 256, Texture::kFormatRgba, 1);
    RefPtr<Texture> layers = m_device->CreateTexture(Texture::kType2DArray, 64, 32, Texture::kFormatDxt5, 3);
    RefPtr<Texture> small = m_device->CreateTexture(Texture::kType2D, 64, 32, Texture::kFormatRgba, 7);
    EXPECT_EQ(flat->GetSizeInBytes(), 351272u);
    EXPECT_EQ(cube->GetSizeInBytes(), 2107637u) << "6 x 32 x 256 x 256 x 1.34 / 8, truncated once";
    EXPECT_EQ(layers->GetSizeInBytes(), 3u * 2744u);
    EXPECT_STREQ(small->Describe().CStr(), "64 x 32 2d rgba");
    EXPECT_EQ(small->GetDepth(), 1);
    EXPECT_STREQ(layers->Describe().CStr(), "64 x 32 x 3 2d_array dxt5");
    EXPECT_STREQ(Texture::FormatName(Texture::ToSRGBFormat(Texture::kFormatDxt5)), "dxt5_srgb");
    EXPECT_EQ(Texture::ToSRGBFormat(Texture::kFormatBc4), Texture::kFormatBc4);
}

TEST_F(GLDeviceTest, LevelSizesHalveDownToOneAndThenStop) {
    RefPtr<Texture> texture = m_device->CreateTexture(Texture::kType2D, 256, 64, Texture::kFormatRgba, 1);
    const struct {
        u32 level;
        i32 w, h;
        bool accepted;
    } cases[] = {{0, 256, 64, true}, {3, 32, 8, true}, {7, 2, 1, true}, {8, 1, 1, true},
                 {9, 1, 1, false},   {3, 32, 9, false}, {40, 1, 1, false}};
    for (const auto& c : cases) {
        Bitmap level(c.w, c.h);
        EXPECT_EQ(m_device->SetTextureData(c.level, level, -1), c.accepted) << "level " << c.level;
    }
    auto* gl = static_cast<GLTexture*>(texture.Get());
    EXPECT_EQ(gl->GetAllocatedLevels(-1), 0x189u);
    EXPECT_EQ(GL::glGetError(), GLConst::kNoError);
}

TEST_F(GLDeviceTest, UploadsTheDriverRejectsReportFailure) {
    Bitmap pixels = DistinctChannels(8, 8);
    // A block format takes no bitmap.
    RefPtr<Texture> blocks = m_device->CreateTexture(Texture::kType2D, 8, 8, Texture::kFormatDxt5, 1);
    EXPECT_FALSE(m_device->SetTextureData(0, pixels, -1));
    EXPECT_EQ(static_cast<GLTexture*>(blocks.Get())->GetAllocatedLevels(-1), 0u);
    // Float formats get storage from an empty bitmap and no 8-bit pixels.
    RefPtr<Texture> floats = m_device->CreateTexture(Texture::kType2D, 8, 8, Texture::kFormatRgba16f, 1);
    EXPECT_TRUE(m_device->SetTextureData(0, Bitmap(), -1));
    EXPECT_FALSE(m_device->SetTextureData(0, pixels, -1));
    // A cube face of a 2-D texture, a region outside the level, a wrong data size: the
    // checks or the driver say no, and so does the device.
    m_device->BindTexture(0, 0, blocks.Get());
    u8 dxt5[64] = {};
    EXPECT_TRUE(m_device->SetCompressedTextureData(0, 64, dxt5, -1));
    RefPtr<Texture> plain = m_device->CreateTexture(Texture::kType2D, 8, 8, Texture::kFormatRgba, 1);
    EXPECT_FALSE(m_device->SetTextureData(0, pixels, 2));
    EXPECT_FALSE(m_device->SetTextureSubData(0, Rect{4, 4, 5, 4}, pixels.PixelData(), -1));
    EXPECT_FALSE(m_device->SetCompressedTextureData(0, 10, dxt5, -1)) << "wrong size for the level";
    EXPECT_EQ(GL::glGetError(), GLConst::kNoError) << "nothing left for the next caller";
    // Sub-rectangles with a pitch land where they belong.
    EXPECT_TRUE(m_device->SetTextureData(0, Bitmap(8, 8), -1));
    EXPECT_TRUE(m_device->SetTextureSubData(0, Rect{2, 3, 4, 2}, pixels.Row(1) + 1, 8, -1));
    Bitmap out;
    ASSERT_TRUE(DrawTexture(m_device, plain.Get(), out));
    EXPECT_EQ(out.Row(3)[2], pixels.Row(1)[1]);
    EXPECT_EQ(out.Row(4)[5], pixels.Row(2)[4]);
    EXPECT_EQ(out.Row(2)[2], 0xFF000000u);
}

TEST_F(GLDeviceTest, CopyingTheFrameBufferFillsEachLevelAtItsOwnSize) {
    m_device->SetViewport(Rect{0, 0, GLWindow::kWidth, GLWindow::kHeight});
    f32 green[4] = {0, 1, 0, 1};
    m_device->SetClearColor(green);
    m_device->Clear(1);
    // A full mip chain: 8 x 4, 4 x 2, 2 x 1, 1 x 1.
    RefPtr<Texture> texture = m_device->CreateTexture(Texture::kType2D, 8, 4, Texture::kFormatRgba, 1);
    for (u32 level = 0; level < 4; ++level) {
        ASSERT_TRUE(m_device->SetTextureData(level, Bitmap(), -1));
        EXPECT_TRUE(m_device->CopyTextureData(level, -1)) << "level " << level;
    }
    EXPECT_TRUE(m_device->CopyTextureData(1, Rect{0, 0, 2, 2}, -1));
    EXPECT_FALSE(m_device->CopyTextureData(1, Rect{0, 0, 8, 4}, -1)) << "larger than level 1";
    EXPECT_EQ(GL::glGetError(), GLConst::kNoError);
    // Level 1 as a frame buffer's colour: the copy reached all of it.
    RefPtr<FrameBuffer> frameBuffer = m_device->CreateFrameBuffer();
    m_device->BindFrameBuffer(frameBuffer.Get());
    ASSERT_TRUE(m_device->AttachTexture(0, texture.Get(), 1, -1));
    ASSERT_TRUE(m_device->CheckFrameBufferStatus());
    Bitmap out;
    ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, 4, 2, out));
    for (i32 y = 0; y < 2; ++y)
        for (i32 x = 0; x < 4; ++x)
            EXPECT_EQ(out.Row(y)[x], 0xFF00FF00u) << x << "," << y;
    // The same texture at another level is a different attachment.
    ASSERT_TRUE(m_device->AttachTexture(0, texture.Get(), 0, -1));
    EXPECT_EQ(frameBuffer->GetAttachment(0).level, 0u);
    GLint level = -1;
    GL::glGetFramebufferAttachmentParameteriv(GLConst::kFramebuffer, GLConst::kColorAttachment0,
                                              0x8CD2 /* texture level */, &level);
    EXPECT_EQ(level, 0);
    EXPECT_TRUE(frameBuffer->HasTextureAttachment(texture.Get()));
    m_device->BindFrameBuffer(nullptr);
}

TEST_F(GLDeviceTest, DefaultTexturesHoldTheirColours) {
    const u32 colours[5] = {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0xFFC0FFC0u, 0xFF404040u};
    EXPECT_EQ(m_device->GetDefaultTexture(0, 7), m_device->GetDefaultTexture(0, 2));
    EXPECT_EQ(m_device->GetDefaultTexture(3, 0), nullptr);
    ASSERT_NE(m_device->GetDefaultDepthTexture(0), nullptr);
    EXPECT_EQ(m_device->GetDefaultDepthTexture(1), nullptr);
    EXPECT_EQ(m_device->GetDefaultTexture(2, 1)->GetDepth(), 2);
    for (u32 i = 0; i < 5; ++i) {
        Bitmap out;
        ASSERT_TRUE(DrawTexture(m_device, m_device->GetDefaultTexture(0, i), out));
        EXPECT_EQ(out.Row(0)[0], colours[i]) << "2-D " << i;
        EXPECT_EQ(static_cast<GLTexture*>(m_device->GetDefaultTexture(1, i))->GetAllocatedLevels(5), 1u) << "cube " << i;
    }
}

// ---- Block formats: the driver's decode, the software path and the decoders agree ----

class AssumeFormats {
public:
    AssumeFormats(bool present) {
        for (const char* name : {"r_assume_dxt", "r_assume_rgtc"})
            static_cast<IntConfigVar*>(ConfigVar::Find(name))->SetInteger(!present, 1);
    }
    ~AssumeFormats() {
        for (const char* name : {"r_assume_dxt", "r_assume_rgtc"})
            ConfigVar::Find(name)->ResetToDefault();
    }
};

u32 s_seed = 12345;
u8 NextByte() {
    s_seed = s_seed * 1103515245u + 12345u;
    return u8(s_seed >> 16);
}

// Random blocks; the colour halves of DXT3 and DXT5 blocks keep c0 > c1, the one reading
// that the driver and these decoders share (c0 <= c1 there has a table of its own below).
void MakeBlocks(i32 format, i32 count, Array<u8>& out) {
    i32 size = (format == 5 || format == 6 || format == 8 || format == 24 || format == 25) ? 16 : 8;
    out.Resize(count * size);
    for (u8& b : out)
        b = NextByte();
    bool colourAfterAlpha = format == 5 || format == 6 || format == 24 || format == 25;
    for (i32 i = 0; colourAfterAlpha && i < count; ++i) {
        u8* c = out.Data() + i * size + 8;
        u16 c0 = u16(c[0] | c[1] << 8), c1 = u16(c[2] | c[3] << 8);
        if (c0 == c1)
            c1 = c0 ^ 1;
        if (c0 < c1) {
            u16 t = c0;
            c0 = c1;
            c1 = t;
        }
        c[0] = u8(c0), c[1] = u8(c0 >> 8), c[2] = u8(c1), c[3] = u8(c1 >> 8);
    }
}

u16 Read16(const u8* p) { return u16(p[0] | p[1] << 8); }

// Whether pixel i of a colour block takes an interpolated entry: 2 and 3 in four-colour
// mode, 2 in three-colour mode (3 is transparent black there).
bool ColourInterpolated(const u8* block, i32 i) {
    u32 index = (u32(block[4] | block[5] << 8 | block[6] << 16) | u32(block[7]) << 24) >> (2 * i) & 3;
    return Read16(block) > Read16(block + 2) ? index >= 2 : index == 2;
}

// The same for an interpolated alpha block: 2-7 with eight values, 2-5 with six.
bool AlphaInterpolated(const u8* block, i32 i) {
    u64 bits = 0;
    for (i32 k = 0; k < 6; ++k)
        bits |= u64(block[2 + k]) << (8 * k);
    u32 index = u32(bits >> (3 * i)) & 7;
    return block[0] > block[1] ? index >= 2 : index >= 2 && index <= 5;
}

// Per pixel and channel (bytes B, G, R, A, as a bitmap holds them) how far the driver's decode
// may stray from these decoders: the driver rounds interpolated entries where these
// decoders truncate, so those may be one step apart (two after the sRGB curve); endpoints
// and explicit alpha must match exactly.
Array<u8> DecodeTolerance(i32 format, const Array<u8>& blocks, i32 w, i32 h) {
    const i32 step = Texture::IsSRGBFormat(format) ? 2 : 1;
    const i32 size = (format == 5 || format == 6 || format == 8 || format == 24 || format == 25) ? 16 : 8;
    const bool colourAfterAlpha = format == 5 || format == 6 || format == 24 || format == 25;
    Array<u8> tolerance;
    tolerance.Resize(w * h * 4);
    i32 across = (w + 3) / 4;
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            const u8* block = blocks.Data() + ((y / 4) * across + x / 4) * size;
            i32 i = (y % 4) * 4 + x % 4;
            u8* t = tolerance.Data() + (y * w + x) * 4;
            t[0] = t[1] = t[2] = t[3] = 0;
            if (format == 7 || format == 8) {
                t[2] = AlphaInterpolated(block, i) ? u8(step) : 0;
                if (format == 8)
                    t[1] = AlphaInterpolated(block + 8, i) ? u8(step) : 0;
                continue;
            }
            if (ColourInterpolated(colourAfterAlpha ? block + 8 : block, i))
                t[0] = t[1] = t[2] = u8(step);
            if (format == 6 || format == 25)
                t[3] = AlphaInterpolated(block, i) ? u8(step) : 0;
        }
    }
    return tolerance;
}

// Pixels where some channel differs by more than its tolerance.
i32 CountDifferences(const Bitmap& a, const Bitmap& b, const Array<u8>& tolerance) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || tolerance.Count() != a.Width() * a.Height() * 4)
        return -1;
    i32 n = 0;
    for (i32 y = 0; y < a.Height(); ++y) {
        const u8* p = reinterpret_cast<const u8*>(a.Row(y));
        const u8* q = reinterpret_cast<const u8*>(b.Row(y));
        const u8* t = tolerance.Data() + y * a.Width() * 4;
        for (i32 x = 0; x < a.Width() * 4; x += 4) {
            for (i32 c = 0; c < 4; ++c) {
                i32 d = i32(p[x + c]) - i32(q[x + c]);
                if (d > t[x + c] || d < -t[x + c]) {
                    ++n;
                    break;
                }
            }
        }
    }
    return n;
}

bool DecodeWith(RenderDeviceGLES20* device, i32 format, const Array<u8>& blocks, i32 w, i32 h, Bitmap& out) {
    RefPtr<Texture> texture = device->CreateTexture(Texture::kType2D, w, h, format, 1);
    return texture && device->SetCompressedTextureData(0, u32(blocks.Count()), blocks.Data(), -1) &&
           DrawTexture(device, texture.Get(), out);
}

TEST_F(GLDeviceTest, BlockFormatsDecodeAsTheDriverDoes) {
    const i32 formats[] = {3, 4, 5, 6, 7, 8, 22, 23, 24, 25};
    const i32 w = 20, h = 12;  // 5 x 3 blocks
    for (i32 format : formats) {
        Array<u8> blocks;
        MakeBlocks(format, 15, blocks);
        Bitmap byDriver;
        ASSERT_TRUE(m_device->HasS3TC() && m_device->HasRGTC());
        ASSERT_TRUE(DecodeWith(m_device, format, blocks, w, h, byDriver)) << Texture::FormatName(format);

        delete m_device;
        m_device = nullptr;
        Bitmap bySoftware;
        {
            AssumeFormats none(false);
            m_device = new RenderDeviceGLES20();
            EXPECT_FALSE(m_device->HasS3TC());
            EXPECT_FALSE(m_device->HasRGTC());
            ASSERT_TRUE(DecodeWith(m_device, format, blocks, w, h, bySoftware)) << Texture::FormatName(format);
            delete m_device;
        }
        m_device = new RenderDeviceGLES20();
        const Array<u8> tolerance = DecodeTolerance(format, blocks, w, h);
        EXPECT_EQ(CountDifferences(byDriver, bySoftware, tolerance), 0) << Texture::FormatName(format);
        if (format == 6)
            SavePicture(bySoftware, "dxt5-software");

        // And the decoders straight, without GL, where no colour space is involved.
        if (!Texture::IsSRGBFormat(format)) {
            Array<u8> bgra;
            bgra.Resize(w * h * 4);
            ASSERT_TRUE(RenderDeviceGLES20::UnpackBlocks(format, blocks.Data(), u64(blocks.Count()), w, h, bgra.Data(),
                                                         nullptr));
            Bitmap direct(w, h);
            memcpy(direct.PixelData(), bgra.Data(), u64(bgra.Count()));
            EXPECT_EQ(CountDifferences(byDriver, direct, tolerance), 0) << Texture::FormatName(format);
            EXPECT_EQ(CountDifferences(bySoftware, direct, 0), 0) << Texture::FormatName(format);
        }
    }
}

// Colour halves of DXT3 and DXT5 blocks with c0 <= c1: the driver reads them in four-colour
// mode as the compression extension has it, these decoders in three-colour mode as in DXT1
// (entry 2 the mean, entry 3 black under the block's own alpha). Both readings against
// values worked out by hand; colours 0xRRGGBB by index.
TEST_F(GLDeviceTest, LowFirstEndpointInDxt3AndDxt5ReadsAsThreeColoursInSoftwareOnly) {
    const struct {
        u16 c0, c1;
        u32 ours[4];
        u32 driver[4];
    } cases[] = {
        {0x0000, 0xFFFF, {0x000000, 0xFFFFFF, 0x7F7F7F, 0x000000}, {0x000000, 0xFFFFFF, 0x555555, 0xAAAAAA}},
        {0x001F, 0xF800, {0x0000FF, 0xFF0000, 0x7F007F, 0x000000}, {0x0000FF, 0xFF0000, 0x5500AA, 0xAA0055}},
        {0x7BEF, 0x7BEF, {0x7B7D7B, 0x7B7D7B, 0x7B7D7B, 0x000000}, {0x7B7D7B, 0x7B7D7B, 0x7B7D7B, 0x7B7D7B}},
    };
    const i32 n = i32(sizeof(cases) / sizeof(cases[0]));
    const i32 w = 4 * n, h = 4;
    ASSERT_TRUE(m_device->HasS3TC()) << "the driver offers no S3TC formats";
    for (i32 format : {i32(Texture::kFormatDxt3), i32(Texture::kFormatDxt5)}) {
        // Pixel i of every block takes colour index i % 4; alpha: DXT3 nibble i (alpha 17 i),
        // DXT5 the endpoints 40 and 210 alternating, so that no alpha is interpolated.
        Array<u8> blocks;
        blocks.Resize(16 * n);
        for (i32 b = 0; b < n; ++b) {
            u8* block = blocks.Data() + 16 * b;
            if (format == Texture::kFormatDxt3) {
                for (i32 k = 0; k < 8; ++k)
                    block[k] = u8((2 * k) | (2 * k + 1) << 4);
            } else {
                block[0] = 40;
                block[1] = 210;
                u64 indices = 0;
                for (i32 i = 0; i < 16; ++i)
                    indices |= u64(i & 1) << (3 * i);
                for (i32 k = 0; k < 6; ++k)
                    block[2 + k] = u8(indices >> (8 * k));
            }
            const u8 colour[8] = {u8(cases[b].c0), u8(cases[b].c0 >> 8), u8(cases[b].c1), u8(cases[b].c1 >> 8),
                                  0xE4, 0xE4, 0xE4, 0xE4};
            memcpy(block + 8, colour, 8);
        }

        Bitmap byDriver;
        ASSERT_TRUE(DecodeWith(m_device, format, blocks, w, h, byDriver)) << Texture::FormatName(format);
        delete m_device;
        m_device = nullptr;
        Bitmap bySoftware;
        {
            AssumeFormats none(false);
            m_device = new RenderDeviceGLES20();
            ASSERT_FALSE(m_device->HasS3TC());
            ASSERT_TRUE(DecodeWith(m_device, format, blocks, w, h, bySoftware)) << Texture::FormatName(format);
            delete m_device;
        }
        m_device = new RenderDeviceGLES20();

        for (i32 b = 0; b < n; ++b) {
            for (i32 i = 0; i < 16; ++i) {
                i32 x = 4 * b + i % 4, y = i / 4;
                u32 alpha = format == Texture::kFormatDxt3 ? u32(17 * i) : (i & 1) ? 210u : 40u;
                u32 ours = alpha << 24 | cases[b].ours[i % 4];
                u32 driver = alpha << 24 | cases[b].driver[i % 4];
                EXPECT_EQ(bySoftware.Row(y)[x], ours)
                    << Texture::FormatName(format) << " case " << b << " pixel " << i << std::hex << " got "
                    << bySoftware.Row(y)[x] << " want " << ours;
                // The driver rounds its interpolated entries (indices 2 and 3 here) its own way.
                u32 got = byDriver.Row(y)[x];
                i32 tolerance = i % 4 >= 2 ? 1 : 0;
                for (i32 c = 0; c < 32; c += 8) {
                    i32 d = i32((got >> c) & 0xFF) - i32((driver >> c) & 0xFF);
                    EXPECT_LE(d < 0 ? -d : d, tolerance)
                        << Texture::FormatName(format) << " case " << b << " pixel " << i << std::hex << " got "
                        << got << " want " << driver;
                }
            }
        }
    }
}

TEST_F(GLDeviceTest, SoftwareDecodeCoversPartialBlocksAndRefusesShortData) {
    AssumeFormats none(false);
    delete m_device;
    m_device = new RenderDeviceGLES20();
    Array<u8> blocks;
    MakeBlocks(3, 4, blocks);
    RefPtr<Texture> texture = m_device->CreateTexture(Texture::kType2D, 5, 5, Texture::kFormatDxt1, 1);
    m_device->ResetStats();
    ASSERT_TRUE(m_device->SetCompressedTextureData(0, 32, blocks.Data(), -1));
    RenderStats stats;
    m_device->GetStats(stats);
    EXPECT_EQ(stats.bytesSent, 5u * 5u * 4u) << "a 5 x 5 image from 4 blocks";
    Bitmap out;
    ASSERT_TRUE(DrawTexture(m_device, texture.Get(), out));
    Array<u8> bgra;
    bgra.Resize(5 * 5 * 4);
    ASSERT_TRUE(RenderDeviceGLES20::UnpackBlocks(3, blocks.Data(), 32, 5, 5, bgra.Data(), nullptr));
    EXPECT_EQ(memcmp(out.Row(4), bgra.Data() + 4 * 5 * 4, 20), 0) << "the last row comes from the lower blocks";

    m_device->BindTexture(0, 0, texture.Get());
    EXPECT_FALSE(m_device->SetCompressedTextureData(0, 31, blocks.Data(), -1)) << "one byte short";
    EXPECT_FALSE(RenderDeviceGLES20::UnpackBlocks(3, blocks.Data(), 24, 5, 5, bgra.Data(), nullptr));
    EXPECT_FALSE(RenderDeviceGLES20::UnpackBlocks(Texture::kFormatRgba, blocks.Data(), 32, 5, 5, bgra.Data(), nullptr));
}

}  // namespace

namespace {

// Whole-level uploads by format: block formats take none, every other format gets its
// level's storage, and a bitmap goes up only where the level takes 8-bit channels.
TEST_F(GLDeviceTest, WholeLevelUploadsFollowTheFormat) {
    const Bitmap pixels = DistinctChannels(4, 4);
    for (i32 format = 0; format < Texture::kFormatCount; ++format) {
        const bool block = Texture::IsS3TCFormat(format) || Texture::IsRGTCFormat(format);
        const bool bytes = format <= Texture::kFormatRgb || format == Texture::kFormatR8 ||
                           format == Texture::kFormatRg8 || format == Texture::kFormatRgbaSrgb ||
                           format == Texture::kFormatRgbSrgb;
        RefPtr<Texture> texture = m_device->CreateTexture(Texture::kType2D, 4, 4, format, 1);
        ASSERT_TRUE(texture) << format;
        EXPECT_EQ(m_device->SetTextureData(0, Bitmap(), -1), !block) << format;
        EXPECT_EQ(m_device->SetTextureData(0, pixels, -1), !block && bytes) << format;
    }
}

}  // namespace
