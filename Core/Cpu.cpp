/*
 * Answers processor queries from the counts kept in CpuPlatform and, on x86, from CPUID.
 */
#include "Core/Cpu.h"

#include "Core/Platform/CpuPlatform.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Cpu {
bool ReportsMultipleThreadsPerPackage() {
#if defined(__i386__) || defined(__x86_64__)
    unsigned a, b, c, d;
    // Leaf 0 returns the highest supported leaf in a; below 2 the answer is false.
    if (!__get_cpuid(0, &a, &b, &c, &d) || a < 2)
        return false;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    return (d & (1u << 28)) != 0;
#else
    return false;
#endif
}

i32 PhysicalCores() { return CpuPlatform::s_physical; }
i32 LogicalCores() { return CpuPlatform::s_logical; }
}  // namespace Cpu
