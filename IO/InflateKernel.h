#pragma once

#include "Core/Types.h"
#include "IO/Inflate.h"

// The symbol loop of a compressed block, shared by the streaming decoder (Inflate) and the
// whole-buffer one (InflateBuffer): both decode into flat memory that holds the history a
// distance may reach. Internal to the IO module.
namespace InflateKernel {

// Main table bits per alphabet; longer codes continue in subtables.
constexpr u32 kLiteralBits = 12;
constexpr u32 kDistanceBits = 8;
constexpr u32 kCodeLengthBits = 7;
constexpr u32 kLiteralMask = (1u << kLiteralBits) - 1;
constexpr u32 kDistanceMask = (1u << kDistanceBits) - 1;
// Largest tables an alphabet can need: the main table and one subtable of at most
// 2^(15 - mainBits) entries per symbol.
constexpr i32 kLiteralTableMax = (1 << kLiteralBits) + 288 * (1 << (15 - kLiteralBits));
constexpr i32 kDistanceTableMax = (1 << kDistanceBits) + 32 * (1 << (15 - kDistanceBits));
// Bytes the fast loop may write past the point where it stops: the last match (258) and
// the 39 bytes a word-sized copy may write past it.
constexpr u64 kOutputMargin = 258 + 40;

enum BlockEnd : u32 {
    kEnded,     // the end-of-block symbol was taken
    kFault,     // a pattern no code has, a distance before the history, or input overrun
    kFull,      // careful loop only: the output end came first
    kNearEnd,   // fast loop only: the stop point was reached
    kInputLow,  // the source's buffered input ran low (the source decides what follows)
};

// Where decoded bytes go: distances may reach back to base; the fast loop stops once at
// reaches stop (and may then be up to kOutputMargin beyond it); the careful loop writes
// exactly up to end.
struct Output {
    u8* base;
    u8* at;
    u8* stop;
    u8* end;
};

// A match whose distance is below 8: the period is read once and laid down in a word,
// which is then stored a whole number of periods apart, so that no load waits for the
// stores just made. Up to 7 bytes past the match may be written.
TS_FORCEINLINE void CopyShortMatch(u8* dst, u32 distance, u32 length) {
    // Per distance: the period's bytes, the multiplier that repeats them across a word, and
    // the whole periods a word holds.
    static constexpr u64 kMask[8] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF,
                                     0xFFFFFFFFFFFFFF};
    static constexpr u64 kRepeat[8] = {0,
                                       0x0101010101010101ull,
                                       0x0001000100010001ull,
                                       0x0001000001000001ull,
                                       0x0000000100000001ull,
                                       0x0000010000000001ull,
                                       0x0001000000000001ull,
                                       0x0100000000000001ull};
    static constexpr u8 kStride[8] = {8, 8, 8, 6, 8, 5, 6, 7};
    const u64 word = (DeflateFormat::Load64(dst - distance) & kMask[distance]) * kRepeat[distance];
    const u32 stride = kStride[distance];
    u32 i = 0;
    do {
        DeflateFormat::Store64(dst + i, word);
        i += stride;
    } while (i < length);
}

// Copies a match whose source lies distance bytes back in a flat buffer; up to 39 bytes
// past the match may be written, which the caller has room for. Most matches are short:
// the first 40 bytes go without a loop, in words (wider loads straddle the recent stores
// of literals and short matches more often, which stalls their forwarding). Where the
// match does not read its own output (its distance is at least its length or those 40
// bytes), all five words are loaded before any is stored: a load overlapping in part a
// word the same copy has just stored would wait until that store is written out.
TS_FORCEINLINE void CopyMatchFast(u8* dst, u32 distance, u32 length) {
    const u8* src = dst - distance;
    if (distance >= length || distance >= 40) {
        const u64 w0 = DeflateFormat::Load64(src);
        const u64 w1 = DeflateFormat::Load64(src + 8);
        const u64 w2 = DeflateFormat::Load64(src + 16);
        const u64 w3 = DeflateFormat::Load64(src + 24);
        const u64 w4 = DeflateFormat::Load64(src + 32);
        DeflateFormat::Store64(dst, w0);
        DeflateFormat::Store64(dst + 8, w1);
        DeflateFormat::Store64(dst + 16, w2);
        DeflateFormat::Store64(dst + 24, w3);
        DeflateFormat::Store64(dst + 32, w4);
        for (u32 i = 40; i < length; i += 8)
            DeflateFormat::Store64(dst + i, DeflateFormat::Load64(src + i));
    } else if (distance >= 8) {
        // A repeat of a period of 8 to 39 bytes: each word is read after the ones it
        // repeats are written.
        for (u32 i = 0; i < length; i += 8)
            DeflateFormat::Store64(dst + i, DeflateFormat::Load64(src + i));
    } else {
        CopyShortMatch(dst, distance, length);
    }
}

// The low bits of x below bit n & 0xFF (n & 0xFF below 32): with the bit manipulation
// instructions (Bmi2) one instruction, which the compiler does not find by itself.
template <bool Bmi2>
TS_FORCEINLINE u32 LowBits(u32 x, u32 n) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if constexpr (Bmi2) {
        u32 r;
        __asm__("bzhi %2, %1, %0" : "=r"(r) : "rm"(x), "r"(n));
        return r;
    }
#endif
    return x & ((1u << (n & 31)) - 1);
}

// History a distance may reach: once this much output precedes the write position, no
// distance needs checking.
constexpr u64 kHistoryBytes = 32768;

// Decodes the symbols of one compressed block with tables in the kernel layout
// (HuffmanDecoder::Build). Source is the bit reader: fields in, limit, bits and count, a
// word may be loaded at in while in <= limit; past that SlowRefill() either makes more
// input loadable (true) or stops the loop with Source::kStop. At least 56 bits are held
// after a refill; a literal run takes at most 15 + 12 + 12 of them and a match at most
// (15 + 5) + (15 + 13).
//
// Fast (Careful false): stops with kNearEnd once at reaches stop, and may write past the
// last symbol within kOutputMargin. Careful: writes exactly what is decoded, up to end.
// Checked: distances are checked against base (otherwise at least kHistoryBytes of
// output precede at). Bmi2: compiled for processors with the bit manipulation
// instructions. A stop for input comes only between symbols: a match taken is always
// copied.
template <bool Careful, bool Checked, bool Bmi2, class Source>
TS_FORCEINLINE BlockEnd DecodeSymbols(Source& b, Output& o, const u32* lit, const u32* dist) {
    u8* out = o.at;
    u8* const end = o.end;
    u8* const stop = o.stop;
    u8* const base = o.base;
    u64 bits = b.bits;
    // The bit count is the low 8 bits of left (at most 63); consuming subtracts whole
    // entries, whose upper bits leave garbage above, which spares a mask per symbol.
    u32 left = b.count;
    const u8* in = b.in;
    const u8* limit = b.limit;
    BlockEnd result = kNearEnd;
    auto slowRefill = [&]() -> bool {
        b.in = in;
        b.bits = bits;
        b.count = left & 0xFF;
        bool more = b.SlowRefill();
        in = b.in;
        limit = b.limit;
        bits = b.bits;
        left = b.count;
        return more;
    };
    // Tops the bits up to at least 56; only while in <= limit.
    auto load = [&]() __attribute__((always_inline)) {
        bits |= DeflateFormat::Load64(in) << (left & 63);
        in += (~left & 63) >> 3;
        left |= 56;
    };
    auto refill = [&]() __attribute__((always_inline)) -> bool {
        if (TS_LIKELY(in <= limit)) {
            load();
            return true;
        }
        return slowRefill();
    };
    auto consume = [&](u32 entry) __attribute__((always_inline)) {
        bits >>= entry & 63;
        left -= entry;
    };
    // Copies a match; false when the output end came first (careful loop only).
    auto copy = [&](u32 distance, u32 length) __attribute__((always_inline)) -> bool {
        if (!Careful) {
            CopyMatchFast(out, distance, length);
            out += length;
            return true;
        }
        u64 room = u64(end - out);
        u32 n = length <= room ? length : u32(room);
        const u8* src = out - distance;
        for (u32 i = 0; i < n; ++i)
            out[i] = src[i];
        out += n;
        return n == length;
    };
    u32 e = 0;
    // Takes the literal entry e: the fast loop both literals of a pair without a branch
    // (one byte past them may be written), the careful loop only the first of a pair.
    auto literal = [&]() __attribute__((always_inline)) {
        if (Careful) {
            consume((e & HuffmanDecoder::kLiteralPair) ? (e >> 24) & 15 : e & 0xFF);
            *out++ = u8(e >> 8);
        } else {
            consume(e);
            // Both bytes in one store, in their order; a literal entry's top bits are
            // kLiteral and then kLiteralPair, which count the bytes taken.
            const u16 both = u16(e >> 8);
            memcpy(out, &both, 2);
            out += (e >> 30) - 1;
        }
    };
    // Takes the literal entry of e and up to two more whose codes follow within this
    // refill's bits (each entry's codes take at most kLiteralBits but the first, a long
    // code's, 15), looks up the next entry and refills; kNearEnd to go on.
    auto literals = [&]() __attribute__((always_inline)) -> BlockEnd {
        if (Careful && out >= end)
            return kFull;
        literal();
        e = lit[bits & kLiteralMask];
        if ((e & HuffmanDecoder::kLiteral) && !(Careful && out >= end)) {
            literal();
            e = lit[bits & kLiteralMask];
            if ((e & HuffmanDecoder::kLiteral) && !(Careful && out >= end)) {
                literal();
                e = lit[bits & kLiteralMask];
            }
        }
        // The next entry came from the bits before the refill: at least 17 of them were
        // held, and a refill only adds bits above those, so the refill stays off the
        // lookup's path.
        if (TS_UNLIKELY(!refill()))
            return Source::kStop;
        return kNearEnd;
    };
    if (!refill()) {
        result = Source::kStop;
    } else {
        e = lit[bits & kLiteralMask];
        for (;;) {
            if (!Careful && out >= stop)
                break;
            if (e & HuffmanDecoder::kLiteral) {
            literal:
                result = literals();
                if (result != kNearEnd)
                    break;
                continue;
            }
            if (TS_UNLIKELY(e & HuffmanDecoder::kExceptional)) {
                if (e & HuffmanDecoder::kSubtable) {
                    consume(kLiteralBits);
                    e = lit[(e >> 16) + (u32(bits) & ((1u << ((e >> 8) & 31)) - 1))];
                    // A long code's literal: its 15 bits and two short ones still fit.
                    if (e & HuffmanDecoder::kLiteral)
                        goto literal;
                }
                if (e & (HuffmanDecoder::kEndOfBlock | HuffmanDecoder::kInvalid)) {
                    consume(e);
                    result = (e & HuffmanDecoder::kInvalid) ? kFault : kEnded;
                    break;
                }
            }
            u64 saved = bits;
            consume(e);
            u32 length = (e >> 16) + (LowBits<Bmi2>(u32(saved), e) >> ((e >> 8) & 31));
            u32 d = dist[bits & kDistanceMask];
            // The bits are topped up while the distance entry loads, so that the next
            // entry can be looked up from what the distance leaves (at least 28 bits)
            // without waiting for another refill.
            const bool early = in <= limit;
            if (TS_LIKELY(early))
                load();
            if (TS_UNLIKELY(d & (HuffmanDecoder::kSubtable | HuffmanDecoder::kInvalid))) {
                if (d & HuffmanDecoder::kSubtable) {
                    consume(kDistanceBits);
                    d = dist[(d >> 16) + (u32(bits) & ((1u << ((d >> 8) & 31)) - 1))];
                }
                if (d & HuffmanDecoder::kInvalid) {
                    result = kFault;
                    break;
                }
            }
            saved = bits;
            consume(d);
            u32 distance = (d >> 16) + (LowBits<Bmi2>(u32(saved), d) >> ((d >> 8) & 31));
            // A distance before the first decoded byte is refused as corrupt data rather than
            // read as zero bytes.
            if (Checked && TS_UNLIKELY(u64(out - base) < distance)) {
                result = kFault;
                break;
            }
            // The next symbol's entry is looked up before the copy, off its critical path.
            if (TS_LIKELY(early && in <= limit)) {
                e = lit[bits & kLiteralMask];
                load();
                if (!copy(distance, length)) {
                    result = kFull;
                    break;
                }
                continue;
            }
            const bool more = slowRefill();
            e = lit[bits & kLiteralMask];
            if (!copy(distance, length)) {
                result = kFull;
                break;
            }
            if (!more) {
                result = Source::kStop;
                break;
            }
        }
    }
    b.in = in;
    b.limit = limit;
    b.bits = bits;
    b.count = left & 0xFF;
    o.at = out;
    return result;
}

// The fast loop in two parts: distances checked until the history is full, then not.
template <bool Bmi2, class Source>
TS_FORCEINLINE BlockEnd DecodeSymbolsFast(Source& b, Output& o, const u32* lit, const u32* dist) {
    if (u64(o.at - o.base) < kHistoryBytes) {
        Output first = o;
        if (o.base + kHistoryBytes < o.stop)
            first.stop = o.base + kHistoryBytes;
        BlockEnd r = DecodeSymbols<false, true, Bmi2>(b, first, lit, dist);
        o.at = first.at;
        if (r != kNearEnd || o.at >= o.stop)
            return r;
    }
    return DecodeSymbols<false, false, Bmi2>(b, o, lit, dist);
}

// The loops compiled on their own, and once more for processors with the bit manipulation
// instructions (shifts by a register that leave the flags alone), chosen at run time.
template <class Source>
TS_NOINLINE BlockEnd DecodeFastPortable(Source& b, Output& o, const u32* lit, const u32* dist) {
    return DecodeSymbolsFast<false>(b, o, lit, dist);
}

template <class Source>
TS_NOINLINE BlockEnd DecodeCareful(Source& b, Output& o, const u32* lit, const u32* dist) {
    return DecodeSymbols<true, true, false>(b, o, lit, dist);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <class Source>
__attribute__((target("bmi2"))) TS_NOINLINE BlockEnd DecodeFastBmi2(Source& b, Output& o, const u32* lit,
                                                                     const u32* dist) {
    return DecodeSymbolsFast<true>(b, o, lit, dist);
}

inline bool HasBmi2() {
    static const bool has = __builtin_cpu_supports("bmi2");
    return has;
}

template <class Source>
TS_FORCEINLINE BlockEnd DecodeFast(Source& b, Output& o, const u32* lit, const u32* dist) {
    return HasBmi2() ? DecodeFastBmi2(b, o, lit, dist) : DecodeFastPortable(b, o, lit, dist);
}
#else
template <class Source>
TS_FORCEINLINE BlockEnd DecodeFast(Source& b, Output& o, const u32* lit, const u32* dist) {
    return DecodeFastPortable(b, o, lit, dist);
}
#endif

}  // namespace InflateKernel
