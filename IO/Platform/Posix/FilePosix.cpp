// The POSIX bodies of File: descriptors, the safe write's temporary held by a lock while
// it is written, rename and sync.
#include "IO/File.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "IO/Platform/FilePlatform.h"

namespace {

constexpr const char* kErrorDirectory = "Is a directory";
constexpr const char* kErrorNotRegular = "Not a regular file (a pipe, a device or a socket)";
// As many links as the system itself follows in one path.
constexpr i32 kMaxLinkHops = 40;

// Documents and configuration files are regular files: a directory, a pipe or a device
// (which may block, or never end) is refused.
const char* KindError(mode_t mode) {
    if (S_ISREG(mode))
        return nullptr;
    return S_ISDIR(mode) ? kErrorDirectory : kErrorNotRegular;
}

// Follows symbolic links at the end of path to the name they lead to, which may not
// exist (a dangling link names the file that writing creates). A relative link is taken
// from the directory of the link. False with errno set when a link cannot be read or
// the chain does not end.
bool FollowLinks(const String& path, String* out) {
    String current = path;
    for (i32 hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(current.CStr(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = current;
            return true;
        }
        char target[4096];
        ssize_t n = readlink(current.CStr(), target, sizeof(target));
        if (n <= 0 || n >= ssize_t(sizeof(target))) {
            if (n >= 0)
                errno = ENAMETOOLONG;
            return false;
        }
        if (target[0] == '/') {
            current = String::FromChars(target, i32(n));
        } else {
            i32 slash = current.FindLastChar('/');
            current = current.Left(slash + 1) + String::FromChars(target, i32(n));
        }
    }
    errno = ELOOP;
    return false;
}

// Makes a rename inside the directory of path durable.
bool SyncDirectoryOf(const String& path) {
    // Cut, not normalised: "a/../b" must go through a as the system does.
    i32 slash = path.FindLastChar('/');
    String dir = slash < 0 ? String(".") : path.Left(slash > 0 ? slash : 1);
    int fd = open(dir.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;  // a directory we may not read cannot be synced; the rename stands
    int rc = fsync(fd);
    bool ok = rc == 0 || errno == EINVAL || errno == EROFS;
    close(fd);
    return ok;
}

}  // namespace

// ---- FilePlatform ----

String FilePlatform::SystemPath(const String& path, u32) { return path; }

bool FilePlatform::ResolveLinks(const String& path, String* target, const char** error) {
    if (FollowLinks(path, target))
        return true;
    *error = strerror(errno);
    return false;
}

FilePlatform::Kind FilePlatform::Examine(const String& path) {
    struct stat st;
    if (stat(path.CStr(), &st) != 0)
        return Kind::kMissing;
    return S_ISREG(st.st_mode) ? Kind::kRegular : S_ISDIR(st.st_mode) ? Kind::kDirectory : Kind::kOther;
}

int FilePlatform::OpenRegular(const String& path, u32 mode, u32, const char** error) {
    u32 access = mode & 3;
    int flags = (access == 1 ? O_RDONLY : access == 2 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
    if (mode & File::kModeCreate)
        flags |= O_CREAT | O_EXCL;
    if (mode & File::kModeTruncate)
        flags = (flags & ~O_EXCL) | O_TRUNC;
    if (mode & File::kModeNoFollow)
        flags |= O_NOFOLLOW;
    // Without blocking: a pipe with nobody at the other end would wait for ever. What is
    // opened is checked again, since the name may have changed meanwhile.
    int fd;
    do {
        fd = open(path.CStr(), flags | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno == ENXIO                                   ? kErrorNotRegular
                 : errno == ELOOP && (mode & File::kModeNoFollow) ? "Is a symbolic link"
                                                                  : strerror(errno);
        return -1;
    }
    struct stat st;
    int status = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || (*error = KindError(st.st_mode)) != nullptr || status < 0 ||
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        if (!*error)
            *error = strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

FilePlatform::Created FilePlatform::CreateTemporary(const String& path, u32, int* handle, const char** error) {
    int fd;
    do {
        fd = open(path.CStr(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST)
            return Created::kExists;
        *error = strerror(errno);
        return Created::kFailed;
    }
    // Held while it is written: the lock goes with the descriptor, also when the process
    // dies. A file system without locks leaves it unheld, and RemoveAbandoned then never
    // takes it.
    flock(fd, LOCK_EX | LOCK_NB);
    *handle = fd;
    return Created::kCreated;
}

bool FilePlatform::RemoveAbandoned(const String& path) {
    int fd = open(path.CStr(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat held, named;
    // Free to take only when no writer holds it; the name must still be this very file
    // when it goes.
    bool abandoned = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
                     held.st_nlink == 1 && flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(path.CStr(), &named) == 0 &&
                     named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    bool removed = abandoned && unlink(path.CStr()) == 0;
    close(fd);
    return removed;
}

bool FilePlatform::IsSeekable(int handle) { return lseek64(handle, 0, SEEK_CUR) >= 0; }

bool FilePlatform::Sync(int handle) { return fsync(handle) == 0; }

bool FilePlatform::SyncData(int handle) { return fdatasync(handle) == 0; }

bool FilePlatform::Release(int handle) { return close(handle) == 0 || errno == EINTR; }

bool FilePlatform::Rename(const String& from, const String& target) {
    return rename(from.CStr(), target.CStr()) == 0;
}

bool FilePlatform::SyncRename(const String& target) { return SyncDirectoryOf(target); }

bool FilePlatform::Delete(const String& path) { return unlink(path.CStr()) == 0; }

// ---- File ----

bool File::Read(void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!IsOpen())
        return false;
    ssize_t n;
    do {
        n = read(GetDescriptor(), buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    *done = u32(n);
    return true;
}

i64 File::WriteSome(const u8* bytes, u32 count) {
    ssize_t n;
    do {
        n = write(GetDescriptor(), bytes, count);
    } while (n < 0 && errno == EINTR);
    return i64(n);
}

bool File::Seek(i64 offset, u32 whence) {
    if (!IsOpen())
        return false;
    int w = whence == kSeekCur ? SEEK_CUR : whence == kSeekEnd ? SEEK_END : SEEK_SET;
    return lseek64(GetDescriptor(), offset, w) >= 0;
}

i64 File::Tell() {
    if (!IsOpen())
        return -1;
    return lseek64(GetDescriptor(), 0, SEEK_CUR);
}

bool File::Flush() {
    if (!(m_state & kWritable))
        return true;
    if (fsync(GetDescriptor()) == 0)
        return true;
    m_failed = true;
    return false;
}

bool File::Truncate() {
    if (!(m_state & kWritable))
        return true;
    i64 p = Tell();
    if (p >= 0 && ftruncate64(GetDescriptor(), p) == 0)
        return true;
    m_failed = true;
    return false;
}

bool File::GetModifiedTime(const String& path, i64* seconds) {
    struct stat st;
    if (stat(path.CStr(), &st) != 0)
        return false;
    *seconds = i64(st.st_mtime);
    return true;
}

bool File::SetModifiedTime(const String& path, i64 seconds) {
    struct utimbuf times;
    times.actime = time_t(seconds);
    times.modtime = time_t(seconds);
    return utime(path.CStr(), &times) == 0;
}
