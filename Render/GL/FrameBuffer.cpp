/*
 * Keeps three things in step: the attachment records, the references they hold, and the attachment
 * points of the GL frame buffer. SetRecord and ClearRecord change a record and go through
 * AttachInGL, which issues the attach and detach calls; ApplyColorMask uses it too, to switch
 * colour points while their records stay as they are. Those calls name no frame buffer, so they
 * act on the one bound at that moment, and this object has to be bound first. ReleaseGpuObject
 * instead drops the references and deletes the GL name, with no detaching.
 */
#include "Render/GL/FrameBuffer.h"

#include "Render/GL/GLFunctions.h"
#include "Render/GL/GLTexture.h"

using namespace GL;

namespace {

GLenum TextureTarget(const GLTexture* texture, i32 face) {
    if (face < 0)
        return GLConst::kTexture2D;
    // The six cube face targets have consecutive values, so face 2 gives 0x8515 + 2 = 0x8517. A
    // negative face has already gone to the plain 2D target.
    if (face < 6)
        return GLConst::kTextureCubeMapPositiveX + GLenum(face);
    return texture && texture->GetType() == Texture::kType3D ? GLConst::kTexture3D : GLConst::kTexture2DArray;
}

}  // namespace

// ============================================================================
// RenderBuffer
// ============================================================================

RenderBuffer::~RenderBuffer() {
    ReleaseResource();
    ReleaseGpuObject();
}

void RenderBuffer::ReleaseGpuObject() {
    if (m_name != 0)
        glDeleteRenderbuffers(1, &m_name);
    // Zero marks the object as gone, so the destructor's call after an earlier explicit release
    // deletes nothing.
    m_name = 0;
}

// ============================================================================
// FrameBuffer
// ============================================================================

FrameBuffer::~FrameBuffer() {
    ReleaseResource();
    ReleaseGpuObject();
}

void FrameBuffer::ReleaseGpuObject() {
    for (Attachment& record : m_attachments) {
        if (record.resource)
            record.resource->Release();
        record = Attachment();
    }
    m_colorMask = 0;
    if (m_name != 0)
        glDeleteFramebuffers(1, &m_name);
    m_name = 0;
}

Texture* FrameBuffer::GetTextureAttachment(u32 point) const {
    if (point >= kPointCount || m_attachments[point].kind != kTexture)
        return nullptr;
    return static_cast<Texture*>(m_attachments[point].resource);
}

RenderBuffer* FrameBuffer::GetRenderBufferAttachment(u32 point) const {
    if (point >= kPointCount || m_attachments[point].kind != kRenderBuffer)
        return nullptr;
    return static_cast<RenderBuffer*>(m_attachments[point].resource);
}

u32 FrameBuffer::UpdateColorMask() {
    u32 mask = 0;
    for (u32 i = 0; i < 4; ++i) {
        // Depth and stencil stay out of the mask: with colour points 0 and 2 filled it is 1 | 4 =
        // 5, whatever points 4 and 5 hold.
        if (m_attachments[i].kind != kEmpty)
            mask |= 1u << i;
    }
    m_colorMask = mask;
    return mask;
}

bool FrameBuffer::HasTextureAttachment(const Texture* texture) const {
    if (!texture)
        return false;
    for (const Attachment& record : m_attachments) {
        if (record.kind == kTexture && record.resource == texture)
            return true;
    }
    return false;
}

void FrameBuffer::AttachInGL(u32 point, const Attachment& record, bool attach) const {
    GLenum glPoint = point < 4 ? GLConst::kColorAttachment0 + point
                     : point == kPointDepth ? GLConst::kDepthAttachment
                                            : GLConst::kStencilAttachment;
    if (record.kind == kTexture) {
        const GLTexture* texture = static_cast<const GLTexture*>(record.resource);
        glFramebufferTexture2D(GLConst::kFramebuffer, glPoint, TextureTarget(texture, record.face),
                               attach ? texture->GetName() : 0, attach ? GLint(record.level) : 0);
    } else if (record.kind == kRenderBuffer) {
        const RenderBuffer* buffer = static_cast<const RenderBuffer*>(record.resource);
        // A packed buffer takes the depth and stencil points in one call, whichever point its
        // record sits at, and detaching it empties both.
        if (buffer->GetFormat() == RenderBuffer::kFormatDepthStencil)
            glPoint = GLConst::kDepthStencilAttachment;
        glFramebufferRenderbuffer(GLConst::kFramebuffer, glPoint, GLConst::kRenderbuffer,
                                  attach ? buffer->GetName() : 0);
    }
}

void FrameBuffer::ClearRecord(u32 point) {
    Attachment& record = m_attachments[point];
    if (record.kind != kEmpty) {
        // Detaching comes before the record is emptied, because AttachInGL reads the kind and face
        // from it, and before Release, which may end the resource's life.
        AttachInGL(point, record, false);
        if (record.resource)
            record.resource->Release();
        record = Attachment();
    }
    UpdateColorMask();
}

void FrameBuffer::SetRecord(u32 point, RenderResource* resource, u8 kind, i32 face, u32 level) {
    Attachment& record = m_attachments[point];
    resource->AddRef();
    record.resource = resource;
    record.kind = kind;
    record.face = face;
    record.level = level;
    AttachInGL(point, record, true);
    UpdateColorMask();
}

void FrameBuffer::ApplyColorMask(u32 mask) {
    mask &= 15;
    if (mask == m_appliedColorMask)
        return;
    // The applied mask starts with all bits set, as if every point were attached. A first call
    // with 5 therefore differs in bits 1 and 3, and only those points are detached, if filled.
    u32 changed = mask ^ m_appliedColorMask;
    for (u32 i = 0; i < 4; ++i) {
        if ((changed & (1u << i)) && m_attachments[i].kind != kEmpty)
            AttachInGL(i, m_attachments[i], (mask & (1u << i)) != 0);
    }
    m_appliedColorMask = mask;
}
