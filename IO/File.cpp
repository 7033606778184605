#include "IO/File.h"

#include "Core/StaticInit.h"

#include <stdio.h>
#include <string.h>

#include "Core/Profiler.h"
#include "IO/DirectoryListing.h"
#include "IO/FileSystem.h"
#include "IO/Platform/FilePlatform.h"

TS_DEFINE_POOL_AT(File, "File", 16, StaticInit::kFilePool)

namespace {

// The longest name of one directory entry.
constexpr i32 kMaxNameBytes = 255;
constexpr const char* kTempSuffix = "_#temp_";
// Names tried for a temporary before giving up: each one that exists moves the counter on.
constexpr i32 kMaxTemporaryAttempts = 100000;

constexpr const char* kErrorDirectory = "Is a directory";
constexpr const char* kErrorNotRegular = "Not a regular file (a pipe, a device or a socket)";
constexpr const char* kErrorNoAccess = "Neither read nor write access requested";
constexpr const char* kErrorExists = "File exists";
constexpr const char* kErrorMissing = "No such file or directory";
constexpr const char* kErrorLink = "Is a symbolic link";

// target followed by "_#temp_" and the counter, the name part of target shortened (at a
// character boundary) so that the temporary's name stays within the system's limit.
String TempPathFor(const String& target, i32 counter) {
    char suffix[24];
    i32 suffixLength = snprintf(suffix, sizeof(suffix), "%s%d", kTempSuffix, counter);
    i32 nameStart = target.FindLastChar('/') + 1;
    i32 room = kMaxNameBytes - suffixLength;
    if (target.Length() - nameStart <= room)
        return target + suffix;
    i32 cut = nameStart + room;
    while (cut > nameStart && (u8(target.ByteAt(cut)) & 0xC0) == 0x80)
        --cut;
    return target.Left(cut) + suffix;
}

// Documents and configuration files are regular files: a directory, a pipe or a device
// (which may block, or never end) is refused. Null for what may be opened.
const char* KindError(FilePlatform::Kind kind) {
    return kind == FilePlatform::Kind::kDirectory ? kErrorDirectory
           : kind == FilePlatform::Kind::kOther   ? kErrorNotRegular
                                                  : nullptr;
}

// The counter of a directory entry's name that ends in "_#temp_" and decimal digits; -1
// for other names.
i32 TempCounterOf(const String& name) {
    i32 at = name.FindLast(String(kTempSuffix));
    if (at < 0)
        return -1;
    i32 start = at + i32(strlen(kTempSuffix));
    i32 digits = name.Length() - start;
    if (digits < 1 || digits > 9)
        return -1;
    i32 counter = 0;
    for (i32 i = start; i < name.Length(); ++i) {
        u8 c = u8(name.ByteAt(i));
        if (c < '0' || c > '9')
            return -1;
        counter = counter * 10 + (c - '0');
    }
    return counter;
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
    m_target.Clear();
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

String File::GetTempPath() const { return TempPathFor(m_target.IsEmpty() ? m_path : m_target, m_tempCounter); }

// ---- Opening and the safe write ----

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
    String systemPath = FilePlatform::SystemPath(path, mode);
    int handle;
    if ((mode & kModeNoFollow) && FileSystem::IsLink(systemPath)) {
        m_openError = kErrorLink;
        handle = -1;
    } else if (mode & kModeSafeWrite) {
        handle = OpenTemporary(systemPath, mode);
    } else {
        // Refused before opening where possible: opening a device can have effects of its
        // own. The system side checks what it opened again.
        handle = (m_openError = KindError(FilePlatform::Examine(systemPath))) != nullptr
                     ? -1
                     : FilePlatform::OpenRegular(systemPath, mode, share, &m_openError);
    }
    if (handle < 0) {
        Reset();
        return false;
    }
    m_descriptor = u32(handle) + 1;
    bool seekable = FilePlatform::IsSeekable(handle);
    m_state = kOpen | (seekable ? kSeekable : 0) | (access & 1 ? kReadable : 0) | (access >= 2 ? kWritable : 0) |
              (mode & kModeAppend);
    m_mode = mode;
    m_share = share;
    return true;
}

int File::OpenTemporary(const String& path, u32 mode) {
    // Through a symbolic link the file it names is replaced, and the link stays; without
    // following, the path itself (Open refused a link there).
    if (mode & kModeNoFollow)
        m_target = path;
    else if (!FilePlatform::ResolveLinks(path, &m_target, &m_openError))
        return -1;
    FilePlatform::Kind kind = FilePlatform::Examine(m_target);
    if ((m_openError = KindError(kind)) != nullptr)
        return -1;
    // The target's own create rules still hold: exclusive creation needs it absent, a
    // write without creation needs it present.
    bool exists = kind != FilePlatform::Kind::kMissing;
    if ((mode & kModeCreate) && !(mode & kModeTruncate) && exists) {
        m_openError = kErrorExists;
        return -1;
    }
    if (!(mode & kModeCreate) && !exists) {
        m_openError = kErrorMissing;
        return -1;
    }
    // Created exclusively: nothing at the name is followed or reused. A name that exists
    // (a leftover, a planted file or link, another writer's temporary) moves the counter
    // on; Close removes the leftovers.
    for (i32 attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
        int handle = -1;
        FilePlatform::Created created = FilePlatform::CreateTemporary(GetTempPath(), m_share, &handle, &m_openError);
        if (created == FilePlatform::Created::kCreated)
            return handle;
        if (created == FilePlatform::Created::kFailed)
            return -1;
        ++m_tempCounter;
    }
    m_openError = kErrorExists;
    return -1;
}

void File::RemoveAbandonedTemporaries() const {
    // Every counter's name, not only the ones this write stepped past: a temporary that
    // was held when an earlier save stepped past it may have been abandoned since.
    i32 slash = m_target.FindLastChar('/');
    String folder = slash < 0 ? String(".") : m_target.Left(slash > 0 ? slash : 1);
    String prefix = slash < 0 ? String() : m_target.Left(slash + 1);
    DirectoryListing listing;
    if (!listing.Open(folder, 0))
        return;
    Array<String> names;
    DirectoryEntry entry;
    while (listing.Next(entry)) {
        if (entry.isDirectory || entry.isLink)
            continue;
        i32 counter = TempCounterOf(entry.name);
        if (counter < 0)
            continue;
        // Only this target's own temporary names, exactly as they are made.
        String candidate = prefix + entry.name;
        if (candidate == TempPathFor(m_target, counter))
            names.PushBack(candidate);
    }
    listing.Close();
    for (const String& name : names)
        FilePlatform::RemoveAbandoned(name);
}

bool File::Close() {
    if (!IsOpen())
        return true;
    int handle = GetDescriptor();
    bool safe = (m_mode & kModeSafeWrite) != 0;
    bool ok = true;
    if (safe)
        ok = !m_failed && FilePlatform::Sync(handle);
    m_state &= ~kOpen;
    if (!FilePlatform::Release(handle))
        ok = false;
    m_descriptor = 0;
    if (safe) {
        String temp = GetTempPath();
        // A link put at the name since the open is left alone, the write refused.
        if (ok && (m_mode & kModeNoFollow) && FileSystem::IsLink(m_target))
            ok = false;
        if (ok && !FilePlatform::Rename(temp, m_target))
            ok = false;
        if (!ok)
            FilePlatform::Delete(temp);
        else
            ok = FilePlatform::SyncRename(m_target);
        RemoveAbandonedTemporaries();
    }
    Reset();
    return ok;
}

bool File::SyncData() {
    if (!(m_state & kWritable))
        return true;
    if (FilePlatform::SyncData(GetDescriptor()))
        return true;
    m_failed = true;
    return false;
}

bool File::SyncName() {
    // A safe write's name comes with its rename, which Close makes durable.
    if (!IsOpen())
        return false;
    return (m_mode & kModeSafeWrite) || FilePlatform::SyncRename(m_path);
}

bool File::Discard() {
    if (!IsOpen())
        return true;
    int handle = GetDescriptor();
    m_state &= ~kOpen;
    bool ok = FilePlatform::Release(handle);
    m_descriptor = 0;
    if (m_mode & kModeSafeWrite)
        ok = FilePlatform::Delete(GetTempPath());
    Reset();
    return ok;
}

bool File::CancelSafeWrite() {
    if (!IsOpen() || !(m_mode & kModeSafeWrite))
        return true;
    String temp = GetTempPath();
    m_mode &= ~kModeSafeWrite;
    bool closed = Close();
    bool deleted = FilePlatform::Delete(temp);
    return closed && deleted;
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
        i64 n = WriteSome(p + written, count - written);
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
