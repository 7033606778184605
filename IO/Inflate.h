#pragma once

#include <string.h>

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "IO/BitStream.h"
#include "IO/Stream.h"

// Adler-32 (start value 1); the same signature as Crc32::Update so that codecs keep
// either as a function pointer.
namespace Adler32 {
u32 Update(const void* data, u64 length, u32 previous);
}  // namespace Adler32

using ChecksumFn = u32 (*)(const void* data, u64 length, u32 previous);

// Container types shared by the decoder and the encoder.
namespace DeflateContainer {
constexpr u32 kRaw = 0;      // bare Deflate blocks
constexpr u32 kRawCrc = 1;   // bare Deflate; CRC-32 checked against the expected value
constexpr u32 kAdler = 2;    // Deflate blocks, then a big-endian Adler-32; no header
constexpr u32 kZlib = 3;     // zlib header, Deflate blocks, big-endian Adler-32
constexpr u32 kGzip = 4;     // gzip members: header, Deflate blocks, CRC-32 and size
constexpr u32 kStored = 5;   // decoding: stored bytes of known length (CRC-32 checked)
}  // namespace DeflateContainer

// The fixed parts of the Deflate format.
namespace DeflateFormat {
inline constexpr u16 kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr u8 kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr u16 kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                          33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                          1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr u8 kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header sends the code-length code's lengths.
inline constexpr u8 kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The code lengths of the fixed Huffman codes (block type 1).
inline void FixedCodeLengths(u8 literals[288], u8 distances[32]) {
    memset(literals, 8, 144);
    memset(literals + 144, 9, 112);
    memset(literals + 256, 7, 24);
    memset(literals + 280, 8, 8);
    memset(distances, 5, 32);
}

TS_FORCEINLINE u64 Load64(const u8* p) {
    u64 v;
    memcpy(&v, p, 8);
    return v;
}

TS_FORCEINLINE void Store64(u8* p, u64 v) { memcpy(p, &v, 8); }

TS_FORCEINLINE void Copy16(u8* dst, const u8* src) {
    u64 a = Load64(src);
    u64 b = Load64(src + 8);
    Store64(dst, a);
    Store64(dst + 8, b);
}

// A match whose distance is below 8, source and destination overlapping: a run of one
// byte 16 at a time, else one period laid down until it spans 8 bytes, then 8 bytes at a
// time from a whole number of periods back. Up to 15 bytes past the match may be written.
TS_FORCEINLINE void CopyShortPeriod(u8* dst, const u8* src, u32 distance, u32 length) {
    if (distance == 1) {
        u64 v = 0x0101010101010101ull * src[0];
        u32 i = 0;
        do {
            Store64(dst + i, v);
            Store64(dst + i + 8, v);
            i += 16;
        } while (i < length);
        return;
    }
    u32 step = distance * ((8 + distance - 1) / distance);
    u32 first = step < length ? step : length;
    for (u32 i = 0; i < first; ++i)
        dst[i] = src[i];
    for (u32 i = first; i < length; i += 8)
        Store64(dst + i, Load64(dst + i - step));
}

// Copies a match inside a history ring of ringSize bytes (twice the longest distance).
// The destination starts below ringSize and may run on into slack behind the ring, which
// the caller folds back; up to 15 bytes beyond the match may be overwritten, which only
// ever hold history older than any distance reaches. The source wraps at the ring end.
TS_FORCEINLINE void CopyMatch(u8* ring, u32 pos, u32 distance, u32 length, u32 ringSize) {
    u8* dst = ring + pos;
    if (TS_LIKELY(pos >= distance)) {
        const u8* src = dst - distance;
        if (distance >= 16) {
            u32 i = 0;
            do {
                Copy16(dst + i, src + i);
                i += 16;
            } while (i < length);
        } else if (distance >= 8) {
            u32 i = 0;
            do {
                Store64(dst + i, Load64(src + i));
                i += 8;
            } while (i < length);
        } else {
            CopyShortPeriod(dst, src, distance, length);
        }
        return;
    }
    u32 from = pos + ringSize - distance;
    if (from + length <= ringSize) {
        // The source lies far ahead of the destination: no overlap.
        const u8* src = ring + from;
        u32 i = 0;
        do {
            Copy16(dst + i, src + i);
            i += 16;
        } while (i < length);
        return;
    }
    for (u32 i = 0; i < length; ++i) {
        u32 s = from + i;
        dst[i] = ring[s >= ringSize ? s - ringSize : s];
    }
}
}  // namespace DeflateFormat

// One code of a canonical Huffman code: bit-reversed, so that it is sent (or matched)
// least significant bit first; length 0 = the symbol has no code.
struct HuffmanCode {
    u16 code;
    u8 length;
};

// A table-driven decoder for one alphabet. Entries are looked up with the next mainBits
// input bits; codes longer than that continue in a subtable reached from the main entry.
// Entry layout, by kind of entry:
// - literal: kLiteral, bits 8-15 the literal, bits 0-7 the code's length;
// - two literals (literal/length main table only, when both codes fit its bits):
//   kLiteral | kLiteralPair, bits 8-15 the first literal, 16-23 the second, 24-27 the
//   first code's length, 0-7 both codes' lengths together;
// - length or distance: bits 16-30 the base, bits 8-12 the code's own length, bits 0-7 the
//   code's and the extra bits' lengths together (one shift takes both);
// - end of block, invalid: the flag and bits 0-7 the code's length;
// - subtable: kSubtable, bits 16-30 the subtable's start, 8-12 its bits, 0-7 mainBits;
// - plain symbol (code lengths): bits 16-30 the symbol, bits 0-7 the code's length.
class HuffmanDecoder {
public:
    static constexpr u32 kLiteral = 0x80000000u;
    // With kLiteral only: the entry holds two literals.
    static constexpr u32 kLiteralPair = 0x40000000u;
    static constexpr u32 kSubtable = 0x4000u;
    static constexpr u32 kInvalid = 0x8000u;
    static constexpr u32 kEndOfBlock = 0x2000u;
    // Any of the entries a symbol loop takes off its common path (not for literals).
    static constexpr u32 kExceptional = kSubtable | kInvalid | kEndOfBlock;

    // What the symbols mean: literal/length (literals, end of block, length bases; 286
    // and up invalid), distance (bases; 30 and up invalid) or plain symbol numbers.
    enum Kind : u32 { kLiteralLength, kDistance, kPlain };

    // Builds the canonical code for count lengths. False when count is 0, a length is
    // above 15, the code is over-subscribed, every length is 0 (except for a distance
    // code, which may be empty) or a literal/length code has no end-of-block code.
    // Incomplete codes are accepted: their unused bit patterns decode as invalid.
    bool Build(const u8* lengths, u32 count, Kind kind, u32 mainBits);
    void Reserve(i32 entries) { m_table.Reserve(entries); }
    const u32* Table() const { return m_table.Data(); }

private:
    Array<u32> m_table;
};

// Decoder for Deflate data in the container types above. It pulls input through a bit
// reader and decodes into a flat buffer that holds the history a distance may reach ahead
// of the output not yet taken; Process writes that output to an output stream, a reader
// takes it (InflateStream); taken bytes beyond the history slide out at the buffer's front.
// One decoder is used by one thread at a time.
class Inflate {
public:
    enum State : u32 {
        kStart = 0,
        kZlibHeader = 1,
        kGzipHeader = 2,
        kBlockHeader = 3,
        kHuffmanBlock = 4,
        kStoredHeader = 5,
        kStoredCopy = 6,
        kTrailer = 7,
        kDone = 8,
        kError = 9,
    };

    // History reachable by a distance.
    static constexpr u32 kWindowSize = 32768;
    // Output held ahead of delivery: a step never leaves more than 32,766 bytes pending.
    static constexpr u32 kStepLimit = 32509;
    static constexpr i64 kNoLimit = 0x7FFFFFFFFFFFFFFFll;

    Inflate() { Init(nullptr, nullptr); }
    explicit Inflate(Stream* input, Stream* output = nullptr) { Init(input, output); }
    Inflate(const Inflate&) = delete;
    Inflate& operator=(const Inflate&) = delete;

    void Init() { Init(nullptr, nullptr); }
    void Init(Stream* input) { Init(input, nullptr); }
    void Init(Stream* input, Stream* output);
    void ResetState();
    // Zero-fills the buffer, empties it and returns to the start state.
    void ClearWindow();
    // ClearWindow, and the input read ahead is cleared too (the stream state is lost).
    void WipeBuffers();

    // With remember, Reset seeks the input back to its current position; otherwise it
    // rewinds it.
    void SetInput(Stream* input, bool remember);
    void SetOutput(Stream* output) { m_output = output; }
    bool SetContainer(u32 type);
    // The uncompressed length when known (0 = not known): the byte count of a type-5 body;
    // for type 1 the data must decode to exactly this many bytes.
    void SetKnownLength(u64 length) { m_knownLength = length; }
    u64 GetKnownLength() const { return m_knownLength; }
    // Compared with the CRC-32 of the output for types 1 and 5.
    void SetExpectedChecksum(u32 checksum) { m_expectedChecksum = checksum; }
    // Decoding fails (state kError) as soon as the data would decode to more than limit
    // bytes in all; no byte beyond the limit is ever delivered.
    void SetOutputLimit(i64 limit) { m_outputLimit = limit < 0 ? 0 : limit; }

    // Decodes the rest of the stream into the output stream, writing at most limit more
    // bytes (and never past the limit set with SetOutputLimit); true once the data ended
    // with a valid trailer. What was written before a failure stays written.
    bool Process(i64 limit = kNoLimit);
    // Decodes up to about one window of output (nothing while more than 32,508 bytes are
    // pending). False on a decoding error.
    bool Step();
    // The next decoded byte; -1 at the end of the data or after an error.
    i32 ReadByte();
    // Back to the start state with an empty history; the input goes back to where it was
    // attached. Returns that seek's result.
    bool Reset();
    void DetachInput() { m_bits.Detach(true); }

    // Decoded bytes not yet taken.
    u32 Pending() const { return m_writePos - m_flushPos; }
    // Takes up to count pending bytes; returns how many were copied.
    u32 TakePending(void* buffer, u32 count);

    bool IsDone() const { return m_state == kDone; }
    bool HasFailed() const { return m_state == kError; }
    // Of the first gzip member.
    const String& GetGzipName() const { return m_gzipName; }
    const String& GetGzipComment() const { return m_gzipComment; }
    u32 GetGzipTime() const { return m_gzipTime; }

private:
    // The history, then room for what one pass of Process decodes (a step needs less).
    static constexpr u32 kBufferSize = 131072;
    // Behind the buffer: the symbol loop may write past where it stops.
    static constexpr u32 kBufferSlack = 512;

    bool StartMember();
    bool ReadZlibHeader();
    bool ReadGzipHeader();
    bool ReadGzipString(String* out, bool keep, u32* crc);
    bool ReadGzipByte(u8* value, u32* crc);
    bool ReadBlockHeader();
    bool ReadDynamicHeader();
    bool ReadCodeLengths(u8* lengths, u32 count);
    bool ReadStoredHeader();
    bool CopyStored(i64* budget);
    bool CompressedBlock(i64* budget);
    bool SlowSymbol(i64* budget, bool* endOfBlock);
    // One symbol bit by bit near the end of the input: the entry, and in *bits the input
    // from its code on (for a length or distance's extra bits).
    bool DecodeSlow(const u32* table, u32 mainBits, u32* entry, u64* bits);
    bool CheckTrailer();
    bool NextGzipMember();
    // Decodes up to budget bytes (a match may run up to 257 past it) into the buffer.
    bool Advance(i64 budget);
    // Makes room behind the write position for need bytes and what the symbol loop may
    // write past them, sliding out taken bytes that no distance can reach any more.
    void MakeRoom(u32 need);
    bool FlushWindow();
    // Runs the checksum and the counters over the output decoded since the last call.
    void UpdateChecksum();
    bool Fail() {
        m_state = kError;
        return false;
    }

    Stream* m_input = nullptr;
    Stream* m_output = nullptr;
    i64 m_inputStart = -1;
    BitStream m_bits;
    u32 m_state = kStart;
    u32 m_stateAfterBlock = kBlockHeader;
    // Buffer offsets: output from m_flushPos to m_writePos is not yet taken; the checksum
    // has run up to m_checkPos; distances reach back to m_historyStart at the furthest (a
    // gzip member's matches reach no further back than the member's own start).
    Array<u8> m_window;
    u32 m_writePos = 0;
    u32 m_flushPos = 0;
    u32 m_checkPos = 0;
    u32 m_historyStart = 0;
    i64 m_outputLimit = kNoLimit;
    u64 m_produced = 0;
    u32 m_totalOutput = 0;
    HuffmanDecoder m_literals;
    HuffmanDecoder m_distances;
    HuffmanDecoder m_codeLengths;
    bool m_fixedLoaded = false;
    u64 m_storedRemaining = 0;
    u64 m_knownLength = 0;
    u32 m_container = DeflateContainer::kRaw;
    u32 m_checksum = 0;
    u32 m_expectedChecksum = 0;
    ChecksumFn m_checksumFn = nullptr;
    u32 m_gzipMembers = 0;
    // The next gzip member starts on an empty history.
    bool m_freshHistory = false;
    String m_gzipName;
    String m_gzipComment;
    u32 m_gzipTime = 0;
};
