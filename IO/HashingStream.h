#pragma once

#include "Crypto/Sha512.h"
#include "Crypto/StagedDigest.h"
#include "IO/Stream.h"

// A write-only sink that feeds every byte written into a Sha512 record. Whole 128-byte
// blocks are hashed straight from the caller's buffer; only the pieces between block
// boundaries are staged. Reading, seeking and truncating fail.
class HashingStream : public Stream {
public:
    // Clears the staged bytes and the record (passwords pass through here).
    ~HashingStream() override;

    // The Sha512 record of every byte written so far, finished: read it with
    // Sha512::GetDigest. The stream itself stays open, so later writes continue the same
    // message and a later call covers them too.
    void GetHash(Sha512& out) const;

    // False for a null buffer with a non-zero count or a count of 2^31 or more; nothing
    // is hashed then.
    bool Write(const void* buffer, u32 count, u32* done) override;
    u32 GetFlags() const override { return m_flags; }

private:
    u32 m_flags = 0;
    StagedDigest<Sha512> m_sha;
};
