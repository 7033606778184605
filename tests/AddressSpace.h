#pragma once

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Core/Heap.h"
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

// Caps the address space a little above what is mapped now (48 MiB) and takes what memory is
// left (the blocks the heap keeps free included) in blocks of 1 MiB, then the pieces between
// them in blocks of 64 KiB and 4 KiB; then gives back `small` of the 1 MiB blocks and a block
// of `hole` bytes taken before them all (none for 0): only those can be had then. False when
// the cap or the hole cannot be had.
inline bool LeaveOnly(u64 hole, i32 small = 8) {
    static void* ballast[4096];
    static void* pieces[8192];
    if (!CapAbove(u64(48) << 20))
        return false;
    void* block = hole > 0 ? MemAlloc(hole, 16) : nullptr;
    if (hole > 0 && !block)
        return false;
    i32 n = 0;
    while (n < 4096 && (ballast[n] = MemAlloc(u64(1) << 20, 16)) != nullptr)
        ++n;
    i32 m = 0;
    for (u64 size : {u64(64) << 10, u64(4) << 10}) {
        while (m < 8192 && (pieces[m] = MemAlloc(size, 16)) != nullptr)
            ++m;
    }
    for (i32 i = 0; i < small && n > 0; ++i)
        MemFree(ballast[--n]);
    MemFree(block);
    return true;
}

}  // namespace AddressSpace
