/*
 * Compares a file's modification time with the one read at Start, doing the file access in jobs.
 * Start records the time, Tick accumulates seconds and calls Check, and CheckJob leaves its
 * finding in m_report until TakeReport swaps it out. The two job counters tie this together: they
 * are raised before queueing and lowered as a job's last act, so zero in both means no job still
 * uses the object.
 */
#include "IO/FileWatcher.h"

#include "Core/JobSystem.h"
#include "Core/Thread.h"
#include "IO/File.h"
#include "IO/FileSystem.h"

namespace {

u32 Load(const u32* v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }

}  // namespace

void FileWatcher::Queue(void (*work)(FileWatcher*), u32 flags) {
    JobSystem* jobs = m_jobs ? m_jobs : JobSystem::Global();
    if (!jobs) {
        work(this);
        return;
    }
    Job* job = Job::Alloc();
    FileWatcher* self = this;
    job->SetWork([self, work](Job*) { work(self); });
    jobs->Add(job, flags);
}

void FileWatcher::WaitForJobs() {
    while (Load(&m_startJobs) != 0 || Load(&m_checkJobs) != 0)
        Thread::Sleep(1);
}

void FileWatcher::SetPath(const String& path) {
    // Waiting comes first, or a check of the old path could store its report after the clearing
    // below.
    WaitForJobs();
    __atomic_store_n(&m_report, u32(kNone), __ATOMIC_RELEASE);
    MutexLock lock(&m_mutex);
    m_path = path;
}

String FileWatcher::GetPath() {
    MutexLock lock(&m_mutex);
    return m_path;
}

f32 FileWatcher::GetInterval() const {
    f32 v;
    __atomic_load(&m_interval, &v, __ATOMIC_ACQUIRE);
    return v;
}

bool FileWatcher::Start(f32 interval) {
    m_timer = 0.0f;
    WaitForJobs();
    bool empty;
    {
        MutexLock lock(&m_mutex);
        empty = m_path.IsEmpty();
    }
    f32 value = empty ? 0.0f : interval;
    __atomic_store(&m_interval, &value, __ATOMIC_RELEASE);
    if (empty)
        return false;
    // Counted before queueing because the job may run inline: the other order would wrap the
    // counter below zero and leave WaitForJobs looping.
    __atomic_add_fetch(&m_startJobs, 1u, __ATOMIC_ACQ_REL);
    Queue(&FileWatcher::StartJob, Job::kWorkerOnly);
    return true;
}

void FileWatcher::Check() {
    if (Load(&m_startJobs) != 0 || Load(&m_checkJobs) != 0)
        return;
    __atomic_add_fetch(&m_checkJobs, 1u, __ATOMIC_ACQ_REL);
    Queue(&FileWatcher::CheckJob, 0);
}

void FileWatcher::StartJob(FileWatcher* self) {
    {
        MutexLock lock(&self->m_mutex);
        i64 time = 0;
        if (FileSystem::Exists(self->m_path) && File::GetModifiedTime(self->m_path, &time)) {
            self->m_lastModified = time;
        } else {
            f32 zero = 0.0f;
            __atomic_store(&self->m_interval, &zero, __ATOMIC_RELEASE);
        }
    }
    // Lowered only after the lock is released, since a waiting destructor may destroy the mutex
    // once this reaches zero.
    __atomic_sub_fetch(&self->m_startJobs, 1u, __ATOMIC_ACQ_REL);
}

void FileWatcher::CheckJob(FileWatcher* self) {
    {
        MutexLock lock(&self->m_mutex);
        i64 time = 0;
        u32 report = kMissing;
        // m_lastModified is not updated here, so a changed file is reported again at each check
        // until Start runs anew.
        if (FileSystem::Exists(self->m_path) && File::GetModifiedTime(self->m_path, &time))
            report = time == self->m_lastModified ? kNone : kModified;
        // A clean result is not stored, so it cannot erase an earlier report still waiting to be
        // taken.
        if (report != kNone)
            __atomic_exchange_n(&self->m_report, report, __ATOMIC_ACQ_REL);
    }
    __atomic_sub_fetch(&self->m_checkJobs, 1u, __ATOMIC_ACQ_REL);
}

FileWatcher::Report FileWatcher::TakeReport() {
    if (Load(&m_report) == kNone)
        return kNone;
    return Report(__atomic_exchange_n(&m_report, u32(kNone), __ATOMIC_ACQ_REL));
}

f32 FileWatcher::GetNextCheckDelay() const {
    if (Load(&m_report) != kNone)
        return 0.0f;
    if (Load(&m_checkJobs) != 0)
        return kJobPoll;
    f32 interval = GetInterval();
    if (interval == 0.0f || !m_enabled)
        return -1.0f;
    return m_timer < interval ? interval - m_timer : 0.0f;
}

void FileWatcher::Tick(f32 dt) {
    f32 interval = GetInterval();
    if (interval == 0.0f || !m_enabled)
        return;
    m_timer += dt;
    if (m_timer >= interval) {
        // The excess is dropped: with interval 1, a timer of 1.3 restarts at 0, not 0.3.
        m_timer = 0.0f;
        Check();
    }
}
