/*
 * Resolves names to streams over mounted ZIP archives and the disk, behind one shared VfsState
 * that is created on first use. Mounting prepares a table entry under the write lock and appends
 * it once its archive has opened; lookups take the read lock and walk the mounts from last to
 * first. VfsFile::Open combines that search with the disk paths and wraps the stream it finds, to
 * which its other methods forward. For archive entries the file keeps its own position in
 * m_tracked, which reading, seeking and the character calls have to keep in step.
 */
#include "IO/Vfs.h"

#include <utility>

#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/Log.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"
#include "IO/BufferedStream.h"
#include "IO/DirectoryListing.h"
#include "IO/FileSystem.h"
#include "IO/MemoryStream.h"
#include "IO/Path.h"
#include "IO/Wildcard.h"

TS_DEFINE_POOL_AT(VfsFile, "VfsFile", 16, StaticInit::kVfsFilePool)

namespace {

struct VfsMount {
    String name;
    RefPtr<ZipArchive> archive;
    RefPtr<ZipKeys> keys;
};

struct VfsState {
    RWMutex lock;
    u32 mode = Vfs::kDiskFirst;
    // In mount order, newest last. Lookups run from the end, so the position decides which archive
    // answers for a name that several hold.
    Array<VfsMount> mounts;
    // Guards failed alone, so a search that found nothing can record it after giving up the read
    // lock. Where both locks are held, as in PrepareMount, lock is taken first.
    Mutex failedMutex;
    HashSet<String> failed;
};

// Constant-initialised, so State can lock it even from another file's static constructors. It also
// orders creation against the deletion in Shutdown.
constinit Mutex s_createMutex;
VfsState* s_state = nullptr;

// Double-checked creation: the acquire load pairs with the release store, so a thread that sees
// the pointer also sees the finished object. s_state is tested again under the mutex because
// another thread may have created it meanwhile.
VfsState* State() {
    VfsState* state = __atomic_load_n(&s_state, __ATOMIC_ACQUIRE);
    if (TS_LIKELY(state))
        return state;
    MutexLock lock(&s_createMutex);
    if (!s_state)
        __atomic_store_n(&s_state, new VfsState(), __ATOMIC_RELEASE);
    return s_state;
}

// Directory listings follow links; this bounds a walk that a link loop would make endless.
constexpr i32 kMaxDepth = 32;

String Joined(const String& dir, const String& name) {
    if (dir.IsEmpty())
        return name;
    Path p(dir);
    p.Join(name);
    return p.GetString();
}

// Names in first-seen order, each once.
struct NameCollector {
    Array<String> names;
    HashSet<String> seen;

    void Add(const String& name) {
        if (seen.FindOrInsert(name).inserted)
            names.PushBack(name);
    }
};

// listed is the directory read on disk and prefix the name its files are reported under, so Find
// can list Gui inside the data directory and still report Gui/a.png. The pattern is matched
// against the file's own name, without its directory. A directory that cannot be opened adds
// nothing.
void ListDirectory(const String& listed, const String& prefix, const String& namePattern, bool recursive, i32 depth,
                   NameCollector* out) {
    DirectoryListing listing;
    if (!listing.Open(listed.IsEmpty() ? String(".") : listed, DirectoryListing::kLinks))
        return;
    DirectoryEntry entry;
    // Collected first and walked after Close, so a deep tree does not hold one open listing per
    // level.
    Array<String> subdirectories;
    while (listing.Next(entry)) {
        if (entry.isDirectory) {
            if (recursive)
                subdirectories.PushBack(entry.name);
        } else if (MatchWildcard(entry.name.CStr(), namePattern.CStr())) {
            out->Add(Joined(prefix, entry.name));
        }
    }
    listing.Close();
    if (depth >= kMaxDepth)
        return;
    for (const String& sub : subdirectories)
        ListDirectory(Joined(listed, sub), Joined(prefix, sub), namePattern, recursive, depth + 1, out);
}

// The profiler's detailed scope, ended on every way out.
class DetailScope {
public:
    DetailScope(const char* name, const String& detail) { m_scope.BeginLevel2Detail(name, detail); }
    ~DetailScope() { m_scope.EndLevel2(); }
    DetailScope(const DetailScope&) = delete;
    DetailScope& operator=(const DetailScope&) = delete;

private:
    ProfilerScope m_scope;
};

}  // namespace

// ------------------------------------------------------------------------------------
// Vfs
// ------------------------------------------------------------------------------------

void Vfs::Init() { State(); }

// Callers must be done with the state by now, since a pointer fetched earlier dangles after the
// delete. A later State call creates a fresh, empty one.
void Vfs::Shutdown() {
    MutexLock lock(&s_createMutex);
    VfsState* state = s_state;
    __atomic_store_n(&s_state, nullptr, __ATOMIC_RELEASE);
    delete state;
}

namespace {

// The first step of every mount, under the write lock: false (logged) when the name is
// mounted already; otherwise the names whose failed opens were logged are forgotten (a
// new archive may hold them) and the mount gets its name, an empty archive and the keys.
bool PrepareMount(VfsState* v, const String& name, const ZipKeys* keys, VfsMount* mount) {
    for (const VfsMount& m : v->mounts) {
        if (m.name.Equals(name)) {
            Log::Printf("Vfs: %s already mounted!", name.CStr());
            return false;
        }
    }
    {
        MutexLock failedLock(&v->failedMutex);
        v->failed.Clear();
    }
    mount->name = name;
    mount->archive = new ZipArchive();
    if (keys)
        mount->keys = new ZipKeys(*keys);
    return true;
}

}  // namespace

bool Vfs::MountFromMemory(const void* data, i32 size, const String& name, const ZipKeys* keys) {
    VfsState* v = State();
    WriteMutexLock lock(&v->lock);
    // Stays local until the archive has opened, so a failed mount leaves the table as it was.
    VfsMount mount;
    if (!PrepareMount(v, name, keys, &mount))
        return false;
    const char* reason = nullptr;
    if (!mount.archive->Open(RefPtr<Stream>(new MemoryStream(data, size)), 0, &reason)) {
        Log::PrintfLevel(Log::kLevelError, "Vfs: failed to mount %s", name.CStr());
        Log::PrintfLevel(Log::kLevelError, "Vfs: %s: %s", name.CStr(), reason);
        return false;
    }
    v->mounts.PushBack(static_cast<VfsMount&&>(mount));
    return true;
}

bool Vfs::MountFromFile(const String& path, const String& prefix, const ZipKeys* keys, bool dataDirFirst) {
    VfsState* v = State();
    WriteMutexLock lock(&v->lock);
    VfsMount mount;
    if (!PrepareMount(v, path, keys, &mount))
        return false;
    // Set before Open, since the prefix goes into each entry's name while the directory is read.
    // It outlasts a failed Open, so the second path tried still uses it.
    mount.archive->SetPrefix(prefix);
    String inDataDir = Joined(FileSystem::GetDataDir().GetString(), path);
    const String* tries[2] = {&path, &inDataDir};
    if (dataDirFirst) {
        tries[0] = &inDataDir;
        tries[1] = &path;
    }
    // Keeps the last archive failure, as a file that opens but holds no readable archive does not
    // end the search. It stays null when neither file could be opened, and then just the first
    // line is logged.
    const char* reason = nullptr;
    for (const String* p : tries) {
        RefPtr<Stream> file(new File());
        if (!static_cast<File*>(file.Get())->Open(*p, File::kModeRead, File::kDefaultShare))
            continue;
        if (mount.archive->Open(file, 0, &reason)) {
            v->mounts.PushBack(static_cast<VfsMount&&>(mount));
            return true;
        }
    }
    Log::PrintfLevel(Log::kLevelError, "Vfs: failed to mount %s", path.CStr());
    if (reason)
        Log::PrintfLevel(Log::kLevelError, "Vfs: %s: %s", path.CStr(), reason);
    return false;
}

bool Vfs::MountFromFile(const String& path, const ZipKeys* keys, bool dataDirFirst) {
    return MountFromFile(path, String(), keys, dataDirFirst);
}

bool Vfs::Unmount(const String& name) {
    VfsState* v = State();
    WriteMutexLock lock(&v->lock);
    for (i32 i = 0; i < v->mounts.Count(); ++i) {
        if (v->mounts[i].name.Equals(name)) {
            // The later mounts move down one place, keeping their order.
            using std::swap;
            // Unmounting A from A, B, C swaps to B, A, C and then B, C, A; Resize drops the last
            // place. Lookups depend on the order of the rest.
            for (i32 k = i; k + 1 < v->mounts.Count(); ++k)
                swap(v->mounts[k], v->mounts[k + 1]);
            v->mounts.Resize(v->mounts.Count() - 1);
            return true;
        }
    }
    Log::Printf("Vfs: %s not mounted, cannot unmount", name.CStr());
    return false;
}

void Vfs::SetMode(u32 mode) {
    VfsState* v = State();
    WriteMutexLock lock(&v->lock);
    v->mode = mode;
}

u32 Vfs::GetMode() {
    VfsState* v = State();
    WriteMutexLock lock(&v->lock);
    return v->mode;
}

VfsFile* Vfs::OpenFile(const String& path) {
    VfsFile* file = new VfsFile();
    // Holds one reference while opening, so that Release destroys the object on failure.
    // ReleaseNoDestroy then brings the count back to 0 and leaves the first lasting reference to
    // the caller.
    file->AddRef();
    if (!file->Open(path, File::kModeRead, File::kDefaultShare)) {
        file->Release();
        return nullptr;
    }
    file->ReleaseNoDestroy();
    return file;
}

bool Vfs::FileExists(const String& path) {
    VfsFile file;
    return file.Open(path, File::kModeRead, File::kDefaultShare);
}

Stream* Vfs::OpenFileFromArchive(const String& path, const char** error) {
    VfsState* v = State();
    ReadMutexLock lock(&v->lock);
    return OpenFromArchives(path, error);
}

// The caller must hold the state's lock, as OpenFileFromArchive and VfsFile::Open do. An entry
// that exists but cannot be opened does not stop the search: an older mount may still supply the
// name, and *error may then be set although a stream is returned.
Stream* Vfs::OpenFromArchives(const String& path, const char** error) {
    PROFILE_SCOPE(2, "Vfs::OpenFileFromArchive");
    VfsState* v = State();
    for (i32 i = v->mounts.Count() - 1; i >= 0; --i) {
        const VfsMount& m = v->mounts[i];
        if (Stream* s = m.archive->OpenEntry(path, m.keys.Get(), error))
            return s;
    }
    return nullptr;
}

Array<String> Vfs::FindFiles(const String& pattern, bool recursive) { return Find(pattern, recursive, true); }

Array<String> Vfs::FindDiskFiles(const String& pattern, bool recursive) { return Find(pattern, recursive, false); }

Array<String> Vfs::Find(const String& pattern, bool recursive, bool archives) {
    VfsState* v = State();
    ReadMutexLock lock(&v->lock);
    // The pattern's directory and the name pattern within it: Gui/Skin.default/*.png
    // gives Gui/Skin.default and *.png.
    String normalised = Path::NormalizeText(pattern);
    Path up(normalised);
    up.JoinCString("..");
    String dir = up.GetString();
    // Cut with dir's full length, before the loop below trims its trailing slashes.
    String namePattern = normalised.Substring(dir.Length());
    while (dir.EndsWithChar('/'))
        dir = dir.Left(dir.Length() - 1);

    NameCollector out;
    if (archives) {
        for (i32 i = v->mounts.Count() - 1; i >= 0; --i) {
            const ZipArchive& archive = *v->mounts[i].archive;
            for (i32 k = 0; k < archive.GetEntryCount(); ++k) {
                const String& name = archive.GetEntry(k)->nameKey;
                if (name.EndsWithChar('/') || name.EndsWithChar('\\'))
                    continue;
                if (!MatchWildcard(name.CStr(), pattern.CStr()))
                    continue;
                if (!recursive) {
                    Path relative(name);
                    relative.MakeRelative(dir);
                    if (relative.GetString().FindChar('/') >= 0)
                        continue;
                }
                out.Add(name);
            }
        }
    }
    if (!archives || v->mode != kArchivesOnly) {
        Path base(dir);
        if (!base.IsAbsolute()) {
            base = FileSystem::GetDataDir();
            base.Join(dir);
        }
        ListDirectory(base.GetString(), dir, namePattern, recursive, 0, &out);
        if (!base.GetString().Equals(dir))
            ListDirectory(dir, dir, namePattern, recursive, 0, &out);
    }
    return static_cast<Array<String>&&>(out.names);
}

// ------------------------------------------------------------------------------------
// VfsFile
// ------------------------------------------------------------------------------------

VfsFile::~VfsFile() { Close(); }

bool VfsFile::Open(const String& path, u32 mode, u32 share) {
    DetailScope scope("VfsFile::Open", path);
    if (!Close() || (mode & 3) != File::kModeRead)
        return false;
    if ((mode & kModeGenerated) && path.StartsWithCString("*gen:")) {
        // The marker is five bytes long, so *gen:a=1 gives the text a=1. The stream reads from
        // m_generated, which must stay unchanged until Close has dropped the stream.
        m_generated = path.Substring(5);
        m_stream = new MemoryStream(m_generated.CStr(), m_generated.Length());
        return true;
    }
    auto openDisk = [mode, share](const String& p) -> Stream* {
        File* file = new File();
        file->AddRef();
        if (!file->Open(p, mode, share)) {
            file->Release();
            return nullptr;
        }
        file->ReleaseNoDestroy();
        return file;
    };
    VfsState* v = State();
    Stream* found = nullptr;
    bool fromArchive = false;
    // Points at a string literal from ZipArchive, so it can be logged after the lock is released.
    const char* reason = nullptr;
    {
        // The two modes that use the disk differ in whether the data directory is tried before or
        // after the archives; the path as given comes last in both. The read lock keeps the mounts
        // in place for the whole search.
        ReadMutexLockProfile lock(&v->lock);
        u32 lookup = v->mode;
        String inDataDir = lookup <= Vfs::kArchivesFirst ? Joined(FileSystem::GetDataDir().GetString(), path) : String();
        if (lookup == Vfs::kDiskFirst)
            found = openDisk(inDataDir);
        if (!found) {
            found = Vfs::OpenFromArchives(path, &reason);
            fromArchive = found != nullptr;
        }
        if (!found && lookup == Vfs::kArchivesFirst)
            found = openDisk(inDataDir);
        if (!found && lookup <= Vfs::kArchivesFirst)
            found = openDisk(path);
    }
    if (!found) {
        MutexLock lock(&v->failedMutex);
        if (v->failed.FindOrInsert(path).inserted) {
            Log::PrintfLevel(Log::kLevelError, "Vfs: failed to open %s", path.CStr());
            if (reason)
                Log::PrintfLevel(Log::kLevelError, "Vfs: %s: %s", path.CStr(), reason);
        }
        return false;
    }
    // A stream that buffers itself is used directly, and one from an archive is tracked from
    // position 0. Anything else gets a BufferedStream, with m_raw keeping the file behind it
    // alive.
    if (found->GetFlags() & kSelfBuffered) {
        m_stream = found;
        if (fromArchive)
            m_tracked = 0;
    } else {
        m_raw = found;
        m_stream = new BufferedStream(found, BufferedStream::kDefaultBufferSize);
    }
    return true;
}

bool VfsFile::Read(void* buffer, u32 count, u32* done) {
    *done = 0;
    if (!m_stream)
        return false;
    bool ok = m_stream->Read(buffer, count, done);
    if (ok && m_tracked >= 0)
        m_tracked += *done;
    return ok;
}

bool VfsFile::Close() {
    if (!m_stream)
        return true;
    if (!m_stream->Close())
        return false;
    // The buffering stream goes before the file it points to, and the generated text after its
    // reader.
    m_stream.Reset();
    m_raw.Reset();
    m_tracked = -1;
    m_generated.Clear();
    return true;
}

u32 VfsFile::GetFlags() const { return m_stream ? m_stream->GetFlags() | kSelfBuffered : 0; }

bool VfsFile::Rewind() {
    if (!m_stream)
        return false;
    if (m_tracked >= 0)
        m_tracked = 0;
    return m_stream->Rewind();
}

bool VfsFile::SeekToEnd() { return m_stream && m_stream->SeekToEnd(); }

bool VfsFile::Seek(i64 offset, u32 whence) {
    if (!m_stream)
        return false;
    if (m_tracked < 0)
        return m_stream->Seek(offset, whence);
    if (whence == kSeekEnd)
        return false;
    i64 target;
    // With 100 bytes delivered, kSeekCur and -30 give target 70, which rewinds and skips 70; +30
    // gives 130 and skips 30. The checked addition refuses an offset that would wrap.
    if (__builtin_add_overflow(offset, whence == kSeekCur ? m_tracked : 0, &target) || target < 0)
        return false;
    if (target == m_tracked)
        return true;
    // Skips through *this, not m_stream, so that the discarded bytes are counted in m_tracked.
    if (target > m_tracked)
        return Stream::Skip(*this, target - m_tracked);
    return Rewind() && Stream::Skip(*this, target);
}

i64 VfsFile::Tell() {
    if (!m_stream)
        return -1;
    return m_tracked >= 0 ? m_tracked : m_stream->Tell();
}

i64 VfsFile::GetSize() { return m_stream ? m_stream->GetSize() : -1; }

bool VfsFile::Flush() { return m_stream && m_stream->Flush(); }

bool VfsFile::Truncate() { return m_stream && m_stream->Truncate(); }

i32 VfsFile::ReadChar() {
    if (!m_stream)
        return -1;
    // The reader may reset this stream's count (a tokenizer does at each line end), so
    // only the inner stream's change is taken over.
    i32 before = m_stream->GetCharCount();
    i32 c = m_stream->ReadChar();
    SetCharCount(GetCharCount() + (m_stream->GetCharCount() - before));
    if (c >= 0 && m_tracked >= 0)
        ++m_tracked;
    return c;
}

void VfsFile::UngetChar(i32 c) {
    // End of input, a negative value, was not counted by ReadChar and must not be pushed back.
    if (!m_stream || c < 0)
        return;
    i32 before = m_stream->GetCharCount();
    m_stream->UngetChar(c);
    SetCharCount(GetCharCount() + (m_stream->GetCharCount() - before));
    // At 0 a decrement would give -1, the mark for an untracked stream, and switch the tracking
    // off.
    if (m_tracked > 0)
        --m_tracked;
}
