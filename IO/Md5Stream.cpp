/*
 * Checks input before hashing it, and finishes the digest into a separate record.
 */
#include "IO/Md5Stream.h"

bool Md5Stream::Update(const u8* bytes, i32 count) {
    if (count < 0 || (count > 0 && !bytes))
        return false;
    m_md5.Add(bytes, u32(count));
    return true;
}

Md5 Md5Stream::GetDigest() const {
    Md5 out;
    m_md5.Finish(out);
    return out;
}
