#pragma once

#include <string.h>

#include "Core/Heap.h"
#include "Core/Types.h"

namespace HeapScan {

// Whether the global heap's segments, used and free memory alike, hold the n bytes at
// needle anywhere. Meaningful only where the engine's heap serves the allocations (not
// under TESSARO_SYSTEM_ALLOCATOR).
inline bool Holds(const void* needle, size_t n) {
    static HeapSegment segments[Heap::kMaxSegments];
    const i32 count = Heap::Global().GetSegments(segments);
    const u8* p = static_cast<const u8*>(needle);
    for (i32 s = 0; s < count; ++s) {
        const u8* base = reinterpret_cast<const u8*>(uintptr_t(segments[s].start));
        for (u64 i = 0; i + n <= segments[s].length; ++i) {
            if (base[i] == p[0] && memcmp(base + i, p, n) == 0)
                return true;
        }
    }
    return false;
}

// How far the global heap's use (blocks with their 16-byte headers) rose above what it held
// before while call ran. Meaningful only where the engine's heap serves the allocations.
template <class Call>
u64 PeakOf(Call&& call) {
    const HeapStats held = Heap::Global().GetStats(false);
    const u64 before = held.allocBlocks * 16 + held.allocSize;
    Heap::Global().ResetStats();
    call();
    return Heap::Global().GetStats(false).peakAllocSize - before;
}

}  // namespace HeapScan
