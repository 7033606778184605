/*
 * Gathers small reads and writes into larger calls on an inner stream. Read serves from the
 * read-ahead between m_readIndex and m_readValid, while Write collects bytes in m_pending until
 * Flush hands them on. The inner stream's own position therefore runs ahead of m_position after a
 * read and behind it after a buffered write. Operations that depend on the inner position settle
 * this first, by flushing, dropping the read-ahead or seeking. A position of -1 means that it is
 * not tracked.
 */
#include "IO/BufferedStream.h"

#include "Core/StaticInit.h"

#include <string.h>

TS_DEFINE_POOL_AT(BufferedStream, "BufferedStream", 16, StaticInit::kBufferedStreamPool)

BufferedStream::BufferedStream(Stream* inner, i32 bufferSize) : m_bufferSize(bufferSize) { Attach(inner); }

BufferedStream::~BufferedStream() { Flush(); }

bool BufferedStream::Attach(Stream* inner) {
    m_innerFlags = 0;
    // Must come before m_inner changes, since the pending bytes belong to the previous stream.
    if (m_inner && !Flush())
        return false;
    DropReadAhead();
    m_pending = 0;
    m_inner = inner;
    m_position = -1;
    if (!inner || m_bufferSize < 1) {
        m_inner = nullptr;
        m_readBuffer.Clear();
        m_writeBuffer.Clear();
        m_readCapacity = m_writeCapacity = 0;
        return false;
    }
    m_innerFlags = inner->GetFlags();
    if (m_innerFlags & kSeekable)
        m_position = inner->Tell();
    if (m_innerFlags & kReadable) {
        m_readBuffer.Resize(m_bufferSize);
        m_readCapacity = m_bufferSize;
    } else {
        m_readBuffer.Clear();
        // A capacity of 0 makes Read and Write go straight to the inner stream, which then decides
        // the result.
        m_readCapacity = 0;
    }
    if (m_innerFlags & kWritable) {
        m_writeBuffer.Resize(m_bufferSize);
        m_writeCapacity = m_bufferSize;
    } else {
        m_writeBuffer.Clear();
        m_writeCapacity = 0;
    }
    return true;
}

bool BufferedStream::Flush() {
    if (m_pending == 0)
        return true;
    if (!m_inner)
        return false;
    u32 done = 0;
    bool ok = m_inner->Write(m_writeBuffer.Data(), u32(m_pending), &done);
    // The count reported by the inner stream is capped, so that m_pending cannot go negative.
    if (done > u32(m_pending))
        done = u32(m_pending);
    // What the inner stream took is gone from the buffer; the rest stays for a retry.
    if (done > 0 && done < u32(m_pending))
        memmove(m_writeBuffer.Data(), m_writeBuffer.Data() + done, u64(m_pending) - done);
    m_pending -= i32(done);
    return ok && m_pending == 0;
}

bool BufferedStream::Read(void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!m_inner || !Flush())
        return false;
    u8* out = static_cast<u8*>(buffer);
    bool ok = true;
    u32 copied = 0;
    if (m_readCapacity == 0) {
        ok = m_inner->Read(out, count, &copied);
    } else if (i64(m_readIndex) + count <= m_readValid) {
        if (count)
            memcpy(out, m_readBuffer.Data() + m_readIndex, count);
        m_readIndex += i32(count);
        copied = count;
    } else {
        // The request exceeds the read-ahead: its tail is used up first, then the loop fetches the
        // rest. With a capacity of 8192, 100 bytes unread and 10000 wanted, 9900 are asked for
        // directly. If 9000 arrive, the last 900 go through the buffer, and a full refill leaves
        // 7292 bytes ahead.
        copied = u32(m_readValid - m_readIndex);
        if (copied)
            memcpy(out, m_readBuffer.Data() + m_readIndex, copied);
        DropReadAhead();
        while (copied < count) {
            u32 remaining = count - copied;
            u32 got = 0;
            // Whole buffers' worth go straight to the caller.
            if (remaining >= u32(m_readCapacity)) {
                ok = m_inner->Read(out + copied, remaining, &got);
                if (got > remaining)
                    got = remaining;
                copied += got;
                // Zero bytes mark the end of the input: the loop stops with ok still true, and the
                // caller sees a short count.
                if (!ok || got == 0)
                    break;
                continue;
            }
            ok = m_inner->Read(m_readBuffer.Data(), u32(m_readCapacity), &got);
            if (!ok || got == 0)
                break;
            if (got > u32(m_readCapacity))
                got = u32(m_readCapacity);
            m_readValid = i32(got);
            u32 n = got < remaining ? got : remaining;
            memcpy(out + copied, m_readBuffer.Data(), n);
            m_readIndex = i32(n);
            copied += n;
        }
    }
    *done = copied;
    if (m_position >= 0)
        m_position += copied;
    return ok;
}

bool BufferedStream::Write(const void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!m_inner)
        return false;
    if (m_readIndex < m_readValid) {
        // The inner stream stands at the end of the read-ahead, so it is moved back over the
        // unread part. With index 20 and 50 valid bytes that is a seek by -30; without it the
        // write would land 30 bytes too far on.
        if (!m_inner->Seek(i64(m_readIndex) - m_readValid, kSeekCur))
            return false;
    }
    DropReadAhead();
    const u8* in = static_cast<const u8*>(buffer);
    bool ok = true;
    u32 taken = 0;
    if (m_writeCapacity == 0) {
        ok = m_inner->Write(in, count, &taken);
    } else if (i64(m_pending) + count <= m_writeCapacity) {
        if (count)
            memcpy(m_writeBuffer.Data() + m_pending, in, count);
        m_pending += i32(count);
        taken = count;
    } else {
        // Pending bytes go out first to keep the order, even if the new data could partly fill the
        // buffer. With 8000 of 8192 pending, a write of 500 flushes the 8000 and then leaves 500
        // pending.
        ok = Flush();
        while (ok && taken < count) {
            u32 remaining = count - taken;
            if (m_pending == 0 && remaining >= u32(m_writeCapacity)) {
                u32 accepted = 0;
                // A short direct write counts as failure, but the bytes accepted are still
                // reported and move the position.
                ok = m_inner->Write(in + taken, remaining, &accepted) && accepted == remaining;
                taken += accepted < remaining ? accepted : remaining;
                break;
            }
            u32 room = u32(m_writeCapacity - m_pending);
            u32 n = remaining < room ? remaining : room;
            memcpy(m_writeBuffer.Data() + m_pending, in + taken, n);
            m_pending += i32(n);
            taken += n;
            if (m_pending == m_writeCapacity)
                ok = Flush();
        }
    }
    *done = taken;
    if (m_position >= 0)
        m_position += taken;
    return ok;
}

bool BufferedStream::Close() {
    if (!Flush())
        return false;
    DropReadAhead();
    m_inner = nullptr;
    m_innerFlags = 0;
    m_position = -1;
    return true;
}

u32 BufferedStream::GetFlags() const { return m_inner ? (m_innerFlags | kSelfBuffered) : 0; }

bool BufferedStream::Rewind() {
    if (!m_inner || !Flush())
        return false;
    DropReadAhead();
    if (!m_inner->Rewind())
        return false;
    m_position = (m_innerFlags & kSeekable) ? 0 : -1;
    return true;
}

bool BufferedStream::SeekToEnd() {
    if (!m_inner || !Flush())
        return false;
    DropReadAhead();
    bool ok = m_inner->SeekToEnd();
    // The end's offset is not known here, so the inner stream is asked for it.
    m_position = (m_innerFlags & kSeekable) ? m_inner->Tell() : -1;
    return ok;
}

bool BufferedStream::Seek(i64 offset, u32 whence) {
    if (!m_inner)
        return false;
    if (m_pending == 0 && m_position >= 0) {
        i64 base = 0;
        if (whence == kSeekEnd) {
            base = m_inner->GetSize();
            if (base < 0)
                return false;
        } else if (whence == kSeekCur) {
            base = m_position;
        }
        i64 target;
        // Only forward targets up to the end of the read-ahead qualify. At position 100 with 30
        // bytes unread, 100 to 130 just move the index, while 99 or 131 need the inner stream. An
        // overflowing sum also takes the slow path.
        if (!__builtin_add_overflow(offset, base, &target) && target >= m_position &&
            target - m_position <= i64(m_readValid - m_readIndex)) {
            m_readIndex += i32(target - m_position);
            m_position = target;
            return true;
        }
    }
    if (!Flush())
        return false;
    DropReadAhead();
    // The inner stream may be ahead by the dropped read-ahead. Putting it back at the logical
    // position first makes a kSeekCur offset count from where the caller is.
    bool ok = m_inner->Seek(m_position, kSeekSet);
    ok = m_inner->Seek(offset, whence) && ok;
    m_position = (m_innerFlags & kSeekable) ? m_inner->Tell() : -1;
    return ok;
}

i64 BufferedStream::Tell() { return (m_innerFlags & kSeekable) ? m_position : -1; }

i64 BufferedStream::GetSize() {
    if (!m_inner || !Flush())
        return -1;
    return m_inner->GetSize();
}

bool BufferedStream::Truncate() {
    if (!m_inner || !Flush())
        return false;
    if (m_innerFlags & kSeekable) {
        // The inner stream may be past the logical position because of read-ahead, so it is moved
        // back before it truncates.
        if (!m_inner->Seek(m_position, kSeekSet))
            return false;
        DropReadAhead();
    }
    return m_inner->Truncate();
}

i32 BufferedStream::ReadChar() {
    i32 c;
    // A character pushed back comes before anything buffered.
    if (PopUnget(&c))
        return c;
    if (m_readIndex < m_readValid) {
        // This shortcut bypasses Read, so it has to advance the character count and the position
        // itself.
        ++m_charCount;
        if (m_position >= 0)
            ++m_position;
        return m_readBuffer[m_readIndex++];
    }
    return Stream::ReadChar();
}
