/*
 * Serves reads from a window of another stream. Seek only records the new position; the next Read
 * moves the inner stream there and then advances the position by the bytes that arrived.
 */
#include "IO/RangeStream.h"

RangeStream::RangeStream(Stream* inner, i64 start, i64 length, bool own)
    : m_inner(inner), m_start(start < 0 ? 0 : start), m_length(length < 0 ? 0 : length), m_owned(own) {}

RangeStream::~RangeStream() {
    if (m_owned && m_inner)
        delete m_inner;
}

bool RangeStream::Read(void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!m_inner)
        return false;
    i64 left = m_length - m_position;
    if (left <= 0 || count == 0)
        return true;
    if (!m_inPlace || !m_owned) {
        if (!m_inner->Seek(m_start + m_position, kSeekSet))
            return false;
        m_inPlace = true;
    }
    // With a length of 10 and a position of 8, a request for 5 bytes is cut to 2.
    u32 n = i64(count) < left ? count : u32(left);
    bool ok = m_inner->Read(buffer, n, done);
    if (*done > n)
        *done = n;
    m_position += *done;
    // After a failed read the inner position is unknown, so the next read seeks again.
    if (!ok)
        m_inPlace = false;
    return ok;
}

bool RangeStream::Seek(i64 offset, u32 whence) {
    if (!m_inner)
        return false;
    i64 base = whence == kSeekEnd ? m_length : whence == kSeekCur ? m_position : 0;
    i64 target;
    if (__builtin_add_overflow(base, offset, &target))
        return false;
    target = target < 0 ? 0 : target > m_length ? m_length : target;
    if (target != m_position)
        m_inPlace = false;
    m_position = target;
    return true;
}
