#pragma once

#include "Core/Array.h"
#include "Core/Types.h"
#include "Text/CaseFold.h"

// A plain search text compared with the searched text under case folding (Text/CaseFold.h),
// character by character with both sides folded. A match may take other bytes than the
// needle has ("k" finds the three bytes of KELVIN SIGN, and that sign finds "K"): its start
// and length are always the searched text's own bytes. Bytes that are no character (a
// sequence that does not decode, or a longer form than its code point needs) compare one by
// one, only with themselves. A match starts where a character or such a byte starts; whether
// it ends on a character boundary as the text's strings count them is the caller's to check.
class FoldedNeedle {
public:
    // Takes the needle, folded. False, leaving it empty, when its memory cannot be had.
    bool Set(const char* needle, i32 length);
    bool IsEmpty() const { return m_keys.Count() == 0; }
    // The fewest bytes of text a match can take.
    i32 GetMinMatchBytes() const { return m_minBytes; }
    // The first match starting at or after from, or -1; *matchLength gets its bytes.
    i32 Find(const char* text, i32 length, i32 from, i32* matchLength) const;
    // The last match starting at or before from, or -1.
    i32 FindBackwards(const char* text, i32 length, i32 from, i32* matchLength) const;

    // Two bytes a match can begin with: (b0 | firstOr) == first and (b1 | secondOr) ==
    // second; secondOr 0xFF takes any second byte, or none.
    struct Lead {
        u8 first;
        u8 firstOr;
        u8 second;
        u8 secondOr;
    };

private:
    bool MatchAt(const char* text, i32 length, i32 at, i32* end) const;

    Array<i32> m_keys;  // folded code points; a byte that is no character: -1 - byte
    bool m_ascii = false;  // every key below 128
    i32 m_minBytes = 0;
    Lead m_leads[CaseFold::kMaxEquivalents];  // one for each way the first character is written
    i32 m_leadCount = 0;
    bool m_startsWith[256] = {};  // the first bytes of the leads
};
