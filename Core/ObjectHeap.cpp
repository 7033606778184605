/*
 * Hands out object memory from pool shards that each thread looks up by size in its own map,
 * making a shard on the first request for a size. Alloc compares the map's generation with the
 * shared one first, so a map from before Init or Shutdown is dropped instead of being followed to
 * its shards. Free needs no map and passes just the pointer and alignment to the pool.
 */
#include "Core/ObjectHeap.h"

#include "Core/HashMap.h"
#include "Core/Pool.h"
#include "Core/RefCounted.h"

namespace ObjectHeap {
namespace {

constexpr u64 kObjectsPerChunk = 16;
constexpr u32 kAlignment = 16;

struct Marker {
    u32 generation;
};
Marker* s_marker = nullptr;
// Raised by Init and Shutdown: a thread's map from before a Core shut-down names shards
// that the shut-down deleted, so such a map is dropped on the thread's next use.
u32 s_generation = 1;

struct ThreadMap {
    HashMap<u32, PoolShard*>* map = nullptr;
    u32 generation = 0;

    ~ThreadMap() { Clear(); }
    void Clear() {
        delete map;
        map = nullptr;
    }
};
thread_local ThreadMap t_map;

PoolShard* NewShard(u32 size) {
    PoolShard* shard = new PoolShard{};
    shard->Init("obj_heap", size, kObjectsPerChunk, kAlignment, PoolShard::kRegistryOwned);
    Pool::LinkShard(shard);
    return shard;
}

}  // namespace

void* Alloc(u32* instanceCounter, u32 size) {
    ThreadMap& tm = t_map;
    u32 generation = __atomic_load_n(&s_generation, __ATOMIC_ACQUIRE);
    if (TS_UNLIKELY(tm.generation != generation)) {
        // Clear deletes the map alone and does not read the shard pointers, which may already
        // dangle here.
        tm.Clear();
        tm.generation = generation;
    }
    // Checked apart from the generation: ClearThread drops the map but leaves the generation
    // equal.
    if (TS_UNLIKELY(!tm.map))
        tm.map = new HashMap<u32, PoolShard*>();
    HashInsertResult r = tm.map->FindOrInsert(size);
    PoolShard*& shard = tm.map->ValueAt(r.index);
    if (r.inserted)
        shard = NewShard(size);
    // Counted first and taken back on failure, so a null result leaves the counter unchanged.
    AtomicIncrement(instanceCounter);
    void* object = Pool::AllocFromShard(shard);
    if (TS_UNLIKELY(!object))
        AtomicDecrement(instanceCounter);
    return object;
}

void Free(u32* instanceCounter, void* object) {
    if (!object)
        return;
    Pool::Free(object, kAlignment);
    AtomicDecrement(instanceCounter);
}

void Init() {
    if (s_marker)
        return;
    __atomic_add_fetch(&s_generation, 1u, __ATOMIC_ACQ_REL);
    s_marker = new Marker{s_generation};
}

void Shutdown() {
    ClearThread();
    __atomic_add_fetch(&s_generation, 1u, __ATOMIC_ACQ_REL);
    delete s_marker;
    s_marker = nullptr;
}

void ClearThread() { t_map.Clear(); }

bool IsInitialized() { return s_marker != nullptr; }

}  // namespace ObjectHeap
