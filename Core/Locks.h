#pragma once

#include "Core/Types.h"

// Busy-wait locks guard short sections and are never held across a blocking call;
// none is recursive or fair. Mutex is the OS lock for anything that may block.

TS_FORCEINLINE void CpuPause() { __builtin_ia32_pause(); }

namespace SpinWord {
TS_FORCEINLINE bool TryLock(u32* word) {
    u32 expected = 0;
    return __atomic_compare_exchange_n(word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}
TS_FORCEINLINE void Lock(u32* word) {
    while (!TryLock(word)) {
        while (__atomic_load_n(word, __ATOMIC_RELAXED) != 0)
            CpuPause();
    }
}
TS_FORCEINLINE void Unlock(u32* word) { __atomic_store_n(word, 0u, __ATOMIC_RELEASE); }
}  // namespace SpinWord

// Scratch storage, the profiler and a few others.
struct SpinLock {
    u32 word = 0;
    bool TryLock() { return SpinWord::TryLock(&word); }
    void Lock() { SpinWord::Lock(&word); }
    void Unlock() { SpinWord::Unlock(&word); }
};

// Job queues, the mixer, the class registry and everything guarded by SpinMutexLock.
struct SpinMutex {
    u32 word = 0;
    bool TryLock() { return SpinWord::TryLock(&word); }
    void Lock() { SpinWord::Lock(&word); }
    void Unlock() { SpinWord::Unlock(&word); }
};

struct ByteSpinLock {
    u8 byte = 0;
    bool TryLock() {
        u8 expected = 0;
        return __atomic_compare_exchange_n(&byte, &expected, (u8)1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    }
    void Lock() {
        while (!TryLock()) {
            while (__atomic_load_n(&byte, __ATOMIC_RELAXED) != 0)
                CpuPause();
        }
    }
    void Unlock() { __atomic_exchange_n(&byte, (u8)0, __ATOMIC_RELEASE); }
};

// An OS mutex that can be switched off at construction: disabled, every operation is a
// no-op and TryLock reports success. Constant-initialisable, so a static Mutex works
// before any dynamic initialiser has run: the system lock sits in opaque storage whose
// all-zero state is an unlocked lock on every platform (the platform files check that
// it fits). Its bodies live in Core/Platform/<OS>/Locks<OS>.cpp.
class Mutex {
public:
    constexpr Mutex() : m_storage(), m_enabled(1) {}
    constexpr explicit Mutex(bool enabled) : m_storage(), m_enabled(enabled ? 1 : 0) {}
    // A busy-wait lock that yields the processor while it waits, for sections that are
    // short and taken very often (the heap): one atomic operation per lock and unlock.
    struct SpinFirst {};
    constexpr explicit Mutex(SpinFirst) : m_storage(), m_enabled(kSpinFirst) {}
    ~Mutex() { Destroy(); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Init(bool enabled);
    void InitRecursive(bool enabled);
    void Destroy();

    bool TryLock() {
        if (m_enabled == kSpinFirst)
            return SpinWord::TryLock(&m_spin);
        return !m_enabled || SystemTryLock();
    }
    void Lock() {
        if (m_enabled == kSpinFirst) {
            if (!SpinWord::TryLock(&m_spin))
                LockSpinFirst();
        }
        else if (m_enabled)
            SystemLock();
    }
    void Unlock() {
        if (m_enabled == kSpinFirst)
            __atomic_store_n(&m_spin, 0u, __ATOMIC_RELEASE);
        else if (m_enabled)
            SystemUnlock();
    }

    // Room for the system lock: a pthread mutex, or the Windows lock with its owner and
    // depth. Both are 40 bytes with 64-bit pointers and 24 with 32-bit ones.
    static constexpr size_t kStorageSize = sizeof(void*) == 8 ? 40 : 24;
    static constexpr size_t kStorageAlign = sizeof(void*);

private:
    static constexpr u32 kSpinFirst = 2;
    void LockSpinFirst();
    bool SystemTryLock();
    void SystemLock();
    void SystemUnlock();

    alignas(kStorageAlign) unsigned char m_storage[kStorageSize];
    u32 m_enabled;
    u32 m_spin = 0;
};

// Gives the processor to another ready thread.
void YieldToOtherThreads();

// One process-wide mutex, created by Core start-up; serialises the C library's time
// conversions.
namespace GlobalMutex {
void Init();
void Shutdown();
Mutex* Get();
}  // namespace GlobalMutex

// Reader/writer busy-wait lock: bits 0-29 readers, bit 30 a writer waits, bit 31 a
// writer holds it. A waiting writer holds off new readers.
struct RWMutex {
    static constexpr u32 kReaderMask = 0x3FFFFFFFu;
    static constexpr u32 kWriterWaiting = 0x40000000u;
    static constexpr u32 kWriterHolds = 0x80000000u;
    u32 word = 0;

    void LockRead();
    void UnlockRead() { __atomic_sub_fetch(&word, 1u, __ATOMIC_RELEASE); }
    void LockWrite();
    void UnlockWrite();
};

class MutexLock {
public:
    explicit MutexLock(Mutex* mutex, bool skip = false) : m_mutex(skip ? nullptr : mutex) {
        if (m_mutex)
            m_mutex->Lock();
    }
    ~MutexLock() {
        if (m_mutex)
            m_mutex->Unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* m_mutex;
};

class SpinMutexLock {
public:
    explicit SpinMutexLock(u32* word, bool skip = false) : m_word(skip ? nullptr : word) {
        if (m_word)
            SpinWord::Lock(m_word);
    }
    explicit SpinMutexLock(SpinMutex* lock, bool skip = false) : SpinMutexLock(&lock->word, skip) {}
    ~SpinMutexLock() {
        if (m_word)
            SpinWord::Unlock(m_word);
    }
    SpinMutexLock(const SpinMutexLock&) = delete;
    SpinMutexLock& operator=(const SpinMutexLock&) = delete;

private:
    u32* m_word;
};

class ReadMutexLock {
public:
    explicit ReadMutexLock(RWMutex* lock) : m_lock(lock) { m_lock->LockRead(); }
    ~ReadMutexLock() { m_lock->UnlockRead(); }
    ReadMutexLock(const ReadMutexLock&) = delete;
    ReadMutexLock& operator=(const ReadMutexLock&) = delete;

private:
    RWMutex* m_lock;
};

class WriteMutexLock {
public:
    explicit WriteMutexLock(RWMutex* lock) : m_lock(lock) { m_lock->LockWrite(); }
    ~WriteMutexLock() { m_lock->UnlockWrite(); }
    WriteMutexLock(const WriteMutexLock&) = delete;
    WriteMutexLock& operator=(const WriteMutexLock&) = delete;

private:
    RWMutex* m_lock;
};

// Profiled guards: the taking and the releasing are profiler scopes of level 2.
class MutexLockProfile {
public:
    explicit MutexLockProfile(Mutex* mutex, bool skip = false);
    ~MutexLockProfile();
    MutexLockProfile(const MutexLockProfile&) = delete;
    MutexLockProfile& operator=(const MutexLockProfile&) = delete;

private:
    Mutex* m_mutex;
};

class ReadMutexLockProfile {
public:
    explicit ReadMutexLockProfile(RWMutex* lock);
    ~ReadMutexLockProfile();
    ReadMutexLockProfile(const ReadMutexLockProfile&) = delete;
    ReadMutexLockProfile& operator=(const ReadMutexLockProfile&) = delete;

private:
    RWMutex* m_lock;
};

class WriteMutexLockProfile {
public:
    explicit WriteMutexLockProfile(RWMutex* lock);
    ~WriteMutexLockProfile();
    WriteMutexLockProfile(const WriteMutexLockProfile&) = delete;
    WriteMutexLockProfile& operator=(const WriteMutexLockProfile&) = delete;

private:
    RWMutex* m_lock;
};
