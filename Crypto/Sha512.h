#pragma once

#include "Core/Types.h"

class String;

// SHA-512: the FIPS 180-4 compression with this system's own final block, as a plain
// value record. A message is streamed by Update calls whose lengths are positive
// multiples of the block size and ended by one call of any other length (0 included) or
// by Final; a finished record is re-initialised before reuse.
//
// The final block holds up to 119 tail bytes and a 64-bit bit count in bytes 120-127, so
// for message lengths of 112 to 119 modulo 128 the digest differs from the published one
// (one final block where the standard takes two). Stored documents depend on this layout.
//
// Runs of whole blocks go to the processor's vector instructions where it has them (AVX2
// and BMI2 on x86-64, detected at the first use) and to portable code elsewhere; both give
// identical digests.
class Sha512 {
public:
    static constexpr i32 kBlockSize = 128;
    static constexpr i32 kDigestSize = 64;

    // Whether the processor has the vector instructions, and whether they are in use.
    // Turning them off selects the portable code (tests compare the two); turning them on
    // where the processor lacks them keeps it. Returns the previous setting.
    static bool ProcessorInstructionsAvailable();
    static bool UsesProcessorInstructions();
    static bool UseProcessorInstructions(bool on);

    void Init();
    void Reset() { Init(); }
    // False, hashing nothing, for a negative length or null data with a non-zero length.
    bool Update(const void* data, i32 length);
    // Pads and finishes an open message; does nothing to a finished one.
    bool Final();
    // The state words big-endian; does not finish the message. False when out is null.
    bool GetDigest(u8* out) const;

    // Digests of one short message that changes between them (a key derivation's rounds),
    // without the framing and the clearing of each: PadOneBlock frames the first `length`
    // bytes of block (at most kOneBlockBytes) as the final block does, and DigestOneBlock
    // gives the digest of the message so framed. Neither clears anything: the caller
    // clears the block, the digests and the stack below it when done
    // (WipeStackBelow<DigestFraming::kStackBytes>).
    static constexpr i32 kOneBlockBytes = kBlockSize - 9;
    static bool PadOneBlock(u8* block, i32 length);
    static void DigestOneBlock(const u8* block, u8* digest);
    // The digest as 2 * kDigestSize lowercase hexadecimal digits and a NUL.
    bool GetHexDigest(char* out) const;
    String ToHexString() const;

private:
    u64 m_h[8];
    u64 m_count;  // message bytes so far; negative when finished
};
