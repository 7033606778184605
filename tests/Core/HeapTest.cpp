#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Core/Array.h"
#include "Core/Heap.h"
#include "Core/Log.h"
#include "tests/Core/HeapTestSupport.h"

namespace {


struct LiveBlock {
    u64 size;
    u64 alignment;
    u8 fill;
};

// A listing is one picture of the heap: each segment tiled by its blocks from start to
// end marker, used blocks exactly the live ones (payloads at least as large), and the
// counts and bytes the statistics give.
void ExpectListingMatches(Heap& heap, const std::map<u64, LiveBlock>& live) {
    Array<HeapBlock> blocks;
    ASSERT_TRUE(heap.ListBlocks(blocks));
    ASSERT_GE(blocks.Capacity(), blocks.Count() + blocks.Count() / 2) << "1.5 times the count is reserved";
    std::vector<HeapSegment> segments(Heap::kMaxSegments);
    i32 segmentCount = heap.GetSegments(segments.data());
    HeapStats stats = heap.GetStats(false);
    i32 b = 0;
    u64 usedBlocks = 0, usedBytes = 0, listedBlocks = 0, listedBytes = 0;
    for (i32 s = 0; s < segmentCount; ++s) {
        u64 at = segments[size_t(s)].start;
        const u64 end = at + segments[size_t(s)].length - 8;
        ASSERT_LT(b, blocks.Count()) << "segment " << s << " has no blocks";
        while (at < end) {
            ASSERT_LT(b, blocks.Count());
            const HeapBlock& block = blocks[b++];
            ASSERT_EQ(u64(reinterpret_cast<uintptr_t>(block.pointer)), at + 16) << "block " << b - 1;
            at += 16 + block.size;
            auto it = live.find(u64(reinterpret_cast<uintptr_t>(block.pointer)));
            EXPECT_EQ(block.used, it != live.end()) << "block " << b - 1;
            if (block.used) {
                ++usedBlocks;
                usedBytes += block.size;
                if (it != live.end()) {
                    EXPECT_GE(block.size, it->second.size);
                }
            } else if (block.size >= 16) {
                ++listedBlocks;
                listedBytes += block.size;
            }
        }
        ASSERT_EQ(at, end) << "segment " << s << " ends at its end marker";
    }
    EXPECT_EQ(b, blocks.Count());
    EXPECT_EQ(usedBlocks, live.size());
    EXPECT_EQ(usedBlocks, stats.allocBlocks);
    EXPECT_EQ(usedBytes, stats.allocSize);
    EXPECT_EQ(listedBlocks, stats.freeBlocks);
    EXPECT_EQ(listedBytes, stats.freeSize);
}

}  // namespace

TEST(Heap, BucketsAndBounds) {
    struct Case {
        u64 bytes;
        u32 list;
    } cases[] = {{0, 0},        {8, 2},          {511, 127},          {512, 128},        {519, 128},
                 {520, 129},    {1023, 191},     {1024, 192},         {(1u << 29), 1408}, {(1u << 30) - 1, 1471},
                 {1u << 30, 1472}, {~0ull, 1472}};
    for (const Case& c : cases)
        EXPECT_EQ(Heap::Bucket(c.bytes), c.list) << c.bytes;
    // Every list's smallest size lands in that list, one byte less in the list before.
    for (u32 i = 1; i < Heap::kNumLists; ++i) {
        EXPECT_EQ(Heap::Bucket(Heap::BucketBound(i)), i);
        EXPECT_EQ(Heap::Bucket(Heap::BucketBound(i) - 1), i - 1);
    }
    EXPECT_EQ(Heap::NaturalAlignment(0), 0u);
    EXPECT_EQ(Heap::NaturalAlignment(1), 1u);
    EXPECT_EQ(Heap::NaturalAlignment(12), 8u);
    EXPECT_EQ(Heap::NaturalAlignment(1000), 16u);
}

// Random allocations, frees and in-place resizes of mixed sizes and alignments against a
// model of what is live; contents must survive and blocks must never overlap.
TEST(Heap, RandomSequencesAgainstModel) {
    auto heap = MakeHeap();
    std::mt19937_64 rng(12345);
    std::map<u64, LiveBlock> live;  // payload address -> block
    const u64 alignments[] = {1, 8, 16, 32, 64, 256, 4096};
    auto randomSize = [&]() -> u64 {
        switch (rng() % 8) {
            case 0: return rng() % 17;
            case 1:
            case 2:
            case 3: return 16 + rng() % 240;
            case 4:
            case 5: return 256 + rng() % 4000;
            case 6: return 4096 + rng() % 60000;
            default: return 65536 + rng() % 300000;  // larger than a segment
        }
    };
    auto check = [&](u64 addr, const LiveBlock& b) {
        ASSERT_TRUE(AllBytes(reinterpret_cast<void*>(addr), b.size, b.fill)) << std::hex << addr;
    };
    auto overlapsNeighbour = [&](u64 addr) {
        auto it = live.find(addr);
        if (it != live.begin()) {
            auto prev = std::prev(it);
            if (prev->first + prev->second.size > addr)
                return true;
        }
        auto next = std::next(it);
        return next != live.end() && addr + it->second.size > next->first;
    };

    for (int batch = 0; batch < 60; ++batch) {
        for (int step = 0; step < 400; ++step) {
            u32 op = (u32)(rng() % 10);
            if (op < 5 || live.empty()) {
                u64 size = randomSize();
                u64 al = alignments[rng() % 7];
                void* p = heap->Alloc(size, al);
                ASSERT_NE(p, nullptr);
                u64 addr = reinterpret_cast<u64>(p);
                ASSERT_EQ(addr % (al < 8 ? 8 : al), 0u);
                ASSERT_GE(heap->GetBlockSize(p), size);
                u8 fill = (u8)(1 + rng() % 250);
                memset(p, fill, size);
                ASSERT_TRUE(live.emplace(addr, LiveBlock{size, al, fill}).second);
                ASSERT_FALSE(overlapsNeighbour(addr));
            } else {
                auto it = live.begin();
                std::advance(it, (long)(rng() % live.size()));
                check(it->first, it->second);
                void* p = reinterpret_cast<void*>(it->first);
                if (op < 8) {
                    heap->Free(p);
                    live.erase(it);
                } else {
                    u64 newSize = rng() % 2 ? it->second.size / 2 : it->second.size + rng() % 2000;
                    if (heap->TryResize(p, newSize, it->second.alignment)) {
                        u64 kept = newSize < it->second.size ? newSize : it->second.size;
                        ASSERT_TRUE(AllBytes(p, kept, it->second.fill));
                        memset(p, it->second.fill, newSize);
                        it->second.size = newSize;
                        ASSERT_GE(heap->GetBlockSize(p), newSize);
                        ASSERT_FALSE(overlapsNeighbour(it->first));
                    }
                }
            }
        }
        ASSERT_TRUE(heap->Validate()) << "batch " << batch;
        HeapStats s = heap->GetStats(false);
        ASSERT_EQ(s.allocBlocks, live.size());
        ExpectListingMatches(*heap, live);
        if (HasFatalFailure())
            return;
    }
    for (auto& [addr, b] : live) {
        check(addr, b);
        heap->Free(reinterpret_cast<void*>(addr));
    }
    ASSERT_TRUE(heap->Validate());
    HeapStats s = heap->GetStats(true);
    EXPECT_EQ(s.allocBlocks, 0u);
    EXPECT_EQ(s.allocSize, 0u);
    // Everything coalesced: one free block per segment.
    EXPECT_EQ(s.freeBlocks, s.numSegments);
    ExpectListingMatches(*heap, {});
    Array<HeapBlock> blocks;
    ASSERT_TRUE(heap->ListBlocks(blocks));
    EXPECT_EQ(u64(blocks.Count()), s.numSegments);
    EXPECT_EQ(s.totalSize - s.freeSize, 24 * s.numSegments);
}

TEST(Heap, ReallocAndCallocKeepContents) {
    auto heap = MakeHeap();
    std::mt19937 rng(7);
    std::vector<std::pair<u8*, u64>> blocks;
    for (int i = 0; i < 2000; ++i) {
        if (blocks.empty() || rng() % 3) {
            u64 n = 1 + rng() % 3000;
            u8* p = static_cast<u8*>(rng() % 2 ? heap->Calloc(1, n) : heap->Malloc(n));
            ASSERT_NE(p, nullptr);
            memset(p, (int)(n & 0xFF), n);
            blocks.push_back({p, n});
        } else {
            size_t k = rng() % blocks.size();
            auto [p, n] = blocks[k];
            u64 m = 1 + rng() % 6000;
            u8* q = static_cast<u8*>(heap->Realloc(p, m));
            ASSERT_NE(q, nullptr);
            ASSERT_TRUE(AllBytes(q, n < m ? n : m, (u8)(n & 0xFF)));
            memset(q, (int)(m & 0xFF), m);
            blocks[k] = {q, m};
        }
    }
    ASSERT_TRUE(heap->Validate());
    EXPECT_EQ(heap->Calloc(0, 10), nullptr);
    EXPECT_EQ(heap->Calloc(1ull << 33, 1ull << 33), nullptr);
    u8* z = static_cast<u8*>(heap->Calloc(100, 3));
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(AllBytes(z, 300, 0));
    EXPECT_EQ(heap->Realloc(z, 0), nullptr);  // frees
    for (auto& [p, n] : blocks)
        heap->Free(p);
    EXPECT_TRUE(heap->Validate());
    EXPECT_EQ(heap->GetStats(false).allocBlocks, 0u);
}

TEST(Heap, AlignedSmallRequestLeavesFreeFront) {
    auto heap = MakeHeap();
    void* first = heap->Alloc(8, 8);
    void* p = heap->Alloc(1, 4096);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<u64>(p) % 4096, 0u);
    EXPECT_TRUE(heap->IsBlock(p));
    EXPECT_FALSE(heap->IsBlock(static_cast<u8*>(p) + 8));
    // The bytes between the first block and the aligned one are a free block that a
    // later request can use.
    HeapStats s = heap->GetStats(true);
    EXPECT_EQ(s.allocBlocks, 2u);
    EXPECT_GE(s.freeBlocks, 2u);
    void* q = heap->Alloc(64, 8);
    EXPECT_LT(reinterpret_cast<u64>(q), reinterpret_cast<u64>(p));
    EXPECT_GT(reinterpret_cast<u64>(q), reinterpret_cast<u64>(first));
    EXPECT_TRUE(heap->Validate());
}

TEST(Heap, FreeingTheMiddleOfThreeCoalesces) {
    auto heap = MakeHeap();
    void* a = heap->Alloc(100, 8);
    void* b = heap->Alloc(200, 8);
    void* c = heap->Alloc(300, 8);
    void* guard = heap->Alloc(8, 8);
    u64 span = heap->GetBlockSize(a) + heap->GetBlockSize(b) + heap->GetBlockSize(c) + 32;
    heap->Free(a);
    heap->Free(c);
    heap->Free(b);
    EXPECT_TRUE(heap->Validate());
    // One free block now covers all three: the first request that fits lands on it.
    void* all = heap->Alloc(span, 8);
    EXPECT_EQ(all, a);
    EXPECT_EQ(heap->GetBlockSize(all), span);
    heap->Free(all);
    heap->Free(guard);
    EXPECT_TRUE(heap->Validate());
}

TEST(Heap, SegmentSizesAndBookkeeping) {
    auto heap = MakeHeap(4ull << 20);
    void* p = heap->Alloc(64, 8);
    heap->Free(p);
    HeapStats s = heap->GetStats(true);
    EXPECT_EQ(s.numSegments, 1u);
    EXPECT_EQ(s.totalSize, 4ull << 20);
    EXPECT_EQ(s.freeBlocks, 1u);
    EXPECT_EQ(s.totalSize - s.allocSize - s.freeSize, 24u);  // header + end marker

    // Larger than a segment: size + alignment + 40 rounded up to 64 KiB.
    u64 big = (5ull << 20) + 123;
    void* q = heap->Alloc(big, 64);
    ASSERT_NE(q, nullptr);
    HeapStats t = heap->GetStats(false);
    u64 expected = ((big + 5 + 64 + 40) + 65535) / 65536 * 65536;  // size rounded to 8 first
    EXPECT_EQ(t.totalSize - s.totalSize, expected);
    heap->Free(q);
    EXPECT_TRUE(heap->Validate());
}

TEST(Heap, InvalidRequestsMapNothing) {
    auto heap = MakeHeap();
    const u64 sizes[] = {Heap::kMaxRequest + 1, Heap::kMaxRequest, Heap::kMaxRequest - (1 << 20), 1ull << 62};
    for (u64 size : sizes)
        EXPECT_EQ(heap->Alloc(size, 8), nullptr) << size;
    EXPECT_EQ(heap->Alloc(16, 2ull << 20), nullptr);  // alignment above 1 MiB
    EXPECT_EQ(heap->Alloc(16, 24), nullptr);          // not a power of two
    EXPECT_FALSE(heap->Prealloc(Heap::kMaxRequest - 8, 1 << 20));
    EXPECT_EQ(heap->GetStats(false).totalSize, 0u);
    EXPECT_EQ(heap->GetStats(false).numSegments, 0u);
}

TEST(Heap, WipeSwitchZeroesFreedAndReleasedBytes) {
    ASSERT_TRUE(Heap::IsWipeEnabled());  // the tests run as the program does
    auto heap = MakeHeap();
    u8* keep = static_cast<u8*>(heap->Alloc(64, 8));
    u8* p = static_cast<u8*>(heap->Alloc(1024, 8));
    u8* after = static_cast<u8*>(heap->Alloc(64, 8));
    // Never-used memory reads 0xCD as it is handed out (past the 16 bytes where the free
    // block kept its list links), also when a block grows into it or is aligned in it.
    u8* fresh = static_cast<u8*>(heap->Alloc(4096, 8));
    EXPECT_TRUE(AllBytes(fresh + 16, 4096 - 16, 0xCD));
    ASSERT_TRUE(heap->TryResize(fresh, 8192, 8));
    EXPECT_TRUE(AllBytes(fresh + 4096, 32, 0)) << "the swallowed header and links are wiped";
    EXPECT_TRUE(AllBytes(fresh + 4096 + 32, 4096 - 32, 0xCD));
    u8* aligned = static_cast<u8*>(heap->Alloc(3000, 4096));
    EXPECT_TRUE(AllBytes(aligned, 3000, 0xCD));
    memset(p, 0xAB, 1024);
    heap->Free(p);
    // Past the free-list links the freed payload reads zero, and so does a block handed
    // out from it again: freed and never-used memory can be told apart.
    EXPECT_TRUE(AllBytes(p + 16, 1024 - 16, 0));
    u8* again = static_cast<u8*>(heap->Alloc(1024, 8));
    ASSERT_EQ(again, p);
    EXPECT_TRUE(AllBytes(again + 16, 1024 - 16, 0));
    heap->Free(again);
    heap->Free(aligned);
    heap->Free(fresh);

    // A block shrunk in place releases a wiped tail.
    u8* r = static_cast<u8*>(heap->Alloc(512, 8));
    memset(r, 0x5A, 512);
    ASSERT_TRUE(heap->TryResize(r, 64, 8));
    EXPECT_TRUE(AllBytes(r, 64, 0x5A));
    EXPECT_TRUE(AllBytes(r + 64 + 32, 512 - 64 - 32, 0));
    // The locked in-place-only entry refuses while the switch is on.
    EXPECT_FALSE(heap->ResizeInPlace(r, 32));
    heap->Free(r);
    heap->Free(keep);
    heap->Free(after);
    EXPECT_TRUE(heap->Validate());
}

TEST(Heap, InPlaceResizeGrowsIntoFreeNeighbour) {
    auto heap = MakeHeap();
    u8* a = static_cast<u8*>(heap->Alloc(64, 8));
    u8* b = static_cast<u8*>(heap->Alloc(256, 8));
    u8* c = static_cast<u8*>(heap->Alloc(64, 8));
    heap->Free(b);
    memset(a, 1, 64);
    ASSERT_TRUE(heap->TryResize(a, 64 + 256 + 16, 8));
    EXPECT_EQ(heap->GetBlockSize(a), 64u + 256 + 16);
    EXPECT_TRUE(AllBytes(a, 64, 1));
    EXPECT_FALSE(heap->TryResize(a, 1000, 8) && heap->GetBlockSize(c) == 0);
    EXPECT_TRUE(heap->Validate());
    HeapStats s = heap->GetStats(false);
    EXPECT_GE(s.reallocSucc, 1u);
    heap->Free(a);
    heap->Free(c);
    EXPECT_TRUE(heap->Validate());
}

// A block grown in place takes in its free neighbour and gives back what it does not need:
// the peak counts the block as it stays, not the neighbour it passed through.
TEST(Heap, InPlaceGrowthCountsOnlyTheGrownBlockInThePeak) {
    auto heap = MakeHeap(4 << 20);  // the three blocks in one segment
    void* a = heap->Alloc(64, 8);
    void* b = heap->Alloc(1 << 20, 8);
    void* c = heap->Alloc(64, 8);
    heap->Free(b);
    heap->ResetStats();
    ASSERT_TRUE(heap->TryResize(a, 4096, 8));
    EXPECT_GE(heap->GetBlockSize(a), 4096u);
    HeapStats s = heap->GetStats(false);
    EXPECT_EQ(s.peakAllocSize, s.allocBlocks * 16 + s.allocSize);
    EXPECT_LT(s.peakAllocSize, 16384u);
    heap->Free(a);
    heap->Free(c);
    EXPECT_TRUE(heap->Validate());
}

// Free pages of a large block stay for reuse and go back, in one piece, once they have
// stayed free past the idle delay: 100 to 200 ms of the clock the caller passes, which
// may wrap; a loop that sleeps is told when to call. Pages taken again before that are
// not given back.
TEST(Heap, FreedPagesGoBackAfterTheIdleDelay) {
    const u64 big = 2ull << 20;
    const u64 ps = PageSize();
    for (u32 start : {1000u, 0xFFFFFFC0u}) {
        SCOPED_TRACE(start);
        auto heap = MakeHeap(1 << 20);
        void* keep = heap->Alloc(64, 8);
        u8* p = static_cast<u8*>(heap->Alloc(big, 8));
        void* after = heap->Alloc(64, 8);
        memset(p, 0x3C, big);
        EXPECT_EQ(heap->ReturnIdlePages(start), 0u);  // starts the clock
        EXPECT_EQ(heap->IdlePagesDueMs(start), -1);
        heap->Free(p);
        // due: what IdlePagesDueMs tells a sleeping loop just before the call.
        struct Step {
            u32 at;
            i32 due;
            bool given;
        } steps[] = {{50, 150, false}, {99, 101, false}, {100, 100, false}, {199, 1, false}, {200, 0, true}, {400, -1, false}};
        for (const Step& step : steps) {
            EXPECT_EQ(heap->IdlePagesDueMs(start + step.at), step.due) << step.at;
            u64 given = heap->ReturnIdlePages(start + step.at);
            if (step.given) {
                EXPECT_GE(given, big - 2 * ps) << step.at;
                EXPECT_LE(given, big) << step.at;
            } else {
                EXPECT_EQ(given, 0u) << step.at;
            }
        }
        EXPECT_TRUE(AllBytes(p + 16, big - 16, 0));
        // Freed and taken again within the delay: nothing goes back.
        u8* q = static_cast<u8*>(heap->Alloc(big, 8));
        ASSERT_EQ(q, p);
        heap->Free(q);
        EXPECT_EQ(heap->ReturnIdlePages(start + 450), 0u);
        q = static_cast<u8*>(heap->Alloc(big, 8));
        EXPECT_EQ(heap->ReturnIdlePages(start + 500), 0u);
        EXPECT_EQ(heap->ReturnIdlePages(start + 600), 0u);
        heap->Free(q);
        // A loop that sleeps wakes once, when told, and that one call gives the pages back.
        EXPECT_EQ(heap->IdlePagesDueMs(start + 650), 150);
        EXPECT_GT(heap->ReturnIdlePages(start + 2000), 0u);
        heap->Free(keep);
        heap->Free(after);
        EXPECT_TRUE(heap->Validate());
    }
}

// A large block carved from pages that went back would fault them in again: a block
// that keeps its pages serves the request instead, even where the size classes would
// pick the other.
TEST(Heap, AllocationTakesKeptPagesFirst) {
    auto heap = MakeHeap(1 << 20);
    void* a = heap->Alloc(1 << 20, 8);
    void* guard1 = heap->Alloc(64, 8);
    u8* b = static_cast<u8*>(heap->Alloc(2 << 20, 8));
    void* guard2 = heap->Alloc(64, 8);
    heap->ReturnIdlePages(0);
    heap->Free(a);
    heap->ReturnIdlePages(100);
    EXPECT_GT(heap->ReturnIdlePages(200), 0u) << "a's pages went back";
    heap->Free(b);
    // Too large for any small free block (the segments' tails): without b's pages kept, a
    // (the smaller) or a tail would serve it.
    u8* part = static_cast<u8*>(heap->Alloc(300 << 10, 8));
    EXPECT_GE(part, b - 16);
    EXPECT_LT(part, b + (2 << 20));
    heap->Free(part);
    EXPECT_TRUE(heap->Validate());
    heap->Free(guard1);
    heap->Free(guard2);
    EXPECT_TRUE(heap->Validate());
}

// A text replaced by one of its size leaves its memory to the next (an open over an open):
// the new lines take the pieces the old ones freed, none of which holds them all, and the
// heap maps nothing more, whether the pieces kept their pages or gave them back. Only a run larger than all free memory maps, and then what
// free memory lacks, not the whole run. One block still needs a free block that holds it.
TEST(Heap, ARunTakesTheMemoryOfTheTextItReplaces) {
    const u64 ps = PageSize();
    constexpr int kPieces = 3;
    constexpr u64 kPieceBytes = 8ull << 20;
    constexpr i32 kBatch = 64;
    const struct {
        const char* what;
        u64 keptBound;
        u64 extraBytes;  // the new text's lines beyond the old ones
        bool oneBlock;
        bool maps;
        u64 namedFrom, namedTo;  // pages named, roughly
    } cases[] = {
        {"pages kept", Heap::kDefaultKeptFreeBytes, 0, false, false, 0, 0},
        {"pages given back", 0, 0, false, false, 0, 0},
        {"larger than all free memory", Heap::kDefaultKeptFreeBytes, 12ull << 20, false, true, (12ull << 20) - 2 * ps,
         (12ull << 20) + kPieceBytes},
        {"one block", Heap::kDefaultKeptFreeBytes, 0, true, true, 3 * kPieceBytes, 4 * kPieceBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto heap = MakeHeap(4ull << 20);
        heap->SetKeptFreeBytes(c.keptBound);
        // Lines of 20 to 200 bytes, taken a batch at a time as an open takes them.
        std::mt19937 rng(11);
        u64 runBytes = 0;
        auto takeLines = [&](u64 bytes, std::vector<void*>& into) {
            u64 sizes[kBatch];
            void* batch[kBatch];
            for (u64 taken = 0; taken < bytes;) {
                for (u64& size : sizes) {
                    size = 20 + rng() % 181;
                    taken += size + 16;
                    runBytes += (size + 15) / 16 * 16 + 16;
                }
                ASSERT_TRUE(heap->AllocMany(sizes, kBatch, 16, batch));
                into.insert(into.end(), batch, batch + kBatch);
            }
        };
        // The old text in pieces, each followed by a live block that outlasts it.
        std::vector<void*> old, guards;
        for (int i = 0; i < kPieces; ++i) {
            takeLines(kPieceBytes, old);
            guards.push_back(heap->Alloc(64, 8));
        }
        for (void* line : old)
            heap->Free(line);
        const HeapStats before = heap->GetStats(false);

        void* pages = nullptr;
        u64 n = 1;
        const u64 run = runBytes + c.extraBytes;
        ASSERT_TRUE(heap->PrepareRun(run, c.oneBlock, &pages, &n));
        const u64 prepared = heap->GetStats(false).totalSize;
        if (c.oneBlock) {
            EXPECT_GE(prepared - before.totalSize, run) << "room for the whole block";
        } else if (!c.maps) {
            EXPECT_EQ(prepared, before.totalSize) << "the old lines' memory holds the run";
        }
        if (!c.oneBlock) {
            EXPECT_LE(prepared, before.totalSize + c.extraBytes + (1ull << 20)) << "what free memory lacks is mapped";
        }
        EXPECT_GE(n, c.namedFrom);
        EXPECT_LE(n, c.namedTo);
        // The same lines again and the extra ones, or the one block: carved from the old
        // lines' memory and the room prepared.
        std::vector<void*> lines;
        if (c.oneBlock) {
            lines.push_back(heap->Alloc(run, 16));
        } else {
            rng.seed(11);
            for (int i = 0; i < kPieces; ++i)
                takeLines(kPieceBytes, lines);
            ASSERT_EQ(lines.size(), old.size());
            takeLines(c.extraBytes, lines);
        }
        EXPECT_LE(heap->GetStats(false).totalSize, c.oneBlock ? prepared : before.totalSize + c.extraBytes + (4ull << 20));
        EXPECT_TRUE(heap->Validate());
        for (void* line : lines)
            heap->Free(line);
        for (void* g : guards)
            heap->Free(g);
        EXPECT_TRUE(heap->Validate());
        if (c.keptBound == 0) {
            // Free memory that holds a run to the byte is enough; a word more is not.
            const u64 mapped = heap->GetStats(false).totalSize, free = heap->GetStats(false).freeSize;
            ASSERT_TRUE(heap->PrepareRun(free, false, &pages, &n));
            EXPECT_EQ(heap->GetStats(false).totalSize, mapped);
            ASSERT_TRUE(heap->PrepareRun(free + 8, false, &pages, &n));
            EXPECT_GT(heap->GetStats(false).totalSize, mapped);
            EXPECT_TRUE(heap->Validate());
        }
    }
}

// A reserve holds freed pages past the idle delay until it lapses, counted from the first
// call after it was asked for; what is kept above it goes back after the delay, the
// smallest blocks first, so that the large ones stay. A loop is told to wake when it
// lapses. A later reserve replaces it and 0 ends it; the bound on kept memory still applies.
TEST(Heap, AReserveKeepsFreedPagesUntilItLapses) {
    const u64 ps = PageSize();
    auto heap = MakeHeap(16 << 20);  // one segment holds them all
    const u64 sizes[] = {4ull << 20, 1ull << 20, 512ull << 10};
    u8* blocks[3];
    void* guards[3];
    auto take = [&](int i) {
        blocks[i] = static_cast<u8*>(heap->Alloc(sizes[i], 8));
        memset(blocks[i], 0x5C, sizes[i]);
    };
    for (int i = 0; i < 3; ++i) {
        take(i);
        guards[i] = heap->Alloc(64, 8);  // keeps the blocks apart once they are freed
    }
    heap->ReturnIdlePages(0);
    for (u8* b : blocks)
        heap->Free(b);
    heap->KeepForReuse(5ull << 20, 1000);
    EXPECT_EQ(heap->IdlePagesDueMs(0), 200) << "more is kept than the reserve: the delay";
    EXPECT_EQ(heap->ReturnIdlePages(50), 0u);
    // Past the delay the 512 KiB block goes, and the total is within the reserve.
    const u64 given = heap->ReturnIdlePages(200);
    EXPECT_GE(given, sizes[2] - 2 * ps);
    EXPECT_LE(given, sizes[2]);
    EXPECT_EQ(heap->IdlePagesDueMs(200), 850) << "a reserve that holds them all keeps them until it lapses";
    EXPECT_EQ(heap->ReturnIdlePages(1049), 0u);
    const u64 lapsed = heap->ReturnIdlePages(1050);
    EXPECT_GE(lapsed, sizes[0] + sizes[1] - 4 * ps);
    EXPECT_LE(lapsed, sizes[0] + sizes[1]);
    EXPECT_EQ(heap->IdlePagesDueMs(1050), -1);

    // Replaced by a smaller reserve, which holds the 4 MiB block alone (the 1 MiB one goes
    // first); then ended.
    take(0);
    take(1);
    heap->Free(blocks[0]);
    heap->Free(blocks[1]);
    heap->KeepForReuse(8ull << 20, 60000);
    heap->KeepForReuse(4ull << 20, 60000);
    heap->ReturnIdlePages(1100);
    const u64 past = heap->ReturnIdlePages(1300);
    EXPECT_GE(past, sizes[1] - 2 * ps);
    EXPECT_LE(past, sizes[1]);
    take(0);
    take(1);
    heap->Free(blocks[0]);
    heap->Free(blocks[1]);
    heap->KeepForReuse(4ull << 20 | 1ull << 20, 60000);
    heap->ReturnIdlePages(1400);
    EXPECT_EQ(heap->ReturnIdlePages(1600), 0u) << "within the reserve";
    heap->KeepForReuse(0, 60000);
    EXPECT_GE(heap->ReturnIdlePages(1700), sizes[0] + sizes[1] - 4 * ps) << "ended";

    // The bound on kept memory applies over a reserve, at the free.
    heap->KeepForReuse(64ull << 20, 60000);
    heap->ReturnIdlePages(1800);
    heap->SetKeptFreeBytes(2ull << 20);
    take(0);
    heap->Free(blocks[0]);
    EXPECT_EQ(heap->ReturnIdlePages(2100), 0u) << "gone already";
    for (void* g : guards)
        heap->Free(g);
    EXPECT_TRUE(heap->Validate());
}

// Blocks taken at once lie one after another, each aligned and of its own size, and are
// ordinary blocks: they are written, freed in any order and merge; the statistics count
// each, the largest request is a block's. Invalid requests take nothing.
TEST(Heap, BlocksTakenAtOnceAreOrdinaryBlocksInARow) {
    auto heap = MakeHeap(1 << 20);
    const u64 sizes[] = {1, 8, 20, 100, 4000, 33, 16};
    constexpr i32 kCount = i32(sizeof(sizes) / sizeof(sizes[0]));
    for (u64 alignment : {8ull, 16ull}) {
        SCOPED_TRACE(alignment);
        const HeapStats before = heap->GetStats(false);
        heap->ResetStats();
        void* out[kCount];
        ASSERT_TRUE(heap->AllocMany(sizes, kCount, alignment, out));
        for (i32 i = 0; i < kCount; ++i) {
            const u64 at = reinterpret_cast<u64>(out[i]);
            EXPECT_EQ(at % alignment, 0u) << i;
            EXPECT_GE(heap->GetBlockSize(out[i]), sizes[i]) << i;
            EXPECT_TRUE(heap->IsBlock(out[i])) << i;
            // Never-used memory reads as any block carved from it (the first lies where the
            // free block's links were; the second round takes memory freed, wiped).
            if (alignment == 8 && i > 0) {
                EXPECT_TRUE(AllBytes(out[i], sizes[i], Heap::kNewSegmentFill)) << i;
            }
            if (i + 1 < kCount) {
                const u64 step = (sizes[i] + alignment - 1) / alignment * alignment;
                EXPECT_EQ(reinterpret_cast<u64>(out[i + 1]), at + (step < 8 ? 8 : step) + 16) << i;
            }
            memset(out[i], 0x40 + i, sizes[i]);
        }
        const HeapStats after = heap->GetStats(false);
        EXPECT_EQ(after.allocBlocks, before.allocBlocks + kCount);
        EXPECT_EQ(after.allocCalls, u64(kCount));
        EXPECT_EQ(after.peakBlockSize, 4000u);
        EXPECT_EQ(after.peakAllocSize, after.allocBlocks * 16 + after.allocSize);
        EXPECT_TRUE(heap->Validate());
        for (i32 i : {3, 0, 6, 1, 5, 2, 4}) {
            EXPECT_TRUE(AllBytes(out[i], sizes[i], u8(0x40 + i))) << i;
            heap->Free(out[i]);
            EXPECT_TRUE(heap->Validate()) << i;
        }
        EXPECT_EQ(heap->GetStats(false).allocBlocks, before.allocBlocks);
    }
    // Blocks that fill a free block but for less than a header: the last takes the rest, also
    // where the free block was the highest.
    void* a = heap->Alloc(64, 8);
    void* hole = heap->Alloc(1000, 8);
    void* c = heap->Alloc(64, 8);
    heap->Free(hole);
    const u64 fit[] = {200, 1000 - 8 - 200 - 16};
    void* two[2];
    ASSERT_TRUE(heap->AllocMany(fit, 2, 8, two));
    EXPECT_EQ(two[0], hole);
    EXPECT_EQ(heap->GetBlockSize(two[1]), fit[1] + 8);
    EXPECT_TRUE(heap->Validate());
    const u64 tail = heap->GetStats(true).maxFreeSize;
    const u64 last[] = {4000, tail - 8 - 4000 - 16};
    void* end[2];
    ASSERT_TRUE(heap->AllocMany(last, 2, 8, end));
    EXPECT_EQ(heap->GetBlockSize(end[1]), last[1] + 8);
    EXPECT_TRUE(heap->Validate());
    for (void* p : {a, c, two[0], two[1], end[0], end[1]})
        heap->Free(p);

    void* none[2] = {nullptr, nullptr};
    const u64 huge[] = {64, Heap::kMaxRequest};
    EXPECT_FALSE(heap->AllocMany(huge, 2, 8, none));
    EXPECT_FALSE(heap->AllocMany(sizes, 2, 32, none));
    EXPECT_TRUE(heap->AllocMany(sizes, 0, 8, none));
    EXPECT_EQ(none[0], nullptr);
    EXPECT_EQ(heap->GetStats(false).allocBlocks, 0u);
    EXPECT_TRUE(heap->Validate());
}

// Releasing a block's front frees it (wiped, merged with a free neighbour before it) and
// leaves the rest where it was as a block of its own; requests out of range change nothing.
TEST(Heap, ReleasingAFrontFreesItAndKeepsTheRest) {
    auto heap = MakeHeap(1 << 20);
    void* before = heap->Alloc(1000, 8);
    u8* p = static_cast<u8*>(heap->Alloc(64 << 10, 16));
    void* after = heap->Alloc(64, 8);
    for (u32 i = 0; i < (64u << 10); ++i)
        p[i] = u8(i * 7 + 1);
    heap->Free(before);
    const HeapStats held = heap->GetStats(false);
    u8* rest = static_cast<u8*>(heap->ReleaseFront(p, 16 << 10));
    ASSERT_EQ(rest, p + (16 << 10));
    EXPECT_EQ(heap->GetBlockSize(rest), u64(48 << 10));
    bool kept = true;
    for (u32 i = 16u << 10; i < (64u << 10); ++i)
        kept = kept && p[i] == u8(i * 7 + 1);
    EXPECT_TRUE(kept) << "the rest keeps its bytes";
    // The front merged with the freed block before it; past the list links it reads zero
    // up to the rest's header.
    EXPECT_TRUE(AllBytes(p + 16, (16 << 10) - 32, 0));
    const HeapStats s = heap->GetStats(false);
    EXPECT_EQ(s.allocBlocks, held.allocBlocks);
    EXPECT_EQ(s.allocSize, held.allocSize - (16 << 10));
    EXPECT_EQ(s.freeBlocks, held.freeBlocks);
    EXPECT_TRUE(heap->Validate());
    // Out of range: not a multiple of 8, under 32, leaving less than 8, not a block.
    int outside = 0;
    for (u64 bytes : {u64(20), u64(24), u64(48 << 10) - 7, u64(48 << 10)})
        EXPECT_EQ(heap->ReleaseFront(rest, bytes), nullptr) << bytes;
    EXPECT_EQ(heap->ReleaseFront(&outside, 64), nullptr);
    EXPECT_NE(heap->ReleaseFront(rest, (48 << 10) - 8), nullptr) << "8 bytes may stay";
    EXPECT_TRUE(heap->Validate());
    heap->Free(rest + (48 << 10) - 8);
    heap->Free(after);
    EXPECT_EQ(heap->GetStats(false).allocBlocks, 0u);
    EXPECT_TRUE(heap->Validate());
}

namespace {

// Live blocks of a heap, each filled with a byte of its own, against which every byte is
// checked; freed payloads must read zero past their list links.
struct PatternedBlocks {
    Heap& heap;
    std::mt19937_64 rng{7};
    std::map<u64, LiveBlock> live;

    u8* Alloc(u64 size, u64 alignment) {
        u8* p = static_cast<u8*>(heap.Alloc(size, alignment));
        if (!p)
            return nullptr;
        u8 fill = u8(1 + rng() % 250);
        memset(p, fill, size);
        live[u64(uintptr_t(p))] = LiveBlock{size, alignment, fill};
        return p;
    }
    bool Free(u64 addr) {
        const LiveBlock b = live[addr];
        live.erase(addr);
        u8* p = reinterpret_cast<u8*>(uintptr_t(addr));
        if (!AllBytes(p, b.size, b.fill))
            return false;
        heap.Free(p);
        return b.size <= 16 || AllBytes(p + 16, b.size - 16, 0);
    }
    // The first block whose bytes changed, or 0.
    u64 Damaged() const {
        for (const auto& [addr, b] : live)
            if (!AllBytes(reinterpret_cast<const void*>(uintptr_t(addr)), b.size, b.fill))
                return addr;
        return 0;
    }
    u64 Pick() {
        auto it = live.begin();
        std::advance(it, long(rng() % live.size()));
        return it->first;
    }
};

}  // namespace

// Every way free pages go back to the system gives back only pages inside free blocks:
// live blocks around them keep every byte wherever the page boundaries fall (sizes and
// alignments vary, blocks grow and shrink in place, segments join), and what was freed
// reads zero.
TEST(Heap, LiveBlocksSurvivePagesGivenBack) {
    enum Path { kIdleDelay, kKeptBound, kFullTable };
    struct Case {
        const char* name;
        Path path;
    } cases[] = {
        {"after the idle delay", kIdleDelay},
        {"past the bound on kept memory", kKeptBound},
        {"when more blocks keep pages than are recorded", kFullTable},
    };
    const u64 alignments[] = {8, 16, 4096, 65536};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto heap = MakeHeap(1 << 20);
        if (c.path == kKeptBound)
            heap->SetKeptFreeBytes(1 << 20);
        PatternedBlocks blocks{*heap, std::mt19937_64{7}, {}};
        std::mt19937_64& rng = blocks.rng;
        u32 now = 0;
        u64 given = heap->ReturnIdlePages(now);
        u64 large = 0;
        for (int step = 1; step <= 1500; ++step) {
            u32 op = u32(rng() % 20);
            if (op < 8 || blocks.live.empty()) {
                bool big = rng() % 2 && large < 24;
                u64 size = big ? (256 << 10) + rng() % (1 << 20) : 16 + rng() % 4000;
                ASSERT_NE(blocks.Alloc(size, alignments[rng() % 4]), nullptr);
                large += big;
            } else if (op < 15) {
                u64 addr = blocks.Pick();
                large -= blocks.live[addr].size >= (256 << 10);
                ASSERT_TRUE(blocks.Free(addr)) << "step " << step;
            } else {
                // In place: a large block shrinks and releases its tail, or grows into a
                // free neighbour.
                u64 addr = blocks.Pick();
                LiveBlock& b = blocks.live[addr];
                u8* p = reinterpret_cast<u8*>(uintptr_t(addr));
                u64 size = op < 18 ? 16 + rng() % 2000 : b.size + rng() % (512 << 10);
                if (heap->TryResize(p, size, b.alignment)) {
                    ASSERT_TRUE(AllBytes(p, size < b.size ? size : b.size, b.fill)) << "step " << step;
                    large -= b.size >= (256 << 10);
                    large += size >= (256 << 10);
                    memset(p, b.fill, size);
                    b.size = size;
                }
            }
            if (c.path == kFullTable && step % 300 == 0) {
                // Large blocks kept apart by live ones, all freed: more than the heap
                // records, so the longest-free go back as new ones come.
                std::vector<u64> run;
                for (int i = 0; i < 80; ++i) {
                    run.push_back(u64(uintptr_t(blocks.Alloc((256 << 10) + rng() % 4096, 8))));
                    ASSERT_NE(blocks.Alloc(64, 8), nullptr);
                }
                for (u64 addr : run)
                    ASSERT_TRUE(blocks.Free(addr));
            }
            if (step % 25 == 0) {
                if (c.path == kIdleDelay)
                    given += heap->ReturnIdlePages(now += 60);
                ASSERT_EQ(blocks.Damaged(), 0u) << "step " << step;
                ASSERT_TRUE(heap->Validate()) << "step " << step;
            }
        }
        if (c.path == kIdleDelay) {
            EXPECT_GT(given, 0u);
        }
        while (!blocks.live.empty())
            ASSERT_TRUE(blocks.Free(blocks.live.begin()->first));
        EXPECT_TRUE(heap->Validate());
        EXPECT_EQ(heap->GetStats(false).allocBlocks, 0u);
    }
}

TEST(Heap, SegmentsThatTouchAreJoined) {
    auto heap = MakeHeap(64 * 1024);
    std::vector<void*> blocks;
    for (int i = 0; i < 24; ++i) {
        blocks.push_back(heap->Alloc(60 * 1024, 8));
        ASSERT_NE(blocks.back(), nullptr);
    }
    ASSERT_TRUE(heap->Validate());
    std::vector<HeapSegment> segs(Heap::kMaxSegments);
    i32 n = heap->GetSegments(segs.data());
    HeapStats s = heap->GetStats(false);
    EXPECT_EQ((u64)n, heap->GetStats(true).numSegments);
    for (i32 i = 1; i < n; ++i)
        EXPECT_LT(segs[i - 1].start + segs[i - 1].length, segs[i].start + 1);
    if (n == 24)
        GTEST_SKIP() << "the system placed no two segments next to each other";
    // Freeing everything leaves one free block per (joined) segment, spanning it.
    for (void* p : blocks)
        heap->Free(p);
    ASSERT_TRUE(heap->Validate());
    s = heap->GetStats(true);
    EXPECT_EQ(s.freeBlocks, (u64)n);
    u64 largest = 0;
    for (i32 i = 0; i < n; ++i)
        largest = std::max(largest, segs[i].length);
    EXPECT_EQ(s.maxFreeSize, largest - 24);
    // A request larger than any single mapping fits in the joined space without growing.
    void* big = heap->Alloc(largest - 24, 8);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(heap->GetStats(false).totalSize, s.totalSize);
    heap->Free(big);
    EXPECT_TRUE(heap->Validate());
}

TEST(Heap, ConcurrentUseKeepsTheHeapConsistent) {
    auto heap = MakeHeap(256 * 1024);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&heap, t] {
            std::mt19937 rng(t);
            std::vector<std::pair<u8*, u64>> mine;
            for (int i = 0; i < 20000; ++i) {
                if (mine.size() < 64 && rng() % 2) {
                    u64 n = 16 + rng() % 240;
                    u8* p = static_cast<u8*>(heap->Alloc(n, 8));
                    memset(p, t + 1, n);
                    mine.push_back({p, n});
                } else if (!mine.empty()) {
                    auto [p, n] = mine.back();
                    mine.pop_back();
                    EXPECT_TRUE(AllBytes(p, n, (u8)(t + 1)));
                    heap->Free(p);
                }
            }
            for (auto& [p, n] : mine)
                heap->Free(p);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(heap->Validate());
    EXPECT_EQ(heap->GetStats(false).allocBlocks, 0u);
}

TEST(Heap, ResetStatsKeepsLiveGauges) {
    auto heap = MakeHeap();
    void* p = heap->Alloc(100, 8);
    heap->ResetStats();
    HeapStats s = heap->GetStats(false);
    EXPECT_EQ(s.allocCalls, 0u);
    EXPECT_EQ(s.allocBlocks, 1u);
    heap->Free(p);
    s = heap->GetStats(false);
    EXPECT_EQ(s.allocBlocks, 0u);
    EXPECT_EQ(s.allocSize, 0u);
    EXPECT_TRUE(heap->Validate());
}

TEST(HeapDeathTest, DoubleFreeStopsTheProcess) {
    EXPECT_DEATH(
        {
            Heap heap;
            void* p = heap.Alloc(32, 8);
            heap.Free(p);
            heap.Free(p);
        },
        "not in use");
}

TEST(Heap, DumpBlocksWhileOtherThreadsUseTheHeap) {
    // Each dump is one picture of the heap: within a segment every block starts where the
    // one before it ends.
    auto heap = MakeHeap();
    struct Checker {
        u64 expected = 0;
        int blocks = 0;
        int breaks = 0;
        void Take(u32, const String& line) {
            const char* text = line.CStr();
            if (strncmp(text, "heap segment", 12) == 0) {
                expected = 0;
                return;
            }
            void* header = nullptr;
            unsigned long long size = 0;
            const char* at = strstr(text, "ptr:");
            if (!at || sscanf(at, "ptr:%p size:%llu", &header, &size) != 2)
                return;
            ++blocks;
            if (expected && u64(header) != expected)
                ++breaks;
            expected = u64(header) + 16 + size;
        }
    } checker;
    LogCallback callback(&checker, &Checker::Take);
    ASSERT_TRUE(Log::Get()->AddCallback(callback));
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng{u32(t)};
            std::vector<void*> mine;
            while (!stop.load()) {
                ++steps;
                if (mine.size() < 64 && rng() % 2) {
                    u64 n = 16 + rng() % 3000;
                    void* p = heap->Alloc(n, 8);
                    memset(p, 0x5A, n);
                    mine.push_back(p);
                } else if (!mine.empty()) {
                    size_t i = rng() % mine.size();
                    heap->Free(mine[i]);
                    mine[i] = mine.back();
                    mine.pop_back();
                }
            }
            for (void* p : mine)
                heap->Free(p);
        });
    while (steps.load() < 3000)
        std::this_thread::yield();
    for (int i = 0; i < 40; ++i)
        heap->DumpBlocks();
    stop.store(true);
    for (auto& th : threads)
        th.join();
    Log::Get()->RemoveCallback(callback);
    EXPECT_GT(checker.blocks, 40);
    EXPECT_EQ(checker.breaks, 0);
    EXPECT_TRUE(heap->Validate());
}

TEST(Heap, ListingAnEmptyHeapAndReusingTheArray) {
    auto heap = MakeHeap();
    Array<HeapBlock> blocks;
    blocks.PushBack(HeapBlock{nullptr, 1, true});
    ASSERT_TRUE(heap->ListBlocks(blocks));
    EXPECT_EQ(blocks.Count(), 0) << "no segment, no block; old elements are gone";
    void* p = heap->Alloc(100, 8);
    ASSERT_TRUE(heap->ListBlocks(blocks));
    ASSERT_EQ(blocks.Count(), 2);
    EXPECT_EQ(blocks[0].pointer, p);
    EXPECT_EQ(blocks[0].size, 104u);
    EXPECT_TRUE(blocks[0].used);
    EXPECT_FALSE(blocks[1].used);
    heap->Free(p);
}

#if !TESSARO_SYSTEM_ALLOCATOR
// The global heap lists itself, the array's own storage included, while other threads
// allocate and free through it: listing never takes memory under the heap's lock.
TEST(GlobalHeap, ListsItselfWhileOtherThreadsAllocate) {
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng{u32(t + 10)};
            std::vector<std::unique_ptr<char[]>> mine;
            while (!stop.load()) {
                ++steps;
                if (mine.size() < 64 && rng() % 2)
                    mine.emplace_back(new char[16 + rng() % 3000]);
                else if (!mine.empty())
                    mine.erase(mine.begin() + long(rng() % mine.size()));
            }
        });
    while (steps.load() < 3000)
        std::this_thread::yield();
    Heap& g = Heap::Global();
    for (int i = 0; i < 40; ++i) {
        Array<HeapBlock> blocks;
        ASSERT_TRUE(g.ListBlocks(blocks));
        bool ownStorage = false;
        for (i32 k = 1; k < blocks.Count(); ++k) {
            const HeapBlock& a = blocks[k - 1];
            const HeapBlock& b = blocks[k];
            ASSERT_LT(reinterpret_cast<uintptr_t>(a.pointer), reinterpret_cast<uintptr_t>(b.pointer));
            ownStorage |= b.used && b.pointer == blocks.Data();
        }
        EXPECT_TRUE(ownStorage || (blocks.Count() > 0 && blocks[0].pointer == blocks.Data()));
    }
    stop.store(true);
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(g.Validate());
}

TEST(GlobalHeap, MemReallocResizesInPlaceOrLeavesTheOldBlock) {
    u8* p = static_cast<u8*>(MemAlloc(64, 8));
    memset(p, 7, 64);
    u8* q = static_cast<u8*>(MemRealloc(p, 32, 8));
    EXPECT_EQ(q, p);  // shrinking always works in place
    u8* big = static_cast<u8*>(MemRealloc(q, 1 << 20, 8));
    ASSERT_NE(big, nullptr);
    if (big != q) {
        EXPECT_TRUE(AllBytes(q, 32, 7));  // the old block is untouched
        MemFree(q);
    }
    MemFree(big);
    MemFree(nullptr);
}

#endif
