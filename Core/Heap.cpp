// Temporary: replaced by the real heap.
#include "Core/Heap.h"
#include <cstdlib>
#include <cstring>
Heap::~Heap() {}
void* MemAlloc(u64 size, u64 alignment) { if (alignment < 8) alignment = 8; return aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment); }
void* MemRealloc(void* p, u64 size, u64 alignment) { (void)p; return MemAlloc(size, alignment); }
void MemFree(void* p) { free(p); }
