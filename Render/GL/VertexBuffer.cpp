/*
 * Ties existing GL buffer names to resource objects: the constructors turn usage and index type
 * ids into a GL enum and byte sizes, and destruction deletes the name.
 */
#include "Render/GL/VertexBuffer.h"

#include "Render/GL/GLFunctions.h"

namespace {
GLenum UsageEnum(u32 usage) {
    return usage == 0 ? GLConst::kStaticDraw : usage == 1 ? GLConst::kDynamicDraw : GLConst::kStreamDraw;
}
}  // namespace

VertexBuffer::VertexBuffer(u32 name, const VertexFormat& format, i32 capacity, u32 usage)
    : RenderResource("vertex buffer"),
      m_name(name),
      m_capacity(capacity),
      m_stride(i32(format.GetStride())),
      m_usage(UsageEnum(usage)),
      m_format(format) {}

VertexBuffer::~VertexBuffer() {
    ReleaseResource();
    ReleaseGpuObject();
}

void VertexBuffer::ReleaseGpuObject() {
    if (m_name != 0)
        GL::glDeleteBuffers(1, &m_name);
    // Zero marks the name as gone, so a later call, such as the destructor's, deletes nothing.
    m_name = 0;
}

IndexBuffer::IndexBuffer(u32 name, i32 capacity, u32 indexType, u32 usage)
    : RenderResource("index buffer"),
      m_name(name),
      m_capacity(capacity),
      m_indexSize(i32(indexType * 2 + 2)),
      m_usage(UsageEnum(usage)) {}

IndexBuffer::~IndexBuffer() {
    ReleaseResource();
    ReleaseGpuObject();
}

void IndexBuffer::ReleaseGpuObject() {
    if (m_name != 0)
        GL::glDeleteBuffers(1, &m_name);
    m_name = 0;
}
