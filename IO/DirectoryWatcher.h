#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/String.h"

// Tells its owner when a watched directory changes, through onChange with the directory's
// path. The owner stops the watcher, clears it, adds the directory, binds onChange and
// starts it. The set of directories and onChange are changed only on the owner's thread.
//
// On Linux it watches nothing: the set of directories is kept, but Start leaves the
// watcher stopped (false) and onChange is never invoked, so an owner that needs fresh
// contents must reload on its own (for instance when the user comes back to a folder).
//
// On Windows a watcher thread waits on the directories (at most 63; AddDirectory refuses
// more) and invokes onChange on that thread for a new, removed or renamed entry or a
// write: the owner moves the notice to its own thread. Stop returns only after a notice in
// flight has finished, so it must not be called from onChange. A directory whose watch
// cannot be renewed is dropped after its notice. Adding a directory to a running watcher
// restarts it with the new set.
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
    // watcher is restarted with it (the result is whether that worked), else true. On
    // Windows a 64th directory is refused (false).
    bool AddDirectory(const String& path);
    // Stops the watcher. False when the path is not in the set; otherwise removes it and
    // returns true unless the watcher had been running.
    bool RemoveDirectory(const String& path);
    // Stops the watcher and removes every directory; the set keeps its storage.
    void Clear();

    // Whether the watcher runs afterwards: always false on Linux. On Windows false when a
    // directory cannot be watched or the thread cannot start; nothing is left open then.
    bool Start();
    // Always true.
    bool Stop();
    bool IsRunning() const { return m_running; }

    const HashSet<String>& GetDirectories() const { return m_directories; }

private:
    friend struct DirectoryWatcherPlatform;

    HashSet<String> m_directories;
    // One notification handle per directory on systems that watch; empty on Linux.
    Array<void*> m_handles;
    // The watching side's state (the stop event and the watcher thread); null on Linux.
    [[maybe_unused]] void* m_platform = nullptr;
    bool m_running = false;
};
