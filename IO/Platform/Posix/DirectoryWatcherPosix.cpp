#include "IO/DirectoryWatcher.h"

// The body for systems without a watcher: nothing ever sets m_running.

DirectoryWatcher::~DirectoryWatcher() {
    Stop();
    m_handles.Free();
}

bool DirectoryWatcher::AddDirectory(const String& path) {
    if (m_directories.Find(path) >= 0)
        return true;
    bool wasRunning = m_running;
    if (wasRunning)
        Stop();
    m_directories.FindOrInsert(path);
    return !wasRunning;
}

bool DirectoryWatcher::RemoveDirectory(const String& path) {
    bool wasRunning = m_running;
    Stop();
    if (!m_directories.Remove(path))
        return false;
    return !wasRunning;
}

void DirectoryWatcher::Clear() {
    Stop();
    m_directories.Clear();
}

bool DirectoryWatcher::Start() { return m_running; }

bool DirectoryWatcher::Stop() {
    m_running = false;
    return true;
}
