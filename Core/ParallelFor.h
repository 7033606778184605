#pragma once

#include "Core/Delegate.h"
#include "Core/JobSystem.h"
#include "Core/Locks.h"
#include "Core/Pool.h"
#include "Core/Types.h"

// The master job of one parallel loop, from the "ParallelForMasterJobWrapper" pool. Its
// user value points at the loop state below, and every runner job of the loop copies that
// pointer; the master outlives its runners (they are its children), so late runners can
// still read the state.
class ParallelForMasterJobWrapper : public Job {
    TS_POOLED_REFCOUNTED(ParallelForMasterJobWrapper, 8)

public:
    using BatchCallback = Delegate<void(i32 first, i32 worker)>;
    using RangeCallback = Delegate<void(i32 begin, i32 end, i32 worker)>;

    ParallelForMasterJobWrapper() { SetUserValue(u64(reinterpret_cast<uintptr_t>(this))); }
    ~ParallelForMasterJobWrapper() override = default;

    // A fresh wrapper with copies of the delegates and the user index; its own loop state.
    Job* Clone() const override;

    static ParallelForMasterJobWrapper* FromUserValue(u64 value) {
        return reinterpret_cast<ParallelForMasterJobWrapper*>(uintptr_t(value));
    }

    // Loop state. Batches are claimed by one atomic add on the counter (the last claimed
    // first index; it starts at -batch); 64 bits so that claims past the end never wrap.
    i64 m_next = 0;
    i32 m_count = 0;
    i32 m_batch = 1;
    i32 m_owner = 0;
    BatchCallback m_batchCallback;
    RangeCallback m_rangeCallback;
    i32 m_active = 0;
    u32 m_wake = 1;
};

// Runs a callback over the indices 0 ... count-1 in batches on a JobSystem, the calling
// thread taking part. Batches go to whichever runner asks next; runners are spawned in a
// cascade that wakes workers only as far as there is work left. Callbacks run concurrently
// on several threads: they may share writable state only through the worker index, which
// names the worker slot running the batch (0 for the calling thread) and is below the
// system's worker count.
class ParallelFor {
public:
    using BatchCallback = ParallelForMasterJobWrapper::BatchCallback;
    using RangeCallback = ParallelForMasterJobWrapper::RangeCallback;

    explicit ParallelFor(JobSystem* system);
    // Runs the loops' leftover runners first: they call back into this object. The
    // system must outlive the object.
    ~ParallelFor();
    ParallelFor(const ParallelFor&) = delete;
    ParallelFor& operator=(const ParallelFor&) = delete;

    // The process-wide object on the global JobSystem (Core start-up and shut-down).
    static void CreateGlobal();
    static void DestroyGlobal();
    static ParallelFor* Global();

    // batch >= 1 is used as given; 0 is automatic; a negative batch is automatic with
    // -batch as a minimum. When one batch covers everything the callback runs inline.
    // callback(first, worker) handles first ... min(first + batch, count) - 1 itself.
    void RunBatches(const BatchCallback& callback, i32 count, i32 batch);
    // callback(begin, end, worker) with end = min(begin + batch, count).
    void RunRanges(const RangeCallback& callback, i32 count, i32 batch);
    // The master job, not added (the caller holds one reference, adds it and waits for
    // it), or null when the loop ran inline.
    Job* PrepareBatches(const BatchCallback& callback, i32 count, i32 batch);
    Job* PrepareRanges(const RangeCallback& callback, i32 count, i32 batch);

    // The same on the global object.
    static void RunBatchesGlobal(const BatchCallback& callback, i32 count, i32 batch);
    static void RunRangesGlobal(const RangeCallback& callback, i32 count, i32 batch);

    // 1 when count < 2; else ceil(count / (2 x workers)), raised to minimum when minimum
    // >= 1, capped at count.
    i32 GetBatchSize(i32 count, i32 minimum) const;
    // The batch size a loop uses for the given batch argument.
    i32 ResolveBatch(i32 count, i32 batch) const;

    JobSystem* GetSystem() const { return m_system; }

private:
    void EnsureTemplates();
    ParallelForMasterJobWrapper* MakeMaster(Job* masterTemplate, i32 count, i32 batch);
    void WaitForLoop(ParallelForMasterJobWrapper* master);

    void SpawnBatches(Job* master);
    void SpawnRanges(Job* master);
    void Spawn(Job* master, Job* runnerTemplate);
    void RunBatchRunner(Job* runner);
    void RunRangeRunner(Job* runner);
    void LoopDone(Job* master);

    JobSystem* m_system;
    Job* m_batchMaster = nullptr;
    Job* m_batchRunner = nullptr;
    Job* m_rangeMaster = nullptr;
    Job* m_rangeRunner = nullptr;
    SpinMutex m_templateLock;
    u32 m_templatesReady = 0;
    // Loops whose master has spawned runners and not finished: runners may outlive the
    // caller's wait (they find no batch left and return).
    u32 m_liveLoops = 0;
};
