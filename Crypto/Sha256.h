#pragma once

#include "Core/Types.h"

class String;

// SHA-256 (FIPS 180-4) as a plain value record. A message is streamed by Update calls whose
// lengths are positive multiples of the block size and ended by one call of any other
// length (0 included) or by Final; a finished record is re-initialised before reuse.
class Sha256 {
public:
    static constexpr i32 kBlockSize = 64;
    static constexpr i32 kDigestSize = 32;

    void Init();
    void Reset() { Init(); }
    // False, hashing nothing, for a negative length or null data with a non-zero length.
    bool Update(const void* data, i32 length);
    // Pads and finishes an open message; does nothing to a finished one.
    bool Final();
    // The state words big-endian; does not finish the message. False when out is null.
    bool GetDigest(u8* out) const;
    // The digest as 2 * kDigestSize lowercase hexadecimal digits and a NUL.
    bool GetHexDigest(char* out) const;
    String ToHexString() const;

private:
    u32 m_h[8];
    u64 m_count;  // message bytes so far; negative when finished
};
