#pragma once

#include "Core/Types.h"

// Per-thread pools for instances of reflected classes: each thread keeps one single-shard
// pool ("obj_heap", 16 per chunk, alignment 16) per object size, so allocation never
// contends. Objects may be freed on any thread. The shards belong to the pool registry
// and are deleted by Core shut-down, not when the thread exits.
namespace ObjectHeap {
// Counts the instance in *instanceCounter (atomically). Null when the heap has no chunk.
void* Alloc(u32* instanceCounter, u32 size);
void Free(u32* instanceCounter, void* object);

void Init();
// Clears the calling (main) thread's map.
void Shutdown();
// Forgets the calling thread's shards (they stay in the registry).
void ClearThread();
bool IsInitialized();
}  // namespace ObjectHeap
