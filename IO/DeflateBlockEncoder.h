#pragma once

#include "Core/Sort.h"
#include "Core/Types.h"

// A node of the Huffman code builder's tree; -1 = none.
struct HuffmanTreeNode {
    i32 parent;
    i32 child0;
    i32 child1;
};

// Calls visit(i, match, literal, distance, length) for each of the n symbols stored at b in
// the symbol buffer's format: a flag byte before every group of eight (bit i set: the
// group's i-th symbol is a match), then a literal's byte or a match's distance - 1 (u16,
// little-endian) and length - 3. A literal comes with length 1.
template <class Visit>
TS_FORCEINLINE void VisitSymbols(const u8* b, i32 n, Visit&& visit) {
    i32 r = 0;
    u32 flags = 0;
    for (i32 i = 0; i < n; ++i) {
        if ((i & 7) == 0)
            flags = b[r++];
        if (flags & 1) {
            const u32 distance = (u32(b[r]) | u32(b[r + 1]) << 8) + 1;
            const u32 length = u32(b[r + 2]) + 3;
            r += 3;
            visit(i, true, 0u, distance, length);
        } else {
            visit(i, false, u32(b[r++]), 0u, 1u);
        }
        flags >>= 1;
    }
}

namespace Huffman {
constexpr u32 kMaxSymbols = 288;

// Code lengths for n symbols (n up to kMaxSymbols) from their frequencies, none longer
// than limit. Symbols with frequency 0 get length 0, except that the code always has at
// least two codes: with no used symbol the last one gets weight 1, with one used symbol
// its neighbour (the next, or the previous for the last symbol) joins it with weight 1.
// Equal weights are ordered by symbol, and leaves before joined nodes.
void BuildLengths(const u32* frequencies, u32 n, u32 limit, u8* lengths);
}  // namespace Huffman
