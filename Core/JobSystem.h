#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/Event.h"
#include "Core/Locks.h"
#include "Core/Pool.h"
#include "Core/RefCounted.h"
#include "Core/Thread.h"
#include "Core/Types.h"

class JobSystem;
class JobWorker;

// A unit of work for a JobSystem, from the "Job" pool. The work delegate runs once; the
// completion delegate runs when the work and every child job added while it ran are done,
// and then the job counts as finished. While it is not finished the job holds a reference
// to itself, so fire-and-forget jobs need no other owner. A finished job may be added again.
class Job : public RefCounted {
    TS_POOLED_REFCOUNTED(Job, 8)

public:
    using Callback = Delegate<void(Job*)>;

    // Flags of JobSystem::Add.
    static constexpr u32 kWorkerOnly = 1;  // only worker threads (index 1 and up) take it
    static constexpr u32 kSibling = 2;     // child of the current job's parent, not of the current job
    static constexpr u32 kRunNow = 4;      // run at once on the calling thread
    static constexpr u32 kNoWake = 8;      // wake no worker
    static constexpr u32 kWait = 16;       // return only when the job has finished
    static constexpr u32 kLong = 32;       // long job: only workers 2 and up take it

    Job() = default;
    ~Job() override = default;

    // A new job from the pool: reference count 0, empty delegates, user index -1, finished.
    static Job* Alloc();
    // A new job with copies of both delegates, the user value and the user index.
    virtual Job* Clone() const;

    // Runs other jobs until this one has finished (spins when it was never added).
    void Wait();

    void SetWork(const Callback& work) { m_work = work; }
    void SetCompletion(const Callback& completion) { m_completion = completion; }
    const Callback& GetWork() const { return m_work; }
    const Callback& GetCompletion() const { return m_completion; }
    void SetUserValue(u64 value) { m_userValue = value; }
    u64 GetUserValue() const { return m_userValue; }
    void SetUserIndex(i32 index) { m_userIndex = index; }
    i32 GetUserIndex() const { return m_userIndex; }

    // Worker slot of the thread running the job (0 for threads that are not this system's
    // workers); -1 when not running.
    i32 GetWorker() const { return m_worker; }
    Job* GetParent() const { return m_parent; }
    JobSystem* GetSystem() const { return __atomic_load_n(&m_system, __ATOMIC_ACQUIRE); }
    u32 GetFlags() const { return m_flags; }
    bool IsFinished() const { return __atomic_load_n(&m_finished, __ATOMIC_ACQUIRE) != 0; }
    bool IsRunning() const { return __atomic_load_n(&m_running, __ATOMIC_ACQUIRE) != 0; }

    // Parent linking: the calling thread's current job (or its parent, with kSibling)
    // becomes the parent and waits for this job; records the flags plus the parent's kLong.
    void AttachToCurrent(u32 flags);
    // One more unit the job waits for; the first one takes the job's self-reference.
    void AddPending();
    // One unit done; at zero: completion, finished, then the parent's Finish.
    void Finish();

    // The job the calling thread is running, or null.
    static Job* GetCurrent();

private:
    friend class JobSystem;
    friend class JobWorker;

    Job* m_parent = nullptr;
    JobSystem* m_system = nullptr;
    Callback m_work;
    Callback m_completion;
    u64 m_userValue = 0;
    i32 m_userIndex = -1;
    i32 m_worker = -1;
    u32 m_pending = 0;
    u32 m_running = 0;
    u32 m_finished = 1;
    u32 m_flags = 0;
};

// A double-ended ring of job references. The slot array's count is the ring's size; an
// empty ring has size 0, head 0 and tail 0; otherwise tail = (head + count - 1) mod size.
// Not synchronised: each queue is guarded by its worker's spin mutex.
class JobQueue {
public:
    i32 Count() const { return m_count; }
    i32 Size() const { return m_slots.Count(); }
    i32 Head() const { return m_head; }
    i32 Tail() const { return m_tail; }

    // The queue takes over the caller's reference.
    void PushHead(Job* job);
    void PushTail(Job* job);
    // The head job, or with an ancestor the first job from the head that is the ancestor
    // or descends from it (moved to the head first, the jobs before it keeping their
    // order). The reference goes to the caller. Null when nothing qualifies.
    Job* Take(Job* ancestor);
    // Drops every held reference.
    void ReleaseAll();

private:
    void Grow();

    Array<Job*> m_slots;
    i32 m_count = 0;
    i32 m_head = 0;
    i32 m_tail = 0;
};

// One worker slot: three queues (0 general, 1 worker threads only, 2 long jobs) and, for
// index 1 and up, the thread that serves them. Worker 0 is never started: every thread
// that is not one of the system's worker threads runs jobs as worker 0, under its mutex
// (which the system keeps, so that it outlives restarts).
class JobWorker : public Thread {
public:
    JobWorker(JobSystem* system, i32 index);
    ~JobWorker() override;

    void RequestStop() override;
    void Run() override;

    // Queues the job (or with kRunNow runs it at once on the calling thread).
    void Push(Job* job, u32 flags);
    // Own queues first, then every other worker's in a shuffled order. busy: the last
    // queue probed was locked by another thread.
    Job* FindJob(Job* ancestor, bool* busy);
    Job* PopLocal(Job* ancestor, bool* busy);
    Job* TryPopQueue(i32 queue, Job* ancestor, bool* busy);
    // Runs the job on the calling thread through this slot.
    void Execute(Job* job);
    // Finds and runs at most one job from this slot: with an ancestor, only that job or
    // one of its descendants.
    bool RunOne(Job* ancestor);
    // What threads that are not this system's workers hold while they run jobs here.
    Mutex* SlotMutex();

    i32 GetIndex() const { return m_index; }

private:
    friend class JobSystem;

    u32 m_idle = 1;
    Mutex m_mutex{true};
    JobSystem* m_system;
    i32 m_index;
    Event m_startedEvent;
    Event m_wakeEvent;
    Event m_exitEvent;
    u32 m_queued = 0;
    SpinMutex m_locks[3];
    JobQueue m_queues[3];
};

// Runs jobs on worker threads with one set of queues per worker and work stealing. A
// thread that waits for jobs runs queued jobs meanwhile. Not started (no threads) until
// Start or the first Add. Adding, helping and waking may run on any thread while another
// one starts or stops the system: Stop runs what is queued and deletes the workers only
// once none of those is under way.
class JobSystem {
public:
    JobSystem() = default;
    virtual ~JobSystem();
    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;

    // The process-wide system, created (not started) by Core start-up.
    static void CreateGlobal();
    static void DestroyGlobal();
    static JobSystem* Global();

    // count 0: the logical core count, at least 2. Restarts when the count differs.
    // Returns after every worker thread has entered its loop; false when some worker
    // threads could not be created: the system then runs with those that were.
    bool Start(u32 count);
    // Runs what is queued, then stops and deletes every worker.
    void Stop();

    // Queues or runs the job (starting the system first when needed).
    void Add(Job* job, u32 flags);
    // Start when needed; bind the job; returns the previous finished flag.
    u32 BindJob(Job* job);
    // The wake and wait steps of Add.
    void AfterPush(Job* job, u32 flags);

    // These run jobs on the calling thread while they wait: inside a job only the current
    // job's descendants. Outside any job WaitForJob runs only the job and its descendants
    // (a waiting thread takes on nothing it did not ask for), the others run anything.
    void WaitForJob(Job* job);
    void WaitAll();
    bool RunOne();
    // Runs at most one job: the given one or one of its descendants.
    bool RunOneOf(Job* ancestor);

    void WakeUpWorkers(i32 n, bool longJob);

    // The worker count, or while not started the logical core count.
    u32 GetWorkerCount() const;
    // The calling thread's worker index when it works for this system, else 0.
    i32 GetCurrentWorkerIndex() const;
    void SetThreadPriority(u32 priority);

    bool IsStarted() const { return __atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE) != 0; }
    i32 GetPendingJobCount() const { return __atomic_load_n(&m_pendingJobs, __ATOMIC_ACQUIRE); }
    i32 GetLongJobCount() const { return __atomic_load_n(&m_longJobs, __ATOMIC_ACQUIRE); }
    JobWorker* GetWorker(i32 index) const { return m_workers[index]; }

private:
    friend class Job;
    friend class JobWorker;
    friend class JobSlotHold;
    friend struct JobGateHold;

    bool StartLocked(u32 count);
    void StopLocked();
    u32 Bind(Job* job);
    void WakeUpWorkersHeld(i32 n, bool longJob);

    // The gate: threads that use the worker array from outside it (adding, helping,
    // waking) hold it; Stop closes it before it deletes the workers. The low bits count
    // the holders, a thread may hold it more than once (a job that adds jobs).
    static constexpr u32 kGateClosed = 0x80000000u;
    void EnterGate();
    // Enters, starting the system first when it is not started.
    void EnterStarted();
    void LeaveGate() { __atomic_sub_fetch(&m_gate, 1u, __ATOMIC_SEQ_CST); }

    i32 m_workerCount = 0;
    i32 m_priority = 0;
    i32 m_longJobs = 0;
    u32 m_wakeCounter = 0;
    u32 m_placementCounter = 0;
    Array<JobWorker*> m_workers;
    i32 m_pendingJobs = 0;
    // Serialises starting and stopping, so that concurrent first jobs start it once.
    Mutex m_startMutex{true};
    u32 m_gate = 0;
    // Worker 0's mutex: threads that are not workers hold it while they run as worker 0.
    Mutex m_slotZeroMutex{true};
};

// Holds the calling thread's worker slot of a system for work done as that worker outside
// any job (a parallel loop that runs inline): a thread that is not one of the system's
// workers takes worker 0's mutex unless it holds it already, so that index 0 is used by
// one thread at a time. The system need not be started.
class JobSlotHold {
public:
    explicit JobSlotHold(JobSystem* system);
    ~JobSlotHold();
    JobSlotHold(const JobSlotHold&) = delete;
    JobSlotHold& operator=(const JobSlotHold&) = delete;

    // The worker index to pass on: the thread's own for a worker, else 0.
    i32 Index() const { return m_index; }

private:
    Mutex* m_locked = nullptr;
    Mutex* m_heldBefore = nullptr;
    i32 m_index = 0;
};
