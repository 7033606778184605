// Regular expressions on arbitrary input: the first byte holds the flag letters (bits for
// g, i, m, s, x, u) and the line-start argument (bit 6); the rest is the pattern, then a NUL,
// then the subject (without a NUL the pattern is searched in itself). Compiling must end in
// a graph or an error message; a search must stay inside its budget, report spans inside
// the subject in order, and give the same result when repeated on the same record. Inputs
// are at most 16 KiB, so that no search may outlast a second even under the sanitizers.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Core/Core.h"
#include "Text/Regex.h"

namespace {

void Check(bool condition) {
    if (!condition)
        abort();
}

void CheckResult(const RegexResult& r, i32 length, i32 groups) {
    i32 previousEnd = 0;
    for (i32 m = 0; m < r.MatchCount(); ++m) {
        Check(r.SpanCount(m) == groups + 1);
        i32 s = r.Start(m, 0);
        i32 e = r.End(m, 0);
        Check(s >= previousEnd && s <= e && e <= length);
        previousEnd = e;
        for (i32 g = 1; g <= groups; ++g) {
            i32 gs = r.Start(m, g);
            i32 ge = r.End(m, g);
            Check((gs == -1 && ge == -1) || (gs >= 0 && gs <= ge && ge <= length));
        }
    }
}

bool SameResult(const RegexResult& a, const RegexResult& b) {
    if (a.matches.Count() != b.matches.Count() || a.spans.Count() != b.spans.Count())
        return false;
    for (i32 i = 0; i < a.matches.Count(); ++i) {
        if (a.matches[i] != b.matches[i])
            return false;
    }
    for (i32 i = 0; i < a.spans.Count(); ++i) {
        if (a.spans[i] != b.spans[i])
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384)
        return 0;
    static const char kLetters[] = "gimsxu";
    char flags[6];
    i32 count = 0;
    for (i32 bit = 0; bit < 6; ++bit) {
        if (data[0] & (1u << bit))
            flags[count++] = kLetters[bit];
    }
    bool atLineStart = (data[0] & 64) != 0;
    const char* pattern = reinterpret_cast<const char*>(data + 1);
    i32 n = i32(size - 1);
    const void* nul = memchr(pattern, 0, u64(n));
    i32 patternLength = nul ? i32(static_cast<const char*>(nul) - pattern) : n;
    const u8* subject = nul ? static_cast<const u8*>(nul) + 1 : data + 1;
    i32 subjectLength = nul ? n - patternLength - 1 : n;

    Regex re;
    if (!re.Compile(StringView(pattern, patternLength), flags, count)) {
        Check(re.TakeError() != nullptr);
        Check(!re.IsCompiled());
        return 0;
    }
    Check(re.TakeError() == nullptr);
    RegexResult first;
    RegexOutcome o = re.Match(subject, subjectLength, first, atLineStart);
    const char* error = re.TakeError();
    Check((o == RegexOutcome::Failed) == (error != nullptr));
    Check(o == RegexOutcome::Failed || (o == RegexOutcome::Found) == (first.MatchCount() > 0));
    CheckResult(first, subjectLength, re.GetGroupCount());
    // A search that ran out of budget has shown its bound; the others must repeat exactly.
    if (o == RegexOutcome::Failed)
        return 0;
    RegexResult second;
    RegexOutcome again = re.Match(subject, subjectLength, second, atLineStart);
    Check(again == o && SameResult(first, second) && re.TakeError() == nullptr);
    return 0;
}
