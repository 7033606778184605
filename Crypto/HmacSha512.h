#pragma once

#include "Core/Types.h"
#include "Crypto/Sha512.h"

// HMAC (RFC 2104) over this system's SHA-512 (Sha512): H((K ^ opad) || H((K ^ ipad) || m)),
// where K is the key padded with zero bytes to the 128-byte block, or H(key) so padded when
// the key is longer than a block. Since H differs from the published SHA-512 only for
// message lengths of 112 to 119 modulo 128, the code equals the published HMAC-SHA-512
// exactly when the message length modulo 128 lies outside 112..119 (the inner hash runs
// over one block more than the message, the outer one over 192 bytes) and the key is at
// most a block long or its length modulo 128 lies outside that range too.
//
// A record holds the inner and outer hash states keyed by the pads, which are as good as
// the key: Final, Clear and the destructor clear them. Not copyable.
class HmacSha512 {
public:
    static constexpr i32 kBlockSize = Sha512::kBlockSize;
    static constexpr i32 kDigestSize = Sha512::kDigestSize;

    HmacSha512() = default;
    ~HmacSha512() { Clear(); }
    HmacSha512(const HmacSha512&) = delete;
    HmacSha512& operator=(const HmacSha512&) = delete;

    // Starts a message under keyBytes bytes of key (null with 0 is the empty key). False,
    // nothing started, for a negative length or a null key with a non-zero length.
    bool Init(const void* key, i32 keyBytes);
    // Message bytes in pieces of any length. False, nothing taken, before Init, for a
    // negative length or null data with a non-zero length.
    bool Update(const void* data, i32 length);
    // Writes the 64-byte code and clears the record (Init starts the next message). False,
    // nothing written, before Init or for a null out.
    bool Final(u8* out);
    // Forgets the key and the message.
    void Clear();

    // The code of one message at once; false where Init, Update or Final would be.
    static bool Compute(const void* key, i32 keyBytes, const void* data, i32 length, u8* out);

private:
    Sha512 m_inner;
    Sha512 m_outer;
    // Message bytes short of a whole block: Sha512 takes whole blocks until its last call.
    u8 m_pending[kBlockSize];
    i32 m_pendingBytes = 0;
    bool m_started = false;
};
