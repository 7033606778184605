#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

#include "Text/Regex.h"

// The result of one search as text: each match as its spans "(start,end)" (span 0 first,
// then the groups), matches separated by spaces; "" for no match; "compile: <error>" when
// the pattern does not compile; "failed: <error>" before whatever the search found when it
// gave up.
inline std::string DescribeMatches(const RegexResult& r) {
    std::string out;
    for (i32 m = 0; m < r.MatchCount(); ++m) {
        if (m)
            out += " ";
        for (i32 g = 0; g < r.SpanCount(m); ++g) {
            char buf[48];
            snprintf(buf, sizeof(buf), "(%d,%d)", r.Start(m, g), r.End(m, g));
            out += buf;
        }
    }
    return out;
}

inline std::string RunRegex(Regex& re, const std::string& pattern, const char* flags, const std::string& subject,
                            bool atLineStart = true) {
    if (!re.Compile(StringView(pattern.data(), i32(pattern.size())), flags, i32(strlen(flags)))) {
        const char* e = re.TakeError();
        return std::string("compile: ") + (e ? e : "(none)");
    }
    RegexResult r;
    RegexOutcome o = re.Match(reinterpret_cast<const u8*>(subject.data()), i32(subject.size()), r, atLineStart);
    std::string out = DescribeMatches(r);
    if (o == RegexOutcome::Failed) {
        const char* e = re.TakeError();
        out = std::string("failed: ") + (e ? e : "(none)") + (out.empty() ? "" : " ") + out;
    } else if ((o == RegexOutcome::Found) != (r.MatchCount() > 0)) {
        out += " [outcome disagrees with the matches]";
    }
    return out;
}

inline std::string RunRegex(const std::string& pattern, const char* flags, const std::string& subject,
                            bool atLineStart = true) {
    Regex re;
    return RunRegex(re, pattern, flags, subject, atLineStart);
}
