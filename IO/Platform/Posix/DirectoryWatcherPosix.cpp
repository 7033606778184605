#include "IO/DirectoryWatcher.h"
#include "IO/Platform/DirectoryWatcherPlatform.h"

// The body for systems without a watcher: nothing ever starts.

const i32 DirectoryWatcherPlatform::kMaxDirectories = 0x7FFFFFFF;

bool DirectoryWatcherPlatform::Start(DirectoryWatcher*) { return false; }

void DirectoryWatcherPlatform::Stop(DirectoryWatcher*) {}
