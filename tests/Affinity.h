#pragma once

#include <sched.h>

// The first n processors of `allowed` by number (all of them where it has fewer): the set a
// test pins a thread to (sched_setaffinity) to stand for a machine of n processors.
inline cpu_set_t FirstProcessors(const cpu_set_t& allowed, int n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&set) < n; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, &set);
    }
    return set;
}
