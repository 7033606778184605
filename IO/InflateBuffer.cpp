// Whole-buffer Deflate decoding and measuring: the input and the output are both in memory.
//
// Sections: bit reader and output; match copy; the symbol loops (fast, careful and
// measuring); tables and block headers; Inflate, Measure and the containers.

#include "IO/InflateBuffer.h"

#include <string.h>

#include "Core/Profiler.h"
#include "IO/InflateKernel.h"

namespace {

using namespace DeflateFormat;
using namespace InflateKernel;

// Zero bytes read past the input's end before a stream counts as truncated; more than any
// refill can take in while the real bits are still being used.
constexpr u32 kTailPadding = 24;

// A 64-bit bit buffer over the input, refilled a word at a time without branches on the
// count. Within 8 bytes of the end it reads from a zero-padded copy of the last bytes, so
// the refill stays one load; the bits taken are checked against the real end afterwards.
struct Bits {
    const u8* in;     // next byte to load (in the input or the tail copy)
    const u8* limit;  // a word may be loaded at in while in <= limit
    u64 bits;
    u32 count;
    bool inTail;
    bool overrun;
    const u8* data;
    const u8* end;
    const u8* tailOrigin;  // the input position tail[0] stands for
    u8 tail[8 + kTailPadding];

    void Init(const u8* input, u64 size) {
        data = input;
        end = input + size;
        in = input;
        bits = 0;
        count = 0;
        inTail = false;
        overrun = false;
        limit = size >= 8 ? end - 8 : nullptr;
        if (size < 8)
            EnterTail();
    }

    void EnterTail() {
        u32 n = u32(end - in);
        memset(tail, 0, sizeof tail);
        if (n > 0)
            memcpy(tail, in, n);
        tailOrigin = in;
        in = tail;
        limit = tail + sizeof tail - 8;
        inTail = true;
    }

    // What the symbol loop stops with when SlowRefill fails.
    static constexpr BlockEnd kStop = kFault;

    TS_FORCEINLINE void Refill() {
        if (TS_LIKELY(in <= limit)) {
            bits |= Load64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
            return;
        }
        SlowRefill();
    }

    // False once far past the end: only zeros from there, and the stream is known to be
    // cut short.
    TS_NOINLINE bool SlowRefill() {
        if (!inTail) {
            EnterTail();
            Refill();
            return !overrun;
        }
        overrun = true;
        count |= 56;
        return false;
    }

    // The input position of the next unread bit's byte (bits of a byte partly taken count
    // as taken).
    const u8* Position() const {
        const u8* at = inTail ? tailOrigin + (in - tail) : in;
        return at - (count >> 3);
    }

    // Drops the bits up to a byte boundary and empties the buffer back into the input.
    void AlignAndRelease() {
        u32 drop = count & 7;
        bits >>= drop;
        count -= drop;
        const u8* at = Position();
        bits = 0;
        count = 0;
        Seek(at);
    }

    void Seek(const u8* at) {
        in = at;
        inTail = false;
        limit = end - data >= 8 ? end - 8 : nullptr;
        if (!limit || at > limit) {
            if (at > end)
                at = end;
            in = at;
            EnterTail();
        }
    }

    // True while the bits taken lie within the input.
    bool Valid() const { return !overrun && Position() <= end; }

    TS_FORCEINLINE u32 Take(u32 n) {
        u32 v = u32(bits) & ((1u << n) - 1);
        bits >>= n;
        count -= n;
        return v;
    }

    // One symbol by table; false for a pattern no code has.
    TS_FORCEINLINE bool Decode(const u32* table, u32 mainBits, u32* entry) {
        u32 e = table[bits & ((1u << mainBits) - 1)];
        if (e & HuffmanDecoder::kSubtable) {
            bits >>= mainBits;
            count -= mainBits;
            e = table[(e >> 16) + (u32(bits) & ((1u << ((e >> 8) & 31)) - 1))];
        }
        bits >>= e & 0xFF;
        count -= e & 0xFF;
        *entry = e;
        return !(e & HuffmanDecoder::kInvalid);
    }
};

BlockEnd DecodeBlock(Bits& b, Output& o, const u32* lit, const u32* dist) {
    BlockEnd end = DecodeFast(b, o, lit, dist);
    return end == kNearEnd ? DecodeCareful(b, o, lit, dist) : end;
}

// Counts the bytes that the symbols of one compressed block decode to, writing nothing:
// codes and distances are checked as in decoding (a distance never reaches before the
// start); kFull once the count would pass limit, with *at then limit.
TS_NOINLINE BlockEnd MeasureSymbols(Bits& b, u64* at, u64 limit, const u32* lit, const u32* dist) {
    u64 n = *at;
    u64 bits = b.bits;
    u32 count = b.count;
    const u8* in = b.in;
    const u8* inLimit = b.limit;
    BlockEnd result = kFault;
    for (;;) {
        if (TS_LIKELY(in <= inLimit)) {
            bits |= Load64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
        } else {
            b.in = in;
            b.bits = bits;
            b.count = count;
            b.SlowRefill();
            in = b.in;
            inLimit = b.limit;
            bits = b.bits;
            count = b.count;
            if (b.overrun)
                break;
        }
        u32 e = lit[bits & kLiteralMask];
        if (TS_UNLIKELY(!(e & HuffmanDecoder::kLiteral) && (e & HuffmanDecoder::kSubtable))) {
            bits >>= kLiteralBits;
            count -= kLiteralBits;
            e = lit[(e >> 16) + (u32(bits) & ((1u << ((e >> 8) & 31)) - 1))];
        }
        if (e & HuffmanDecoder::kLiteral) {
            // Two more literal entries fit the bits of this refill. Where the count reaches
            // the limit inside a pair, its first literal is taken and the second is the one
            // that passes the limit.
            bool full = false;
            for (u32 k = 0; k < 3 && (e & HuffmanDecoder::kLiteral); ++k) {
                u32 pair = (e >> 30) & 1;
                if (n + pair >= limit) {
                    if (k == 0 || pair) {
                        if (n < limit) {
                            bits >>= (e >> 24) & 15;
                            count -= (e >> 24) & 15;
                            ++n;
                        }
                        full = true;
                    }
                    break;
                }
                bits >>= e & 0xFF;
                count -= e & 0xFF;
                n += 1 + pair;
                e = lit[bits & kLiteralMask];
            }
            if (full) {
                result = kFull;
                break;
            }
            continue;
        }
        if (TS_UNLIKELY(e & (HuffmanDecoder::kEndOfBlock | HuffmanDecoder::kInvalid))) {
            bits >>= e & 0xFF;
            count -= e & 0xFF;
            result = (e & HuffmanDecoder::kInvalid) ? kFault : kEnded;
            break;
        }
        u64 saved = bits;
        bits >>= e & 0xFF;
        count -= e & 0xFF;
        u32 length = (e >> 16) + ((u32(saved) & ((1u << (e & 0xFF)) - 1)) >> ((e >> 8) & 31));
        u32 d = dist[bits & kDistanceMask];
        if (TS_UNLIKELY(d & HuffmanDecoder::kSubtable)) {
            bits >>= kDistanceBits;
            count -= kDistanceBits;
            d = dist[(d >> 16) + (u32(bits) & ((1u << ((d >> 8) & 31)) - 1))];
        }
        if (TS_UNLIKELY(d & HuffmanDecoder::kInvalid))
            break;
        saved = bits;
        bits >>= d & 0xFF;
        count -= d & 0xFF;
        u32 distance = (d >> 16) + ((u32(saved) & ((1u << (d & 0xFF)) - 1)) >> ((d >> 8) & 31));
        if (TS_UNLIKELY(n < distance))
            break;
        if (length > limit - n) {
            n = limit;
            result = kFull;
            break;
        }
        n += length;
    }
    b.in = in;
    b.limit = inLimit;
    b.bits = bits;
    b.count = count;
    *at = n;
    return result;
}

}  // namespace

InflateBuffer::InflateBuffer() {
    m_literals.Reserve(kLiteralTableMax);
    m_distances.Reserve(kDistanceTableMax);
    m_codeLengths.Reserve(1 << kCodeLengthBits);
}

bool InflateBuffer::BuildTables(const u8* literals, u32 literalCount, const u8* distances, u32 distanceCount) {
    return m_literals.Build(literals, literalCount, HuffmanDecoder::kLiteralLength, kLiteralBits) &&
           m_distances.Build(distances, distanceCount, HuffmanDecoder::kDistance, kDistanceBits);
}

InflateBuffer::Result InflateBuffer::Decode(const void* input, u64 inputSize, void* output, u64 capacity,
                                            u32 container, u64* written) {
    PROFILE_SCOPE(9, "InflateBuffer::Decode");
    return Run<false>(input, inputSize, output, capacity, container, written);
}

InflateBuffer::Result InflateBuffer::Measure(const void* input, u64 inputSize, u64 limit, u32 container,
                                             u64* length) {
    PROFILE_SCOPE(9, "InflateBuffer::Measure");
    return Run<true>(input, inputSize, nullptr, limit, container, length);
}

// Decoding, or with CountOnly only counting: the output is then never touched, and capacity
// bounds the count.
template <bool CountOnly>
InflateBuffer::Result InflateBuffer::Run(const void* input, u64 inputSize, void* output, u64 capacity,
                                         u32 container, u64* written) {
    *written = 0;
    if (container != DeflateContainer::kRaw && container != DeflateContainer::kAdler &&
        container != DeflateContainer::kZlib)
        return kUnsupported;
    const u8* data = static_cast<const u8*>(input);
    Output o{};
    if (!CountOnly) {
        u8* begin = static_cast<u8*>(output);
        // The fast loop stops where a last symbol can no longer overrun the end.
        u8* stop = capacity > kOutputMargin ? begin + capacity - kOutputMargin : begin;
        o = Output{begin, begin, stop, begin + capacity};
    }
    Bits b;
    b.Init(data, data ? inputSize : 0);
    Result result = kBadData;
    u64 measured = 0;
    const bool summed = !CountOnly && container != DeflateContainer::kRaw;
    u32 adler = 1;
    const u8* checked = o.at;
    auto finish = [&](Result r) {
        *written = CountOnly ? measured : u64(o.at - o.base);
        return r;
    };

    if (container == DeflateContainer::kZlib) {
        b.Refill();
        u32 cmf = b.Take(8);
        u32 flg = b.Take(8);
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0)
            return finish(kBadData);
        if (flg & 0x20) {
            // No preset dictionary is ever applied; its identifier is skipped.
            b.Take(16);
            b.Refill();
            b.Take(16);
        }
        if (!b.Valid())
            return finish(kBadData);
    }

    for (;;) {
        b.Refill();
        u32 header = b.Take(3);
        u32 type = header >> 1;
        if (type == 0) {
            b.AlignAndRelease();
            b.Refill();
            u32 length = b.Take(16);
            u32 complement = b.Take(16);
            if (!b.Valid() || complement != (length ^ 0xFFFF))
                return finish(kBadData);
            b.AlignAndRelease();
            const u8* from = b.Position();
            if (u64(b.end - from) < length)
                return finish(kBadData);
            if (CountOnly) {
                if (capacity - measured < length) {
                    measured = capacity;
                    return finish(kTooLong);
                }
                measured += length;
                b.Seek(from + length);
            } else {
                u64 room = u64(o.end - o.at);
                if (room < length) {
                    if (room > 0)
                        memcpy(o.at, from, room);
                    o.at += room;
                    return finish(kTooLong);
                }
                if (length > 0)
                    memcpy(o.at, from, length);
                o.at += length;
                b.Seek(from + length);
            }
        } else if (type == 1 || type == 2) {
            if (type == 1) {
                if (!m_fixedLoaded) {
                    u8 lengths[288], distances[32];
                    FixedCodeLengths(lengths, distances);
                    if (!BuildTables(lengths, 288, distances, 32))
                        return finish(kBadData);
                    m_fixedLoaded = true;
                }
            } else {
                m_fixedLoaded = false;
                u32 hlit = b.Take(5) + 257;
                u32 hdist = b.Take(5) + 1;
                u32 hclen = b.Take(4) + 4;
                u8 codeLengths[19] = {};
                // 19 lengths of 3 bits are more than one refill holds.
                for (u32 i = 0; i < hclen; ++i) {
                    b.Refill();
                    codeLengths[kCodeLengthOrder[i]] = u8(b.Take(3));
                }
                if (!b.Valid() || !m_codeLengths.Build(codeLengths, 19, HuffmanDecoder::kPlain, kCodeLengthBits))
                    return finish(kBadData);
                const u32* table = m_codeLengths.Table();
                u8 lengths[288 + 32];
                u32 total = hlit + hdist;
                u32 previous = 0;
                for (u32 i = 0; i < total;) {
                    b.Refill();
                    u32 entry;
                    if (!b.Decode(table, kCodeLengthBits, &entry))
                        return finish(kBadData);
                    u32 symbol = entry >> 16;
                    if (symbol < 16) {
                        lengths[i++] = u8(symbol);
                        previous = symbol;
                        continue;
                    }
                    u32 repeat, value = 0;
                    if (symbol == 16) {
                        repeat = b.Take(2) + 3;
                        value = previous;
                    } else if (symbol == 17) {
                        repeat = b.Take(3) + 3;
                    } else {
                        repeat = b.Take(7) + 11;
                    }
                    if (i + repeat > total)
                        return finish(kBadData);
                    memset(lengths + i, int(value), repeat);
                    i += repeat;
                    previous = value;
                }
                if (!b.Valid() || !BuildTables(lengths, hlit, lengths + hlit, hdist))
                    return finish(kBadData);
            }
            const u32* lit = m_literals.Table();
            const u32* dist = m_distances.Table();
            BlockEnd end =
                CountOnly ? MeasureSymbols(b, &measured, capacity, lit, dist) : DecodeBlock(b, o, lit, dist);
            if (end == kFull) {
                // The data is longer than the room, unless what filled it was decoded from
                // the zero padding past the end of a truncated input. A corrupt rest after
                // the room is full is not read: the length is reported first.
                return finish(b.Valid() ? kTooLong : kBadData);
            }
            if (end == kFault || !b.Valid())
                return finish(kBadData);
        } else {
            return finish(kBadData);
        }
        if (!b.Valid())
            return finish(kBadData);
        if (summed) {
            // Each block's output is summed while it is still in the cache.
            adler = Adler32::Update(checked, u64(o.at - checked), adler);
            checked = o.at;
        }
        if (header & 1)
            break;
    }

    if (container != DeflateContainer::kRaw) {
        b.AlignAndRelease();
        const u8* at = b.Position();
        if (b.end - at < 4)
            return finish(kBadData);
        u32 expected = u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | at[3];
        if (summed && adler != expected)
            return finish(kBadData);
    }
    result = kDecoded;
    return finish(result);
}
