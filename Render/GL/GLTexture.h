#pragma once

#include "Core/Types.h"
#include "Render/Texture.h"

class RenderDeviceGLES20;

// The GL side of a texture: its name, size, GL internal format and the mip levels that
// have storage (one mask for the non-cube target and one per cube face; bit n = level n).
class GLTexture : public Texture {
public:
    GLTexture(i32 type, u32 name) : Texture(type), m_name(name) {}
    ~GLTexture() override;
    void ReleaseGpuObject() override;

    i32 GetWidth() const override { return m_width; }
    i32 GetHeight() const override { return m_height; }
    i32 GetDepth() const override { return m_depth; }
    i32 GetFormat() const override { return m_format; }

    u32 GetName() const { return m_name; }
    // The mask of a face (below 0 or 6 and above: the non-cube target).
    u32 GetAllocatedLevels(i32 face) const { return m_levels[MaskIndex(face)]; }

private:
    friend class RenderDeviceGLES20;

    static i32 MaskIndex(i32 face) { return face >= 0 && face < 6 ? face + 1 : 0; }

    u32 m_name;
    i32 m_width = 0;
    i32 m_height = 0;
    i32 m_depth = 1;
    u32 m_internalFormat = 0;
    i32 m_format = 0;
    u32 m_levels[7] = {};
};
