// The POSIX bodies of DirectoryListing: opendir and readdir, links followed by readlink.
#include "IO/DirectoryListing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/Heap.h"
#include "Core/Locks.h"
#include "IO/FileSystem.h"

namespace {
// One lock for all listings: Next holds it from reading an entry until the entry's details are
// filled in.
constinit Mutex s_listMutex;
}

// Reads one level of link itself; a further link is left to opendir, which follows it. An earlier
// listing is closed first, even when the new one then fails to open.
bool DirectoryListing::Open(const String& path, u8 flags) {
    Close();
    m_flags = flags;
    m_asIs = 0;
    m_path.Assign(path);
    m_isRoot = m_path.GetString() == "/";
    struct stat st;
    if (!m_path.IsEmpty() && lstat(m_path.CStr(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link that reports size 0 gets room for 4096 bytes. The extra byte asked of readlink
        // shows a target longer than reported: with size 5, an n of 6 may be a cut text, so it is
        // dropped and opendir follows the link instead.
        i64 size = st.st_size > 0 ? st.st_size : 4096;
        char* target = static_cast<char*>(MemAlloc(u64(size) + 1, 8));
        ssize_t n = readlink(m_path.CStr(), target, u64(size) + 1);
        if (n > 0 && n <= size) {
            String text = String::FromChars(target, i32(n));
            // A relative target names a place next to the link, not in the working
            // directory.
            if (text.ByteAt(0) != '/') {
                Path dir = m_path;
                dir.JoinCString("..");
                dir.Join(text);
                text = dir.GetString();
                // A link "a/l" to ".." resolves to the empty path, which stands for the working
                // directory.
                if (text.IsEmpty())
                    text = ".";
            }
            m_path.Assign(text);
            m_isRoot = m_path.GetString() == "/";
        }
        MemFree(target);
    }
    m_handle = opendir(m_path.IsEmpty() ? "." : m_path.CStr());
    return m_handle != nullptr;
}

bool DirectoryListing::Close() {
    if (!m_handle)
        return false;
    closedir(static_cast<DIR*>(m_handle));
    m_handle = nullptr;
    return true;
}

// False both at the end and when readdir fails; entry is then left untouched.
bool DirectoryListing::Next(DirectoryEntry& entry) {
    if (!m_handle)
        return false;
    MutexLock lock(&s_listMutex);
    for (;;) {
        struct dirent* d = readdir(static_cast<DIR*>(m_handle));
        if (!d)
            return false;
        const char* name = d->d_name;
        Path full = GetFullPath(String::FromCString(name));
        bool isDir = d->d_type == DT_DIR;
        bool isLink = d->d_type == DT_LNK;
        // Some file systems do not report the type. lstat is used so that a link still shows as a
        // link.
        if (d->d_type == DT_UNKNOWN) {
            struct stat lst;
            if (lstat(full.CStr(), &lst) == 0) {
                isDir = S_ISDIR(lst.st_mode);
                isLink = S_ISLNK(lst.st_mode);
            }
        }
        struct stat st;
        // stat follows links, so a link is listed with its target's size and time. With kLinks
        // set, a dangling link is still listed, as a non-directory with both at 0.
        bool statOk = stat(full.CStr(), &st) == 0;
        if (isLink) {
            if (!(m_flags & kLinks))
                continue;
            isDir = statOk && S_ISDIR(st.st_mode);
        } else if (isDir) {
            if (name[0] == '.' && name[1] == 0)
                continue;
            if (name[0] == '.' && name[1] == '.' && name[2] == 0 && (!(m_flags & kParent) || m_isRoot))
                continue;
        }
        entry.name = String::FromCString(name);
        entry.modifiedTime = statOk ? i64(st.st_mtime) : 0;
        entry.size = statOk ? i64(st.st_size) : 0;
        entry.isDirectory = isDir ? 1 : 0;
        entry.isLink = isLink ? 1 : 0;
        return true;
    }
}
