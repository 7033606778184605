#include "Text/CaseFold.h"

namespace CaseFold {

i32 Equivalents(i32 c, i32 out[kMaxEquivalents]) {
    const i32 folded = Fold(c);
    i32 n = 0;
    out[n++] = folded;
    // The sources ascend: inserting each in place keeps out ascending.
    for (i32 i = 0; i < CaseFoldData::kSourceCount && n < kMaxEquivalents; ++i) {
        const i32 s = CaseFoldData::kSources[i];
        if (Fold(s) != folded)
            continue;
        i32 at = n++;
        for (; at > 0 && out[at - 1] > s; --at)
            out[at] = out[at - 1];
        out[at] = s;
    }
    return n;
}

}  // namespace CaseFold
