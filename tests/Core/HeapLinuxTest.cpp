// The heap on Linux: memory given back to the system (page residency through mincore),
// the C library's allocations routed through our free, and faults under the lock.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Core/Heap.h"
#include "Core/Log.h"
#include "tests/Core/HeapTestSupport.h"

namespace {

// Resident pages among the whole pages inside [p, p + n).
u64 ResidentPages(const void* p, u64 n) {
    u64 ps = PageSize();
    u64 from = (reinterpret_cast<u64>(p) + ps - 1) & ~(ps - 1);
    u64 to = (reinterpret_cast<u64>(p) + n) & ~(ps - 1);
    std::vector<unsigned char> in((to - from) / ps);
    if (to <= from || mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0)
        return 0;
    u64 count = 0;
    for (unsigned char c : in)
        count += c & 1;
    return count;
}

// Three blocks filled (so resident), each followed by a small guard that keeps it from
// merging with the next once freed; the guards go with Free.
struct GuardedBlocks {
    GuardedBlocks(Heap& heap, const u64 (&sizes)[3], u8 fill) : heap(heap) {
        for (int i = 0; i < 3; ++i) {
            blocks[i] = static_cast<u8*>(heap.Alloc(sizes[i], 8));
            memset(blocks[i], fill, sizes[i]);
            guards[i] = heap.Alloc(64, 8);
        }
    }
    void FreeGuards() {
        for (void* g : guards)
            heap.Free(g);
    }
    Heap& heap;
    u8* blocks[3];
    void* guards[3];
};

// The pages of a large freed range, and of the tail a shrink releases, stay resident
// for reuse and leave once they have stayed free past the idle delay; a small free range
// stays, its pages shared with live blocks.
TEST(Heap, LargeFreedRangesStayUntilIdleThenLeave) {
    ASSERT_TRUE(Heap::IsWipeEnabled());
    auto heap = MakeHeap();
    const u64 big = 4ull << 20;
    heap->ReturnIdlePages(0);
    u8* keep = static_cast<u8*>(heap->Alloc(64, 8));
    u8* p = static_cast<u8*>(heap->Alloc(big, 8));
    u8* after = static_cast<u8*>(heap->Alloc(64, 8));
    memset(p, 0xAB, big);
    ASSERT_GE(ResidentPages(p, big), big / PageSize() - 1);
    heap->Free(p);
    EXPECT_GE(ResidentPages(p, big), big / PageSize() - 1);
    EXPECT_TRUE(AllBytes(p + 16, big - 16, 0));

    u8* r = static_cast<u8*>(heap->Alloc(big, 8));
    ASSERT_EQ(r, p);
    memset(r, 0x5A, big);
    ASSERT_TRUE(heap->TryResize(r, 64, 8));
    EXPECT_GE(ResidentPages(r, big), big / PageSize() - 1);
    EXPECT_TRUE(AllBytes(r, 64, 0x5A));
    EXPECT_TRUE(AllBytes(r + 64 + 32, big - 64 - 32, 0));

    u8* small = static_cast<u8*>(heap->Alloc(16 * 1024, 8));
    memset(small, 0x33, 16 * 1024);
    heap->Free(small);

    heap->ReturnIdlePages(100);
    EXPECT_GE(ResidentPages(r, big), big / PageSize() - 1) << "not yet a whole period free";
    heap->ReturnIdlePages(200);
    EXPECT_LE(ResidentPages(r, big), 2u);  // the list links' page may come back
    EXPECT_TRUE(AllBytes(r, 64, 0x5A));
    EXPECT_TRUE(AllBytes(r + 64 + 32, big - 64 - 32, 0));
    EXPECT_GT(ResidentPages(small, 16 * 1024), 0u);
    EXPECT_TRUE(AllBytes(small + 16, 16 * 1024 - 16, 0));

    heap->Free(r);
    heap->Free(keep);
    heap->Free(after);
    EXPECT_TRUE(heap->Validate());
}

// A 12 MiB range of a 16 MiB segment filled, freed and given back, with the rest of the
// segment taken so that the range serves what follows; Release frees the blocks around it.
struct RangeGivenBack {
    static constexpr u64 kBytes = 12ull << 20;
    RangeGivenBack() : heap(MakeHeap(16ull << 20)) {
        heap->ReturnIdlePages(0);
        keep = heap->Alloc(64, 8);
        range = static_cast<u8*>(heap->Alloc(kBytes, 8));
        after = heap->Alloc(64, 8);
        rest = heap->Alloc(heap->GetStats(true).maxFreeSize, 8);
        memset(range, 0x21, kBytes);
        heap->Free(range);
        heap->ReturnIdlePages(100);
        given = heap->ReturnIdlePages(200);
    }
    void Release() {
        for (void* p : {rest, keep, after})
            heap->Free(p);
    }
    std::unique_ptr<Heap> heap;
    void* keep;
    u8* range;
    void* after;
    void* rest;
    u64 given;
};

// Memory given back and then taken piecemeal comes back a page at a time: a small block
// carved there does not bring in a whole huge page (new segments may ask for them).
TEST(Heap, PagesGivenBackComeBackOneAtATime) {
    RangeGivenBack r;
    Heap* heap = r.heap.get();
    ASSERT_NE(r.rest, nullptr);
    ASSERT_GT(r.given, 0u);
    ASSERT_LE(ResidentPages(r.range, r.kBytes), 2u);
    // Taken without being touched, so that the small block lands well inside the range.
    void* skip = heap->Alloc(5ull << 20, 8);
    u8* s = static_cast<u8*>(heap->Alloc(4000, 8));
    ASSERT_EQ(skip, r.range);
    ASSERT_GT(s, r.range + (5ull << 20));
    memset(s, 1, 4000);
    EXPECT_LE(ResidentPages(r.range, r.kBytes), 3u);
    heap->Free(s);
    heap->Free(skip);
    r.Release();
    EXPECT_TRUE(heap->Validate());
}

// Small blocks carved one after another from memory given back bring its pages in ahead of
// them, more and more up to Heap::kBringInAhead, instead of a fault at each page: the pages
// past the last block are in before anything touches them.
TEST(Heap, BlocksCarvedInARowBringPagesInAhead) {
    RangeGivenBack r;
    Heap* heap = r.heap.get();
    const u64 ps = PageSize();
    ASSERT_NE(r.rest, nullptr);
    ASSERT_GT(r.given, 0u);
    ASSERT_LE(ResidentPages(r.range, r.kBytes), 2u);
    std::vector<void*> blocks;
    u64 mostAhead = 0;
    for (int i = 0; i < 200; ++i) {
        blocks.push_back(heap->Alloc(2000, 8));
        const u64 ahead = ResidentPages(static_cast<const u8*>(blocks.back()) + 2000, Heap::kBringInAhead);
        mostAhead = ahead > mostAhead ? ahead : mostAhead;
    }
    ASSERT_EQ(blocks.front(), r.range);
    const u8* end = static_cast<const u8*>(blocks.back()) + 2000;
    EXPECT_GE(mostAhead, Heap::kBringInAhead / ps / 2);
    EXPECT_LE(ResidentPages(r.range, r.kBytes), (u64(end - r.range) + Heap::kBringInAhead) / ps + 2);
    for (void* b : blocks)
        heap->Free(b);
    r.Release();
    EXPECT_TRUE(heap->Validate());
}

// Past the bound on kept memory the blocks free for longest leave at once (the largest
// of those first), so a program that never idles does not keep its peak.
TEST(Heap, KeptMemoryPastItsBoundLeavesAtOnce) {
    auto heap = MakeHeap();
    heap->SetKeptFreeBytes(9ull << 20);
    heap->ReturnIdlePages(0);
    const u64 sizes[] = {4ull << 20, 2ull << 20, 6ull << 20};
    GuardedBlocks guarded(*heap, sizes, 0x44);
    u8* const* blocks = guarded.blocks;
    heap->Free(blocks[0]);
    heap->ReturnIdlePages(100);
    heap->Free(blocks[1]);
    const u64 ps = PageSize();
    EXPECT_GE(ResidentPages(blocks[0], sizes[0]), sizes[0] / ps - 1);
    EXPECT_GE(ResidentPages(blocks[1], sizes[1]), sizes[1] / ps - 1);
    // 12 MiB and the segments' small tails kept: the first freed goes, though it is not
    // the largest.
    heap->Free(blocks[2]);
    EXPECT_LE(ResidentPages(blocks[0], sizes[0]), 2u);
    EXPECT_GE(ResidentPages(blocks[1], sizes[1]), sizes[1] / ps - 1);
    EXPECT_GE(ResidentPages(blocks[2], sizes[2]), sizes[2] / ps - 1);
    // A lower bound takes the rest, the largest first.
    heap->SetKeptFreeBytes(3ull << 20);
    EXPECT_LE(ResidentPages(blocks[2], sizes[2]), 2u);
    EXPECT_GE(ResidentPages(blocks[1], sizes[1]), sizes[1] / ps - 1);
    guarded.FreeGuards();
    EXPECT_TRUE(heap->Validate());
}

// One free that passes the bound by more than the oldest kept block gives back as many of
// the oldest as it takes to come within it, not just one.
TEST(Heap, OneFreePastTheBoundGivesBackEveryBlockItTakes) {
    auto heap = MakeHeap();
    heap->SetKeptFreeBytes(9ull << 20);
    heap->ReturnIdlePages(0);
    const u64 sizes[] = {4ull << 20, 4ull << 20, 6ull << 20};
    GuardedBlocks guarded(*heap, sizes, 0x45);
    u8* const* blocks = guarded.blocks;
    heap->Free(blocks[0]);
    heap->Free(blocks[1]);
    heap->ReturnIdlePages(100);
    const u64 ps = PageSize();
    ASSERT_GE(ResidentPages(blocks[0], sizes[0]), sizes[0] / ps - 1);
    ASSERT_GE(ResidentPages(blocks[1], sizes[1]), sizes[1] / ps - 1);
    // 14 MiB kept: both older blocks must go for the newest to stay within 9 MiB.
    heap->Free(blocks[2]);
    EXPECT_LE(ResidentPages(blocks[0], sizes[0]), 2u);
    EXPECT_LE(ResidentPages(blocks[1], sizes[1]), 2u);
    EXPECT_GE(ResidentPages(blocks[2], sizes[2]), sizes[2] / ps - 1);
    guarded.FreeGuards();
    EXPECT_TRUE(heap->Validate());
}

// A run made room for ahead (an open's lines) is carved from the pages it names, which
// someone else may bring in meanwhile; what the run does not take goes back after the idle
// delay like freed memory, and no more is named than the bound on kept memory allows.
TEST(Heap, ARunPreparedAheadIsCarvedFromItsPagesAndWhatItLeavesGoesBack) {
    ASSERT_TRUE(Heap::IsWipeEnabled());
    const u64 ps = PageSize();
    const u64 run = 24ull << 20;
    {
        auto heap = MakeHeap(4ull << 20);
        void* small = heap->Alloc(64, 8);  // the first segment's, apart from the run
        heap->ReturnIdlePages(0);
        void* pages = nullptr;
        u64 n = 0;
        ASSERT_TRUE(heap->PrepareRun(run, false, &pages, &n));
        ASSERT_NE(pages, nullptr);
        EXPECT_GE(n, run - 2 * ps);
        EXPECT_LE(n, run + ps);
        EXPECT_TRUE(heap->Validate());
        // Only named, not brought in (the segment's ends may share a huge page with a header).
        EXPECT_LE(ResidentPages(pages, n), 2 * (2u << 20) / ps);
        // Brought in as a helper thread would, the bytes kept.
        memset(pages, 0, n);
        ASSERT_EQ(ResidentPages(pages, n), n / ps);
        // Two thirds of the run, in blocks taken a batch at a time as an open takes lines.
        const u8* lo = static_cast<const u8*>(pages) - ps;
        const u8* hi = static_cast<const u8*>(pages) + n;
        std::vector<void*> blocks;
        u64 sizes[64];
        void* batch[64];
        for (u64 taken = 0; taken < run / 3 * 2; taken += 64 * 1016) {
            std::fill(sizes, sizes + 64, u64(1000));
            ASSERT_TRUE(heap->AllocMany(sizes, 64, 8, batch));
            blocks.insert(blocks.end(), batch, batch + 64);
        }
        for (void* b : blocks) {
            ASSERT_GE(static_cast<const u8*>(b), lo);
            ASSERT_LT(static_cast<const u8*>(b), hi);
        }
        EXPECT_TRUE(heap->Validate());
        // The third left over was brought in behind the heap's back: it goes back as kept
        // free memory does, after the delay.
        const u8* rest = static_cast<const u8*>(blocks.back()) + 1000;
        const u64 restBytes = u64(hi - rest);
        EXPECT_GE(ResidentPages(rest, restBytes), restBytes / ps - 2);
        EXPECT_EQ(heap->ReturnIdlePages(100), 0u);
        EXPECT_GE(heap->ReturnIdlePages(300), restBytes - 2 * ps);
        EXPECT_LE(ResidentPages(rest, restBytes), 1u);
        for (void* b : blocks)
            heap->Free(b);
        heap->Free(small);
        EXPECT_TRUE(heap->Validate());
    }
    // The pages named stay within the bound on kept free memory; none past it, yet the
    // room is made.
    for (u64 bound : {u64(0), u64(4) << 20}) {
        SCOPED_TRACE(bound);
        auto heap = MakeHeap(4ull << 20);
        heap->SetKeptFreeBytes(bound);
        void* pages = nullptr;
        u64 n = 1;
        ASSERT_TRUE(heap->PrepareRun(run, false, &pages, &n));
        EXPECT_LE(n, bound);
        EXPECT_GE(n + ps, bound);
        const u64 mapped = heap->GetStats(false).totalSize;
        void* all = heap->Alloc(run, 8);
        EXPECT_NE(all, nullptr);
        EXPECT_EQ(heap->GetStats(false).totalSize, mapped) << "the room was made";
        heap->Free(all);
        EXPECT_TRUE(heap->Validate());
    }
    // A run of small blocks takes the free memory kept resident in other blocks first: only
    // the rest is named. One block takes none of it. A kept block that holds the whole run is
    // the run's, its own pages named.
    const struct {
        int blocks;
        u64 each;
        bool oneBlock;
        u64 named;
    } keptCases[] = {
        {1, 8ull << 20, false, run - (8ull << 20)},
        {2, 16ull << 20, false, 0},
        {2, 16ull << 20, true, run},
        {1, 32ull << 20, false, run},
    };
    for (const auto& c : keptCases) {
        SCOPED_TRACE(testing::Message() << c.blocks << " of " << c.each << (c.oneBlock ? ", one block" : ""));
        // One segment: the kept blocks between guards, then a free tail that holds the run.
        auto heap = MakeHeap(80ull << 20);
        std::vector<void*> guards{heap->Alloc(64, 8)};
        std::vector<u8*> kept;
        for (int i = 0; i < c.blocks; ++i) {
            kept.push_back(static_cast<u8*>(heap->Alloc(c.each, 8)));
            guards.push_back(heap->Alloc(64, 8));
            memset(kept.back(), 0x5A, c.each);
        }
        for (u8* k : kept)
            heap->Free(k);
        void* pages = nullptr;
        u64 n = 1;
        ASSERT_TRUE(heap->PrepareRun(run, c.oneBlock, &pages, &n));
        EXPECT_LE(n, c.named + 2 * ps);
        EXPECT_GE(n + 2 * ps, c.named);
        for (void* g : guards)
            heap->Free(g);
        EXPECT_TRUE(heap->Validate());
    }
    // A request no heap can hold: nothing named, nothing mapped.
    auto heap = MakeHeap(4ull << 20);
    void* pages = &pages;
    u64 n = 1;
    EXPECT_FALSE(heap->PrepareRun(Heap::kMaxRequest + 1, false, &pages, &n));
    EXPECT_EQ(pages, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(heap->GetStats(false).totalSize, 0u);
}

// A block freed beside a large free range and soon taken again is not given back and
// faulted in afresh each time (decoding many small files allocates and frees this way).
TEST(Heap, MemoryTakenAgainSoonStaysResident) {
    ASSERT_TRUE(Heap::IsWipeEnabled());
    auto heap = MakeHeap(8ull << 20);
    u8* keep = static_cast<u8*>(heap->Alloc(64, 8));
    for (int round = 0; round < 20; ++round) {
        u8* p = static_cast<u8*>(heap->Alloc(32 << 10, 8));
        ASSERT_NE(p, nullptr);
        memset(p, 0x3C, 32 << 10);
        heap->Free(p);
        EXPECT_GE(ResidentPages(p, 32 << 10), (32u << 10) / PageSize() - 2) << round;
    }
    heap->Free(keep);
    EXPECT_TRUE(heap->Validate());
}

// Small blocks freed one by one into one large free range (a closed document's lines):
// its pages leave memory too, whatever the order of the frees, and the heap stays sound.
TEST(Heap, SmallBlocksFreedIntoALargeRangeLeaveMemory) {
    ASSERT_TRUE(Heap::IsWipeEnabled());
    const char* orders[] = {"forward", "backward", "odd then even", "random"};
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        auto heap = MakeHeap(8ull << 20);
        u8* keep = static_cast<u8*>(heap->Alloc(64, 8));
        std::vector<u8*> blocks;
        std::mt19937 rng(5);
        for (u64 total = 0; total < (2ull << 20);) {
            u64 size = 24 + rng() % 200;
            u8* b = static_cast<u8*>(heap->Alloc(size, 8));
            ASSERT_NE(b, nullptr);
            memset(b, 0x77, size);
            blocks.push_back(b);
            total += size + 16;
        }
        u8* after = static_cast<u8*>(heap->Alloc(64, 8));
        u8* first = blocks.front();
        u64 span = u64(after - first);
        ASSERT_GE(ResidentPages(first, span), span / PageSize() - 1);
        std::vector<u8*> frees = blocks;
        if (order == orders[1]) {
            std::reverse(frees.begin(), frees.end());
        } else if (order == orders[2]) {
            frees.clear();
            for (size_t i = 1; i < blocks.size(); i += 2)
                frees.push_back(blocks[i]);
            for (size_t i = 0; i < blocks.size(); i += 2)
                frees.push_back(blocks[i]);
        } else if (order == orders[3]) {
            std::shuffle(frees.begin(), frees.end(), rng);
        }
        heap->ReturnIdlePages(0);
        for (u8* b : frees)
            heap->Free(b);
        heap->ReturnIdlePages(100);
        heap->ReturnIdlePages(200);
        // The list links' page may come back.
        EXPECT_LE(ResidentPages(first, span), 2u);
        EXPECT_TRUE(AllBytes(first + 16, span - 32, 0));
        EXPECT_TRUE(heap->Validate());
        // The range serves new blocks as before.
        u8* again = static_cast<u8*>(heap->Alloc(span / 2, 8));
        ASSERT_NE(again, nullptr);
        memset(again, 0x11, span / 2);
        heap->Free(again);
        heap->Free(keep);
        heap->Free(after);
        EXPECT_TRUE(heap->Validate());
    }
}

TEST(HeapDeathTest, FaultUnderTheLockEndsWithoutLogging) {
    // With a log callback every message allocates: a fault found under the heap's lock
    // must not log, or it waits for its own lock (the alarm ends such a wait).
    EXPECT_EXIT(
        {
            alarm(10);
            Log::Get()->AddCallback(LogCallback([](u32, const String&) {}));
            Heap& heap = Heap::Global();
            void* p = heap.Alloc(32, 8);
            heap.Free(p);
            heap.Free(p);
        },
        testing::ExitedWithCode(1), "not in use");
}

#if !TESSARO_SYSTEM_ALLOCATOR
TEST(GlobalHeap, OperatorsAndFreeRouteByOwner) {
    ASSERT_TRUE(Heap::IsReady());
    Heap& g = Heap::Global();
    void* p = ::operator new(0);
    EXPECT_TRUE(g.IsBlock(p));
    // 8 bytes, plus a surplus too small to split off.
    EXPECT_GE(g.GetBlockSize(p), 8u);
    EXPECT_LT(g.GetBlockSize(p), 24u);
    ::operator delete(p);

    auto* arr = new u64[1000];
    EXPECT_TRUE(g.Contains(arr));
    delete[] arr;

    // What the C library allocates goes back to it through our free.
    for (int i = 0; i < 1000; ++i) {
        char* s = strdup("outside every segment");
        EXPECT_FALSE(g.Contains(s));
        free(s);
        void* m = malloc(100000);
        free(m);
    }
    // A C library routine that allocates and frees internally.
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    fprintf(f, "%d %s", 42, "lines");
    fclose(f);
    EXPECT_STREQ(buf, "42 lines");
    free(buf);

    struct alignas(64) Wide {
        char bytes[64];
    };
    auto* w = new Wide;
    EXPECT_EQ(reinterpret_cast<u64>(w) % 64, 0u);
    delete w;
    EXPECT_TRUE(g.Validate());
}

// Libraries the program loads allocate from the C library and free through our free;
// early blocks of the global operators come from it too. With the wipe switch on they go
// back wiped like the heap's own.
TEST(GlobalHeap, WhatTheCLibraryAllocatedGoesBackWiped) {
    ASSERT_TRUE(Heap::IsWipeEnabled());
    struct Case {
        const char* route;
        void (*release)(void*);
    } cases[] = {
        {"free", [](void* p) { free(p); }},
        {"operator delete", [](void* p) { ::operator delete(p); }},
    };
    for (const Case& c : cases) {
        for (size_t size : {64, 200, 1000, 4000}) {
            u8* p = static_cast<u8*>(malloc(size));
            ASSERT_FALSE(Heap::Global().Contains(p));
            memset(p, 0xA5, size);
            __asm__ __volatile__("" : : "r"(p) : "memory");
            void* guard = malloc(16);  // keeps the block away from the C library's top
            c.release(p);
            // The C library keeps its own links in the first 32 bytes of a free block and
            // a size in the last 8.
            const volatile u8* freed = p;
            size_t left = 0;
            for (size_t i = 32; i < size - 8; ++i)
                left += freed[i] == 0xA5;
            EXPECT_EQ(left, 0u) << c.route << " " << size;
            free(guard);
        }
    }
}
#endif

}  // namespace
