/*
 * Matches in one forward loop that remembers the most recent '*' and retries from there; the
 * String overloads end in the same loop.
 */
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
            // Lets the '*' swallow one more byte: for a*bc on abbc, bc fails at the first b and
            // succeeds from the second.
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

bool MatchesWildcard(const String& text, const String& pattern) { return MatchWildcard(text.CStr(), pattern.CStr()); }

bool MatchesWildcard(const String& text, const char* pattern) {
    return MatchWildcard(text.CStr(), pattern ? pattern : "");
}
