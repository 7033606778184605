/*
 * Turns the symbols recorded for a deflate block into output bits, choosing the cheapest of
 * stored, fixed-code and dynamic-code form. FlushBlock drives it: it counts symbols, fits Huffman
 * codes, compares sizes, writes the block and then resets the block state. Before a Huffman block
 * goes out, matches that cost no less than their bytes as literals are demoted to literals. The
 * block's raw bytes come from the window, from a linear rebuild, or, for a large block, from a
 * ring replay; the last two share m_replay. BlockChanged estimates whether cutting the block early
 * would save bits.
 */
#include "IO/DeflateBlockEncoder.h"

#include <string.h>

#include "Core/Array.h"
#include "Core/Sort.h"
#include "IO/Deflate.h"

using namespace DeflateFormat;

namespace {

// Deflate sends a Huffman code from its top bit, while the packer fills bytes from the low bit, so
// codes are stored reversed. For example 110 with length 3 becomes 011. Bits of code above length
// are ignored.
u32 ReverseBits(u32 code, u32 length) {
    u32 r = 0;
    for (u32 i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Packs codes into a local buffer and hands whole buffers to the bit writer, taking over
// its partial byte at the start and giving fewer than 8 bits back at the end.
class BitPacker {
public:
    // From here until Finish the stream's partial byte lives in this object, so nothing else may
    // write to the stream in between, or bits would land out of order.
    explicit BitPacker(BitStream* stream) : m_stream(stream) {
        u32 bits, count;
        stream->TakePending(&bits, &count);
        m_bits = bits;
        m_count = count;
    }

    // bits holds exactly n bits, n at most 32.
    TS_FORCEINLINE void Put(u32 bits, u32 n) {
        // Fewer than 32 bits are waiting on entry, so adding at most 32 keeps the sum under 64 and
        // nothing is shifted out of m_bits.
        m_bits |= u64(bits) << m_count;
        m_count += n;
        if (m_count >= 32) {
            // The low byte first: the host is little-endian, as the encoder's loads assume.
            u32 word = u32(m_bits);
            memcpy(m_buffer + m_used, &word, 4);
            m_used += 4;
            m_bits >>= 32;
            m_count -= 32;
            if (TS_UNLIKELY(m_used > kSize - 4))
                Drain();
        }
    }
    TS_FORCEINLINE void Put(const HuffmanCode& code) { Put(code.code, code.length); }

    // Must be called once the last code is in: there is no destructor to flush what is still held.
    // Returns false if any write since construction failed.
    bool Finish() {
        while (m_count >= 8) {
            m_buffer[m_used++] = u8(m_bits);
            m_bits >>= 8;
            m_count -= 8;
            if (m_used == kSize)
                Drain();
        }
        Drain();
        // The write stands to the left of && so that the leftover bits go back to the stream even
        // when an earlier write has failed. Drain uses the same order.
        m_ok = m_stream->WriteBits(u32(m_bits), m_count) && m_ok;
        m_bits = 0;
        m_count = 0;
        return m_ok;
    }

private:
    static constexpr u32 kSize = 4096;

    void Drain() {
        if (m_used)
            m_ok = m_stream->WriteBytes(m_buffer, m_used) && m_ok;
        m_used = 0;
    }

    BitStream* m_stream;
    u64 m_bits = 0;
    u32 m_count = 0;
    u32 m_used = 0;
    // Drops to false on the first failed write and stays there, so Put needs no return value and
    // the caller tests once, at Finish.
    bool m_ok = true;
    u8 m_buffer[kSize];
};

// A match's length code and extra bits, then its distance code and extra bits.
TS_FORCEINLINE void PutMatch(BitPacker& out, const HuffmanCode* lit, const HuffmanCode* dist, u32 distance,
                             u32 length) {
    u32 ls = LengthSymbol(length);
    const HuffmanCode& lc = lit[257 + ls];
    // The extra bits sit above the reversed code, so one Put sends both. Length 14 has base 13 and
    // one extra bit: with a 7-bit code, the value 1 is shifted up by 7 and 8 bits go out. The
    // longest cases, 15 + 5 bits here and 15 + 13 for a distance, stay within Put's limit of 32.
    out.Put(lc.code | ((length - kLengthBase[ls]) << lc.length), lc.length + kLengthExtra[ls]);
    u32 ds = DistanceSymbol(distance);
    const HuffmanCode& dc = dist[ds];
    out.Put(dc.code | ((distance - kDistanceBase[ds]) << dc.length), dc.length + kDistanceExtra[ds]);
}

// Pairs a leaf's depth in the unlimited tree with its index in the sorted leaves, for handing out
// the limited depths.
struct DepthOrder {
    u32 depth;
    u32 leaf;
};

}  // namespace

namespace Huffman {

// Builds a Huffman tree over the symbols with a nonzero frequency and writes each one's depth as
// its code length; the others get 0. If the tree is deeper than limit, the depths are rearranged
// while the code stays complete. n may not exceed kMaxSymbols, and 2^limit must be at least the
// number of symbols used, or the search for a leaf to push down would run off the array.
void BuildLengths(const u32* frequencies, u32 n, u32 limit, u8* lengths) {
    memset(lengths, 0, n);
    if (n == 0)
        return;
    HuffmanHeapEntry leaves[kMaxSymbols];
    u32 count = 0;
    for (u32 s = 0; s < n; ++s) {
        if (frequencies[s])
            leaves[count++] = {frequencies[s], i32(s), 0};
    }
    // With no symbol in use the last one gets a token weight, and the next step adds its
    // neighbour. A block without matches thus gives distance symbols 28 and 29 one bit each.
    if (count == 0)
        leaves[count++] = {1, i32(n - 1), 0};
    // A lone symbol would sit at the root with depth 0, which means "no code". A partner of weight
    // 1 gives both a one-bit code and keeps the code complete. The neighbour above is taken, or
    // the one below at the end of the alphabet.
    if (count == 1 && n > 1) {
        u32 s = u32(leaves[0].tieKey);
        u32 other = s + 1 < n ? s + 1 : s - 1;
        leaves[count++] = {1, i32(other), 0};
    }
    if (count == 1) {
        lengths[leaves[0].tieKey] = 1;
        return;
    }
    MergeScratch scratch;
    MergeSort(leaves, i32(count), scratch.bytes);
    u16 symbol[kMaxSymbols];
    StackArray<HuffmanHeapEntry, kMaxSymbols> heap;
    // The leaves are already sorted, and a sorted array is a valid heap, so no heapify step is
    // needed. From here on a leaf is known by its sorted index, and symbol[] leads back to the
    // real symbol.
    for (u32 i = 0; i < count; ++i) {
        symbol[i] = u16(leaves[i].tieKey);
        leaves[i].node = i;
        heap.PushBack(leaves[i]);
    }
    HuffmanTreeNode nodes[2 * kMaxSymbols];
    for (u32 i = 0; i < count; ++i)
        nodes[i] = {-1, -1, -1};
    u32 next = count;
    // Each round removes the lightest entry, reads the next lightest at the top and overwrites it
    // with their merged node. This saves one removal and one insertion, and needs only a sift down
    // from the root.
    while (heap.Count() > 1) {
        HuffmanHeapEntry a = heap[0];
        heap[0] = heap[heap.Count() - 1];
        heap.Resize(heap.Count() - 1);
        BinaryHeap<HuffmanHeapEntry>::SiftDown(heap, 0);
        HuffmanHeapEntry b = heap[0];
        nodes[next] = {-1, i32(a.node), i32(b.node)};
        nodes[a.node].parent = i32(next);
        nodes[b.node].parent = i32(next);
        // The tie key 0x10000 is above any symbol number that fits the u16 symbol table, so merged
        // nodes can be told from leaves when weights are equal.
        heap[0] = {a.weight + b.weight, 0x10000, next};
        BinaryHeap<HuffmanHeapEntry>::SiftDown(heap, 0);
        ++next;
    }
    u32 depth[2 * kMaxSymbols];
    depth[next - 1] = 0;
    // A parent is created after its children and has a higher index, so walking down from the root
    // finds each parent's depth already set.
    for (u32 k = next - 1; k >= count; --k) {
        depth[nodes[k].child0] = depth[k] + 1;
        depth[nodes[k].child1] = depth[k] + 1;
    }
    u32 deepest = 0;
    for (u32 i = 0; i < count; ++i)
        deepest = depth[i] > deepest ? depth[i] : deepest;
    if (deepest <= limit) {
        for (u32 i = 0; i < count; ++i)
            lengths[symbol[i]] = u8(depth[i]);
        return;
    }
    // Too deep: repeatedly the deepest leaf moves under the deepest leaf above the limit
    // (which goes one level down with it) and its sibling takes their parent's place.
    // That keeps the code complete; then the leaves, in their old depth order (heavier
    // first among equals), take the new depths in order.
    u32 atDepth[kMaxSymbols + 1] = {};
    for (u32 i = 0; i < count; ++i)
        ++atDepth[depth[i]];
    while (deepest > limit) {
        // Weights 1, 1, 2, 4, 8 give depths 4, 4, 3, 2, 1. With limit 3, the two leaves at 4
        // leave: one goes to 3, and the other joins the leaf from depth 2, both now at 3. The
        // result is one leaf at depth 1 and four at 3, and 1/2 + 4/8 is still 1.
        atDepth[deepest] -= 2;
        atDepth[deepest - 1] += 1;
        u32 s = limit - 1;
        while (atDepth[s] == 0)
            --s;
        atDepth[s] -= 1;
        atDepth[s + 1] += 2;
        while (atDepth[deepest] == 0)
            --deepest;
    }
    DepthOrder order[kMaxSymbols];
    // The leaves are entered from heaviest to lightest. The sort compares depth alone and relies
    // on stability to keep that order within a depth.
    for (u32 i = 0; i < count; ++i)
        order[i] = {depth[count - 1 - i], count - 1 - i};
    MergeSort(order, i32(count), scratch.bytes, [](const DepthOrder& a, const DepthOrder& b) { return a.depth < b.depth; });
    u32 k = 0;
    for (u32 d = 1; d <= limit; ++d) {
        for (u32 j = 0; j < atDepth[d]; ++j)
            lengths[symbol[order[k++].leaf]] = u8(d);
    }
}

}  // namespace Huffman

// Assigns canonical codes: shorter codes first, and symbol order within a length. Lengths {2, 1,
// 3, 3} give the codes 10, 0, 110 and 111, stored bit-reversed. Returns false, with codes
// untouched, for a length above 15 or more codes than the lengths leave room for; an incomplete
// set is accepted.
bool Deflate::BuildCodes(const u8* lengths, u32 count, HuffmanCode* codes) {
    u32 lengthCount[16] = {};
    for (u32 s = 0; s < count; ++s) {
        if (lengths[s] > 15)
            return false;
        ++lengthCount[lengths[s]];
    }
    lengthCount[0] = 0;
    // left is the number of unused codes at the current length. It doubles with each added bit,
    // and a negative value means the set is oversubscribed.
    i32 left = 1;
    for (u32 l = 1; l <= 15; ++l) {
        left = (left << 1) - i32(lengthCount[l]);
        if (left < 0)
            return false;
    }
    u32 next[16];
    u32 code = 0;
    for (u32 l = 1; l <= 15; ++l) {
        // The first code of a length follows the last one of the length before, with a zero bit
        // appended. Unused symbols were removed from lengthCount[0] so that they don't shift the
        // first code.
        code = (code + lengthCount[l - 1]) << 1;
        next[l] = code;
    }
    for (u32 s = 0; s < count; ++s) {
        u32 l = lengths[s];
        codes[s].length = u8(l);
        codes[s].code = l ? u16(ReverseBits(next[l]++, l)) : 0;
    }
    return true;
}

// Returns the block's bytes as one contiguous run, or null if the block has left the window and is
// larger than kReplayBlockMax. The window is tried first because it costs no copying. A rebuilt
// block is kept in m_replay and reused until FlushBlock clears m_replayed.
const u8* Deflate::BlockBytes() {
    u32 length = u32(m_symbols.literals) + m_symbols.matchBytes;
    // A pending match's first byte is not part of the block yet.
    u32 end = m_matchPending ? m_position - 1 : m_position;
    if (length <= end)
        return m_window.Data() + (end - length);
    u8* linear = m_replay.Data() + kHalfWindow;
    if (m_replayed)
        return linear;
    if (length > kReplayBlockMax)
        return nullptr;
    // The history before the block comes from the window as it was when the block began.
    u32 history = m_blockStart < kHalfWindow ? m_blockStart : kHalfWindow;
    // The history goes directly below linear, so a match reaching back past the block's start
    // finds its source at the usual distance.
    memcpy(linear - history, m_windowCopy.Data() + m_blockStart - history, history);
    u32 pos = 0;
    DecodeSymbols([&](i32, bool match, u32 value, u32 distance, u32 length) {
        if (match)
            CopyMatch(linear - kHalfWindow, kHalfWindow + pos, distance, length, kReplayBytes);
        else
            linear[pos] = u8(value);
        pos += length;
    });
    m_replayed = true;
    return linear;
}

// The block's recorded symbols in order: visit(i, match, literal, distance, length).
template <class Visit>
void Deflate::DecodeSymbols(Visit&& visit) {
    VisitSymbols(m_symbols.bytes.Data(), m_symbols.symbols, visit);
}

template <class Visit>
void Deflate::Replay(Visit&& visit) {
    // The ring uses the same buffer as BlockBytes' linear rebuild and would overwrite it. Replay
    // is therefore called only after BlockBytes has returned null.
    u8* ring = m_replay.Data();
    memcpy(ring, m_windowCopy.Data(), kWindowBytes);
    u32 pos = m_blockStart & (kWindowBytes - 1);
    DecodeSymbols([&](i32 i, bool match, u32 value, u32 distance, u32 length) {
        if (match) {
            // A match may run past the ring's end, so that visit sees its bytes in one piece. The
            // overhang is copied to the front only after the visit, which means the pointer passed
            // to visit holds good only during that call.
            CopyMatch(ring, pos, distance, length, kWindowBytes);
            visit(i, true, 0u, ring + pos, distance, length);
            pos += length;
            if (pos >= kWindowBytes) {
                memcpy(ring, ring + kWindowBytes, pos - kWindowBytes);
                pos -= kWindowBytes;
            }
        } else {
            ring[pos] = u8(value);
            visit(i, false, value, ring + pos, 0u, 1u);
            pos = (pos + 1) & (kWindowBytes - 1);
        }
    });
}

// Calls visit(i, match, literal, bytes, distance, length) for the block's symbols in order, where
// bytes points at what the symbol expands to. Both ways of getting the bytes look the same to the
// visitor.
template <class Visit>
void Deflate::ForEachSymbol(Visit&& visit) {
    const u8* block = BlockBytes();
    if (!block) {
        Replay(visit);
        return;
    }
    DecodeSymbols([&](i32 i, bool match, u32 value, u32 distance, u32 length) {
        visit(i, match, value, block, distance, length);
        block += length;
    });
}

void Deflate::BuildBlockCodes() {
    // Without demotions the counts kept while recording are exact, which avoids decoding the
    // symbols again.
    if (m_symbols.demoted == 0) {
        memcpy(m_literalFreq, m_symbols.literalFreq, sizeof(m_literalFreq));
        memcpy(m_distanceFreq, m_symbols.distanceFreq, sizeof(m_distanceFreq));
    } else {
        // A demoted match counts its bytes as literals.
        memset(m_literalFreq, 0, sizeof(m_literalFreq));
        memset(m_distanceFreq, 0, sizeof(m_distanceFreq));
        ForEachSymbol([&](i32 i, bool match, u32 value, const u8* bytes, u32 distance, u32 length) {
            if (!match) {
                ++m_literalFreq[value];
            } else if (m_symbols.IsDemoted(i)) {
                for (u32 k = 0; k < length; ++k)
                    ++m_literalFreq[bytes[k]];
            } else {
                ++m_literalFreq[257 + LengthSymbol(length)];
                ++m_distanceFreq[DistanceSymbol(distance)];
            }
        });
    }
    BuildCodesFromFrequencies();
}

void Deflate::BuildCodesFromFrequencies() {
    // The end-of-block symbol is written once per block but is not among the recorded symbols, so
    // its count is set here. It must have a code even in an empty block.
    m_literalFreq[256] = 1;
    u8 literalLengths[288], distanceLengths[30];
    Huffman::BuildLengths(m_literalFreq, 288, 15, literalLengths);
    Huffman::BuildLengths(m_distanceFreq, 30, 15, distanceLengths);
    BuildCodes(literalLengths, 288, m_literalCode);
    BuildCodes(distanceLengths, 30, m_distanceCode);
    // The header's run lengths are rebuilt together with the codes. If they came from different
    // passes, a decoder would build other codes than those used for the data.
    CollectCodeLengths();
}

void Deflate::CollectCodeLengths() {
    u32 hlit = 288;
    // Trailing unused symbols are not sent. The floors of 257 and 1 are the smallest counts the
    // header fields can express, as they store the count minus 257 and minus 1.
    while (hlit > 257 && m_literalCode[hlit - 1].length == 0)
        --hlit;
    u32 hdist = 30;
    while (hdist > 1 && m_distanceCode[hdist - 1].length == 0)
        --hdist;
    m_literalCount = hlit;
    m_distanceCount = hdist;
    u8 lengths[288 + 30];
    for (u32 s = 0; s < hlit; ++s)
        lengths[s] = m_literalCode[s].length;
    for (u32 s = 0; s < hdist; ++s)
        lengths[hlit + s] = m_distanceCode[s].length;
    // Both alphabets are encoded as one sequence, so a run may cross from the literal lengths into
    // the distance lengths, as deflate allows.
    RunLengthEncodeLengths(lengths, hlit + hdist);
    BuildCodeLengthCode();
}

// Symbol 18 stands for 11 to 138 zeros, 17 for 3 to 10 zeros, and 16 for 3 to 6 repeats of the
// previous length. Each entry holds the symbol, its extra bits, the length it stands for and how
// many it covers. Nine 5s become a plain 5, a 16 covering six, and two plain 5s.
void Deflate::RunLengthEncodeLengths(const u8* lengths, u32 count) {
    u32 out = 0;
    u32 i = 0;
    while (i < count) {
        u8 l = lengths[i];
        u32 run = 1;
        while (i + run < count && lengths[i + run] == l)
            ++run;
        i += run;
        if (l == 0) {
            while (run >= 11) {
                u32 n = run < 138 ? run : 138;
                m_runLengths[out++] = {18, u8(n - 11), 0, u8(n)};
                run -= n;
            }
            if (run >= 3) {
                m_runLengths[out++] = {17, u8(run - 3), 0, u8(run)};
                run = 0;
            }
        } else {
            // Symbol 16 repeats the length before it, so the first of a nonzero run must be sent
            // plainly.
            m_runLengths[out++] = {l, 0, l, 1};
            --run;
            while (run >= 3) {
                u32 n = run < 6 ? run : 6;
                m_runLengths[out++] = {16, u8(n - 3), l, u8(n)};
                run -= n;
            }
        }
        for (; run > 0; --run)
            m_runLengths[out++] = {l, 0, l, 1};
    }
    m_runLengthCount = out;
}

void Deflate::BuildCodeLengthCode() {
    memset(m_codeLengthFreq, 0, sizeof(m_codeLengthFreq));
    for (u32 i = 0; i < m_runLengthCount; ++i)
        ++m_codeLengthFreq[m_runLengths[i].symbol];
    u8 lengths[19];
    // The limit is 7 because each of these lengths is sent in a 3-bit field.
    Huffman::BuildLengths(m_codeLengthFreq, 19, 7, lengths);
    BuildCodes(lengths, 19, m_codeLengthCode);
    u32 hclen = 19;
    // Trailing zeros are dropped in the transmission order of kCodeLengthOrder, not in symbol
    // order. At least 4 lengths are sent, since the header stores the count minus 4.
    while (hclen > 4 && lengths[kCodeLengthOrder[hclen - 1]] == 0)
        --hclen;
    m_codeLengthCount = hclen;
}

// Returns 0 for stored, 1 for fixed and 2 for dynamic, from the bits each would take before any
// demotion. On a tie stored wins over both, and fixed wins over dynamic. The codes and run lengths
// must already fit this block.
u32 Deflate::ChooseBlockType() {
    u64 fixedBits = 0;
    u64 dynamicBits = 0;
    for (u32 s = 0; s < 288; ++s) {
        u64 f = m_literalFreq[s];
        if (!f)
            continue;
        // Symbols 286 and 287 have code slots but no entry in the extra-bits table, hence the
        // upper bound.
        u32 extra = s >= 257 && s < 286 ? kLengthExtra[s - 257] : 0;
        fixedBits += f * (m_fixedLiteralCode[s].length + extra);
        dynamicBits += f * (m_literalCode[s].length + extra);
    }
    for (u32 s = 0; s < 30; ++s) {
        u64 f = m_distanceFreq[s];
        if (!f)
            continue;
        fixedBits += f * (5u + kDistanceExtra[s]);
        dynamicBits += f * (m_distanceCode[s].length + kDistanceExtra[s]);
    }
    u64 header = 3 * u64(m_codeLengthCount) + 26;
    for (u32 i = 0; i < m_runLengthCount; ++i) {
        u32 symbol = m_runLengths[i].symbol;
        header += m_codeLengthCode[symbol].length;
        header += symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
    }
    m_headerBits += header;
    dynamicBits += header;
    u64 bytes = u64(m_symbols.literals) + m_symbols.matchBytes;
    // Each started run of 65,535 bytes is charged 32 bits for its length fields. For 70,000 bytes
    // that is two runs, so 64 + 560,000 + 8 bits.
    u64 storedBits = (bytes + 65534) / 65535 * 32 + 8 * bytes + 8;
    if (m_forceStored)
        return 0;
    if (storedBits > fixedBits)
        return fixedBits > dynamicBits ? 2 : 1;
    return storedBits <= dynamicBits ? 0 : 2;
}

// Marks the matches whose bytes as literals cost no more than the match under the given codes, and
// returns how many were newly marked. With the standard fixed codes, a length of 3 at distance
// 9,000 costs 7 + 5 + 12 = 24 bits, and three 8-bit literals also cost 24, so it is demoted.
u32 Deflate::DemoteMatches(const HuffmanCode* literals, const HuffmanCode* distances) {
    u32 shortest = 16;
    for (u32 s = 0; s < 256; ++s) {
        if (literals[s].length && literals[s].length < shortest)
            shortest = literals[s].length;
    }
    if (shortest == 16)
        return 0;
    u32 marked = 0;
    ForEachSymbol([&](i32 i, bool match, u32, const u8* bytes, u32 distance, u32 length) {
        if (!match || m_symbols.IsDemoted(i))
            return;
        u32 ls = LengthSymbol(length);
        u32 ds = DistanceSymbol(distance);
        u32 cost = literals[257 + ls].length + kLengthExtra[ls] + distances[ds].length + kDistanceExtra[ds];
        // Even if every byte had the shortest literal code the match would be cheaper, so its
        // bytes need not be read.
        if (length * shortest > cost)
            return;
        u32 sum = 0;
        for (u32 k = 0; k < length; ++k) {
            u32 l = literals[bytes[k]].length;
            // A byte without a literal code cannot be written under these codes, so its match has
            // to stay.
            if (l == 0)
                return;
            sum += l;
            if (sum > cost)
                return;
        }
        m_symbols.Demote(i);
        ++marked;
    });
    return marked;
}

// Does the work of DemoteMatches from the list of short matches, without decoding the block again.
// block must be the block's contiguous bytes, and m_literalFreq and m_distanceFreq must hold its
// current counts, since they are adjusted in place.
void Deflate::DemoteMatchesOf(const u8* block) {
    ShortMatch* list = m_symbols.shortMatches.Data();
    i32& count = m_symbols.shortCount;
    for (i32 pass = 0; pass < kDemotionPasses; ++pass) {
        // A literal without a code counts more bits than any match costs.
        u8 bits[256];
        u32 shortest = 16;
        for (u32 s = 0; s < 256; ++s) {
            u32 l = m_literalCode[s].length;
            bits[s] = l ? u8(l) : u8(kMaxDemotable + 1);
            if (l && l < shortest)
                shortest = l;
        }
        if (shortest == 16)
            return;
        // The codes stay as they are for the whole pass; the counts follow each demotion.
        u32 marked = 0;
        i32 kept = 0;
        for (i32 c = 0; c < count; ++c) {
            const ShortMatch candidate = list[c];
            const u8* bytes = block + candidate.offset;
            const u32 length = candidate.length;
            const u32 cost = m_literalCode[257 + candidate.lengthSymbol].length +
                             m_distanceCode[candidate.distanceSymbol].length + candidate.extraBits;
            bool demote = length * shortest <= cost;
            if (demote) {
                u32 sum = 0;
                for (u32 k = 0; k < length; ++k)
                    sum += bits[bytes[k]];
                demote = sum <= cost;
            }
            if (!demote) {
                // Matches that stay are moved to the front of the same list. kept can't pass c, so
                // no unread entry is overwritten, and demoted ones are gone for the next pass.
                list[kept++] = candidate;
                continue;
            }
            m_symbols.Demote(candidate.symbol);
            --m_literalFreq[257 + candidate.lengthSymbol];
            --m_distanceFreq[candidate.distanceSymbol];
            for (u32 k = 0; k < length; ++k)
                ++m_literalFreq[bytes[k]];
            ++marked;
        }
        count = kept;
        if (marked == 0)
            return;
        // New codes make common literals cheaper, which may turn further matches into losses;
        // hence the repeated passes. The rebuild also follows the last pass, so the codes and
        // header fit the final counts.
        BuildCodesFromFrequencies();
    }
}

bool Deflate::WriteHuffmanBlock(bool dynamic) {
    if (dynamic) {
        // A block in one piece keeps its demotable matches in a list between passes;
        // otherwise every pass replays the block.
        if (const u8* block = BlockBytes()) {
            DemoteMatchesOf(block);
        } else {
            // DemoteMatches only sets marks, so BuildBlockCodes has to recount the whole block
            // before the next pass.
            for (i32 pass = 0; pass < kDemotionPasses && DemoteMatches(m_literalCode, m_distanceCode) > 0; ++pass)
                BuildBlockCodes();
        }
    } else {
        // One pass is enough here, as fixed codes don't change with the counts.
        DemoteMatches(m_fixedLiteralCode, m_fixedDistanceCode);
    }
    const HuffmanCode* lit = dynamic ? m_literalCode : m_fixedLiteralCode;
    const HuffmanCode* dist = dynamic ? m_distanceCode : m_fixedDistanceCode;
    // The packer is created only after the demotion passes, because the code counts and run
    // lengths it writes first depend on them.
    BitPacker out(&m_bits);
    // The lowest bit is the final-block flag and the two above it are the block type: 2 (dynamic)
    // shifted up gives 4, and 1 (fixed) gives 2.
    out.Put((m_final ? 1u : 0u) | (dynamic ? 4u : 2u), 3);
    if (dynamic) {
        out.Put(m_literalCount - 257, 5);
        out.Put(m_distanceCount - 1, 5);
        out.Put(m_codeLengthCount - 4, 4);
        for (u32 i = 0; i < m_codeLengthCount; ++i)
            out.Put(m_codeLengthCode[kCodeLengthOrder[i]].length, 3);
        for (u32 i = 0; i < m_runLengthCount; ++i) {
            const RunLengthEntry& e = m_runLengths[i];
            out.Put(m_codeLengthCode[e.symbol]);
            if (e.symbol >= 16)
                out.Put(e.extra, e.symbol == 16 ? 2 : e.symbol == 17 ? 3 : 7);
        }
    }
    // The symbols in order; with demotions, a demoted match's bytes from the block in one
    // piece, or, when it has none, from the ring the block is replayed into.
    const u8* block = m_symbols.demoted ? BlockBytes() : nullptr;
    // Compiled once with and once without demotion handling, so a block without demotions pays
    // neither for the mask lookup nor for following the byte position.
    auto putSymbols = [&]<bool kDemoted>() {
        const u8* at = block;
        DecodeSymbols([&](i32 i, bool match, u32 value, u32 distance, u32 length) {
            if (!match)
                out.Put(lit[value]);
            else if (kDemoted && m_symbols.IsDemoted(i))
                for (u32 k = 0; k < length; ++k)
                    out.Put(lit[at[k]]);
            else
                PutMatch(out, lit, dist, distance, length);
            if (kDemoted)
                at += length;
        });
    };
    if (m_symbols.demoted == 0) {
        putSymbols.template operator()<false>();
    } else if (block) {
        putSymbols.template operator()<true>();
    } else {
        ForEachSymbol([&](i32 i, bool match, u32 value, const u8* bytes, u32 distance, u32 length) {
            if (!match) {
                out.Put(lit[value]);
            } else if (m_symbols.IsDemoted(i)) {
                for (u32 k = 0; k < length; ++k)
                    out.Put(lit[bytes[k]]);
            } else {
                PutMatch(out, lit, dist, distance, length);
            }
        });
    }
    out.Put(lit[256]);
    return out.Finish();
}

// Writes the block's bytes uncompressed, split into as many stored blocks as the 16-bit length
// field requires. An empty block writes nothing unless it is final or m_emitEmptyStored is set.
bool Deflate::WriteStoredBlocks() {
    u64 total = u64(m_symbols.literals) + m_symbols.matchBytes;
    if (total == 0) {
        // A final block must exist even when it holds nothing.
        if (!m_emitEmptyStored && !m_final)
            return true;
        return m_bits.WriteBits(m_final ? 1 : 0, 3) && m_bits.Align() && m_bits.WriteBits(0, 16) &&
               m_bits.WriteBits(0xFFFF, 16);
    }
    u64 sent = 0;
    bool ok = true;
    // Sends the block's bytes up to `upTo`, starting a new stored block every 65,535; the
    // bytes come from `at`(offset) in the window or in the replay ring.
    auto send = [&](u64 upTo, auto&& at) {
        while (ok && sent < upTo) {
            if (sent % 65535 == 0) {
                // The length is taken from the block's total, not from upTo, so a header may
                // announce bytes that are replayed only later. A total of 70,000 gives blocks of
                // 65,535 and 4,465, and only the second may carry the final flag.
                u64 length = total - sent < 65535 ? total - sent : 65535;
                bool last = sent + length == total;
                ok = m_bits.WriteBits(m_final && last ? 1 : 0, 3) && m_bits.Align() &&
                     m_bits.WriteBits(u32(length), 16) && m_bits.WriteBits(u32(length) ^ 0xFFFF, 16);
                if (!ok)
                    break;
            }
            u64 pieceEnd = (sent / 65535 + 1) * 65535;
            u64 n = upTo - sent;
            if (pieceEnd - sent < n)
                n = pieceEnd - sent;
            u32 contiguous = 0;
            const u8* bytes = at(sent, &contiguous);
            // Near the ring's end fewer bytes are in one piece than wanted; the loop then fetches
            // the rest from the ring's start.
            if (contiguous < n)
                n = contiguous;
            ok = m_bits.WriteBytes(bytes, u32(n));
            sent += n;
        }
    };
    if (const u8* block = BlockBytes()) {
        send(total, [&](u64 offset, u32* contiguous) {
            *contiguous = u32(total - offset);
            return block + offset;
        });
        return ok;
    }
    const u8* ring = m_replay.Data();
    auto inRing = [&](u64 offset, u32* contiguous) {
        u32 at = u32((m_blockStart + offset) & (kWindowBytes - 1));
        *contiguous = kWindowBytes - at;
        return ring + at;
    };
    u64 produced = 0;
    Replay([&](i32, bool, u32, const u8*, u32, u32 length) {
        // Bytes before this symbol are in place in the ring; send them before the ring
        // wraps onto them.
        if (produced - sent >= kHalfWindow)
            send(produced, inRing);
        // Counted after the check because the current symbol is already in the ring but not yet
        // due to be sent.
        produced += length;
    });
    // Sends what is left, less than half a window plus one more symbol, all of which is still in
    // the ring.
    send(total, inRing);
    return ok;
}

namespace {

// log2 of x (x >= 1) in 1/65,536 bits, to about 0.01 bit: the exponent, and a parabola
// through the mantissa. Integer arithmetic, so that every machine cuts the same blocks.
TS_FORCEINLINE u64 Log2Fixed(u32 x) {
    // x = 0 has no leading one bit, and __builtin_clz is undefined for it, so callers skip zero
    // counts.
    u32 exponent = 31 - u32(__builtin_clz(x));
    u64 t = ((u64(x) << (31 - exponent)) >> 15) - 65536;  // the mantissa's fraction
    // For x = 3 the exponent is 1 and t is 32,768, and the parabola adds 5,678. The sum 103,982 is
    // about 1.587 bits, where log2(3) is about 1.585.
    return (u64(exponent) << 16) + t + ((t * (65536 - t) * 22715) >> 32);
}

// The bits of n counts' symbols under a code fitted to them (their entropy), in 1/65,536
// bits.
u64 EntropyBits(const u32* freq, u32 n) {
    u64 total = 0, sum = 0;
    for (u32 s = 0; s < n; ++s) {
        if (freq[s]) {
            total += freq[s];
            sum += freq[s] * Log2Fixed(freq[s]);
        }
    }
    // Total times log2(total), minus the sum of each count times its own log2. Counts of 3 and 1
    // give 4 × 2 − 3 × 1.587, about 3.24 bits.
    return total ? total * Log2Fixed(u32(total)) - sum : 0;
}

}  // namespace

// Compares one code for the whole block with separate codes for the part up to the last weighing
// and the part since, plus the cost of a second header. Returns true if the split is cheaper. Each
// call also moves the weighing point forward, so calling it twice in a row gives different
// answers.
bool Deflate::BlockChanged() {
    m_nextWeigh = m_symbols.symbols + kWeighSymbols;
    u32 recentLiterals[288], recentDistances[30];
    u32 earlier = 0;
    for (u32 s = 0; s < 288; ++s) {
        recentLiterals[s] = m_symbols.literalFreq[s] - m_weighedLiteralFreq[s];
        earlier += m_weighedLiteralFreq[s];
    }
    for (u32 s = 0; s < 30; ++s)
        recentDistances[s] = m_symbols.distanceFreq[s] - m_weighedDistanceFreq[s];
    // The snapshot may be replaced only after the recent counts have been derived from the old
    // one.
    memcpy(m_weighedLiteralFreq, m_symbols.literalFreq, sizeof(m_weighedLiteralFreq));
    memcpy(m_weighedDistanceFreq, m_symbols.distanceFreq, sizeof(m_weighedDistanceFreq));
    // The length and distance symbols' extra bits are the same however the block is cut.
    auto bits = [](const u32* literals, const u32* distances) {
        return EntropyBits(literals, 286) + EntropyBits(distances, 30);
    };
    // The block as it stands is the earlier part at the next weighing.
    const u64 before = m_weighedBits;
    const u64 whole = bits(m_symbols.literalFreq, m_symbols.distanceFreq);
    m_weighedBits = whole;
    // At a block's first weighing there is no earlier part to split off, so the answer is false.
    return earlier > 0 && before + bits(recentLiterals, recentDistances) + (u64(kSecondHeaderBits) << 16) < whole;
}

// Writes the recorded symbols as one block and starts the next. If the stream header can't be
// written, it returns before touching the block. A later write failure is returned too, but the
// block's state is reset all the same.
bool Deflate::FlushBlock() {
    if (!m_headerWritten && !WriteHeader())
        return false;
    m_replayed = false;
    m_symbols.ClearMask();
    // The order matters: the mask is cleared so that the recorded counts are used, the codes are
    // fitted to them, and ChooseBlockType then weighs those codes.
    BuildBlockCodes();
    u32 type = ChooseBlockType();
    bool ok = type == 0 ? WriteStoredBlocks() : WriteHuffmanBlock(type == 2);
    ++m_blocksWritten;
    // The next block's bytes, when rebuilt, stand behind its 32 KiB of history: only that
    // part of the window is kept.
    m_blockStart = m_matchPending ? m_position - 1 : m_position;
    u32 history = m_blockStart < kHalfWindow ? m_blockStart : kHalfWindow;
    // This must wait until the block is written, since rebuilding it reads the previous copy and
    // the previous m_blockStart. The bytes keep their window offset, so m_blockStart indexes both
    // buffers.
    memcpy(m_windowCopy.Data() + m_blockStart - history, m_window.Data() + m_blockStart - history, history);
    m_symbols.Clear();
    m_nextWeigh = kWeighSymbols;
    memset(m_weighedLiteralFreq, 0, sizeof(m_weighedLiteralFreq));
    memset(m_weighedDistanceFreq, 0, sizeof(m_weighedDistanceFreq));
    m_weighedBits = 0;
    m_replayed = false;
    return ok;
}
