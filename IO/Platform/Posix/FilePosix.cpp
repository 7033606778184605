// The POSIX bodies of File: descriptors, the safe write's temporary, rename and sync.
#include "IO/File.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "Core/Profiler.h"

namespace {

constexpr const char* kErrorDirectory = "Is a directory";
constexpr const char* kErrorNotRegular = "Not a regular file (a pipe, a device or a socket)";
constexpr const char* kErrorNoAccess = "Neither read nor write access requested";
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
bool ResolveLinks(const String& path, String* out) {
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

int File::OpenTemporary(u32 mode) {
    // Through a symbolic link the file it names is replaced, and the link stays.
    if (!ResolveLinks(m_path, &m_target)) {
        m_openError = strerror(errno);
        return -1;
    }
    struct stat st;
    bool exists = stat(m_target.CStr(), &st) == 0;
    if (exists && (m_openError = KindError(st.st_mode)) != nullptr)
        return -1;
    // The target's own create rules still hold: exclusive creation needs it absent, a
    // write without creation needs it present.
    if ((mode & kModeCreate) && !(mode & kModeTruncate) && exists) {
        m_openError = strerror(EEXIST);
        return -1;
    }
    if (!(mode & kModeCreate) && !exists) {
        m_openError = strerror(ENOENT);
        return -1;
    }
    // Never follows or reuses what is at the temporary name: an existing name (a file, or
    // a planted link) moves the counter on.
    for (i32 attempt = 0; attempt < 100000; ++attempt) {
        String temp = GetTempPath();
        int fd = open(temp.CStr(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != EEXIST) {
            m_openError = strerror(errno);
            return -1;
        }
        ++m_tempCounter;
    }
    m_openError = strerror(EEXIST);
    return -1;
}

int File::OpenRegular(int flags) {
    // Refused before opening where possible: opening a device can have effects of its own.
    struct stat st;
    if (stat(m_path.CStr(), &st) == 0 && (m_openError = KindError(st.st_mode)) != nullptr)
        return -1;
    // Without blocking: a pipe with nobody at the other end would wait for ever. What is
    // opened is checked again, since the name may have changed meanwhile.
    int fd;
    do {
        fd = open(m_path.CStr(), flags | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_openError = errno == ENXIO ? kErrorNotRegular : strerror(errno);
        return -1;
    }
    int status = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || (m_openError = KindError(st.st_mode)) != nullptr || status < 0 ||
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        if (!m_openError)
            m_openError = strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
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
    int flags = access == 1 ? O_RDONLY : access == 2 ? O_WRONLY : O_RDWR;
    flags |= O_CLOEXEC;
    if (mode & kModeCreate)
        flags |= O_CREAT | O_EXCL;
    if (mode & kModeTruncate)
        flags = (flags & ~O_EXCL) | O_TRUNC;
    m_path = path;
    int fd = (mode & kModeSafeWrite) ? OpenTemporary(mode) : OpenRegular(flags);
    if (fd < 0) {
        Reset();
        return false;
    }
    m_descriptor = u32(fd) + 1;
    bool seekable = lseek64(fd, 0, SEEK_CUR) >= 0;
    m_state = kOpen | (seekable ? kSeekable : 0) | (access & 1 ? kReadable : 0) | (access >= 2 ? kWritable : 0) |
              (mode & kModeAppend);
    m_mode = mode;
    m_share = share;
    return true;
}

bool File::Close() {
    if (!IsOpen())
        return true;
    int fd = GetDescriptor();
    bool safe = (m_mode & kModeSafeWrite) != 0;
    bool ok = true;
    if (safe) {
        ok = !m_failed && fsync(fd) == 0;
    }
    m_state &= ~kOpen;
    if (close(fd) != 0 && errno != EINTR)
        ok = false;
    m_descriptor = 0;
    if (safe) {
        String temp = GetTempPath();
        if (ok && rename(temp.CStr(), m_target.CStr()) != 0)
            ok = false;
        if (!ok)
            unlink(temp.CStr());
        else
            ok = SyncDirectoryOf(m_target);
    }
    Reset();
    return ok;
}

bool File::Discard() {
    if (!IsOpen())
        return true;
    int fd = GetDescriptor();
    m_state &= ~kOpen;
    bool ok = close(fd) == 0 || errno == EINTR;
    m_descriptor = 0;
    if (m_mode & kModeSafeWrite)
        ok = unlink(GetTempPath().CStr()) == 0;
    Reset();
    return ok;
}

bool File::CancelSafeWrite() {
    if (!IsOpen() || !(m_mode & kModeSafeWrite))
        return true;
    String temp = GetTempPath();
    m_mode &= ~kModeSafeWrite;
    bool closed = Close();
    bool deleted = unlink(temp.CStr()) == 0;
    return closed && deleted;
}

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
