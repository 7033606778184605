#pragma once

#include <string>
#include <vector>

#include "Core/Log.h"

// The log's messages for the audio tests: Take, registered as a log callback, appends each
// to g_lines, which a test clears before it looks.
namespace AudioTestLog {

inline std::vector<std::string> g_lines;
inline void Take(u32, const String& message) { g_lines.push_back(message.CStr()); }

}  // namespace AudioTestLog
