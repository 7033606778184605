#pragma once

#include "Core/Types.h"
#include "IO/Inflate.h"

// Decodes a whole Deflate stream held in memory straight into a caller buffer: no ring, no
// input stream, no copy of the output. For data that is all at hand and whose decoded size
// is bounded by a buffer the caller owns (an image's pixel data, a document body); the
// streaming decoder (Inflate) serves everything else.
//
// Containers kRaw, kAdler and kZlib, with the same checks as the streaming decoder: a
// preset dictionary's identifier is skipped and no dictionary applied, distances never
// reach before the start of the output, the trailer's checksum must match. Bytes after the
// stream are ignored. One object is used by one thread at a time; it keeps its tables between calls.
class InflateBuffer {
public:
    enum Result : u32 {
        kDecoded = 0,   // the stream ended with a valid trailer
        kBadData = 1,   // corrupt, truncated or failing its checksum
        kTooLong = 2,   // the data decodes to more than the capacity
        kUnsupported = 3,  // a container this decoder does not take
    };

    InflateBuffer();
    InflateBuffer(const InflateBuffer&) = delete;
    InflateBuffer& operator=(const InflateBuffer&) = delete;

    // Decodes input into output (capacity bytes). *written receives the bytes decoded; on
    // kTooLong it is the capacity, with the buffer filled by the first capacity bytes of the
    // data; after kBadData the bytes before the fault are written and the rest of the
    // buffer holds no meaning. The buffer may also be written up to the end of its capacity
    // beyond *written.
    Result Decode(const void* input, u64 inputSize, void* output, u64 capacity, u32 container, u64* written);

    // Checks the stream as Decode does, except for the trailer's checksum, and counts the
    // bytes it decodes to without writing them: the exact room for Decode, found without
    // that room (every symbol is still read, so it costs about as much as Decode). kTooLong
    // when the count passes limit (*length is then limit).
    Result Measure(const void* input, u64 inputSize, u64 limit, u32 container, u64* length);

private:
    template <bool CountOnly>
    Result Run(const void* input, u64 inputSize, void* output, u64 capacity, u32 container, u64* written);
    bool BuildTables(const u8* literals, u32 literalCount, const u8* distances, u32 distanceCount);

    HuffmanDecoder m_literals;
    HuffmanDecoder m_distances;
    HuffmanDecoder m_codeLengths;
    bool m_fixedLoaded = false;
};
