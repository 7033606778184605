#include "Core/Log.h"

namespace Log {
void Printf(const char*, ...) {}
void PrintfLevel(u32, const char*, ...) {}
}  // namespace Log
