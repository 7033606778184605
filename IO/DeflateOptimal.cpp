// Level 11 of the encoder: optimal parsing of each run of input.
//
// Sections: match candidates from a suffix array (searched in parallel), the iterated
// cost model and its backward parse, the closest distance for a chosen length, the block
// size estimate, and the run's encoding with its block cuts.

#include <string.h>

#include "Core/Array.h"
#include "Core/ParallelFor.h"
#include "Core/TempStorage.h"
#include "IO/Deflate.h"
#include "IO/DeflateBlockEncoder.h"
#include "IO/SuffixArray.h"

using namespace DeflateFormat;

namespace {

constexpr u32 kCandidates = 4;
constexpr i32 kBatch = 32;
constexpr i32 kPasses = 8;
// Block cuts within a run: the positions weighed per segment, the fewest steps a block
// takes, and the most cuts.
constexpr i32 kCutSamples = 32;
constexpr i32 kMinBlockSteps = 16;
constexpr i32 kMaxCuts = 32;
// Suffix-array neighbours looked at per direction and search: bounds the search on long
// repeats, where every neighbour shares the longest possible prefix.
constexpr i32 kMaxWalk = 256;
// The same for the closest distance of a chosen match, searched once per match: further,
// so that a long repeat's nearest copy is found.
constexpr i32 kMaxClosestWalk = 8192;
// Prices are in 1/256 bit.
constexpr i32 kUncodedLiteral = 2001;
constexpr i32 kUncodedSymbol = 1085;

// Up to four matches of falling length, longest first; {byte, 1} stands for a literal and
// a length of 0 ends the list.
struct MatchCandidates {
    u16 distance[kCandidates];
    u16 length[kCandidates];
};

// The searched range: the run, up to 32 KiB of history before it and the lookahead after
// it, with its suffix array, the rank of each position and the common prefix of each
// suffix with the one sorted before it.
struct MatchIndex {
    const u8* data;  // range start
    i32 size;
    const i32* suffixes;
    const i32* rank;
    const u16* common;
};

// The longest match for range position q, shortened to at most cap bytes, whose distance
// is at most maxDistance, among earlier positions found within walk neighbours each way;
// equal lengths go to the smaller distance. 0 when there is none of 3 bytes or more.
u32 FindClosestMatch(const MatchIndex& m, i32 q, u32 maxDistance, u32 cap, i32 walk, u32* distance) {
    u32 best = 0;
    u32 bestDistance = 0;
    i32 r = m.rank[q];
    for (i32 dir = -1; dir <= 1; dir += 2) {
        u32 running = ~0u;
        i32 steps = 0;
        for (i32 j = r + dir; j >= 0 && j < m.size && steps < walk; j += dir, ++steps) {
            u32 c = m.common[dir < 0 ? j + 1 : j];
            if (c < running)
                running = c;
            if (running < 3 || running < best)
                break;
            i32 p = m.suffixes[j];
            if (p >= q || u32(q - p) > maxDistance)
                continue;
            u32 length = running < cap ? running : cap;
            u32 d = u32(q - p);
            if (length > best || (length == best && d < bestDistance)) {
                best = length;
                bestDistance = d;
            }
        }
    }
    if (best < 3)
        return 0;
    *distance = bestDistance;
    return best;
}

// The candidates of one position: the longest match, then each time the best one shorter
// than the last, each at its smallest distance. Along one direction of the suffix order
// the lengths only fall, so one walk each way finds all four: the four longest lengths of
// earlier positions within reach, each with its smallest distance.
void FindCandidates(const MatchIndex& m, i32 q, u32 maxDistance, MatchCandidates* out) {
    memset(out, 0, sizeof(*out));
    u32 lengths[kCandidates + 1] = {};
    u32 distances[kCandidates + 1] = {};
    u32 count = 0;
    i32 r = m.rank[q];
    for (i32 dir = -1; dir <= 1; dir += 2) {
        u32 running = ~0u;
        i32 steps = 0;
        for (i32 j = r + dir; j >= 0 && j < m.size && steps < kMaxWalk; j += dir, ++steps) {
            u32 c = m.common[dir < 0 ? j + 1 : j];
            if (c < running)
                running = c;
            if (running < 3 || (count == kCandidates && running < lengths[kCandidates - 1]))
                break;
            i32 p = m.suffixes[j];
            if (p >= q || u32(q - p) > maxDistance)
                continue;
            u32 d = u32(q - p);
            // Insert (running, d) among the lengths kept, longest first.
            u32 k = 0;
            while (k < count && lengths[k] > running)
                ++k;
            if (k < count && lengths[k] == running) {
                if (d < distances[k])
                    distances[k] = d;
                continue;
            }
            if (k == kCandidates)
                continue;
            for (u32 t = count < kCandidates ? count : kCandidates - 1; t > k; --t) {
                lengths[t] = lengths[t - 1];
                distances[t] = distances[t - 1];
            }
            lengths[k] = running;
            distances[k] = d;
            if (count < kCandidates)
                ++count;
        }
    }
    for (u32 k = 0; k < count; ++k) {
        out->distance[k] = u16(distances[k]);
        out->length[k] = u16(lengths[k]);
    }
    if (count == 0) {
        out->distance[0] = m.data[q];
        out->length[0] = 1;
    }
}

// Prices of one pass, from the code lengths of the previous pass's path.
struct Prices {
    i32 literal[256];
    i32 length[Deflate::kMaxMatch + 1];  // by match length, 0 = no code
    bool lengthCoded[29];
    i32 distance[30];
    bool distanceCoded[30];

    // A symbol without a length is priced as uncoded (the first pass has lengths for the
    // literals only).
    void Set(const u8* literalLengths, const u8* distanceLengths, i32 uncodedLiteral, i32 uncodedLength,
             i32 uncodedDistance) {
        for (u32 s = 0; s < 256; ++s)
            literal[s] = literalLengths && literalLengths[s] ? 256 * literalLengths[s] : uncodedLiteral;
        for (u32 s = 0; s < 29; ++s)
            lengthCoded[s] = literalLengths && literalLengths[257 + s] != 0;
        for (u32 l = 3; l <= Deflate::kMaxMatch; ++l) {
            u32 s = LengthSymbol(l);
            i32 extra = 256 * kLengthExtra[s];
            length[l] = (lengthCoded[s] ? 256 * literalLengths[257 + s] + extra : extra + uncodedLength) + i32(l / 3);
        }
        for (u32 s = 0; s < 30; ++s) {
            distanceCoded[s] = distanceLengths && distanceLengths[s] != 0;
            i32 extra = 256 * kDistanceExtra[s];
            distance[s] = distanceCoded[s] ? 256 * distanceLengths[s] + extra : extra + uncodedDistance;
        }
    }
};

// 256 x the frequency-weighted average code length of symbols [from, to), rounded, at
// least 1; absent when the path used none of them: a kind the path did without says
// nothing of its price, so it keeps the first pass's.
i32 AveragePrice(const u32* freq, const u8* lengths, u32 from, u32 to, i32 absent) {
    u64 weight = 0, bits = 0;
    for (u32 s = from; s < to; ++s) {
        weight += freq[s];
        bits += u64(freq[s]) * lengths[s];
    }
    if (weight == 0)
        return absent;
    i64 price = i64((bits * 256 + weight / 2) / weight);
    return price < 1 ? 1 : i32(price);
}

// Among the candidates at least length long, the one with the smallest distance.
u32 ClosestCandidate(const MatchCandidates& c, u32 length, u32* candidateLength) {
    u32 best = 0;
    for (u32 k = 0; k < kCandidates && c.length[k] >= 3; ++k) {
        if (c.length[k] >= length && (best == 0 || c.distance[k] < best)) {
            best = c.distance[k];
            *candidateLength = c.length[k];
        }
    }
    return best;
}

// Frequencies of a list of steps.
struct Tally {
    u32 literal[288];
    u32 distance[30];
    u32 bytes;

    void Clear() {
        memset(this, 0, sizeof(*this));
    }
    void Add(u32 step) {
        u32 length = step >> 16;
        if (length == 1) {
            ++literal[step & 0xFF];
            ++bytes;
        } else {
            ++literal[257 + LengthSymbol(length)];
            ++distance[DistanceSymbol(step & 0xFFFF)];
            bytes += length;
        }
    }
    void Remove(u32 step) {
        u32 length = step >> 16;
        if (length == 1) {
            --literal[step & 0xFF];
            --bytes;
        } else {
            --literal[257 + LengthSymbol(length)];
            --distance[DistanceSymbol(step & 0xFFFF)];
            bytes -= length;
        }
    }
};

}  // namespace

// ---- Block estimate ----

u64 Deflate::EstimateBlockBits(const u32* literalFreq, const u32* distanceFreq) {
    u32 literals[288];
    memcpy(literals, literalFreq, sizeof(literals));
    literals[256] = 1;
    u8 literalLengths[288], distanceLengths[30];
    return ChooseCodeLengths(literals, distanceFreq, literalLengths, distanceLengths);
}

u64 Deflate::EncodedBits(const u32* literalFreq, const u32* distanceFreq, u64 bytes, bool* fixedSmallest) {
    u64 fixed = 3 + 7;  // the block header and the end-of-block code
    for (u32 s = 0; s < 286; ++s) {
        if (s == 256 || !literalFreq[s])
            continue;
        u32 length = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        fixed += u64(literalFreq[s]) * (length + (s >= 257 ? kLengthExtra[s - 257] : 0));
    }
    for (u32 s = 0; s < 30; ++s)
        fixed += u64(distanceFreq[s]) * (5 + kDistanceExtra[s]);
    u64 stored = (bytes + 65534) / 65535 * 32 + 8 * bytes + 8;
    u64 dynamic = EstimateBlockBits(literalFreq, distanceFreq);
    u64 best = fixed < dynamic ? fixed : dynamic;
    if (fixedSmallest)
        *fixedSmallest = fixed < dynamic && fixed < stored;
    return stored < best ? stored : best;
}

// ---- The run ----

bool Deflate::CompressOptimal(u32* count, u32 lookahead) {
    const u32 runLength = *count;
    if (runLength == 0)
        return true;
    const u8* w = m_window.Data();
    const u32 start = m_position;
    const u32 history = start < kHalfWindow ? start : kHalfWindow;
    const u32 base = start - history;
    const i32 size = i32(history + runLength + lookahead);
    const u8* range = w + base;

    // Candidates through the suffix array of the range.
    TempArray<i32> suffixes;
    SuffixArray::Build(range, size, suffixes);
    TempArray<i32> rank;
    rank.Resize(size);
    for (i32 r = 0; r < size; ++r)
        rank[suffixes[r]] = r;
    TempArray<u16> common;
    common.Resize(size);
    common[0] = 0;
    for (i32 r = 1; r < size; ++r) {
        i32 a = suffixes[r - 1], b = suffixes[r];
        i32 left = size - (a > b ? a : b);
        u32 limit = left < i32(kMaxMatch) ? u32(left) : kMaxMatch;
        u32 n = 0;
        while (n < limit && range[a + i32(n)] == range[b + i32(n)])
            ++n;
        common[r] = u16(n);
    }
    MatchIndex index{range, size, suffixes.Data(), rank.Data(), common.Data()};
    TempArray<MatchCandidates> candidates;
    candidates.Resize(i32(runLength));
    MatchCandidates* cand = candidates.Data();
    auto search = [&index, cand, history](i32 begin, i32 end, i32) {
        for (i32 i = begin; i < end; ++i) {
            i32 q = i32(history) + i;
            u32 reach = u32(q) < kHalfWindow ? u32(q) : kHalfWindow;
            FindCandidates(index, q, reach, cand + i);
        }
    };
    if (ParallelFor* loops = ParallelFor::Global())
        loops->RunRanges(search, i32(runLength), kBatch);
    else
        search(0, i32(runLength), 0);

    // Eight passes of a backward parse under prices from the previous pass's path.
    const i32 n = i32(runLength);
    TempArray<i32> cost;
    cost.Resize(n + 1);
    TempArray<u16> choice;
    choice.Resize(n);
    TempArray<u32> steps;      // the best path so far: distance | length << 16, or byte | 1 << 16
    TempArray<u32> passSteps;  // this pass's path
    u64 bestBits = 0;
    // The first pass prices each byte by a code fitted to the run's bytes, not at a flat
    // 7.8 bits: against that price short matches of a small alphabet looked cheap, and the
    // passes that followed, priced from a path of such matches, kept to them.
    Prices prices;
    {
        u32 byteFreq[256] = {};
        for (u32 i = 0; i < runLength; ++i)
            ++byteFreq[w[start + i]];
        u8 byteLengths[288] = {};
        Huffman::BuildLengths(byteFreq, 256, 15, byteLengths);
        prices.Set(byteLengths, nullptr, kUncodedLiteral, kUncodedSymbol, kUncodedSymbol);
    }
    const u8* run = w + start;
    bool bestFixed = false;
    // The passes, and one more under the fixed code's prices when the best path so far
    // is sent with that code.
    for (i32 pass = 0; pass <= kPasses; ++pass) {
        if (pass == kPasses) {
            if (!bestFixed)
                break;
            u8 literalLengths[288], distanceLengths[32];
            FixedCodeLengths(literalLengths, distanceLengths);
            prices.Set(literalLengths, distanceLengths, 0, 0, 0);
        }
        cost[n] = 0;
        for (i32 i = n - 1; i >= 0; --i) {
            i32 best = prices.literal[run[i]] + cost[i + 1];
            u32 chosen = 1;
            const MatchCandidates& c = cand[i];
            // A length that an earlier candidate offers at no higher price, or a later one
            // at a lower price, cannot be the choice: only the rest is tried.
            i32 distancePrice[kCandidates];
            u32 candidates = 0;
            while (candidates < kCandidates && c.length[candidates] >= 3) {
                u32 ds = DistanceSymbol(c.distance[candidates]);
                distancePrice[candidates] = pass > 0 && !prices.distanceCoded[ds] ? -1 : prices.distance[ds];
                ++candidates;
            }
            i32 cheapestBefore = 0x7FFFFFFF;
            for (u32 k = 0; k < candidates; ++k) {
                i32 dp = distancePrice[k];
                if (dp < 0 || dp >= cheapestBefore)
                    continue;
                cheapestBefore = dp;
                u32 from = 3;
                for (u32 later = k + 1; later < candidates; ++later) {
                    if (distancePrice[later] >= 0 && distancePrice[later] < dp) {
                        from = c.length[later] + 1u;
                        break;
                    }
                }
                for (u32 l = from; l <= c.length[k]; ++l) {
                    if (pass > 0 && !prices.lengthCoded[LengthSymbol(l)])
                        continue;
                    i32 after = i + i32(l) >= n ? 0 : cost[i + i32(l)];
                    i32 price = prices.length[l] + dp + after;
                    if (price < best) {
                        best = price;
                        chosen = l;
                    }
                }
            }
            cost[i] = best;
            choice[i] = u16(chosen);
        }
        // The path, its statistics and the next pass's prices.
        passSteps.Resize(0);
        Tally tally;
        tally.Clear();
        for (i32 i = 0; i < n;) {
            u32 length = choice[i];
            u32 step;
            if (length >= 3) {
                u32 candidateLength = 0;
                step = ClosestCandidate(cand[i], length, &candidateLength) | (length << 16);
            } else {
                step = run[i] | (1u << 16);
                length = 1;
            }
            passSteps.PushBack(step);
            tally.Add(step);
            i += i32(length);
        }
        // Each pass's cost is in its own model: the paths are compared by what they encode to.
        bool fixed = false;
        u64 bits = EncodedBits(tally.literal, tally.distance, tally.bytes, &fixed);
        if (pass == 0 || bits < bestBits) {
            bestBits = bits;
            bestFixed = fixed;
            steps.Assign(passSteps);
        }
        if (pass + 1 < kPasses) {
            tally.literal[256] = 1;
            u8 literalLengths[288];
            u8 distanceLengths[30];
            Huffman::BuildLengths(tally.literal, 288, 15, literalLengths);
            Huffman::BuildLengths(tally.distance, 30, 15, distanceLengths);
            prices.Set(literalLengths, distanceLengths,
                       AveragePrice(tally.literal, literalLengths, 0, 256, kUncodedLiteral),
                       AveragePrice(tally.literal, literalLengths, 257, 286, kUncodedSymbol),
                       AveragePrice(tally.distance, distanceLengths, 0, 30, kUncodedSymbol));
        }
    }

    // The chosen path's matches at their closest distance.
    u32 covered = 0;
    for (i32 k = 0; k < steps.Count(); ++k) {
        u32 length = steps[k] >> 16;
        if (length >= 3) {
            // The candidates' walks are short: a copy closer than theirs may still exist,
            // of this length or, when they offered a longer match, of the step's length.
            u32 candidateLength = 0;
            u32 distance = ClosestCandidate(cand[covered], length, &candidateLength);
            i32 q = i32(history + covered);
            u32 reach = u32(q) < kHalfWindow ? u32(q) : kHalfWindow;
            u32 closer = 0;
            if (distance > 1 &&
                FindClosestMatch(index, q, distance - 1 < reach ? distance - 1 : reach, length, kMaxClosestWalk,
                                 &closer) >= length)
                distance = closer;
            steps[k] = distance | (length << 16);
        }
        covered += length;
    }

    // Block cuts: a segment of the run is cut where its two parts estimate smallest, when
    // that is smaller than the segment whole, and each part is weighed again in turn.
    const i32 total = steps.Count();
    auto tallyOf = [&steps](i32 begin, i32 end, Tally* t) {
        t->Clear();
        for (i32 k = begin; k < end; ++k)
            t->Add(steps[k]);
    };
    struct Segment {
        i32 begin;
        i32 end;
        u64 bits;
    };
    StackArray<Segment, kMaxCuts + 1> pending;
    StackArray<i32, kMaxCuts + 1> cuts;
    Tally whole;
    tallyOf(0, total, &whole);
    pending.PushBack({0, total, EncodedBits(whole.literal, whole.distance, whole.bytes)});
    while (pending.Count() > 0 && cuts.Count() < kMaxCuts) {
        Segment segment = pending[pending.Count() - 1];
        pending.Resize(pending.Count() - 1);
        const i32 length = segment.end - segment.begin;
        if (length < 2 * kMinBlockSteps)
            continue;
        i32 stride = length / kCutSamples;
        if (stride < 1)
            stride = 1;
        Tally left, right;
        left.Clear();
        tallyOf(segment.begin, segment.end, &right);
        u64 best = segment.bits, bestLeft = 0, bestRight = 0;
        i32 bestCut = -1;
        i32 moved = segment.begin;
        for (i32 cut = segment.begin + kMinBlockSteps; cut <= segment.end - kMinBlockSteps; cut += stride) {
            for (; moved < cut; ++moved) {
                left.Add(steps[moved]);
                right.Remove(steps[moved]);
            }
            u64 a = EncodedBits(left.literal, left.distance, left.bytes);
            u64 b = EncodedBits(right.literal, right.distance, right.bytes);
            if (a + b < best) {
                best = a + b;
                bestCut = cut;
                bestLeft = a;
                bestRight = b;
            }
        }
        if (bestCut < 0)
            continue;
        cuts.PushBack(bestCut);
        pending.PushBack({segment.begin, bestCut, bestLeft});
        pending.PushBack({bestCut, segment.end, bestRight});
    }
    for (i32 i = 1; i < cuts.Count(); ++i) {
        i32 c = cuts[i], j = i;
        for (; j > 0 && cuts[j - 1] > c; --j)
            cuts[j] = cuts[j - 1];
        cuts[j] = c;
    }

    // The waiting block joins the run's first part unless the two estimate smaller apart.
    // A step takes at most 3 bytes and a flag byte per 8 steps.
    const i32 firstEnd = cuts.Count() > 0 ? cuts[0] : total;
    i64 firstBytes = i64(firstEnd) * 3 + firstEnd / 8 + 2;
    bool waiting = m_symbols.symbols > 0;
    bool fits = firstBytes <= i64(m_symbols.Free()) - 5;
    // Symbols that wait stay for the next run to join, unless the two could not be
    // weighed together.
    bool skipped = waiting && !fits;
    if (waiting && fits) {
        Tally first, both;
        tallyOf(0, firstEnd, &first);
        both = first;
        for (u32 s = 0; s < 288; ++s)
            both.literal[s] += m_symbols.literalFreq[s];
        for (u32 s = 0; s < 30; ++s)
            both.distance[s] += m_symbols.distanceFreq[s];
        u64 waitingBytes = u64(m_symbols.literals) + m_symbols.matchBytes;
        both.bytes += u32(waitingBytes);
        u64 apart = EncodedBits(m_symbols.literalFreq, m_symbols.distanceFreq, waitingBytes) +
                    EncodedBits(first.literal, first.distance, first.bytes);
        if (apart < EncodedBits(both.literal, both.distance, both.bytes) && !FlushBlock())
            return false;
    }
    i32 nextCut = 0;
    for (i32 k = 0; k < total; ++k) {
        if (nextCut < cuts.Count() && k == cuts[nextCut]) {
            ++nextCut;
            if (m_symbols.symbols > 0 && !FlushBlock())
                return false;
        }
        u32 length = steps[k] >> 16;
        if (length == 1)
            m_symbols.AddLiteral(u8(steps[k]));
        else
            m_symbols.AddMatch(steps[k] & 0xFFFF, length);
        InsertHashRange(m_position, m_position + length);
        m_position += length;
        if (m_symbols.Free() <= 4 && !FlushBlock())
            return false;
    }
    if (skipped && m_symbols.symbols > 0 && !FlushBlock())
        return false;
    *count = covered;
    return true;
}
