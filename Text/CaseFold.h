#pragma once

#include "Core/Types.h"
#include "Data/CaseFoldData.h"

// Case folding as find compares text without case: the simple folding of the character
// database, one code point to one (most letters to their lower case, "ς" and "Σ" to "σ",
// KELVIN SIGN to "k", "ẞ" to "ß"), so that a folded text has as many characters as the text.
// A code point without a folding, and any negative value, folds to itself. The ASCII-only
// helpers (String::ToLower, Ascii::ToLower) stay as they are; this is for the searches.
namespace CaseFold {

constexpr i32 kMaxEquivalents = CaseFoldData::kMaxEquivalents;

TS_FORCEINLINE i32 Fold(i32 c) {
    if (u32(c) < 0x80)
        return u32(c - 'A') < 26 ? c + 32 : c;
    if (u32(c) >= u32(CaseFoldData::kLimit))
        return c;
    const i32 block = CaseFoldData::kIndex[c >> CaseFoldData::kBlockBits];
    return c + CaseFoldData::kDeltas[CaseFoldData::kBlocks[block * CaseFoldData::kBlockSize +
                                                          (c & (CaseFoldData::kBlockSize - 1))]];
}

// The code points that fold as c does, c among them, ascending, into out; returns how many
// (1 to kMaxEquivalents).
i32 Equivalents(i32 c, i32 out[kMaxEquivalents]);

}  // namespace CaseFold
