/*
 * Reads from an inner stream and hands the transform just the bytes delivered, while writes go on
 * until the inner stream has taken the lot.
 */
#include "IO/TransformStream.h"

bool TransformStream::Read(void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!m_inner)
        return false;
    bool ok = m_inner->Read(buffer, count, done);
    if (ok && *done)
        m_transform(static_cast<u8*>(buffer), *done);
    return ok;
}

bool TransformStream::Write(const void* buffer, u32 count, u32* done) {
    *done = 0;
    if (count == 0)
        return true;
    if (!m_inner || count > 0x7FFFFFFFu)
        return false;
    const u8* in = static_cast<const u8*>(buffer);
    while (*done < count) {
        u32 accepted = 0;
        bool ok = m_inner->Write(in + *done, count - *done, &accepted);
        *done += accepted < count - *done ? accepted : count - *done;
        if (!ok)
            return false;
        // An inner stream that succeeds without taking a byte ends the loop, and the call then
        // succeeds with *done below count.
        if (accepted == 0)
            break;
    }
    return true;
}
