/*
 * Runs threads on top of ThreadPlatform and keeps a mutex-guarded registry of them. Start hands
 * the object to the platform; ThreadMain, on the new thread, installs its scratch storage,
 * profiler buffer and number, registers it and calls Run. Join asks it to stop, waits, then undoes
 * that setup from the joining thread. Threading::Init must come before the first Start, since it
 * creates the thread keys ThreadMain fills, and it does the same setup for the main thread by
 * hand.
 */
#include "Core/Thread.h"

#include <new>
#include <typeinfo>

#include "Core/Assert.h"
#include "Core/Clock.h"
#include "Core/Hash.h"
#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/Platform/ThreadPlatform.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"

namespace {

// Registered threads: started threads until they are joined, and the main thread.
Mutex s_registryMutex{true};
HashSet<Thread*> s_registry;

u32 s_threadCounter = 0;
// How many coming Start calls must still fail.
u32 s_failStarts = 0;

// The keys are invalid before Threading::Init and again after Shutdown.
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

// This only links the storage into its registry; the buffer comes with the first allocation.
Thread::Thread() { m_tempStorage.Init(TempStorage::kDefaultMinimum, TempStorage::kDefaultLimit); }

Thread::~Thread() {
    if (GetStopCounter() == 0 && m_handle) {
        // The subclass part is already destroyed here, while the thread may still be using it, so
        // joining now would be too late.
        if (m_subclass)
            FatalError("Thread: a subclass must join its running thread in its own destructor", 1);
        RaiseStopCounter();
        Join();
    }
    m_tempStorage.Destroy();
}

bool Thread::Start() {
    // The handle stays set until Join, so even a thread whose Run has returned must be joined
    // before it can start again.
    if (m_handle)
        return false;
    if (m_name.IsEmpty())
        m_name = String::FromFormat("0x%llx", (unsigned long long)reinterpret_cast<uptr>(this));
    // Recorded now because inside ~Thread typeid would report Thread for a subclass too.
    m_subclass = typeid(*this) != typeid(Thread);
    __atomic_store_n(&m_kernelId, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&m_finished, 0u, __ATOMIC_RELEASE);
    bool failed = false;
    u32 failures = __atomic_load_n(&s_failStarts, __ATOMIC_ACQUIRE);
    while (failures != 0) {
        // Each failing start takes one from the count. A lost exchange reloads failures and tries
        // again, so with a count of 1 and two concurrent starts just one fails.
        if (__atomic_compare_exchange_n(&s_failStarts, &failures, failures - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            failed = true;
            break;
        }
    }
    // The platform sets m_handle before the new thread can look at it.
    return !failed && ThreadPlatform::Create(this);
}

void Thread::ThreadMain() {
    ThreadPlatform::RecordStart(this);
    // Installed first, so that scratch memory used by the steps below comes from the storage Join
    // releases.
    TempStorage::SetCurrent(&m_tempStorage);
    Tls::Set(s_tempStorageKey, &m_tempStorage);
    m_profilerBuffer = Profiler::CreateThreadBuffer(this);
    Tls::Set(s_profilerKey, m_profilerBuffer);
    u32 number = AtomicIncrement(&s_threadCounter);
    t_number = number;
    __atomic_store_n(&m_number, number, __ATOMIC_RELEASE);
    Tls::Set(s_numberKey, reinterpret_cast<void*>(uintptr_t(number)));
    // The id goes in before the registry lists the thread, so look-ups by id find it.
    __atomic_store_n(&m_osId, GetCurrentId(), __ATOMIC_RELEASE);
    Register(this);
    Run();
    // Set before the flush, so a raised flag means Run has returned, not that the thread has
    // ended; Join waits for the end.
    __atomic_exchange_n(&m_finished, 1u, __ATOMIC_SEQ_CST);
    if (Profiler::IsInitialized())
        Profiler::FlushThread(m_profilerBuffer);
}

void Thread::Run() { m_entry.Invoke(this); }

void Thread::Join() {
    // Joining a thread that was never started, or a second time, does nothing.
    if (!m_handle)
        return;
    RequestStop();
    AtomicIncrement(&m_stopCounter);
    ThreadPlatform::Join(this);
    m_handle = nullptr;
    AtomicDecrement(&m_stopCounter);
    // Out of the registry before the buffer goes, so FlushAllProfilers never sees it freed.
    Unregister(this);
    if (m_profilerBuffer) {
        Profiler::ReleaseThreadBuffer(m_profilerBuffer);
        m_profilerBuffer = nullptr;
    }
    // Release, unlike Destroy, keeps the storage linked, so the object can be started again. The
    // thread has ended, so nothing else is using the storage.
    m_tempStorage.Release();
}

// The object must come from new, and nobody may touch it afterwards. The counter is left raised,
// so the destructor does not try to join again.
void Thread::JoinAndDelete() {
    AtomicIncrement(&m_stopCounter);
    Join();
    delete this;
}

// Hashes the same eight bytes as GetCurrentIdHash, so equal ids give equal hashes.
u32 Thread::GetIdHash() const {
    u64 id = GetId();
    return Hash::Data(&id, sizeof(id));
}

u32 Thread::GetCurrentIdHash() {
    u64 id = GetCurrentId();
    return Hash::Data(&id, sizeof(id));
}

// 0 on the main thread and on threads that did not come through ThreadMain.
u32 Thread::GetCurrentNumber() { return t_number; }

Thread* Thread::GetMainThread() { return s_main; }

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
        // The name is copied before the lock is dropped, so the result outlives the thread. An
        // unknown id gives an empty string.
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

// Replaces the remaining count rather than adding to it; 0 cancels pending failures.
void Thread::FailNextStartsForTesting(u32 count) { __atomic_store_n(&s_failStarts, count, __ATOMIC_RELEASE); }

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
    // Null stands for number 0, matching the main thread's t_number.
    Tls::Set(s_numberKey, nullptr);
    Tls::Set(s_tempStorageKey, main->GetTempStorage());
    // Blocks still live in the storage used so far must be freed there: keep it then.
    if (TempStorage::GetCurrent()->LiveBlocks() == 0)
        TempStorage::SetCurrent(main->GetTempStorage());
    Thread::Register(main);
}

void Shutdown() {
    Thread* main = s_main;
    Profiler::Suspend();
    {
        MutexLock lock(&s_registryMutex);
        s_registry.DestroyEntries();
    }
    // The main thread object is never destroyed, so its name, profiler buffer and scratch memory
    // are given back by hand.
    main->m_name.Clear();
    if (main->m_profilerBuffer) {
        Profiler::ReleaseThreadBuffer(main->m_profilerBuffer);
        main->m_profilerBuffer = nullptr;
    }
    // Null falls back to the storage created on demand, so later scratch use does not give the
    // main storage a new buffer.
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

// Reads the thread-local copy, so it needs no key and works before Init and after Shutdown.
u32 CurrentThreadNumber() { return t_number; }

ProfilerThreadBuffer* CurrentProfilerBuffer() { return static_cast<ProfilerThreadBuffer*>(Tls::Get(s_profilerKey)); }

u32 NumberKey() { return s_numberKey; }
u32 TempStorageKey() { return s_tempStorageKey; }

// The index must lie in [0, kHookCount). The reference lets callers bind the hook as well as
// invoke it; Shutdown resets them all.
Delegate<void()>& Hook(i32 index) { return s_hooks[index]; }

}  // namespace Threading
