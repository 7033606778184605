#pragma once

#include <string.h>

#include "Core/Types.h"

// Looks for text that a function left in the stack memory it used after it returned:
// the region below the caller's frame is zero-filled, the function runs one frame down,
// and a copy of the region is then searched.
//
// Under AddressSanitizer frames live on the sanitizer's own stack and the gaps between
// them are poisoned: the scan cannot apply there (see kStackScanApplies).
namespace MemoryScan {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kStackScanApplies = false;
#else
constexpr bool kStackScanApplies = true;
#endif

// Deep enough for the 64,000-byte formatting buffers and the C library's printf below
// them.
constexpr size_t kStackDepth = 256 * 1024;

inline u8 g_snapshot[kStackDepth];

TS_NOINLINE inline void ClearStackBelow() {
    u8 area[kStackDepth];
    memset(area, 0, sizeof(area));
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

// Runs call with a padded frame between it and the caller, so that the scanner's own
// small frame (called from the same caller) never covers what call left.
template <class Call>
TS_NOINLINE void CallDeep(Call&& call) {
    volatile u8 pad[2048];
    pad[0] = 0;
    call();
    pad[1] = pad[0];
}

// Copies the region below this frame before anything else runs there.
TS_NOINLINE inline void SnapshotStackBelow() {
    const volatile u8* top = static_cast<const volatile u8*>(__builtin_frame_address(0));
    const volatile u8* low = top - kStackDepth;
    for (size_t i = 0; i < kStackDepth; ++i)
        g_snapshot[i] = low[i];
}

inline bool SnapshotHolds(const void* needle, size_t n) {
    const u8* p = static_cast<const u8*>(needle);
    for (size_t i = 0; i + n <= kStackDepth; ++i) {
        if (g_snapshot[i] == p[0] && memcmp(g_snapshot + i, p, n) == 0)
            return true;
    }
    return false;
}

// The index of the first of count needles of n bytes each, laid out back to back, that call
// leaves anywhere in the stack memory it used; -1 when it leaves none.
template <class Call>
i64 FirstLeftOnStack(Call&& call, const void* needles, size_t n, size_t count) {
    ClearStackBelow();
    CallDeep(call);
    SnapshotStackBelow();
    const u8* p = static_cast<const u8*>(needles);
    for (size_t i = 0; i < count; ++i) {
        if (SnapshotHolds(p + i * n, n))
            return i64(i);
    }
    return -1;
}

// True when call leaves the n bytes at needle anywhere in the stack memory it used.
template <class Call>
bool LeavesOnStack(Call&& call, const void* needle, size_t n) {
    return FirstLeftOnStack(call, needle, n, 1) == 0;
}

}  // namespace MemoryScan
