/*
 * Keeps the set of directories and the running flag, and leaves the waiting to
 * DirectoryWatcherPlatform. Only AddDirectory restarts a running watcher; RemoveDirectory and
 * Clear leave it stopped.
 */
#include "IO/DirectoryWatcher.h"

#include "IO/Platform/DirectoryWatcherPlatform.h"

DirectoryWatcher::~DirectoryWatcher() {
    Stop();
    m_handles.Free();
}

bool DirectoryWatcher::AddDirectory(const String& path) {
    // Tested before the limit, so a known path succeeds even with a full set.
    if (m_directories.Find(path) >= 0)
        return true;
    if (m_directories.Count() >= DirectoryWatcherPlatform::kMaxDirectories)
        return false;
    // The set changes only while the watcher is stopped; it starts again with the new set.
    bool wasRunning = m_running;
    if (wasRunning)
        Stop();
    m_directories.FindOrInsert(path);
    return wasRunning ? Start() : true;
}

bool DirectoryWatcher::RemoveDirectory(const String& path) {
    bool wasRunning = m_running;
    // Stops even for a path not in the set, so the caller must start again.
    Stop();
    if (!m_directories.Remove(path))
        return false;
    return !wasRunning;
}

void DirectoryWatcher::Clear() {
    Stop();
    m_directories.Clear();
}

bool DirectoryWatcher::Start() {
    if (!m_running)
        m_running = DirectoryWatcherPlatform::Start(this);
    return m_running;
}

bool DirectoryWatcher::Stop() {
    if (m_running)
        DirectoryWatcherPlatform::Stop(this);
    m_running = false;
    return true;
}
