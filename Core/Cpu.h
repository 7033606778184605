#pragma once

#include "Core/Types.h"

// Processor counts, as the operating system sees them. Logical processors are those
// online; physical cores are counted from the topology the system publishes (one per
// distinct set of thread siblings), or taken as the logical count where it publishes none.
namespace Cpu {
void DetectCores();
// Puts back what DetectCores changed of the process (on Windows, the error mode it set so
// that a missing disk fails a call instead of asking the user); Core shut-down runs it.
void RestoreErrorMode();
// 0 until DetectCores has run.
i32 PhysicalCores();
i32 LogicalCores();

// The counting itself, over a topology tree rooted at sysfsCpuDir (the directory of cpu0,
// cpu1, ...): logical processors 0 .. logical-1 are examined. Returns the physical count,
// or logical when the tree has no topology for them.
i32 CountPhysicalCores(const char* sysfsCpuDir, i32 logical);

// CPUID leaf 1, EDX bit 28: the package can hold more than one logical processor. It says
// nothing about how many cores there are, and is not used for counting.
bool ReportsMultipleThreadsPerPackage();
}  // namespace Cpu
