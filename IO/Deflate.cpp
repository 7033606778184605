#include "IO/Deflate.h"

#include <string.h>

#include "Core/Hash.h"
#include "Core/Profiler.h"
#include "Core/Wipe.h"

namespace {

// Longest distance searched, in 1/256 of the history, per level.
constexpr u32 kDistanceFactor[12] = {112, 128, 144, 160, 176, 192, 208, 224, 240, 256, 256, 256};
// A three-byte match further back than this takes a distance code with 11 or more extra
// bits, about what its three literals cost: the lazy levels deliberately pass it by (a
// plain lazy search would take it) and search the next bytes instead, whose own matches it
// would have covered.
constexpr u32 kFarThreeByteMatch = 4096;

// Symbol buffer and demotion mask sizes: level 11 collects whole runs in one buffer.
constexpr i32 kSymbolBufferSize = 65536;
constexpr i32 kLargeSymbolBufferSize = 524288;
// Window arrays carry slack behind them so that 8-byte compares and hash reads at the
// end of the data stay inside.
constexpr u32 kWindowSlack = 16;
// The chain's "no previous position": further back than any distance, so a walk ends at
// the distance check without a test of its own.
constexpr u16 kNoLink = 0xFFFF;

TS_FORCEINLINE u32 Load32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

TS_FORCEINLINE u64 Load64(const u8* p) {
    u64 v;
    memcpy(&v, p, 8);
    return v;
}

// The three bytes at p times a large odd constant, top 15 bits: every input bit reaches
// them, so that bytes that vary in few bits (text's letters) still spread over the table.
// Deliberately not the shift-and-xor fold (v ^ v >> 11, then ^ << 7), which put lowercase
// text into half the table; the hash only steers the search, so the output stays valid
// Deflate either way.
TS_FORCEINLINE u32 HashIndex(const u8* p) {
    u32 v = Load32(p) & 0xFFFFFF;
    return (v * 0x9E3779B1u) >> 17;
}

// The four bytes at p, the same way: the chain of matches longer than three bytes.
TS_FORCEINLINE u32 HashIndex4(const u8* p) { return (Load32(p) * 0x9E3779B1u) >> 17; }

// Equal bytes at a and b, at most limit.
TS_FORCEINLINE u32 MatchLength(const u8* a, const u8* b, u32 limit) {
    u32 n = 0;
    while (n + 8 <= limit) {
        u64 x = Load64(a + n) ^ Load64(b + n);
        if (x)
            return n + (u32(__builtin_ctzll(x)) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

}  // namespace

void SymbolBuffer::Resize(i32 size) {
    bytes.Resize(size);
    flushLiterals = size / 16;
    flushCovered = u32(size / 2);
    i32 words = (size + 63) / 64;
    mask.Resize(words);
    memset(mask.Data(), 0, u64(words) * 8);
    demoted = 0;
    Clear();
}

void Deflate::Init(Stream* input, Stream* output, i32 level) {
    m_input = input;
    m_output = output;
    m_bits.Init(output);
    m_symbols.Resize(kSymbolBufferSize);
    SetLevel(level);
    u8 lengths[288], distances[32];
    DeflateFormat::FixedCodeLengths(lengths, distances);
    BuildCodes(lengths, 288, m_fixedLiteralCode);
    BuildCodes(distances, 32, m_fixedDistanceCode);
    m_window.Resize(i32(kWindowBytes + kWindowSlack));
    m_windowCopy.Resize(i32(kWindowBytes));
    m_replay.Resize(i32(kReplayBytes));
    m_chain.Resize(i32(kHalfWindow));
    m_head.Resize(i32(kHashSize));
    m_chain4.Resize(i32(kHalfWindow));
    m_head4.Resize(i32(kHashSize));
    m_container = DeflateContainer::kRaw;
    m_checksumFn = nullptr;
    m_gzipName = String();
    m_gzipComment = String();
    m_gzipTime = 0;
    Reset();
}

void Deflate::SetLevel(i32 level) {
    if (level < 0)
        level = 0;
    if (level > kMaxLevel)
        level = kMaxLevel;
    m_level = u8(level);
    i32 size = level == kMaxLevel ? kLargeSymbolBufferSize : kSymbolBufferSize;
    if (m_symbols.Size() < size)
        m_symbols.Resize(size);
}

void Deflate::SetContainer(u32 type) {
    m_container = type;
    switch (type) {
    case DeflateContainer::kAdler:
    case DeflateContainer::kZlib:
        m_checksumFn = &Adler32::Update;
        m_checksum = 1;
        break;
    case DeflateContainer::kRawCrc:
    case DeflateContainer::kGzip:
        m_checksumFn = &Crc32::Update;
        m_checksum = 0;
        break;
    default:
        m_checksumFn = nullptr;
        m_checksum = 0;
        break;
    }
}

bool Deflate::SetOutput(Stream* output) {
    if (!m_bits.SetStream(output))
        return false;
    m_output = output;
    return true;
}

void Deflate::ClearStreams() {
    m_input = nullptr;
    m_output = nullptr;
    m_bits.ClearStream();
}

void Deflate::Reset() {
    memset(m_window.Data(), 0, m_window.Count());
    memset(m_windowCopy.Data(), 0, m_windowCopy.Count());
    memset(m_chain.Data(), 0xFF, u64(m_chain.Count()) * 2);
    m_chainOffset = 0;
    memset(m_head.Data(), 0xFF, u64(m_head.Count()) * 2);
    memset(m_chain4.Data(), 0xFF, u64(m_chain4.Count()) * 2);
    memset(m_head4.Data(), 0xFF, u64(m_head4.Count()) * 2);
    m_position = 0;
    m_lookahead = 0;
    m_queued = 0;
    m_totalInput = 0;
    m_symbols.Clear();
    m_symbols.ClearMask();
    m_nextWeigh = kWeighSymbols;
    memset(m_weighedLiteralFreq, 0, sizeof(m_weighedLiteralFreq));
    memset(m_weighedDistanceFreq, 0, sizeof(m_weighedDistanceFreq));
    m_weighedBits = 0;
    // No block's codes yet to price a match with.
    memset(m_literalCode, 0, sizeof(m_literalCode));
    memset(m_distanceCode, 0, sizeof(m_distanceCode));
    m_replayed = false;
    m_blockStart = 0;
    m_matchPending = false;
    m_pendingDistance = 0;
    m_pendingLength = 0;
    m_pendingLiteral = 0;
    m_headerWritten = false;
    m_finished = false;
    m_failed = false;
    m_final = false;
    m_forceStored = false;
    m_emitEmptyStored = false;
    m_blocksWritten = 0;
    m_headerBits = 0;
    m_hasDictionary = false;
    m_dictionaryId = 0;
    m_checksum = (m_container == DeflateContainer::kAdler || m_container == DeflateContainer::kZlib) ? 1 : 0;
    // A new stream starts on a byte boundary and counts its own bytes: the partial byte
    // of a stream left unfinished would stand at its head.
    m_bits.Init(m_output);
}

bool Deflate::SetDictionary(const void* data, u32 length) {
    if (m_position || m_lookahead || m_queued || m_totalInput || m_headerWritten || m_finished || m_failed ||
        (length > 0 && !data) || m_window.Count() == 0 || m_container == DeflateContainer::kGzip)
        return false;
    if (length == 0)
        return true;
    const u8* bytes = static_cast<const u8*>(data);
    m_hasDictionary = true;
    m_dictionaryId = Adler32::Update(bytes, length, 1);
    if (length > kHalfWindow) {
        bytes += length - kHalfWindow;
        length = kHalfWindow;
    }
    memcpy(m_window.Data(), bytes, length);
    // The block encoder rebuilds a block's bytes behind the window as it was at the
    // block's start: the history is part of that.
    memcpy(m_windowCopy.Data(), bytes, length);
    m_position = length;
    m_blockStart = length;
    // Only positions whose three hashed bytes are all history.
    if (length >= 3)
        InsertHashRange(0, length - 2);
    return true;
}

void Deflate::WipeBuffers() {
    WipeMemory(m_window.Data(), u64(m_window.Count()));
    WipeMemory(m_windowCopy.Data(), u64(m_windowCopy.Count()));
    WipeMemory(m_replay.Data(), u64(m_replay.Count()));
    WipeMemory(m_symbols.bytes.Data(), u64(m_symbols.bytes.Count()));
    if (m_symbols.shortMatches.Count() > 0)
        WipeMemory(m_symbols.shortMatches.Data(), u64(m_symbols.shortMatches.Count()) * sizeof(ShortMatch));
    m_pendingLiteral = 0;
}

void Deflate::Destroy() {
    if (!m_finished)
        Finish();
    m_window.Clear();
    m_windowCopy.Clear();
    m_replay.Clear();
    m_chain.Clear();
    m_head.Clear();
    m_chain4.Clear();
    m_head4.Clear();
    m_symbols.bytes.Clear();
    m_symbols.mask.Clear();
    m_symbols.shortMatches.Clear();
    m_symbols.Clear();
    m_bits.Finish();
    // Nothing can be written any more.
    m_finished = true;
    m_failed = true;
}

i32 Deflate::FetchInput(u32 offset, i64 count) {
    PROFILE_SCOPE(9, "Deflate::FetchInput");
    if (count < 0 || !m_input)
        return -1;
    u32 got = 0;
    if (!m_input->Read(m_window.Data() + offset, u32(count), &got))
        return -1;
    if (got > count)
        got = u32(count);
    if (got && m_checksumFn)
        m_checksum = m_checksumFn(m_window.Data() + offset, got, m_checksum);
    m_totalInput += got;
    return i32(got);
}

bool Deflate::Process(u32 flags) {
    PROFILE_SCOPE(9, "Deflate::Process");
    if (!(flags & kContinue))
        Reset();
    if (m_failed || m_finished || !FailOnUnnamedDictionary())
        return false;
    for (;;) {
        // A source may deliver less than asked before its end: keep reading until the
        // window half is full or the source has nothing more.
        u32 space = kHalfWindow - m_lookahead;
        u32 got = 0;
        bool ended = false;
        while (got < space) {
            i32 n = FetchInput(m_position + m_lookahead + got, space - got);
            if (n < 0)
                return false;
            if (n == 0) {
                ended = true;
                break;
            }
            got += u32(n);
        }
        u32 available = m_lookahead + got;
        if (available == 0)
            break;
        m_lookahead = available;
        // Level 11 parses the last of the input as one run when finishing, as when it is
        // written: a tail of its own would be priced and parsed apart from the rest.
        if (ended && m_level == kMaxLevel && !(flags & kNoFinish))
            break;
        i32 result = ProcessInput(available);
        if (result == 0)
            return false;
        if (result < 0)
            break;
    }
    if (!(flags & kNoFinish))
        return Finish();
    return true;
}

bool Deflate::Write(const void* data, i64 length, i64* written) {
    if (written)
        *written = 0;
    if (length < 0 || (length > 0 && !data) || m_finished || m_failed || !FailOnUnnamedDictionary())
        return false;
    if (length == 0)
        return true;
    if (m_checksumFn)
        m_checksum = m_checksumFn(data, u64(length), m_checksum);
    m_totalInput += u64(length);
    const u8* in = static_cast<const u8*>(data);
    i64 left = length;
    while (left > 0) {
        u32 used = m_lookahead + m_queued;
        u32 n = kHalfWindow - used;
        if (i64(n) > left)
            n = u32(left);
        memcpy(m_window.Data() + m_position + used, in, n);
        m_queued += n;
        in += n;
        left -= n;
        if (m_lookahead + m_queued == kHalfWindow) {
            m_lookahead = kHalfWindow;
            m_queued = 0;
            if (ProcessInput(kHalfWindow) == 0)
                return false;
        }
    }
    if (written)
        *written = length;
    return true;
}

i32 Deflate::ProcessInput(u32 available) {
    PROFILE_SCOPE(9, "Deflate::ProcessInput");
    if (available < kMinLookahead)
        return -1;
    u32 dataEnd = m_position + available;
    bool ok = Parse(dataEnd - kMaxMatch, dataEnd);
    m_lookahead = dataEnd - m_position;
    if (m_position >= kHalfWindow)
        SlideWindow();
    if (!ok) {
        m_failed = true;
        return 0;
    }
    return 1;
}

void Deflate::SlideWindow() {
    u32 shift = m_position - kHalfWindow;
    if (shift == 0)
        return;
    u32 keep = kHalfWindow + m_lookahead + m_queued;
    memmove(m_window.Data(), m_window.Data() + shift, keep);
    // The chain is indexed by stream position, so its links stay where they are; a link
    // reaching before the window start is never followed (it is beyond every distance).
    m_chainOffset = (m_chainOffset + shift) & (kHalfWindow - 1);
    // A head below the shift, or empty, becomes empty: both wrap past the largest valid
    // result. Written without branches, so that the loop is vectorised.
    const u32 largest = kEmptyHead - 1 - shift;
    for (u16* head : {m_head.Data(), m_head4.Data()}) {
        for (u32 i = 0; i < kHashSize; ++i) {
            u32 h = u32(head[i]) - shift;
            head[i] = h <= largest ? u16(h) : kEmptyHead;
        }
    }
    m_position = kHalfWindow;
}

TS_FORCEINLINE void Deflate::InsertHash(const HashTables& t, u32 position) {
    const u32 slot = (position + t.chainOffset) & (kHalfWindow - 1);
    u32 h = HashIndex(t.window + position);
    u32 d = position - t.head[h];  // as in FindMatch
    t.head[h] = u16(position);
    t.chain[slot] = d - 1 < kHalfWindow ? u16(d) : kNoLink;
    u32 h4 = HashIndex4(t.window + position);
    u32 d4 = position - t.head4[h4];
    t.head4[h4] = u16(position);
    t.chain4[slot] = d4 - 1 < kHalfWindow ? u16(d4) : kNoLink;
}

void Deflate::InsertHashRange(u32 from, u32 to) {
    const HashTables t{m_window.Data(), m_head.Data(), m_chain.Data(), m_head4.Data(), m_chain4.Data(), m_chainOffset};
    for (u32 p = from; p < to; ++p)
        InsertHash(t, p);
}

namespace {

// Walks a hash chain from candidate (inclusive) for at most `steps` candidates, none
// below `limit`, and returns the longest match longer than best (at least 3; 0 when there
// is none), with its position in *found. A candidate that differs anywhere in the best
// length's last four bytes cannot be longer: the full comparison runs only for the few
// that pass.
TS_NOINLINE u32 WalkChain(const u8* w, const u16* chain, u32 offset, const u8* current, i32 candidate, i32 limit,
                          u32 steps, u32 best, u32 maxLength, i32* found) {
    constexpr u32 kMask = Deflate::kHalfWindow - 1;
    u32 result = 0;
    u32 want = Load32(current + best - 3);
    const u8* at = w + best - 3;
    for (;;) {
        u32 link = chain[(u32(candidate) + offset) & kMask];
        if (TS_UNLIKELY(Load32(at + candidate) == want)) {
            u32 length = MatchLength(w + candidate, current, maxLength);
            if (length > best) {
                best = length;
                result = length;
                *found = candidate;
                if (length >= maxLength)
                    return result;
                at = w + best - 3;
                want = Load32(current + best - 3);
            }
        }
        if (--steps == 0)
            return result;
        candidate -= i32(link);
        if (candidate < limit)
            return result;
    }
}

}  // namespace

TS_FORCEINLINE u32 Deflate::FindMatch(const HashTables& t, u32 position, u32 h, u32 h4, u32 maxDistance,
                                      u32 maxLength, u32 best, u32 steps, u32* distance) {
    const u8* w = t.window;
    constexpr u32 kMask = kHalfWindow - 1;
    const u32 slot = (position + t.chainOffset) & kMask;
    // An empty head (0xFFFF) gives a distance beyond the window, or 0 at the window's
    // last position, which the unsigned d - 1 puts beyond it too: neither is linked, nor
    // searched.
    const u32 first = t.head[h];
    t.head[h] = u16(position);
    const u32 d = position - first;
    t.chain[slot] = d - 1 < kHalfWindow ? u16(d) : kNoLink;
    const u32 first4 = t.head4[h4];
    t.head4[h4] = u16(position);
    const u32 d4 = position - first4;
    t.chain4[slot] = d4 - 1 < kHalfWindow ? u16(d4) : kNoLink;
    if (maxLength < 3 || best >= maxLength)
        return 0;
    const u8* current = w + position;
    const i32 limit = i32(position - maxDistance);
    i32 found = -1;
    u32 result = 0;
    if (best < 3) {
        // The nearest candidate whose three bytes are equal: hashes of different bytes
        // rarely meet, so this is mostly the first. None means no match at all.
        if (d - 1 >= maxDistance)
            return 0;
        const u32 want = Load32(current) & 0xFFFFFF;
        i32 candidate = i32(first);
        for (u32 left = steps; (Load32(w + candidate) & 0xFFFFFF) != want;) {
            if (--left == 0)
                return 0;
            candidate -= i32(t.chain[(u32(candidate) + t.chainOffset) & kMask]);
            if (candidate < limit)
                return 0;
        }
        found = candidate;
        best = result = MatchLength(w + candidate, current, maxLength);
        if (best >= maxLength) {
            *distance = position - u32(found);
            return result;
        }
    }
    // Longer matches: most first candidates fail at once (always so on incompressible
    // data), so that one is tested here and the walk goes on only when it passes or the
    // chain goes on.
    if (d4 - 1 < maxDistance) {
        i32 candidate = i32(first4);
        bool walk = true;
        if (Load32(w + first4 + best - 3) != Load32(current + best - 3)) {
            candidate -= i32(t.chain4[(first4 + t.chainOffset) & kMask]);
            walk = steps > 1 && candidate >= limit;
            --steps;
        }
        if (walk) {
            u32 length = WalkChain(w, t.chain4, t.chainOffset, current, candidate, limit, steps, best, maxLength, &found);
            if (length > result)
                result = length;
        }
    }
    if (result < 3)
        return 0;
    *distance = position - u32(found);
    return result;
}

u32 Deflate::FindLongestMatch(const u8* data, u32 position, u32 maxLength, u32 n, u32* distance) {
    const u32 reach = n < position ? n : position;
    u32 best = 0;
    u32 bestDistance = 0;
    // Nearest first, so that only a longer match replaces the one held.
    for (u32 d = 1; d <= reach && best < maxLength; ++d) {
        const u32 length = MatchLength(data + position - d, data + position, maxLength);
        if (length > best) {
            best = length;
            bestDistance = d;
        }
    }
    if (best < 3)
        return 0;
    *distance = bestDistance;
    return best;
}

TS_FORCEINLINE bool Deflate::LiteralsCostLess(const u8* bytes, u32 length, u32 distance) const {
    u32 ls = DeflateFormat::LengthSymbol(length);
    u32 ds = DeflateFormat::DistanceSymbol(distance);
    u32 lengthBits = m_literalCode[257 + ls].length, distanceBits = m_distanceCode[ds].length;
    if (lengthBits == 0 || distanceBits == 0)
        return false;
    u32 cost = lengthBits + DeflateFormat::kLengthExtra[ls] + distanceBits + DeflateFormat::kDistanceExtra[ds];
    u32 sum = 0;
    for (u32 k = 0; k < length; ++k) {
        u32 bits = m_literalCode[bytes[k]].length;
        if (bits == 0)
            return false;
        sum += bits;
    }
    return sum <= cost;
}

bool Deflate::Parse(u32 end, u32 dataEnd) {
    if (m_position >= end)
        return true;
    if (!m_headerWritten && !WriteHeader())
        return false;
    if (m_level == kMaxLevel) {
        u32 count = end - m_position;
        return CompressOptimal(&count, dataEnd - end);
    }
    // The loop keeps the tables and its state in locals, which the symbol buffer's byte
    // stores cannot be taken to change, and writes the state back before a flush.
    const HashTables t{m_window.Data(), m_head.Data(), m_chain.Data(), m_head4.Data(), m_chain4.Data(), m_chainOffset};
    const u8* w = t.window;
    const u32 factor = kDistanceFactor[m_level];
    const u32 chainSteps = m_level >= 10 ? 65536 : 256;
    u32 p = m_position;
    bool pending = m_matchPending;
    u32 pendingDistance = m_pendingDistance;
    u32 pendingLength = m_pendingLength;
    u8 pendingLiteral = m_pendingLiteral;
    auto store = [&] {
        m_position = p;
        m_matchPending = pending;
        m_pendingDistance = u16(pendingDistance);
        m_pendingLength = u16(pendingLength);
        m_pendingLiteral = pendingLiteral;
    };
    u32 hashed = ~0u;  // the position whose hashes are in nextHash and nextHash4
    u32 nextHash = 0, nextHash4 = 0;
    while (p < end) {
        u32 hash = hashed == p ? nextHash : HashIndex(w + p);
        u32 hash4 = hashed == p ? nextHash4 : HashIndex4(w + p);
        // The next position's hash heads are likely cache misses: start loading them now.
        nextHash = HashIndex(w + p + 1);
        nextHash4 = HashIndex4(w + p + 1);
        hashed = p + 1;
        __builtin_prefetch(t.head + nextHash);
        __builtin_prefetch(t.head4 + nextHash4);
        u32 history = p < kHalfWindow ? p : kHalfWindow;
        u32 maxDistance = (factor * history) >> 8;
        u32 left = dataEnd - p;
        u32 maxLength = left < kMaxMatch ? left : kMaxMatch;
        u32 distance = 0;
        if (!pending) {
            u32 length = FindMatch(t, p, hash, hash4, maxDistance, maxLength, 0, chainSteps, &distance);
            if (length == 3 && (distance > kFarThreeByteMatch || LiteralsCostLess(w + p, 3, distance)))
                length = 0;
            if (length >= 3) {
                pending = true;
                pendingDistance = distance;
                pendingLength = length;
                pendingLiteral = w[p];
                ++p;
                continue;
            }
            m_symbols.AddLiteral(w[p]);
            ++p;
        } else {
            // Only a longer match than the pending one replaces it.
            u32 best = pendingLength < maxLength ? pendingLength : maxLength;
            u32 steps = pendingLength >= kMaxMatch ? 1 : chainSteps;
            u32 length = FindMatch(t, p, hash, hash4, maxDistance, maxLength, best, steps, &distance);
            if (length > pendingLength) {
                m_symbols.AddLiteral(pendingLiteral);
                pendingDistance = distance;
                pendingLength = length;
                pendingLiteral = w[p];
                ++p;
            } else {
                u32 start = p - 1;
                m_symbols.AddMatch(pendingDistance, pendingLength);
                pending = false;
                for (u32 q = start + 2; q < start + pendingLength; ++q)
                    InsertHash(t, q);
                p = start + pendingLength;
            }
        }
        if (NeedFlush() || (m_symbols.symbols >= m_nextWeigh && BlockChanged())) {
            store();
            if (!FlushBlock())
                return false;
        }
    }
    store();
    return true;
}

// A header field ends at its first zero byte: a text holding one is cut there, so that the
// rest cannot be read as the compressed data.
bool Deflate::WriteString(const String& text) {
    const u32 n = u32(strnlen(text.CStr(), size_t(text.Length())));
    const u8 end = 0;
    return m_bits.WriteBytes(text.CStr(), n) && m_bits.WriteBytes(&end, 1);
}

bool Deflate::FailOnUnnamedDictionary() {
    if (!m_hasDictionary || m_container != DeflateContainer::kGzip)
        return true;
    m_failed = true;
    return false;
}

bool Deflate::WriteHeader() {
    m_headerWritten = true;
    if (!FailOnUnnamedDictionary())
        return false;
    if (m_container != DeflateContainer::kZlib && m_container != DeflateContainer::kGzip)
        return true;
    if (!m_bits.Align())
        return false;
    if (m_container == DeflateContainer::kZlib) {
        // CMF 0x78: Deflate with a 32 KiB window. FLG: level bits 3, then FDICT (0x20) when a
        // dictionary is named; its low bits make CMF * 256 + FLG a multiple of 31.
        if (!m_hasDictionary)
            return m_bits.WriteBits(0xDA78, 16);
        static_assert((0x78 * 256 + 0xF9) % 31 == 0 && (0xF9 & 0xE0) == 0xE0);
        return m_bits.WriteBits(0xF978, 16) && m_bits.WriteBits(__builtin_bswap32(m_dictionaryId), 32);
    }
    u32 flags = (m_gzipName.Length() ? 8 : 0) | (m_gzipComment.Length() ? 16 : 0);
    u8 header[10] = {31, 139, 8, u8(flags), u8(m_gzipTime), u8(m_gzipTime >> 8), u8(m_gzipTime >> 16), u8(m_gzipTime >> 24), 2, 255};
    if (!m_bits.WriteBytes(header, 10))
        return false;
    if ((flags & 8) && !WriteString(m_gzipName))
        return false;
    if ((flags & 16) && !WriteString(m_gzipComment))
        return false;
    return true;
}

bool Deflate::Finish() {
    if (m_finished)
        return !m_failed;
    if (!m_output || m_failed)
        return false;
    // Any failure below leaves the output incomplete for good.
    m_failed = true;
    m_lookahead += m_queued;
    m_queued = 0;
    u32 dataEnd = m_position + m_lookahead;
    if (!Parse(dataEnd, dataEnd))
        return false;
    if (m_matchPending) {
        u32 start = m_position - 1;
        m_symbols.AddMatch(m_pendingDistance, m_pendingLength);
        m_matchPending = false;
        m_position = start + m_pendingLength;
    }
    m_lookahead = 0;
    if (!m_headerWritten && !WriteHeader())
        return false;
    if (m_container == DeflateContainer::kStored) {
        m_final = false;
        if (m_symbols.symbols > 0 && !FlushBlock())
            return false;
        m_symbols.Clear();
        m_forceStored = true;
        m_emitEmptyStored = true;
    } else {
        m_final = true;
    }
    m_finished = true;
    if (!FlushBlock())
        return false;
    if (!m_bits.Flush())
        return false;
    if (m_container == DeflateContainer::kGzip) {
        if (!m_bits.WriteBits(m_checksum, 32) || !m_bits.WriteBits(u32(m_totalInput), 32))
            return false;
    } else if (m_container == DeflateContainer::kAdler || m_container == DeflateContainer::kZlib) {
        if (!m_bits.WriteBits(__builtin_bswap32(m_checksum), 32))
            return false;
    }
    if (!m_output->Flush())
        return false;
    m_failed = false;
    return true;
}
