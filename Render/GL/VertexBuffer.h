#pragma once

#include "Core/Types.h"
#include "Render/RenderResource.h"
#include "Render/VertexFormat.h"

class RenderDeviceGLES20;

// GL buffer objects made by the render device: a vertex buffer with its copy of the
// vertex format and an index buffer of 16- or 32-bit indices. Capacities count elements;
// a buffer has storage from its creation on. Usage ids: 0 static, 1 dynamic, other stream.
class VertexBuffer : public RenderResource {
public:
    VertexBuffer(u32 name, const VertexFormat& format, i32 capacity, u32 usage);
    ~VertexBuffer() override;
    void ReleaseGpuObject() override;

    u32 GetName() const { return m_name; }
    i32 GetCapacity() const { return m_capacity; }
    i32 GetStride() const { return m_stride; }
    const VertexFormat& GetFormat() const { return m_format; }

private:
    friend class RenderDeviceGLES20;

    u32 m_name;
    i32 m_capacity;
    i32 m_stride;
    u32 m_usage;  // GL enum
    VertexFormat m_format;
    bool m_allocated = false;
};

class IndexBuffer : public RenderResource {
public:
    // Index type 0: 16-bit, 1: 32-bit.
    IndexBuffer(u32 name, i32 capacity, u32 indexType, u32 usage);
    ~IndexBuffer() override;
    void ReleaseGpuObject() override;

    u32 GetName() const { return m_name; }
    i32 GetCapacity() const { return m_capacity; }
    i32 GetIndexSize() const { return m_indexSize; }

private:
    friend class RenderDeviceGLES20;

    u32 m_name;
    i32 m_capacity;
    i32 m_indexSize;
    u32 m_usage;  // GL enum
    bool m_allocated = false;
};
