#include "IO/Md5Stream.h"

#include <string.h>

Md5Stream::Md5Stream() { Restart(); }

Md5Stream::Md5Stream(Stream* inner) {
    Restart();
    Attach(inner);
}

Md5Stream::~Md5Stream() {
    if (m_inner)
        m_inner->Flush();
}

void Md5Stream::Restart() {
    m_md5.Init();
    m_md5.Reset();
    m_fill = 0;
}

bool Md5Stream::Attach(Stream* inner) {
    if (m_inner && !m_inner->Flush())
        return false;
    m_inner = inner;
    m_flags = inner ? inner->GetFlags() : 0;
    Restart();
    return true;
}

void Md5Stream::Hash(const u8* p, u32 n) {
    constexpr u32 kBlock = Md5::kBlockSize;
    while (n > 0) {
        if (m_fill == 0 && n >= kBlock) {
            u32 whole = n - n % kBlock;
            // Positive multiples of the block size keep the message open; the pieces stay
            // below 2^31 bytes.
            while (whole > 0) {
                u32 piece = whole > 0x40000000u ? 0x40000000u : whole;
                m_md5.Update(p, i32(piece));
                p += piece;
                n -= piece;
                whole -= piece;
            }
            continue;
        }
        u32 take = kBlock - u32(m_fill);
        if (take > n)
            take = n;
        memcpy(m_block + m_fill, p, take);
        m_fill += i32(take);
        p += take;
        n -= take;
        if (m_fill == i32(kBlock)) {
            m_md5.Update(m_block, i32(kBlock));
            m_fill = 0;
        }
    }
}

bool Md5Stream::Update(const u8* bytes, i32 count) {
    if (count < 0 || (count > 0 && !bytes))
        return false;
    Hash(bytes, u32(count));
    return true;
}

Md5 Md5Stream::GetDigest() const {
    Md5 copy = m_md5;
    // Staged bytes (1 to 63) end the copy's message; Final ends it when there are none.
    if (m_fill > 0)
        copy.Update(m_block, m_fill);
    copy.Final();
    return copy;
}

void Md5Stream::SetState(const Md5& state) {
    m_md5 = state;
    m_fill = 0;
}

bool Md5Stream::Read(void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!m_inner)
        return false;
    bool ok = m_inner->Read(buffer, count, done);
    if (ok)
        Hash(static_cast<const u8*>(buffer), *done);
    return ok;
}

bool Md5Stream::Write(const void* buffer, u32 count, u32* done) {
    *done = 0;
    if (count > 0 && !buffer)
        return false;
    Hash(static_cast<const u8*>(buffer), count);
    if (!m_inner) {
        *done = count;
        return true;
    }
    return m_inner->Write(buffer, count, done);
}

bool Md5Stream::Close() {
    if (!Flush())
        return false;
    m_inner = nullptr;
    return true;
}
