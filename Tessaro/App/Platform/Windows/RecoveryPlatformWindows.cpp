#include <windows.h>

#include "Core/Platform/Windows/WideString.h"
#include "Tessaro/App/RecoveryPlatform.h"

// The local application data folder is the user's own (its rights are inherited); the lock
// is a file opened without sharing and deleted when its handle closes, which the system does
// when the process ends.

String RecoveryPlatform::DefaultFolder() {
    constexpr DWORD kUnits = 32768;
    wchar_t* value = new wchar_t[kUnits];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, kUnits);
    String folder = n > 0 && n < kUnits ? WideString::ToUtf8(value, i32(n)) + "\\Tessaro" : String();
    delete[] value;
    return folder;
}

bool RecoveryPlatform::MakePrivateFolder(const String& path) {
    if (path.IsEmpty())
        return false;
    WideString wide(path);
    if (!CreateDirectoryW(wide, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

i64 RecoveryPlatform::TakeLock(const String& path) {
    HANDLE h = CreateFileW(WideString(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    return i64(reinterpret_cast<uintptr_t>(h));
}

void RecoveryPlatform::ReleaseLock(i64 lock, const String& path) {
    (void)path;
    if (lock != 0)
        CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(lock)));
}

bool RecoveryPlatform::IsLockHeld(const String& path) {
    HANDLE h = CreateFileW(WideString(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    DWORD error = GetLastError();
    // A file being deleted (its lock's handle closing) refuses access too: held no more.
    return error == ERROR_SHARING_VIOLATION;
}
