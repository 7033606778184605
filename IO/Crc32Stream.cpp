#include "IO/Crc32Stream.h"

#include "Core/Hash.h"

Crc32Stream::~Crc32Stream() {
    if (m_inner)
        m_inner->Flush();
}

bool Crc32Stream::Attach(Stream* inner) {
    if (m_inner && !m_inner->Flush())
        return false;
    m_inner = inner;
    m_flags = inner ? inner->GetFlags() : 0;
    m_crc = 0;
    return true;
}

bool Crc32Stream::Read(void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!m_inner)
        return false;
    bool ok = m_inner->Read(buffer, count, done);
    if (ok)
        m_crc = Crc32::Update(buffer, *done, m_crc);
    return ok;
}

bool Crc32Stream::Write(const void* buffer, u32 count, u32* done) {
    *done = 0;
    if (count > 0 && !buffer)
        return false;
    m_crc = Crc32::Update(buffer, count, m_crc);
    if (!m_inner) {
        *done = count;
        return true;
    }
    return m_inner->Write(buffer, count, done);
}

bool Crc32Stream::Close() {
    if (!Flush())
        return false;
    m_inner = nullptr;
    return true;
}
