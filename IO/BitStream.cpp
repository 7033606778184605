/*
 * Moves bit fields between callers and a byte stream. Reads pull bytes from the read-ahead into
 * m_bits, where the next bit is the lowest, and Refill tops the read-ahead up from the stream.
 * Writes collect a partial byte in m_pendingByte, and WriteRaw passes finished bytes on and counts
 * them. A writer has to end with Flush, Detach or Finish, or its last partial byte stays behind.
 */
#include "IO/BitStream.h"

#include <string.h>

#include "Core/Wipe.h"

// Drops held and pending bits unwritten. Equal cursor and end mean an empty read-ahead, so the
// first read goes to the stream.
void BitStream::Init(Stream* stream) {
    m_byteCount = 0;
    m_buffer.Resize(kBufferSize);
    m_cursor = m_buffer.Data();
    m_readEnd = m_buffer.Data();
    m_stream = stream;
    m_bits = 0;
    m_bitCount = 0;
    m_pendingByte = 0;
    m_pendingCount = 0;
}

bool BitStream::SetStream(Stream* stream) {
    if (m_stream) {
        if (m_pendingCount) {
            u8 byte = u8(m_pendingByte);
            if (!WriteRaw(&byte, 1))
                return false;
        }
        if (!m_stream->Flush())
            return false;
    }
    Init(stream);
    return true;
}

bool BitStream::Detach(bool force) {
    if (!m_stream)
        return true;
    bool ok = Align();
    // The flush comes first in the expression so that it runs even when Align failed.
    ok = m_stream->Flush() && ok;
    if (!ok && !force)
        return false;
    m_stream = nullptr;
    return true;
}

bool BitStream::Refill() {
    // The buffer is shorter than this after Finish, until Init sizes it again.
    if (!m_stream || m_buffer.Count() < kBufferSize)
        return false;
    u8* base = m_buffer.Data();
    // With 5 unread bytes, those move to the front and up to 8187 new ones follow. The result is
    // the stream's own, so callers compare the cursor with the end to see whether bytes came.
    u32 keep = u32(m_readEnd - m_cursor);
    if (keep && m_cursor != base)
        memmove(base, m_cursor, keep);
    u32 got = 0;
    bool ok = true;
    if (keep < u32(kBufferSize))
        ok = m_stream->Read(base + keep, kBufferSize - keep, &got);
    if (got > kBufferSize - keep)
        got = kBufferSize - keep;
    m_cursor = base;
    m_readEnd = base + keep + got;
    return ok;
}

bool BitStream::Fill(u32 n) {
    while (m_bitCount < n) {
        // A stream may deliver less than asked before its end: read until it gives nothing.
        if (m_cursor == m_readEnd && (!Refill() || m_cursor == m_readEnd))
            return false;
        // The new byte goes above the bits held: with 3 held it fills bits 3 to 10 and the count
        // becomes 11.
        m_bits |= u64(*m_cursor++) << m_bitCount;
        m_bitCount += 8;
    }
    return true;
}

bool BitStream::PeekByte(u8* value) {
    if (m_bitCount >= 8) {
        *value = u8(m_bits);
        return true;
    }
    if (m_cursor == m_readEnd && !Refill())
        return false;
    if (m_cursor == m_readEnd)
        return false;
    *value = *m_cursor;
    return true;
}

bool BitStream::ReadBits32(u32* value, u32 n) {
    if (n == 0) {
        *value = 0;
        return true;
    }
    // ReadBits cannot take 32 bits at once, so n = 32 is read as 24 low bits and then 8 high ones.
    // If the second part fails, the first is already consumed.
    u32 first = n < 24 ? n : 24;
    u32 low = 0;
    if (!ReadBits(&low, first))
        return false;
    u32 high = 0;
    if (n > first && !ReadBits(&high, n - first))
        return false;
    *value = low | (high << first);
    return true;
}

bool BitStream::ReadBytes(void* buffer, u32 n) {
    u8* out = static_cast<u8*>(buffer);
    for (u32 i = 0; i < n; ++i) {
        u32 v;
        if (!ReadBits(&v, 8))
            return false;
        out[i] = u8(v);
    }
    return true;
}

bool BitStream::WriteRaw(const void* data, u32 n) {
    if (!m_stream)
        return false;
    u32 done = 0;
    bool ok = m_stream->Write(data, n, &done);
    if (done > n)
        done = n;
    // Bytes the stream took count even when the write as a whole fails.
    m_byteCount += done;
    return ok && done == n;
}

bool BitStream::WriteBits(u32 value, u32 n) {
    if (n == 0)
        return true;
    if (n < 32)
        value &= (1u << n) - 1;
    // On a byte boundary whole bytes skip the accumulator: n = 13 writes one byte here and leaves
    // 5 bits for below.
    if (n >= 8 && m_pendingCount == 0) {
        u32 bytes = n >> 3;
        u8 out[4];
        for (u32 i = 0; i < bytes; ++i)
            out[i] = u8(value >> (8 * i));
        if (!WriteRaw(out, bytes))
            return false;
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for four bytes.
        value = bytes == 4 ? 0 : value >> (8 * bytes);
        n &= 7;
    }
    // At most 7 pending and 32 new bits meet here, 39 in all, which needs the 64-bit type.
    u64 acc = m_pendingByte | (u64(value) << m_pendingCount);
    u32 count = m_pendingCount + n;
    u8 out[4];
    u32 k = 0;
    bool ok = true;
    while (count >= 8) {
        out[k++] = u8(acc);
        acc >>= 8;
        count -= 8;
        if (k == 4) {
            ok = WriteRaw(out, 4) && ok;
            k = 0;
        }
    }
    if (k)
        ok = WriteRaw(out, k) && ok;
    m_pendingByte = u32(acc);
    m_pendingCount = count;
    return ok;
}

bool BitStream::WriteBytes(const void* buffer, u32 n) {
    if (n == 0)
        return true;
    if (m_pendingCount == 0)
        return WriteRaw(buffer, n);
    const u8* in = static_cast<const u8*>(buffer);
    for (u32 i = 0; i < n; ++i) {
        if (!WriteBits(in[i], 8))
            return false;
    }
    return true;
}

bool BitStream::Align() {
    // Bytes enter m_bits whole, so the count modulo 8 is what remains of the current byte: of 13
    // bits, 5 go and 8 stay.
    u32 drop = m_bitCount & 7;
    m_bits >>= drop;
    m_bitCount -= drop;
    if (m_pendingCount == 0)
        return true;
    u8 byte = u8(m_pendingByte);
    m_pendingByte = 0;
    m_pendingCount = 0;
    return WriteRaw(&byte, 1);
}

bool BitStream::Flush() {
    bool ok = true;
    if (m_pendingCount) {
        u8 byte = u8(m_pendingByte);
        m_pendingByte = 0;
        m_pendingCount = 0;
        ok = WriteRaw(&byte, 1);
    }
    if (!m_stream)
        return false;
    return m_stream->Flush() && ok;
}

void BitStream::Finish() {
    Flush();
    m_buffer.Clear();
    m_cursor = nullptr;
    m_readEnd = nullptr;
}

// Covers the read side only; a pending partial byte of a writer is kept.
void BitStream::WipeBuffer() {
    if (m_buffer.Count() > 0)
        WipeMemory(m_buffer.Data(), u64(m_buffer.Count()));
    m_bits = 0;
    m_bitCount = 0;
    m_cursor = m_buffer.Data();
    m_readEnd = m_buffer.Data();
}

// Pending bits are discarded, not written, and the byte count runs on.
bool BitStream::Rewind() {
    m_bits = 0;
    m_bitCount = 0;
    m_pendingByte = 0;
    m_pendingCount = 0;
    m_cursor = m_buffer.Data();
    m_readEnd = m_buffer.Data();
    return m_stream && m_stream->Rewind();
}
