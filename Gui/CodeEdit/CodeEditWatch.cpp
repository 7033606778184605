/*
 * Reports when the watched file changes or goes missing. StartWatching queues a job that records
 * the file's modification time; UpdateWatch queues a check each time the interval has passed, and
 * that job compares the current time with the recorded one. The result waits in m_watchState, 1
 * for a different time and 2 for a file that is missing or whose time cannot be read, until
 * UpdateWatch hands it to OnFileChanged.
 */
#include "Core/JobSystem.h"
#include "Core/Thread.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "IO/File.h"
#include "IO/FileSystem.h"

// File watching. The start and check jobs run on job-system workers and touch only the
// path and time (under m_watchMutex), the interval (the start job may zero it), the state
// and their counters; the GUI thread reads the state with an atomic exchange. Everything
// that changes the path, and the destructor, waits until no job runs.

namespace {

u32 Load(const u32* v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }

void Queue(JobSystem* jobs, CodeEdit* self, void (*work)(CodeEdit*), u32 flags) {
    if (!jobs)
        jobs = JobSystem::Global();
    if (!jobs) {
        work(self);
        return;
    }
    Job* job = Job::Alloc();
    job->SetWork([self, work](Job*) { work(self); });
    jobs->Add(job, flags);
}

}  // namespace

// Must not be called with m_watchMutex held, which the jobs need to finish, nor from a job, which
// would wait for its own counter.
void CodeEdit::WaitForFileJobs() {
    while (Load(&m_startJobs) != 0 || Load(&m_checkJobs) != 0)
        Thread::Sleep(1);
}

void CodeEdit::SetWatchedPath(const String& path) {
    WaitForFileJobs();
    __atomic_store_n(&m_watchState, 0u, __ATOMIC_RELEASE);
    MutexLock lock(&m_watchMutex);
    m_watchedPath = path;
}

String CodeEdit::GetWatchedPath() {
    MutexLock lock(&m_watchMutex);
    return m_watchedPath;
}

bool CodeEdit::StartWatching(f32 interval) {
    m_checkTimer = 0.0f;
    WaitForFileJobs();
    bool empty;
    {
        MutexLock lock(&m_watchMutex);
        empty = m_watchedPath.IsEmpty();
    }
    f32 value = empty ? 0.0f : interval;
    // Stored before the job is queued, because StartJob may set it to zero and a later store would
    // undo that.
    __atomic_store(&m_checkInterval, &value, __ATOMIC_RELEASE);
    if (empty)
        return false;
    __atomic_add_fetch(&m_startJobs, 1u, __ATOMIC_ACQ_REL);
    Queue(m_jobs, this, &CodeEdit::StartJob, Job::kWorkerOnly);
    return true;
}

void CodeEdit::CheckFile() {
    if (Load(&m_startJobs) != 0 || Load(&m_checkJobs) != 0)
        return;
    __atomic_add_fetch(&m_checkJobs, 1u, __ATOMIC_ACQ_REL);
    Queue(m_jobs, this, &CodeEdit::CheckJob, 0);
}

void CodeEdit::StartJob(CodeEdit* self) {
    {
        MutexLock lock(&self->m_watchMutex);
        i64 time = 0;
        if (FileSystem::Exists(self->m_watchedPath) && File::GetModifiedTime(self->m_watchedPath, &time)) {
            self->m_lastModified = time;
        } else {
            f32 zero = 0.0f;
            __atomic_store(&self->m_checkInterval, &zero, __ATOMIC_RELEASE);
        }
    }
    // Comes last and after the lock is released: at 0 a waiting destructor may go on, so self must
    // not be used afterwards.
    __atomic_sub_fetch(&self->m_startJobs, 1u, __ATOMIC_ACQ_REL);
}

void CodeEdit::CheckJob(CodeEdit* self) {
    {
        MutexLock lock(&self->m_watchMutex);
        i64 time = 0;
        u32 state = 2;
        if (FileSystem::Exists(self->m_watchedPath) && File::GetModifiedTime(self->m_watchedPath, &time))
            state = time == self->m_lastModified ? 0 : 1;
        // An unchanged file stores nothing, so a report not yet taken by UpdateWatch is not
        // erased.
        if (state != 0)
            __atomic_exchange_n(&self->m_watchState, state, __ATOMIC_ACQ_REL);
    }
    __atomic_sub_fetch(&self->m_checkJobs, 1u, __ATOMIC_ACQ_REL);
}

void CodeEdit::UpdateWatch(f32 dt) {
    if (Load(&m_watchState) != 0) {
        // Reading and clearing in one step keeps a state stored by a worker in between from being
        // lost.
        u32 old = __atomic_exchange_n(&m_watchState, 0u, __ATOMIC_ACQ_REL);
        if (old != 0 && OnFileChanged)
            OnFileChanged(this, old > 1);
    }
    f32 interval = GetCheckInterval();
    if (interval != 0.0f && m_watchEnabled) {
        // While hidden, an interval of 2 seconds takes 4 to pass.
        m_checkTimer += dt * (IsVisible() ? 1.0f : 0.5f);
        if (m_checkTimer >= interval) {
            m_checkTimer = 0.0f;
            CheckFile();
        }
    }
}
