#pragma once

#include "Core/String.h"
#include "Core/Types.h"

// True when the whole text matches the whole pattern, both NUL-terminated: '*' matches
// any run of bytes ('/' included), '?' any one byte, every other byte itself
// (case-sensitive). Backtracks only to the most recent '*', so it runs in
// O(text * pattern) at worst and never recurses.
bool MatchWildcard(const char* text, const char* pattern);
// The same over a String's text; a null pattern is the empty one.
bool MatchesWildcard(const String& text, const String& pattern);
bool MatchesWildcard(const String& text, const char* pattern);
