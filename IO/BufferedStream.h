#pragma once

#include "Core/Array.h"
#include "Core/Pool.h"
#include "IO/Stream.h"

// Read and write buffering over an inner stream that the owner keeps alive (no reference
// is held). At most one buffer holds data at a time: a write first gives back unread
// read-ahead, a read first writes out pending bytes. The logical position counts only
// bytes actually delivered or taken. Objects made with new come from the
// "BufferedStream" pool.
class BufferedStream : public Stream {
    TS_POOLED_REFCOUNTED(BufferedStream, alignof(Stream))

public:
    static constexpr i32 kDefaultBufferSize = 8192;

    // Unattached: Read and Write fail, Tell and GetSize give -1.
    BufferedStream() = default;
    BufferedStream(Stream* inner, i32 bufferSize = kDefaultBufferSize);
    // Writes out pending bytes (a failure is ignored); the inner stream is not released.
    ~BufferedStream() override;

    // False when pending bytes of the previous inner stream cannot be written, or the
    // buffer size is not positive.
    bool Attach(Stream* inner);

    bool Read(void* buffer, u32 count, u32* done) override;
    bool Write(const void* buffer, u32 count, u32* done) override;
    // Writes out pending bytes and forgets the inner stream (which stays open); false,
    // still attached, when the bytes cannot be written.
    bool Close() override;
    // The inner stream's flags as attached, with kSelfBuffered; 0 when unattached.
    u32 GetFlags() const override;
    bool Rewind() override;
    bool SeekToEnd() override;
    // A forward seek inside the read-ahead costs no inner seek.
    bool Seek(i64 offset, u32 whence) override;
    i64 Tell() override;
    // Pending bytes are written out first, so the size includes them.
    i64 GetSize() override;
    // Writes out pending bytes in one inner write; does not flush the inner stream.
    bool Flush() override;
    bool Truncate() override;
    i32 ReadChar() override;

    // Unread bytes of read-ahead and bytes waiting to be written.
    i32 GetReadAhead() const { return m_readValid - m_readIndex; }
    i32 GetPending() const { return m_pending; }

private:
    void DropReadAhead() {
        m_readIndex = 0;
        m_readValid = 0;
    }

    i64 m_position = -1;
    u32 m_innerFlags = 0;
    Stream* m_inner = nullptr;
    i32 m_bufferSize = kDefaultBufferSize;
    Array<u8> m_readBuffer;
    i32 m_readIndex = 0;
    i32 m_readValid = 0;
    i32 m_readCapacity = 0;
    Array<u8> m_writeBuffer;
    i32 m_pending = 0;
    i32 m_writeCapacity = 0;
};
