#include "IO/Wildcard.h"

#include "Core/String.h"

bool MatchWildcard(const char* text, const char* pattern) {
    const char* t = text;
    const char* p = pattern;
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    while (*t) {
        if (*p == '*') {
            starPattern = ++p;
            starText = t;
        } else if (*p && (*p == '?' || *p == *t)) {
            ++p;
            ++t;
        } else if (starPattern) {
            p = starPattern;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == 0;
}

bool String::MatchesWildcard(const String& pattern) const { return MatchWildcard(CStr(), pattern.CStr()); }

bool String::MatchesWildcard(const char* pattern) const { return MatchWildcard(CStr(), pattern ? pattern : ""); }
