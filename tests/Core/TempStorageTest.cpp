#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "Core/Heap.h"
#include "Core/TempStorage.h"

namespace {

// A private storage, so the tests see exact buffer positions.
class TempStorageTest : public testing::Test {
protected:
    void SetUp() override { m_s.Init(256, 4096); }
    void TearDown() override {
        EXPECT_EQ(m_s.LiveBlocks(), 0u);
        m_s.Destroy();
    }

    u8* Alloc(u64 size, u64 alignment = 8) {
        u8* p = static_cast<u8*>(m_s.Alloc(size, alignment));
        memset(p, 0xEE, size);
        return p;
    }
    static bool Zero(const u8* p, u64 n) {
        for (u64 i = 0; i < n; ++i)
            if (p[i])
                return false;
        return true;
    }

    TempStorage m_s;
};

TEST_F(TempStorageTest, FreeOrdersAllReturnTheTop) {
    // Every order of freeing four blocks leaves the storage empty with the top at the
    // start, and each freed block's bytes are wiped.
    int order[4] = {0, 1, 2, 3};
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2] << order[3]);
        const u64 sizes[4] = {24, 8, 40, 16};
        u8* blocks[4];
        for (int i = 0; i < 4; ++i)
            blocks[i] = Alloc(sizes[i], i == 2 ? 32 : 8);
        EXPECT_EQ(u64(blocks[2]) % 32, 0u);
        EXPECT_EQ(m_s.LiveBlocks(), 4u);
        for (int k = 0; k < 4; ++k) {
            int i = order[k];
            m_s.Free(blocks[i]);
            EXPECT_TRUE(Zero(blocks[i], sizes[i]));
            int highest = -1;
            for (int j = 0; j < 4; ++j) {
                bool live = std::find(order, order + k + 1, j) == order + k + 1;
                EXPECT_TRUE(!live || blocks[j][sizes[j] - 1] == 0xEE) << "live block " << j << " untouched";
                if (live)
                    highest = j;
            }
            // The top falls past every freed block to the slot of the highest live one.
            const u8* top = highest == 3 ? blocks[3] + sizes[3]
                            : highest < 0 ? m_s.BufferStart()
                                          : blocks[highest + 1] - 8;
            EXPECT_EQ(m_s.Top(), top) << "after freeing " << k + 1;
        }
        EXPECT_EQ(m_s.Top(), m_s.BufferStart());
        // The space is whole again: one block fills the buffer.
        u8* whole = Alloc(m_s.BufferSize() - 8);
        EXPECT_TRUE(m_s.Owns(whole));
        m_s.Free(whole);
    } while (std::next_permutation(order, order + 4));
}

TEST_F(TempStorageTest, TopFallsBackToTheLiveBlockBelow) {
    u8* base = Alloc(16);
    // Allocate-free pairs above a live block reuse the same bytes and never creep upward.
    u8* first = Alloc(32);
    m_s.Free(first);
    for (int i = 0; i < 1000; ++i) {
        u8* p = Alloc(32);
        ASSERT_EQ(p, first);
        m_s.Free(p);
    }
    // Freed out of order: the top block's free drops the top past the freed inner block
    // as well, down to the live block below them.
    u8* a = Alloc(8);
    u8* b = Alloc(8);
    m_s.Free(a);
    m_s.Free(b);
    EXPECT_EQ(m_s.Top(), a - 8);
    EXPECT_EQ(m_s.LiveBlocks(), 1u);
    u8* c = Alloc(8);
    EXPECT_EQ(c, a);
    m_s.Free(c);
    m_s.Free(base);
    EXPECT_EQ(m_s.Top(), m_s.BufferStart());
}

TEST_F(TempStorageTest, ReallocInPlaceAndWipesShrunkTail) {
    u8* a = Alloc(32);
    u8* b = Alloc(64);
    // The top block grows and shrinks in place; the released tail is wiped.
    EXPECT_EQ(m_s.Realloc(b, 128, 8), b);
    memset(b, 0xEE, 128);
    EXPECT_EQ(m_s.Realloc(b, 16, 8), b);
    EXPECT_TRUE(Zero(b + 16, 112));
    EXPECT_EQ(b[15], 0xEE);
    EXPECT_EQ(m_s.Top(), b + 16);
    // An inner block stays where it is while its slot holds the size, which takes in a
    // freed block above it.
    EXPECT_EQ(m_s.Realloc(a, 32, 8), a);
    u8* inner = Alloc(24);
    u8* above = Alloc(8);
    m_s.Free(inner);
    EXPECT_EQ(m_s.Realloc(b, 16 + 8 + 24, 8), b);
    m_s.Free(above);
    EXPECT_EQ(m_s.Top(), b + 48) << "the grown slot ends at the freed top block's header";
    EXPECT_EQ(m_s.Realloc(b, 16, 8), b);
    u8* moved = static_cast<u8*>(m_s.Realloc(a, 200, 8));
    EXPECT_NE(moved, a);
    EXPECT_EQ(a[31], 0xEE) << "the old block stays for the caller to copy";
    m_s.Free(moved);
    m_s.Free(a);
    // A larger alignment than the block has cannot be met in place.
    void* aligned = m_s.Realloc(b, 16, 4096 * 64);
    EXPECT_NE(aligned, b);
    EXPECT_EQ(u64(aligned) % (4096 * 64), 0u);
    m_s.Free(aligned);
    m_s.Free(b);
    u8* big = static_cast<u8*>(m_s.Realloc(nullptr, 32, 8));
    EXPECT_TRUE(m_s.Owns(big));
    m_s.Free(big);
}

TEST_F(TempStorageTest, OversizeGoesToTheHeapAndGrowsWhenEmpty) {
    u8* a = Alloc(100);
    EXPECT_EQ(m_s.BufferSize(), 256u) << "the first allocation makes a minimum-size buffer";
    EXPECT_TRUE(m_s.Owns(a));
    EXPECT_FALSE(m_s.GrowPending());

    // Above the per-allocation limit: always the heap, no growth.
    u8* huge = Alloc(5000);
    EXPECT_FALSE(m_s.Owns(huge));
    EXPECT_FALSE(m_s.GrowPending());
    m_s.Free(huge);

    // Does not fit: the heap, and the buffer grows once the storage is empty.
    u8* spill = Alloc(200);
    EXPECT_FALSE(m_s.Owns(spill));
    EXPECT_TRUE(m_s.GrowPending());
    u8* b = Alloc(8);
    EXPECT_TRUE(m_s.Owns(b)) << "blocks that fit still use the buffer";
    m_s.Free(spill);
    m_s.Free(b);
    EXPECT_EQ(m_s.BufferSize(), 256u) << "not while a block is live";
    m_s.Free(a);
    u8* c = Alloc(8);
    EXPECT_EQ(m_s.BufferSize(), 384u);
    EXPECT_TRUE(m_s.Owns(c));
    EXPECT_GE(m_s.PeakUse(), 108u);
    m_s.Free(c);

    // Growth follows the request: one that needs more than half again is held next time.
    u8* large = Alloc(1000);
    EXPECT_FALSE(m_s.Owns(large));
    m_s.Free(large);
    large = Alloc(1000);
    EXPECT_TRUE(m_s.Owns(large));
    EXPECT_EQ(m_s.BufferSize(), 1008u);
    m_s.Free(large);
}

TEST_F(TempStorageTest, RandomFreeOrderKeepsTheBufferNearItsDemand) {
    // Frees in random order pile freed blocks under live ones; requests that fail for
    // those holes go to the heap without growing the buffer each time it empties.
    std::mt19937 rng(9);
    std::vector<u8*> live;
    u64 liveBytes = 0;
    u64 peakLive = 0;
    std::vector<u64> sizes;
    for (int step = 0; step < 200000; ++step) {
        if (live.empty() || (liveBytes < 1000 && rng() % 10 < 9)) {
            u64 n = 1 + rng() % 64;
            live.push_back(Alloc(n));
            sizes.push_back(n);
            liveBytes += n;
            peakLive = std::max(peakLive, liveBytes);
        } else {
            size_t i = rng() % live.size();
            m_s.Free(live[i]);
            liveBytes -= sizes[i];
            live[i] = live.back();
            live.pop_back();
            sizes[i] = sizes.back();
            sizes.pop_back();
        }
    }
    for (u8* p : live)
        m_s.Free(p);
    EXPECT_LE(m_s.BufferSize(), 16 * (peakLive + 64)) << "peak live " << peakLive;
}

TEST(TempStorage, EachThreadHasItsOwn) {
    TempStorage* mine = TempStorage::GetCurrent();
    void* p = TempAlloc(32, 8);
    EXPECT_TRUE(mine->Owns(p));
    std::thread([mine] {
        TempStorage* other = TempStorage::GetCurrent();
        EXPECT_NE(other, mine);
        void* q = TempAlloc(16, 16);
        EXPECT_EQ(other->BufferSize(), 2048u) << "created on first use";
        EXPECT_EQ(other->AllocationLimit(), 0x4000000u);
        EXPECT_TRUE(other->Owns(q));
        void* large = TempAlloc(0x4000001, 8);
        EXPECT_FALSE(other->Owns(large));
        TempFree(large);
        q = TempRealloc(q, 64, 16);
        EXPECT_TRUE(other->Owns(q));
        TempFree(q);
        EXPECT_EQ(other->LiveBlocks(), 0u);
        EXPECT_GE(TempStorage::GetTotalFootprint(), 2048u + mine->BufferSize());
    }).join();
    TempFree(p);
    TempStorage::LogStats();

    // A thread may install its own storage.
    TempStorage own;
    own.Init(128, 1024);
    EXPECT_EQ(TempStorage::SetCurrent(&own), mine);
    void* r = TempAlloc(8, 8);
    EXPECT_TRUE(own.Owns(r));
    TempFree(r);
    EXPECT_EQ(TempStorage::SetCurrent(mine), &own);
    EXPECT_EQ(TempStorage::GetCurrent(), mine);
    own.Destroy();
}

}  // namespace
