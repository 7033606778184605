// The POSIX bodies of Thread: pthreads, nice values, thread-specific keys.
#include "Core/Platform/ThreadPlatform.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Core/Clock.h"
#include "Core/Profiler.h"
#include "Core/Thread.h"

namespace {
u32 s_logicalCores = 0;

// Gives pthread_create the signature it wants; the thread's result is always null, and Join
// ignores it.
void* EntryTrampoline(void* self) {
    ThreadPlatform::Run(static_cast<Thread*>(self));
    return nullptr;
}

// The attributes of a thread kept off its starter's processor: the process's processors
// less the one running the caller, when that leaves any. False when there is nothing to
// set (the thread then runs wherever the system puts it).
bool OffStarterAttributes(pthread_attr_t* attr) {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpu = sched_getcpu();
    // With a single allowed processor, removing it would leave an empty set, which cannot be
    // applied. With processors 0 to 3 allowed and the caller on 2, the new thread gets 0, 1 and 3.
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof(set), &set) != 0 || !CPU_ISSET(cpu, &set) ||
        CPU_COUNT(&set) < 2)
        return false;
    CPU_CLR(cpu, &set);
    return pthread_attr_setaffinity_np(attr, sizeof(set), &set) == 0;
#else
    (void)attr;
    return false;
#endif
}
}  // namespace

bool ThreadPlatform::Create(Thread* thread) {
    pthread_t* handle = new pthread_t;
    thread->m_handle = handle;
    pthread_attr_t attr;
    const bool ownAttr = thread->m_offStarter && pthread_attr_init(&attr) == 0;
    const bool offStarter = ownAttr && OffStarterAttributes(&attr);
    const int failed = pthread_create(handle, offStarter ? &attr : nullptr, &EntryTrampoline, thread);
    // Tests ownAttr rather than offStarter: the attributes may have been initialised even though
    // no processor set could be applied to them.
    if (ownAttr)
        pthread_attr_destroy(&attr);
    if (failed != 0) {
        thread->m_handle = nullptr;
        delete handle;
        return false;
    }
    return true;
}

void ThreadPlatform::Run(Thread* thread) { thread->ThreadMain(); }

// Copies the calling thread's present processor set to this thread, which brings back the
// processor that OffStarterAttributes took out. The handle must still be valid, so this has to
// come before Join frees it.
void Thread::LetOntoStarter() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (m_handle && m_offStarter && sched_getaffinity(0, sizeof(set), &set) == 0)
        pthread_setaffinity_np(*static_cast<pthread_t*>(m_handle), sizeof(set), &set);
#endif
}

void ThreadPlatform::RecordStart(Thread* thread) {
    u32 kernelId = u32(syscall(SYS_gettid));
    // A nice value of -1 is legitimate, so only errno tells it from a failure, and it must be
    // cleared first.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, id_t(kernelId));
    thread->m_startNice = errno == 0 ? nice : 0;
    // Stored last and with release order: once SetPriority reads a nonzero id, it also sees the
    // m_startNice written above.
    __atomic_store_n(&thread->m_kernelId, kernelId, __ATOMIC_RELEASE);
}

void ThreadPlatform::Join(Thread* thread) {
    pthread_t* handle = static_cast<pthread_t*>(thread->m_handle);
    if (pthread_join(*handle, nullptr) != 0)
        pthread_cancel(*handle);
    delete handle;
}

bool Thread::SetPriority(u32 priority) {
    if (!m_handle)
        return false;
    // The time-sharing policy has no priorities to set, only nice values. The new thread
    // records its id first thing; a caller that comes sooner waits for it.
    u32 kernelId;
    while ((kernelId = __atomic_load_n(&m_kernelId, __ATOMIC_ACQUIRE)) == 0)
        sched_yield();
    // The priority is added to the nice value the thread started with, so a larger number means
    // less processor time. It is capped at 19, the weakest nice value: a start of 5 with priority
    // 20 gives 25, hence 19.
    i64 nice = i64(m_startNice) + i64(priority);
    return setpriority(PRIO_PROCESS, id_t(kernelId), int(nice < 19 ? nice : 19)) == 0;
}

void Thread::Sleep(i32 ms) {
    PROFILE_SCOPE(1, "Thread::Sleep");
    PreciseTimer timer;
    timer.Start();
    // Short sleeps take one call. If a signal interrupts it, the loop below sleeps what is left,
    // measured from the timer started before this call.
    if (ms <= 999 && usleep(useconds_t(ms < 0 ? 0 : ms) * 1000) == 0)
        return;
    u64 total = u64(ms < 0 ? 0 : ms) * 1000;
    for (;;) {
        u64 elapsed = timer.GetElapsed();
        if (elapsed >= total)
            break;
        u64 remaining = total - elapsed;
        // Each call stays below one second, the portable limit of usleep, so 2500 ms takes at
        // least three rounds.
        usleep(useconds_t(remaining < 999999 ? remaining : 999999));
    }
}

u64 Thread::GetCurrentId() { return u64(pthread_self()); }

// The first count is kept for the life of the process. Threads that race here may each ask the
// system, which needs no lock because the value stands alone.
u32 Thread::GetLogicalCoreCount() {
    u32 n = __atomic_load_n(&s_logicalCores, __ATOMIC_RELAXED);
    if (TS_UNLIKELY(n == 0)) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online < 1 ? 1 : u32(online);
        __atomic_store_n(&s_logicalCores, n, __ATOMIC_RELAXED);
    }
    return n;
}

// Asks again on each call, because the calling thread's processor set may change.
u32 Thread::GetUsableCoreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return GetLogicalCoreCount();
    const int n = CPU_COUNT(&set);
    return n < 1 ? 1u : u32(n);
}

namespace Tls {
// The key has no destructor, so a value still set when its thread ends is not freed by the key;
// its owner must do that.
bool CreateKey(u32* key) {
    pthread_key_t k;
    if (pthread_key_create(&k, nullptr) != 0) {
        *key = kInvalidKey;
        return false;
    }
    *key = u32(k);
    return true;
}

bool DeleteKey(u32 key) { return key != kInvalidKey && pthread_key_delete(pthread_key_t(key)) == 0; }

void* Get(u32 key) { return key == kInvalidKey ? nullptr : pthread_getspecific(pthread_key_t(key)); }

bool Set(u32 key, void* value) { return key != kInvalidKey && pthread_setspecific(pthread_key_t(key), value) == 0; }
}  // namespace Tls

