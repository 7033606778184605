#pragma once

#include "Core/String.h"
#include "Core/Types.h"
#include "Render/RenderResource.h"

// A texture resource (kind "texture"): its type, its format id and the anisotropy state
// that the device keeps on it. The device's implementation adds the GL side.
//
// Format ids (name as Describe prints it): 0 "invalid", 1 "rgba", 2 "rgb", 3 "dxt1",
// 4 "dxt1a", 5 "dxt3", 6 "dxt5", 7 "bc4", 8 "bc5", 9 "depth", 10 "depth16", 11 "r16f",
// 12 "rgba16f", 13 "r8", 14 "rg8", 15 "r32f", 16 "rgba32f", 17 "r11f_g11f_b10f",
// 18 "rgb10_a2", 19 "rgb9_e5", 20 "rgba_srgb", 21 "rgb_srgb", 22-25 the sRGB forms of 3-6.
class Texture : public RenderResource {
public:
    enum Type : i32 { kType2D = 0, kTypeCube = 1, kType2DArray = 2, kType3D = 3 };
    enum Format : i32 {
        kFormatInvalid = 0,
        kFormatRgba = 1,
        kFormatRgb = 2,
        kFormatDxt1 = 3,
        kFormatDxt1a = 4,
        kFormatDxt3 = 5,
        kFormatDxt5 = 6,
        kFormatBc4 = 7,
        kFormatBc5 = 8,
        kFormatDepth = 9,
        kFormatDepth16 = 10,
        kFormatR16f = 11,
        kFormatRgba16f = 12,
        kFormatR8 = 13,
        kFormatRg8 = 14,
        kFormatR32f = 15,
        kFormatRgba32f = 16,
        kFormatR11fG11fB10f = 17,
        kFormatRgb10A2 = 18,
        kFormatRgb9E5 = 19,
        kFormatRgbaSrgb = 20,
        kFormatRgbSrgb = 21,
        kFormatDxt1Srgb = 22,
        kFormatDxt1aSrgb = 23,
        kFormatDxt3Srgb = 24,
        kFormatDxt5Srgb = 25,
        kFormatCount = 26,
    };

    explicit Texture(i32 type) : RenderResource("texture"), m_type(type) {}

    // The estimate of one layer (set at creation) times the depth.
    u64 GetSizeInBytes() const override;
    // "%d x %d %s %s" (width, height, type, format); with "%d x" the depth too for array
    // and 3-D textures.
    String Describe() const override;

    virtual i32 GetWidth() const = 0;
    virtual i32 GetHeight() const = 0;
    virtual i32 GetDepth() const = 0;
    virtual i32 GetFormat() const = 0;

    i32 GetType() const { return m_type; }
    // 0 = no limit of its own.
    void SetMaxAnisotropy(f32 limit) { m_maxAnisotropy = limit; }
    f32 GetMaxAnisotropy() const { return m_maxAnisotropy; }
    u32 GetAnisotropyStamp() const { return m_anisotropyStamp; }
    void SetAnisotropyStamp(u32 stamp) { m_anisotropyStamp = stamp; }
    bool IsAnisotropySet() const { return m_anisotropySet; }
    void MarkAnisotropySet() { m_anisotropySet = true; }

    // "invalid" for ids outside the table.
    static const char* FormatName(i32 format);
    // Empty for types outside 0-3.
    static const char* TypeName(i32 type);
    static bool IsS3TCFormat(i32 format) { return (format >= 3 && format <= 6) || (format >= 22 && format <= 25); }
    static bool IsSRGBFormat(i32 format) { return format >= 20 && format <= 25; }
    static bool IsRGTCFormat(i32 format) { return format == 7 || format == 8; }
    static i32 ToSRGBFormat(i32 format) { return format >= 1 && format <= 6 ? format + 19 : format; }

private:
    i32 m_type;
    u32 m_anisotropyStamp = 0;
    f32 m_maxAnisotropy = 0.0f;
    bool m_anisotropySet = false;
};
