/*
 * Most methods here act on whatever texture is bound to the active unit, so a caller creates or
 * binds first, then uploads or sets sampler state. The device keeps its own record of the bindings
 * (m_units, m_activeUnit, m_unitMask) to skip redundant GL calls, and each texture keeps bit masks
 * of the levels that already have storage. Uploads allocate a level on first use and then fill it
 * through sub-image calls. Block data that the device cannot sample is decoded to BGRA and sent
 * through the raw-region path. Upload failures are found by emptying GL's error queue beforehand
 * and reading it afterwards.
 */
#include "Core/Log.h"
#include "Core/ParallelFor.h"
#include "Core/Profiler.h"
#include "Core/TempStorage.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/BlockFormat.h"
#include "Render/GL/FrameBuffer.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/GLTexture.h"
#include "Render/GL/RenderDeviceGLES20.h"

// The device's textures: creation, binding to units, uploads (bitmap, raw region,
// compressed blocks and their software decode), copies, sampler settings, frame-buffer
// attachment and the default textures.

using namespace GL;

namespace {

// One row of the format table: what GL is told for a texture format and how much memory a pixel
// takes.
struct FormatRow {
    GLenum internalFormat;
    // Bits per pixel, used for the size estimate in CreateTexture.
    u32 bits;
    // 0 plain; 1 S3TC and 2 RGTC: the bits hold only when the device has the compression.
    u32 block;
    // Pixel format and type of whole-level uploads; 0: the pixels go as B, G, R, A bytes
    // and the level's storage is allocated in the internal format's own terms.
    GLenum pixelFormat;
    GLenum pixelType;
};

// Indexed by the texture's format id, so the row order must follow the ids. Other functions test
// the same ids as bare numbers: 12 is rgba16f, 14 is rg8, 19 is rgb9_e5, and 3 to 8 and 22 to 25
// are the block formats. Inserting a row in the middle would break those tests as well.
const FormatRow kFormats[Texture::kFormatCount] = {
    {GLConst::kRgba, 32, 0, 0, 0},                                                        // invalid
    {GLConst::kRgba, 32, 0, 0, 0},                                                        // rgba
    {GLConst::kRgb, 24, 0, 0, 0},                                                         // rgb
    {GLConst::kCompressedRgbDxt1, 4, 1, 0, 0},                                            // dxt1
    {GLConst::kCompressedRgbaDxt1, 4, 1, 0, 0},                                           // dxt1a
    {GLConst::kCompressedRgbaDxt3, 8, 1, 0, 0},                                           // dxt3
    {GLConst::kCompressedRgbaDxt5, 8, 1, 0, 0},                                           // dxt5
    {GLConst::kCompressedRedRgtc1, 4, 2, 0, 0},                                           // bc4
    {GLConst::kCompressedRgRgtc2, 8, 2, 0, 0},                                            // bc5
    {GLConst::kDepthComponent24, 32, 0, GLConst::kDepthComponent, GLConst::kFloat},       // depth
    {GLConst::kDepthComponent16, 16, 0, GLConst::kDepthComponent, GLConst::kFloat},       // depth16
    {GLConst::kR16F, 16, 0, GLConst::kRed, GLConst::kFloat},                              // r16f
    {GLConst::kRgba16F, 64, 0, GLConst::kRgba, GLConst::kFloat},                          // rgba16f
    {GLConst::kR8, 8, 0, GLConst::kRed, GLConst::kUnsignedByte},                          // r8
    {GLConst::kRg8, 16, 0, GLConst::kRg, GLConst::kUnsignedByte},                         // rg8
    {GLConst::kR32F, 32, 0, GLConst::kRed, GLConst::kFloat},                              // r32f
    {GLConst::kRgba32F, 128, 0, GLConst::kRgba, GLConst::kFloat},                         // rgba32f
    {GLConst::kR11FG11FB10F, 32, 0, GLConst::kRgb, GLConst::kFloat},                      // r11f_g11f_b10f
    {GLConst::kRgb10A2, 32, 0, GLConst::kRgba, GLConst::kUnsignedInt2101010Rev},          // rgb10_a2
    {GLConst::kRgb9E5, 32, 0, GLConst::kRgb, GLConst::kUnsignedInt5999Rev},               // rgb9_e5
    {GLConst::kSrgb8Alpha8, 32, 0, GLConst::kBgra, GLConst::kUnsignedByte},               // rgba_srgb
    {GLConst::kSrgb8, 24, 0, GLConst::kBgra, GLConst::kUnsignedByte},                     // rgb_srgb
    {GLConst::kCompressedSrgbDxt1, 4, 1, 0, 0},                                           // dxt1_srgb
    {GLConst::kCompressedSrgbAlphaDxt1, 4, 1, 0, 0},                                      // dxt1a_srgb
    {GLConst::kCompressedSrgbAlphaDxt3, 8, 1, 0, 0},                                      // dxt3_srgb
    {GLConst::kCompressedSrgbAlphaDxt5, 8, 1, 0, 0},                                      // dxt5_srgb
};

// An id outside the table falls back to row 0, plain 32-bit RGBA. Id 1 takes that row too, which
// holds the same values as its own.
const FormatRow& RowOf(i32 format) {
    return format >= 2 && format < Texture::kFormatCount ? kFormats[format] : kFormats[0];
}

// Indexed by texture type: 0 is 2-D, 1 cube, 2 array, 3 volume. CreateTexture and BindTexture
// reject types above 3 before one can be used as an index.
const GLenum kTypeTargets[4] = {GLConst::kTexture2D, GLConst::kTextureCubeMap, GLConst::kTexture2DArray,
                                GLConst::kTexture3D};

// Indexed by the minFilter argument of SetTextureFilter, which handles values of 5 and up itself.
const GLenum kMinFilters[5] = {GLConst::kNearest, GLConst::kLinear, GLConst::kNearestMipmapNearest,
                               GLConst::kLinearMipmapNearest, GLConst::kNearestMipmapLinear};

// One colour for each set of default textures: black, white, mid grey, pale green and dark grey,
// all opaque. The pixels are uploaded as B, G, R, A bytes, so on a little-endian machine the top
// byte is alpha.
const u32 kDefaultColors[5] = {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0xFFC0FFC0u, 0xFF404040u};

// The target a face argument names on a texture.
GLenum FaceTarget(const Texture* texture, i32 face) {
    // The face argument carries three meanings: negative for a plain 2-D texture, 0 to 5 for a
    // cube face, and 6 or more for layer (face - 6) of an array or 3-D texture.
    if (face < 0)
        return GLConst::kTexture2D;
    // GL numbers the six cube face targets consecutively from positive X, so the face can simply
    // be added.
    if (face < 6)
        return GLConst::kTextureCubeMapPositiveX + GLenum(face);
    return texture->GetType() == Texture::kType3D ? GLConst::kTexture3D : GLConst::kTexture2DArray;
}

// Whether the face argument names a target of this texture: the 2-D target for a 2-D
// texture, a cube face for a cube, a layer within the depth for array and 3-D textures.
bool FaceFits(const Texture* texture, i32 face) {
    switch (texture->GetType()) {
    case Texture::kType2D:
        return face < 0;
    case Texture::kTypeCube:
        return face >= 0 && face < 6;
    default:
        return face >= 6 && face - 6 < texture->GetDepth();
    }
}

// (width >> level, height >> level) with a lone 0 taken as 1; false when both reach 0, or
// when the face does not fit the texture (GL would act on another texture bound there).
bool LevelSize(const Texture* texture, u32 level, i32 face, i32* w, i32* h) {
    // The limit on the level keeps both the size shifts here and the callers' 1u << level within
    // 32 bits.
    if (level > 30 || !FaceFits(texture, face))
        return false;
    *w = texture->GetWidth() >> level;
    *h = texture->GetHeight() >> level;
    // For a 256 x 16 texture, level 5 gives 8 x 0, which becomes 8 x 1. Level 8 gives 1 x 0, which
    // becomes 1 x 1, the last level. Level 9 gives 0 x 0 and is refused.
    if (*w == 0 && *h == 0)
        return false;
    if (*w == 0)
        *w = 1;
    if (*h == 0)
        *h = 1;
    return true;
}

// GL keeps an error flag until it is read, so flags left by earlier calls would be blamed on the
// next upload. The cap of 16 ends the loop even if glGetError goes on reporting an error.
void DrainErrors() {
    for (i32 i = 0; i < 16 && glGetError() != GLConst::kNoError; ++i) {
    }
}

// Reading the flag also clears it, so ask once per group of calls, and call DrainErrors before the
// group if the answer is to concern that group alone.
bool NoError() { return glGetError() == GLConst::kNoError; }

// Bytes in one 4 x 4 block: 16 for the formats with 8 bits per pixel, 8 for those with 4. Ids that
// are not block formats also give 8, so UnpackBlocks rejects them before it asks.
i32 BlockBytes(i32 format) { return format == 5 || format == 6 || format == 8 || format == 24 || format == 25 ? 16 : 8; }

// Rows of the bitmap one after the other, row 0 first: the pixels themselves when they
// lie so, otherwise a copy in temp storage (*copy is set and must be freed).
const void* PackedRows(const Bitmap& bitmap, void** copy) {
    *copy = nullptr;
    i32 w = bitmap.Width();
    i32 h = bitmap.Height();
    bool contiguous = true;
    // The pointer test catches both padded rows and rows stored in another order. It stops at the
    // first row out of place, and a bitmap without rows counts as contiguous.
    for (i32 row = 0; contiguous && row < h; ++row)
        contiguous = bitmap.Row(row) == bitmap.PixelData() + i64(row) * w;
    if (contiguous)
        return bitmap.PixelData();
    // Bitmap pixels take 4 bytes each. The sizes are computed in 64 bits so that a large bitmap
    // cannot overflow the product.
    u64 rowBytes = u64(w) * 4;
    u8* packed = static_cast<u8*>(TempAlloc(rowBytes * u64(h), 16));
    for (i32 row = 0; row < h; ++row)
        memcpy(packed + rowBytes * u64(row), bitmap.Row(row), rowBytes);
    *copy = packed;
    return packed;
}

}  // namespace

// ============================================================================
// Creation, units and binding
// ============================================================================

Texture* RenderDeviceGLES20::CreateTexture(i32 type, i32 width, i32 height, i32 format, i32 depth) {
    // Returns a texture without level storage, left bound to unit 0 with that unit active, so an
    // upload can follow directly. Whatever was bound there before is displaced, and a caller that
    // needs it must put it back. Arguments out of range give nullptr before anything is created.
    PROFILE_SCOPE(2, "RenderDeviceGLES20::CreateTexture");
    if (type < 0 || type > 3 || width < 1 || width > 16384 || height < 1 || height > 16384 || depth < 1 ||
        depth > 256)
        return nullptr;
    GLTexture* texture = new GLTexture(type, 0);
    m_registry->Add(texture);
    DrainErrors();
    glGenTextures(1, &texture->m_name);
    texture->m_width = width;
    texture->m_height = height;
    // 2-D and cube textures have a depth of 1 whatever the caller passed. For the other types this
    // depth is the layer count that FaceFits checks and the uploads allocate.
    texture->m_depth = type == Texture::kType2D || type == Texture::kTypeCube ? 1 : depth;
    texture->m_format = format;
    const FormatRow& row = RowOf(format);
    texture->m_internalFormat = row.internalFormat;
    u32 bits = row.bits;
    // Without the compression, SetCompressedTextureData stores decoded 4-byte pixels, so the
    // estimate has to count 32 bits.
    if ((row.block == 1 && !m_hasS3TC) || (row.block == 2 && !m_hasRGTC))
        bits = 32;
    // The factor 1.34 covers the mip chain (1 + 1/4 + 1/16 and so on is about 1.333) and 0.125
    // turns bits into bytes. A 256 x 256 rgba texture gives 262144 * 1.34, or 351272 bytes after
    // truncation. The leading f64 makes the whole product floating point, so large sizes do not
    // overflow.
    f64 estimate = f64(type == Texture::kTypeCube ? 6 : 1) * bits * height * width * 1.34 * 0.125;
    texture->SetSizeInBytes(u64(estimate));
    if (texture->m_name == 0) {
        // Taking a reference and dropping it sends the object through its ordinary release path
        // instead of deleting it directly.
        texture->AddRef();
        texture->Release();
        return nullptr;
    }
    // The first bind also fixes the name's target in GL: a name first bound as a cube map cannot
    // later be bound as a 2-D texture.
    BindTexture(u32(type), 0, texture);
    // Rows are uploaded tightly packed. With GL's default alignment of 4, an rg8 row 3 pixels wide
    // (6 bytes) would be read as if it were padded to 8.
    glPixelStorei(GLConst::kUnpackAlignment, 1);
    if (!NoError()) {
        texture->AddRef();
        texture->Release();
        return nullptr;
    }
    return texture;
}

// The texture that the upload, copy and sampler methods work on, or null when the active unit is
// empty; those methods then return false.
GLTexture* RenderDeviceGLES20::ActiveTexture() const { return static_cast<GLTexture*>(m_units[m_activeUnit]); }

Texture* RenderDeviceGLES20::GetTexture(u32 unit) { return unit < kUnitCount ? m_units[unit] : nullptr; }

// Compares against the device's own record to save a GL call. A glActiveTexture call made
// elsewhere would leave that record wrong and send later uploads to another unit.
bool RenderDeviceGLES20::SetActiveTextureUnit(u32 unit) {
    if (unit == m_activeUnit)
        return true;
    if (unit >= kUnitCount)
        return false;
    glActiveTexture(GLConst::kTexture0 + unit);
    m_activeUnit = unit;
    return true;
}

// Binds a texture, or clears the unit's target when texture is null. The type must match the
// texture's own, since it selects the GL target. When the texture is already in place and its
// stamp is current, nothing happens and the active unit stays as it was, so code that goes on to
// use ActiveTexture has to select the unit itself.
bool RenderDeviceGLES20::BindTexture(u32 type, u32 unit, Texture* texture) {
    if (unit >= kUnitCount || type > 3)
        return false;
    bool stampChanged = false;
    // A stamp that differs from the device's means the texture has not been bound under the
    // current anisotropy setting. It is updated at once, so the refresh happens on one bind and
    // not on the following ones.
    if (texture && texture->GetAnisotropyStamp() != m_anisotropyStamp) {
        stampChanged = true;
        texture->SetAnisotropyStamp(m_anisotropyStamp);
    }
    if (!stampChanged && m_units[unit] == texture)
        return true;
    // The unit must be active before glBindTexture, which acts on the active unit, and before
    // SetTextureAnisotropy below, which finds its texture through it.
    SetActiveTextureUnit(unit);
    m_units[unit] = texture;
    glBindTexture(kTypeTargets[type], texture ? static_cast<GLTexture*>(texture)->GetName() : 0);
    // The mask has a bit set for each occupied unit, which lets UnbindTextures skip the empty
    // ones.
    if (texture)
        m_unitMask |= 1u << unit;
    else
        m_unitMask &= ~(1u << unit);
    // Only a texture whose anisotropy was set before is refreshed. stampChanged implies a non-null
    // texture, so the dereference needs no further test.
    if (stampChanged && texture->IsAnisotropySet())
        SetTextureAnisotropy(m_defaultAnisotropy);
    return true;
}

bool RenderDeviceGLES20::UnbindTexture(u32 unit) {
    if (unit >= kUnitCount)
        return false;
    Texture* bound = m_units[unit];
    if (!bound)
        return true;
    // The type comes from the bound texture because GL holds a separate binding for each target,
    // and the right one has to be cleared.
    return BindTexture(u32(bound->GetType()), unit, nullptr);
}

bool RenderDeviceGLES20::UnbindTextures(u32 mask) {
    // With mask 1011 and units 0 and 2 occupied (0101), only unit 0 remains to be unbound.
    u32 units = mask & m_unitMask;
    for (u32 unit = 0; unit < kUnitCount; ++unit) {
        if ((units & (1u << unit)) && !UnbindTexture(unit))
            return false;
    }
    return true;
}

// ============================================================================
// Uploads
// ============================================================================

bool RenderDeviceGLES20::UploadLevel(GLTexture* texture, u32 level, i32 face, u32 internalFormat, u32 format,
                                     u32 type, i32 x, i32 y, i32 w, i32 h, const void* pixels, i32 levelW,
                                     i32 levelH) {
    // Shared by the bitmap and raw-region uploads. It allocates the level if its bit is not yet
    // set, then writes the w x h region at (x, y) if there are pixels. Null pixels therefore mean
    // storage only. levelW and levelH are the size of the whole level, which allocation needs even
    // when the region is smaller.
    ++m_textureWrites;
    GLenum target = FaceTarget(texture, face);
    bool layered = face >= 6;
    u32 bit = 1u << level;
    u32& levels = texture->m_levels[GLTexture::MaskIndex(face)];
    DrainErrors();
    if (!(levels & bit)) {
        if (layered) {
            // The 3-D entry points are pointers that can be null; layered uploads then fail while
            // 2-D and cube uploads still work.
            if (!glTexImage3D)
                return false;
            // One call allocates the level for all m_depth layers; the sub-image call below then
            // writes a single one.
            glTexImage3D(target, GLint(level), GLint(texture->m_internalFormat), levelW, levelH, texture->m_depth, 0,
                         format, type, nullptr);
        } else {
            glTexImage2D(target, GLint(level), GLint(internalFormat), levelW, levelH, 0, format, type, nullptr);
        }
        if (!NoError())
            return false;
        // Set only once GL has accepted the allocation, so after a failure the next upload tries
        // to allocate again.
        levels |= bit;
    }
    if (pixels) {
        if (layered) {
            if (!glTexSubImage3D)
                return false;
            glTexSubImage3D(target, GLint(level), x, y, face - 6, w, h, 1, format, type, pixels);
        } else {
            glTexSubImage2D(target, GLint(level), x, y, w, h, format, type, pixels);
        }
    }
    return NoError();
}

// Fills a whole level of the active texture from a bitmap. An empty bitmap allocates the level
// without writing it; any other must have exactly the level's size.
bool RenderDeviceGLES20::SetTextureData(u32 level, const Bitmap& bitmap, i32 face) {
    PROFILE_SCOPE(2, "RenderDeviceGLES20::SetTextureData");
    GLTexture* texture = ActiveTexture();
    i32 w, h;
    if (!texture || !LevelSize(texture, level, face, &w, &h))
        return false;
    if (!bitmap.IsEmpty() && (bitmap.Width() != w || bitmap.Height() != h))
        return false;
    i32 id = texture->m_format;
    // Block formats take their data through SetCompressedTextureData.
    if (Texture::IsS3TCFormat(id) || Texture::IsRGTCFormat(id))
        return false;
    m_stats.bytesSent += u64(w) * u64(h) * 4;
    // Pixel format and type for the level's storage and for the pixels (the format table).
    const FormatRow& row = RowOf(id);
    GLenum format = row.pixelFormat ? row.pixelFormat : GLConst::kBgra;
    GLenum type = row.pixelFormat ? row.pixelType : GLConst::kUnsignedByte;
    // For an rgba texture the storage is allocated as RGBA while the pixels are sent as BGRA. For
    // a row that has its own pixel format, such as rg8, both use that one.
    GLenum allocationFormat = row.pixelFormat ? row.pixelFormat : texture->m_internalFormat;
    if (allocationFormat == 0)
        allocationFormat = format;
    u32 internalFormat = texture->m_internalFormat;
    // Allocation goes first and on its own because its format can differ from that of the pixels.
    // The second UploadLevel call finds the level's bit set and goes straight to the sub-image
    // write.
    if (!UploadLevel(texture, level, face, internalFormat, allocationFormat, type, 0, 0, w, h, nullptr, w, h))
        return false;
    if (bitmap.IsEmpty())
        return true;
    // A bitmap holds 8-bit pixels only: such a level gets its storage and nothing else.
    if (type != GLConst::kUnsignedByte)
        return false;
    void* copy;
    const void* pixels = PackedRows(bitmap, &copy);
    bool ok = UploadLevel(texture, level, face, internalFormat, format, type, 0, 0, w, h, pixels, w, h);
    // The copy can go now: GL has read client memory by the time the sub-image call returns.
    TempFree(copy);
    return ok;
}

bool RenderDeviceGLES20::SetTextureSubData(u32 level, const Rect& region, const void* data, i32 face) {
    return SetTextureSubData(level, region, data, 0, face);
}

// The pitch is the distance between source rows in pixels, not bytes; 0 means that the rows
// already lie close together. Null data, like an empty region, only makes sure the level exists.
bool RenderDeviceGLES20::SetTextureSubData(u32 level, const Rect& region, const void* data, u32 pitch, i32 face) {
    PROFILE_SCOPE(2, "RenderDeviceGLES20::SetTextureSubData");
    GLTexture* texture = ActiveTexture();
    i32 w, h;
    if (!texture || !LevelSize(texture, level, face, &w, &h))
        return false;
    // The sums are made in 64 bits so that a large offset plus a large size cannot wrap round and
    // pass the test.
    if (region.x < 0 || region.y < 0 || region.w < 0 || region.h < 0 || i64(region.x) + region.w > w ||
        i64(region.y) + region.h > h)
        return false;
    i32 id = texture->m_format;
    // Must agree with the format and type chosen below: 8 bytes for four half floats, 2 for rg8,
    // and 4 for BGRA bytes or the packed shared-exponent format.
    u32 bytesPerPixel = id == 12 ? 8 : id == 14 ? 2 : 4;
    const void* pixels = data;
    void* staging = nullptr;
    // Spaced rows are gathered into a tight block, the only layout UploadLevel handles. A 4 x 2
    // region of rgba16f with pitch 10 copies 32 bytes from every 80, into 64 bytes of staging.
    if (data && pitch != 0 && region.w > 0 && region.h > 0) {
        u64 rowBytes = u64(region.w) * bytesPerPixel;
        u64 sourceRow = u64(pitch) * bytesPerPixel;
        staging = TempAlloc(rowBytes * u64(region.h), 16);
        for (i32 row = 0; row < region.h; ++row)
            memcpy(static_cast<u8*>(staging) + rowBytes * u64(row), static_cast<const u8*>(data) + sourceRow * u64(row),
                   rowBytes);
        pixels = staging;
    }
    m_stats.bytesSent += u64(bytesPerPixel) * u64(region.w) * u64(region.h);
    GLenum format = GLConst::kBgra;
    GLenum type = GLConst::kUnsignedByte;
    if (id == 19) {
        format = GLConst::kRgb;
        type = GLConst::kUnsignedInt5999Rev;
    } else if (id == 14) {
        format = GLConst::kRg;
    } else if (id == 12) {
        format = GLConst::kRgba;
        type = GLConst::kHalfFloat;
    }
    GLenum internalFormat = texture->m_internalFormat;
    // Block textures hold plain pixels when the device lacks their compression. The sRGB ones keep
    // an sRGB internal format so that sampling still converts them to linear.
    if (Texture::IsS3TCFormat(id) && !m_hasS3TC)
        internalFormat = Texture::IsSRGBFormat(id) ? GLConst::kSrgb8Alpha8 : GLConst::kRgba;
    if (Texture::IsRGTCFormat(id) && !m_hasRGTC)
        internalFormat = GLConst::kRgba;
    // An empty region only makes sure the level has storage.
    bool ok = UploadLevel(texture, level, face, internalFormat, format, type, region.x, region.y, region.w, region.h,
                          region.w > 0 && region.h > 0 ? pixels : nullptr, w, h);
    TempFree(staging);
    return ok;
}

// Decodes a level's blocks into w x h tightly packed BGRA pixels, on the calling thread when loop
// is null. It returns false, with nothing written, for a format that is not a block format, null
// pointers, an empty size or too little data.
bool RenderDeviceGLES20::UnpackBlocks(i32 format, const void* blocks, u64 size, i32 w, i32 h, u8* bgra,
                                      ParallelFor* loop) {
    using Decoder = void (*)(const u8*, u8*);
    Decoder decode;
    switch (format) {
    case 3:
    case 4:
    case 22:
    case 23:
        decode = &BlockFormat::DecodeBlockDXT1;
        break;
    case 5:
    case 24:
        decode = &BlockFormat::DecodeBlockDXT3;
        break;
    case 6:
    case 25:
        decode = &BlockFormat::DecodeBlockDXT5;
        break;
    case 7:
        decode = &BlockFormat::DecodeBlockATI1;
        break;
    case 8:
        decode = &BlockFormat::DecodeBlockATI2;
        break;
    default:
        return false;
    }
    if (!blocks || !bgra || w < 1 || h < 1)
        return false;
    // Partial blocks at the right and bottom edges are stored whole, hence the rounding up. A 10 x
    // 6 level has 3 blocks across and 2 down, so DXT1 needs at least 6 * 8 = 48 bytes.
    i32 across = (w + 3) / 4;
    i32 down = (h + 3) / 4;
    u64 blockBytes = u64(BlockBytes(format));
    if (size < u64(across) * u64(down) * blockBytes)
        return false;
    // The formats without alpha decode index 3 of a three-colour block as opaque black.
    bool opaque = format == 3 || format == 22;
    const u8* source = static_cast<const u8*>(blocks);
    // Each block covers its own rectangle of the output, so ranges can run on different threads
    // without locking. The decoded pixels live on the stack of each range for the same reason.
    auto decodeRange = [=](i32 begin, i32 end, i32) {
        PROFILE_SCOPE(3, "Unpack DXT");
        u8 pixels[64];
        for (i32 b = begin; b < end; ++b) {
            decode(source + u64(b) * blockBytes, pixels);
            // In a 10 x 6 level, block 5 has bx = (5 % 3) * 4 = 8 and by = (5 / 3) * 4 = 4. Only
            // columns 8 and 9 of rows 4 and 5 lie inside, and the loop conditions drop the rest of
            // the block.
            i32 bx = (b % across) * 4;
            i32 by = (b / across) * 4;
            for (i32 py = 0; py < 4 && by + py < h; ++py) {
                u8* out = bgra + (u64(by + py) * u64(w) + u64(bx)) * 4;
                for (i32 px = 0; px < 4 && bx + px < w; ++px) {
                    const u8* p = pixels + (py * 4 + px) * 4;
                    // Bytes 0 and 2 change places, turning the decoder's order into the BGRA that
                    // SetTextureSubData uploads.
                    out[4 * px + 0] = p[2];
                    out[4 * px + 1] = p[1];
                    out[4 * px + 2] = p[0];
                    out[4 * px + 3] = opaque ? 255 : p[3];
                }
            }
        }
    };
    i32 count = across * down;
    // SetCompressedTextureData uploads and frees the output right after this function returns, so
    // all ranges have to be finished by then.
    if (loop)
        loop->RunRanges(ParallelFor::RangeCallback(decodeRange), count, -64);
    else
        decodeRange(0, count, 0);
    return true;
}

// Takes one face or layer of a level as blocks, size being its byte count. Null blocks only
// allocate the level.
bool RenderDeviceGLES20::SetCompressedTextureData(u32 level, u32 size, const void* blocks, i32 face) {
    PROFILE_SCOPE(2, "RenderDeviceGLES20::SetCompressedTextureData");
    ++m_textureWrites;
    GLTexture* texture = ActiveTexture();
    i32 w, h;
    if (!texture || !LevelSize(texture, level, face, &w, &h))
        return false;
    i32 id = texture->m_format;
    // The device cannot sample this format, so the level is decoded and uploaded as plain pixels.
    // If UnpackBlocks fails, the upload is skipped, and the staging memory is freed either way.
    if ((Texture::IsS3TCFormat(id) && !m_hasS3TC) || (Texture::IsRGTCFormat(id) && !m_hasRGTC)) {
        Rect whole{0, 0, w, h};
        if (!blocks)
            return SetTextureSubData(level, whole, nullptr, face);
        u8* staging = static_cast<u8*>(TempAlloc(u64(w) * u64(h) * 4, 16));
        bool ok = UnpackBlocks(id, blocks, size, w, h, staging, ParallelFor::Global()) &&
                  SetTextureSubData(level, whole, staging, face);
        TempFree(staging);
        return ok;
    }
    GLenum target = FaceTarget(texture, face);
    bool layered = face >= 6;
    u32 bit = 1u << level;
    // The same masks that UploadLevel uses, so a level allocated by either path is not allocated
    // again by the other.
    u32& levels = texture->m_levels[GLTexture::MaskIndex(face)];
    DrainErrors();
    if (!(levels & bit)) {
        if (layered) {
            if (!glCompressedTexImage3D)
                return false;
            // Storage for every layer: the data size of one layer times the depth.
            glCompressedTexImage3D(target, GLint(level), texture->m_internalFormat, w, h, texture->m_depth, 0,
                                   GLsizei(u64(size) * u64(texture->m_depth)), nullptr);
        } else {
            glCompressedTexImage2D(target, GLint(level), texture->m_internalFormat, w, h, 0, GLsizei(size), nullptr);
        }
        if (!NoError())
            return false;
        levels |= bit;
    }
    if (blocks) {
        m_stats.bytesSent += size;
        if (layered) {
            if (!glCompressedTexSubImage3D)
                return false;
            glCompressedTexSubImage3D(target, GLint(level), 0, 0, face - 6, w, h, 1, texture->m_internalFormat,
                                      GLsizei(size), blocks);
        } else {
            glCompressedTexSubImage2D(target, GLint(level), 0, 0, w, h, texture->m_internalFormat, GLsizei(size),
                                      blocks);
        }
    }
    return NoError();
}

bool RenderDeviceGLES20::CopyTextureData(u32 level, i32 face) {
    GLTexture* texture = ActiveTexture();
    i32 w, h;
    if (!texture || !LevelSize(texture, level, face, &w, &h))
        return false;
    return CopyTextureData(level, Rect{0, 0, w, h}, face);
}

// Copies from the current read frame buffer into the active texture, with the region's corner
// serving as both source and destination position. No storage is allocated here: the level must
// already exist, or GL raises an error and the result is false.
bool RenderDeviceGLES20::CopyTextureData(u32 level, const Rect& region, i32 face) {
    PROFILE_SCOPE(2, "RenderDeviceGLES20::CopyTextureData");
    ++m_textureWrites;
    GLTexture* texture = ActiveTexture();
    i32 w, h;
    if (!texture || !LevelSize(texture, level, face, &w, &h))
        return false;
    DrainErrors();
    glCopyTexSubImage2D(FaceTarget(texture, face), GLint(level), region.x, region.y, region.x, region.y, region.w,
                        region.h);
    return NoError();
}

// ============================================================================
// Sampler settings
// ============================================================================

bool RenderDeviceGLES20::GenerateMipmap() {
    // GL builds the smaller levels from the base level, which must be uploaded first. The level
    // masks are left alone, so a later upload to a generated level whose bit is not set allocates
    // it again before writing. True means only that a texture was bound; GL errors are not read.
    ++m_textureWrites;
    GLTexture* texture = ActiveTexture();
    if (!texture)
        return false;
    glGenerateMipmap(kTypeTargets[texture->GetType()]);
    return true;
}

// The setting belongs to the texture object, not to the unit, so it lasts through later binds. A
// minFilter of 5 or more selects trilinear filtering; magnification has no mipmap variants.
bool RenderDeviceGLES20::SetTextureFilter(bool linear, u32 minFilter) {
    GLTexture* texture = ActiveTexture();
    if (!texture)
        return false;
    GLenum target = kTypeTargets[texture->GetType()];
    glTexParameteri(target, GLConst::kTextureMagFilter, GLint(linear ? GLConst::kLinear : GLConst::kNearest));
    glTexParameteri(target, GLConst::kTextureMinFilter,
                    GLint(minFilter < 5 ? kMinFilters[minFilter] : GLConst::kLinearMipmapLinear));
    return true;
}

// True clamps to the edge and false repeats, separately for S and T. The R axis of a 3-D texture
// is not touched.
bool RenderDeviceGLES20::SetTextureWrap(bool clampS, bool clampT) {
    GLTexture* texture = ActiveTexture();
    if (!texture)
        return false;
    GLenum target = kTypeTargets[texture->GetType()];
    glTexParameteri(target, GLConst::kTextureWrapS, GLint(clampS ? GLConst::kClampToEdge : GLConst::kRepeat));
    glTexParameteri(target, GLConst::kTextureWrapT, GLint(clampT ? GLConst::kClampToEdge : GLConst::kRepeat));
    return true;
}

// With comparison on, sampling a depth texture returns the result of a test against a reference
// value, as shadow samplers expect; off returns the stored depth.
bool RenderDeviceGLES20::SetTextureCompare(bool on) {
    GLTexture* texture = ActiveTexture();
    if (!texture)
        return false;
    glTexParameteri(kTypeTargets[texture->GetType()], GLConst::kTextureCompareMode,
                    GLint(on ? GLConst::kCompareRefToTexture : GLConst::kNone));
    return true;
}

bool RenderDeviceGLES20::SetTextureAnisotropy(f32 anisotropy) {
    GLTexture* texture = ActiveTexture();
    if (!texture)
        return false;
    // A negative value asks for the device default, and the texture's own maximum applies after
    // that. With a default of 16 and a maximum of 4, passing -1 sets 4. A maximum of 0 or less
    // means no cap.
    if (anisotropy < 0.0f)
        anisotropy = m_defaultAnisotropy;
    if (texture->GetMaxAnisotropy() > 0.0f && anisotropy > texture->GetMaxAnisotropy())
        anisotropy = texture->GetMaxAnisotropy();
    // The mark makes BindTexture apply the device default again when the anisotropy stamp has
    // changed.
    texture->MarkAnisotropySet();
    glTexParameterf(kTypeTargets[texture->GetType()], GLConst::kTextureMaxAnisotropy, anisotropy);
    return true;
}

f32 RenderDeviceGLES20::GetMaxAnisotropy() {
    // Starts at 1, meaning no anisotropy, because a failed query leaves the variable untouched
    // when the extension is absent.
    GLfloat value = 1.0f;
    glGetFloatv(GLConst::kMaxTextureMaxAnisotropy, &value);
    return value < 1.0f ? 1.0f : value;
}

// ============================================================================
// Frame-buffer attachment
// ============================================================================

bool RenderDeviceGLES20::AttachTexture(i32 attachment, Texture* texture, u32 level, i32 face) {
    // Attaches a level and face of a texture to the current frame buffer, or detaches the point
    // when texture is null. Repeating the attachment already on record returns early without
    // touching GL.
    ++m_textureWrites;
    if (!m_frameBuffer || attachment < 0 || attachment >= i32(FrameBuffer::kPointCount))
        return false;
    u32 point = u32(attachment);
    if (!texture)
        return DetachAttachment(point);
    const FrameBuffer::Attachment& record = m_frameBuffer->GetAttachment(point);
    if (record.kind == FrameBuffer::kTexture && record.resource == texture && record.face == face &&
        record.level == level)
        return true;
    // Read before the record is cleared, so that replacing one colour texture with another
    // compares equal and leaves the draw buffers alone.
    u32 colorMask = m_frameBuffer->GetColorMask();
    m_frameBuffer->ClearRecord(point);
    // Comes after ClearRecord, so the result reports only errors raised while setting the new
    // attachment and updating the draw buffers.
    DrainErrors();
    m_frameBuffer->SetRecord(point, texture, FrameBuffer::kTexture, face, level);
    if (m_frameBuffer->GetColorMask() != colorMask)
        UpdateDrawBuffers();
    return NoError();
}

// ============================================================================
// Default textures
// ============================================================================

void RenderDeviceGLES20::CreateDefaultTextures() {
    // CreateTexture binds each new texture to unit 0 and makes that unit active, which is why the
    // SetTextureData calls below reach the right one. The earlier binding is saved here and
    // restored at the end, but unit 0 remains the active one.
    Texture* previous = m_units[0];
    Bitmap pixel(1, 1);
    for (i32 i = 0; i < 5; ++i) {
        pixel.PixelData()[0] = kDefaultColors[i];
        m_defaultCube[i] = CreateTexture(Texture::kTypeCube, 1, 1, Texture::kFormatRgba, 1);
        if (m_defaultCube[i]) {
            // A cube map is usable only when all six faces have storage of the same size and
            // format.
            for (i32 face = 0; face < 6; ++face)
                SetTextureData(0, pixel, face);
        }
        m_default2D[i] = CreateTexture(Texture::kType2D, 1, 1, Texture::kFormatRgba, 1);
        if (m_default2D[i])
            SetTextureData(0, pixel, -1);
        m_defaultArray[i] = CreateTexture(Texture::kType2DArray, 1, 1, Texture::kFormatRgba, 2);
        if (m_defaultArray[i]) {
            // Faces 6 and 7 are layers 0 and 1 of the two-layer array: the first gets the set's
            // colour, the second the pixel of a fresh bitmap.
            SetTextureData(0, pixel, 6);
            Bitmap black(1, 1);
            SetTextureData(0, black, 7);
        }
    }
    m_defaultDepth = CreateTexture(Texture::kType2D, 1, 1, Texture::kFormatDepth16, 1);
    if (m_defaultDepth) {
        SetTextureFilter(false, 0);
        // The empty bitmap allocates the level without writing a depth value; a bitmap with pixels
        // would be refused for this float upload type.
        SetTextureData(0, Bitmap(), -1);
    }
    // The type has to come from the previous texture so that the right target is bound. If the
    // unit was empty, type 0 clears the 2-D target, where the depth texture was just bound.
    BindTexture(previous ? u32(previous->GetType()) : 0, 0, previous);
}

// Drops the device's own references; a texture still referenced elsewhere lives on.
// GetDefaultTexture and GetDefaultDepthTexture return null from then on.
void RenderDeviceGLES20::ReleaseDefaultTextures() {
    m_defaultDepth.Reset();
    for (RefPtr<Texture>& t : m_defaultArray)
        t.Reset();
    for (RefPtr<Texture>& t : m_defaultCube)
        t.Reset();
    for (RefPtr<Texture>& t : m_default2D)
        t.Reset();
}

Texture* RenderDeviceGLES20::GetDefaultTexture(u32 type, u32 index) {
    // Keeps the low three bits and folds them onto the five sets: 0 to 4 stay, 5, 6 and 7 become
    // 0, 1 and 2, and 12 becomes 4. No index can run past the arrays.
    u32 i = (index & 7) % 5;
    switch (type) {
    case 0:
        return m_default2D[i].Get();
    case 1:
        return m_defaultCube[i].Get();
    case 2:
        return m_defaultArray[i].Get();
    // There is no default 3-D texture, so type 3 gives null. The other types can give null too, if
    // creation failed.
    default:
        return nullptr;
    }
}

// Kind 0 is the only one with a texture; other values give null.
Texture* RenderDeviceGLES20::GetDefaultDepthTexture(i32 kind) { return kind == 0 ? m_defaultDepth.Get() : nullptr; }
