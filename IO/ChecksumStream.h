#pragma once

#include "IO/Stream.h"

// A pass-through filter that keeps a checksum of every byte read from or written to its
// inner stream (no reference is held: the owner keeps the inner stream alive). The
// checksum covers the bytes a read delivered and, for writing, every byte offered, even
// when the inner stream took fewer. Without an inner stream it is a plain checksum sink:
// writes are taken in full, reads fail. A subclass says how bytes are summed and how the
// sum starts again.
class ChecksumStream : public Stream {
public:
    // Flushes the inner stream.
    ~ChecksumStream() override;

    // Flushes the previous inner stream (false, nothing changed, when that fails), takes
    // the new one's flags and restarts the checksum.
    bool Attach(Stream* inner);
    Stream* GetInner() const { return m_inner; }

    bool Read(void* buffer, u32 count, u32* done) override;
    bool Write(const void* buffer, u32 count, u32* done) override;
    // The inner stream's flags as attached.
    u32 GetFlags() const override { return m_flags; }
    // Seeking moves the inner stream and leaves the checksum alone.
    bool Seek(i64 offset, u32 whence) override { return m_inner && m_inner->Seek(offset, whence); }
    i64 Tell() override { return m_inner ? m_inner->Tell() : -1; }
    bool Flush() override { return !m_inner || m_inner->Flush(); }
    bool Truncate() override { return Flush() && m_inner && m_inner->Truncate(); }
    // Flushes and forgets the inner stream, which stays open.
    bool Close() override;

protected:
    ChecksumStream() = default;

    // Adds n bytes to the checksum.
    virtual void Sum(const u8* p, u32 n) = 0;
    // The checksum of no bytes.
    virtual void Restart() = 0;

private:
    u32 m_flags = 0;
    Stream* m_inner = nullptr;
};
