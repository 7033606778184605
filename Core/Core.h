#pragma once

#include "Core/Types.h"

namespace Core {
// Reference counted: only the first Init and the last Shutdown do the work.
void Init(const char* logFileName);
void Shutdown();
bool IsUp();
}  // namespace Core

// Length of a NUL-terminated string; 0 for null.
u64 StrLen(const char* s);
i64 StrLen32(const u32* s);
