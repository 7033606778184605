#pragma once

#include "Core/Array.h"
#include "Core/Types.h"
#include "IO/Stream.h"

// Bit fields over a Stream in Deflate order: least significant bit first, packed from the
// low end of each byte. One type serves both directions; a user reads or writes, never
// both. The inner stream is not owned and no reference is taken.
//
// Reading: up to kBufferSize bytes are read ahead into the buffer; after a read the bit
// count is below 8 unless a decoder refilled whole bytes itself (it gives them back with
// ReturnBytes). Writing: fewer than 8 bits are ever pending; every whole byte has been
// handed to the inner stream, which is expected to buffer.
class BitStream {
public:
    static constexpr i32 kBufferSize = 8192;

    BitStream() { Init(nullptr); }
    explicit BitStream(Stream* stream) { Init(stream); }
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    void Init() { Init(nullptr); }
    void Init(Stream* stream);

    // Writes a pending partial byte to the attached stream and flushes it first; when
    // that fails the old stream stays and false is returned.
    bool SetStream(Stream* stream);
    // Forgets the stream without writing anything.
    void ClearStream() { m_stream = nullptr; }
    // Aligns, writes a pending partial byte and flushes the stream, then forgets it;
    // without force the stream stays attached when the write or flush failed.
    bool Detach(bool force);
    Stream* GetStream() const { return m_stream; }

    // n from 0 to 31. False when the input ends first; the bits already taken stay in
    // the bit buffer.
    TS_FORCEINLINE bool ReadBits(u32* value, u32 n) {
        if (TS_LIKELY(m_bitCount >= n) || Fill(n)) {
            *value = u32(m_bits) & ((1u << n) - 1);
            m_bits >>= n;
            m_bitCount -= n;
            return true;
        }
        return false;
    }
    // n up to 32.
    bool ReadBits32(u32* value, u32 n);
    bool ReadByte(u8* value) {
        u32 v;
        if (!ReadBits(&v, 8))
            return false;
        *value = u8(v);
        return true;
    }
    bool ReadBytes(void* buffer, u32 n);
    // Advances past n buffered bytes when that many are buffered; otherwise nothing.
    bool SkipBuffered(u32 n) {
        if (u64(m_readEnd - m_cursor) < n)
            return false;
        m_cursor += n;
        return true;
    }

    // n from 0 to 32.
    bool WriteBits(u32 value, u32 n);
    bool WriteByte(u8 value) { return WriteBits(value, 8); }
    bool WriteBytes(const void* buffer, u32 n);

    // Reading: drops the bits up to the next byte boundary. Writing: writes the pending
    // partial byte (upper bits zero). False only when that write fails.
    bool Align();
    // Align's write part, then the stream's Flush.
    bool Flush();
    // Flush without a result, then frees the buffer.
    void Finish();
    // Clears bits and the read-ahead, then rewinds the stream.
    bool Rewind();

    u64 GetByteCount() const { return m_byteCount; }

    // The decoder's direct access to the read side.
    const u8* Cursor() const { return m_cursor; }
    const u8* ReadEnd() const { return m_readEnd; }
    u32 Buffered() const { return u32(m_readEnd - m_cursor); }
    u64 Bits() const { return m_bits; }
    u32 BitCount() const { return m_bitCount; }
    // Stores the decoder's cursor and bit buffer back (bits above count must be zero).
    void SetReadState(const u8* cursor, u64 bits, u32 count) {
        m_cursor = cursor;
        m_bits = bits;
        m_bitCount = count;
    }
    // Keeps the unread buffered bytes and reads more behind them from the stream; false
    // when the stream fails or has nothing more.
    bool Refill();
    // Appends buffered bytes until n bits are held or the input ends (refilling from the
    // stream); false when fewer than n bits could be had. n up to 56.
    bool Fill(u32 n);
    // The next byte of input at a byte boundary without taking it; false at the end.
    bool PeekByte(u8* value);
    // Clears the read-ahead buffer and the bit buffer (what was read is lost).
    void WipeBuffer();

    // The writer's pending partial byte, taken over by an encoder that packs bits itself;
    // it hands back fewer than 8 bits with WriteBits afterwards.
    void TakePending(u32* bits, u32* count) {
        *bits = m_pendingByte;
        *count = m_pendingCount;
        m_pendingByte = 0;
        m_pendingCount = 0;
    }

private:
    bool WriteRaw(const void* data, u32 n);

    u64 m_byteCount = 0;
    Array<u8> m_buffer;
    const u8* m_cursor = nullptr;
    const u8* m_readEnd = nullptr;
    Stream* m_stream = nullptr;
    u64 m_bits = 0;
    u32 m_bitCount = 0;
    u32 m_pendingByte = 0;
    u32 m_pendingCount = 0;
};
