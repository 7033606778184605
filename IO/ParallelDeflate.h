#pragma once

#include "Core/Delegate.h"
#include "Core/Types.h"
#include "IO/Inflate.h"
#include "IO/Stream.h"

class ParallelFor;

// Compresses a buffer as independent pieces on a ParallelFor and joins them into one
// Deflate stream in the given container (raw, Adler-32 trailer or zlib): every piece but
// the last ends with an empty non-final stored block, so the pieces concatenate into one
// valid stream, and the checksum covers the whole input (the pieces' sums combined).
// A primed piece starts with the 32 KiB that precede it as history, so matches may reach
// back across the piece boundary and the output stays close to a single stream's size;
// unprimed pieces keep each piece's compression independent of the others.
// Every buffer that held input bytes or their compressed form is wiped before release.
//
// The input is one buffer, or a source that copies any range of it on request (for input
// held in pieces, such as lines): each job then copies its piece, a slice at a time, and
// its history into a scratch block of its own. Both give the same stream for the same
// bytes.
class ParallelDeflate {
public:
    // Copies bytes [offset, offset + n) of the input to dst; false fails the stream. Called
    // from several jobs at once, each with ranges inside the input.
    using Source = Delegate<bool(i64 offset, i64 n, u8* dst)>;

    struct Options {
        i32 level = 9;
        u32 container = DeflateContainer::kAdler;  // kRaw, kAdler or kZlib
        i32 pieceBytes = 262144;
        bool primed = true;
        // When set, called once with the whole stream's length before anything is
        // written, so that the receiver can make room in one step; false stops. Every
        // compressed piece is then held until the last is done.
        Delegate<bool(u64 bytes)> onSize;
    };

    // Writes the whole stream to out; false when a piece fails or out refuses a write (out
    // may then hold the stream's start). Without onSize, pieces are compressed two per
    // worker at a time (two per processor the process may run on, where those are fewer)
    // and go to out, in order and from the calling thread, before the next ones start: what
    // is held beside the input is that many pieces' compressed bytes and the workers'
    // encoders. Without a runner the pieces are compressed one after another
    // on the calling thread.
    static bool Compress(const void* data, i64 size, Stream& out, const Options& options, ParallelFor* runner);
    // The same over size bytes that source copies out.
    static bool Compress(const Source& source, i64 size, Stream& out, const Options& options, ParallelFor* runner);

    // The Adler-32 of a || b from the sums of a and b (each started at 1) and b's length.
    static u32 CombineAdler32(u32 adlerA, u32 adlerB, u64 lengthB);
};
