#pragma once

#include "Core/String.h"
#include "IO/Path.h"

struct DirectoryEntry {
    String name;
    // Seconds since 1970 and bytes; 0 when the entry cannot be examined.
    i64 modifiedTime = 0;
    i64 size = 0;
    u8 isDirectory = 0;
    u8 isLink = 0;
};

// Iterates over one directory's entries. All listings of the process are serialised
// while they read an entry.
class DirectoryListing {
public:
    // Also return ".." (never in the root directory).
    static constexpr u8 kParent = 1;
    // Also return symbolic links; a link to a directory counts as a directory.
    static constexpr u8 kLinks = 2;

    DirectoryListing() = default;
    // Open(path, kParent).
    explicit DirectoryListing(const String& path);
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // A symbolic link to a directory lists the directory it points at.
    bool Open(const String& path, u8 flags);
    // Stores the path as given (GetFullPath then leaves a relative one relative) and
    // opens nothing: Next finds nothing.
    bool OpenAsIs(const String& path, u8 flags);
    // False at the end (or without an open directory). "." is never returned.
    bool Next(DirectoryEntry& entry);
    // False when nothing was open.
    bool Close();

    // The listed directory (relative ones behind the working directory) joined with name.
    Path GetFullPath(const String& name) const;
    Path GetRelativePath(const String& name, const String& base) const;

private:
    void* m_handle = nullptr;
    Path m_path;
    u8 m_flags = 0;
    u8 m_isRoot = 0;
    u8 m_asIs = 0;
};
