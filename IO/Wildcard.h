#pragma once

#include "Core/Types.h"

// True when the whole text matches the whole pattern, both NUL-terminated: '*' matches
// any run of bytes ('/' included), '?' any one byte, every other byte itself
// (case-sensitive). Backtracks only to the most recent '*', so it runs in
// O(text * pattern) at worst and never recurses.
bool MatchWildcard(const char* text, const char* pattern);
