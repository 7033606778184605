#pragma once

#include "Core/Locks.h"
#include "Core/Types.h"

template <class T>
class Array;

struct HeapStats {
    u64 allocBlocks;       // used blocks
    u64 allocSize;         // payload bytes of used blocks
    u64 peakAllocSize;     // highest allocBlocks * 16 + allocSize
    u64 peakBlockSize;     // largest request served
    u64 freeBlocks;        // blocks in free lists
    u64 freeSize;          // their payload bytes
    u64 totalSize;         // bytes of all segments
    u64 maxAllocSize;      // snapshot only
    u64 maxFreeSize;       // snapshot only
    u64 numSegments;       // snapshot only
    u64 largestFreeChain;  // snapshot only
    u64 fragFreeSize;      // snapshot only
    u64 allocCalls;
    u64 preallocCalls;
    u64 reallocCalls;
    u64 freeCalls;
    u64 reallocSucc;
    u64 slowBucket;
};

struct HeapSegment {
    u64 start;
    u64 length;
};

// One block of a heap listing.
struct HeapBlock {
    void* pointer;  // payload address (what Alloc returned for a used block)
    u64 size;       // payload bytes
    bool used;
};

// Segregated-fit allocator over large mmap'ed segments: 1,473 size-classed free lists
// found through a bitmap, coalescing on free, in-place resizing. Every public operation
// takes the heap mutex once. While the process-wide wipe switch is on, freed payloads
// (and tails released by a shrink) are zero-filled and new segments read 0xCD; a released
// range of 256 KiB or more then gives its whole pages back to the system (they read zero).
class Heap {
public:
    static constexpr u32 kNumLists = 1473;
    static constexpr u32 kSlowList = 1472;
    static constexpr u32 kBitmapWords = 24;
    static constexpr i32 kMaxSegments = 4096;
    static constexpr u64 kDefaultSegmentSize = 4ull << 20;
    static constexpr u64 kMaxRequest = 0xFFFFFFFFFFF00000ull;
    static constexpr u64 kMaxAlignment = 1ull << 20;
    static constexpr u64 kHeaderSize = 16;
    static constexpr u8 kNewSegmentFill = 0xCD;

    constexpr Heap() = default;
    ~Heap();
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    // The process-wide heap behind MemAlloc and the global allocation operators.
    static Heap& Global();

    void* Alloc(u64 size, u64 alignment);
    void Free(void* p);
    bool TryResize(void* p, u64 size, u64 alignment);
    bool ResizeInPlace(void* p, u64 size);
    bool Prealloc(u64 size, u64 alignment);
    bool PreallocUnlocked(u64 size, u64 alignment);

    bool Contains(const void* p);
    bool ContainsUnlocked(const void* p) const;
    u64 GetBlockSize(const void* p);
    u64 GetBlockSizeUnlocked(const void* p) const;
    bool IsBlock(const void* p);
    bool IsBlockUnlocked(const void* p) const;

    // out must have room for kMaxSegments entries.
    i32 GetSegments(HeapSegment* out);
    // A fingerprint of every segment's current contents, read under the heap mutex so no
    // block changes shape meanwhile: h = 0xFFFFFFFF, then per segment in table order
    // h = (rotl32(h, 23) * 7) XOR Hash::Data(start, length).
    u32 HashContents();
    // The same fingerprint over at most budget bytes, so that its cost does not grow with
    // the heap: windows of kSampleWindow bytes at evenly spaced places across the segments,
    // each window folded in as a segment is above. A heap of at most budget bytes is read
    // whole and gives HashContents' value.
    static constexpr u64 kSampleWindow = 4096;
    u32 HashSample(u64 budget);
    HeapStats GetStats(bool detailed);
    void ResetStats();
    void DumpStats();
    void DumpBlocks();
    // Replaces out's elements with every block, segment by segment in ascending address
    // order, taken under one hold of the lock. The blocks are counted first and out gets
    // room for 1.5 times as many before the lock is taken again, so listing never
    // allocates while the lock is held (out's storage may come from this heap). False, and
    // out empty, when the blocks are more than an Array holds.
    bool ListBlocks(Array<HeapBlock>& out);
    bool Validate();

    void* Malloc(u64 size);
    void* Calloc(u64 count, u64 size);
    void* Realloc(void* p, u64 size);

    void SetDefaultSegmentSize(u64 size);

    static bool IsWipeEnabled() { return __atomic_load_n(&s_wipe, __ATOMIC_RELAXED) != 0; }
    // Turns the process-wide wipe switch on; it is never turned off.
    static void EnableWipe() { __atomic_exchange_n(&s_wipe, 1u, __ATOMIC_SEQ_CST); }
    static bool IsReady() { return __atomic_load_n(&s_ready, __ATOMIC_ACQUIRE) != 0; }
    static void MarkReady() { __atomic_add_fetch(&s_ready, 1u, __ATOMIC_SEQ_CST); }

    // Natural alignment of a request: the largest power of two not above min(size, 16).
    static u64 NaturalAlignment(u64 size) {
        if (size == 0)
            return 0;
        u64 m = size < 16 ? size : 16;
        return 1ull << (63 - __builtin_clzll(m));
    }
    static u32 Bucket(u64 bytes);
    static u64 BucketBound(u32 list);

    // Zero-fills every segment's payloads at exit; the heap stays usable for frees.
    void WipeAll();

private:
    struct FreeList {
        u64 head;
        u64 tail;
        u64 count;
    };

    u64* FindBlock(u64 need);
    void* Carve(u64* block, u64 size, u64 alignment);
    void Split(u64* block, u64 sizeBytes);
    void AbsorbNext(u64* block, u64* next);
    void ListBlock(u64* block);
    void UnlistBlock(u64* block);
    bool Grow(u64 size, u64 alignment);
    // The reason the last Grow failed, cleared by the taker; reported once the lock is
    // released (the report may show a message box whose message pump allocates).
    const char* TakeGrowFailure();
    // The pending pages of small frees (see m_pendingFrom): added to, given back, dropped.
    void NoteFreedPages(u64 block, u64 payloadBytes, u64 from, u64 to);
    void FlushFreedPages();
    void DropFreedPages() { m_pendingFrom = m_pendingTo = 0; }
    void JoinSegments(i32 lower, u64* lastHint);
    i32 FindSegment(const void* p) const;
    u64* HeaderOf(const void* p) const;
    bool ResizeInPlaceUnlocked(void* p, u64 size);
    void FreeUnlocked(void* p);
    void* AllocUnlocked(u64 size, u64 alignment);
    bool CanHold(u64 size, u64 alignment);
    void NoteAllocSize();

    HeapStats m_stats{};
    FreeList m_lists[kNumLists]{};
    u64 m_bitmap[kBitmapWords]{};
    u64 m_highestBlock = 0;
    HeapSegment m_segments[kMaxSegments]{};
    i32 m_segmentCount = 0;
    const char* m_growFailure = nullptr;
    // Whole pages freed into a large free range and not yet given back: contiguous frees
    // extend the range, which goes back once it is large enough or a non-adjacent free
    // comes. Any allocation drops it unreturned (its pages may be handed out again), so
    // memory that is freed and soon taken again is not faulted in afresh each time.
    u64 m_pendingFrom = 0;
    u64 m_pendingTo = 0;
    u64 m_defaultSegmentSize = kDefaultSegmentSize;
    Mutex m_mutex{Mutex::SpinFirst{}};

    static inline u32 s_wipe = 0;
    static inline u32 s_ready = 0;
};

// The process-wide heap's allocation functions.
void* MemAlloc(u64 size, u64 alignment);
// A non-null p is resized in place and returned on success; otherwise a new block is
// returned and p is left untouched (the caller copies and frees it).
void* MemRealloc(void* p, u64 size, u64 alignment);
void MemFree(void* p);

// Page helpers (read+write, never executable).
u64 PageSize();
void* AllocPages(u64* size);
void FreePages(void* p, u64 size);
