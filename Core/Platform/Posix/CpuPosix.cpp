// The Linux bodies of the processor counts: the online count and the sysfs topology.
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

#include "Core/Cpu.h"
#include "Core/Platform/CpuPlatform.h"

namespace CpuPlatform {
i32 s_physical = 0;
i32 s_logical = 0;
}  // namespace CpuPlatform

using namespace CpuPlatform;

namespace Cpu {
namespace {

// The lowest processor number of a sibling list such as "0,4" or "2-3"; -1 when the
// file cannot be read.
i32 FirstSibling(const char* dir, i32 cpu) {
    char path[512];
    snprintf(path, sizeof(path), "%s/cpu%d/topology/thread_siblings_list", dir, cpu);
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    i32 lowest = -1;
    i32 value = 0;
    bool inNumber = false;
    for (int c = fgetc(f);; c = fgetc(f)) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            inNumber = true;
            if (value > 1 << 20)
                break;
            continue;
        }
        if (inNumber && (lowest < 0 || value < lowest))
            lowest = value;
        inNumber = false;
        value = 0;
        if (c == EOF)
            break;
    }
    fclose(f);
    return lowest;
}
}  // namespace

i32 CountPhysicalCores(const char* sysfsCpuDir, i32 logical) {
    i32 physical = 0;
    for (i32 cpu = 0; cpu < logical; ++cpu) {
        i32 first = FirstSibling(sysfsCpuDir, cpu);
        if (first < 0)
            return logical;
        // A core is counted once, by its lowest-numbered thread.
        if (first == cpu)
            ++physical;
    }
    return physical > 0 ? physical : logical;
}

void DetectCores() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    s_logical = online < 1 ? 1 : i32(online);
    s_physical = CountPhysicalCores("/sys/devices/system/cpu", s_logical);
    // A process confined to fewer processors (an affinity mask, a container's CPU set)
    // sizes its workers by what it may run on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const i32 usable = CPU_COUNT(&allowed);
        if (usable >= 1 && usable < s_logical) {
            s_logical = usable;
            s_physical = s_physical < usable ? s_physical : usable;
        }
    }
}

void RestoreErrorMode() {}

}  // namespace Cpu
