// The Windows bodies of File: file handles, the safe write's temporary created exclusively
// and held unshared while it is written, and the replace that either swaps the whole new
// file in or leaves the target untouched.
#include <windows.h>

#include <string.h>

// The system headers map this name onto their wide function; File has its own.
#undef GetTempPath

#include "Core/Platform/Windows/WideString.h"
#include "Core/Platform/WindowsRules.h"
#include "Core/Profiler.h"
#include "IO/File.h"
#include "IO/Platform/FilePlatform.h"
#include "IO/Platform/WindowsRules.h"

namespace {

constexpr const char* kErrorNotRegular = "Not a regular file (a pipe, a device or a socket)";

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
String FollowLinks(const String& path) {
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

// ---- FilePlatform ----

String FilePlatform::SystemPath(const String& path, u32 mode) {
    if (!(mode & File::kModeAnsiPath))
        return path;
    return WideString::ToUtf8(WideString(path, CP_ACP));
}

bool FilePlatform::ResolveLinks(const String& path, String* target, const char**) {
    *target = FollowLinks(path);
    return true;
}

FilePlatform::Kind FilePlatform::Examine(const String& path) {
    DWORD attributes = GetFileAttributesW(WideString(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Kind::kMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kDirectory : Kind::kRegular;
}

int FilePlatform::OpenRegular(const String& path, u32 mode, u32 share, const char** error) {
    DWORD access = ((mode & File::kModeRead) ? GENERIC_READ : 0) | ((mode & File::kModeWrite) ? GENERIC_WRITE : 0);
    const bool noFollow = (mode & File::kModeNoFollow) != 0;
    HANDLE h = CreateFileW(WideString(path), access, share & 7, nullptr, WindowsRules::Disposition(mode),
                           FILE_ATTRIBUTE_NORMAL | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = ErrorText(GetLastError());
        return -1;
    }
    // Opened as itself: a reparse point that appeared at the name is refused, not read.
    BY_HANDLE_FILE_INFORMATION info;
    if (noFollow &&
        (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        *error = "Is a symbolic link";
        CloseHandle(h);
        return -1;
    }
    // Devices and pipes ("CON", "\\.\pipe\...") are refused like on the other side.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *error = kErrorNotRegular;
        CloseHandle(h);
        return -1;
    }
    return int(uptr(h));
}

FilePlatform::Created FilePlatform::CreateTemporary(const String& path, u32 share, int* handle, const char** error) {
    // RemoveAbandoned asks for the file unshared, which no open handle of a writer allows.
    HANDLE h = CreateFileW(WideString(path), GENERIC_WRITE, share & 7, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
            return Created::kExists;
        *error = ErrorText(e);
        return Created::kFailed;
    }
    *handle = int(uptr(h));
    return Created::kCreated;
}

bool FilePlatform::RemoveAbandoned(const String& path) {
    WideString wide(path);
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    // Shared with nobody: a writer that still has it open makes this fail. The link
    // itself, never its target, should the name have become one meanwhile.
    HANDLE h = CreateFileW(wide, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool removable = GetFileInformationByHandle(h, &info) &&
                     !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                     info.nNumberOfLinks == 1;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool removed = removable && SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition));
    CloseHandle(h);
    return removed;
}

bool FilePlatform::IsSeekable(int) { return true; }

bool FilePlatform::Sync(int handle) { return FlushFileBuffers(ToHandle(u32(handle) + 1)) != 0; }

// The system has no lighter flush.
bool FilePlatform::SyncData(int handle) { return Sync(handle); }

bool FilePlatform::Release(int handle) { return CloseHandle(ToHandle(u32(handle) + 1)) != 0; }

// One atomic replace on the same volume; never a copy, which could leave half a file.
bool FilePlatform::Rename(const String& from, const String& target) {
    return MoveFileExW(WideString(from), WideString(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The replace above was written through.
bool FilePlatform::SyncRename(const String&) { return true; }

bool FilePlatform::Delete(const String& path) { return DeleteFileW(WideString(path)) != 0; }

// ---- File ----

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
