// The POSIX bodies of FileSystem: the working directory, directories, files and modes.
#include "IO/FileSystem.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IO/Platform/FileSystemPlatform.h"

// Turns paths into single system calls and reduces their outcome to a bool, an empty Path or an
// all-ones mode; the reason for a failure stays in errno. The working directory belongs to the
// whole process, so SetCurrentDir changes how later relative paths resolve. Existence and mode
// queries follow symbolic links, while IsLink examines the link itself.
const bool Path::kDriveLetters = false;
const bool FileSystemPlatform::kLogsMissingExecutablePath = false;

bool FileSystemPlatform::ExecutablePath(String* out) {
    char buffer[8192];
    // readlink adds no terminating zero, so the text is bounded by n alone.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return false;
    *out = String::FromChars(buffer, i32(n));
    return true;
}

Path FileSystem::GetCurrentDir() {
    char buffer[8192];
    if (!getcwd(buffer, sizeof(buffer)))
        return Path();
    return Path(String::FromCString(buffer));
}

bool FileSystem::SetCurrentDir(const String& path) { return chdir(path.CStr()) == 0; }

// The umask narrows 0775: 022 leaves 0755. An existing directory or a missing parent gives false.
bool FileSystem::CreateDir(const String& path) { return mkdir(path.CStr(), 0775) == 0; }

bool FileSystem::RemoveDir(const String& path) { return rmdir(path.CStr()) == 0; }

bool FileSystem::DeleteFile(const String& path) { return unlink(path.CStr()) == 0; }

bool FileSystem::MoveFile(const String& from, const String& to) { return rename(from.CStr(), to.CStr()) == 0; }

bool FileSystem::Exists(const String& path) {
    struct stat st;
    // A link whose target is gone counts as missing.
    return stat(path.CStr(), &st) == 0;
}

bool FileSystem::IsLink(const String& path) {
    struct stat st;
    return lstat(path.CStr(), &st) == 0 && S_ISLNK(st.st_mode);
}

u32 FileSystem::GetMode(const String& path) {
    struct stat st;
    if (stat(path.CStr(), &st) != 0)
        return 0xFFFFFFFFu;
    // Keeps the file type bits: a regular 0644 file gives 0100644.
    return u32(st.st_mode);
}

bool FileSystem::SetMode(const String& path, u32 mode) { return chmod(path.CStr(), mode_t(mode)) == 0; }

bool FileSystem::IsReadOnly(const String& path) {
    struct stat st;
    // Tests the owner's bit only; a path that cannot be examined is not read-only.
    return stat(path.CStr(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

bool FileSystem::SetReadOnly(const String& path, bool readOnly) {
    struct stat st;
    if (stat(path.CStr(), &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    // Group and other write bits stay: 0664 becomes 0464, and clearing read-only restores 0664.
    mode = readOnly ? (mode & ~mode_t(S_IWUSR)) : (mode | S_IWUSR);
    return chmod(path.CStr(), mode) == 0;
}

Array<FileSystemPlace> FileSystem::GetRoots() {
    Array<FileSystemPlace> roots;
    FileSystemPlace root;
    root.name = "/";
    root.path = "/";
    roots.PushBack(root);
    return roots;
}

Array<FileSystemPlace> FileSystem::GetPlaces() { return Array<FileSystemPlace>(); }
