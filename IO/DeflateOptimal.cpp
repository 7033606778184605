// Level 11 of the encoder: each run of input parsed under a cost model refined pass by pass.
//
// Sections: the run; match candidates; the parse; the block estimate; the run's encoding.

#include <string.h>

#include "Core/Array.h"
#include "Core/ParallelFor.h"
#include "Core/TempStorage.h"
#include "IO/Deflate.h"
#include "IO/DeflateBlockEncoder.h"
#include "IO/SuffixArray.h"

using namespace DeflateFormat;

// ---- The run ----

namespace {

constexpr u32 kCandidates = 4;
constexpr i32 kBatch = 32;
constexpr i32 kPasses = 8;
// Prices are in 1/256 bit. A symbol without a code costs these in the first pass (with 256
// per extra bit of a length or distance).
constexpr i32 kUncodedLiteral = 2001;
constexpr i32 kUncodedSymbol = 1085;
// Suffix-array neighbours looked at each way by a candidate search. On a long repeat every
// neighbour shares the longest prefix, and an unbounded walk crosses the whole range for
// every position: a run of one byte would cost the square of the window per run.
constexpr i32 kMaxWalk = 256;

}  // namespace

// Up to four matches of falling length, longest first, each at its smallest distance;
// {byte, 1} stands for a literal, and a length of 0 ends the list.
struct MatchCandidates {
    u16 distance[kCandidates];
    u16 length[kCandidates];
};

// The searched range (up to 32 KiB of history, the run, up to 258 bytes of lookahead) with
// its suffix array, the rank of each position and the common prefix of each suffix with
// the one sorted before it (at most 258 bytes, and the bytes left); per position of the
// run its candidates and the parse's chosen length; the chosen steps (distance | length
// << 16, or byte | 1 << 16 for a literal). All in scratch storage, for one run.
struct OptimalRun {
    const u8* range = nullptr;
    i32 size = 0;
    i32 history = 0;  // the run's first position in the range
    i32 count = 0;    // the run's length
    TempArray<i32> suffixes;
    TempArray<i32> rank;
    TempArray<u16> common;
    TempArray<MatchCandidates> candidates;
    TempArray<u16> choice;
    TempArray<u32> steps;
};

bool Deflate::CompressOptimal(u32* count, u32 lookahead) {
    if (*count == 0)
        return true;
    const u32 start = m_position;
    const u32 history = start < kHalfWindow ? start : kHalfWindow;
    OptimalRun run;
    run.range = m_window.Data() + start - history;
    run.history = i32(history);
    run.count = i32(*count);
    run.size = i32(history + *count + lookahead);
    m_run = &run;
    FindMatchesParallel();
    OptimalParse();
    const bool ok = EncodeOptimalSteps();
    m_run = nullptr;
    *count = m_position - start;
    return ok;
}

// ---- Match candidates ----

namespace {

// The candidates of range position q, reaching back maxDistance at most: the longest
// match, then each time the longest of those shorter than the last, each at its smallest
// distance. Along one direction of the suffix order the common prefix only falls, so one
// walk each way finds all four.
void FindCandidates(const OptimalRun& run, i32 q, u32 maxDistance, MatchCandidates* out) {
    memset(out, 0, sizeof(*out));
    u32 lengths[kCandidates] = {};
    u32 distances[kCandidates] = {};
    u32 count = 0;
    const i32 r = run.rank[q];
    for (i32 dir = -1; dir <= 1; dir += 2) {
        u32 running = ~0u;
        i32 steps = 0;
        for (i32 j = r + dir; j >= 0 && j < run.size && steps < kMaxWalk; j += dir, ++steps) {
            const u32 c = run.common[dir < 0 ? j + 1 : j];
            if (c < running)
                running = c;
            if (running < 3 || (count == kCandidates && running < lengths[kCandidates - 1]))
                break;
            const i32 p = run.suffixes[j];
            if (p >= q || u32(q - p) > maxDistance)
                continue;
            const u32 d = u32(q - p);
            // (running, d) among the lengths kept, longest first.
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
        out->distance[0] = run.range[q];
        out->length[0] = 1;
    }
}

}  // namespace

void Deflate::FindMatchesParallel() {
    OptimalRun& run = *m_run;
    const i32 size = run.size;
    const u8* range = run.range;
    SuffixArray::Build(range, size, run.suffixes);
    run.rank.Resize(size);
    for (i32 r = 0; r < size; ++r)
        run.rank[run.suffixes[r]] = r;
    run.common.Resize(size);
    run.common[0] = 0;
    for (i32 r = 1; r < size; ++r) {
        const i32 a = run.suffixes[r - 1], b = run.suffixes[r];
        const i32 left = size - (a > b ? a : b);
        const u32 limit = left < i32(kMaxMatch) ? u32(left) : kMaxMatch;
        u32 n = 0;
        while (n < limit && range[a + i32(n)] == range[b + i32(n)])
            ++n;
        run.common[r] = u16(n);
    }
    run.candidates.Resize(run.count);
    // The batches only read the range and its arrays, and each writes its own records.
    const OptimalRun* shared = &run;
    MatchCandidates* out = run.candidates.Data();
    auto search = [shared, out](i32 begin, i32 end, i32) {
        for (i32 i = begin; i < end; ++i) {
            const i32 q = shared->history + i;
            const u32 reach = u32(q) < kHalfWindow ? u32(q) : kHalfWindow;
            FindCandidates(*shared, q, reach, out + i);
        }
    };
    if (ParallelFor* loops = ParallelFor::Global())
        loops->RunRanges(search, run.count, kBatch);
    else
        search(0, run.count, 0);
}

u32 Deflate::FindClosestMatch(i32 q, i32 r, u32 maxDistance, u32 length, u32* distance) const {
    const OptimalRun& run = *m_run;
    u32 best = 0;
    u32 bestDistance = 0;
    for (i32 dir = -1; dir <= 1; dir += 2) {
        u32 running = ~0u;
        for (i32 j = r + dir; j >= 0 && j < run.size; j += dir) {
            const u32 c = run.common[dir < 0 ? j + 1 : j];
            if (c < running)
                running = c;
            if (running < 3 || running < best)
                break;
            const i32 p = run.suffixes[j];
            if (p >= q || u32(q - p) > maxDistance)
                continue;
            const u32 found = running < length ? running : length;
            const u32 d = u32(q - p);
            if (found > best || (found == best && d < bestDistance)) {
                best = found;
                bestDistance = d;
            }
        }
    }
    if (best < 3)
        return 0;
    *distance = bestDistance;
    return best;
}

// ---- The parse ----

namespace {

// Prices of one pass, from the code lengths of the previous pass's path.
struct Prices {
    i32 literal[256];
    i32 length[Deflate::kMaxMatch + 1];
    bool lengthCoded[29];
    i32 distance[30];
    bool distanceCoded[30];

    // Without lengths (the first pass) every symbol is priced as one without a code.
    void Set(const u8* literalLengths, const u8* distanceLengths, i32 uncodedLiteral, i32 uncodedLength,
             i32 uncodedDistance) {
        for (u32 s = 0; s < 256; ++s)
            literal[s] = literalLengths && literalLengths[s] ? 256 * literalLengths[s] : uncodedLiteral;
        for (u32 s = 0; s < 29; ++s)
            lengthCoded[s] = literalLengths && literalLengths[257 + s] != 0;
        for (u32 l = 3; l <= Deflate::kMaxMatch; ++l) {
            const u32 s = LengthSymbol(l);
            const i32 extra = 256 * kLengthExtra[s];
            length[l] = (lengthCoded[s] ? 256 * literalLengths[257 + s] : uncodedLength) + extra + i32(l / 3);
        }
        for (u32 s = 0; s < 30; ++s) {
            distanceCoded[s] = distanceLengths && distanceLengths[s] != 0;
            const i32 extra = 256 * kDistanceExtra[s];
            distance[s] = (distanceCoded[s] ? 256 * distanceLengths[s] : uncodedDistance) + extra;
        }
    }
};

// 256 x the average code length of the symbols [from, to) that the path used, weighted by
// their counts, rounded, at least 1. A kind of symbol the path did not use keeps the first
// pass's price (absent): an average over nothing would price it at 1/256 bit, and on a run
// the previous path sent all as matches, the next pass would take every byte as a literal
// and, priced next to nothing, encode that path.
i32 AveragePrice(const u32* freq, const u8* lengths, u32 from, u32 to, i32 absent) {
    u64 weight = 0, bits = 0;
    for (u32 s = from; s < to; ++s) {
        weight += freq[s];
        bits += u64(freq[s]) * lengths[s];
    }
    if (weight == 0)
        return absent;
    const i64 price = i64((bits * 256 + weight / 2) / weight);
    return price < 1 ? 1 : i32(price);
}

// One backward pass over the run's n positions: cost[i] is the cheapest price from
// position i to the end, choice[i] the length taken there (1 = a literal). Only a strictly
// cheaper choice replaces the one held, so ties keep the literal, then the earlier
// candidate and the shorter length. Returns the total, cost[0].
i32 ParseBackward(const u8* bytes, const MatchCandidates* candidates, i32 n, const Prices& prices, bool firstPass,
                  i32* cost, u16* choice) {
    cost[n] = 0;
    for (i32 i = n - 1; i >= 0; --i) {
        i32 best = prices.literal[bytes[i]] + cost[i + 1];
        u32 chosen = 1;
        const MatchCandidates& c = candidates[i];
        // A distance price per candidate; -1 skips a candidate whose distance has no code.
        i32 distancePrice[kCandidates];
        u32 count = 0;
        while (count < kCandidates && c.length[count] >= 3) {
            const u32 ds = DistanceSymbol(c.distance[count]);
            distancePrice[count] = !firstPass && !prices.distanceCoded[ds] ? -1 : prices.distance[ds];
            ++count;
        }
        // A length that an earlier candidate offers at no higher price, or a later one at a
        // lower price, cannot replace the choice: only the others are tried.
        i32 cheapestBefore = 0x7FFFFFFF;
        for (u32 k = 0; k < count; ++k) {
            const i32 dp = distancePrice[k];
            if (dp < 0 || dp >= cheapestBefore)
                continue;
            cheapestBefore = dp;
            u32 from = 3;
            for (u32 later = k + 1; later < count; ++later) {
                if (distancePrice[later] >= 0 && distancePrice[later] < dp) {
                    from = c.length[later] + 1u;
                    break;
                }
            }
            for (u32 l = from; l <= c.length[k]; ++l) {
                if (!firstPass && !prices.lengthCoded[LengthSymbol(l)])
                    continue;
                const i32 after = i + i32(l) >= n ? 0 : cost[i + i32(l)];
                const i32 price = prices.length[l] + dp + after;
                if (price < best) {
                    best = price;
                    chosen = l;
                }
            }
        }
        cost[i] = best;
        choice[i] = u16(chosen);
    }
    return cost[0];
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

// Symbol frequencies of a path.
struct Tally {
    u32 literal[288];
    u32 distance[30];

    void Clear() { memset(this, 0, sizeof(*this)); }
    void Add(u32 step) {
        const u32 length = step >> 16;
        if (length == 1) {
            ++literal[step & 0xFF];
        } else {
            ++literal[257 + LengthSymbol(length)];
            ++distance[DistanceSymbol(step & 0xFFFF)];
        }
    }
};

}  // namespace

void Deflate::OptimalParse() {
    OptimalRun& run = *m_run;
    const i32 n = run.count;
    const u8* bytes = run.range + run.history;
    const MatchCandidates* candidates = run.candidates.Data();
    run.choice.Resize(n);
    run.steps.Reserve(n);
    TempArray<i32> cost;
    cost.Resize(n + 1);
    TempArray<u32> path;
    path.Reserve(n);
    Prices prices;
    prices.Set(nullptr, nullptr, kUncodedLiteral, kUncodedSymbol, kUncodedSymbol);
    i32 bestTotal = 0;
    for (i32 pass = 0; pass < kPasses; ++pass) {
        const i32 total = ParseBackward(bytes, candidates, n, prices, pass == 0, cost.Data(), run.choice.Data());
        // The chosen lengths as steps: a match from the closest candidate that is long
        // enough, or a closer copy of the step's length near the position in suffix order.
        path.Resize(0);
        Tally tally;
        tally.Clear();
        for (i32 i = 0; i < n;) {
            u32 length = run.choice[i];
            u32 step;
            if (length >= 3) {
                u32 candidateLength = 0;
                u32 distance = ClosestCandidate(candidates[i], length, &candidateLength);
                u32 closer = 0;
                const i32 q = run.history + i;
                if (candidateLength > length && distance > 1 &&
                    FindClosestMatch(q, run.rank[q], distance - 1, length, &closer) >= length)
                    distance = closer;
                step = distance | (length << 16);
            } else {
                step = bytes[i] | (1u << 16);
                length = 1;
            }
            path.PushBack(step);
            tally.Add(step);
            i += i32(length);
        }
        if (pass == 0 || total < bestTotal) {
            bestTotal = total;
            run.steps.Assign(path);
        }
        if (pass + 1 == kPasses)
            break;
        // The next pass's prices: code lengths for this path as the block encoder builds them.
        tally.literal[256] = 1;
        u8 literalLengths[288];
        u8 distanceLengths[30];
        Huffman::BuildLengths(tally.literal, 288, 15, literalLengths);
        Huffman::BuildLengths(tally.distance, 30, 15, distanceLengths);
        prices.Set(literalLengths, distanceLengths, AveragePrice(tally.literal, literalLengths, 0, 256, kUncodedLiteral),
                   AveragePrice(tally.literal, literalLengths, 257, 286, kUncodedSymbol),
                   AveragePrice(tally.distance, distanceLengths, 0, 30, kUncodedSymbol));
    }
}

// ---- The block estimate ----

namespace {

// Frequencies of symbols in the symbol buffer's format.
void CountSymbols(const u8* b, i32 count, u32* literalFreq, u32* distanceFreq) {
    VisitSymbols(b, count, [&](i32, bool match, u32 value, u32 distance, u32 length) {
        if (match) {
            ++literalFreq[257 + LengthSymbol(length)];
            ++distanceFreq[DistanceSymbol(distance)];
        } else {
            ++literalFreq[value];
        }
    });
}

// Steps written in the symbol buffer's format.
struct SymbolList {
    TempArray<u8> bytes;
    i32 used = 0;
    i32 flagPos = 0;
    u32 flagBit = 0;
    i32 symbols = 0;

    // Room for steps more symbols.
    void Reserve(i32 steps) { bytes.Resize(used + steps * 3 + steps / 8 + 1); }
    // Starts as a copy of the buffer's symbols, to be continued.
    void Assign(const SymbolBuffer& buffer) {
        bytes.Resize(buffer.writePos);
        memcpy(bytes.Data(), buffer.bytes.Data(), u64(buffer.writePos));
        used = buffer.writePos;
        flagPos = buffer.flagPos;
        flagBit = buffer.flagBit;
        symbols = buffer.symbols;
    }
    void Add(u32 step) {
        u8* b = bytes.Data();
        if (flagBit == 0) {
            flagPos = used++;
            b[flagPos] = 0;
        }
        const u32 length = step >> 16;
        if (length == 1) {
            b[used++] = u8(step);
        } else {
            const u32 d = (step & 0xFFFF) - 1;
            b[flagPos] |= u8(1u << flagBit);
            b[used] = u8(d);
            b[used + 1] = u8(d >> 8);
            b[used + 2] = u8(length - 3);
            used += 3;
        }
        flagBit = (flagBit + 1) & 7;
        ++symbols;
    }
};

}  // namespace

u64 Deflate::EstimateBlockBits(const u8* symbols, i32 count) {
    u32 literalFreq[288] = {};
    u32 distanceFreq[30] = {};
    CountSymbols(symbols, count, literalFreq, distanceFreq);
    literalFreq[256] = 1;
    u8 literalLengths[288], distanceLengths[30];
    Huffman::BuildLengths(literalFreq, 288, 15, literalLengths);
    Huffman::BuildLengths(distanceFreq, 30, 15, distanceLengths);
    u64 bits = 0;
    for (u32 s = 0; s < 286; ++s) {
        if (literalFreq[s])
            bits += u64(literalFreq[s]) * (literalLengths[s] + (s >= 257 ? kLengthExtra[s - 257] : 0));
    }
    for (u32 s = 0; s < 30; ++s)
        bits += u64(distanceFreq[s]) * (distanceLengths[s] + kDistanceExtra[s]);
    // The header: the block type, HLIT, HDIST and HCLEN (17 bits), the code-length code's
    // lengths and the run-length list.
    u32 hlit = 288;
    while (hlit > 257 && literalLengths[hlit - 1] == 0)
        --hlit;
    u32 hdist = 30;
    while (hdist > 1 && distanceLengths[hdist - 1] == 0)
        --hdist;
    u8 all[288 + 30];
    memcpy(all, literalLengths, hlit);
    memcpy(all + hlit, distanceLengths, hdist);
    RunLengthEncodeLengths(all, hlit + hdist);
    BuildCodeLengthCode();
    bits += 3 * u64(m_codeLengthCount) + 17;
    for (u32 i = 0; i < m_runLengthCount; ++i) {
        const u32 symbol = m_runLengths[i].symbol;
        bits += m_codeLengthCode[symbol].length + (symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0);
    }
    return bits;
}

// ---- The run's encoding ----

bool Deflate::EncodeOptimalSteps() {
    const OptimalRun& run = *m_run;
    const u32* steps = run.steps.Data();
    const i32 total = run.steps.Count();
    // The run as one list and as its halves, the first half the steps below half the count.
    const i32 half = total / 2;
    SymbolList whole, first, second;
    whole.Reserve(total);
    first.Reserve(half);
    second.Reserve(total - half);
    for (i32 k = 0; k < total; ++k) {
        whole.Add(steps[k]);
        (k < half ? first : second).Add(steps[k]);
    }
    const u64 wholeBits = EstimateBlockBits(whole.bytes.Data(), whole.symbols);
    const bool split = half > 0 && wholeBits > EstimateBlockBits(first.bytes.Data(), first.symbols) +
                                                   EstimateBlockBits(second.bytes.Data(), second.symbols);
    // The waiting block goes out first only when it and the run estimate smaller apart; they
    // are not weighed when the run would not fit behind it (a flag byte more at most).
    const bool waiting = m_symbols.symbols > 0;
    const bool fits = i64(m_symbols.writePos) + whole.used + 1 <= i64(m_symbols.Size()) - 5;
    if (waiting && fits) {
        SymbolList both;
        both.Assign(m_symbols);
        both.Reserve(total);
        for (i32 k = 0; k < total; ++k)
            both.Add(steps[k]);
        const u64 apart = EstimateBlockBits(m_symbols.bytes.Data(), m_symbols.symbols) + wholeBits;
        if (apart < EstimateBlockBits(both.bytes.Data(), both.symbols) && !FlushBlock())
            return false;
    }
    for (i32 k = 0; k < total; ++k) {
        // Where the estimated halves meet.
        if (split && k == half && m_symbols.symbols > 0 && !FlushBlock())
            return false;
        const u32 length = steps[k] >> 16;
        if (length == 1)
            m_symbols.AddLiteral(u8(steps[k]));
        else
            m_symbols.AddMatch(steps[k] & 0xFFFF, length);
        InsertHashRange(m_position, m_position + length);
        m_position += length;
        if (m_symbols.Free() <= 4 && !FlushBlock())
            return false;
    }
    if (waiting && !fits && m_symbols.symbols > 0 && !FlushBlock())
        return false;
    return true;
}
