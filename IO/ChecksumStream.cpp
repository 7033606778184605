/*
 * Feeds passing bytes to a subclass's Sum while forwarding the calls to an inner stream; Attach
 * starts a new sum with each stream.
 */
#include "IO/ChecksumStream.h"

ChecksumStream::~ChecksumStream() {
    if (m_inner)
        m_inner->Flush();
}

bool ChecksumStream::Attach(Stream* inner) {
    if (m_inner && !m_inner->Flush())
        return false;
    m_inner = inner;
    m_flags = inner ? inner->GetFlags() : 0;
    Restart();
    return true;
}

bool ChecksumStream::Read(void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!m_inner)
        return false;
    bool ok = m_inner->Read(buffer, count, done);
    // Summed after the read, since the bytes exist only then; a failed read adds nothing, even if
    // it delivered some.
    if (ok)
        Sum(static_cast<const u8*>(buffer), *done);
    return ok;
}

bool ChecksumStream::Write(const void* buffer, u32 count, u32* done) {
    *done = 0;
    if (count > 0 && !buffer)
        return false;
    Sum(static_cast<const u8*>(buffer), count);
    if (!m_inner) {
        *done = count;
        return true;
    }
    return m_inner->Write(buffer, count, done);
}

bool ChecksumStream::Close() {
    if (!Flush())
        return false;
    m_inner = nullptr;
    return true;
}
