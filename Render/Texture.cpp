/*
 * Describes a texture as text and scales its size estimate by depth; ids outside the name tables
 * get fallback names.
 */
#include "Render/Texture.h"

namespace {
// Indexed by format id, so the order must match the Format enum; a missing last entry would be
// null.
const char* const kFormatNames[Texture::kFormatCount] = {
    "invalid", "rgba",    "rgb",   "dxt1",           "dxt1a",    "dxt3",    "dxt5",      "bc4",      "bc5",
    "depth",   "depth16", "r16f",  "rgba16f",        "r8",       "rg8",     "r32f",      "rgba32f",  "r11f_g11f_b10f",
    "rgb10_a2", "rgb9_e5", "rgba_srgb", "rgb_srgb", "dxt1_srgb", "dxt1a_srgb", "dxt3_srgb", "dxt5_srgb",
};
const char* const kTypeNames[4] = {"2d", "cube", "2d_array", "3d"};
}  // namespace

const char* Texture::FormatName(i32 format) {
    return format >= 0 && format < kFormatCount ? kFormatNames[format] : kFormatNames[0];
}

const char* Texture::TypeName(i32 type) { return type >= 0 && type < 4 ? kTypeNames[type] : ""; }

// A depth of 0 or less counts as one layer; 4096 bytes at depth 6 give 24576.
u64 Texture::GetSizeInBytes() const { return RenderResource::GetSizeInBytes() * u64(GetDepth() > 0 ? GetDepth() : 1); }

String Texture::Describe() const {
    if (m_type == kType2DArray || m_type == kType3D)
        return String::FromFormat("%d x %d x %d %s %s", GetWidth(), GetHeight(), GetDepth(), TypeName(m_type),
                                  FormatName(GetFormat()));
    return String::FromFormat("%d x %d %s %s", GetWidth(), GetHeight(), TypeName(m_type), FormatName(GetFormat()));
}
