/*
 * Runs jobs on a set of worker threads that steal from each other, with waiting threads helping
 * out. Add binds a job, pushes it to a worker picked in turn and wakes a thread; a worker looks in
 * its own queues, then in the others' in random order, and Execute runs what it finds. A job
 * finishes when its own work and all jobs attached to it are done, which then counts down its
 * parent. Slot 0 has no thread and stands for every thread that is not a worker, one at a time
 * under a mutex. The thread-local t_jobs tells nested calls what their thread is running and
 * holding. A gate counts the threads using the worker array, so that StopLocked can delete it once
 * they have left.
 */
#include "Core/JobSystem.h"

#include "Core/StaticInit.h"

#include "Core/Profiler.h"

namespace {

// What the calling thread is doing for the job systems.
struct JobThreadState {
    JobSystem* system;     // the system this thread is a worker of; null elsewhere
    i32 workerIndex;       // its slot there
    Job* currentJob;       // the job being run, null outside jobs
    Mutex* heldMutex;      // the worker-0 mutex this thread holds while running jobs
    u8 helping;            // looking for a job from a wait loop
    u8 longJob;            // running a long job
    u8 alternation;        // flips on every local pop
    u8 seeded;             // the shuffle generator has its state
    u64 rngA;
    u64 rngB;
};
thread_local JobThreadState t_jobs;

// Set and cleared without synchronisation: CreateGlobal must come before other threads use it,
// DestroyGlobal after they are done.
JobSystem* s_global = nullptr;

// Bounds the array FindJob keeps on the stack; a search visits at most this many other workers.
constexpr i32 kMaxShuffle = 1024;

// r must be 1 to 63, since a shift by 64 is undefined.
TS_FORCEINLINE u64 Rotl(u64 x, u32 r) { return (x << r) | (x >> (64 - r)); }

u64 NextRandom(JobThreadState& ts) {
    u64 a = ts.rngA;
    u64 b = ts.rngB;
    // Both new words come from the old pair, so neither is stored until both are computed.
    u64 na = (((b ^ 0xFC93A7ACD7858525ull) >> 1) | (b << 63)) + a;
    u64 nb = Rotl(a ^ 0x8311457B90BBCD81ull, 55) + b;
    ts.rngA = na;
    ts.rngB = nb;
    return nb;
}

// Uniform indices below m, drawn from ceil(log2 m)-bit chunks of the generator's output.
struct RandomBits {
    u64 bits = 0;
    u32 left = 0;

    u32 Below(JobThreadState& ts, u32 m) {
        // Also keeps __builtin_clz from being given 0, for which it is undefined.
        if (m <= 1)
            return 0;
        // For m = 5 the width is 3 bits; values 5 to 7 are drawn again, as folding them back with
        // a remainder would favour low indices.
        u32 width = 32 - u32(__builtin_clz(m - 1));
        u64 mask = (1ull << width) - 1;
        for (;;) {
            // Leftover bits too few for a whole chunk are dropped.
            if (left < width) {
                bits = NextRandom(ts);
                left = 64;
            }
            u32 v = u32(bits & mask);
            bits >>= width;
            left -= width;
            if (v < m)
                return v;
        }
    }
};

// The job is the root or one of its descendants. A running job is in no queue, so for the
// current job as root this takes only its descendants.
TS_FORCEINLINE bool InTree(const Job* job, const Job* root) {
    // The parent links can be followed because an unfinished child counts in its parent's
    // m_pending, and that count holds a reference to the parent.
    for (const Job* p = job; p; p = p->GetParent()) {
        if (p == root)
            return true;
    }
    return false;
}

}  // namespace

// Holds a system's gate for a scope.
struct JobGateHold {
    JobSystem* system;
    // With start, the system is running once the constructor returns; without it, the holder must
    // check m_workerCount itself.
    JobGateHold(JobSystem* s, bool start) : system(s) {
        if (start)
            s->EnterStarted();
        else
            s->EnterGate();
    }
    ~JobGateHold() { system->LeaveGate(); }
    JobGateHold(const JobGateHold&) = delete;
    JobGateHold& operator=(const JobGateHold&) = delete;
};

// ---------------------------------------------------------------------------------------
// Job

TS_DEFINE_POOL_AT(Job, "Job", 256, StaticInit::kJobPool)

Job* Job::Alloc() { return new Job(); }

// Copies what to run and the user's data, but no parent, flags or progress, so the clone can be
// added on its own.
Job* Job::Clone() const {
    Job* job = Alloc();
    job->m_work = m_work;
    job->m_completion = m_completion;
    job->m_userValue = m_userValue;
    job->m_userIndex = m_userIndex;
    return job;
}

void Job::Wait() {
    JobSystem* system = GetSystem();
    if (system) {
        system->WaitForJob(this);
        return;
    }
    // Finish clears the system just before it sets the finished flag, so a waiter can find no
    // system to help and has only this short gap to wait out.
    while (!IsFinished())
        CpuPause();
}

Job* Job::GetCurrent() { return t_jobs.currentJob; }

void Job::AttachToCurrent(u32 flags) {
    Job* current = t_jobs.currentJob;
    Job* parent = current;
    // A sibling is attached to the current job's parent, so the current job can finish without it.
    // When there is no such parent it becomes an ordinary child.
    if (current && (flags & kSibling) && current->m_parent)
        parent = current->m_parent;
    m_parent = parent;
    m_flags = flags;
    if (parent) {
        // Counted before the job is queued. The parent cannot reach zero meanwhile, as its own
        // run, or the current job below it, is still counted.
        parent->AddPending();
        // Execute reads m_flags, so a job added from a long one runs as long, while Push picks the
        // queue from the flags it was passed.
        m_flags |= parent->m_flags & kLong;
    }
}

void Job::AddPending() {
    // The step from 0 to 1 takes a reference that Finish gives back on reaching 0, so the job
    // outlives its run and its children.
    if (AtomicIncrement(&m_pending) == 1)
        AddRef();
}

void Job::Finish() {
    // The count is one for the job's own run and one for each unfinished child. With two children
    // it starts at 3, and whichever thread takes it to 0 carries on with the completion.
    if (AtomicDecrement(&m_pending) != 0)
        return;
    JobSystem* system = GetSystem();
    const JobThreadState& ts = t_jobs;
    // The last child may end on another thread than the one that ran the work, so the slot is set
    // again for the completion.
    m_worker = ts.system == system && ts.workerIndex >= 1 ? ts.workerIndex : 0;
    m_completion.Invoke(this);
    // Kept in a local because the job may be bound and attached anew as soon as it reads as
    // finished.
    Job* parent = m_parent;
    m_parent = nullptr;
    __atomic_store_n(&m_running, 0u, __ATOMIC_RELEASE);
    m_worker = -1;
    (void)__atomic_exchange_n(&m_system, static_cast<JobSystem*>(nullptr), __ATOMIC_ACQ_REL);
    // Set after the completion has run, with release order, so a waiter that sees the flag also
    // sees what the completion wrote.
    __atomic_store_n(&m_finished, 1u, __ATOMIC_RELEASE);
    if (parent)
        parent->Finish();
    // May destroy the job, so only locals are used from here on.
    Release();
    // Lowered last: once WaitAll reads zero, no job is still being finished.
    if (system)
        __atomic_sub_fetch(&system->m_pendingJobs, 1, __ATOMIC_ACQ_REL);
}

// ---------------------------------------------------------------------------------------
// JobQueue

void JobQueue::Grow() {
    // Runs only when every slot is taken. Resize adds slots at the end, which would split a ring
    // that wraps, so the ring is straightened first.
    i32 size = m_slots.Count();
    if (size != 0 && m_head != 0) {
        // Rotate into linear order: head at slot 0.
        auto reverse = [this](i32 begin, i32 end) {
            for (i32 i = begin, j = end - 1; i < j; ++i, --j) {
                Job* t = m_slots[i];
                m_slots[i] = m_slots[j];
                m_slots[j] = t;
            }
        };
        // With the head at 1, [d a b c] becomes [d c b a] after the second reversal and [a b c d]
        // after the third.
        reverse(0, m_head);
        reverse(m_head, size);
        reverse(0, size);
        m_head = 0;
    }
    m_tail = m_count > 0 ? m_count - 1 : 0;
    // Sizes go 1, 2, 3, 4, 6, 9. The small counts need their own case because 1 * 3 / 2 would stay
    // at 1; the product is 64-bit so that it cannot overflow.
    i32 newSize = m_count <= 1 ? m_count + 1 : i32(i64(m_count) * 3 / 2);
    m_slots.Resize(newSize);
    for (i32 i = size; i < newSize; ++i)
        m_slots[i] = nullptr;
}

void JobQueue::PushHead(Job* job) {
    if (m_count >= m_slots.Count())
        Grow();
    // In an empty queue the head stays where it is and the tail joins it, so one job is both.
    if (m_count > 0)
        m_head = m_head == 0 ? m_slots.Count() - 1 : m_head - 1;
    else
        m_tail = m_head;
    m_slots[m_head] = job;
    ++m_count;
}

void JobQueue::PushTail(Job* job) {
    if (m_count >= m_slots.Count())
        Grow();
    if (m_count > 0)
        m_tail = m_tail + 1 == m_slots.Count() ? 0 : m_tail + 1;
    else
        m_tail = m_head;
    m_slots[m_tail] = job;
    ++m_count;
}

Job* JobQueue::Take(Job* ancestor) {
    if (m_count == 0)
        return nullptr;
    i32 size = m_slots.Count();
    // With an ancestor, the first job in queue order that belongs to its tree is taken, at the
    // cost of a walk over the queue. The queue's reference passes to the caller.
    if (ancestor) {
        i32 found = -1;
        for (i32 i = 0; i < m_count; ++i) {
            i32 at = m_head + i;
            if (at >= size)
                at -= size;
            if (InTree(m_slots[at], ancestor)) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return nullptr;
        // Swaps the found job forward to the head, which keeps the others in order: [a b X c]
        // becomes [X a b c].
        for (i32 k = found; k > 0; --k) {
            i32 at = m_head + k;
            if (at >= size)
                at -= size;
            i32 before = at == 0 ? size - 1 : at - 1;
            Job* t = m_slots[at];
            m_slots[at] = m_slots[before];
            m_slots[before] = t;
        }
    }
    Job* job = m_slots[m_head];
    m_slots[m_head] = nullptr;
    --m_count;
    if (m_count == 0) {
        // An empty queue has no slots, so the next push goes through Grow, and the indices must be
        // 0 to fit its single new slot.
        m_slots.Resize(0);
        m_head = 0;
        m_tail = 0;
    } else {
        m_head = m_head + 1 == size ? 0 : m_head + 1;
    }
    return job;
}

// Jobs left in the queue are dropped without being run.
void JobQueue::ReleaseAll() {
    while (m_count > 0) {
        Job* job = Take(nullptr);
        if (job)
            job->Release();
    }
    m_slots.Clear();
}

// ---------------------------------------------------------------------------------------
// JobWorker

JobWorker::JobWorker(JobSystem* system, i32 index) : m_system(system), m_index(index) {
    m_startedEvent.Init(true);
    m_wakeEvent.Init(true);
    m_exitEvent.Init(true);
}

JobWorker::~JobWorker() {
    // The thread goes before the queues and events it uses.
    if (GetStopCounter() == 0) {
        RaiseStopCounter();
        Join();
    }
    for (JobQueue& queue : m_queues)
        queue.ReleaseAll();
    m_exitEvent.Destroy();
    m_wakeEvent.Destroy();
    m_startedEvent.Destroy();
}

void JobWorker::RequestStop() {
    // Asked before the signal, so that a worker sleeping without a time limit finds the request
    // when it wakes.
    Thread::RequestStop();
    m_wakeEvent.Signal();
}

void JobWorker::Run() {
    JobThreadState& ts = t_jobs;
    ts.system = m_system;
    ts.workerIndex = m_index;
    // Signalled once the thread state is set; StartLocked waits for it before it lists the worker.
    m_startedEvent.Signal();
    if (GetStopCounter() != 0) {
        m_exitEvent.Signal();
        return;
    }
    u32 misses = 0;
    for (;;) {
        // Raised before the wait, so a waker may claim this worker and signal it before it sleeps.
        __atomic_store_n(&m_idle, 1u, __ATOMIC_SEQ_CST);
        m_wakeEvent.Wait(-1);
        // Cleared here as well because a stop signals the worker without claiming it.
        __atomic_store_n(&m_idle, 0u, __ATOMIC_SEQ_CST);
        while (GetStopCounter() == 0) {
            bool busy = false;
            Job* job = FindJob(nullptr, &busy);
            if (job) {
                Execute(job);
                job->Release();
                misses = 0;
                continue;
            }
            // Nothing found and no queue reported as locked: back to sleep until the next wake.
            if (!busy)
                break;
            // A locked queue may hold a job, so the search is repeated at once; each 2,000th miss
            // sleeps briefly instead of spinning on.
            if (misses >= 1999) {
                PROFILE_SCOPE(1, "sleep");
                Thread::Sleep(1);
                misses = 0;
            } else {
                ++misses;
            }
        }
        if (GetStopCounter() != 0)
            break;
    }
    ts.system = nullptr;
    ts.workerIndex = 0;
    m_exitEvent.Signal();
}

void JobWorker::Push(Job* job, u32 flags) {
    JobSystem* system = m_system;
    if (flags & Job::kRunNow) {
        // Counted here because Finish lowers the count for this job too, though it never enters a
        // queue.
        __atomic_add_fetch(&system->m_pendingJobs, 1, __ATOMIC_ACQ_REL);
        job->AttachToCurrent(flags);
        // Run through the caller's own slot: threads that are not workers serialise on
        // worker 0's mutex.
        system->m_workers[system->GetCurrentWorkerIndex()]->Execute(job);
        return;
    }
    i32 workers = __atomic_load_n(&system->m_workerCount, __ATOMIC_ACQUIRE);
    // Long jobs run on slots 2 and up, worker-only jobs on slots 1 and up. With two workers a long
    // job becomes worker-only, and with one it becomes ordinary, as otherwise no thread would take
    // it.
    if ((flags & Job::kLong) && workers < 3)
        flags = (flags & ~Job::kLong) | Job::kWorkerOnly;
    if ((flags & Job::kWorkerOnly) && workers < 2)
        flags &= ~Job::kWorkerOnly;
    // Both counts rise before the job is visible: PopLocal skips a worker whose count is 0, and
    // another thread could finish the job before a later increment.
    AtomicIncrement(&m_queued);
    __atomic_add_fetch(&system->m_pendingJobs, 1, __ATOMIC_ACQ_REL);
    job->AttachToCurrent(flags);
    i32 queue = (flags & Job::kLong) ? 2 : (flags & Job::kWorkerOnly) ? 1 : 0;
    // The queue's own reference, given back by the thread that runs the job.
    job->AddRef();
    SpinMutexLock lock(&m_locks[queue]);
    // Jobs with a parent go first, the newest ahead, so that started trees are completed before
    // new roots, which queue in order of arrival.
    if (job->m_parent)
        m_queues[queue].PushHead(job);
    else
        m_queues[queue].PushTail(job);
}

Job* JobWorker::TryPopQueue(i32 queue, Job* ancestor, bool* busy) {
    // A lock held by another thread is not waited for; busy tells the caller that the queue may
    // still hold a job.
    if (!m_locks[queue].TryLock()) {
        *busy = true;
        return nullptr;
    }
    *busy = false;
    Job* job = m_queues[queue].Take(ancestor);
    m_locks[queue].Unlock();
    if (job)
        AtomicDecrement(&m_queued);
    return job;
}

Job* JobWorker::PopLocal(Job* ancestor, bool* busy) {
    // A cheap test that spares searching threads the locks of an empty worker.
    if (__atomic_load_n(&m_queued, __ATOMIC_ACQUIRE) == 0)
        return nullptr;
    JobThreadState& ts = t_jobs;
    // The slot of the calling thread, not of this worker: a thief may take only those kinds of job
    // that its own slot may run.
    i32 t = m_system->GetCurrentWorkerIndex();
    // Swaps which of queues 0 and 1 is tried first on each call, so that a steady flow into one
    // does not starve the other.
    ts.alternation ^= 1;
    Job* job;
    if (ts.alternation) {
        if (t >= 1 && (job = TryPopQueue(1, ancestor, busy)))
            return job;
        if ((job = TryPopQueue(0, ancestor, busy)))
            return job;
    } else {
        if ((job = TryPopQueue(0, ancestor, busy)))
            return job;
        if (t >= 1 && (job = TryPopQueue(1, ancestor, busy)))
            return job;
    }
    // A thread helping out during a wait takes a long job only when it is already inside one;
    // otherwise a short wait could last as long as the long job.
    if (t >= 2 && (!ts.helping || ts.longJob) && (job = TryPopQueue(2, ancestor, busy)))
        return job;
    return nullptr;
}

Job* JobWorker::FindJob(Job* ancestor, bool* busy) {
    *busy = false;
    Job* job = PopLocal(ancestor, busy);
    if (job)
        return job;
    JobSystem* system = m_system;
    i32 workers = __atomic_load_n(&system->m_workerCount, __ATOMIC_ACQUIRE);
    if (workers < 2)
        return nullptr;
    JobThreadState& ts = t_jobs;
    // The state belongs to the thread. Seeds from neighbouring slots differ in few bits, so 64
    // rounds mix them before first use.
    if (!ts.seeded) {
        ts.rngA = u64(m_index);
        ts.rngB = u64(m_index);
        for (i32 i = 0; i < 64; ++i)
            NextRandom(ts);
        ts.seeded = 1;
    }
    i32 order[kMaxShuffle];
    i32 n = 0;
    for (i32 i = 0; i < workers && n < kMaxShuffle; ++i) {
        if (i != m_index)
            order[n++] = i;
    }
    RandomBits random;
    // A Fisher-Yates shuffle: j is drawn from 0 to i inclusive. Thieves going round in different
    // orders seldom meet at the same locks.
    for (i32 i = n - 1; i >= 1; --i) {
        i32 j = i32(random.Below(ts, u32(i + 1)));
        i32 t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    for (i32 i = 0; i < n; ++i) {
        job = system->m_workers[order[i]]->PopLocal(ancestor, busy);
        if (job)
            return job;
    }
    return nullptr;
}

// Slot 0's mutex belongs to the system, so that JobSlotHold can lock it without a worker object.
Mutex* JobWorker::SlotMutex() { return m_index == 0 ? &m_system->m_slotZeroMutex : &m_mutex; }

void JobWorker::Execute(Job* job) {
    JobThreadState& ts = t_jobs;
    JobSystem* system = m_system;
    bool own = ts.system == system && ts.workerIndex >= 1;
    Mutex* mutex = SlotMutex();
    Mutex* heldBefore = ts.heldMutex;
    bool locked = false;
    // Worker threads own their slot. Other threads share one, and a nested run on a thread already
    // holding the mutex must not lock it again.
    if (!own && heldBefore != mutex) {
        mutex->Lock();
        ts.heldMutex = mutex;
        locked = true;
    }
    job->m_worker = own ? ts.workerIndex : 0;
    __atomic_store_n(&job->m_running, 1u, __ATOMIC_RELEASE);
    // Counts the run itself, so children that end while the work is still going cannot finish the
    // job.
    job->AddPending();
    Job* previous = ts.currentJob;
    ts.currentJob = job;
    u8 longBefore = ts.longJob;
    u8 isLong = (job->m_flags & Job::kLong) ? 1 : 0;
    // A long job started directly from within another long one does not count its thread twice in
    // m_longJobs.
    bool raised = isLong && !longBefore;
    ts.longJob = isLong;
    if (raised)
        __atomic_add_fetch(&system->m_longJobs, 1, __ATOMIC_ACQ_REL);
    job->m_work.Invoke(job);
    if (raised)
        __atomic_sub_fetch(&system->m_longJobs, 1, __ATOMIC_ACQ_REL);
    ts.longJob = longBefore;
    // Jobs added by the completion are not children of the finishing job.
    ts.currentJob = nullptr;
    // Drops the count of the run. With children outstanding the job finishes later, on the thread
    // that ends the last of them.
    job->Finish();
    ts.currentJob = previous;
    if (locked) {
        ts.heldMutex = heldBefore;
        mutex->Unlock();
    }
}

bool JobWorker::RunOne(Job* ancestor) {
    JobThreadState& ts = t_jobs;
    bool own = ts.system == m_system && ts.workerIndex >= 1;
    // A thread that is not a worker takes the slot's mutex before it takes a job: a job
    // taken and then held up behind another thread's long run could be the one that
    // thread waits for.
    Mutex* mutex = SlotMutex();
    Mutex* heldBefore = ts.heldMutex;
    bool locked = false;
    if (!own && heldBefore != mutex) {
        // Gives up instead of blocking, so that a waiting caller can check again whether its job
        // has finished.
        if (!mutex->TryLock())
            return false;
        ts.heldMutex = mutex;
        locked = true;
    }
    u8 helpingBefore = ts.helping;
    // Covers only the search; the previous value comes back before the job runs, so an outer
    // search or run is not disturbed.
    ts.helping = 1;
    bool busy = false;
    Job* job = FindJob(ancestor, &busy);
    ts.helping = helpingBefore;
    if (job) {
        Execute(job);
        job->Release();
    }
    if (locked) {
        ts.heldMutex = heldBefore;
        mutex->Unlock();
    }
    return job != nullptr;
}

// ---------------------------------------------------------------------------------------
// JobSystem

JobSystem::~JobSystem() {
    MutexLock lock(&m_startMutex);
    // Pending jobs are completed first, as in Stop.
    StopLocked();
    m_workers.Clear();
}

void JobSystem::CreateGlobal() {
    if (!s_global)
        s_global = new JobSystem();
}

void JobSystem::DestroyGlobal() {
    delete s_global;
    s_global = nullptr;
}

JobSystem* JobSystem::Global() { return s_global; }

bool JobSystem::Start(u32 count) {
    MutexLock lock(&m_startMutex);
    return StartLocked(count);
}

bool JobSystem::StartLocked(u32 count) {
    // Zero asks for one slot per logical core, at least 2 so that there is a worker thread beside
    // slot 0. Eight cores give slot 0 and seven threads.
    if (count == 0) {
        count = Thread::GetLogicalCoreCount();
        if (count < 3)
            count = 2;
    }
    if (count < 1)
        count = 1;
    if (i32(count) == __atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE))
        return true;
    // Another count means a full restart: pending jobs are run to the end and the threads joined
    // before new ones are made.
    StopLocked();
    __atomic_store_n(&m_pendingJobs, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&m_wakeCounter, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&m_placementCounter, 0u, __ATOMIC_RELEASE);
    // Room for all up front: worker threads read the array, it must never move.
    m_workers.Reserve(i32(count));
    // Gets no thread of its own; it holds queues and serves the callers that are not workers.
    m_workers.PushBack(new JobWorker(this, 0));
    bool all = true;
    for (u32 i = 1; i < count; ++i) {
        // Indices stay dense when a thread cannot be created: the next one takes its slot.
        i32 index = m_workers.Count();
        JobWorker* worker = new JobWorker(this, index);
        worker->SetName(String::FromFormat("job thread %d", index));
        if (!worker->Start()) {
            all = false;
            delete worker;
            continue;
        }
        worker->m_startedEvent.Wait(-1);
        if (m_priority != 0)
            worker->SetPriority(u32(m_priority));
        m_workers.PushBack(worker);
    }
    // Published last with release order, so a thread that reads a count above 0 finds that many
    // workers in the array.
    __atomic_store_n(&m_workerCount, m_workers.Count(), __ATOMIC_RELEASE);
    // False still leaves the system running, with the threads that could be created.
    return all;
}

void JobSystem::Stop() {
    MutexLock lock(&m_startMutex);
    StopLocked();
}

void JobSystem::StopLocked() {
    i32 workers = __atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE);
    if (workers == 0)
        return;
    for (;;) {
        WaitAll();
        // Close the gate and wait for its holders to leave. A job that became pending
        // meanwhile (added by a thread that got in first) may add more and must run: the
        // gate opens again for it.
        __atomic_or_fetch(&m_gate, kGateClosed, __ATOMIC_SEQ_CST);
        bool idle = true;
        while ((__atomic_load_n(&m_gate, __ATOMIC_SEQ_CST) & ~kGateClosed) != 0) {
            // A gate holder may be running a job that adds others, and those calls wait at the
            // closed gate. Waiting on for that holder would block both, so a pending job ends the
            // wait.
            if (__atomic_load_n(&m_pendingJobs, __ATOMIC_SEQ_CST) > 0) {
                idle = false;
                break;
            }
            CpuPause();
        }
        if (idle && __atomic_load_n(&m_pendingJobs, __ATOMIC_SEQ_CST) == 0)
            break;
        __atomic_and_fetch(&m_gate, ~kGateClosed, __ATOMIC_SEQ_CST);
    }
    // The stop counter is raised before the signal, as a woken worker checks it first.
    for (i32 i = 1; i < workers; ++i) {
        JobWorker* worker = m_workers[i];
        worker->RaiseStopCounter();
        worker->m_wakeEvent.Signal();
        worker->m_exitEvent.Wait(-1);
    }
    for (i32 i = 0; i < workers; ++i)
        m_workers[i]->JoinAndDelete();
    m_workers.Resize(0);
    // Zero before the gate opens, so that a thread let in starts the system again and does not
    // reach for deleted workers.
    __atomic_store_n(&m_workerCount, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&m_longJobs, 0, __ATOMIC_RELEASE);
    __atomic_and_fetch(&m_gate, ~kGateClosed, __ATOMIC_SEQ_CST);
}

void JobSystem::EnterGate() {
    for (;;) {
        // The gate word holds the number of threads inside and the closed bit. Entering counts
        // first and looks afterwards, so StopLocked either sees this thread or is seen by it; a
        // count made too late is taken back.
        if (!(__atomic_add_fetch(&m_gate, 1u, __ATOMIC_SEQ_CST) & kGateClosed))
            return;
        __atomic_sub_fetch(&m_gate, 1u, __ATOMIC_SEQ_CST);
        while (__atomic_load_n(&m_gate, __ATOMIC_SEQ_CST) & kGateClosed)
            CpuPause();
    }
}

void JobSystem::EnterStarted() {
    for (;;) {
        EnterGate();
        if (__atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE) != 0)
            return;
        // Left before the start mutex is locked: a thread stopping the system holds that mutex
        // while it waits for the gate to empty.
        LeaveGate();
        MutexLock lock(&m_startMutex);
        // Tested again under the mutex, as another thread may have started the system meanwhile.
        // The loop then enters anew, since a stop could follow at once.
        if (__atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE) == 0)
            StartLocked(0);
    }
}

u32 JobSystem::BindJob(Job* job) {
    if (TS_UNLIKELY(__atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE) == 0)) {
        MutexLock lock(&m_startMutex);
        if (__atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE) == 0)
            StartLocked(0);
    }
    return Bind(job);
}

u32 JobSystem::Bind(Job* job) {
    (void)__atomic_exchange_n(&job->m_system, this, __ATOMIC_ACQ_REL);
    __atomic_store_n(&job->m_running, 0u, __ATOMIC_RELEASE);
    job->m_worker = -1;
    // Returns whether the job had been finished before, and makes it count as unfinished from now
    // on.
    return __atomic_exchange_n(&job->m_finished, 0u, __ATOMIC_ACQ_REL);
}

void JobSystem::Add(Job* job, u32 flags) {
    PROFILE_SCOPE(9, "JobSystem::Add");
    // With kWait the job is read after it finished: keep it alive for that.
    bool wait = (flags & Job::kWait) != 0;
    if (wait)
        job->AddRef();
    {
        // Held from binding to waking, so that the workers cannot be deleted in between. It is
        // released before the wait below, which enters the gate itself for each job it runs.
        JobGateHold gate(this, true);
        Bind(job);
        i32 workers = __atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE);
        // Workers take turns; the count is not 0 here, because EnterStarted has made sure of that.
        JobWorker* target = m_workers[i32(AtomicIncrement(&m_placementCounter) % u32(workers))];
        target->Push(job, flags);
        if (!(flags & Job::kNoWake))
            WakeUpWorkersHeld(1, (flags & Job::kLong) != 0);
    }
    if (wait) {
        WaitForJob(job);
        job->Release();
    }
}

void JobSystem::AfterPush(Job* job, u32 flags) {
    if (!(flags & Job::kNoWake))
        WakeUpWorkers(1, (flags & Job::kLong) != 0);
    if (flags & Job::kWait)
        WaitForJob(job);
}

void JobSystem::WaitForJob(Job* job) {
    PROFILE_SCOPE(1, "Wait for job");
    Job* current = t_jobs.currentJob;
    // Inside a job only its descendants are run, so unrelated work does not pile up on the stack.
    // A job outside that tree has to be run by another thread. Outside a job, the awaited job and
    // its descendants are taken.
    Job* root = current ? current : job;
    while (!job->IsFinished()) {
        if (!RunOneOf(root))
            CpuPause();
    }
}

void JobSystem::WaitAll() {
    // A running job is itself counted as pending, so a call from inside a job would never see
    // zero.
    while (__atomic_load_n(&m_pendingJobs, __ATOMIC_ACQUIRE) > 0) {
        if (!RunOne())
            CpuPause();
    }
}

// Outside a job the ancestor is null and any job will do.
bool JobSystem::RunOne() { return RunOneOf(t_jobs.currentJob); }

bool JobSystem::RunOneOf(Job* ancestor) {
    JobGateHold gate(this, false);
    if (__atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE) == 0)
        return false;
    return m_workers[GetCurrentWorkerIndex()]->RunOne(ancestor);
}

void JobSystem::WakeUpWorkers(i32 n, bool longJob) {
    JobGateHold gate(this, false);
    WakeUpWorkersHeld(n, longJob);
}

void JobSystem::WakeUpWorkersHeld(i32 n, bool longJob) {
    i32 workers = __atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE);
    if (workers < 2)
        return;
    PROFILE_SCOPE(9, n < 2 ? "WakeUpWorker" : "WakeUpWorkers");
    // At most one wake for each worker thread; slot 0 has none to wake.
    i32 k = n < workers - 1 ? n : workers - 1;
    if (k < 1)
        return;
    // Slot 1 never takes from the long queue, so waking it for a long job would be useless.
    i32 start = longJob && workers >= 3 ? 2 : 1;
    bool searchFailed = false;
    for (i32 i = 0; i < k; ++i) {
        i32 candidate = start + i32(AtomicIncrement(&m_wakeCounter) % u32(workers - start));
        JobWorker* worker = m_workers[candidate];
        bool claimed = false;
        // When the worker whose turn it is looks busy, an idle one is sought. The exchange lets
        // only one waker claim it, and after one failed search the rest of this call does not
        // search again.
        if (!searchFailed && __atomic_load_n(&worker->m_idle, __ATOMIC_ACQUIRE) == 0) {
            for (i32 w = start; w < workers; ++w) {
                u32 idle = 1;
                if (__atomic_compare_exchange_n(&m_workers[w]->m_idle, &idle, 0u, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_ACQUIRE)) {
                    worker = m_workers[w];
                    claimed = true;
                    break;
                }
            }
            if (!claimed)
                searchFailed = true;
        }
        if (!claimed) {
            // With 4 workers and 2 long jobs running, slots 2 and 3 are likely taken, so slot 1 is
            // woken for the short job.
            if (!longJob && __atomic_load_n(&m_longJobs, __ATOMIC_ACQUIRE) >= workers - 2)
                worker = m_workers[1];
            __atomic_store_n(&worker->m_idle, 0u, __ATOMIC_RELEASE);
        }
        worker->m_wakeEvent.Signal();
    }
}

u32 JobSystem::GetWorkerCount() const {
    i32 workers = __atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE);
    // Slot 0 is included. Before a start this is the core count, which Start(0) may raise.
    return workers > 0 ? u32(workers) : Thread::GetLogicalCoreCount();
}

i32 JobSystem::GetCurrentWorkerIndex() const {
    const JobThreadState& ts = t_jobs;
    // Workers of another system count as outside threads here and get slot 0.
    return ts.system == this ? ts.workerIndex : 0;
}

void JobSystem::SetThreadPriority(u32 priority) {
    MutexLock lock(&m_startMutex);
    // Remembered for threads created by a later start; 0 leaves them at their default.
    m_priority = i32(priority);
    i32 workers = __atomic_load_n(&m_workerCount, __ATOMIC_ACQUIRE);
    for (i32 i = 0; i < workers; ++i)
        m_workers[i]->SetPriority(priority);
}

// ---------------------------------------------------------------------------------------
// JobSlotHold

JobSlotHold::JobSlotHold(JobSystem* system) {
    JobThreadState& ts = t_jobs;
    if (ts.system == system && ts.workerIndex >= 1) {
        m_index = ts.workerIndex;
        return;
    }
    Mutex* mutex = &system->m_slotZeroMutex;
    // An outer hold, or a job running on slot 0, already has the mutex on this thread and will
    // unlock it.
    if (ts.heldMutex == mutex)
        return;
    mutex->Lock();
    m_heldBefore = ts.heldMutex;
    ts.heldMutex = mutex;
    m_locked = mutex;
}

JobSlotHold::~JobSlotHold() {
    if (m_locked) {
        // Puts back what was held before, so holds must end in the reverse of the order they
        // began.
        t_jobs.heldMutex = m_heldBefore;
        m_locked->Unlock();
    }
}
