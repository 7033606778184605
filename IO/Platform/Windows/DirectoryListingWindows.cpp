// The Windows bodies of DirectoryListing: FindFirstFileW / FindNextFileW. Junctions and
// symbolic links are hidden unless asked for (kLinks); other reparse points, such as
// cloud placeholders, list as the files they are. A junction that cannot be listed
// through (a protected system junction) is listed at its target.
#include <windows.h>

#include <winioctl.h>

#include "Core/Platform/Windows/WideString.h"
#include "Core/Platform/WindowsRules.h"
#include "IO/DirectoryListing.h"
#include "IO/FileSystem.h"
#include "IO/Platform/WindowsRules.h"

namespace {

struct Search {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data;
    bool pending = false;
};

HANDLE FindFirst(const Path& dir, WIN32_FIND_DATAW* data) {
    String pattern = dir.IsEmpty() ? String("*") : dir.GetString() + String("/*");
    return FindFirstFileW(WideString(pattern), data);
}

// Turns the backup privilege on for the process (reading reparse data of protected
// junctions needs it) and gives the previous state back through *previous.
bool EnableBackupPrivilege(HANDLE* token, TOKEN_PRIVILEGES* previous) {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token))
        return false;
    TOKEN_PRIVILEGES tp;
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD size = sizeof(*previous);
    if (!LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &tp.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(*token, FALSE, &tp, sizeof(tp), previous, &size)) {
        CloseHandle(*token);
        return false;
    }
    return true;
}

// The target of a junction or symbolic link, in the engine's form; false when the path
// is none or its data cannot be read. The buffer's offsets are checked against the bytes
// the system returned.
bool ReparsePointTarget(const String& path, String* out) {
    HANDLE token;
    TOKEN_PRIVILEGES previous;
    bool privileged = EnableBackupPrivilege(&token, &previous);
    HANDLE h = CreateFileW(WideString(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (privileged) {
        AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    if (h == INVALID_HANDLE_VALUE)
        return false;
    constexpr DWORD kBytes = 16384;
    u8* buffer = new u8[kBytes];
    DWORD got = 0;
    bool ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, kBytes, &got, nullptr) && got > 0;
    CloseHandle(h);
    WindowsRules::NameSpan span;
    ok = ok && WindowsRules::FindSubstituteName(buffer, got, &span);
    if (ok) {
        u32 count = span.length / 2;
        u16* units = new u16[count + 1];
        memcpy(units, buffer + span.offset, span.length);
        units[count] = 0;
        u32 skip = WindowsRules::SkipNtPrefix(units, count);
        String target = WideString::ToUtf8(reinterpret_cast<const wchar_t*>(units + skip), i32(count - skip));
        target.Replace(String("\\"), String("/"));
        delete[] units;
        ok = !target.IsEmpty();
        if (ok)
            *out = target;
    }
    delete[] buffer;
    return ok;
}

}  // namespace

bool DirectoryListing::Open(const String& path, u8 flags) {
    Close();
    m_flags = flags;
    m_asIs = 0;
    m_path.Assign(path);
    m_isRoot = WindowsRules::IsDriveRoot(m_path.GetString());
    Search* s = new Search();
    s->find = FindFirst(m_path, &s->data);
    if (s->find == INVALID_HANDLE_VALUE && !m_path.IsEmpty()) {
        WideString wide(m_path.GetString());
        DWORD a = GetFileAttributesW(wide);
        WIN32_FIND_DATAW self;
        HANDLE one = (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) ? FindFirstFileW(wide, &self)
                                                                                          : INVALID_HANDLE_VALUE;
        String target;
        if (one != INVALID_HANDLE_VALUE) {
            FindClose(one);
            if (self.dwReserved0 == WindowsRules::kTagMountPoint && ReparsePointTarget(m_path.GetString(), &target)) {
                m_path.Assign(target);
                m_isRoot = WindowsRules::IsDriveRoot(m_path.GetString());
                s->find = FindFirst(m_path, &s->data);
            }
        }
    }
    if (s->find == INVALID_HANDLE_VALUE) {
        delete s;
        return false;
    }
    s->pending = true;
    m_handle = s;
    return true;
}

bool DirectoryListing::Close() {
    if (!m_handle)
        return false;
    Search* s = static_cast<Search*>(m_handle);
    FindClose(s->find);
    delete s;
    m_handle = nullptr;
    return true;
}

bool DirectoryListing::Next(DirectoryEntry& entry) {
    if (!m_handle)
        return false;
    Search* s = static_cast<Search*>(m_handle);
    for (;;) {
        if (s->pending)
            s->pending = false;
        else if (!FindNextFileW(s->find, &s->data))
            return false;
        const WIN32_FIND_DATAW& d = s->data;
        bool isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool isLink = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && WindowsRules::IsLinkTag(d.dwReserved0);
        if (isLink && !(m_flags & kLinks))
            continue;
        const wchar_t* name = d.cFileName;
        if (!isLink && isDir) {
            if (name[0] == L'.' && name[1] == 0)
                continue;
            if (name[0] == L'.' && name[1] == L'.' && name[2] == 0 && (!(m_flags & kParent) || m_isRoot))
                continue;
        }
        entry.name = WideString::ToUtf8(name);
        u64 t = (u64(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
        entry.modifiedTime = WindowsRules::FileTimeToUnixSeconds(t);
        entry.size = isDir ? 0 : i64((u64(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
        entry.isDirectory = isDir ? 1 : 0;
        entry.isLink = isLink ? 1 : 0;
        return true;
    }
}
