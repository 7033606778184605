/*
 * Hands out fixed-size slots carved from heap chunks and takes them back, each shard working under
 * its own spin word. A chunk stays in its shard's full list until it is dropped, and in the room
 * list while it has a slot to give. Allocation takes from the tail of the room list; a free reads
 * the chunk's address from the front of the slot and reaches the shard through it. A registry
 * under one mutex links the shards for statistics and shut-down. Code that needs both locks takes
 * the registry mutex first, then the shard's word.
 */
#include "Core/Pool.h"

#include <stdio.h>
#include <string.h>

#include "Core/Array.h"
#include "Core/Assert.h"
#include "Core/Heap.h"
#include "Core/Locks.h"
#include "Core/Log.h"
#include "Core/String.h"

namespace {

// The registry: every shard in initialisation order. The mutex is created by Core
// start-up or by the first shard that links itself, whichever comes first.
PoolShard* s_first = nullptr;
PoolShard* s_last = nullptr;
Mutex* s_registryMutex = nullptr;

// Threads may race to create the mutex: one exchange succeeds, and a loser deletes its own copy
// and returns the winner's, which the failed exchange has left in expected.
Mutex* RegistryMutex() {
    Mutex* mutex = __atomic_load_n(&s_registryMutex, __ATOMIC_ACQUIRE);
    if (TS_LIKELY(mutex))
        return mutex;
    Mutex* fresh = new Mutex(true);
    Mutex* expected = nullptr;
    if (__atomic_compare_exchange_n(&s_registryMutex, &expected, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return fresh;
    delete fresh;
    return expected;
}

// The shard's spin word. A release store is enough to hand it back, which spares the
// hot paths a second locked instruction.
TS_FORCEINLINE void LockShard(PoolShard* s) { SpinWord::Lock(&s->lock); }
TS_FORCEINLINE void UnlockShard(PoolShard* s) { __atomic_store_n(&s->lock, 0u, __ATOMIC_RELEASE); }

// Works only for a power-of-two alignment: RoundUp(28, 8) is 35 with its low three bits cleared,
// 32.
TS_FORCEINLINE u64 RoundUp(u64 n, u64 alignment) { return (n + alignment - 1) & ~(alignment - 1); }

TS_FORCEINLINE u8* SlotAt(const PoolShard* s, PoolChunk* c, u64 index) {
    return reinterpret_cast<u8*>(c) + s->headerSize + s->leadGap + index * s->stride;
}

// The link is the slot's second word. With an alignment of 8 the object also starts there, so the
// link is valid only while the slot is free.
TS_FORCEINLINE u8*& SlotLink(u8* slot) { return *reinterpret_cast<u8**>(slot + 8); }

// A chunk alone in the list has two null links, so the head must be compared as well.
TS_FORCEINLINE bool InRoomList(const PoolShard* s, const PoolChunk* c) {
    return c->roomPrev || c->roomNext || s->roomFirst == c;
}

// The chunk lists: doubly linked, each given by its ends and the links of the chunks it uses.
using ChunkLink = PoolChunk* PoolChunk::*;

TS_FORCEINLINE void Append(PoolChunk*& first, PoolChunk*& last, ChunkLink prev, ChunkLink next, PoolChunk* c) {
    c->*prev = last;
    c->*next = nullptr;
    if (last)
        last->*next = c;
    else
        first = c;
    last = c;
}

TS_FORCEINLINE void Unlink(PoolChunk*& first, PoolChunk*& last, ChunkLink prev, ChunkLink next, PoolChunk* c) {
    if (c->*prev)
        (c->*prev)->*next = c->*next;
    else
        first = c->*next;
    if (c->*next)
        (c->*next)->*prev = c->*prev;
    else
        last = c->*prev;
    // Null links are what InRoomList takes as a sign of absence, so they must not keep old values.
    c->*prev = nullptr;
    c->*next = nullptr;
}

void AppendRoom(PoolShard* s, PoolChunk* c) {
    Append(s->roomFirst, s->roomLast, &PoolChunk::roomPrev, &PoolChunk::roomNext, c);
}

void UnlinkRoom(PoolShard* s, PoolChunk* c) {
    Unlink(s->roomFirst, s->roomLast, &PoolChunk::roomPrev, &PoolChunk::roomNext, c);
}

void UnlinkAll(PoolShard* s, PoolChunk* c) {
    Unlink(s->chunksFirst, s->chunksLast, &PoolChunk::allPrev, &PoolChunk::allNext, c);
}

// Removes a chunk from both lists; the caller frees it.
void DropChunk(PoolShard* s, PoolChunk* c) {
    if (InRoomList(s, c))
        UnlinkRoom(s, c);
    UnlinkAll(s, c);
    if (s->cached == c)
        s->cached = nullptr;
}

// Runs under the shard lock. Each slot gets its chunk's address once, here; Free depends on it,
// and it stays in place while slots are reused. Null when the heap refuses, with the lists
// untouched.
PoolChunk* NewChunk(PoolShard* s) {
    PoolChunk* c = static_cast<PoolChunk*>(MemAlloc(s->ChunkBytes(), s->alignment));
    if (!c)
        return nullptr;
    memset(c, 0, sizeof(PoolChunk));
    c->shard = s;
    for (u64 i = 0; i < s->objectsPerChunk; ++i) {
        u8* slot = SlotAt(s, c, i);
        *reinterpret_cast<PoolChunk**>(slot) = c;
        SlotLink(slot) = nullptr;
    }
    Append(s->chunksFirst, s->chunksLast, &PoolChunk::allPrev, &PoolChunk::allNext, c);
    AppendRoom(s, c);
    return c;
}

u64 ChunkCount(PoolShard* s) {
    u64 n = 0;
    for (PoolChunk* c = s->chunksFirst; c; c = c->allNext)
        ++n;
    return n;
}

// The caller holds the registry mutex. As with the room list, a sole member is recognised by being
// the head.
bool IsLinked(const PoolShard* s) { return s->prev || s->next || s_first == s; }

}  // namespace

// Leaves the lock and the registry links alone, so a shard that is already linked keeps its place
// in the registry.
void PoolShard::Init(const char* shardName, u64 size, u64 perChunk, u32 align, u32 shardFlags) {
    TS_ASSERT((align & (align - 1)) == 0);
    TS_ASSERT(perChunk > 0);
    // The list heads are cleared below, so chunks from an earlier use would be lost.
    TS_ASSERT(chunksFirst == nullptr);
    if (align < 8)
        align = 8;
    roomFirst = roomLast = nullptr;
    chunksFirst = chunksLast = nullptr;
    cached = nullptr;
    live = 0;
    objectSize = size;
    alignment = align;
    objectOffset = align;
    // A slot holds at least its chunk address and the free-slot link, which for an empty
    // object would otherwise lie in the next slot.
    u64 used = objectOffset + size;
    // With size 20 and alignment 8 the object starts at 8, 28 bytes are used and the stride is 32.
    // With size 40 and alignment 32 it starts at 32, uses 72 and the stride is 96.
    stride = RoundUp(used > 16 ? used : 16, align);
    objectsPerChunk = perChunk;
    headerSize = Pool::kChunkHeaderSize;
    // Puts the first slot on an aligned address: none is needed up to an alignment of 64, while
    // 128 gives a gap of 64.
    leadGap = u32(RoundUp(headerSize, align) - headerSize);
    name = shardName;
    flags = shardFlags;
}

void Pool::Init(const char* name, u64 objectSize, u64 objectsPerChunk, u32 alignment, u32 flags) {
    for (PoolShard& s : m_shards)
        s.lock = 0;
    for (PoolShard& s : m_shards) {
        s.Init(name, objectSize, objectsPerChunk, alignment, flags);
        LinkShard(&s);
    }
}

Pool::~Pool() {
    for (PoolShard& s : m_shards) {
        if (s.objectsPerChunk == 0)
            continue;  // never initialised
        ReleaseChunks(&s);
        UnlinkShard(&s);
    }
}

void* Pool::AllocFromShard(PoolShard* s) {
    LockShard(s);
    PoolChunk* c = s->roomLast;
    if (TS_UNLIKELY(!c)) {
        c = NewChunk(s);
        if (!c) {
            UnlockShard(s);
            return nullptr;
        }
    }
    // The chunk is about to hold an object. Were it still marked as cached, a later Free could
    // release it with that object inside.
    if (c == s->cached)
        s->cached = nullptr;
    u8* slot;
    ++c->live;
    // Never-used slots go first; the free list is touched only once they run out. It cannot be
    // empty then, because a chunk without any slot left is not in the room list.
    if (c->nextUnused == s->objectsPerChunk) {
        slot = c->freeSlot;
        c->freeSlot = SlotLink(slot);
        if (!c->freeSlot)
            UnlinkRoom(s, c);
    } else {
        slot = SlotAt(s, c, c->nextUnused++);
        // Slots may have been freed meanwhile, so the last unused slot does not mean a full chunk.
        // Of 4 slots with 3 used and 1 freed, taking the fourth leaves live at 3, and the chunk
        // stays listed.
        if (c->live == s->objectsPerChunk)
            UnlinkRoom(s, c);
    }
    // Written under the shard lock, read by LiveObjects without it: an atomic store, no
    // locked instruction.
    __atomic_store_n(&s->live, s->live + 1, __ATOMIC_RELAXED);
    UnlockShard(s);
    return slot + s->objectOffset;
}

void Pool::Free(void* object, u32 alignment) {
    if (!object)
        return;
    // Steps back by objectOffset, with the same minimum of 8 as Init. A different alignment from
    // the pool's would read the chunk address from the wrong place.
    u8* slot = static_cast<u8*>(object) - (alignment > 8 ? alignment : 8);
    PoolChunk* c = *reinterpret_cast<PoolChunk**>(slot);
    PoolShard* s = c->shard;
    PoolChunk* drop = nullptr;
    LockShard(s);
    __atomic_store_n(&s->live, s->live - 1, __ATOMIC_RELAXED);
    // Must come before the slot is linked below: at an alignment of 8 the link lies in the
    // object's first bytes and would be wiped.
    if (Heap::IsWipeEnabled())
        memset(object, 0, s->objectSize);
    // A chunk that was full rejoins at the tail, so the next allocation from this shard uses it.
    if (!InRoomList(s, c))
        AppendRoom(s, c);
    if (--c->live != 0) {
        SlotLink(slot) = c->freeSlot;
        c->freeSlot = slot;
    } else {
        // One empty chunk per shard stays cached; a second one is freed.
        if (s->cached) {
            // This is never c itself: c held an object until now, and allocation had ended its
            // cached state.
            drop = s->cached;
            DropChunk(s, drop);
        }
        s->cached = c;
        // An empty chunk starts over as if new, so its free list is simply forgotten.
        c->nextUnused = 0;
        c->freeSlot = nullptr;
    }
    // The heap is called only after the spin word is released, so other threads do not spin
    // through it.
    UnlockShard(s);
    if (drop)
        MemFree(drop);
}

void Pool::OutOfMemory(const char* name) {
    char text[256];
    snprintf(text, sizeof(text), "Out of memory: no chunk for pool %s", name);
    FatalErrorNoAlloc(text, 1);
}

void Pool::TooLarge(const char* name, u64 size, u64 objectSize) {
    char text[256];
    snprintf(text, sizeof(text), "Pool %s: an object of %llu bytes does not fit its %llu-byte slot", name,
             static_cast<unsigned long long>(size), static_cast<unsigned long long>(objectSize));
    FatalError(text, 1);
}

// Takes no locks, so while other threads allocate or free, the sum need not match any single
// moment.
u64 Pool::LiveObjects() {
    u64 n = 0;
    for (PoolShard& s : m_shards)
        n += __atomic_load_n(&s.live, __ATOMIC_RELAXED);
    return n;
}

u64 Pool::ReleaseChunks(PoolShard* s) {
    LockShard(s);
    PoolChunk* c = s->chunksFirst;
    PoolChunk* drop = nullptr;  // freed chunks, chained through allNext
    while (c) {
        // Read before the chunk is dropped, since allNext is then cleared and reused for the drop
        // chain.
        PoolChunk* next = c->allNext;
        // A chunk that still holds objects stays: freeing it would leave them dangling.
        if (c->live == 0) {
            DropChunk(s, c);
            c->allNext = drop;
            drop = c;
        }
        c = next;
    }
    u64 live = s->live;
    UnlockShard(s);
    while (drop) {
        PoolChunk* next = drop->allNext;
        MemFree(drop);
        drop = next;
    }
    return live;
}

void Pool::LinkShard(PoolShard* s) {
    MutexLock lock(RegistryMutex());
    if (IsLinked(s))
        return;
    s->prev = s_last;
    s->next = nullptr;
    if (s_last)
        s_last->next = s;
    else
        s_first = s;
    s_last = s;
}

void Pool::UnlinkShard(PoolShard* s) {
    MutexLock lock(RegistryMutex());
    if (!IsLinked(s))
        return;
    if (s->prev)
        s->prev->next = s->next;
    else
        s_first = s->next;
    if (s->next)
        s->next->prev = s->prev;
    else
        s_last = s->prev;
    s->prev = nullptr;
    s->next = nullptr;
}

u64 Pool::GetFootprint(PoolShard* s) {
    LockShard(s);
    // Counts one alignment unit per chunk on top of its bytes: 2 chunks of 4,160 bytes aligned to
    // 16 give 8,352.
    u64 bytes = ChunkCount(s) * (s->ChunkBytes() + s->alignment);
    UnlockShard(s);
    return bytes + sizeof(PoolShard);
}

namespace {
String StatsText(PoolShard* s, u64 chunkBytes) {
    String text = String::FromFormat("stats for pool %p ", static_cast<void*>(s));
    text.AppendCString(s->name);
    text.AppendCString(" ");
    // Rounds to the nearest kB: 8,352 bytes print as 8, and 512 bytes as 1.
    text.Append(String::FromFormat("%llu kB", static_cast<unsigned long long>((chunkBytes + 512) / 1024)));
    return text;
}
}  // namespace

u64 Pool::LogStats(PoolShard* s, bool log) {
    u64 chunkBytes = GetFootprint(s) - sizeof(PoolShard);
    if (log) {
        String text = StatsText(s, chunkBytes);
        Log::Printf("%s", text.CStr());
    }
    return chunkBytes + sizeof(PoolShard);
}

u64 Pool::GetTotalFootprint() {
    MutexLock lock(RegistryMutex());
    u64 total = 0;
    for (PoolShard* s = s_first; s; s = s->next)
        total += GetFootprint(s) + sizeof(PoolShard);
    return total;
}

void Pool::LogAllStats(bool log) {
    // Lines are logged after the registry mutex is dropped: a log callback may create a
    // pool, which links its shards under that mutex.
    Array<String> lines;
    u64 total = 0;
    {
        MutexLock lock(RegistryMutex());
        for (PoolShard* s = s_first; s; s = s->next) {
            u64 chunkBytes = GetFootprint(s) - sizeof(PoolShard);
            if (log)
                lines.PushBack(StatsText(s, chunkBytes));
            total += chunkBytes + 2 * sizeof(PoolShard);
        }
    }
    for (const String& line : lines)
        Log::Printf("%s", line.CStr());
    // Logged even when log is false; the flag governs only the lines per shard.
    Log::Printf("pool total memory footprint: %llu kB", static_cast<unsigned long long>((total + 512) / 1024));
}

void Pool::InitRegistry() { RegistryMutex(); }

void Pool::ShutdownRegistry() {
    Mutex* mutex = RegistryMutex();
    mutex->Lock();
    PoolShard* s = s_last;
    while (s) {
        // Saved first, because the shard may be deleted below.
        PoolShard* prev = s->prev;
        u64 live = ReleaseChunks(s);
        // A registry-owned shard that still holds objects is kept for their frees.
        if ((s->flags & PoolShard::kRegistryOwned) && live == 0) {
            // Unlinked by hand: UnlinkShard would take the registry mutex, which is already held
            // here.
            if (s->prev)
                s->prev->next = s->next;
            else
                s_first = s->next;
            if (s->next)
                s->next->prev = s->prev;
            else
                s_last = s->prev;
            delete s;
        }
        s = prev;
    }
    // Cleared before the mutex is deleted, so a static pool that unlinks its shards later gets a
    // new mutex from RegistryMutex.
    __atomic_store_n(&s_registryMutex, nullptr, __ATOMIC_RELEASE);
    mutex->Unlock();
    delete mutex;
}
