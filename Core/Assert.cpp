#include "Core/Assert.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Core/Log.h"
#include "Core/Platform/Platform.h"

namespace {

[[noreturn]] void EndWith(const char* text, u32 exitCode) {
    if (Log::Exists())
        Log::Printf("%s", text);
    else
        Log::DebugOutput(text);
    // The editor's log has no sink: standard error always gets the message.
    Platform::WriteFatalMessage(text);
    Platform::ExitNow(exitCode);
}

void (*s_mismatchHandler)(const char*) = nullptr;
u32 s_mismatchLogged = 0;

}  // namespace

void ReportMismatch(const char* message) {
    if (__atomic_exchange_n(&s_mismatchLogged, 1u, __ATOMIC_RELAXED) == 0 && Log::Exists())
        Log::PrintfLevel(Log::kLevelError, "%s", message);
    void (*handler)(const char*) = __atomic_load_n(&s_mismatchHandler, __ATOMIC_ACQUIRE);
    if (handler)
        handler(message);
}

void SetMismatchHandler(void (*handler)(const char* message)) {
    __atomic_store_n(&s_mismatchHandler, handler, __ATOMIC_RELEASE);
}

void AssertFailed(const char* expression, const char* file, i32 line, u32 exitCode) {
    char text[4096];
    snprintf(text, sizeof(text), "Assertion failed: %s at line %d in file %s", expression, line, file);
    EndWith(text, exitCode);
}

void FatalError(const char* message, u32 exitCode) { EndWith(message ? message : "", exitCode); }

void FatalErrorNoAlloc(const char* message, u32 exitCode) {
    Platform::WriteFatalMessage(message ? message : "");
    Platform::ExitNow(exitCode);
}
