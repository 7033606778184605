#pragma once

#include <stddef.h>

#include "Core/Types.h"

// The heap's system side; the bodies live in Platform/<OS>/Heap<OS>.cpp, beside
// PageSize, AllocPages and FreePages (declared in Core/Heap.h).
namespace HeapPlatform {
// The C library's allocator, reached without going through the heap: for allocations
// before the heap is ready and for memory the heap does not own (wiped first while the
// wipe switch is on).
void* SystemAlloc(size_t size, size_t alignment);
void SystemFree(void* p);
void* SystemRealloc(void* p, size_t size);
// Gives whole pages of free memory back to the system; [mapping, mapping + mappingBytes)
// is the heap's memory around them (a segment). With the wipe switch on they were
// zero-filled first, so they read as zero when next touched whatever the system does.
void ReturnPages(void* p, u64 n, void* mapping, u64 mappingBytes);
// Brings whole pages of free memory in (backs them with memory) in one call, where the
// system can, before the heap carves blocks there: cheaper than a fault per page as they
// are first written. Their contents stay as they are; nothing when the system cannot.
void PreparePages(void* p, u64 n);
}  // namespace HeapPlatform

// The granule of segments: the page size, at least 64 KiB.
u64 SegmentUnit();
