#include "IO/File.h"

#include "Core/StaticInit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "Core/Profiler.h"
#include "IO/FileSystem.h"
#include "IO/Path.h"

TS_DEFINE_POOL_AT(File, "File", 16, StaticInit::kFilePool)

namespace {

// Makes a rename inside the directory of path durable.
bool SyncDirectoryOf(const String& path) {
    Path dir(path);
    dir.JoinCString("..");
    int fd = open(dir.IsEmpty() ? "." : dir.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;  // a directory we may not read cannot be synced; the rename stands
    int rc = fsync(fd);
    bool ok = rc == 0 || errno == EINVAL || errno == EROFS;
    close(fd);
    return ok;
}

}  // namespace

File::File(const String& path, u32 mode, u32 share) { Open(path, mode, share); }

File::File(const String& path, const char* modeText) { OpenText(path, modeText); }

File::~File() { Close(); }

void File::Reset() {
    m_descriptor = 0;
    m_state = 0;
    m_failed = false;
    m_path.Clear();
}

bool File::ParseMode(const char* modeText, u32* mode, u32* share) {
    if (!modeText)
        return false;
    u32 m = 0;
    for (const char* c = modeText; *c; ++c) {
        switch (*c) {
        case 'r':
            m |= kModeRead;
            break;
        case 'w':
            m |= kModeWrite | kModeCreate | kModeTruncate;
            break;
        case 'a':
            m |= kModeRead | kModeWrite | kModeCreate | kModeAppend;
            break;
        case 'x':
            m &= ~kModeTruncate;
            break;
        case '+':
            if (m & kModeAppend)
                m &= ~(kModeRead | kModeWrite | kModeTruncate);
            m |= kModeRead | kModeWrite;
            break;
        default:
            break;
        }
    }
    *mode = m;
    *share = kDefaultShare;
    return true;
}

bool File::OpenText(const String& path, const char* modeText) {
    u32 mode, share;
    if (!ParseMode(modeText, &mode, &share))
        return false;
    if ((mode & kModeAppend) && FileSystem::Exists(path))
        mode &= ~kModeCreate;
    return Open(path, mode, share);
}

bool File::Create(const String& path, u32 share) {
    return Open(path, kModeWrite | kModeCreate | kModeTruncate | kModeSafeWrite, share);
}

bool File::CreateSafe(const String& path, u32 share) { return Create(path, share); }

bool File::OpenLike(const File& other) {
    String path = other.m_path;  // other may be this file
    return Open(path, other.m_mode, other.m_share);
}

String File::GetTempPath() const { return m_path + String::FromFormat("_#temp_%d", m_tempCounter); }

int File::OpenTemporary(u32 mode) {
    struct stat st;
    bool exists = stat(m_path.CStr(), &st) == 0;
    // The target's own create rules still hold: exclusive creation needs it absent, a
    // write without creation needs it present.
    if ((mode & kModeCreate) && !(mode & kModeTruncate) && exists)
        return -1;
    if (!(mode & kModeCreate) && !exists)
        return -1;
    // Never follows or reuses what is at the temporary name: an existing name (a file, or
    // a planted link) moves the counter on.
    for (i32 attempt = 0; attempt < 100000; ++attempt) {
        String temp = GetTempPath();
        int fd = open(temp.CStr(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return -1;
        ++m_tempCounter;
    }
    return -1;
}

bool File::Open(const String& path, u32 mode, u32 share) {
    PROFILE_SCOPE(2, "File::Open");
    if (IsOpen() && !Close())
        return false;
    Reset();
    bool safe = (mode & (kModeWrite | kModeCreate)) && !(mode & (kModeRead | kModeAppend));
    if (!safe)
        mode &= ~kModeSafeWrite;
    u32 access = mode & 3;
    if (access == 0)
        return false;
    int flags = access == 1 ? O_RDONLY : access == 2 ? O_WRONLY : O_RDWR;
    flags |= O_CLOEXEC;
    if (mode & kModeCreate)
        flags |= O_CREAT | O_EXCL;
    if (mode & kModeTruncate)
        flags = (flags & ~O_EXCL) | O_TRUNC;
    m_path = path;
    int fd;
    if (mode & kModeSafeWrite) {
        fd = OpenTemporary(mode);
    } else {
        do {
            fd = open(path.CStr(), flags, 0600);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        Reset();
        return false;
    }
    m_descriptor = u32(fd) + 1;
    m_state = kOpen | kSeekable | (access & 1 ? kReadable : 0) | (access >= 2 ? kWritable : 0) | (mode & kModeAppend);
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
        if (ok && rename(temp.CStr(), m_path.CStr()) != 0)
            ok = false;
        if (!ok)
            unlink(temp.CStr());
        else
            ok = SyncDirectoryOf(m_path);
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

bool File::Write(const void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!IsOpen()) {
        m_failed = true;
        return false;
    }
    i64 restore = -1;
    if (m_state & kAppend) {
        restore = Tell();
        if (!SeekToEnd()) {
            m_failed = true;
            return false;
        }
    }
    const u8* p = static_cast<const u8*>(buffer);
    u32 written = 0;
    bool ok = true;
    while (written < count) {
        ssize_t n = write(GetDescriptor(), p + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        written += u32(n);
    }
    if (restore >= 0)
        Seek(restore, kSeekSet);
    *done = written;
    if (!ok || written < count)
        m_failed = true;
    return ok;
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

Stream* File::Clone() {
    if (!IsOpen() || (m_mode & kModeSafeWrite))
        return nullptr;
    File* clone = new File();
    clone->AddRef();
    if (!clone->Open(m_path, m_mode & ~(kModeCreate | kModeTruncate), m_share) || !clone->Seek(Tell(), kSeekSet)) {
        clone->Release();
        return nullptr;
    }
    clone->ReleaseNoDestroy();
    return clone;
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
