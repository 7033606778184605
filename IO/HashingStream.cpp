#include "IO/HashingStream.h"

#include <string.h>

HashingStream::HashingStream() {
    m_sha.Init();
    m_sha.Reset();
}

HashingStream::~HashingStream() {
    memset(m_staging, 0, sizeof(m_staging));
    memset(static_cast<void*>(&m_sha), 0, sizeof(m_sha));
    __asm__ __volatile__("" : : "r"(this) : "memory");
}

void HashingStream::GetHash(Sha512& out) const {
    out = m_sha;
    // The staged bytes (0 to 127) end the copy's message.
    if (m_staged > 0)
        out.Update(m_staging, m_staged);
    out.Final();
}

bool HashingStream::Hash(const u8* p, u32 n) {
    constexpr u32 kBlock = Sha512::kBlockSize;
    while (n > 0) {
        if (m_staged == 0 && n >= kBlock) {
            u32 whole = n - n % kBlock;
            // A positive multiple of the block size keeps the message open.
            if (!m_sha.Update(p, i32(whole)))
                return false;
            p += whole;
            n -= whole;
            continue;
        }
        u32 take = kBlock - u32(m_staged);
        if (take > n)
            take = n;
        memcpy(m_staging + m_staged, p, take);
        m_staged += i32(take);
        p += take;
        n -= take;
        if (m_staged == i32(kBlock)) {
            if (!m_sha.Update(m_staging, i32(kBlock)))
                return false;
            m_staged = 0;
        }
    }
    return true;
}

bool HashingStream::Write(const void* buffer, u32 count, u32* done) {
    if (done)
        *done = 0;
    if (count == 0)
        return true;
    if (count >= 0x80000000u || !buffer)
        return false;
    if (!Hash(static_cast<const u8*>(buffer), count))
        return false;
    if (done)
        *done = count;
    return true;
}
