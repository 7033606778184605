#include <gtest/gtest.h>

#include <thread>

#include "Core/ObjectHeap.h"
#include "Core/Pool.h"

namespace {

PoolShard* ShardOf(void* object) {
    return (*reinterpret_cast<PoolChunk**>(static_cast<u8*>(object) - 16))->shard;
}

}  // namespace

TEST(ObjectHeap, ShardPerSizeAndThread) {
    ASSERT_TRUE(ObjectHeap::IsInitialized());
    u32 counterA = 0, counterB = 0;
    void* a1 = ObjectHeap::Alloc(&counterA, 40);
    void* a2 = ObjectHeap::Alloc(&counterA, 40);
    void* b = ObjectHeap::Alloc(&counterB, 72);
    EXPECT_EQ(counterA, 2u);
    EXPECT_EQ(counterB, 1u);
    for (void* o : {a1, a2, b})
        EXPECT_EQ(u64(o) % 16, 0u);

    PoolShard* sa = ShardOf(a1);
    PoolShard* sb = ShardOf(b);
    EXPECT_EQ(ShardOf(a2), sa);
    EXPECT_NE(sa, sb);
    EXPECT_STREQ(sa->name, "obj_heap");
    EXPECT_EQ(sa->objectSize, 40u);
    EXPECT_EQ(sa->objectsPerChunk, 16u);
    EXPECT_EQ(sa->alignment, 16u);
    EXPECT_EQ(sa->flags, PoolShard::kRegistryOwned);

    // The same size on another thread gets that thread's own shard; an object freed on
    // another thread goes back to its own shard.
    void* other = nullptr;
    std::thread([&] {
        other = ObjectHeap::Alloc(&counterA, 40);
        ObjectHeap::Free(&counterA, a2);
    }).join();
    PoolShard* so = ShardOf(other);
    EXPECT_NE(so, sa);
    EXPECT_NE(so, sb);
    EXPECT_EQ(sa->live, 1u);
    EXPECT_EQ(so->live, 1u);
    EXPECT_EQ(counterA, 2u);

    // Forgetting the thread's map starts new shards; the old one keeps its objects.
    ObjectHeap::ClearThread();
    void* a3 = ObjectHeap::Alloc(&counterA, 40);
    EXPECT_NE(ShardOf(a3), sa);

    for (void* o : {a1, a3, other})
        ObjectHeap::Free(&counterA, o);
    ObjectHeap::Free(&counterB, b);
    EXPECT_EQ(counterA, 0u);
    EXPECT_EQ(counterB, 0u);
    EXPECT_EQ(sa->live, 0u);
    EXPECT_EQ(so->live, 0u);
}
