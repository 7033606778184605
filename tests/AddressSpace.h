#pragma once

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Core/Types.h"

// The address space of a child process that a test lets run out of memory for real: so
// that an allocation fails where the code under test makes it. Linux only.
namespace AddressSpace {

// The bytes the process has mapped; 0 when they cannot be read.
inline u64 InUse() {
    unsigned long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f || fscanf(f, "%lu", &pages) != 1)
        pages = 0;
    if (f)
        fclose(f);
    return u64(pages) * u64(sysconf(_SC_PAGESIZE));
}

// Caps the address space at what is mapped now plus budget bytes; false when it cannot.
inline bool CapAbove(u64 budget) {
    const u64 used = InUse();
    const rlimit cap = {rlim_t(used + budget), rlim_t(used + budget)};
    return used > 0 && setrlimit(RLIMIT_AS, &cap) == 0;
}

}  // namespace AddressSpace
