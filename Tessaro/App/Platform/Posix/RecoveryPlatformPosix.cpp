#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Tessaro/App/RecoveryPlatform.h"

namespace {

// A folder of the user's, or made for the user alone when missing.
bool PrivateStep(const String& path, bool narrow) {
    if (mkdir(path.CStr(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(path.CStr(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    return !narrow || (st.st_mode & 0777) == 0700 || chmod(path.CStr(), 0700) == 0;
}

// The descriptor's file is still the one at path (no link, nothing put there since).
bool IsStillNamed(int fd, const String& path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(path.CStr(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

String RecoveryPlatform::DefaultFolder() {
    const char* state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return String(state) + "/tessaro";
    const char* home = getenv("HOME");
    if (!home || home[0] != '/')
        return String();
    return String(home) + "/.local/state/tessaro";
}

bool RecoveryPlatform::MakePrivateFolder(const String& path) {
    if (path.IsEmpty() || path.CStr()[0] != '/')
        return false;
    // The folders above are made as the state folder's rules ask (owner-only) and left as
    // they are when they exist; only the last is narrowed.
    for (i32 i = 1; i < path.Length(); ++i) {
        if (path.CStr()[i] != '/')
            continue;
        String above = path.Substring(0, i);
        struct stat st;
        if (stat(above.CStr(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        if (mkdir(above.CStr(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return PrivateStep(path, true);
}

i64 RecoveryPlatform::TakeLock(const String& path) {
    // Another editor's sweep may remove a free lock file between the open and the lock:
    // held is only the file still at the name.
    for (i32 attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path.CStr(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return 0;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return 0;
        }
        if (IsStillNamed(fd, path))
            return i64(fd) + 1;
        close(fd);
    }
    return 0;
}

void RecoveryPlatform::ReleaseLock(i64 lock, const String& path) {
    if (lock <= 0)
        return;
    unlink(path.CStr());
    close(int(lock - 1));
}

bool RecoveryPlatform::IsLockHeld(const String& path) {
    int fd = open(path.CStr(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

bool RecoveryPlatform::RemoveFreeLock(const String& path) {
    int fd = open(path.CStr(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    // Removed under the lock, so that no process takes it between the test and the unlink.
    struct stat st;
    const bool removed = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                         flock(fd, LOCK_EX | LOCK_NB) == 0 && IsStillNamed(fd, path) && unlink(path.CStr()) == 0;
    close(fd);
    return removed;
}
