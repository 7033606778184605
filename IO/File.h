#pragma once

#include "Core/Pool.h"
#include "Core/String.h"
#include "IO/Stream.h"

// The stream over one operating-system file, unbuffered. Objects made with new come from
// the "File" pool (a derived class must declare its own pool).
//
// Only regular files open: a directory, a pipe, a device or a socket is refused at once
// (nothing waits for the other end of a pipe), and GetOpenError says why an open failed.
//
// Safe write (mode bit kModeSafeWrite, used by Create and CreateSafe): the data go to a
// new temporary file next to the target, named after it with "_#temp_%d" (a long name is
// shortened so that the temporary's stays within 255 bytes); Close syncs it and renames
// it over the target, so the target holds either its old or its complete new contents.
// A path that is a symbolic link has the file it names written, in that file's directory;
// the link stays. When any write, flush or truncation failed, Close deletes the
// temporary, leaves the target untouched and returns false; Discard and CancelSafeWrite
// abandon the write explicitly. A name that is taken moves the temporary to the next
// counter. Closing a safe write also removes the temporaries of its target that earlier
// safe writes left when their process ended before closing (a crash, a kill); a temporary
// that a writer still holds, a link, a directory, a file of another user or one with a
// second name is never touched.
//
// No-follow (mode bit kModeNoFollow, for folders the program keeps to itself): a path whose
// last name is a symbolic link (on Windows any reparse point) is refused ("Is a symbolic
// link"); the link and what it names stay as they are. A safe write then writes the path
// itself and never renames over a link found there at Close.
class File : public Stream {
    TS_POOLED_REFCOUNTED(File, alignof(Stream))

public:
    // Open-mode bits.
    static constexpr u32 kModeRead = 1;
    static constexpr u32 kModeWrite = 2;
    // Create the file; fail when it exists (unless kModeTruncate is given too).
    static constexpr u32 kModeCreate = 4;
    // Empty an existing file; with kModeCreate: create when missing, empty when present.
    static constexpr u32 kModeTruncate = 8;
    // Writes go to the end; the position does not move.
    static constexpr u32 kModeAppend = 16;
    // Honoured only for write access without read and without append.
    static constexpr u32 kModeSafeWrite = 32;
    // The path's bytes are in the system's ANSI code page, not UTF-8 (Windows; elsewhere
    // paths are bytes and the bit changes nothing).
    static constexpr u32 kModeAnsiPath = 64;
    // Refuse a symbolic link at the path's last name (see above).
    static constexpr u32 kModeNoFollow = 128;

    static constexpr u32 kDefaultShare = 7;

    File() = default;
    // Opens at once; check GetFlags or IsOpen.
    File(const String& path, u32 mode, u32 share);
    // Opens by an fopen-like mode text with share 7.
    File(const String& path, const char* modeText);
    // Closes: a safe write still replaces its target.
    ~File() override;

    virtual bool Open(const String& path, u32 mode, u32 share);
    // False for a null text.
    bool OpenText(const String& path, const char* modeText);
    // Creates or replaces path through a safe write (mode 46).
    bool Create(const String& path, u32 share = kDefaultShare);
    bool CreateSafe(const String& path, u32 share = kDefaultShare);
    // Opens other's path with its mode and share.
    bool OpenLike(const File& other);

    // The fopen-like text: 'r' read; 'w' write, create, truncate; 'a' read, write,
    // create, append; 'x' drops truncation (exclusive create); '+' read and write (after
    // 'a' only the append and create bits stay besides). Share becomes 7. False for null.
    static bool ParseMode(const char* modeText, u32* mode, u32* share);

    // The safe write's target (the file a link names, unless kModeNoFollow) followed by
    // "_#temp_" and the counter, its name shortened to keep the temporary's within 255 bytes.
    String GetTempPath() const;
    // Why the last Open failed, as a short static text; null after a successful open.
    const char* GetOpenError() const { return m_openError; }
    // Ends the file without replacing a safe write's target: the temporary is deleted.
    bool Discard();
    // The same for a safe write only; true at once otherwise.
    bool CancelSafeWrite();

    bool Read(void* buffer, u32 count, u32* done) override;
    bool Write(const void* buffer, u32 count, u32* done) override;
    bool Close() override;
    u32 GetFlags() const override { return m_state; }
    bool Seek(i64 offset, u32 whence) override;
    i64 Tell() override;
    // Syncs the file to the device when it is writable.
    bool Flush() override;
    // Syncs the file's data to the device when it is writable, and of its metadata only what
    // reading them back needs (its size): for a file that only grows, cheaper than Flush.
    bool SyncData();
    // Makes the file's name durable (its folder's entry written through), so that a file
    // just created survives a power loss under its name; true where the system keeps names
    // durable itself. False when the file is not open.
    bool SyncName();
    // Cuts the file at the position when it is writable.
    bool Truncate() override;
    // A second descriptor on the same path at the same position. Null for a safe write
    // (its data are not at the path yet); a clone never creates or empties the file.
    Stream* Clone() override;

    bool IsOpen() const { return (m_state & kOpen) != 0; }
    const String& GetPath() const { return m_path; }
    u32 GetMode() const { return m_mode; }
    // The operating system's descriptor, -1 when closed.
    int GetDescriptor() const { return int(m_descriptor) - 1; }

    // Modification time in whole seconds since 1970.
    static bool GetModifiedTime(const String& path, i64* seconds);
    // Sets the access and modification time.
    static bool SetModifiedTime(const String& path, i64 seconds);

private:
    // One system write of up to count bytes: how many it took (0 when it took none), or -1
    // on an error.
    i64 WriteSome(const u8* bytes, u32 count);
    // The safe write's temporary beside the target that path leads to; -1 on failure.
    int OpenTemporary(const String& path, u32 mode);
    // Removes the temporaries of the target that ended safe writes left behind.
    void RemoveAbandonedTemporaries() const;
    void Reset();

    u32 m_descriptor = 0;  // the descriptor plus one; 0 = not open
    String m_path;
    u32 m_state = 0;
    i32 m_tempCounter = 0;
    u32 m_mode = 0;
    u32 m_share = 0;
    // A write, flush or truncation failed: a safe write must not replace its target.
    bool m_failed = false;
    // What a safe write replaces: the path with its symbolic links followed.
    String m_target;
    const char* m_openError = nullptr;
};
