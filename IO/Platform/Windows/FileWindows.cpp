// The Windows bodies of File: file handles, the safe write's temporary created exclusively,
// and the replace that either swaps the whole new file in or leaves the target untouched.
#include <windows.h>

#include <string.h>

// The system headers map this name onto their wide function; File has its own.
#undef GetTempPath

#include "Core/Platform/Windows/WideString.h"
#include "Core/Platform/WindowsRules.h"
#include "Core/Profiler.h"
#include "IO/File.h"
#include "IO/FileSystem.h"
#include "IO/Platform/WindowsFileRules.h"

namespace {

constexpr const char* kErrorDirectory = "Is a directory";
constexpr const char* kErrorNotRegular = "Not a regular file (a pipe, a device or a socket)";
constexpr const char* kErrorNoAccess = "Neither read nor write access requested";

// The last error as a short static text (the wording of the C library's messages where
// one fits).
const char* ErrorText(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return "File exists";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "The file is in use by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    default:
        return "Input/output error";
    }
}

TS_FORCEINLINE HANDLE ToHandle(u32 descriptor) { return reinterpret_cast<HANDLE>(uptr(descriptor - 1)); }

// The file a symbolic link at path leads to, in the engine's form ('/' separators, no
// "\\?\" prefix); path itself when it is no link or cannot be followed.
String ResolveLinks(const String& path) {
    WideString wide(path);
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return path;
    wchar_t buffer[4096];
    DWORD n = GetFinalPathNameByHandleW(h, buffer, 4096, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= 4096)
        return path;
    const wchar_t* text = buffer;
    if (n >= 4 && wcsncmp(text, L"\\\\?\\", 4) == 0)
        text += 4;
    String resolved = WideString::ToUtf8(text);
    resolved.Replace(String("\\"), String("/"));
    return resolved;
}

}  // namespace

int File::OpenTemporary(u32 mode) {
    // Through a symbolic link the file it names is replaced, and the link stays.
    m_target = ResolveLinks(m_path);
    DWORD attributes = GetFileAttributesW(WideString(m_target));
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        m_openError = kErrorDirectory;
        return -1;
    }
    if ((mode & kModeCreate) && !(mode & kModeTruncate) && exists) {
        m_openError = ErrorText(ERROR_FILE_EXISTS);
        return -1;
    }
    if (!(mode & kModeCreate) && !exists) {
        m_openError = ErrorText(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    // Created exclusively: a name that exists (a leftover, or one planted meanwhile) moves
    // the counter on, so nothing is probed and then opened.
    for (i32 attempt = 0; attempt < 100000; ++attempt) {
        HANDLE h = CreateFileW(WideString(GetTempPath()), GENERIC_WRITE, m_share & 7, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return int(uptr(h));
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            m_openError = ErrorText(error);
            return -1;
        }
        ++m_tempCounter;
    }
    m_openError = ErrorText(ERROR_FILE_EXISTS);
    return -1;
}

int File::OpenRegular(int flags) {
    u32 mode = u32(flags);
    DWORD attributes = GetFileAttributesW(WideString(m_path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        m_openError = kErrorDirectory;
        return -1;
    }
    DWORD access = ((mode & kModeRead) ? GENERIC_READ : 0) | ((mode & kModeWrite) ? GENERIC_WRITE : 0);
    HANDLE h = CreateFileW(WideString(m_path), access, m_share & 7, nullptr, WindowsFileRules::Disposition(mode),
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_openError = ErrorText(GetLastError());
        return -1;
    }
    // Devices and pipes ("CON", "\\.\pipe\...") are refused like on the other side.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        m_openError = kErrorNotRegular;
        CloseHandle(h);
        return -1;
    }
    return int(uptr(h));
}

bool File::Open(const String& path, u32 mode, u32 share) {
    PROFILE_SCOPE(2, "File::Open");
    if (IsOpen() && !Close())
        return false;
    Reset();
    m_openError = nullptr;
    bool safe = (mode & (kModeWrite | kModeCreate)) && !(mode & (kModeRead | kModeAppend));
    if (!safe)
        mode &= ~kModeSafeWrite;
    u32 access = mode & 3;
    if (access == 0) {
        m_openError = kErrorNoAccess;
        return false;
    }
    m_path = path;
    m_share = share;
    int handle = (mode & kModeSafeWrite) ? OpenTemporary(mode) : OpenRegular(int(mode));
    if (handle == -1) {
        Reset();
        return false;
    }
    m_descriptor = u32(handle) + 1;
    m_state = kOpen | kSeekable | (access & 1 ? kReadable : 0) | (access >= 2 ? kWritable : 0) | (mode & kModeAppend);
    m_mode = mode;
    m_share = share;
    return true;
}

bool File::Close() {
    if (!IsOpen())
        return true;
    HANDLE h = ToHandle(m_descriptor);
    bool safe = (m_mode & kModeSafeWrite) != 0;
    bool ok = true;
    if (safe)
        ok = !m_failed && FlushFileBuffers(h);
    m_state &= ~kOpen;
    if (!CloseHandle(h))
        ok = false;
    m_descriptor = 0;
    if (safe) {
        // One atomic replace on the same volume; never a copy, which could leave half a file.
        WideString temp(GetTempPath());
        if (ok && !MoveFileExW(temp, WideString(m_target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            ok = false;
        if (!ok)
            DeleteFileW(temp);
    }
    Reset();
    return ok;
}

bool File::Discard() {
    if (!IsOpen())
        return true;
    HANDLE h = ToHandle(m_descriptor);
    m_state &= ~kOpen;
    bool ok = CloseHandle(h) != 0;
    m_descriptor = 0;
    if (m_mode & kModeSafeWrite)
        ok = DeleteFileW(WideString(GetTempPath())) != 0;
    Reset();
    return ok;
}

bool File::CancelSafeWrite() {
    if (!IsOpen() || !(m_mode & kModeSafeWrite))
        return true;
    String temp = GetTempPath();
    m_mode &= ~kModeSafeWrite;
    bool closed = Close();
    bool deleted = DeleteFileW(WideString(temp)) != 0;
    return closed && deleted;
}

bool File::Read(void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!IsOpen())
        return false;
    DWORD n = 0;
    if (!ReadFile(ToHandle(m_descriptor), buffer, DWORD(count), &n, nullptr))
        return false;
    *done = u32(n);
    return true;
}

i64 File::WriteSome(const u8* bytes, u32 count) {
    DWORD n = 0;
    if (!WriteFile(ToHandle(m_descriptor), bytes, DWORD(count), &n, nullptr))
        return -1;
    return i64(n);
}

bool File::Seek(i64 offset, u32 whence) {
    if (!IsOpen())
        return false;
    DWORD method = whence == kSeekCur ? FILE_CURRENT : whence == kSeekEnd ? FILE_END : FILE_BEGIN;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return SetFilePointerEx(ToHandle(m_descriptor), distance, nullptr, method) != 0;
}

i64 File::Tell() {
    if (!IsOpen())
        return -1;
    LARGE_INTEGER zero, position;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(ToHandle(m_descriptor), zero, &position, FILE_CURRENT))
        return -1;
    return i64(position.QuadPart);
}

bool File::Flush() {
    if (!(m_state & kWritable))
        return true;
    if (FlushFileBuffers(ToHandle(m_descriptor)))
        return true;
    m_failed = true;
    return false;
}

bool File::Truncate() {
    if (!(m_state & kWritable))
        return true;
    if (SetEndOfFile(ToHandle(m_descriptor)))
        return true;
    m_failed = true;
    return false;
}

bool File::GetModifiedTime(const String& path, i64* seconds) {
    // Read from the directory entry: no handle, so no sharing conflict with a writer.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WideString(path), GetFileExInfoStandard, &data))
        return false;
    u64 t = (u64(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    *seconds = WindowsRules::FileTimeToUnixSeconds(t);
    return true;
}

bool File::SetModifiedTime(const String& path, i64 seconds) {
    HANDLE h = CreateFileW(WideString(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    u64 t = WindowsRules::UnixSecondsToFileTime(seconds);
    FILETIME ft;
    ft.dwLowDateTime = DWORD(t);
    ft.dwHighDateTime = DWORD(t >> 32);
    bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
    CloseHandle(h);
    return ok;
}
