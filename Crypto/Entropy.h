#pragma once

#include "Core/Types.h"

// Entropy gathered from the running process and the operating system, and the seeds made
// from it. A record is 68 bytes, every field little-endian:
//
//   0  u32  call number (process-wide, the first gathering writes 1)
//   4  u32  process id
//   8  u64  calling thread's id
//  16  u64  millisecond clock (32 bits that wrap)
//  24  u64  UTC seconds since 1970
//  32  u32  fingerprint of the heap's contents (a fixed budget of sampled bytes, so that
//           gathering costs the same whatever the heap holds)
//  36  32 bytes from the operating system's random source
//
// The process fields alone are guessable (a pid, a thread handle, two clocks), so the
// operating system's bytes are what salts and keys really rest on.
class Entropy {
public:
    static constexpr i32 kRecordSize = 68;
    static constexpr i32 kSystemBytesOffset = 36;
    static constexpr i32 kSystemBytes = 32;
    static constexpr i32 kDigestSize = 64;
    static constexpr u64 kHeapSampleBytes = 256 * 1024;

    // Fills one record. False when the operating system's random source failed; its
    // field is then zero.
    static bool GatherRecord(u8 out[kRecordSize]);

    // Writes a record to out field by field through out.Write(const void*, u32, u32*);
    // stops with false at the first write that fails or moves fewer bytes, and before the
    // last field when the random source failed. Any Stream is a sink.
    template <class Sink>
    static bool Gather(Sink& out) {
        return GatherTo(
            [](void* sink, const void* data, u32 count) {
                u32 done = 0;
                return static_cast<Sink*>(sink)->Write(data, count, &done) && done == count;
            },
            &out);
    }

    // The Sha512 digest of a freshly gathered record. Ends the process when the operating
    // system's random source fails: a seed without it would be guessable.
    static void HashRecord(u8 digest[kDigestSize]);

    // Replaces a junk generator state with the first 16 digest bytes of a fresh record
    // (s0 = bytes 0-7, s1 = bytes 8-15) and advances it 64 steps. The incoming state is
    // not used.
    static void MakeSeed(u64 state[2]);

private:
    using WriteFn = bool (*)(void* sink, const void* data, u32 count);
    static bool GatherTo(WriteFn write, void* sink);
};
