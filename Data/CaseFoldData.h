#pragma once

#include "Core/Types.h"

// The simple case folding of every code point, compiled into the program: tables made at
// build time by tools/CaseFoldBuilder from the character database's case folding file, its
// one-to-one mappings only (the common and simple ones), so that a folded character is one
// character. Read them through Text/CaseFold.h.
//
// A code point c below kLimit folds to c + kDeltas[kBlocks[kIndex[c >> kBlockBits] *
// kBlockSize + (c & (kBlockSize - 1))]]; from kLimit up, and below 0, every value folds
// to itself. kSources lists, ascending, the kSourceCount code points that fold to another.
// Folding a folded code point leaves it, and no more than kMaxEquivalents code points fold to
// one; the generator refuses data that breaks either.
namespace CaseFoldData {

constexpr i32 kBlockBits = 7;
constexpr i32 kBlockSize = 1 << kBlockBits;
constexpr i32 kLimit = 0x20000;
constexpr i32 kIndexCount = kLimit >> kBlockBits;
constexpr i32 kMaxEquivalents = 4;

extern const u8 kIndex[kIndexCount];
extern const u8 kBlocks[];
extern const i32 kDeltas[];
extern const i32 kSources[];
extern const i32 kSourceCount;

}  // namespace CaseFoldData
