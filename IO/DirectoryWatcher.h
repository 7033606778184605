#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/String.h"

// Tells its owner when a watched directory changes, through onChange with the directory's
// path. The owner stops the watcher, clears it, adds the directory, binds onChange and
// starts it. The set of directories is changed only on the owner's thread.
//
// This build watches nothing: the set of directories is kept, but Start leaves the
// watcher stopped (false) and onChange is never invoked, so an owner that needs fresh
// contents must reload on its own (for instance when the user comes back to a folder).
class DirectoryWatcher {
public:
    // Bound by the owner; invoked with the changed directory. Empty after construction.
    Delegate<void(const String&)> onChange;

    DirectoryWatcher() = default;
    // Stops the watcher, then releases the directories, the handles and onChange.
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // True when the path is already watched. Otherwise the path is added; a running
    // watcher is stopped first and the result is then false, else true.
    bool AddDirectory(const String& path);
    // Stops the watcher. False when the path is not in the set; otherwise removes it and
    // returns true unless the watcher had been running.
    bool RemoveDirectory(const String& path);
    // Stops the watcher and removes every directory; the set keeps its storage.
    void Clear();

    // Whether the watcher runs afterwards: always false in this build.
    bool Start();
    // Always true.
    bool Stop();
    bool IsRunning() const { return m_running; }

    const HashSet<String>& GetDirectories() const { return m_directories; }

private:
    HashSet<String> m_directories;
    // One notification handle per directory on systems that watch; empty here.
    Array<void*> m_handles;
    bool m_running = false;
};
