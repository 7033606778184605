#pragma once

#include "Core/Locks.h"
#include "Core/String.h"
#include "Core/Types.h"

class JobSystem;

// Watches one file's modification time. Start reads the time on a job; from then on Tick
// queues a check every interval (in the caller's seconds), and a check that finds another
// time, or no file, leaves a report for TakeReport.
//
// The start and check jobs run on job-system workers (inline without any job system) and
// touch only the path and time (under a mutex), the interval (the start job zeroes it when
// the file cannot be read), the report and their counters; TakeReport takes the report with
// an atomic exchange. Everything else runs on the owner's thread. Everything that changes
// the path, and the destructor, waits until no job runs.
class FileWatcher {
public:
    enum Report : u32 { kNone = 0, kModified = 1, kMissing = 2 };

    // Null jobs: the global job system.
    explicit FileWatcher(JobSystem* jobs = nullptr) : m_jobs(jobs) {}
    ~FileWatcher() { WaitForJobs(); }
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Waits until no job runs, forgets any pending report, then sets the path.
    void SetPath(const String& path);
    String GetPath();
    // Reads the file's time on a job and checks it every interval seconds. False, and no
    // checking, with an empty path.
    bool Start(f32 interval);
    // Queues one check unless a job is running.
    void Check();
    void WaitForJobs();
    // While off, Tick queues no checks.
    void SetEnabled(bool on) { m_enabled = on ? 1 : 0; }
    // 0 when not checking.
    f32 GetInterval() const;
    // The pending report, which is forgotten.
    Report TakeReport();
    // Advances the timer by dt and queues a check when the interval has passed.
    void Tick(f32 dt);
    // Seconds of Tick's time until the owner should call TakeReport or Tick again: 0 while
    // a report waits, kJobPoll while a check runs (its report appears without a call), the
    // rest of the interval while checking; -1 when nothing happens without a call.
    static constexpr f32 kJobPoll = 0.005f;
    f32 GetNextCheckDelay() const;

private:
    static void StartJob(FileWatcher* self);
    static void CheckJob(FileWatcher* self);
    void Queue(void (*work)(FileWatcher*), u32 flags);

    JobSystem* m_jobs;
    String m_path;
    Mutex m_mutex;
    i64 m_lastModified = 0;
    f32 m_interval = 0.0f;
    f32 m_timer = 0.0f;
    u8 m_enabled = 1;
    u32 m_report = kNone;
    u32 m_startJobs = 0;
    u32 m_checkJobs = 0;
};
