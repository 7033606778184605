#pragma once

#include "Core/Delegate.h"
#include "Core/String.h"
#include "Core/Types.h"

// Core is the first engine module up and the last down. Init brings the process-wide
// services up in one fixed order of steps and Shutdown takes down, in exact reverse, the
// steps that Init ran. Both are reference counted: only the first Init and the last
// Shutdown do the work; the others only count.
//
// Some steps belong to modules above Core (the cipher tables, the file system, the log
// file, the class registry, the virtual file system). Such a module installs its step
// from a static initialiser in the file that implements it, so a program that links the
// module's service gets the step in its place; a step that nobody installed is passed
// over.
namespace Core {
void Init(const char* logFileName);
void Shutdown();
bool IsUp();

enum Step : u32 {
    kStepCrcTables = 1,
    kStepAesTables,
    kStepGlobalMutex,
    kStepHeapReady,
    kStepPoolRegistry,
    kStepCores,
    kStepClock,
    kStepFileSystem,
    kStepCodePage,
    kStepLog,
    kStepLogFile,
    kStepThreading,
    kStepProfiler,
    kStepNameTable,
    kStepObjectHeap,
    kStepClassRegistry,
    kStepConfigRegistry,
    kStepVfs,
    kStepJobSystem,
    kStepAnnounce,
    kStepCount,
};

using StepUp = void (*)(const char* logFileName);
using StepDown = void (*)();
// For the steps of modules above Core; either function may be null.
void InstallStep(Step step, StepUp up, StepDown down);

// The steps the last start-up ran, and those the last shut-down took down, in order.
i32 StartupTrace(u8* out, i32 capacity);
i32 ShutdownTrace(u8* out, i32 capacity);

// The delegate that writes to the log file while one is open: empty until the log-file
// step binds it.
Delegate<void(u32, const String&)>& LogFileDelegate();
}  // namespace Core

// Length of a NUL-terminated string; 0 for null.
u64 StrLen(const char* s);
i64 StrLen32(const u32* s);
