#pragma once

#include <string.h>

#include "Core/Types.h"
#include "Core/Wipe.h"

// A block digest record (Md5, Sha512, ...) fed with bytes in pieces of any length. While a
// message stays open the record takes only positive multiples of its block size, so the
// bytes between block boundaries wait here and whole blocks go to the record straight
// from the caller's buffer. Finish ends a copy of the message: more bytes may follow, and
// a later Finish covers them too.
template <class Digest>
class StagedDigest {
public:
    static constexpr u32 kBlock = u32(Digest::kBlockSize);

    StagedDigest() { Restart(); }

    // An empty message.
    void Restart() {
        m_digest.Init();
        m_fill = 0;
    }
    // Continues from a record of whole blocks; the staged bytes are dropped.
    void SetState(const Digest& state) {
        m_digest = state;
        m_fill = 0;
    }
    // False when the record refuses a block (never for a record that is open).
    bool Add(const u8* p, u32 n) {
        while (n > 0) {
            if (m_fill == 0 && n >= kBlock) {
                u32 whole = n - n % kBlock;
                // The record's lengths are i32: whole blocks go in pieces below 2^31 bytes.
                while (whole > 0) {
                    u32 piece = whole > 0x40000000u ? 0x40000000u : whole;
                    if (!m_digest.Update(p, i32(piece)))
                        return false;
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
                if (!m_digest.Update(m_block, i32(kBlock)))
                    return false;
                m_fill = 0;
            }
        }
        return true;
    }
    // The finished record of everything added so far (read it with the record's GetDigest).
    void Finish(Digest& out) const {
        out = m_digest;
        // Staged bytes (1 to block size - 1) end the copy's message; Final ends it when
        // there are none.
        if (m_fill > 0)
            out.Update(m_block, m_fill);
        out.Final();
    }
    // Clears the staged bytes and the record, for messages that held secrets.
    void Wipe() {
        WipeMemory(m_block, sizeof(m_block));
        WipeMemory(static_cast<void*>(&m_digest), sizeof(m_digest));
    }

private:
    u8 m_block[kBlock];
    i32 m_fill = 0;
    Digest m_digest;
};
