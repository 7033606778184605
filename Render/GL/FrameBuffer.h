#pragma once

#include "Core/Types.h"
#include "Render/RenderResource.h"

class RenderDeviceGLES20;
class Texture;

// A render buffer: a GL render-buffer object whose format is also the attachment point
// it takes: 4 depth, 5 stencil, 6 packed depth and stencil (both points), any other
// value colour.
class RenderBuffer : public RenderResource {
public:
    static constexpr i32 kFormatDepth = 4;
    static constexpr i32 kFormatStencil = 5;
    static constexpr i32 kFormatDepthStencil = 6;

    RenderBuffer(u32 name, i32 format) : RenderResource("render buffer"), m_name(name), m_format(format) {}
    ~RenderBuffer() override;
    void ReleaseGpuObject() override;

    u32 GetName() const { return m_name; }
    i32 GetFormat() const { return m_format; }

private:
    friend class RenderDeviceGLES20;

    u32 m_name;
    i32 m_format;
};

// A GL frame buffer with six attachment records (points 0-3 colour, 4 depth, 5 stencil).
// A record holds a reference to what is attached there, so an attachment lives at least
// as long as it stays attached.
class FrameBuffer : public RenderResource {
public:
    static constexpr u32 kPointCount = 6;
    static constexpr u32 kPointDepth = 4;
    static constexpr u32 kPointStencil = 5;
    enum AttachmentKind : u8 { kEmpty = 0, kTexture = 1, kRenderBuffer = 2 };

    struct Attachment {
        RenderResource* resource = nullptr;
        u8 kind = kEmpty;
        i32 face = -1;
        u32 level = 0;
    };

    explicit FrameBuffer(u32 name) : RenderResource("frame buffer"), m_name(name) {}
    ~FrameBuffer() override;
    void ReleaseGpuObject() override;

    // Null unless the record at the point holds that kind.
    virtual Texture* GetTextureAttachment(u32 point) const;
    virtual RenderBuffer* GetRenderBufferAttachment(u32 point) const;
    virtual void MarkComplete() { m_complete = true; }
    // Bit i set when colour point i is not empty.
    virtual u32 UpdateColorMask();

    bool HasTextureAttachment(const Texture* texture) const;
    // Attaches name 0 at each colour point whose bit is cleared, and the recorded object
    // again where a bit is set (points that hold nothing are left alone).
    void ApplyColorMask(u32 mask);

    u32 GetName() const { return m_name; }
    u32 GetColorMask() const { return m_colorMask; }
    bool IsComplete() const { return m_complete; }
    const Attachment& GetAttachment(u32 point) const { return m_attachments[point]; }

private:
    friend class RenderDeviceGLES20;

    // Detaches the record in GL (a texture by name 0 on its face's target, a render buffer
    // by name 0), empties it and updates the colour mask.
    void ClearRecord(u32 point);
    void SetRecord(u32 point, RenderResource* resource, u8 kind, i32 face, u32 level);
    void AttachInGL(u32 point, const Attachment& record, bool attach) const;

    Attachment m_attachments[kPointCount];
    u32 m_name;
    u32 m_colorMask = 0;
    u32 m_appliedColorMask = ~0u;
    bool m_complete = false;
};
