// The Windows bodies of the fatal-exit path. The message goes to standard error when the
// process has one, always to the debugger, and into a "Fatal error:" box when there is no
// console to show it (a GUI program). Nothing here allocates from the engine's heap.
#include <windows.h>

#include <string.h>

#include "Core/Platform/Platform.h"

namespace {
bool WriteAll(HANDLE h, const char* text, DWORD n) {
    while (n > 0) {
        DWORD written = 0;
        if (!WriteFile(h, text, n, &written, nullptr) || written == 0)
            return false;
        text += written;
        n -= written;
    }
    return true;
}
}  // namespace

namespace Platform {
void WriteFatalMessage(const char* text) {
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    bool shown = err && err != INVALID_HANDLE_VALUE && WriteAll(err, text, DWORD(strlen(text))) && WriteAll(err, "\n", 1);
    if (!shown)
        MessageBoxA(nullptr, text, "Fatal error:", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void ExitNow(u32 exitCode) {
    // As _exit: no exit handlers, no static destructors.
    TerminateProcess(GetCurrentProcess(), UINT(exitCode));
    ExitProcess(UINT(exitCode));
}
}  // namespace Platform
