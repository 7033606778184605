#pragma once

#include "Core/HashMap.h"
#include "Core/String.h"
#include "Core/Types.h"

// How one vertex attribute lies in a vertex: type id, component count (0 = absent) and
// byte offset. Type ids: 0 byte, 1 unsigned byte, 2 short, 3 unsigned short, 4 float,
// 5-8 the four integer types normalised.
struct VertexAttribute {
    static constexpr u32 kTypeByte = 0;
    static constexpr u32 kTypeUnsignedByte = 1;
    static constexpr u32 kTypeShort = 2;
    static constexpr u32 kTypeUnsignedShort = 3;
    static constexpr u32 kTypeFloat = 4;
    static constexpr u32 kTypeByteNormalized = 5;
    static constexpr u32 kTypeUnsignedByteNormalized = 6;
    static constexpr u32 kTypeShortNormalized = 7;
    static constexpr u32 kTypeUnsignedShortNormalized = 8;

    u32 type = kTypeFloat;
    u32 components = 0;
    u32 offset = 0;

    void SetFormat(u32 t, u32 count, u32 byteOffset) {
        type = t;
        components = count;
        offset = byteOffset;
    }
    void InitFormat() { SetFormat(kTypeFloat, 0, 0); }
    bool IsValid() const { return components > 0; }
};

// The layout of one vertex: attributes by name, in insertion order, and the stride. A
// vertex buffer keeps its own copy; before a draw the device matches the program's
// attribute names against it.
class VertexFormat {
public:
    explicit VertexFormat(u32 stride = 0) : m_stride(stride) {}

    u32 GetStride() const { return m_stride; }
    void SetStride(u32 stride) { m_stride = stride; }

    // The named attribute, or an attribute with 0 components when there is none.
    const VertexAttribute& Find(const String& name) const;
    // The named attribute, added as {float, 0, 0} when absent.
    VertexAttribute& FindOrAdd(const String& name);

    i32 GetAttributeCount() const { return m_attributes.Count(); }
    const String& GetAttributeName(i32 i) const { return m_attributes.KeyAt(i); }
    const VertexAttribute& GetAttribute(i32 i) const { return m_attributes.ValueAt(i); }

private:
    HashMap<String, VertexAttribute> m_attributes;
    u32 m_stride;
};
