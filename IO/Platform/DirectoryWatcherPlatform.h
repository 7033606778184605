#pragma once

#include "Core/Types.h"

class DirectoryWatcher;

// What the portable DirectoryWatcher (IO/DirectoryWatcher.cpp) needs of the system: the
// watching itself. The bodies live in Platform/<OS>/DirectoryWatcher<OS>.cpp; a system
// without a watcher starts nothing.
struct DirectoryWatcherPlatform {
    // The most directories one watcher takes.
    static const i32 kMaxDirectories;
    // Starts watching the watcher's directories; false (nothing left open) when a
    // directory cannot be watched or the watching cannot start.
    static bool Start(DirectoryWatcher* watcher);
    // Stops a started watcher; returns after a notice in flight has finished.
    static void Stop(DirectoryWatcher* watcher);
};
