#pragma once

#include "Core/Types.h"

// Both end the process with exitCode after writing the message to the log (when it
// exists) and to standard error.
[[noreturn]] void AssertFailed(const char* expression, const char* file, i32 line, u32 exitCode);
[[noreturn]] void FatalError(const char* message, u32 exitCode);
// Writes the message to standard error only and ends the process; allocates nothing. For
// faults found where logging cannot run: under the heap's lock, or out of memory.
[[noreturn]] void FatalErrorNoAlloc(const char* message, u32 exitCode);

#define TS_ASSERT(expr) \
    (TS_LIKELY(expr) ? (void)0 : AssertFailed(#expr, __FILE__, __LINE__, 1))
