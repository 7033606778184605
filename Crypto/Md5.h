#pragma once

#include "Core/Types.h"

class String;

// MD5 (RFC 1321) as a plain value record with the framing of the SHA digests: a message
// is streamed by Update calls whose lengths are positive multiples of the block size and
// ended by one call of any other length (0 included) or by Final; a finished record is
// re-initialised before reuse.
class Md5 {
public:
    static constexpr i32 kBlockSize = 64;
    static constexpr i32 kDigestSize = 16;

    void Init();
    void Reset() { Init(); }
    // False, hashing nothing, for a negative length or null data with a non-zero length.
    bool Update(const void* data, i32 length);
    // Pads and finishes an open message; does nothing to a finished one.
    bool Final();
    // A, B, C, D little-endian; does not finish the message. False when out is null.
    bool GetDigest(u8* out) const;
    // The digest as 2 * kDigestSize lowercase hexadecimal digits and a NUL.
    bool GetHexDigest(char* out) const;
    String ToHexString() const;

private:
    u32 m_h[4];
    u64 m_count;  // message bytes so far; negative when finished
};
