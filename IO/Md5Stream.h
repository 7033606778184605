#pragma once

#include "Crypto/Md5.h"
#include "Crypto/StagedDigest.h"
#include "IO/ChecksumStream.h"

// A checksum filter (see ChecksumStream) that keeps the MD5 of the bytes. Partial blocks
// are staged here, so the Md5 record is only ever given whole blocks while data flow.
class Md5Stream : public ChecksumStream {
public:
    Md5Stream() = default;
    explicit Md5Stream(Stream* inner) { Attach(inner); }

    // Hashes bytes without passing them on; false for a negative count or null bytes with
    // a positive count.
    bool Update(const u8* bytes, i32 count);
    // The finished digest of everything so far (read it with Md5::GetDigest); the stream's
    // own state is left open, so this may be asked again.
    Md5 GetDigest() const;
    // Continues from a saved record of whole blocks (the staged bytes are dropped).
    void SetState(const Md5& state) { m_md5.SetState(state); }

protected:
    void Sum(const u8* p, u32 n) override { m_md5.Add(p, n); }
    void Restart() override { m_md5.Restart(); }

private:
    StagedDigest<Md5> m_md5;
};
