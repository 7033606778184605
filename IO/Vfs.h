#pragma once

#include "Core/Array.h"
#include "Core/Pool.h"
#include "Core/String.h"
#include "IO/File.h"
#include "IO/ZipArchive.h"
#include "IO/ZipKeys.h"

// The process-wide virtual file system: mounted ZIP archives, a lookup mode that decides
// whether the disk or the archives answer first, listings across both, and a log line
// for each name that cannot be found (once per name until the next mount).
//
// Lookup modes: kDiskFirst reads the data directory, then the archives (newest mount
// first), then the name as given (relative to the working directory); kArchivesFirst the
// archives, the data directory, the name as given; kArchivesOnly the archives only.
//
// Every operation is safe from any thread: the mount table and the mode are guarded by a
// reader/writer lock, the failed-name set by a mutex. Init and Shutdown bracket the file
// system's life at start-up and shut-down; an operation before Init creates it on first
// use. Entry streams already open stay usable after their archive is unmounted.
class Vfs {
public:
    static constexpr u32 kDiskFirst = 0;
    static constexpr u32 kArchivesFirst = 1;
    static constexpr u32 kArchivesOnly = 2;

    static void Init();
    // Unmounts everything and forgets the failed names.
    static void Shutdown();

    // Mounts the archive held in memory, which must stay valid while mounted. keys (copied)
    // open its encrypted entries; null for none. False, logged, when the name is already
    // mounted or the archive cannot be read (a second line names the fault).
    static bool MountFromMemory(const void* data, i32 size, const String& name, const ZipKeys* keys);
    // Mounts the archive file under its path as the mount name, trying the path as given
    // and then behind the data directory (the other way round with dataDirFirst); every
    // entry is listed under prefix joined with its name.
    static bool MountFromFile(const String& path, const String& prefix, const ZipKeys* keys, bool dataDirFirst);
    static bool MountFromFile(const String& path, const ZipKeys* keys, bool dataDirFirst);
    // False, logged, when nothing of that name is mounted.
    static bool Unmount(const String& name);

    static void SetMode(u32 mode);
    static u32 GetMode();

    // A new file (reference count 0) opened for reading, or null.
    static class VfsFile* OpenFile(const String& path);
    // Opens and closes the file; a missing name is logged like any failed open.
    static bool FileExists(const String& path);
    // The entry of the newest mount that has it (reference count 0), or null; *error names
    // why an entry that exists could not be opened.
    static Stream* OpenFileFromArchive(const String& path, const char** error = nullptr);

    // Names matching a wildcard pattern ('*' any run of bytes, '/' included; '?' any one
    // byte): archive entries (newest mount first, in directory order), then files on disk
    // (the pattern's directory behind the data directory, then as given), each name once.
    // Without recursive, only names directly in the pattern's directory.
    static Array<String> FindFiles(const String& pattern, bool recursive);
    // The disk part of FindFiles alone.
    static Array<String> FindDiskFiles(const String& pattern, bool recursive);

private:
    friend class VfsFile;
    static Stream* OpenFromArchives(const String& path, const char** error);
    static Array<String> Find(const String& pattern, bool recursive, bool archives);
};

// The read-only stream through which data files are opened by name: the name is resolved
// through the Vfs and read from a disk file behind a buffer, from an archive entry, or,
// with kModeGenerated, from the text of a name that starts with "*gen:". Objects made with
// new come from the "VfsFile" pool. The File part is never opened, so Write and Clone
// fail.
//
// Archive entries read forward only: Tell counts the bytes delivered, Seek forward reads
// and discards, Seek backward rewinds and reads again, and seeking from the end fails.
class VfsFile : public File {
    TS_POOLED_REFCOUNTED(VfsFile, alignof(File))

public:
    // Mode bit that lets "*gen:" names be read as their own text.
    static constexpr u32 kModeGenerated = 128;

    VfsFile() = default;
    // Opens at once; check GetFlags.
    VfsFile(const String& path, u32 mode, u32 share) { Open(path, mode, share); }
    ~VfsFile() override;

    // The mode must be read-only ((mode & 3) == 1); share goes to the disk file. A failed
    // open is logged once per name ("Vfs: failed to open %s").
    bool Open(const String& path, u32 mode, u32 share) override;

    bool Read(void* buffer, u32 count, u32* done) override;
    // False, still open, when the inner stream fails to close.
    bool Close() override;
    // The inner stream's flags with kSelfBuffered; 0 when closed.
    u32 GetFlags() const override;
    bool Rewind() override;
    bool SeekToEnd() override;
    bool Seek(i64 offset, u32 whence) override;
    i64 Tell() override;
    i64 GetSize() override;
    bool Flush() override;
    bool Truncate() override;
    i32 ReadChar() override;
    void UngetChar(i32 c) override;

private:
    RefPtr<Stream> m_stream;
    // The disk file behind a buffer (which holds no reference of its own).
    RefPtr<Stream> m_raw;
    // Bytes delivered from an archive entry; -1 when the inner stream knows its position.
    i64 m_tracked = -1;
    // A generated file's text, which the stream reads.
    String m_generated;
};
