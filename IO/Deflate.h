#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "IO/BitStream.h"
#include "IO/Inflate.h"
#include "IO/Stream.h"

// Length and distance symbols of the Deflate format.
namespace DeflateFormat {

// Lookup tables from lengths and distances to their symbols.
struct SymbolTables {
    u8 length[256];        // length - 3 -> length symbol - 257
    u8 distanceLow[256];   // distance - 1 -> distance symbol, distances up to 256
    u8 distanceHigh[256];  // (distance - 1) >> 7 -> distance symbol, distances above 256
};

constexpr SymbolTables BuildSymbolTables() {
    SymbolTables t{};
    for (u32 s = 0; s < 28; ++s) {
        for (u32 i = 0; i < (1u << kLengthExtra[s]); ++i) {
            u32 l = kLengthBase[s] + i - 3;
            if (l < 256)
                t.length[l] = u8(s);
        }
    }
    t.length[255] = 28;
    for (u32 s = 0; s < 30; ++s) {
        for (u32 i = 0; i < (1u << kDistanceExtra[s]); ++i) {
            u32 d = kDistanceBase[s] + i - 1;
            if (d < 256)
                t.distanceLow[d] = u8(s);
            else
                t.distanceHigh[d >> 7] = u8(s);
        }
    }
    return t;
}

inline constexpr SymbolTables kSymbolTables = BuildSymbolTables();
static_assert(kSymbolTables.length[0] == 0 && kSymbolTables.length[254] == 27 && kSymbolTables.length[255] == 28);
static_assert(kSymbolTables.distanceLow[0] == 0 && kSymbolTables.distanceLow[255] == 15);
static_assert(kSymbolTables.distanceHigh[2] == 16 && kSymbolTables.distanceHigh[3] == 17 && kSymbolTables.distanceHigh[255] == 29);

TS_FORCEINLINE u32 LengthSymbol(u32 length) { return kSymbolTables.length[length - 3]; }

// The most bits a match costs (the longest length and distance codes with their extra
// bits): a longer match costs less than its literals, whose codes take a bit at least.
constexpr u32 kMaxDemotable = 15 + 5 + 15 + 13;

TS_FORCEINLINE u32 DistanceSymbol(u32 distance) {
    u32 d = distance - 1;
    return d < 256 ? kSymbolTables.distanceLow[d] : kSymbolTables.distanceHigh[d >> 7];
}

}  // namespace DeflateFormat

// A match of the block short enough to cost no more as literals (DeflateFormat::
// kMaxDemotable): its symbol, its bytes' offset in the block, its length symbol (- 257)
// and distance symbol with the extra bits of both, and its length.
struct ShortMatch {
    i32 symbol;
    u32 offset;
    u8 lengthSymbol;
    u8 distanceSymbol;
    u8 extraBits;
    u8 length;
};

// The symbols of the block being collected. A flag byte precedes every group of eight
// symbols (bit i set: the group's i-th symbol is a match); a literal is one byte, a
// match three: distance - 1 (u16, little-endian) and length - 3. The demotion mask has
// one bit per symbol: a set bit sends that match as its literal bytes.
struct SymbolBuffer {
    Array<u8> bytes;
    Array<u64> mask;
    i32 symbols = 0;
    u32 matchBytes = 0;
    i32 literals = 0;
    i32 writePos = 0;
    i32 flagPos = 0;
    u32 flagBit = 0;
    i32 demoted = 0;
    // A block is cut once it holds this many literals and covers this many bytes: a
    // sixteenth and half the buffer's size.
    i32 flushLiterals = 0;
    u32 flushCovered = 0;
    // Symbol frequencies of the block as collected (before any demotion).
    u32 literalFreq[288];
    u32 distanceFreq[30];
    // The matches that demotion looks at, in order: the first shortCount entries (the
    // array only grows, so that emptying it costs nothing).
    Array<ShortMatch> shortMatches;
    i32 shortCount = 0;

    // Sizes the bytes and the mask together (one mask bit per byte, zero-filled).
    void Resize(i32 size);
    void Clear() {
        symbols = 0;
        matchBytes = 0;
        literals = 0;
        writePos = 0;
        flagPos = 0;
        flagBit = 0;
        shortCount = 0;
        memset(literalFreq, 0, sizeof(literalFreq));
        memset(distanceFreq, 0, sizeof(distanceFreq));
    }
    void ClearMask() {
        if (demoted)
            memset(mask.Data(), 0, u64(mask.Count()) * 8);
        demoted = 0;
    }
    i32 Size() const { return bytes.Count(); }
    i32 Free() const { return bytes.Count() - writePos; }
    bool IsDemoted(i32 symbol) const { return (mask[symbol >> 6] >> (symbol & 63)) & 1; }
    void Demote(i32 symbol) {
        mask[symbol >> 6] |= 1ull << (symbol & 63);
        ++demoted;
    }

    TS_FORCEINLINE void AddLiteral(u8 value) {
        u8* b = bytes.Data();
        if (flagBit == 0) {
            flagPos = writePos++;
            b[flagPos] = 0;
        }
        b[writePos++] = value;
        flagBit = (flagBit + 1) & 7;
        ++symbols;
        ++literals;
        ++literalFreq[value];
    }
    TS_FORCEINLINE void AddMatch(u32 distance, u32 length) {
        u8* b = bytes.Data();
        if (flagBit == 0) {
            flagPos = writePos++;
            b[flagPos] = 0;
        }
        b[flagPos] |= u8(1u << flagBit);
        b[writePos] = u8(distance - 1);
        b[writePos + 1] = u8((distance - 1) >> 8);
        b[writePos + 2] = u8(length - 3);
        writePos += 3;
        flagBit = (flagBit + 1) & 7;
        const u32 ls = DeflateFormat::LengthSymbol(length);
        const u32 ds = DeflateFormat::DistanceSymbol(distance);
        if (length <= DeflateFormat::kMaxDemotable) {
            const ShortMatch m{symbols, u32(literals) + matchBytes, u8(ls), u8(ds),
                               u8(DeflateFormat::kLengthExtra[ls] + DeflateFormat::kDistanceExtra[ds]), u8(length)};
            if (shortCount < shortMatches.Count())
                shortMatches[shortCount] = m;
            else
                shortMatches.PushBack(m);
            ++shortCount;
        }
        ++symbols;
        matchBytes += length;
        ++literalFreq[257 + ls];
        ++distanceFreq[ds];
    }
};

// An entry of the dynamic header's run-length list: symbol 0-18, the value of its extra
// bits, the code length it stands for and how many lengths it covers.
struct RunLengthEntry {
    u8 symbol;
    u8 extra;
    u8 repeated;
    u8 count;
};

// Level 11's arrays for one run of input, in scratch storage (DeflateOptimal.cpp).
struct OptimalRun;

// Encoder for Deflate data in the container types of DeflateContainer; on the encoding
// side type 5 ends the data with an empty non-final stored block instead of a final
// block, so that such pieces can be joined into one stream. Levels 0 to 10 parse with
// hash chains and lazy matching, searching further at higher levels; level 11 parses each
// run of input (up to 32 KiB) under a cost model refined over eight passes, with matches
// from a suffix array searched on the global job system, and cuts blocks by estimates of
// each run whole and in halves. Level 11 is the slowest level, not always the smallest: on
// some inputs level 9 writes less. Input is pulled from a stream (Process) or pushed (Write);
// output goes through a bit writer to a stream. Each stream starts on a byte boundary of
// its own: after Init, Reset or SetOutput, what an unfinished stream left pending is
// dropped or, with SetOutput, written to the previous output. One encoder is used by one
// thread at a time.
class Deflate {
public:
    static constexpr i32 kDefaultLevel = 9;
    static constexpr i32 kMaxLevel = 11;
    static constexpr u32 kWindowBytes = 65536;
    static constexpr u32 kHalfWindow = 32768;
    static constexpr u32 kMinLookahead = 259;
    static constexpr u32 kMaxMatch = 258;
    static constexpr u32 kHashSize = 32768;
    static constexpr u16 kEmptyHead = 0xFFFF;
    // A block up to this long is rebuilt once, behind 32 KiB of history, in the replay
    // buffer; a longer one is rebuilt in a 64 KiB ring each time its bytes are needed.
    static constexpr u32 kReplayBlockMax = 131072;
    static constexpr u32 kReplayBytes = kHalfWindow + kReplayBlockMax + 512;
    // The lazy levels weigh a block's statistics every kWeighSymbols symbols; a new block
    // is taken to cost kSecondHeaderBits for its header.
    static constexpr i32 kWeighSymbols = 1536;
    static constexpr u32 kSecondHeaderBits = 900;
    // Demotion passes per block: each demotes fewer matches than the one before, and a
    // long cascade of them lets the literals' codes crowd out matches that paid.
    static constexpr i32 kDemotionPasses = 3;

    // Process flags.
    static constexpr u32 kContinue = 1;  // keep the state (no Reset first)
    static constexpr u32 kNoFinish = 2;  // leave the stream open for more input

    Deflate() { Init(nullptr, nullptr, kDefaultLevel); }
    Deflate(Stream* input, Stream* output, i32 level) { Init(input, output, level); }
    Deflate(const Deflate&) = delete;
    Deflate& operator=(const Deflate&) = delete;

    void Init() { Init(nullptr, nullptr, kDefaultLevel); }
    void Init(Stream* input, Stream* output, i32 level);

    // Clamped to 0..11.
    void SetLevel(i32 level);
    void SetContainer(u32 type);
    void SetInput(Stream* input) { m_input = input; }
    // Attaches the bit writer; false when the previous output cannot take its last bits.
    bool SetOutput(Stream* output);
    void ClearStreams();
    // Back to the state after Init for a new stream; streams, level and container stay. The
    // bits of an unfinished stream not yet written are dropped.
    void Reset();

    // gzip header fields (type 4).
    void SetGzipName(const String& name) { m_gzipName = name; }
    void SetGzipComment(const String& comment) { m_gzipComment = comment; }
    void SetGzipTime(u32 time) { m_gzipTime = time; }
    // Every following block is sent stored.
    void SetForceStored(bool force) { m_forceStored = force; }
    // Primes a fresh stream (before any input; with Process, pass kContinue) with the
    // bytes that precede its input, of which the last 32 KiB are kept: matches may refer
    // to them, they are neither sent nor counted in the checksum, and the reader must be
    // given the same bytes. The zlib container (type 3) names the dictionary in its header
    // (FDICT and the Adler-32 of all the bytes given, not only the kept ones); the raw
    // types leave that to the caller. gzip (type 4) cannot name one: false when the
    // container is gzip, and a stream switched to gzip after a dictionary was set fails at
    // its first Write, Process or Finish with nothing written. An empty dictionary sets
    // none. Reset drops the dictionary. False when input was already given.
    bool SetDictionary(const void* data, u32 length);
    // Clears every buffer that held input bytes or symbols (the stream state is lost).
    void WipeBuffers();

    // Compresses everything the input stream delivers (flags above).
    bool Process(u32 flags = 0);
    // Takes length bytes; *written is length on success.
    bool Write(const void* data, i64 length, i64* written);
    // Sends the rest, the last block and the trailer. Once finished it writes nothing more
    // and gives the first result again.
    bool Finish();
    bool Close() { return Finish(); }
    // Finishes when not finished, then frees the buffers.
    void Destroy();
    // Marks the stream finished without writing anything.
    void MarkFinished() { m_finished = true; }

    // Checksum of the input so far (CRC-32 for types 1 and 4, Adler-32 for 2 and 3).
    u32 GetChecksum() const { return m_checksum; }
    u64 GetTotalInput() const { return m_totalInput; }
    // Bytes of this stream handed to the output so far (since Init, Reset or SetOutput).
    u64 GetCompressedSize() const { return m_bits.GetByteCount(); }

    // Canonical codes, bit-reversed; false on a length above 15 or an over-subscribed set.
    static bool BuildCodes(const u8* lengths, u32 count, HuffmanCode* codes);

    // The longest match for data[position..] among the previous n positions, every one
    // compared byte by byte: at most maxLength bytes (data[position + maxLength - 1] must
    // be readable), the smaller distance on equal lengths. 0 when none has 3 bytes.
    static u32 FindLongestMatch(const u8* data, u32 position, u32 maxLength, u32 n, u32* distance);

private:
    i32 FetchInput(u32 offset, i64 count);
    i32 ProcessInput(u32 available);
    bool Parse(u32 end, u32 dataEnd);

    // Level 11 (DeflateOptimal.cpp): the run [m_position, m_position + *count) is parsed
    // with matches found among its history, itself and up to lookahead bytes after it,
    // and its symbols join the block; *count grows when the last match reaches into the
    // lookahead. The steps below work on m_run, the run's arrays, while it lasts.
    bool CompressOptimal(u32* count, u32 lookahead);
    // The suffix array of the searched range, and up to four candidates per position of
    // the run, searched in batches on the global job system.
    void FindMatchesParallel();
    // Eight backward passes under prices from the previous pass's path; the path of the
    // cheapest pass (the first on equal totals) becomes the run's steps.
    void OptimalParse();
    // For range position q of suffix rank r: the longest match of at most length bytes
    // among the suffix-array neighbours whose distance is at most maxDistance, the smaller
    // distance on equal lengths; 0 when none has 3 bytes.
    u32 FindClosestMatch(i32 q, i32 r, u32 maxDistance, u32 length, u32* distance) const;
    // Bits of a dynamic block sending these symbols (in the symbol buffer's format), its
    // header included, with codes built from their frequencies.
    u64 EstimateBlockBits(const u8* symbols, i32 count);
    // Appends the run's steps to the block, flushing the waiting block first, between the
    // run's halves and when the buffer fills, by the estimates of the whole and its halves.
    bool EncodeOptimalSteps();
    // The window and the hash tables, as the parse loop holds them: the chains of
    // positions by their first three bytes and by their first four.
    struct HashTables {
        const u8* window;
        u16* head;
        u16* chain;
        u16* head4;
        u16* chain4;
        u32 chainOffset;
    };
    // Inserts position (whose hashes are h and h4) and searches for a match longer than
    // best: the nearest three-byte match on the three-byte chain when best is below 3, then
    // longer ones on the four-byte chain, which holds only the candidates that can be
    // longer than three bytes, so that steps counts those.
    static u32 FindMatch(const HashTables& t, u32 position, u32 h, u32 h4, u32 maxDistance, u32 maxLength,
                         u32 best, u32 steps, u32* distance);
    static void InsertHash(const HashTables& t, u32 position);
    void InsertHashRange(u32 from, u32 to);
    void SlideWindow();
    // Fails the stream when its container cannot name the dictionary it was primed with
    // (gzip); false then.
    bool FailOnUnnamedDictionary();
    bool WriteHeader();
    bool WriteString(const String& text);
    // Whether the previous block's codes, the best guess at this one's, price the literals
    // of a match at bytes no higher than the match (false without codes for them): the
    // lazy levels then pass a three-byte match by and search the next bytes, as the block
    // encoder would send it as literals anyway.
    bool LiteralsCostLess(const u8* bytes, u32 length, u32 distance) const;
    // Weighs the symbols added since the last call against the block before them; true
    // when the two would take fewer bits as two blocks (so the block should end), with the
    // next call due kWeighSymbols symbols on.
    bool BlockChanged();
    TS_FORCEINLINE bool NeedFlush() const {
        return m_symbols.Free() <= 4 ||
               (m_symbols.literals >= m_symbols.flushLiterals && u32(m_symbols.literals) + m_symbols.matchBytes >= m_symbols.flushCovered);
    }

    // The block encoder.
    bool FlushBlock();
    void BuildBlockCodes();
    // The codes from m_literalFreq and m_distanceFreq.
    void BuildCodesFromFrequencies();
    u32 DemoteMatches(const HuffmanCode* literals, const HuffmanCode* distances);
    // Demotes with the dynamic codes, rebuilding them after each pass that demoted any, for
    // at most kDemotionPasses passes, over the block's bytes in one piece; as DemoteMatches
    // and BuildBlockCodes in turn, but only the short matches not yet demoted are looked at.
    void DemoteMatchesOf(const u8* block);
    u32 ChooseBlockType();
    bool WriteHuffmanBlock(bool dynamic);
    bool WriteStoredBlocks();
    void CollectCodeLengths();
    void RunLengthEncodeLengths(const u8* lengths, u32 count);
    void BuildCodeLengthCode();
    // The block's bytes in one piece: in the window when they are all still there, else
    // rebuilt once in the replay buffer; null when the block is too long for that.
    const u8* BlockBytes();
    // Calls visit(symbol index, is match, literal, bytes, distance, length) for each symbol
    // of the block in order, with its bytes: from the window when the block is there,
    // otherwise rebuilt from the symbols in the replay ring.
    template <class Visit>
    void ForEachSymbol(Visit&& visit);
    template <class Visit>
    void DecodeSymbols(Visit&& visit);
    template <class Visit>
    void Replay(Visit&& visit);

    Stream* m_input = nullptr;
    Stream* m_output = nullptr;
    BitStream m_bits;
    Array<u8> m_window;
    Array<u8> m_windowCopy;
    Array<u8> m_replay;
    bool m_replayed = false;  // the replay buffer holds the current block
    u32 m_position = 0;
    u32 m_lookahead = 0;
    u32 m_queued = 0;
    u64 m_totalInput = 0;
    Array<u16> m_head;
    // Per stream position modulo 32,768 (m_chainOffset is the window start's): the
    // distance back to the previous position with the same hash, 0xFFFF = none.
    Array<u16> m_chain;
    // The same by the hash of four bytes.
    Array<u16> m_head4;
    Array<u16> m_chain4;
    u32 m_chainOffset = 0;
    u8 m_level = kDefaultLevel;
    bool m_headerWritten = false;
    bool m_finished = false;
    // A write to the output failed: the stream cannot be completed.
    bool m_failed = false;
    bool m_final = false;
    bool m_forceStored = false;
    bool m_emitEmptyStored = false;
    bool m_matchPending = false;
    u16 m_pendingDistance = 0;
    u16 m_pendingLength = 0;
    u8 m_pendingLiteral = 0;
    SymbolBuffer m_symbols;
    u32 m_blockStart = 0;
    // The lazy levels end a block early where its statistics change (BlockChanged), a
    // deliberate cut beside the full-buffer one, for smaller output on mixed data: the
    // symbol count of the next weighing, and the frequencies at the last one.
    i32 m_nextWeigh = 0;
    u32 m_weighedLiteralFreq[288];
    u32 m_weighedDistanceFreq[30];
    u64 m_weighedBits = 0;  // their entropy, in 1/65,536 bits

    HuffmanCode m_literalCode[288];
    HuffmanCode m_distanceCode[30];
    HuffmanCode m_fixedLiteralCode[288];
    HuffmanCode m_fixedDistanceCode[32];
    HuffmanCode m_codeLengthCode[19];
    RunLengthEntry m_runLengths[288 + 32];
    u32 m_runLengthCount = 0;
    u32 m_literalFreq[288];
    u32 m_distanceFreq[30];
    u32 m_codeLengthFreq[19];
    u32 m_codeLengthCount = 4;   // HCLEN + 4
    u32 m_literalCount = 257;    // HLIT + 257
    u32 m_distanceCount = 1;     // HDIST + 1

    u32 m_container = DeflateContainer::kRaw;
    // Set by SetDictionary until Reset: the zlib header's dictionary identifier.
    bool m_hasDictionary = false;
    u32 m_dictionaryId = 0;
    u32 m_checksum = 0;
    ChecksumFn m_checksumFn = nullptr;
    String m_gzipName;
    String m_gzipComment;
    u32 m_gzipTime = 0;
    u32 m_blocksWritten = 0;
    u64 m_headerBits = 0;

    // Level 11's current run (CompressOptimal), null between runs.
    OptimalRun* m_run = nullptr;
};
