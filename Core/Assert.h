#pragma once

#include "Core/Types.h"

// Both end the process with exitCode after writing the message to the log (when it
// exists) and to standard error.
[[noreturn]] void AssertFailed(const char* expression, const char* file, i32 line, u32 exitCode);
[[noreturn]] void FatalError(const char* message, u32 exitCode);
// Writes the message to standard error only and ends the process; allocates nothing. For
// faults found where logging cannot run: under the heap's lock, or out of memory.
[[noreturn]] void FatalErrorNoAlloc(const char* message, u32 exitCode);
// As FatalErrorNoAlloc without the fatal hook: for faults where no other code may run (a
// corrupted heap, found under its lock).
[[noreturn]] void FatalErrorNoHook(const char* message, u32 exitCode);

// The last word of a process that is about to end on the fatal path: AssertFailed,
// FatalError and FatalErrorNoAlloc run the hook once, on the thread that failed, before the
// message is written and the process ends. A fatal error inside the hook ends the process
// at once; one on another thread meanwhile waits until the hook returns. The hook may
// allocate only what it can get (memory may be gone) and must not wait on locks that the
// failing code may hold. nullptr removes it.
using FatalHook = void (*)();
void SetFatalHook(FatalHook hook);

// A figure the code keeps (a count, a size) found to disagree with what it summarises, where
// the code goes on with the measured value: the message goes to the log the first time, and
// every time to the handler, which a test program sets so that the running test fails (the
// editor sets none).
void ReportMismatch(const char* message);
void SetMismatchHandler(void (*handler)(const char* message));

#define TS_ASSERT(expr) \
    (TS_LIKELY(expr) ? (void)0 : AssertFailed(#expr, __FILE__, __LINE__, 1))

// Checked only in builds without NDEBUG (debug builds); elsewhere the expression is not
// evaluated, so the caller must also handle the case it guards against.
#ifdef NDEBUG
#define TS_DEBUG_ASSERT(expr) ((void)0)
#else
#define TS_DEBUG_ASSERT(expr) TS_ASSERT(expr)
#endif
