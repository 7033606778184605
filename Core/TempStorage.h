#pragma once

#include "Core/Heap.h"

// Stand-in until per-thread scratch storage exists: scratch memory comes from the heap.
inline void* TempAlloc(u64 size, u64 alignment) { return MemAlloc(size, alignment); }
inline void* TempRealloc(void* p, u64 size, u64 alignment) { return MemRealloc(p, size, alignment); }
inline void TempFree(void* p) { MemFree(p); }
