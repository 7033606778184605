#include "Core/Assert.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "Core/Log.h"

namespace {

void WriteStderr(const char* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    while (n > 0) {
        ssize_t w = ::write(2, text, n);
        if (w <= 0)
            break;
        text += w;
        n -= (size_t)w;
    }
    (void)!::write(2, "\n", 1);
}

[[noreturn]] void EndWith(const char* text, u32 exitCode) {
    if (Log::Exists())
        Log::Printf("%s", text);
    // The editor's log has no sink: standard error always gets the message.
    WriteStderr(text);
    _exit((int)exitCode);
}

}  // namespace

void AssertFailed(const char* expression, const char* file, i32 line, u32 exitCode) {
    char text[4096];
    snprintf(text, sizeof(text), "Assertion failed: %s at line %d in file %s", expression, line, file);
    EndWith(text, exitCode);
}

void FatalError(const char* message, u32 exitCode) { EndWith(message ? message : "", exitCode); }

void FatalErrorNoAlloc(const char* message, u32 exitCode) {
    WriteStderr(message ? message : "");
    _exit((int)exitCode);
}
