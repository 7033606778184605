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
// (and tails released by a shrink) are zero-filled and never-used memory reads 0xCD.
//
// Memory is touched once: a new segment is only mapped, and its bytes are filled with
// 0xCD as blocks are carved from them (the system clears pages on first touch). Free
// blocks of 256 KiB and more keep their whole pages resident for reuse; they go back to
// the system, one call per free block, when they have stayed free past a short delay
// (ReturnIdlePages, which a program calls when idle), or at once past a bound on the free
// memory kept (SetKeptFreeBytes). A program that expects to take freed memory again soon
// keeps a reserve of it longer (KeepForReuse). Allocation takes kept pages before
// untouched ones; small blocks carved one after another from pages that are not in bring
// them in a run at a time (kBringInAhead), not a fault per page. A page that holds any part
// of a live block, or a block's header or list links, is never given back.
//
// Many blocks can be taken at once (AllocMany) and a block's front freed while the rest
// stays (ReleaseFront); both give ordinary blocks.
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
    // Allocates count blocks at once, block i of sizes[i] bytes, each aligned to alignment
    // (at most 16): one after another from one free block, under one hold of the lock, as
    // that many calls of Alloc would carve them but without the search and the list work of
    // each. Every block is an ordinary one (Free takes it). False, with none allocated, when
    // the memory cannot be had or a request is invalid.
    bool AllocMany(const u64* sizes, i32 count, u64 alignment, void** out);
    void Free(void* p);
    bool TryResize(void* p, u64 size, u64 alignment);
    // Frees the first `bytes` of a used block (a multiple of 8, at least 32, leaving at
    // least 8 bytes), wiped as a free wipes them, and returns where the rest now starts
    // (p + bytes): its bytes stay where they were, the 16 before them become its header. A
    // buffer read from the front gives back what it has read while the rest stays. Null,
    // nothing changed, for a pointer outside the heap or a size out of range.
    void* ReleaseFront(void* p, u64 bytes);
    bool ResizeInPlace(void* p, u64 size);
    bool Prealloc(u64 size, u64 alignment);
    bool PreallocUnlocked(u64 size, u64 alignment);
    // Room for `bytes` of blocks about to be carved one after another (a document's lines),
    // or for one block of `bytes` (oneBlock): a free block that holds them all, mapped now
    // when none does. A run needs no such block: while free blocks hold it in pieces nothing
    // is mapped (and no pages are named), otherwise a block for the part beyond the free
    // memory kept resident. *pages and *n give the whole pages of
    // the block's front that the run will take, beyond the free memory kept resident in
    // other blocks where a run of small blocks takes that first; they count as free memory
    // kept resident from now on, given back as such, so that the caller may bring them in
    // from other threads (PreparePages) while it carves. They stay within the bound on kept
    // free memory (none when it is reached). False, nothing changed, when the room cannot be
    // had.
    bool PrepareRun(u64 bytes, bool oneBlock, void** pages, u64* n);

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

    // Gives back to the system the pages of free blocks that have stayed free for 100 to
    // 200 ms of nowMs, a millisecond clock (wrapping at 32 bits) that the caller advances:
    // a program calls it when it has nothing else to do, the frame loop once a frame.
    // Returns the bytes given back. Otherwise pages go back only past the bound on kept
    // memory (SetKeptFreeBytes) or when more than 64 free blocks keep pages, so memory
    // freed and soon taken again is not cleared and faulted in afresh.
    u64 ReturnIdlePages(u32 nowMs);
    // Milliseconds of that clock until a call of ReturnIdlePages gives back every free
    // block's pages kept so far (or, while a reserve holds them all, until it lapses), or -1
    // while none keeps pages: a loop that sleeps until an event wakes by then, once for a
    // burst of frees.
    i32 IdlePagesDueMs(u32 nowMs);
    // Keeps up to `bytes` of free memory resident past the idle delay for `forMs` of
    // ReturnIdlePages' clock, counted from its next call: memory a program has just freed
    // and expects to take again soon (a text replaced by one of about its size leaves its
    // pages for the next). Meanwhile only the free memory kept above `bytes` goes back after
    // the delay, the longest-free first and the smallest of those first, so that large
    // blocks stay whole; the bound on kept memory (SetKeptFreeBytes) still applies. A later
    // call replaces the reserve; 0 bytes ends it.
    void KeepForReuse(u64 bytes, u32 forMs);
    static constexpr u32 kIdleEpochMs = 100;
    // The most free memory kept resident for reuse (256 MiB unless set): past it, the
    // blocks free for longest go back at once. It bounds a program that never calls
    // ReturnIdlePages.
    void SetKeptFreeBytes(u64 bytes);
    static constexpr u64 kDefaultKeptFreeBytes = 256ull << 20;
    // Free blocks from this size on have their pages given back.
    static constexpr u64 kReturnPagesFrom = 256 * 1024;
    // Small blocks carved one after another from such a block bring in with one system call
    // up to this many bytes of its pages ahead of them, where they are not in already.
    static constexpr u64 kBringInAhead = 256 * 1024;

    // Zero-fills every used block's payload at exit (free payloads were wiped as they were
    // freed); the heap stays usable for frees.
    void WipeAll();

private:
    struct FreeList {
        u64 head;
        u64 tail;
        u64 count;
    };

    // Whole pages of a free block that may be resident and are not given back yet:
    // [from, to) lies past the block's header and list links and before its end. The
    // block carries kResidentBit while it has one.
    struct ResidentPages {
        u64 block;
        u64 from;
        u64 to;
        u32 epoch;  // when pages were last added
    };
    static constexpr i32 kMaxResident = 64;
    // Never-used memory of a segment, [from, to): untouched, filled with 0xCD as it is
    // carved. It lies in one free block, past that block's header and list links.
    struct FreshRange {
        u64 from;
        u64 to;
    };
    static constexpr i32 kMaxFresh = 8;

    u64* FindBlock(u64 need);
    void* Carve(u64* block, u64 size, u64 alignment);
    void Split(u64* block, u64 sizeBytes);
    void AbsorbNext(u64* block, u64* next);
    void ListBlock(u64* block);
    void UnlistBlock(u64* block);
    bool Grow(u64 size, u64 alignment);
    // Resident pages travel with free memory through unlisting and listing: UnlistBlock
    // adds a block's pages to the carried range, ListBlock gives a free block the carried
    // pages that lie inside it. An operation adds the payloads it releases and ends with
    // EndCarry, which drops what no free block took (those bytes are in use again).
    void CarryPages(u64 from, u64 to, u32 epoch);
    void EndCarry() { m_carryFrom = m_carryTo = 0; }
    void KeepResident(u64* block);
    void DropResident(u64* block);
    i32 FindResident(u64 block) const;
    void ReturnResident(i32 index);
    void ReturnOldestResident();
    // The reserve's bytes at nowMs of the idle clock (0 once it lapsed or when there is none).
    u64 ReserveAt(u32 nowMs) const;
    void LimitResident();
    u64* PreferResident(u64* block, u64 need);
    // Fills the never-used bytes of [from, to), which are about to become a used
    // payload, with 0xCD; a never-used range then starts past them (and past the header
    // and links of a free block cut off behind them).
    void ClaimFresh(u64 from, u64 to);
    // Before bytes up to `to` of a large free block (its interior ends at limit; the pages
    // below `known`, its header and list links, are in) are first written for a block
    // smaller than kBringInAhead: the pages that the carried range does not hold (given
    // back, or never used) are brought in with one system call and join the carried range.
    // Blocks carved one after another bring in more and more pages ahead of them for the
    // next, up to kBringInAhead, once they have brought in a quarter of that; a block on its
    // own, or a few, bring in only their pages.
    void BringIn(u64 known, u64 to, u64 limit);
    void AddFresh(u64 from, u64 to);
    void JoinSegments(i32 lower, u64* lastHint);
    i32 FindSegment(const void* p) const;
    u64* HeaderOf(const void* p) const;
    bool ResizeInPlaceUnlocked(void* p, u64 size);
    void FreeUnlocked(void* p);
    void* AllocUnlocked(u64 size, u64 alignment);
    bool CanHold(u64 size, u64 alignment);
    void NoteAllocSize();
    void WipeUsedBlocks();

    HeapStats m_stats{};
    FreeList m_lists[kNumLists]{};
    u64 m_bitmap[kBitmapWords]{};
    u64 m_highestBlock = 0;
    HeapSegment m_segments[kMaxSegments]{};
    i32 m_segmentCount = 0;
    ResidentPages m_resident[kMaxResident]{};
    i32 m_residentCount = 0;
    u64 m_residentBytes = 0;
    u64 m_keptFreeBytes = kDefaultKeptFreeBytes;
    // The reserve of KeepForReuse: asked for (its time starts at the next ReturnIdlePages),
    // then running until m_reserveUntilMs of that clock.
    enum class Reserve : u8 { kNone, kAsked, kRunning };
    Reserve m_reserve = Reserve::kNone;
    u64 m_reserveBytes = 0;
    u32 m_reserveForMs = 0;
    u32 m_reserveUntilMs = 0;
    u64 m_carryFrom = 0;
    u64 m_carryTo = 0;
    u32 m_carryEpoch = 0;
    // Advanced by ReturnIdlePages every kIdleEpochMs of its clock.
    u32 m_epoch = 0;
    u32 m_epochStartMs = 0;
    bool m_clockStarted = false;
    // The last range BringIn brought in, and how far past the carved bytes it reached.
    u64 m_bringInFrom = 0;
    u64 m_bringInTo = 0;
    u64 m_bringInAhead = 0;
    u64 m_bringInRun = 0;  // bytes brought in by the run of carving that ends there
    u32 m_bringInEpoch = 0;
    FreshRange m_fresh[kMaxFresh]{};
    i32 m_freshCount = 0;
    u64 m_defaultSegmentSize = kDefaultSegmentSize;
    Mutex m_mutex{Mutex::SpinFirst{}};

    static inline u32 s_wipe = 0;
    static inline u32 s_ready = 0;
};

// The process-wide heap's allocation functions.
void* MemAlloc(u64 size, u64 alignment);
// count blocks, block i of sizes[i] bytes at the given alignment (8 or 16), as operator
// new[] with that alignment gives them (each is freed with operator delete[] of the same
// alignment), taken from the heap in one call (Heap::AllocMany) once it is ready. False,
// with none allocated, when the memory cannot be had.
bool NewArrays(const u64* sizes, i32 count, u64 alignment, void** out);
// A non-null p is resized in place and returned on success; otherwise a new block is
// returned and p is left untouched (the caller copies and frees it).
void* MemRealloc(void* p, u64 size, u64 alignment);
// Resizes a block of MemAlloc's or operator new's to size bytes where it stands: cut, the
// rest given back to the heap (wiped as a free wipes it), or grown into free memory after it
// (Heap::TryResize); no copy. False, the block unchanged, where it cannot be, and always
// where the memory comes from the C library.
bool MemResizeInPlace(void* p, u64 size);
void MemFree(void* p);
// Allocations asked of the process-wide heap by the calling thread so far, refused ones
// included (MemAlloc, MemRealloc's new blocks, NewArrays' blocks, operator new): code that
// must not allocate over a stretch counts what it made there. Where memory comes from the C
// library (the sanitizer builds) operator new is not counted.
u64 MemAllocationsMade();
// Heap::ReleaseFront on a block of MemAlloc's; null, the block unchanged, where that cannot
// be done (the sanitizer builds take their memory from the C library).
void* MemReleaseFront(void* p, u64 bytes);
// Heap::PrepareRun on the process-wide heap; false, with no pages, where MemAlloc's memory
// comes from the C library.
bool MemPrepareRun(u64 bytes, bool oneBlock, void** pages, u64* n);

// Page helpers (read+write, never executable).
u64 PageSize();
void* AllocPages(u64* size);
void FreePages(void* p, u64 size);
// Gives whole pages [p, p + n) inside a mapping from AllocPages back to the system while
// the mapping stays; they must not be read or written again before FreePages.
void ReturnPages(void* p, u64 n, void* mapping, u64 mappingBytes);
// Brings the whole pages of [p, p + n) in at once where the system can, for memory that is
// about to be written whole (a buffer a file is read into): one call instead of a fault per
// page. The bytes stay as they are.
void PreparePages(void* p, u64 n);
