#pragma once

#include <stddef.h>

#include "Core/MemoryReserve.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

namespace Threading {
// The calling thread's number; a pool picks its shard with the low three bits.
u32 CurrentThreadNumber();
}  // namespace Threading

struct PoolChunk;

// One eighth of a pool: its own spin lock and chunk lists. Chunks are single heap blocks
// of a 64-byte header (PoolChunk) followed by the lead gap and the slots; each slot starts
// with {chunk address, free-slot link} and the object begins objectOffset bytes into it.
// Cache-line aligned, so that threads on neighbouring shards do not share lines.
struct alignas(64) PoolShard {
    u32 lock;
    PoolChunk* roomFirst;  // chunks with a free or never-used slot; allocation takes the last
    PoolChunk* roomLast;
    PoolChunk* chunksFirst;  // every chunk of the shard
    PoolChunk* chunksLast;
    PoolChunk* cached;  // the one empty chunk kept instead of being freed
    u64 live;
    u64 objectSize;
    u64 alignment;
    u64 stride;
    u64 objectsPerChunk;
    u32 leadGap;
    u32 objectOffset;
    u64 headerSize;
    const char* name;
    PoolShard* prev;  // registry links
    PoolShard* next;
    u32 flags;

    static constexpr u32 kRegistryOwned = 1;  // deleted by Pool::ShutdownRegistry

    void Init(const char* name, u64 objectSize, u64 objectsPerChunk, u32 alignment, u32 flags);
    u64 ChunkBytes() const { return headerSize + leadGap + objectsPerChunk * stride; }
};

struct PoolChunk {
    u64 nextUnused;  // index of the next never-used slot
    u64 live;
    PoolChunk* roomPrev;
    PoolChunk* roomNext;
    u8* freeSlot;  // first free slot; a free slot's second word links to the next
    PoolChunk* allPrev;
    PoolChunk* allNext;
    PoolShard* shard;
};
static_assert(sizeof(PoolChunk) == 16 + 6 * sizeof(void*), "pool chunk header: two counts and six pointers");

// Fixed-size objects of one class from chunks of the heap, split into 8 shards so that
// threads rarely contend: a thread allocates from the shard of its thread number & 7, and
// an object is freed into the shard it came from, by any thread. Freed objects are
// zero-filled while the wipe switch is on. Every shard is linked into a process-wide
// registry for the statistics and Core shut-down.
class Pool {
public:
    static constexpr u32 kShards = 8;
    static constexpr u64 kChunkHeaderSize = 64;

    // Zero: usable only after Init.
    constexpr Pool() : m_shards{} {}
    Pool(const char* name, u64 objectSize, u64 objectsPerChunk, u32 alignment, u32 flags = 0) : m_shards{} {
        Init(name, objectSize, objectsPerChunk, alignment, flags);
    }
    // Frees the chunks and leaves the registry. Chunks that still hold objects are kept, so
    // that objects outliving their pool at process exit can still be freed.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // alignment: a power of two; 8 is used when smaller.
    void Init(const char* name, u64 objectSize, u64 objectsPerChunk, u32 alignment, u32 flags = 0);

    // An uninitialised object of the pool's size, or null when the heap has no chunk.
    void* Alloc() { return AllocFromShard(&m_shards[Threading::CurrentThreadNumber() & (kShards - 1)]); }
    static void* AllocFromShard(PoolShard* shard);
    // Null is ignored. alignment is the pool's; the shard is found through the slot header,
    // so any thread may free any pool's objects.
    static void Free(void* object, u32 alignment);
    // Ends the process: for allocations that may not fail (pooled `new`).
    [[noreturn]] static void OutOfMemory(const char* name);
    // Alloc for a request that cannot be refused: the memory reserve gives way once, then
    // a pool without memory ends the process (OutOfMemory).
    void* AllocOrEnd(const char* name) {
        void* object = Alloc();
        if (TS_UNLIKELY(!object) && !(MemoryReserve::Spend(m_shards[0].ChunkBytes()) && (object = Alloc()) != nullptr))
            OutOfMemory(name);
        return object;
    }
    // Ends the process: a pooled `new` asked for more than the pool's slot holds (a
    // subclass that did not declare a pool of its own).
    [[noreturn]] static void TooLarge(const char* name, u64 size, u64 objectSize);

    PoolShard* Shard(u32 index) { return &m_shards[index]; }
    const char* Name() const { return m_shards[0].name; }
    u64 ObjectSize() const { return m_shards[0].objectSize; }
    // Live objects over all shards.
    u64 LiveObjects();

    // Statistics.
    static u64 GetFootprint(PoolShard* shard);
    static u64 LogStats(PoolShard* shard, bool log);
    static u64 GetTotalFootprint();
    static void LogAllStats(bool log);

    // Core start-up creates the registry mutex; shut-down frees every chunk, deletes the
    // registry-owned shards and destroys the mutex. Static pools stay linked and usable.
    static void InitRegistry();
    static void ShutdownRegistry();

    // Registry plumbing for shards created outside a Pool (the object heap).
    static void LinkShard(PoolShard* shard);
    static void UnlinkShard(PoolShard* shard);
    // Frees the shard's empty chunks and returns the live objects it still holds.
    static u64 ReleaseChunks(PoolShard* shard);

private:
    PoolShard m_shards[kShards];
};

// Deallocation function of a pooled RefCounted class (RefCounted::GetDeallocator).
template <u32 Alignment>
void PoolDeallocate(void* object) {
    Pool::Free(object, Alignment);
}

// In the body of a class whose instances come from a pool: `new` takes them from the
// class's pool, the deleting destructor returns them. Construct into pool memory with
// ::new (placement); the class-level operator new hides the placement form. Leaves the
// access at public. A subclass inherits the operators but not a slot of its size: one
// with members of its own declares its own pool, and `new` of a larger object than the
// slot holds ends the process.
#define TS_POOLED_CLASS(Class, Alignment)                                         \
public:                                                                            \
    static constexpr u32 kPoolAlignment = (Alignment) < 8 ? 8 : (Alignment);       \
    static Pool& GetPool();                                                        \
    static void* operator new(size_t size) {                                       \
        Pool& pool = Class::GetPool();                                             \
        if (TS_UNLIKELY(size > pool.ObjectSize()))                                 \
            Pool::TooLarge(#Class, size, pool.ObjectSize());                       \
        return pool.AllocOrEnd(#Class);                                            \
    }                                                                              \
    static void operator delete(void* object) { Pool::Free(object, kPoolAlignment); }

// The same for a RefCounted class: its memory also returns to the pool when the last
// reference goes.
#define TS_POOLED_REFCOUNTED(Class, Alignment) \
    TS_POOLED_CLASS(Class, Alignment)          \
    DeallocateFn GetDeallocator() const override { return &PoolDeallocate<kPoolAlignment>; }

// In one source file: the class's pool, constructed by a static initialiser of the given
// slot (Core/StaticInit.h).
#define TS_DEFINE_POOL_AT(Class, Name, ObjectsPerChunk, Slot)                                    \
    namespace {                                                                                  \
    struct Class##PoolSlot {                                                                     \
        Pool pool{Name, sizeof(Class), ObjectsPerChunk, Class::kPoolAlignment, 0};               \
        Class##PoolSlot() { StaticInit::Mark(Slot); }                                            \
    };                                                                                           \
    TS_STATIC_INIT(Slot) Class##PoolSlot s_##Class##PoolSlot;                                    \
    }                                                                                            \
    Pool& Class::GetPool() { return s_##Class##PoolSlot.pool; }

// In one source file: the class's pool, constructed on first use.
#define TS_DEFINE_POOL(Class, Name, ObjectsPerChunk)                                       \
    Pool& Class::GetPool() {                                                                \
        static Pool pool(Name, sizeof(Class), ObjectsPerChunk, Class::kPoolAlignment, 0);   \
        return pool;                                                                        \
    }
