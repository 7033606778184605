#pragma once

#include "Core/String.h"
#include "IO/Stream.h"

// A stream over bytes in memory: either a read-only view of a buffer somebody else owns
// (kept valid by them while the stream reads it), or an own growable byte array that
// keeps up to 64 bytes inside the object. Seeking past the end is allowed; a write there
// fills the gap with zeros.
class MemoryStream : public Stream {
public:
    static constexpr i32 kInlineBytes = 64;

    // An empty own array.
    MemoryStream() = default;
    // A view of size bytes.
    MemoryStream(const void* data, i32 size);
    // A view of the text without its terminator; a null text gives an empty own array.
    explicit MemoryStream(const char* text);

    static MemoryStream FromBuffer(const void* data, i32 size) { return MemoryStream(data, size); }
    static MemoryStream FromCString(const char* text) { return MemoryStream(text); }

    // Becomes a view of data (for good); the own array is emptied, the position kept.
    void SetBuffer(const void* data, i32 size);

    bool Read(void* buffer, u32 count, u32* done) override;
    // Always into the own array, also on a view (whose reads never look at it).
    bool Write(const void* buffer, u32 count, u32* done) override;
    // 43 for a view, 47 for an own array.
    u32 GetFlags() const override;
    // False when the target does not fit 32 bits; a negative target is 0.
    bool Seek(i64 offset, u32 whence) override;
    i64 Tell() override { return m_position; }
    i64 GetSize() override { return Size(); }
    // False on a view; the own array ends at the position.
    bool Truncate() override;
    // A new heap stream with the same view, a copy of the own array and the same position.
    Stream* Clone() override;
    i32 ReadChar() override;

    bool IsView() const { return m_view != nullptr; }
    i32 Size() const { return m_view ? m_viewSize : m_array.Count(); }
    i32 Position() const { return m_position; }
    // The view or the own array's bytes.
    const u8* GetData() const { return m_view ? m_view : m_array.Data(); }
    u8* GetData() { return m_view ? const_cast<u8*>(m_view) : m_array.Data(); }
    Array<u8>& GetArray() { return m_array; }
    const Array<u8>& GetArray() const { return m_array; }

    // Own-array operations; each returns false and does nothing on a view.
    bool Reserve(i32 capacity);
    // New bytes are zero; the position becomes max(position, count).
    bool Resize(i32 count);
    // Count and position 0, storage kept.
    bool Clear();
    // Storage released, position 0.
    bool ClearAndFree();

    // The bytes as a String (empty when there are none).
    String ToString() const;

private:
    // Grows the own array to count, zero-filling the new bytes.
    void GrowZeroed(i32 count);

    const u8* m_view = nullptr;
    StackArray<u8, kInlineBytes> m_array;
    i32 m_position = 0;
    i32 m_viewSize = 0;
};
