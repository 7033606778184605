/*
 * Serves reads from a borrowed view when one is set and otherwise from the stream's own array,
 * with one position shared by reads, writes and seeks. Writes go to the own array in either case,
 * while the operations that resize or clear it refuse a view. Positions are 32-bit, so sums are
 * formed in 64 bits and checked before they are stored.
 */
#include "IO/MemoryStream.h"

#include <string.h>

MemoryStream::MemoryStream(const void* data, i32 size)
    : m_view(static_cast<const u8*>(data)), m_viewSize(size < 0 ? 0 : size) {}

MemoryStream::MemoryStream(const char* text) {
    if (text) {
        m_view = reinterpret_cast<const u8*>(text);
        m_viewSize = i32(strlen(text));
    }
}

void MemoryStream::SetBuffer(const void* data, i32 size) {
    m_view = static_cast<const u8*>(data);
    // With null data the stream is not a view, and Size then reports the emptied own array
    // whatever size was given.
    m_viewSize = size < 0 ? 0 : size;
    m_array.Resize(0);
}

u32 MemoryStream::GetFlags() const { return m_view ? 43u : 47u; }

bool MemoryStream::Read(void* buffer, u32 count, u32* done) {
    i64 available = i64(Size()) - m_position;
    i64 n = i64(count) < available ? i64(count) : available;
    // After a seek past the end the available count is negative; such a read succeeds with 0
    // bytes.
    if (n < 0)
        n = 0;
    if (n > 0) {
        memcpy(buffer, GetData() + m_position, u64(n));
        m_position += i32(n);
    }
    *done = u32(n);
    return true;
}

void MemoryStream::GrowZeroed(i32 count) {
    i32 old = m_array.Count();
    if (count <= old)
        return;
    m_array.Resize(count);
    memset(m_array.Data() + old, 0, u64(count - old));
}

bool MemoryStream::Write(const void* buffer, u32 count, u32* done) {
    i64 end = i64(m_position) + count;
    if (end > INT32_MAX) {
        *done = 0;
        return false;
    }
    i32 old = m_array.Count();
    // With 5 bytes held and the position at 8, writing 4 gives end 12: bytes 5 to 7 become zero
    // and 8 to 11 take the data. A write of 0 bytes there still extends the array to 8.
    if (end > old) {
        m_array.Resize(i32(end));
        // A write past the end leaves no stale heap bytes in the gap.
        if (m_position > old)
            memset(m_array.Data() + old, 0, u64(m_position - old));
    }
    if (count)
        memcpy(m_array.Data() + m_position, buffer, count);
    m_position = i32(end);
    *done = count;
    return true;
}

bool MemoryStream::Seek(i64 offset, u32 whence) {
    i64 base = whence == kSeekEnd ? i64(Size()) : whence == kSeekCur ? i64(m_position) : 0;
    i64 target;
    // The addition itself may overflow i64, so it is checked before the range. From position 10,
    // an offset of -15 gives -5, which is stored as 0.
    if (__builtin_add_overflow(offset, base, &target) || target > INT32_MAX || target < INT32_MIN)
        return false;
    m_position = target < 0 ? 0 : i32(target);
    return true;
}

bool MemoryStream::Truncate() {
    if (m_view)
        return false;
    // A position past the end lengthens the array with zeros instead of cutting it.
    if (m_position < m_array.Count())
        m_array.Resize(m_position);
    else
        GrowZeroed(m_position);
    return true;
}

Stream* MemoryStream::Clone() {
    MemoryStream* copy = new MemoryStream();
    copy->m_view = m_view;
    copy->m_viewSize = m_viewSize;
    copy->m_array.Assign(m_array);
    copy->m_position = m_position;
    return copy;
}

i32 MemoryStream::ReadChar() {
    i32 c;
    // A character pushed back comes first and leaves the position and the character count alone.
    if (PopUnget(&c))
        return c;
    if (m_position >= Size())
        return -1;
    ++m_charCount;
    return GetData()[m_position++];
}

bool MemoryStream::Reserve(i32 capacity) {
    if (m_view)
        return false;
    m_array.Reserve(capacity);
    return true;
}

bool MemoryStream::Resize(i32 count) {
    if (m_view)
        return false;
    if (count < 0)
        count = 0;
    if (count < m_array.Count())
        m_array.Resize(count);
    else
        GrowZeroed(count);
    if (m_position < count)
        m_position = count;
    return true;
}

bool MemoryStream::Clear() {
    if (m_view)
        return false;
    m_array.Resize(0);
    m_position = 0;
    return true;
}

bool MemoryStream::ClearAndFree() {
    if (m_view)
        return false;
    m_array.Clear();
    m_position = 0;
    return true;
}

String MemoryStream::ToString() const {
    i32 size = Size();
    if (size < 1)
        return String();
    return String::FromChars(reinterpret_cast<const char*>(GetData()), size);
}
