#pragma once

#include "Crypto/Md5.h"
#include "IO/Stream.h"

// A pass-through filter that keeps the MD5 of every byte read from or written to its
// inner stream (no reference is held: the owner keeps the inner stream alive). The digest
// covers the bytes a read delivered and, for writing, every byte offered, even when the
// inner stream took fewer. Without an inner stream it is a plain MD5 sink: writes are
// taken in full, reads fail. Partial blocks are staged here, so the Md5 record is only
// ever given whole blocks while data flow.
class Md5Stream : public Stream {
public:
    Md5Stream();
    explicit Md5Stream(Stream* inner);
    // Flushes the inner stream.
    ~Md5Stream() override;

    // Flushes the previous inner stream (false, nothing changed, when that fails), takes
    // the new one's flags and restarts the digest.
    bool Attach(Stream* inner);
    Stream* GetInner() const { return m_inner; }

    // Hashes bytes without passing them on; false for a negative count or null bytes with
    // a positive count.
    bool Update(const u8* bytes, i32 count);
    // The finished digest of everything so far (read it with Md5::GetDigest); the stream's
    // own state is left open, so this may be asked again.
    Md5 GetDigest() const;
    // Continues from a saved record of whole blocks (the staged bytes are dropped).
    void SetState(const Md5& state);

    bool Read(void* buffer, u32 count, u32* done) override;
    bool Write(const void* buffer, u32 count, u32* done) override;
    // The inner stream's flags as attached.
    u32 GetFlags() const override { return m_flags; }
    // Seeking moves the inner stream and leaves the digest alone.
    bool Seek(i64 offset, u32 whence) override { return m_inner && m_inner->Seek(offset, whence); }
    i64 Tell() override { return m_inner ? m_inner->Tell() : -1; }
    bool Flush() override { return !m_inner || m_inner->Flush(); }
    bool Truncate() override { return Flush() && m_inner && m_inner->Truncate(); }
    // Flushes and forgets the inner stream, which stays open.
    bool Close() override;

private:
    void Restart();
    void Hash(const u8* p, u32 n);

    u32 m_flags = 0;
    u8 m_block[Md5::kBlockSize];
    i32 m_fill = 0;
    Md5 m_md5;
    Stream* m_inner = nullptr;
};
