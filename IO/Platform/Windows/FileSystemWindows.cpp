// The Windows bodies of FileSystem: paths cross as UTF-16 and come back with '/'
// separators; drives with their labels are the roots, and the user's known folders are
// the places.
#include <windows.h>

#include <shlobj.h>

// The system headers map these names onto their wide functions; FileSystem's own
// operations carry the same names.
#undef DeleteFile
#undef MoveFile

#include "Core/Locks.h"
#include "Core/Platform/Windows/WideString.h"
#include "IO/FileSystem.h"
#include "IO/Platform/FileSystemPlatform.h"
#include "IO/Platform/WindowsRules.h"

namespace {
String Forward(String text) {
    text.Replace(String("\\"), String("/"));
    return text;
}

// S_IFDIR, S_IFREG and the owner's write bit, as the other side's modes read.
constexpr u32 kModeDirectory = 0040000;
constexpr u32 kModeRegular = 0100000;
constexpr u32 kModeOwnerWrite = 0200;
}  // namespace

const bool Path::kDriveLetters = true;
const bool FileSystemPlatform::kLogsMissingExecutablePath = true;

bool FileSystemPlatform::ExecutablePath(String* out) {
    // 16 KiB of UTF-16 units: more than the longest path the system takes.
    constexpr DWORD kUnits = 8192;
    wchar_t* buffer = new wchar_t[kUnits];
    DWORD n = GetModuleFileNameW(nullptr, buffer, kUnits);
    bool ok = n > 0 && n < kUnits;
    if (ok)
        *out = Forward(WideString::ToUtf8(buffer, i32(n)));
    delete[] buffer;
    return ok;
}

Path FileSystem::GetCurrentDir() {
    MutexLock lock(GlobalMutex::Get());
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0)
        return Path();
    wchar_t* buffer = new wchar_t[n + 1];
    DWORD got = GetCurrentDirectoryW(n + 1, buffer);
    Path p;
    if (got > 0 && got <= n)
        p.Assign(Forward(WideString::ToUtf8(buffer, i32(got))));
    delete[] buffer;
    return p;
}

bool FileSystem::SetCurrentDir(const String& path) {
    MutexLock lock(GlobalMutex::Get());
    return SetCurrentDirectoryW(WideString(path)) != 0;
}

bool FileSystem::CreateDir(const String& path) { return CreateDirectoryW(WideString(path), nullptr) != 0; }

bool FileSystem::RemoveDir(const String& path) { return RemoveDirectoryW(WideString(path)) != 0; }

bool FileSystem::DeleteFile(const String& path) { return DeleteFileW(WideString(path)) != 0; }

// Replaces an existing destination in one step, as rename does; never a copy.
bool FileSystem::MoveFile(const String& from, const String& to) {
    return MoveFileExW(WideString(from), WideString(to), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool FileSystem::Exists(const String& path) { return GetFileAttributesW(WideString(path)) != INVALID_FILE_ATTRIBUTES; }

bool FileSystem::IsLink(const String& path) {
    DWORD a = GetFileAttributesW(WideString(path));
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

u32 FileSystem::GetMode(const String& path) {
    DWORD a = GetFileAttributesW(WideString(path));
    if (a == INVALID_FILE_ATTRIBUTES)
        return 0xFFFFFFFFu;
    u32 mode = (a & FILE_ATTRIBUTE_DIRECTORY) ? kModeDirectory | 0555 : kModeRegular | 0444;
    return (a & FILE_ATTRIBUTE_READONLY) ? mode : mode | kModeOwnerWrite;
}

bool FileSystem::SetMode(const String& path, u32 mode) { return SetReadOnly(path, !(mode & kModeOwnerWrite)); }

bool FileSystem::IsReadOnly(const String& path) {
    DWORD a = GetFileAttributesW(WideString(path));
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

bool FileSystem::SetReadOnly(const String& path, bool readOnly) {
    WideString wide(path);
    DWORD a = GetFileAttributesW(wide);
    if (a == INVALID_FILE_ATTRIBUTES)
        return false;
    a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return SetFileAttributesW(wide, a) != 0;
}

Array<FileSystemPlace> FileSystem::GetRoots() {
    Array<FileSystemPlace> roots;
    DWORD drives = GetLogicalDrives();
    // An empty removable drive must not bring up the system's "insert a disk" box.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i)))
            continue;
        char letter = char('A' + i);
        wchar_t root[4] = {wchar_t(letter), L':', L'\\', 0};
        wchar_t label[MAX_PATH + 1] = {0};
        String labelText;
        if (GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
            labelText = WideString::ToUtf8(label);
        FileSystemPlace place;
        place.name = WindowsRules::DriveDisplayName(letter, labelText.CStr());
        place.path = WindowsRules::DriveRootPath(letter);
        roots.PushBack(place);
    }
    SetThreadErrorMode(previousMode, nullptr);
    return roots;
}

Array<FileSystemPlace> FileSystem::GetPlaces() {
    struct Known {
        const char* name;
        int folder;
    };
    static const Known kKnown[] = {{"Documents", CSIDL_PERSONAL}, {"Pictures", CSIDL_MYPICTURES}, {"Desktop", CSIDL_DESKTOPDIRECTORY}};
    Array<FileSystemPlace> places;
    for (const Known& k : kKnown) {
        wchar_t buffer[MAX_PATH + 1] = {0};
        if (SHGetFolderPathW(nullptr, k.folder, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK || !buffer[0])
            continue;
        Path p(Forward(WideString::ToUtf8(buffer)));
        // A folder that is named but does not exist on this machine is left out.
        if (p.IsEmpty() || GetFileAttributesW(buffer) == INVALID_FILE_ATTRIBUTES)
            continue;
        FileSystemPlace place;
        place.name = k.name;
        place.path = p.GetString();
        places.PushBack(place);
    }
    return places;
}
