#include "Core/Thread.h"

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <typeinfo>

#include "Core/Assert.h"
#include "Core/Clock.h"
#include "Core/Hash.h"
#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"

namespace {

// Registered threads: started threads until they are joined, and the main thread.
Mutex s_registryMutex{true};
HashSet<Thread*> s_registry;

u32 s_threadCounter = 0;
u32 s_failStarts = 0;
u32 s_initialized = 0;
u32 s_logicalCores = 0;

u32 s_profilerKey = Tls::kInvalidKey;
u32 s_numberKey = Tls::kInvalidKey;
u32 s_tempStorageKey = Tls::kInvalidKey;

TS_STATIC_INIT(StaticInit::kThreading) Delegate<void()> s_hooks[Threading::kHookCount];

// Mirrors the number key for the pools' shard choice on every allocation.
thread_local u32 t_number = 0;

// The main thread object is never started and never destroyed: scratch memory and pools
// may still be used by other static destructors at exit.
alignas(Thread) unsigned char s_mainStorage[sizeof(Thread)];
struct MainThread {
    Thread* const thread;
    MainThread() : thread(::new (static_cast<void*>(s_mainStorage)) Thread()) { StaticInit::Mark(StaticInit::kThreading); }
};
TS_STATIC_INIT(StaticInit::kThreading) MainThread s_mainThread;
Thread* const& s_main = s_mainThread.thread;

}  // namespace

Thread::Thread() { m_tempStorage.Init(TempStorage::kDefaultMinimum, TempStorage::kDefaultLimit); }

Thread::~Thread() {
    if (GetStopCounter() == 0 && m_handle) {
        if (m_subclass)
            FatalError("Thread: a subclass must join its running thread in its own destructor", 1);
        RaiseStopCounter();
        Join();
    }
    m_tempStorage.Destroy();
}

bool Thread::Start() {
    if (m_handle)
        return false;
    if (m_name.IsEmpty())
        m_name = String::FromFormat("0x%zx", reinterpret_cast<size_t>(this));
    m_subclass = typeid(*this) != typeid(Thread);
    __atomic_store_n(&m_kernelId, 0u, __ATOMIC_RELEASE);
    pthread_t* handle = new pthread_t;
    m_handle = handle;
    __atomic_store_n(&m_finished, 0u, __ATOMIC_RELEASE);
    bool failed = false;
    u32 failures = __atomic_load_n(&s_failStarts, __ATOMIC_ACQUIRE);
    while (failures != 0) {
        if (__atomic_compare_exchange_n(&s_failStarts, &failures, failures - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            failed = true;
            break;
        }
    }
    if (failed || pthread_create(handle, nullptr, &Thread::EntryTrampoline, this) != 0) {
        m_handle = nullptr;
        delete handle;
        return false;
    }
    return true;
}

void* Thread::EntryTrampoline(void* self) {
    static_cast<Thread*>(self)->ThreadMain();
    return nullptr;
}

void Thread::ThreadMain() {
    u32 kernelId = u32(syscall(SYS_gettid));
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, id_t(kernelId));
    m_startNice = errno == 0 ? nice : 0;
    __atomic_store_n(&m_kernelId, kernelId, __ATOMIC_RELEASE);
    TempStorage::SetCurrent(&m_tempStorage);
    Tls::Set(s_tempStorageKey, &m_tempStorage);
    m_profilerBuffer = Profiler::CreateThreadBuffer(this);
    Tls::Set(s_profilerKey, m_profilerBuffer);
    u32 number = AtomicIncrement(&s_threadCounter);
    t_number = number;
    __atomic_store_n(&m_number, number, __ATOMIC_RELEASE);
    Tls::Set(s_numberKey, reinterpret_cast<void*>(uintptr_t(number)));
    // The id goes in before the registry lists the thread, so look-ups by id find it.
    __atomic_store_n(&m_osId, u64(pthread_self()), __ATOMIC_RELEASE);
    Register(this);
    Run();
    __atomic_exchange_n(&m_finished, 1u, __ATOMIC_SEQ_CST);
    if (Profiler::IsInitialized())
        Profiler::FlushThread(m_profilerBuffer);
}

void Thread::Run() { m_entry.Invoke(this); }

void Thread::Join() {
    if (!m_handle)
        return;
    RequestStop();
    AtomicIncrement(&m_stopCounter);
    if (pthread_join(*m_handle, nullptr) != 0)
        pthread_cancel(*m_handle);
    delete m_handle;
    m_handle = nullptr;
    AtomicDecrement(&m_stopCounter);
    // Out of the registry before the buffer goes, so FlushAllProfilers never sees it freed.
    Unregister(this);
    if (m_profilerBuffer) {
        Profiler::ReleaseThreadBuffer(m_profilerBuffer);
        m_profilerBuffer = nullptr;
    }
    m_tempStorage.Release();
}

void Thread::JoinAndDelete() {
    AtomicIncrement(&m_stopCounter);
    Join();
    delete this;
}

bool Thread::SetPriority(u32 priority) {
    if (!m_handle)
        return false;
    // The time-sharing policy has no priorities to set, only nice values. The new thread
    // records its id first thing; a caller that comes sooner waits for it.
    u32 kernelId;
    while ((kernelId = __atomic_load_n(&m_kernelId, __ATOMIC_ACQUIRE)) == 0)
        sched_yield();
    i64 nice = i64(m_startNice) + i64(priority);
    return setpriority(PRIO_PROCESS, id_t(kernelId), int(nice < 19 ? nice : 19)) == 0;
}

u32 Thread::GetIdHash() const {
    u64 id = GetId();
    return Hash::Data(&id, sizeof(id));
}

void Thread::Sleep(i32 ms) {
    PROFILE_SCOPE(1, "Thread::Sleep");
    PreciseTimer timer;
    timer.Start();
    if (ms <= 999 && usleep(useconds_t(ms < 0 ? 0 : ms) * 1000) == 0)
        return;
    u64 total = u64(ms < 0 ? 0 : ms) * 1000;
    for (;;) {
        u64 elapsed = timer.GetElapsed();
        if (elapsed >= total)
            break;
        u64 remaining = total - elapsed;
        usleep(useconds_t(remaining < 999999 ? remaining : 999999));
    }
}

u64 Thread::GetCurrentId() { return u64(pthread_self()); }

u32 Thread::GetCurrentIdHash() {
    u64 id = GetCurrentId();
    return Hash::Data(&id, sizeof(id));
}

u32 Thread::GetCurrentNumber() { return t_number; }

Thread* Thread::GetMainThread() { return s_main; }

u32 Thread::GetLogicalCoreCount() {
    u32 n = __atomic_load_n(&s_logicalCores, __ATOMIC_RELAXED);
    if (TS_UNLIKELY(n == 0)) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online < 1 ? 1 : u32(online);
        __atomic_store_n(&s_logicalCores, n, __ATOMIC_RELAXED);
    }
    return n;
}

void Thread::Register(Thread* thread) {
    MutexLock lock(&s_registryMutex);
    s_registry.FindOrInsert(thread);
}

void Thread::Unregister(Thread* thread) {
    MutexLock lock(&s_registryMutex);
    s_registry.Remove(thread);
}

String Thread::FindNameById(u64 osId) {
    MutexLock lock(&s_registryMutex);
    for (const HashSetEntry<Thread*>& e : s_registry) {
        if (e.key->m_osId == osId)
            return e.key->m_name;
    }
    return String();
}

void Thread::FlushAllProfilers() {
    MutexLock lock(&s_registryMutex);
    for (const HashSetEntry<Thread*>& e : s_registry) {
        if (e.key->m_profilerBuffer)
            Profiler::FlushThread(e.key->m_profilerBuffer);
    }
}

i32 Thread::GetRegisteredCount() {
    MutexLock lock(&s_registryMutex);
    return s_registry.Count();
}

void Thread::FailNextStartsForTesting(u32 count) { __atomic_store_n(&s_failStarts, count, __ATOMIC_RELEASE); }

namespace Tls {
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

namespace Threading {

void Init() {
    Thread* main = s_main;
    main->m_name = "main";
    __atomic_store_n(&main->m_osId, Thread::GetCurrentId(), __ATOMIC_RELEASE);
    Tls::CreateKey(&s_profilerKey);
    Tls::CreateKey(&s_numberKey);
    Tls::CreateKey(&s_tempStorageKey);
    main->m_profilerBuffer = Profiler::CreateThreadBuffer(main);
    Tls::Set(s_profilerKey, main->m_profilerBuffer);
    Tls::Set(s_numberKey, nullptr);
    Tls::Set(s_tempStorageKey, main->GetTempStorage());
    // Blocks still live in the storage used so far must be freed there: keep it then.
    if (TempStorage::GetCurrent()->LiveBlocks() == 0)
        TempStorage::SetCurrent(main->GetTempStorage());
    Thread::Register(main);
    __atomic_store_n(&s_initialized, 1u, __ATOMIC_RELEASE);
}

void Shutdown() {
    Thread* main = s_main;
    __atomic_store_n(&s_initialized, 0u, __ATOMIC_RELEASE);
    Profiler::Suspend();
    {
        MutexLock lock(&s_registryMutex);
        s_registry.DestroyEntries();
    }
    main->m_name.Clear();
    if (main->m_profilerBuffer) {
        Profiler::ReleaseThreadBuffer(main->m_profilerBuffer);
        main->m_profilerBuffer = nullptr;
    }
    if (TempStorage::GetCurrent() == main->GetTempStorage())
        TempStorage::SetCurrent(nullptr);
    main->m_tempStorage.Release();
    Tls::DeleteKey(s_profilerKey);
    Tls::DeleteKey(s_numberKey);
    Tls::DeleteKey(s_tempStorageKey);
    s_profilerKey = Tls::kInvalidKey;
    s_numberKey = Tls::kInvalidKey;
    s_tempStorageKey = Tls::kInvalidKey;
    for (Delegate<void()>& hook : s_hooks)
        hook.Reset();
    Profiler::Resume();
}

bool IsInitialized() { return __atomic_load_n(&s_initialized, __ATOMIC_ACQUIRE) != 0; }

u32 CurrentThreadNumber() { return t_number; }

ProfilerThreadBuffer* CurrentProfilerBuffer() { return static_cast<ProfilerThreadBuffer*>(Tls::Get(s_profilerKey)); }

u32 ProfilerKey() { return s_profilerKey; }
u32 NumberKey() { return s_numberKey; }
u32 TempStorageKey() { return s_tempStorageKey; }

Delegate<void()>& Hook(i32 index) { return s_hooks[index]; }

}  // namespace Threading
