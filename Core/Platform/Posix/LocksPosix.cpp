// The POSIX bodies of Mutex: a pthread mutex in the Mutex's opaque storage.
#include "Core/Locks.h"

#include <pthread.h>
#include <sched.h>

static_assert(sizeof(pthread_mutex_t) <= Mutex::kStorageSize && alignof(pthread_mutex_t) <= Mutex::kStorageAlign,
              "Mutex storage too small for pthread_mutex_t");

namespace {
// glibc's PTHREAD_MUTEX_INITIALIZER is all zeros, which the constant constructor relies on.
TS_FORCEINLINE pthread_mutex_t* Native(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }
}  // namespace

// A disabled mutex gets no pthread object, and m_enabled later tells Destroy whether there is one
// to destroy.
void Mutex::Init(bool enabled) {
    m_enabled = enabled ? 1 : 0;
    if (m_enabled)
        pthread_mutex_init(Native(m_storage), nullptr);
}

// The owning thread may lock a recursive mutex again without blocking, and must unlock it as many
// times as it locked it.
void Mutex::InitRecursive(bool enabled) {
    m_enabled = enabled ? 1 : 0;
    if (m_enabled) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(Native(m_storage), &attr);
        pthread_mutexattr_destroy(&attr);
    }
}

void Mutex::Destroy() {
    if (m_enabled) {
        pthread_mutex_destroy(Native(m_storage));
        // Clearing the flag makes a second Destroy do nothing.
        m_enabled = 0;
    }
}

// Returns false at once when the lock is not obtained. None of these three calls tests m_enabled;
// that is left to their callers.
bool Mutex::SystemTryLock() { return pthread_mutex_trylock(Native(m_storage)) == 0; }
void Mutex::SystemLock() { pthread_mutex_lock(Native(m_storage)); }
void Mutex::SystemUnlock() { pthread_mutex_unlock(Native(m_storage)); }

void YieldToOtherThreads() { sched_yield(); }
