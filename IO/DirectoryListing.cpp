/*
 * Builds full and relative paths from the listed directory and an entry's name.
 */
#include "IO/DirectoryListing.h"

#include "IO/FileSystem.h"

DirectoryListing::DirectoryListing(const String& path) { Open(path, kParent); }

DirectoryListing::~DirectoryListing() { Close(); }

bool DirectoryListing::OpenAsIs(const String& path, u8 flags) {
    Close();
    m_path.Assign(path);
    m_flags = flags;
    m_isRoot = m_path.GetString() == "/";
    m_asIs = 1;
    return true;
}

Path DirectoryListing::GetFullPath(const String& name) const {
    Path d = m_path;
    // The working directory is read at each call: docs under /home/u gives /home/u/docs/a.txt, but
    // docs/a.txt after OpenAsIs.
    if (!m_asIs && d.IsRelative()) {
        Path cwd = FileSystem::GetCurrentDir();
        cwd.Join(d.GetString());
        d = cwd;
    }
    d.Join(name);
    return d;
}

Path DirectoryListing::GetRelativePath(const String& name, const String& base) const {
    Path p = GetFullPath(name);
    p.MakeRelative(base);
    return p;
}
