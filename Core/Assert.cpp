#include "Core/Assert.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Thread.h"

namespace {

FatalHook s_fatalHook = nullptr;
// The thread running the hook (its id), 0 before; the hook runs at most once.
u64 s_hookThread = 0;
u8 s_hookDone = 0;

void RunFatalHook() {
    FatalHook hook = __atomic_load_n(&s_fatalHook, __ATOMIC_ACQUIRE);
    if (!hook)
        return;
    const u64 self = Thread::GetCurrentId();
    u64 expected = 0;
    if (!__atomic_compare_exchange_n(&s_hookThread, &expected, self, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        // Failing again inside the hook ends at once; another thread waits for the hook, so
        // that its exit does not cut the hook short.
        if (expected == self)
            return;
        while (!__atomic_load_n(&s_hookDone, __ATOMIC_ACQUIRE))
            Thread::Sleep(10);
        return;
    }
    hook();
    __atomic_store_n(&s_hookDone, u8(1), __ATOMIC_RELEASE);
}

[[noreturn]] void EndWith(const char* text, u32 exitCode) {
    RunFatalHook();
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
    RunFatalHook();
    FatalErrorNoHook(message, exitCode);
}

void FatalErrorNoHook(const char* message, u32 exitCode) {
    Platform::WriteFatalMessage(message ? message : "");
    Platform::ExitNow(exitCode);
}

void SetFatalHook(FatalHook hook) { __atomic_store_n(&s_fatalHook, hook, __ATOMIC_RELEASE); }
