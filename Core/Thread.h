#pragma once

#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/TempStorage.h"
#include "Core/Types.h"

struct ProfilerThreadBuffer;
struct ThreadPlatform;

namespace Threading {
void Init();
void Shutdown();
}  // namespace Threading

// An engine thread. Subclasses override Run; the base Run calls the entry delegate. A
// started thread carries its own scratch storage, profiler buffer and thread number (1, 2,
// ... in start order; the main thread and threads not started here are 0) and is listed
// in the thread registry until it is joined. Threads must be joined before
// Threading::Shutdown.
class Thread : public RefCounted {
public:
    using Entry = Delegate<void(Thread*)>;

    Thread();
    // Joins a thread that nobody stopped. A subclass's thread may use the subclass's
    // members and its RequestStop, which are gone by the time this runs: a subclass joins
    // in its own destructor, and a running subclass thread reaching here is a fatal error.
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Asks a running thread to stop; empty here.
    virtual void RequestStop() {}
    // False when already started or when the OS could not create the thread (nothing is
    // left started then). An empty name becomes the object's address ("0x...").
    virtual bool Start();
    // Runs on the new thread; calls the entry delegate.
    virtual void Run();

    // Idempotent; does nothing for a thread that was never started. A join that fails
    // cancels the thread.
    void Join();
    // Raises the stop counter, joins and deletes the object.
    void JoinAndDelete();
    // False when not started or when the system refuses. On Linux it lowers the thread's
    // share of the processor: its nice value becomes the one it started with plus priority
    // (at most 19; a lower nice value than the current one needs privileges). On Windows
    // priority is a level read as signed and clamped to -4..3: -3 idle, -2 lowest, -1 below
    // normal, 0 normal, 1 above normal, 2 highest, 3 time-critical, and below -3 normal.
    bool SetPriority(u32 priority);

    // Before Start: keeps the thread, for its whole run, off the processor that runs the
    // thread calling Start, where the process may run on another one. A helper that works
    // beside its starter then runs at once: the system may otherwise queue it behind the
    // starter on that processor until it moves one of them.
    void KeepOffStarter(bool on) { m_offStarter = on; }
    // Lets a running thread that was kept off its starter's processor onto every processor
    // of the process again: for a starter about to wait for it, whose own processor is free
    // from then on. Does nothing for a thread not started or not kept off.
    void LetOntoStarter();
    void SetEntry(const Entry& entry) { m_entry = entry; }
    void SetName(const String& name) { m_name = name; }
    String GetName() const { return m_name; }
    u32 GetNumber() const { return __atomic_load_n(&m_number, __ATOMIC_ACQUIRE); }
    // The OS id recorded by the running thread; 0 before it starts.
    u64 GetId() const { return __atomic_load_n(&m_osId, __ATOMIC_ACQUIRE); }
    u32 GetIdHash() const;
    bool IsStarted() const { return m_handle != nullptr; }
    bool IsFinished() const { return __atomic_load_n(&m_finished, __ATOMIC_ACQUIRE) != 0; }
    // Non-zero while someone is stopping the thread.
    u32 GetStopCounter() const { return __atomic_load_n(&m_stopCounter, __ATOMIC_ACQUIRE); }
    u32 RaiseStopCounter() { return AtomicIncrement(&m_stopCounter); }
    TempStorage* GetTempStorage() { return &m_tempStorage; }

    // Long sleeps are cut into steps below a second and measured, so they never end early.
    static void Sleep(i32 ms);

    static u64 GetCurrentId();
    static u32 GetCurrentIdHash();
    // 0 on the main thread and on threads not started through Thread.
    static u32 GetCurrentNumber();
    static Thread* GetMainThread();
    // The online processor count, at least 1.
    static u32 GetLogicalCoreCount();
    // The processors this process may run on (its affinity: on Linux the calling thread's,
    // which threads inherit; on Windows the process's mask), at least 1; the logical count
    // when the system cannot tell. Read at each call: helper threads are sized from it.
    static u32 GetUsableCoreCount();

    // The registry of live threads; each takes the registry mutex.
    static void Register(Thread* thread);
    static void Unregister(Thread* thread);
    // Name of the registered thread with that OS id; empty when none.
    static String FindNameById(u64 osId);
    static void FlushAllProfilers();
    static i32 GetRegisteredCount();

    // Test hook: the next `count` OS thread creations fail.
    static void FailNextStartsForTesting(u32 count);

private:
    // Runs on the new thread: registers it, runs it, marks it finished.
    void ThreadMain();

    void* m_handle = nullptr;  // the platform's record of the started thread
    ProfilerThreadBuffer* m_profilerBuffer = nullptr;
    u32 m_stopCounter = 0;
    u32 m_finished = 0;
    Entry m_entry;
    u64 m_osId = 0;
    u32 m_number = 0;
    String m_name;
    TempStorage m_tempStorage;
    u32 m_kernelId = 0;    // the system's id of the running thread, 0 until it records it
    i32 m_startNice = 0;   // its nice value at start
    bool m_subclass = false;  // started as a subclass: must be joined by the subclass
    bool m_offStarter = false;

    friend struct ThreadPlatform;
    friend void Threading::Init();
    friend void Threading::Shutdown();
};

// Thread-specific keys (no destructors). Keys start as kInvalidKey: Get on it gives null.
namespace Tls {
constexpr u32 kInvalidKey = ~0u;
bool CreateKey(u32* key);
bool DeleteKey(u32 key);
void* Get(u32 key);
bool Set(u32 key, void* value);
}  // namespace Tls

namespace Threading {
// Registers the calling thread as the main thread "main" and creates the thread keys.
void Init();
void Shutdown();

// The calling thread's number (as Thread::GetCurrentNumber); pools pick shards by it.
u32 CurrentThreadNumber();
// The calling thread's profiler buffer, or null for threads that have none.
ProfilerThreadBuffer* CurrentProfilerBuffer();
// The keys of the calling thread's number and of its scratch storage.
u32 NumberKey();
u32 TempStorageKey();

// Four process-wide hooks for the application layer; Shutdown resets them.
constexpr i32 kHookCount = 4;
// The hook that wakes the application's main loop, callable from any thread (empty without
// an application). A thread that freed much memory calls it: the loop gives the heap's
// idle pages back only while it runs.
constexpr i32 kWakeMainLoopHook = 0;
Delegate<void()>& Hook(i32 index);
}  // namespace Threading
