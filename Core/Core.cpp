/*
 * Runs the process-wide start-up and shut-down from one numbered sequence of steps. Init walks the
 * numbers upwards, asks OwnStep for each pair of functions and records in s_upTrace the steps it
 * ran. Shutdown walks that record backwards, so it touches no step that Init passed over. Modules
 * above Core reach the sequence through s_installed, which has to be filled before Init gets to
 * their number.
 */
#include "Core/Core.h"

#include "Core/Clock.h"
#include "Core/ConfigVar.h"
#include "Core/Cpu.h"
#include "Core/Hash.h"
#include "Core/Heap.h"
#include "Core/JobSystem.h"
#include "Core/Locks.h"
#include "Core/Log.h"
#include "Core/Name.h"
#include "Core/ObjectHeap.h"
#include "Core/ParallelFor.h"
#include "Core/Pool.h"
#include "Core/Profiler.h"
#include "Core/RefCounted.h"
#include "Core/StaticInit.h"
#include "Core/Thread.h"
#include "Core/Utf8.h"

namespace Core {
namespace {
// Init and Shutdown calls must balance: the change from 0 to 1 runs the steps up and the change
// back to 0 runs them down.
u32 s_useCount = 0;

struct StepRecord {
    StepUp up;
    StepDown down;
};

// Constant-initialised: modules install their steps from static initialisers of any order.
constinit StepRecord s_installed[kStepCount] = {};

// Step numbers in the order they ran; a u8 is enough because kStepCount is 21.
constinit u8 s_upTrace[kStepCount] = {};
constinit i32 s_upCount = 0;
constinit u8 s_downTrace[kStepCount] = {};
constinit i32 s_downCount = 0;

struct LogFileDelegateSlot {
    Delegate<void(u32, const String&)> delegate;
    LogFileDelegateSlot() { StaticInit::Mark(StaticInit::kLogFileDelegate); }
};
TS_STATIC_INIT(StaticInit::kLogFileDelegate) LogFileDelegateSlot s_logFile;

void CrcUp(const char*) { Crc32::InitTables(); }
void GlobalMutexUp(const char*) { GlobalMutex::Init(); }
void HeapUp(const char*) { Heap::MarkReady(); }
void PoolsUp(const char*) { Pool::InitRegistry(); }
void CoresUp(const char*) { Cpu::DetectCores(); }
void ClockUp(const char*) { Clock::Init(); }
void CodePageUp(const char*) { CodePage::SetDefault(0); }
void LogUp(const char*) { Log::Init(); }
void ThreadingUp(const char*) { Threading::Init(); }
void ProfilerUp(const char*) { Profiler::Init(); }
void NamesUp(const char*) { NameTable::Create(); }
void ObjectHeapUp(const char*) { ObjectHeap::Init(); }
void ConfigUp(const char*) { ConfigRegistry::Create(); }
void JobsUp(const char*) {
    JobSystem::CreateGlobal();
    ParallelFor::CreateGlobal();
}
// ParallelFor was created after the job system, so it goes first here.
void JobsDown() {
    ParallelFor::DestroyGlobal();
    JobSystem::DestroyGlobal();
}
// As the last step up, this finds the log and the core counts ready; AnnounceDown is therefore the
// first step down and still has a log to write to.
void AnnounceUp(const char*) {
    Log::Printf("Core initialized");
    if (Cpu::PhysicalCores() != 0)
        Log::Printf("Number of physical cores: %d", Cpu::PhysicalCores());
    if (Cpu::LogicalCores() != 0)
        Log::Printf("Number of logical cores: %d", Cpu::LogicalCores());
}
void AnnounceDown() { Log::Printf("shutting down Core"); }

// Core's own steps; the empty slots are installed by the modules above.
StepRecord OwnStep(u32 step) {
    switch (step) {
        case kStepCrcTables: return {&CrcUp, nullptr};
        case kStepGlobalMutex: return {&GlobalMutexUp, &GlobalMutex::Shutdown};
        case kStepHeapReady: return {&HeapUp, nullptr};  // the heap stays usable until exit
        case kStepPoolRegistry: return {&PoolsUp, &Pool::ShutdownRegistry};
        case kStepCores: return {&CoresUp, &Cpu::RestoreErrorMode};
        case kStepClock: return {&ClockUp, &Clock::Shutdown};
        case kStepCodePage: return {&CodePageUp, nullptr};
        case kStepLog: return {&LogUp, &Log::Shutdown};
        case kStepThreading: return {&ThreadingUp, &Threading::Shutdown};
        case kStepProfiler: return {&ProfilerUp, &Profiler::Shutdown};
        case kStepNameTable: return {&NamesUp, &NameTable::Shutdown};
        case kStepObjectHeap: return {&ObjectHeapUp, &ObjectHeap::Shutdown};
        case kStepConfigRegistry: return {&ConfigUp, &ConfigRegistry::Destroy};
        case kStepJobSystem: return {&JobsUp, &JobsDown};
        case kStepAnnounce: return {&AnnounceUp, &AnnounceDown};
        // Reached for numbers Core doesn't own, such as kStepVfs; an unfilled slot yields two null
        // pointers.
        default: return s_installed[step];
    }
}
}  // namespace

// Step 0 and numbers from kStepCount on are ignored. A second install for the same step replaces
// the first, and one for a step Core owns has no effect, because OwnStep answers those before it
// looks at s_installed.
void InstallStep(Step step, StepUp up, StepDown down) {
    if (step > 0 && step < kStepCount)
        s_installed[step] = StepRecord{up, down};
}

void Init(const char* logFileName) {
    if (AtomicIncrement(&s_useCount) != 1)
        return;
    s_upCount = 0;
    for (u32 step = 1; step < kStepCount; ++step) {
        StepRecord r = OwnStep(step);
        if (!r.up && !r.down)
            continue;
        if (r.up)
            r.up(logFileName);
        // A step that has only a down function is recorded too, otherwise Shutdown would never
        // call it.
        s_upTrace[s_upCount++] = u8(step);
    }
}

void Shutdown() {
    if (AtomicDecrement(&s_useCount) != 0)
        return;
    s_downCount = 0;
    for (i32 i = s_upCount - 1; i >= 0; --i) {
        // The pair is looked up again here, so the down function that runs is the one installed
        // now, not the one present during Init.
        StepRecord r = OwnStep(s_upTrace[i]);
        if (r.down)
            r.down();
        s_downTrace[s_downCount++] = s_upTrace[i];
    }
}

// Follows the count and not the steps: it is already true while the first Init runs its steps, and
// already false while the last Shutdown takes them down.
bool IsUp() { return __atomic_load_n(&s_useCount, __ATOMIC_SEQ_CST) != 0; }

i32 StartupTrace(u8* out, i32 capacity) {
    i32 n = s_upCount < capacity ? s_upCount : capacity;
    for (i32 i = 0; i < n; ++i)
        out[i] = s_upTrace[i];
    return n;
}

// The record outlives the shut-down and a following Init; the next final Shutdown overwrites it.
i32 ShutdownTrace(u8* out, i32 capacity) {
    i32 n = s_downCount < capacity ? s_downCount : capacity;
    for (i32 i = 0; i < n; ++i)
        out[i] = s_downTrace[i];
    return n;
}

Delegate<void(u32, const String&)>& LogFileDelegate() { return s_logFile.delegate; }
}  // namespace Core

u64 StrLen(const char* s) {
    if (!s)
        return 0;
    u64 n = 0;
    while (s[n])
        ++n;
    return n;
}

// Counts 32-bit units up to the first zero unit, not bytes.
i64 StrLen32(const u32* s) {
    if (!s)
        return 0;
    i64 n = 0;
    while (s[n])
        ++n;
    return n;
}
