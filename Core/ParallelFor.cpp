/*
 * Runs indexed loops on the job system by letting runner jobs claim batches from one shared
 * counter. A loop of one batch runs inline; otherwise a master job is cloned from a template, and
 * its work is Spawn, which queues runners that point back at the master's loop state. Runners
 * claim and call until the counter passes the count, while WaitForLoop helps with the same
 * runners. m_active tracks runners that may still be in a callback, and m_liveLoops holds up the
 * destructor until spawned masters have completed.
 */
#include "Core/ParallelFor.h"

#include "Core/StaticInit.h"

#include <stdint.h>

#include "Core/Profiler.h"

namespace {
ParallelFor* s_global = nullptr;

TS_FORCEINLINE i32 Min(i32 a, i32 b) { return a < b ? a : b; }
}  // namespace

TS_DEFINE_POOL_AT(ParallelForMasterJobWrapper, "ParallelForMasterJobWrapper", 256, StaticInit::kParallelForPool)

Job* ParallelForMasterJobWrapper::Clone() const {
    // The user value is not copied: the constructor has pointed it at the new wrapper, and the
    // template's value would send runners to the template's counter.
    ParallelForMasterJobWrapper* job = new ParallelForMasterJobWrapper();
    job->SetWork(GetWork());
    job->SetCompletion(GetCompletion());
    job->SetUserIndex(GetUserIndex());
    return job;
}

ParallelFor::ParallelFor(JobSystem* system) : m_system(system) {}

ParallelFor::~ParallelFor() {
    // Spawn adds to this count and LoopDone takes from it. This thread runs queued jobs meanwhile,
    // since the runners it waits for may still be in the queue.
    while (__atomic_load_n(&m_liveLoops, __ATOMIC_ACQUIRE) != 0) {
        if (!m_system->RunOne())
            CpuPause();
    }
    for (Job* job : {m_batchMaster, m_batchRunner, m_rangeMaster, m_rangeRunner}) {
        if (job)
            job->Release();
    }
}

void ParallelFor::CreateGlobal() {
    if (!s_global)
        s_global = new ParallelFor(JobSystem::Global());
}

void ParallelFor::DestroyGlobal() {
    // The destructor may run jobs, and s_global still points at the object until it returns.
    delete s_global;
    s_global = nullptr;
}

ParallelFor* ParallelFor::Global() { return s_global; }

void ParallelFor::EnsureTemplates() {
    if (TS_LIKELY(__atomic_load_n(&m_templatesReady, __ATOMIC_ACQUIRE)))
        return;
    SpinMutexLock lock(&m_templateLock);
    if (m_templatesReady)
        return;
    auto makeMaster = [this](void (ParallelFor::*spawn)(Job*)) {
        Job* job = new ParallelForMasterJobWrapper();
        job->SetWork(Job::Callback(this, spawn));
        job->SetCompletion(Job::Callback(this, &ParallelFor::LoopDone));
        job->AddRef();
        return job;
    };
    auto makeRunner = [this](void (ParallelFor::*run)(Job*)) {
        Job* job = Job::Alloc();
        job->SetWork(Job::Callback(this, run));
        job->AddRef();
        return job;
    };
    m_batchMaster = makeMaster(&ParallelFor::SpawnBatches);
    m_batchRunner = makeRunner(&ParallelFor::RunBatchRunner);
    m_rangeMaster = makeMaster(&ParallelFor::SpawnRanges);
    m_rangeRunner = makeRunner(&ParallelFor::RunRangeRunner);
    // Stored last with release order, so a thread that passes the first check without the lock
    // sees all four pointers.
    __atomic_store_n(&m_templatesReady, 1u, __ATOMIC_RELEASE);
}

i32 ParallelFor::GetBatchSize(i32 count, i32 minimum) const {
    if (count < 2)
        return 1;
    i64 workers = i64(m_system->GetWorkerCount());
    i64 divisor = 2 * workers > 1 ? 2 * workers : 1;
    // Rounds up, in 64 bits so the sum cannot overflow: 100 indices on 4 workers give (100 + 7) /
    // 8 = 13. A minimum of 20 would raise that to 20.
    i64 q = (i64(count) + divisor - 1) / divisor;
    if (minimum >= 1 && minimum > q)
        q = minimum;
    return i32(q < count ? q : count);
}

// A batch of 0 passes on a minimum of 0, which GetBatchSize ignores; -8 passes on 8.
i32 ParallelFor::ResolveBatch(i32 count, i32 batch) const {
    if (batch >= 1)
        return batch;
    // -batch would overflow for the smallest i32; any minimum that large covers everything.
    return GetBatchSize(count, batch == INT32_MIN ? INT32_MAX : -batch);
}

ParallelForMasterJobWrapper* ParallelFor::MakeMaster(Job* masterTemplate, i32 count, i32 batch) {
    ParallelForMasterJobWrapper* master = static_cast<ParallelForMasterJobWrapper*>(masterTemplate->Clone());
    // This reference belongs to the caller and keeps the loop state readable after the job has
    // finished; WaitForLoop gives it back.
    master->AddRef();
    master->m_count = count;
    master->m_batch = batch;
    // A claim adds the batch and uses the result, so the first claim yields 0. With count 10 and
    // batch 4 the claims are 0, 4, 8 and then 12, which ends a runner.
    master->m_next = -i64(batch);
    master->m_active = 0;
    master->m_owner = m_system->GetCurrentWorkerIndex();
    master->m_wake = 1;
    return master;
}

Job* ParallelFor::PrepareBatches(const BatchCallback& callback, i32 count, i32 batch) {
    if (count <= 0)
        return nullptr;
    batch = ResolveBatch(count, batch);
    // One batch covers the loop, so the callback has finished when null is returned. The slot
    // supplies the worker index and is held throughout the call.
    if (batch >= count) {
        JobSlotHold slot(m_system);
        callback.Invoke(0, slot.Index());
        return nullptr;
    }
    EnsureTemplates();
    ParallelForMasterJobWrapper* master = MakeMaster(m_batchMaster, count, batch);
    master->m_batchCallback = callback;
    return master;
}

Job* ParallelFor::PrepareRanges(const RangeCallback& callback, i32 count, i32 batch) {
    if (count <= 0)
        return nullptr;
    batch = ResolveBatch(count, batch);
    if (batch >= count) {
        JobSlotHold slot(m_system);
        callback.Invoke(0, count, slot.Index());
        return nullptr;
    }
    EnsureTemplates();
    ParallelForMasterJobWrapper* master = MakeMaster(m_rangeMaster, count, batch);
    master->m_rangeCallback = callback;
    return master;
}

void ParallelFor::WaitForLoop(ParallelForMasterJobWrapper* master) {
    // The master spawns runners without waking anyone; the runners wake workers as far
    // as there is work left, and this thread runs (or steals) runners of this loop, and
    // nothing else, until all batches are claimed and done.
    m_system->Add(master, Job::kRunNow | Job::kNoWake);
    {
        PROFILE_SCOPE(1, "Wait for job");
        // m_next must be read before m_active. Runners raise m_active before they claim, so once
        // the counter is past the end, a batch still running shows up in m_active.
        while (__atomic_load_n(&master->m_next, __ATOMIC_SEQ_CST) < master->m_count ||
               __atomic_load_n(&master->m_active, __ATOMIC_SEQ_CST) > 0) {
            if (!m_system->RunOneOf(master))
                CpuPause();
        }
    }
    master->Release();
}

void ParallelFor::RunBatches(const BatchCallback& callback, i32 count, i32 batch) {
    Job* master = PrepareBatches(callback, count, batch);
    if (master)
        WaitForLoop(static_cast<ParallelForMasterJobWrapper*>(master));
}

void ParallelFor::RunRanges(const RangeCallback& callback, i32 count, i32 batch) {
    Job* master = PrepareRanges(callback, count, batch);
    if (master)
        WaitForLoop(static_cast<ParallelForMasterJobWrapper*>(master));
}

void ParallelFor::RunBatchesGlobal(const BatchCallback& callback, i32 count, i32 batch) {
    s_global->RunBatches(callback, count, batch);
}

void ParallelFor::RunRangesGlobal(const RangeCallback& callback, i32 count, i32 batch) {
    s_global->RunRanges(callback, count, batch);
}

void ParallelFor::SpawnBatches(Job* master) { Spawn(master, m_batchRunner); }

void ParallelFor::SpawnRanges(Job* master) { Spawn(master, m_rangeRunner); }

void ParallelFor::LoopDone(Job*) { __atomic_sub_fetch(&m_liveLoops, 1u, __ATOMIC_ACQ_REL); }

void ParallelFor::Spawn(Job* master, Job* runnerTemplate) {
    ParallelForMasterJobWrapper* loop = ParallelForMasterJobWrapper::FromUserValue(master->GetUserValue());
    __atomic_add_fetch(&m_liveLoops, 1u, __ATOMIC_ACQ_REL);
    i64 workers = i64(m_system->GetWorkerCount());
    // Queues one runner per batch up to the worker count: 100 indices in batches of 30 start at 0,
    // 30, 60 and 90, so 4 runners on 8 workers.
    for (i64 j = 1; j <= workers && (j - 1) * loop->m_batch < loop->m_count; ++j) {
        Job* runner = runnerTemplate->Clone();
        runner->SetUserValue(master->GetUserValue());
        m_system->Add(runner, Job::kNoWake);
    }
}

// One runner: claims batches until none is left. On its first pass it may clone itself
// (one more runner, one more worker woken); the first runner to run on a worker other than
// the loop owner's wakes as many workers as there are batches left for.
void ParallelFor::RunBatchRunner(Job* runner) {
    ParallelForMasterJobWrapper* loop = ParallelForMasterJobWrapper::FromUserValue(runner->GetUserValue());
    const i32 count = loop->m_count;
    const i32 batch = loop->m_batch;
    const i32 workers = i32(m_system->GetWorkerCount());
    const i32 worker = runner->GetWorker();
    // Raised before the first claim; the other way round, WaitForLoop could see the counter past
    // the end and no active runner while the last batch is still to run.
    __atomic_add_fetch(&loop->m_active, 1, __ATOMIC_SEQ_CST);
    i64 first = __atomic_add_fetch(&loop->m_next, i64(batch), __ATOMIC_SEQ_CST);
    bool considered = false;
    while (first < count) {
        i32 active = __atomic_load_n(&loop->m_active, __ATOMIC_SEQ_CST);
        i32 want = Min(i32((count - first) / batch), workers);
        bool claimed = false;
        if (worker != loop->m_owner) {
            u32 one = 1;
            // One runner per loop can change m_wake from 1 to 0, so this wake-up happens at most
            // once.
            if (__atomic_compare_exchange_n(&loop->m_wake, &one, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                m_system->WakeUpWorkers(want - active, (runner->GetFlags() & Job::kLong) != 0);
                claimed = true;
            }
        }
        // The runner that did the wake-up skips this pass with considered still false, so it may
        // add its clone on a later one.
        if (!considered && !claimed) {
            considered = true;
            if (active < workers && want >= active)
                m_system->Add(runner->Clone(), Job::kSibling);
        }
        loop->m_batchCallback.Invoke(i32(first), worker);
        first = __atomic_add_fetch(&loop->m_next, i64(batch), __ATOMIC_SEQ_CST);
    }
    // Lowered after the last callback returns, so a waiter that reads 0 also sees what the
    // callbacks wrote.
    __atomic_sub_fetch(&loop->m_active, 1, __ATOMIC_SEQ_CST);
}

// Claims in the same way as RunBatchRunner, but the runner that did the wake-up may also add a
// clone in the same pass.
void ParallelFor::RunRangeRunner(Job* runner) {
    ParallelForMasterJobWrapper* loop = ParallelForMasterJobWrapper::FromUserValue(runner->GetUserValue());
    const i32 count = loop->m_count;
    const i32 batch = loop->m_batch;
    const i32 workers = i32(m_system->GetWorkerCount());
    const i32 worker = runner->GetWorker();
    __atomic_add_fetch(&loop->m_active, 1, __ATOMIC_SEQ_CST);
    i64 first = __atomic_add_fetch(&loop->m_next, i64(batch), __ATOMIC_SEQ_CST);
    bool considered = false;
    while (first < count) {
        i32 active = __atomic_load_n(&loop->m_active, __ATOMIC_SEQ_CST);
        i32 want = Min(i32((count - first) / batch), workers);
        if (worker != loop->m_owner) {
            u32 one = 1;
            if (__atomic_compare_exchange_n(&loop->m_wake, &one, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                m_system->WakeUpWorkers(want - active, (runner->GetFlags() & Job::kLong) != 0);
        }
        if (!considered) {
            considered = true;
            if (active < workers && want >= active)
                m_system->Add(runner->Clone(), Job::kSibling);
        }
        // Computed in 64 bits, as the sum can pass the i32 limit; with count 10 and batch 4 the
        // last range is 8 to 10.
        i64 end = first + batch;
        loop->m_rangeCallback.Invoke(i32(first), i32(end < count ? end : count), worker);
        first = __atomic_add_fetch(&loop->m_next, i64(batch), __ATOMIC_SEQ_CST);
    }
    __atomic_sub_fetch(&loop->m_active, 1, __ATOMIC_SEQ_CST);
}
