#pragma once

#include "Core/Sort.h"
#include "Core/Types.h"

// A node of the Huffman code builder's tree; -1 = none.
struct HuffmanTreeNode {
    i32 parent;
    i32 child0;
    i32 child1;
};

namespace Huffman {
constexpr u32 kMaxSymbols = 288;

// Code lengths for n symbols (n up to kMaxSymbols) from their frequencies, none longer
// than limit. Symbols with frequency 0 get length 0, except that the code always has at
// least two codes: with no used symbol the last one gets weight 1, with one used symbol
// its neighbour (the next, or the previous for the last symbol) joins it with weight 1.
// Equal weights are ordered by symbol, and leaves before joined nodes.
void BuildLengths(const u32* frequencies, u32 n, u32 limit, u8* lengths);
}  // namespace Huffman
