#pragma once

#include "Core/Delegate.h"
#include "IO/Stream.h"

// Passes reads of an inner stream (kept alive by the owner; no reference is held) through
// a transform that rewrites the bytes in place. Writes reach the inner stream unchanged.
class TransformStream : public Stream {
public:
    using Transform = Delegate<void(u8* bytes, u32 count)>;

    TransformStream() = default;
    TransformStream(Stream* inner, const Transform& transform) : m_inner(inner), m_transform(transform) {}

    void SetInner(Stream* inner) { m_inner = inner; }
    // An empty delegate leaves the bytes as they are.
    void SetTransform(const Transform& transform) { m_transform = transform; }

    bool Read(void* buffer, u32 count, u32* done) override;
    bool Write(const void* buffer, u32 count, u32* done) override;
    // Leaves the inner stream open.
    bool Close() override { return true; }
    u32 GetFlags() const override { return m_inner ? m_inner->GetFlags() : 0; }
    bool Seek(i64 offset, u32 whence) override { return m_inner && m_inner->Seek(offset, whence); }
    i64 Tell() override { return m_inner ? m_inner->Tell() : -1; }
    bool Flush() override { return !m_inner || m_inner->Flush(); }
    bool IsAtEnd() override { return m_inner && m_inner->IsAtEnd(); }
    bool Truncate() override { return false; }
    Stream* Clone() override { return nullptr; }

private:
    Stream* m_inner = nullptr;
    Transform m_transform;
};
