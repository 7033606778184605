/*
 * Allocates and frees fixed-size objects through Pool and checks the structure behind it: eight
 * shards, each owning chunks that are cut into equal slots. Alloc picks a shard by the calling
 * thread's number; Free is given just the object and its alignment, and the chunk pointer stored
 * ahead of the object leads back to the owning shard. The helpers that walk chunk lists take no
 * lock, so they run while no other thread uses the pool. Later tests add contention, shut-down of
 * the registry and reference-counted classes that live in pools.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Core/Heap.h"
#include "Core/ObjectHeap.h"
#include "Core/Pool.h"
#include "Core/RefCounted.h"
#include "Core/Thread.h"

namespace {

// Each object is preceded by a slot header as long as the alignment, at least 8 bytes, whose first
// word points to the chunk. With alignment 64 the pointer is thus 64 bytes before the object, not
// directly in front of it.
PoolChunk* ChunkOf(void* object, u32 alignment) {
    return *reinterpret_cast<PoolChunk**>(static_cast<u8*>(object) - (alignment > 8 ? alignment : 8));
}

i32 ShardIndex(Pool& pool, void* object, u32 alignment) {
    PoolShard* s = ChunkOf(object, alignment)->shard;
    for (u32 i = 0; i < Pool::kShards; ++i)
        if (pool.Shard(i) == s)
            return i32(i);
    return -1;
}

// Repeats the pool's own choice of shard, the low three bits of the thread number, and so holds
// just for objects allocated on the calling thread.
PoolShard* MyShard(Pool& pool) { return pool.Shard(Threading::CurrentThreadNumber() & 7); }

int CountList(PoolChunk* first, bool room) {
    int n = 0;
    for (PoolChunk* c = first; c; c = room ? c->roomNext : c->allNext)
        ++n;
    return n;
}

// Each list's links agree in both directions and the live counts add up.
void CheckShard(PoolShard* s) {
    // The sum over the chunks has to match the shard's own counter, and the last node reached has
    // to be the list's tail. A full chunk in the room list is an error, since it has no slot to
    // give.
    u64 live = 0;
    PoolChunk* prev = nullptr;
    for (PoolChunk* c = s->chunksFirst; c; c = c->allNext) {
        EXPECT_EQ(c->allPrev, prev);
        EXPECT_EQ(c->shard, s);
        EXPECT_LE(c->live, s->objectsPerChunk);
        live += c->live;
        prev = c;
    }
    EXPECT_EQ(s->chunksLast, prev);
    EXPECT_EQ(live, s->live);
    prev = nullptr;
    for (PoolChunk* c = s->roomFirst; c; c = c->roomNext) {
        EXPECT_EQ(c->roomPrev, prev);
        EXPECT_LT(c->live, s->objectsPerChunk);
        prev = c;
    }
    EXPECT_EQ(s->roomLast, prev);
}

}  // namespace

TEST(Pool, SlotLayoutPerAlignment) {
    struct Case {
        u64 size;
        u32 alignment;
        u64 stride;
        u32 leadGap;
    };
    // The stride is header plus object, rounded up to the alignment: 16 + 24 = 40 becomes 48. Size
    // 0 with alignment 8 still needs 16, as the free-slot link takes 8 bytes behind the header.
    // Alignment 4 is raised to 8. With alignment 128 a lead gap of 64 follows the 64-byte chunk
    // header, so that the first slot starts on a multiple of 128.
    const Case cases[] = {
        {0, 8, 16, 0},   {0, 16, 16, 0},   {1, 8, 16, 0},      {8, 8, 16, 0},
        {24, 8, 32, 0},  {24, 4, 32, 0},   {1, 16, 32, 0},     {24, 16, 48, 0},
        {100, 64, 192, 0}, {8, 128, 256, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " alignment " << c.alignment);
        Pool pool("PoolTest", c.size, 5, c.alignment);
        PoolShard* s = MyShard(pool);
        u32 align = c.alignment < 8 ? 8 : c.alignment;
        EXPECT_EQ(s->alignment, align);
        EXPECT_EQ(s->objectOffset, align);
        EXPECT_EQ(s->stride, c.stride);
        EXPECT_EQ(s->leadGap, c.leadGap);
        void* objects[5];
        for (void*& o : objects) {
            o = pool.Alloc();
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(u64(o) % align, 0u);
            PoolChunk* chunk = ChunkOf(o, align);
            EXPECT_EQ(u64(chunk) % align, 0u);
            EXPECT_EQ(chunk->shard, s);
            memset(o, 0xAB, c.size);
        }
        // Never-used slots go out in address order, one stride apart.
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(u64(objects[i]) - u64(objects[i - 1]), c.stride);
        EXPECT_EQ(CountList(s->chunksFirst, false), 1);
        EXPECT_EQ(s->roomFirst, nullptr) << "a full chunk has no room";
        // Freed in address order, each free-slot link must stay inside its own slot.
        for (void* o : objects)
            Pool::Free(o, c.alignment);
        CheckShard(s);
        for (void*& o : objects)
            o = pool.Alloc();
        // Five distinct addresses show that the free slots were not handed out twice.
        EXPECT_EQ(std::set<void*>(objects, objects + 5).size(), 5u);
        for (void* o : objects)
            Pool::Free(o, c.alignment);
    }
}

TEST(Pool, ChunkCreationAndOneChunkCache) {
    constexpr int kPer = 4;
    Pool pool("PoolTest", 40, kPer, 8);
    PoolShard* s = MyShard(pool);
    // The pool already exists here, so the later difference comes from its chunks: two made, one
    // freed and one cached, hence plus one.
    u64 heapBlocks = Heap::Global().GetStats(false).allocBlocks;

    void* objects[kPer + 1];
    for (void*& o : objects)
        o = pool.Alloc();
    EXPECT_EQ(CountList(s->chunksFirst, false), 2);
    EXPECT_EQ(s->live, u64(kPer + 1));
    PoolChunk* first = ChunkOf(objects[0], 8);
    PoolChunk* second = ChunkOf(objects[kPer], 8);
    EXPECT_NE(first, second);
    CheckShard(s);

    // A freed slot is reused before a new chunk is made; the chunk it frees into becomes
    // the one to allocate from.
    Pool::Free(objects[1], 8);
    // The second chunk still has three unused slots here, yet the slot just freed in the first is
    // taken.
    void* again = pool.Alloc();
    EXPECT_EQ(again, objects[1]);
    objects[1] = again;

    for (void* o : objects)
        Pool::Free(o, 8);
    EXPECT_EQ(s->live, 0u);
    EXPECT_EQ(CountList(s->chunksFirst, false), 1) << "one empty chunk freed";
    EXPECT_NE(s->cached, nullptr) << "the other cached";
    CheckShard(s);
#if !TESSARO_SYSTEM_ALLOCATOR
    EXPECT_EQ(Heap::Global().GetStats(false).allocBlocks, heapBlocks + 1);
#else
    (void)heapBlocks;
#endif

    // The cached chunk is carved afresh from its first slot.
    PoolChunk* cached = s->cached;
    void* fresh = pool.Alloc();
    EXPECT_EQ(ChunkOf(fresh, 8), cached);
    EXPECT_EQ(s->cached, nullptr);
    // 64 bytes of chunk header and 8 of slot header lie before the first object. The order of the
    // earlier frees no longer matters once the chunk has been cached.
    EXPECT_EQ(u64(fresh), u64(cached) + 64 + 8);
    Pool::Free(fresh, 8);
    EXPECT_EQ(s->cached, cached);
}

TEST(Pool, FreedBytesAreWiped) {
    ASSERT_TRUE(Heap::IsWipeEnabled());
    for (u32 alignment : {8u, 16u}) {
        SCOPED_TRACE(alignment);
        Pool pool("PoolTest", 48, 8, alignment);
        u8* a = static_cast<u8*>(pool.Alloc());
        u8* b = static_cast<u8*>(pool.Alloc());
        // Stays live while its neighbours are freed: it keeps the chunk in use, so a and b can
        // still be read, and it shows that wiping stops at the slot's bounds.
        u8* keep = static_cast<u8*>(pool.Alloc());
        memset(a, 0x5A, 48);
        memset(b, 0x5A, 48);
        memset(keep, 0x5A, 48);
        PoolChunk* chunk = ChunkOf(a, alignment);
        Pool::Free(a, alignment);
        Pool::Free(b, alignment);
        // With alignment 8 the object's first word is the free-slot link; everything
        // else, and the whole object with a larger alignment, reads zero.
        u32 from = alignment == 8 ? 8 : 0;
        for (u32 i = from; i < 48; ++i) {
            EXPECT_EQ(a[i], 0) << i;
            EXPECT_EQ(b[i], 0) << i;
        }
        EXPECT_EQ(ChunkOf(a, alignment), chunk) << "slot header untouched";
        EXPECT_EQ(ChunkOf(b, alignment), chunk);
        EXPECT_EQ(keep[0], 0x5A);
        Pool::Free(keep, alignment);
    }
}

TEST(Pool, ShardsUnderManyThreads) {
    constexpr int kThreads = 16;
    constexpr int kObjects = 300;
    Pool pool("PoolTest", 32, 16, 16);
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<i32> shardOf(kThreads, -1);
    std::atomic<int> errors{0};
    // Engine threads are numbered in start order: sixteen cover every shard.
    Thread workers[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        workers[t].SetEntry([&, t](Thread*) {
            i32 mine = i32(Threading::CurrentThreadNumber() & 7);
            shardOf[t] = mine;
            for (int i = 0; i < kObjects; ++i) {
                void* o = pool.Alloc();
                if (ShardIndex(pool, o, 16) != mine)
                    ++errors;
                // Each thread writes its own value, from 1 up, so that an object handed to two
                // threads or wiped by a neighbour's free is found out later.
                memset(o, t + 1, 32);
                made[t].push_back(o);
                // Churn: free every third object at once.
                if (i % 3 == 2) {
                    Pool::Free(made[t].back(), 16);
                    made[t].pop_back();
                }
            }
        });
        ASSERT_TRUE(workers[t].Start());
    }
    for (Thread& w : workers)
        w.Join();
    EXPECT_EQ(errors.load(), 0);
    std::set<i32> used(shardOf.begin(), shardOf.end());
    EXPECT_EQ(used.size(), 8u) << "all eight shards in use";

    // Every object survived the others' traffic.
    for (int t = 0; t < kThreads; ++t)
        for (void* o : made[t])
            for (int k = 0; k < 32; ++k)
                ASSERT_EQ(static_cast<u8*>(o)[k], u8(t + 1));

    // Each thread frees the objects of a thread on another shard: they go back to their
    // own shard.
    u64 liveBefore[8];
    for (u32 i = 0; i < 8; ++i)
        liveBefore[i] = pool.Shard(i)->live;
    Thread freers[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        freers[t].SetEntry([&, t](Thread*) {
            // Shifting by 3 gives each list exactly one freeing thread, and with consecutive
            // thread numbers that thread sits on another shard, as 3 is not a multiple of 8.
            for (void* o : made[(t + 3) % kThreads])
                Pool::Free(o, 16);
        });
        ASSERT_TRUE(freers[t].Start());
    }
    for (Thread& f : freers)
        f.Join();
    for (u32 i = 0; i < 8; ++i) {
        u64 expected = 0;
        for (int t = 0; t < kThreads; ++t)
            if (shardOf[t] == i32(i))
                expected += made[t].size();
        // With two threads to a shard, each keeping 200 of its 300 objects, this comes to 400. The
        // lists in made keep their sizes, though their pointers are stale by now.
        EXPECT_EQ(liveBefore[i], expected);
        EXPECT_EQ(pool.Shard(i)->live, 0u);
        CheckShard(pool.Shard(i));
        // Emptied chunks are given back, except the one a shard may keep cached.
        EXPECT_LE(CountList(pool.Shard(i)->chunksFirst, false), 1);
    }
}

TEST(Pool, ContendedCrossThreadFrees) {
    // Producers allocate, consumers free concurrently from other shards.
    Pool pool("PoolTest", 24, 32, 8);
    constexpr int kPairs = 6;
    constexpr int kCount = 20000;
    // Each pair has a ring of 64 slots to itself: the producer fills null slots and its consumer
    // swaps them back to null. Ownership of an object passes with that swap, so it is freed once.
    std::vector<std::atomic<void*>> slots(kPairs * 64);
    for (auto& s : slots)
        s.store(nullptr);
    Thread threads[2 * kPairs];
    for (int p = 0; p < kPairs; ++p) {
        threads[2 * p].SetEntry([&, p](Thread*) {
            for (int i = 0; i < kCount; ++i) {
                std::atomic<void*>& slot = slots[p * 64 + i % 64];
                void* o = pool.Alloc();
                *static_cast<u64*>(o) = u64(i);
                void* expected = nullptr;
                // A full slot waits for its consumer: yielding lets it run where the twelve
                // threads outnumber the cores.
                while (!slot.compare_exchange_weak(expected, o)) {
                    // A weak exchange may also fail with the slot still null; then it tries again
                    // without yielding. After a real failure expected holds the waiting object and
                    // has to be reset, or the next try would match it and overwrite an object not
                    // yet consumed.
                    if (expected)
                        std::this_thread::yield();
                    expected = nullptr;
                }
            }
        });
        threads[2 * p + 1].SetEntry([&, p](Thread*) {
            int freed = 0;
            while (freed < kCount) {
                int before = freed;
                for (int k = 0; k < 64; ++k) {
                    void* o = slots[p * 64 + k].exchange(nullptr);
                    if (o) {
                        Pool::Free(o, 8);
                        ++freed;
                    }
                }
                if (freed == before)
                    std::this_thread::yield();
            }
        });
    }
    for (Thread& t : threads)
        ASSERT_TRUE(t.Start());
    for (Thread& t : threads)
        t.Join();
    EXPECT_EQ(pool.LiveObjects(), 0u);
    for (u32 i = 0; i < 8; ++i)
        CheckShard(pool.Shard(i));
}

TEST(Pool, LiveObjectsIsReadWhileOtherThreadsAllocate) {
    Pool pool("PoolTest", 16, 8, 8);
    std::atomic<bool> done{false};
    Thread threads[4];
    for (Thread& t : threads) {
        t.SetEntry([&](Thread*) {
            for (int i = 0; i < 20000; ++i)
                Pool::Free(pool.Alloc(), 8);
        });
        ASSERT_TRUE(t.Start());
    }
    Thread reader;
    u64 highest = 0;
    reader.SetEntry([&](Thread*) {
        while (!done.load())
            highest = std::max(highest, pool.LiveObjects());
    });
    ASSERT_TRUE(reader.Start());
    for (Thread& t : threads)
        t.Join();
    done.store(true);
    reader.Join();
    // Each of the four threads has at most one object live and stays on one shard, so even a sum
    // read shard by shard while the counts change cannot go above 4.
    EXPECT_LE(highest, 4u);
    EXPECT_EQ(pool.LiveObjects(), 0u);
}

TEST(Pool, StatisticsAndRegistryShutdown) {
    Pool pool("PoolTest", 40, 4, 8);
    PoolShard* s = MyShard(pool);
    // 64 bytes of header, four slots of 8 + 40 bytes and 8 more make 264. Five objects at four per
    // chunk need two chunks, so the footprint grows by 528.
    u64 chunk = 64 + 4 * 48 + 8;
    EXPECT_EQ(Pool::GetFootprint(s), sizeof(PoolShard));
    u64 total = Pool::GetTotalFootprint();
    void* a[5];
    for (void*& o : a)
        o = pool.Alloc();
    EXPECT_EQ(Pool::GetFootprint(s), 2 * chunk + sizeof(PoolShard));
    EXPECT_EQ(Pool::LogStats(s, true), 2 * chunk + sizeof(PoolShard));
    EXPECT_EQ(Pool::GetTotalFootprint(), total + 2 * chunk);
    Pool::LogAllStats(false);

    // Shut-down frees empty chunks but keeps the one still holding an object, which can
    // then be freed normally; the pool stays usable.
    for (int i = 0; i < 4; ++i)
        Pool::Free(a[i], 8);
    // As Core shut-down and start-up do it.
    ObjectHeap::Shutdown();
    Pool::ShutdownRegistry();
    Pool::InitRegistry();
    ObjectHeap::Init();
    // a[0] to a[3] filled the first chunk, which was empty and cached before the shut-down and is
    // freed by it; a[4] alone holds the second.
    EXPECT_EQ(CountList(s->chunksFirst, false), 1);
    EXPECT_EQ(s->cached, nullptr);
    EXPECT_EQ(ChunkOf(a[4], 8)->shard, s);
    Pool::Free(a[4], 8);
    EXPECT_EQ(s->live, 0u);
    void* b = pool.Alloc();
    EXPECT_NE(b, nullptr);
    Pool::Free(b, 8);
    CheckShard(s);
}

namespace {
struct PooledThing : RefCounted {
    TS_POOLED_REFCOUNTED(PooledThing, 16)
    u64 payload[3] = {1, 2, 3};
};
TS_DEFINE_POOL(PooledThing, "PooledThing", 8)
}  // namespace

namespace {
// A subclass with members of its own needs its own pool; this one forgot.
struct LargerThing : PooledThing {
    // These 32 bytes come on top of PooledThing, whose pool and slot size the subclass still uses,
    // so the object cannot fit.
    u64 more[4] = {};
};
struct LargerPooledThing : PooledThing {
    TS_POOLED_REFCOUNTED(LargerPooledThing, 16)
    u64 more[4] = {};
};
TS_DEFINE_POOL(LargerPooledThing, "LargerPooledThing", 8)
}  // namespace

TEST(PoolDeathTest, PooledSubclassWithoutItsOwnPoolIsRefused) {
    EXPECT_DEATH(delete new LargerThing, "Pool PooledThing: an object of [0-9]+ bytes does not fit its [0-9]+-byte slot");
    LargerPooledThing* t = new LargerPooledThing;
    EXPECT_EQ(LargerPooledThing::GetPool().LiveObjects(), 1u);
    // A new object starts without a reference: AddRef makes the first, and the matching Release
    // destroys the object and returns its slot.
    t->AddRef();
    t->Release();
    EXPECT_EQ(LargerPooledThing::GetPool().LiveObjects(), 0u);
}

TEST(Pool, PooledRefCountedClass) {
    Pool& pool = PooledThing::GetPool();
    EXPECT_STREQ(pool.Name(), "PooledThing");
    // The pool belongs to the class and is shared by whatever else uses it, so counts are compared
    // with a starting value.
    u64 before = pool.LiveObjects();
    PooledThing* t = new PooledThing;
    EXPECT_EQ(u64(t) % 16, 0u);
    EXPECT_EQ(pool.LiveObjects(), before + 1);
    {
        RefPtr<PooledThing> ref(t);
        // Taken while ref still holds the object. When ref goes, the object dies but the weak
        // reference keeps its memory, so IsAlive can still read it, and ReleaseWeak then returns
        // the slot.
        t->AddWeakRef();
    }
    EXPECT_FALSE(RefCounted::IsAlive(t));
    EXPECT_EQ(pool.LiveObjects(), before + 1) << "a weak holder keeps the memory";
    RefCounted::ReleaseWeak(t);
    EXPECT_EQ(pool.LiveObjects(), before);
}
