#pragma once

#include <string>

#include "Core/String.h"

// The bytes of a String as a std::string, for the tests' comparisons and messages.
inline std::string Str(const String& s) { return std::string(s.CStr(), size_t(s.Length())); }
