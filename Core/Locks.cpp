/*
 * Slow paths of the spinning mutex and the reader/writer lock, the process-wide mutex, and scope
 * guards that time the wait for a lock apart from the work done under it. The reader/writer lock
 * keeps its whole state in one word: a reader count in the low bits, writer flags above it.
 */
#include "Core/Locks.h"

#include <new>

#include "Core/Profiler.h"

void Mutex::LockSpinFirst() {
    for (u32 round = 0;; ++round) {
        // Polls with plain reads and tries the atomic take only once the word looks free, so
        // waiters don't fight over the cache line.
        for (int i = 0; i < 64 && __atomic_load_n(&m_spin, __ATOMIC_RELAXED) != 0; ++i)
            CpuPause();
        if (SpinWord::TryLock(&m_spin))
            return;
        // The holder may have been preempted: let it run.
        if (round >= 16)
            YieldToOtherThreads();
    }
}

namespace GlobalMutex {
namespace {
Mutex* s_global = nullptr;
}
// Not synchronised; a second call keeps the existing mutex. Get returns null before this and after
// Shutdown.
void Init() {
    if (!s_global)
        s_global = new Mutex(true);
}
void Shutdown() {
    delete s_global;
    s_global = nullptr;
}
Mutex* Get() { return s_global; }
}  // namespace GlobalMutex

void RWMutex::LockRead() {
    for (;;) {
        u32 w = __atomic_load_n(&word, __ATOMIC_RELAXED);
        // Any writer flag makes the word exceed the mask, so a waiting writer also holds off new
        // readers; a thread that already reads must not lock again, or both wait forever. A full
        // count would carry into the flags.
        if (w > kReaderMask || (w & kReaderMask) == kReaderMask) {
            CpuPause();
            continue;
        }
        if (__atomic_compare_exchange_n(&word, &w, w + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
    }
}

void RWMutex::LockWrite() {
    for (;;) {
        // Set again each round, because another writer that gets in clears the mark.
        __atomic_or_fetch(&word, kWriterWaiting, __ATOMIC_RELAXED);
        u32 w = __atomic_load_n(&word, __ATOMIC_RELAXED);
        if ((w & ~kWriterWaiting) != 0) {
            CpuPause();
            continue;
        }
        u32 desired = (w & kReaderMask) | kWriterHolds;
        if (__atomic_compare_exchange_n(&word, &w, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
    }
}

void RWMutex::UnlockWrite() {
    u32 w = __atomic_load_n(&word, __ATOMIC_RELAXED);
    // Clears just the top bit, so a mark set by a waiting writer during the hold survives.
    while (!__atomic_compare_exchange_n(&word, &w, w & 0x7FFFFFFFu, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
        CpuPause();
}

// With skip or a null mutex, the destructor unlocks nothing either.
MutexLockProfile::MutexLockProfile(Mutex* mutex, bool skip) : m_mutex(skip ? nullptr : mutex) {
    if (m_mutex) {
        PROFILE_SCOPE(2, "MutexLockProfile [lock]");
        m_mutex->Lock();
    }
}

MutexLockProfile::~MutexLockProfile() {
    if (m_mutex) {
        PROFILE_SCOPE(2, "MutexLockProfile [unlock]");
        m_mutex->Unlock();
    }
}

ReadMutexLockProfile::ReadMutexLockProfile(RWMutex* lock) : m_lock(lock) {
    PROFILE_SCOPE(2, "ReadMutexLockProfile [lock]");
    m_lock->LockRead();
}

ReadMutexLockProfile::~ReadMutexLockProfile() {
    PROFILE_SCOPE(2, "ReadMutexLockProfile [unlock]");
    m_lock->UnlockRead();
}

WriteMutexLockProfile::WriteMutexLockProfile(RWMutex* lock) : m_lock(lock) {
    PROFILE_SCOPE(2, "WriteMutexLockProfile [lock]");
    m_lock->LockWrite();
}

WriteMutexLockProfile::~WriteMutexLockProfile() {
    PROFILE_SCOPE(2, "WriteMutexLockProfile [unlock]");
    m_lock->UnlockWrite();
}
