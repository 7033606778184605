#include <windows.h>

#include "Application/Platform/WindowsRules.h"
#include "Core/Platform/Windows/WideString.h"
#include "Tessaro/App/EditorMain.h"

// The Windows process entry. Crash dumps: the document text and the password must never
// reach a dump file, so a crash ends the process at once, before the system's error
// reporting could write one, and the system shows no fault dialog. Limit: a debugger, or a
// dump tool attached with the user's rights, can still read the memory of the running
// process, and a fail-fast exception bypasses the filter.

namespace {

LONG WINAPI EndWithoutDump(EXCEPTION_POINTERS* exception) {
    UINT code = exception && exception->ExceptionRecord ? UINT(exception->ExceptionRecord->ExceptionCode) : 1;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

void ForbidCrashDumps() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&EndWithoutDump);
}

// The variable's value as UTF-16: the narrow environment holds it in the ANSI code page,
// which cannot spell every path.
String LogFileFromEnvironment() {
    constexpr DWORD kUnits = 32768;
    wchar_t* value = new wchar_t[kUnits];
    DWORD n = GetEnvironmentVariableW(WideString(kLogFileVariable), value, kUnits);
    String path = n > 0 && n < kUnits ? WideString::ToUtf8(value, i32(n)) : String();
    delete[] value;
    return path;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ForbidCrashDumps();
    const wchar_t* line = GetCommandLineW();
    const u16* units = reinterpret_cast<const u16*>(line);
    Array<String> arguments = WindowsRules::SplitCommandLine(units, WindowsRules::BoundedUtf16Length(units, 32768));
    return RunEditorProcess(arguments, LogFileFromEnvironment());
}
