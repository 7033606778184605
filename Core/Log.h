#pragma once

#include "Core/Types.h"

// Stand-in until the log's callback list exists: messages are dropped.
namespace Log {
inline bool Exists() { return false; }
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintfLevel(u32 level, const char* format, ...) __attribute__((format(printf, 2, 3)));
}  // namespace Log
