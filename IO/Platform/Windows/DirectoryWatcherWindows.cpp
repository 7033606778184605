// The Windows body of DirectoryWatcher: one change notification per directory, waited on
// together with a stop event by the watcher thread.
#include <windows.h>

#include "Core/Platform/Windows/WideString.h"
#include "Core/Thread.h"
#include "IO/DirectoryWatcher.h"
#include "IO/Platform/DirectoryWatcherPlatform.h"
#include "IO/Platform/WindowsRules.h"

namespace {
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;

// Owned by the running watcher; the thread alone changes the live arrays.
struct WatchState {
    DirectoryWatcher* owner = nullptr;
    Thread* thread = nullptr;
    HANDLE waits[WindowsRules::kMaxWatchedDirectories + 1];  // the stop event, then one per directory
    String paths[WindowsRules::kMaxWatchedDirectories + 1];
    i32 count = 0;  // entries of waits in use, the stop event included

    void CloseAll() {
        for (i32 i = 1; i < count; ++i)
            FindCloseChangeNotification(waits[i]);
        if (count > 0 && waits[0])
            CloseHandle(waits[0]);
        count = 0;
    }
};

void Watch(WatchState* s) {
    for (;;) {
        DWORD r = WaitForMultipleObjects(DWORD(s->count), s->waits, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0 || r < WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + DWORD(s->count))
            return;
        i32 i = i32(r - WAIT_OBJECT_0);
        s->owner->onChange.Invoke(s->paths[i]);
        if (FindNextChangeNotification(s->waits[i]))
            continue;
        // A watch that cannot be renewed would signal for ever: its directory is dropped
        // after the notice above.
        FindCloseChangeNotification(s->waits[i]);
        --s->count;
        s->waits[i] = s->waits[s->count];
        s->paths[i] = s->paths[s->count];
        s->paths[s->count].Clear();
    }
}
}  // namespace

const i32 DirectoryWatcherPlatform::kMaxDirectories = WindowsRules::kMaxWatchedDirectories;

bool DirectoryWatcherPlatform::Start(DirectoryWatcher* watcher) {
    WatchState* s = new WatchState();
    s->owner = watcher;
    s->waits[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s->waits[0]) {
        delete s;
        return false;
    }
    s->count = 1;
    for (const HashSetEntry<String>& e : watcher->m_directories) {
        HANDLE h = FindFirstChangeNotificationW(WideString(e.key), FALSE, kNotifyFilter);
        if (h == INVALID_HANDLE_VALUE) {
            s->CloseAll();
            delete s;
            return false;
        }
        s->waits[s->count] = h;
        s->paths[s->count] = e.key;
        ++s->count;
    }
    s->thread = new Thread();
    s->thread->SetName("directory watcher");
    Thread::Entry entry;
    entry = [s](Thread*) { Watch(s); };
    s->thread->SetEntry(entry);
    if (!s->thread->Start()) {
        delete s->thread;
        s->CloseAll();
        delete s;
        return false;
    }
    watcher->m_platform = s;
    return true;
}

void DirectoryWatcherPlatform::Stop(DirectoryWatcher* watcher) {
    WatchState* s = static_cast<WatchState*>(watcher->m_platform);
    SetEvent(s->waits[0]);
    // Returns after a notice in flight has finished.
    s->thread->JoinAndDelete();
    s->CloseAll();
    delete s;
    watcher->m_platform = nullptr;
}
