// The POSIX bodies of the fatal-exit path: standard error and _exit.
#include <unistd.h>

#include "Core/Platform/Platform.h"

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

}  // namespace

namespace Platform {
void WriteFatalMessage(const char* text) { WriteStderr(text); }
void ExitNow(u32 exitCode) { _exit((int)exitCode); }
}  // namespace Platform
