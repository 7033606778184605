#include "IO/File.h"

#include "Core/StaticInit.h"

#include <stdio.h>

#include "Core/Profiler.h"
#include "IO/FileSystem.h"

TS_DEFINE_POOL_AT(File, "File", 16, StaticInit::kFilePool)

namespace {

// The longest name of one directory entry.
constexpr i32 kMaxNameBytes = 255;

// target followed by "_#temp_" and the counter, the name part of target shortened (at a
// character boundary) so that the temporary's name stays within the system's limit.
String TempPathFor(const String& target, i32 counter) {
    char suffix[24];
    i32 suffixLength = snprintf(suffix, sizeof(suffix), "_#temp_%d", counter);
    i32 nameStart = target.FindLastChar('/') + 1;
    i32 room = kMaxNameBytes - suffixLength;
    if (target.Length() - nameStart <= room)
        return target + suffix;
    i32 cut = nameStart + room;
    while (cut > nameStart && (u8(target.ByteAt(cut)) & 0xC0) == 0x80)
        --cut;
    return target.Left(cut) + suffix;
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
