/*
 * Feeds written bytes to a running SHA-512 digest, reporting each write through done as either
 * complete or zero.
 */
#include "IO/HashingStream.h"

HashingStream::~HashingStream() { m_sha.Wipe(); }

void HashingStream::GetHash(Sha512& out) const { m_sha.Finish(out); }

bool HashingStream::Write(const void* buffer, u32 count, u32* done) {
    // Zeroed first so that the failure returns below report nothing written.
    if (done)
        *done = 0;
    if (count == 0)
        return true;
    if (count >= 0x80000000u || !buffer)
        return false;
    if (!m_sha.Add(static_cast<const u8*>(buffer), count))
        return false;
    if (done)
        *done = count;
    return true;
}
