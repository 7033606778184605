// The streaming Deflate decoder (raw, zlib and gzip containers).
//
// Sections: Adler-32; Huffman tables; set-up and reset; container headers and trailers;
// block headers and code lengths; stored blocks; compressed blocks (fast and slow paths);
// the step loop, the window and reading.

#include "IO/Inflate.h"

#include <string.h>

#include "Core/Hash.h"
#include "Core/Profiler.h"
#include "IO/InflateKernel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Adler32 {

namespace {
constexpr u32 kBase = 65521;
// The most bytes for which the sums cannot overflow 32 bits between reductions.
constexpr u64 kMaxRun = 5552;
}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TS_ADLER_AVX2 1
// 32 bytes a step with the processor's 256-bit integer instructions (chosen at run time):
// takes the whole 32-byte blocks of a run of at most kMaxRun bytes into a and b.
__attribute__((target("avx2"))) void Avx2Blocks(const u8* p, u64 blocks, u32* aInOut, u32* bInOut) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    __m256i sums = zero;      // byte sums
    __m256i prefix = zero;    // sums of the byte sums of earlier blocks
    __m256i weighted = zero;  // position-weighted sums within each block
    for (u64 i = 0; i < blocks; ++i) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i * 32));
        prefix = _mm256_add_epi32(prefix, sums);
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(x, zero));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(x, weights), ones));
    }
    alignas(32) u32 s[8], q[8], w[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), prefix);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), weighted);
    u64 byteSum = 0, prefixSum = 0, weightSum = 0;
    for (int i = 0; i < 8; ++i) {
        byteSum += s[i];
        prefixSum += q[i];
        weightSum += w[i];
    }
    u32 a = *aInOut;
    u64 bb = u64(*bInOut) + 32 * blocks * a + 32 * prefixSum + weightSum;
    *aInOut = u32((a + byteSum) % kBase);
    *bInOut = u32(bb % kBase);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

u32 Update(const void* data, u64 length, u32 previous) {
    if (!data)
        return previous;
    const u8* p = static_cast<const u8*>(data);
    u32 a = previous & 0xFFFF;
    u32 b = previous >> 16;
#if defined(TS_ADLER_AVX2)
    const bool avx2 = length >= 64 && HasAvx2();
#endif
    while (length > 0) {
        u64 n = length < kMaxRun ? length : kMaxRun;
        length -= n;
#if defined(TS_ADLER_AVX2)
        if (avx2 && n >= 32) {
            u64 blocks = n / 32;
            Avx2Blocks(p, blocks, &a, &b);
            p += blocks * 32;
            n -= blocks * 32;
        }
#endif
#if defined(__SSE2__)
        u64 blocks = n / 16;
        if (blocks > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sums = zero;      // byte sums
            __m128i prefix = zero;    // sums of the byte sums of earlier blocks
            __m128i weighted = zero;  // position-weighted sums within each block
            for (u64 i = 0; i < blocks; ++i) {
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 16));
                prefix = _mm_add_epi32(prefix, sums);
                sums = _mm_add_epi32(sums, _mm_sad_epu8(x, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weightsLow));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weightsHigh));
            }
            alignas(16) u32 s[4], q[4], w[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
            _mm_store_si128(reinterpret_cast<__m128i*>(q), prefix);
            _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
            u64 byteSum = u64(s[0]) + s[2];
            u64 prefixSum = u64(q[0]) + q[1] + q[2] + q[3];
            u64 weightSum = u64(w[0]) + w[1] + w[2] + w[3];
            u64 bb = u64(b) + 16 * blocks * a + 16 * prefixSum + weightSum;
            a = u32((a + byteSum) % kBase);
            b = u32(bb % kBase);
            p += blocks * 16;
            n -= blocks * 16;
        }
#endif
        for (; n >= 4; n -= 4, p += 4) {
            a += p[0];
            b += a;
            a += p[1];
            b += a;
            a += p[2];
            b += a;
            a += p[3];
            b += a;
        }
        for (; n > 0; --n) {
            a += *p++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return a | (b << 16);
}

}  // namespace Adler32

namespace {

using namespace DeflateFormat;
using namespace InflateKernel;

// The entry of a symbol whose code is consume bits long (layout in Inflate.h).
u32 SymbolEntry(u32 symbol, HuffmanDecoder::Kind kind, u32 consume) {
    u32 base, extra;
    switch (kind) {
    case HuffmanDecoder::kLiteralLength:
        if (symbol < 256)
            return HuffmanDecoder::kLiteral | (symbol << 8) | consume;
        if (symbol == 256)
            return HuffmanDecoder::kEndOfBlock | consume;
        if (symbol > 285)
            return HuffmanDecoder::kInvalid | consume;
        base = kLengthBase[symbol - 257];
        extra = kLengthExtra[symbol - 257];
        break;
    case HuffmanDecoder::kDistance:
        if (symbol >= 30)
            return HuffmanDecoder::kInvalid | consume;
        base = kDistanceBase[symbol];
        extra = kDistanceExtra[symbol];
        break;
    default:
        return (symbol << 16) | consume;
    }
    return (base << 16) | (consume << 8) | (consume + extra);
}

// The low length bits of code in reverse order.
TS_FORCEINLINE u32 ReverseBits(u32 code, u32 length) {
    static constexpr u8 kNibble[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    u32 r = u32(kNibble[code & 15]) << 12 | u32(kNibble[(code >> 4) & 15]) << 8 | u32(kNibble[(code >> 8) & 15]) << 4 |
            kNibble[(code >> 12) & 15];
    return r >> (16 - length);
}

// Main-table entries whose literal code leaves room in the table's bits for a second
// literal's code become entries of both. By pairs of codes, so that the work follows the
// entries written (few where short literal codes are few). byLength and reversed: the
// symbols by code length and their codes; start: where each length begins in them.
void PairLiterals(u32* table, u32 mainBits, const u16* byLength, const u16* reversed, const u32* start) {
    // Per length, the end of its literals (a length's symbols ascend).
    u32 literalsEnd[16];
    for (u32 l = 1; l < mainBits; ++l) {
        u32 k = start[l];
        while (k < start[l + 1] && byLength[k] < 256)
            ++k;
        literalsEnd[l] = k;
    }
    const u32 size = 1u << mainBits;
    for (u32 l1 = 1; l1 < mainBits; ++l1) {
        for (u32 k1 = start[l1]; k1 < literalsEnd[l1]; ++k1) {
            u32 first = HuffmanDecoder::kLiteral | HuffmanDecoder::kLiteralPair | (l1 << 24) | (u32(byLength[k1]) << 8);
            for (u32 l2 = 1; l1 + l2 <= mainBits; ++l2) {
                const u32 step = 1u << (l1 + l2);
                for (u32 k2 = start[l2]; k2 < literalsEnd[l2]; ++k2) {
                    u32 entry = first | (u32(byLength[k2]) << 16) | (l1 + l2);
                    for (u32 i = reversed[k1] | (u32(reversed[k2]) << l1); i < size; i += step)
                        table[i] = entry;
                }
            }
        }
    }
}

}  // namespace

bool HuffmanDecoder::Build(const u8* lengths, u32 count, Kind kind, u32 mainBits) {
    if (count < 1 || count > 320 || mainBits > 12)
        return false;
    u32 lengthCount[16] = {};
    u32 longest = 0;
    for (u32 s = 0; s < count; ++s) {
        u32 l = lengths[s];
        if (l > 15)
            return false;
        ++lengthCount[l];
        if (l > longest)
            longest = l;
    }
    u32 mainSize = 1u << mainBits;
    if (longest == 0) {
        // An empty distance code is legal when a block holds literals only; any distance
        // symbol in the data then fails.
        if (kind != kDistance)
            return false;
        m_table.Resize(i32(mainSize));
        for (u32 i = 0; i < mainSize; ++i)
            m_table[i32(i)] = kInvalid;
        return true;
    }
    if (kind == kLiteralLength && (count <= 256 || lengths[256] == 0))
        return false;
    i32 left = 1;
    for (u32 l = 1; l <= 15; ++l) {
        left = (left << 1) - i32(lengthCount[l]);
        if (left < 0)
            return false;
    }
    u32 next[16];
    u32 code = 0;
    lengthCount[0] = 0;
    for (u32 l = 1; l <= 15; ++l) {
        code = (code + lengthCount[l - 1]) << 1;
        next[l] = code;
    }

    m_table.Resize(i32(mainSize));
    u32* table = m_table.Data();
    // A complete code covers every entry; only an incomplete one leaves patterns unset.
    const bool complete = left == 0;
    // Symbols by code length, in symbol order within a length (the canonical order).
    u16 byLength[320];
    u32 start[17];
    start[1] = 0;
    for (u32 l = 1; l <= 15; ++l)
        start[l + 1] = start[l] + lengthCount[l];
    u32 fill[16];
    memcpy(fill, start, sizeof fill);
    for (u32 s = 0; s < count; ++s) {
        if (lengths[s] != 0)
            byLength[fill[lengths[s]]++] = u16(s);
    }
    // Codes up to mainBits long: a length's codes go into a table of 2^length entries, which
    // then doubles (a copy of itself above it) for the next length, so that the replicas of
    // short codes cost a block copy instead of a store each.
    if (!complete)
        table[0] = table[1] = kInvalid;
    u32 filled = 2;
    u16 reversed[320];
    u32 shortest = longest < mainBits ? longest : mainBits;
    for (u32 l = 1; l <= shortest; ++l) {
        if (l > 1) {
            memcpy(table + filled, table, filled * sizeof(u32));
            filled <<= 1;
        }
        for (u32 k = start[l]; k < start[l + 1]; ++k) {
            reversed[k] = u16(ReverseBits(next[l]++, l));
            table[reversed[k]] = SymbolEntry(byLength[k], kind, l);
        }
    }
    for (; filled < mainSize; filled <<= 1)
        memcpy(table + filled, table, filled * sizeof(u32));
    bool anyLong = longest > mainBits;
    u8 subBits[1 << 12];
    // The main entries that lead to subtables, in the order first met (a list rather than
    // a scan of the whole main table).
    u16 prefixes[320];
    u32 prefixCount = 0;
    if (anyLong) {
        memset(subBits, 0, mainSize);
        for (u32 k = start[mainBits + 1]; k < start[longest + 1]; ++k) {
            u32 l = lengths[byLength[k]];
            u32 r = ReverseBits(next[l]++, l);
            reversed[k] = u16(r);
            u32 prefix = r & (mainSize - 1);
            if (subBits[prefix] == 0)
                prefixes[prefixCount++] = u16(prefix);
            if (l - mainBits > subBits[prefix])
                subBits[prefix] = u8(l - mainBits);
        }
    }
    u32 size = mainSize;
    for (u32 i = 0; i < prefixCount; ++i) {
        u32 p = prefixes[i];
        table[p] = kSubtable | (size << 16) | (u32(subBits[p]) << 8) | mainBits;
        size += 1u << subBits[p];
    }
    if (!anyLong) {
        if (kind == kLiteralLength)
            PairLiterals(table, mainBits, byLength, reversed, start);
        return true;
    }
    m_table.Resize(i32(size));
    table = m_table.Data();
    if (!complete) {
        for (u32 i = mainSize; i < size; ++i)
            table[i] = kInvalid;
    }
    for (u32 k = start[mainBits + 1]; k < start[longest + 1]; ++k) {
        u32 s = byLength[k];
        u32 l = lengths[s];
        u32 r = reversed[k];
        u32 pointer = table[r & (mainSize - 1)];
        u32 base = pointer >> 16;
        u32 bits = (pointer >> 8) & 31;
        u32 rest = l - mainBits;
        u32 entry = SymbolEntry(s, kind, rest);
        for (u32 i = r >> mainBits; i < (1u << bits); i += 1u << rest)
            table[base + i] = entry;
    }
    if (kind == kLiteralLength)
        PairLiterals(table, mainBits, byLength, reversed, start);
    return true;
}

void Inflate::Init(Stream* input, Stream* output) {
    m_input = input;
    m_output = output;
    m_bits.Init(input);
    m_storedRemaining = 0;
    m_knownLength = 0;
    m_checksum = 0;
    m_totalOutput = 0;
    m_gzipMembers = 0;
    m_gzipName = String();
    m_gzipComment = String();
    m_gzipTime = 0;
    ResetState();
}

void Inflate::ResetState() {
    m_literals.Reserve(kLiteralTableMax);
    m_distances.Reserve(kDistanceTableMax);
    m_codeLengths.Reserve(1 << kCodeLengthBits);
    m_fixedLoaded = false;
    m_inputStart = -1;
    m_outputLimit = kNoLimit;
    m_container = DeflateContainer::kRaw;
    m_checksumFn = nullptr;
    m_expectedChecksum = 0;
    ClearWindow();
}

void Inflate::WipeBuffers() {
    ClearWindow();
    m_bits.WipeBuffer();
}

void Inflate::ClearWindow() {
    m_window.Resize(i32(kBufferSize + kBufferSlack));
    memset(m_window.Data(), 0, kBufferSize + kBufferSlack);
    m_writePos = 0;
    m_flushPos = 0;
    m_checkPos = 0;
    m_historyStart = 0;
    m_produced = 0;
    m_freshHistory = false;
    m_state = kStart;
}

void Inflate::SetInput(Stream* input, bool remember) {
    m_bits.SetStream(input);
    m_input = input;
    m_inputStart = remember && input ? input->Tell() : -1;
}

bool Inflate::SetContainer(u32 type) {
    m_container = type;
    switch (type) {
    case DeflateContainer::kAdler:
    case DeflateContainer::kZlib:
        m_checksumFn = &Adler32::Update;
        break;
    case DeflateContainer::kRawCrc:
    case DeflateContainer::kGzip:
    case DeflateContainer::kStored:
        m_checksumFn = &Crc32::Update;
        break;
    default:
        m_checksumFn = nullptr;
        break;
    }
    return true;
}

bool Inflate::Reset() {
    ClearWindow();
    m_fixedLoaded = false;
    if (!m_input)
        return true;
    m_bits.SetStream(m_input);
    if (m_inputStart < 0)
        return m_input->Rewind();
    return m_input->Seek(m_inputStart, Stream::kSeekSet);
}

u32 Inflate::TakePending(void* buffer, u32 count) {
    u32 n = Pending();
    if (n > count)
        n = count;
    if (n > 0)
        memcpy(buffer, m_window.Data() + m_flushPos, n);
    m_flushPos += n;
    return n;
}

void Inflate::UpdateChecksum() {
    u32 n = m_writePos - m_checkPos;
    if (n == 0)
        return;
    if (m_checksumFn)
        m_checksum = m_checksumFn(m_window.Data() + m_checkPos, n, m_checksum);
    m_totalOutput += n;
    m_produced += n;
    m_checkPos = m_writePos;
}

bool Inflate::StartMember() {
    m_gzipName = String();
    m_gzipComment = String();
    m_gzipTime = 0;
    m_gzipMembers = 0;
    m_totalOutput = 0;
    m_checksum = (m_container == DeflateContainer::kAdler || m_container == DeflateContainer::kZlib) ? 1 : 0;
    switch (m_container) {
    case DeflateContainer::kStored:
        m_storedRemaining = m_knownLength;
        m_stateAfterBlock = kTrailer;
        m_state = kStoredCopy;
        break;
    case DeflateContainer::kGzip:
        m_state = kGzipHeader;
        break;
    case DeflateContainer::kZlib:
        m_state = kZlibHeader;
        break;
    default:
        m_state = kBlockHeader;
        break;
    }
    return true;
}

bool Inflate::ReadZlibHeader() {
    u32 cmf, flg;
    if (!m_bits.ReadBits(&cmf, 8) || !m_bits.ReadBits(&flg, 8))
        return false;
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0)
        return false;
    if (flg & 0x20) {
        // No preset dictionary is ever applied; its identifier is skipped.
        u32 id;
        if (!m_bits.ReadBits32(&id, 32))
            return false;
    }
    m_state = kBlockHeader;
    return true;
}

bool Inflate::ReadGzipByte(u8* value, u32* crc) {
    if (!m_bits.ReadByte(value))
        return false;
    *crc = Crc32::Update(value, 1, *crc);
    return true;
}

bool Inflate::ReadGzipString(String* out, bool keep, u32* crc) {
    StackArray<char, 256> text;
    for (;;) {
        u8 c;
        if (!ReadGzipByte(&c, crc))
            return false;
        if (c == 0)
            break;
        if (keep)
            text.PushBack(char(c));
    }
    if (keep)
        *out = String::FromChars(text.Data(), text.Count());
    return true;
}

bool Inflate::ReadGzipHeader() {
    u32 crc = 0;
    u8 h[10];
    for (u8& b : h) {
        if (!ReadGzipByte(&b, &crc))
            return false;
    }
    if (h[0] != 31 || h[1] != 139 || h[2] != 8 || h[3] > 31)
        return false;
    u32 flags = h[3];
    bool first = m_gzipMembers == 0;
    if (first)
        m_gzipTime = u32(h[4]) | u32(h[5]) << 8 | u32(h[6]) << 16 | u32(h[7]) << 24;
    if (flags & 4) {
        u8 x[2];
        if (!ReadGzipByte(&x[0], &crc) || !ReadGzipByte(&x[1], &crc))
            return false;
        u32 length = u32(x[0]) | u32(x[1]) << 8;
        for (u32 i = 0; i < length; ++i) {
            u8 skip;
            if (!ReadGzipByte(&skip, &crc))
                return false;
        }
    }
    if ((flags & 8) && !ReadGzipString(&m_gzipName, first, &crc))
        return false;
    if ((flags & 16) && !ReadGzipString(&m_gzipComment, first, &crc))
        return false;
    if (flags & 2) {
        u32 check;
        if (!m_bits.ReadBits(&check, 16) || check != (crc & 0xFFFF))
            return false;
    }
    ++m_gzipMembers;
    m_state = kBlockHeader;
    return true;
}

bool Inflate::ReadBlockHeader() {
    u32 header;
    if (!m_bits.ReadBits(&header, 3))
        return false;
    m_stateAfterBlock = (header & 1) ? kTrailer : kBlockHeader;
    switch (header >> 1) {
    case 0:
        m_bits.Align();
        m_state = kStoredHeader;
        return true;
    case 1:
        if (!m_fixedLoaded) {
            u8 lengths[288], distances[32];
            DeflateFormat::FixedCodeLengths(lengths, distances);
            if (!m_literals.Build(lengths, 288, HuffmanDecoder::kLiteralLength, kLiteralBits) ||
                !m_distances.Build(distances, 32, HuffmanDecoder::kDistance, kDistanceBits))
                return false;
            m_fixedLoaded = true;
        }
        m_state = kHuffmanBlock;
        return true;
    case 2:
        m_fixedLoaded = false;
        if (!ReadDynamicHeader())
            return false;
        m_state = kHuffmanBlock;
        return true;
    default:
        return false;
    }
}

bool Inflate::ReadDynamicHeader() {
    u32 hlit, hdist, hclen;
    if (!m_bits.ReadBits(&hlit, 5) || !m_bits.ReadBits(&hdist, 5) || !m_bits.ReadBits(&hclen, 4))
        return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    u8 codeLengths[19] = {};
    for (u32 i = 0; i < hclen; ++i) {
        u32 v;
        if (!m_bits.ReadBits(&v, 3))
            return false;
        codeLengths[kCodeLengthOrder[i]] = u8(v);
    }
    if (!m_codeLengths.Build(codeLengths, 19, HuffmanDecoder::kPlain, kCodeLengthBits))
        return false;
    u8 lengths[288 + 32];
    if (!ReadCodeLengths(lengths, hlit + hdist))
        return false;
    return m_literals.Build(lengths, hlit, HuffmanDecoder::kLiteralLength, kLiteralBits) &&
           m_distances.Build(lengths + hlit, hdist, HuffmanDecoder::kDistance, kDistanceBits);
}

bool Inflate::ReadCodeLengths(u8* lengths, u32 count) {
    const u32* table = m_codeLengths.Table();
    u32 previous = 0;
    u32 i = 0;
    while (i < count) {
        u32 entry;
        u64 bits;
        if (!DecodeSlow(table, kCodeLengthBits, &entry, &bits))
            return false;
        u32 symbol = entry >> 16;
        if (symbol < 16) {
            lengths[i++] = u8(symbol);
            previous = symbol;
            continue;
        }
        u32 repeat, value = 0;
        if (symbol == 16) {
            if (!m_bits.ReadBits(&repeat, 2))
                return false;
            repeat += 3;
            value = previous;
        } else if (symbol == 17) {
            if (!m_bits.ReadBits(&repeat, 3))
                return false;
            repeat += 3;
        } else {
            if (!m_bits.ReadBits(&repeat, 7))
                return false;
            repeat += 11;
        }
        if (i + repeat > count)
            return false;
        memset(lengths + i, int(value), repeat);
        i += repeat;
        previous = value;
    }
    return true;
}

bool Inflate::ReadStoredHeader() {
    u32 length, complement;
    if (!m_bits.ReadBits(&length, 16) || !m_bits.ReadBits(&complement, 16))
        return false;
    if (complement != (length ^ 0xFFFF))
        return false;
    m_storedRemaining = length;
    m_state = kStoredCopy;
    return true;
}

bool Inflate::CopyStored(i64* budget) {
    u8* w = m_window.Data();
    while (m_storedRemaining > 0 && *budget > 0) {
        if (m_bits.BitCount() >= 8) {
            u32 v;
            m_bits.ReadBits(&v, 8);
            w[m_writePos++] = u8(v);
            --m_storedRemaining;
            --*budget;
            continue;
        }
        u32 available = m_bits.Buffered();
        if (available == 0) {
            if (!m_bits.Refill())
                return false;
            available = m_bits.Buffered();
            if (available == 0)
                return false;
        }
        u32 n = m_storedRemaining < available ? u32(m_storedRemaining) : available;
        if (i64(n) > *budget)
            n = u32(*budget);
        memcpy(w + m_writePos, m_bits.Cursor(), n);
        m_bits.SkipBuffered(n);
        m_writePos += n;
        m_storedRemaining -= n;
        *budget -= n;
    }
    if (m_storedRemaining == 0)
        m_state = m_stateAfterBlock;
    return true;
}

bool Inflate::DecodeSlow(const u32* table, u32 mainBits, u32* entry, u64* bitsOut) {
    // Near the end of the input fewer bits than a code and its extra bits may be left: look
    // up with what is there (zero-padded) and fail when the symbol needs more.
    if (m_bits.BitCount() < 32)
        m_bits.Fill(32);
    u64 bits = m_bits.Bits();
    u32 count = m_bits.BitCount();
    u32 e = table[bits & ((1u << mainBits) - 1)];
    u32 used = 0;
    if (!(e & HuffmanDecoder::kLiteral)) {
        if (e & HuffmanDecoder::kSubtable) {
            used = mainBits;
            bits >>= mainBits;
            e = table[(e >> 16) + (bits & ((1u << ((e >> 8) & 31)) - 1))];
        }
        if (!(e & HuffmanDecoder::kLiteral) && (e & HuffmanDecoder::kInvalid))
            return false;
    }
    // Of two literals only the first is taken.
    u32 taken = (e & HuffmanDecoder::kLiteralPair) && (e & HuffmanDecoder::kLiteral) ? (e >> 24) & 15 : e & 0xFF;
    if (used + taken > count)
        return false;
    *entry = e;
    *bitsOut = bits;
    m_bits.SetReadState(m_bits.Cursor(), bits >> taken, count - used - taken);
    return true;
}

bool Inflate::SlowSymbol(i64* budget, bool* endOfBlock) {
    u32 e;
    u64 bits;
    if (!DecodeSlow(m_literals.Table(), kLiteralBits, &e, &bits))
        return false;
    u8* w = m_window.Data();
    if (e & HuffmanDecoder::kLiteral) {
        w[m_writePos++] = u8(e >> 8);
        --*budget;
        return true;
    }
    if (e & HuffmanDecoder::kEndOfBlock) {
        *endOfBlock = true;
        return true;
    }
    // Length and distance entries count code and extra bits together (bits 0-7), the
    // code alone in bits 8-12.
    u32 length = (e >> 16) + ((u32(bits) & ((1u << (e & 0xFF)) - 1)) >> ((e >> 8) & 31));
    u32 d;
    if (!DecodeSlow(m_distances.Table(), kDistanceBits, &d, &bits))
        return false;
    u32 distance = (d >> 16) + ((u32(bits) & ((1u << (d & 0xFF)) - 1)) >> ((d >> 8) & 31));
    if (distance > m_writePos - m_historyStart)
        return false;
    const u8* src = w + m_writePos - distance;
    for (u32 i = 0; i < length; ++i)
        w[m_writePos + i] = src[i];
    m_writePos += length;
    *budget -= length;
    return true;
}

namespace {

// The bit reader's buffered input, as the symbol loop reads it: it stops when a word can
// no longer be loaded, and the decoder refills the reader.
struct StreamBits {
    static constexpr BlockEnd kStop = kInputLow;
    const u8* in;
    const u8* limit;
    u64 bits;
    u32 count;
    bool SlowRefill() { return false; }
};

}  // namespace

bool Inflate::CompressedBlock(i64* budgetInOut) {
    PROFILE_SCOPE(9, "Inflate::CompressedBlock");
    i64 budget = *budgetInOut;
    u8* const w = m_window.Data();
    const u32* const lit = m_literals.Table();
    const u32* const dist = m_distances.Table();
    bool ended = false;
    while (budget > 0 && !ended) {
        if (m_bits.Buffered() >= 8) {
            const u8* startIn = m_bits.Cursor();
            StreamBits b{startIn, m_bits.ReadEnd() - 8, m_bits.Bits(), m_bits.BitCount()};
            u8* at = w + m_writePos;
            Output o{w + m_historyStart, at, at + budget, nullptr};
            BlockEnd end = DecodeFast(b, o, lit, dist);
            // Whole bytes still held go back to the reader, as far as they were taken
            // from the buffer by this loop (earlier ones may have left it in a refill).
            u32 back = b.count >> 3;
            if (back > u32(b.in - startIn))
                back = u32(b.in - startIn);
            b.in -= back;
            b.count -= back * 8;
            b.bits &= (1ull << b.count) - 1;
            m_bits.SetReadState(b.in, b.bits, b.count);
            budget -= o.at - at;
            m_writePos = u32(o.at - w);
            if (end == kFault)
                return false;
            if (end == kEnded)
                ended = true;
            else if (end == kInputLow && !m_bits.Refill())
                return false;
            continue;
        }
        if (!m_bits.Refill())
            return false;
        if (m_bits.Buffered() >= 8)
            continue;
        if (!SlowSymbol(&budget, &ended))
            return false;
    }
    if (ended)
        m_state = m_stateAfterBlock;
    *budgetInOut = budget;
    return true;
}

bool Inflate::CheckTrailer() {
    switch (m_container) {
    case DeflateContainer::kRaw:
        break;
    case DeflateContainer::kRawCrc:
    case DeflateContainer::kStored:
        if (m_checksum != m_expectedChecksum || (m_knownLength != 0 && m_produced != m_knownLength))
            return false;
        break;
    case DeflateContainer::kAdler:
    case DeflateContainer::kZlib: {
        m_bits.Align();
        u32 v;
        if (!m_bits.ReadBits32(&v, 32) || __builtin_bswap32(v) != m_checksum)
            return false;
        break;
    }
    case DeflateContainer::kGzip: {
        m_bits.Align();
        u32 crc, size;
        if (!m_bits.ReadBits32(&crc, 32) || crc != m_checksum)
            return false;
        if (!m_bits.ReadBits32(&size, 32) || size != m_totalOutput)
            return false;
        return NextGzipMember();
    }
    default:
        break;
    }
    m_state = kDone;
    return true;
}

bool Inflate::NextGzipMember() {
    // Members follow one another; zero bytes after the last one are padding. Anything
    // else must be a valid member.
    for (;;) {
        u8 next;
        if (!m_bits.PeekByte(&next)) {
            m_state = kDone;
            return true;
        }
        if (next != 0)
            break;
        m_bits.ReadByte(&next);
    }
    m_checksum = 0;
    m_totalOutput = 0;
    m_freshHistory = true;
    m_state = kGzipHeader;
    return true;
}

void Inflate::MakeRoom(u32 need) {
    if (kBufferSize - m_writePos >= need + kOutputMargin)
        return;
    // What a distance can still reach stays, and so does what is not yet taken.
    u32 keep = m_writePos > kWindowSize ? m_writePos - kWindowSize : 0;
    if (keep < m_historyStart)
        keep = m_historyStart;
    if (keep > m_flushPos)
        keep = m_flushPos;
    if (keep == 0)
        return;
    u8* w = m_window.Data();
    memmove(w, w + keep, m_writePos - keep);
    m_writePos -= keep;
    m_flushPos -= keep;
    m_checkPos -= keep;
    m_historyStart = m_historyStart > keep ? m_historyStart - keep : 0;
}

bool Inflate::Step() {
    if (m_state == kDone)
        return true;
    if (m_state == kError)
        return false;
    u32 pending = Pending();
    if (pending > kStepLimit - 1)
        return true;
    return Advance(i64(kStepLimit) - pending);
}

bool Inflate::Advance(i64 budget) {
    if (m_state == kError)
        return false;
    // Never decode more than one byte past the limit: that byte is the failure.
    i64 allowance = m_outputLimit - i64(m_produced);
    if (allowance < 0)
        return Fail();
    if (budget - 1 > allowance)
        budget = allowance + 1;
    MakeRoom(u32(budget));
    bool ok = true;
    while (ok && budget > 0 && m_state != kDone) {
        switch (m_state) {
        case kStart:
            ok = StartMember();
            break;
        case kZlibHeader:
            ok = ReadZlibHeader();
            break;
        case kGzipHeader:
            if (m_freshHistory) {
                // A later member starts with an empty history: its matches must not reach
                // into the member before it.
                m_historyStart = m_writePos;
                m_freshHistory = false;
            }
            ok = ReadGzipHeader();
            break;
        case kBlockHeader:
            ok = ReadBlockHeader();
            break;
        case kHuffmanBlock:
            ok = CompressedBlock(&budget);
            break;
        case kStoredHeader:
            ok = ReadStoredHeader();
            break;
        case kStoredCopy:
            ok = CopyStored(&budget);
            break;
        case kTrailer:
            UpdateChecksum();
            ok = CheckTrailer();
            break;
        default:
            ok = false;
            break;
        }
    }
    UpdateChecksum();
    if (i64(m_produced) > m_outputLimit) {
        // The bytes past the limit are dropped; those before it stay for delivery.
        u32 excess = u32(m_produced - u64(m_outputLimit));
        m_writePos -= excess;
        m_checkPos = m_writePos;
        m_produced = u64(m_outputLimit);
        return Fail();
    }
    if (!ok)
        return Fail();
    return true;
}

bool Inflate::FlushWindow() {
    u32 n = Pending();
    if (n == 0)
        return true;
    u32 done = 0;
    if (!m_output->Write(m_window.Data() + m_flushPos, n, &done) || done != n)
        return false;
    m_flushPos += n;
    return true;
}

bool Inflate::Process(i64 limit) {
    PROFILE_SCOPE(9, "Inflate::Process");
    if (!m_input || !m_output)
        return false;
    if (limit < 0)
        limit = 0;
    // This call's limit counts from the bytes not yet delivered; the limit set with
    // SetOutputLimit still holds, so the tighter of the two applies.
    i64 start = i64(m_produced) - Pending();
    i64 callLimit = start > kNoLimit - limit ? kNoLimit : start + limit;
    i64 setLimit = m_outputLimit;
    if (callLimit < m_outputLimit)
        m_outputLimit = callLimit;
    // Each pass decodes as much as the buffer holds beside the history, all of it
    // delivered before the next.
    constexpr i64 kPass = i64(kBufferSize - kWindowSize - kOutputMargin);
    bool ok;
    for (;;) {
        if (Pending() > 0 && !FlushWindow()) {
            ok = Fail();
            break;
        }
        if (m_state == kDone) {
            ok = true;
            break;
        }
        if (!Advance(kPass)) {
            // What was decoded before the failure is still written.
            if (Pending() > 0)
                FlushWindow();
            ok = false;
            break;
        }
    }
    m_outputLimit = setLimit;
    return ok;
}

i32 Inflate::ReadByte() {
    for (;;) {
        if (m_writePos != m_flushPos)
            return m_window[i32(m_flushPos++)];
        if (m_state == kDone || m_state == kError)
            return -1;
        // A failing step may still leave the bytes decoded before the failure.
        if (Step() && m_writePos == m_flushPos)
            return -1;
    }
}
