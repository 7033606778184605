// The Windows bodies of Mutex: a slim reader/writer lock taken exclusively, whose all-zero
// state is an unlocked lock, so a Mutex stays constant-initialisable (a critical section
// would need a call before its first use). A recursive Mutex counts its owner's depth.
#include <windows.h>

#include <string.h>

#include "Core/Locks.h"

namespace {
struct WinMutex {
    SRWLOCK lock;
    DWORD owner;     // thread id of the holder of a recursive mutex, 0 when free
    u32 depth;       // its nesting depth
    u32 recursive;
};
static_assert(sizeof(WinMutex) <= Mutex::kStorageSize && alignof(WinMutex) <= Mutex::kStorageAlign,
              "Mutex storage too small for the Windows lock");

TS_FORCEINLINE WinMutex* Native(unsigned char* storage) { return reinterpret_cast<WinMutex*>(storage); }
}  // namespace

void Mutex::Init(bool enabled) {
    m_enabled = enabled ? 1 : 0;
    memset(m_storage, 0, sizeof(m_storage));
}

void Mutex::InitRecursive(bool enabled) {
    Init(enabled);
    Native(m_storage)->recursive = 1;
}

void Mutex::Destroy() {
    // A slim lock owns no system resources.
    m_enabled = 0;
}

bool Mutex::SystemTryLock() {
    WinMutex* m = Native(m_storage);
    DWORD self = GetCurrentThreadId();
    if (m->recursive && __atomic_load_n(&m->owner, __ATOMIC_RELAXED) == self) {
        ++m->depth;
        return true;
    }
    if (!TryAcquireSRWLockExclusive(&m->lock))
        return false;
    if (m->recursive) {
        __atomic_store_n(&m->owner, self, __ATOMIC_RELAXED);
        m->depth = 1;
    }
    return true;
}

void Mutex::SystemLock() {
    WinMutex* m = Native(m_storage);
    if (m->recursive) {
        DWORD self = GetCurrentThreadId();
        if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) == self) {
            ++m->depth;
            return;
        }
        AcquireSRWLockExclusive(&m->lock);
        __atomic_store_n(&m->owner, self, __ATOMIC_RELAXED);
        m->depth = 1;
        return;
    }
    AcquireSRWLockExclusive(&m->lock);
}

void Mutex::SystemUnlock() {
    WinMutex* m = Native(m_storage);
    if (m->recursive) {
        if (--m->depth != 0)
            return;
        __atomic_store_n(&m->owner, DWORD(0), __ATOMIC_RELAXED);
    }
    ReleaseSRWLockExclusive(&m->lock);
}

void YieldToOtherThreads() { SwitchToThread(); }
