// The engine heap.
//
// Sections: block layout and helpers; free lists (and the search); carving; resident
// pages (free memory kept for reuse, given back to the system); never-used memory;
// segments; allocation, free and resizing; queries (statistics, the listing, validation,
// the exit wipe); C-style functions; process-wide functions (and the allocation
// operators).

#include "Core/Heap.h"
#include "Core/MemoryReserve.h"

#include "Core/Ascii.h"
#include "Core/StaticInit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Core/Array.h"
#include "Core/Assert.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/Platform/HeapPlatform.h"
#include "Core/Profiler.h"
#include "Core/Wipe.h"

// ---- Block layout and helpers ----

namespace {

// Block header: word 0 = size word (bit 63 used, bits 0-60 payload size in words),
// word 1 = previous block's header (0 for the first block of a segment). A segment ends
// with an all-ones word. Free blocks of two words or more keep {next, previous} list
// links in their first two payload words.
constexpr u64 kUsedBit = 1ull << 63;
constexpr u64 kSizeMask = (1ull << 61) - 1;
constexpr u64 kEndMarker = ~0ull;

TS_FORCEINLINE u64 Words(const u64* h) { return h[0] & kSizeMask; }
TS_FORCEINLINE bool IsEnd(const u64* h) { return h[0] == kEndMarker; }
TS_FORCEINLINE bool IsUsed(const u64* h) { return (h[0] & kUsedBit) != 0; }
TS_FORCEINLINE bool IsFreeBlock(const u64* h) { return !IsEnd(h) && !IsUsed(h); }
TS_FORCEINLINE u64* Next(u64* h) { return h + 2 + Words(h); }
TS_FORCEINLINE u64* Prev(const u64* h) { return reinterpret_cast<u64*>(h[1]); }
TS_FORCEINLINE u64* Hdr(u64 addr) { return reinterpret_cast<u64*>(addr); }
TS_FORCEINLINE u64 Addr(const u64* h) { return reinterpret_cast<u64>(h); }
TS_FORCEINLINE u64 RoundUp(u64 v, u64 unit) { return (v + unit - 1) & ~(unit - 1); }

// Links a block's successor back to it (nothing to do before the end marker).
TS_FORCEINLINE void LinkNextBack(u64* h) {
    u64* n = Next(h);
    if (!IsEnd(n))
        n[1] = Addr(h);
}

struct BoundTable {
    u64 bound[Heap::kNumLists];
    constexpr BoundTable() : bound() {
        for (u32 i = 0; i < 128; ++i)
            bound[i] = 4ull * i;
        for (u32 k = 9; k <= 29; ++k)
            for (u32 j = 0; j < 64; ++j)
                bound[128 + 64 * (k - 9) + j] = (1ull << k) + j * (1ull << (k - 6));
        bound[Heap::kSlowList] = 1ull << 30;
    }
};
constexpr BoundTable kBounds;

// The process-wide heap lives in constant-initialised storage so that it works before
// any dynamic initialiser (the exported free can be called that early). It is never
// destroyed: destructors of statics that run after exit handlers still free into it.
union GlobalHeapStorage {
    Heap heap;
    constexpr GlobalHeapStorage() : heap() {}
    ~GlobalHeapStorage() {}
};
constinit GlobalHeapStorage g_global;
// The heap is constant-initialised; its slot in the order of static initialisers only marks it.
struct HeapSlot {
    HeapSlot() { StaticInit::Mark(StaticInit::kHeap); }
};
TS_STATIC_INIT(StaticInit::kHeap) HeapSlot s_heapSlot;

// A fault found under the heap's lock: logging would allocate and wait for that lock, and
// no hook may run on a heap found corrupted.
[[noreturn]] TS_NOINLINE void HeapFault(const char* message) { FatalErrorNoHook(message, 1); }

// A free block of at least kReturnPagesFrom bytes whose pages may be resident and not
// given back yet; the flag lives in a bit of the size word that sizes never reach.
constexpr u64 kResidentBit = 1ull << 62;

// The whole pages of a free block (header address, payload bytes) past its header and
// list links; empty (from >= to) when there are none.
TS_FORCEINLINE void InteriorPages(u64 block, u64 payloadBytes, u64* from, u64* to) {
    u64 ps = PageSize();
    *from = RoundUp(block + 32, ps);
    *to = (block + 16 + payloadBytes) & ~(ps - 1);
}

}  // namespace

Heap& Heap::Global() { return g_global.heap; }

u64 SegmentUnit() {
    u64 ps = PageSize();
    return ps > 65536 ? ps : 65536;
}

u32 Heap::Bucket(u64 n) {
    if (n >= (1ull << 30))
        return kSlowList;
    if (n < 512)
        return (u32)(n / 4);
    u32 k = 63 - (u32)__builtin_clzll(n);
    return 128 + 64 * (k - 9) + (u32)((n - (1ull << k)) >> (k - 6));
}

u64 Heap::BucketBound(u32 list) { return list < kNumLists ? kBounds.bound[list] : 0; }

Heap::~Heap() {
    if (this == &Global())
        return;
    if (IsWipeEnabled())
        WipeUsedBlocks();
    for (i32 i = 0; i < m_segmentCount; ++i)
        FreePages(reinterpret_cast<void*>(m_segments[i].start), m_segments[i].length);
    m_segmentCount = 0;
}

void Heap::SetDefaultSegmentSize(u64 size) {
    MutexLock lock(&m_mutex);
    m_defaultSegmentSize = size ? size : kDefaultSegmentSize;
}

void Heap::NoteAllocSize() {
    u64 v = m_stats.allocBlocks * 16 + m_stats.allocSize;
    if (v > m_stats.peakAllocSize)
        m_stats.peakAllocSize = v;
}

// ---- Free lists ----

TS_FORCEINLINE void Heap::ListBlock(u64* h) {
    u64 words = Words(h);
    if (words < 2)
        return;
    u64 bytes = words * 8;
    u32 i = Bucket(bytes);
    FreeList& l = m_lists[i];
    u64 a = Addr(h);
    if (l.count == 0) {
        h[2] = 0;
        h[3] = 0;
        l.head = l.tail = a;
        m_bitmap[i >> 6] |= 1ull << (i & 63);
    } else if (a < l.head) {
        h[2] = l.head;
        h[3] = 0;
        Hdr(l.head)[3] = a;
        l.head = a;
    } else {
        h[2] = 0;
        h[3] = l.tail;
        Hdr(l.tail)[2] = a;
        l.tail = a;
    }
    ++l.count;
    ++m_stats.freeBlocks;
    m_stats.freeSize += bytes;
    if (bytes >= kReturnPagesFrom && m_carryTo > m_carryFrom)
        KeepResident(h);
}

TS_FORCEINLINE void Heap::UnlistBlock(u64* h) {
    u64 words = Words(h);
    if (words < 2)
        return;
    if (h[0] & kResidentBit)
        DropResident(h);
    u64 bytes = words * 8;
    u32 i = Bucket(bytes);
    FreeList& l = m_lists[i];
    u64 next = h[2], prev = h[3];
    if (prev)
        Hdr(prev)[2] = next;
    else
        l.head = next;
    if (next)
        Hdr(next)[3] = prev;
    else
        l.tail = prev;
    if (--l.count == 0) {
        l.head = l.tail = 0;
        m_bitmap[i >> 6] &= ~(1ull << (i & 63));
    }
    --m_stats.freeBlocks;
    m_stats.freeSize -= bytes;
}

u64* Heap::FindBlock(u64 need) {
    u32 i0 = Bucket(need);
    u32 w = i0 >> 6;
    u64 bits = m_bitmap[w] & (~0ull << (i0 & 63));
    for (;;) {
        while (bits) {
            u32 i = (w << 6) + (u32)__builtin_ctzll(bits);
            bits &= bits - 1;
            FreeList& l = m_lists[i];
            if (need <= kBounds.bound[i])
                return Hdr(l.head < l.tail ? l.head : l.tail);
            if (i != kSlowList) {
                bool headFits = Words(Hdr(l.head)) * 8 >= need;
                bool tailFits = Words(Hdr(l.tail)) * 8 >= need;
                if (headFits && tailFits)
                    return Hdr(l.head < l.tail ? l.head : l.tail);
                if (headFits)
                    return Hdr(l.head);
                if (tailFits)
                    return Hdr(l.tail);
                continue;
            }
            ++m_stats.slowBucket;
            u64* best = nullptr;
            for (u64 a = l.head; a; a = Hdr(a)[2]) {
                if (Words(Hdr(a)) * 8 >= need && (!best || a < Addr(best)))
                    best = Hdr(a);
            }
            if (best)
                return best;
        }
        if (++w >= kBitmapWords)
            return nullptr;
        bits = m_bitmap[w];
    }
}

static TS_FORCEINLINE u64 NeedFor(u64 size, u64 alignment) {
    return alignment <= 8 ? size : size + alignment - 1;
}

// ---- Carving ----

// Takes the free block that follows h into h (h's used flag is kept) and relinks the
// block after it. The swallowed header and list links are wiped: they now lie inside h.
TS_FORCEINLINE void Heap::AbsorbNext(u64* h, u64* n) {
    UnlistBlock(n);
    u64 words = Words(n);
    // The swallowed header's page is resident; so are the pages of a small block.
    CarryPages(Addr(n), words * 8 < kReturnPagesFrom ? Addr(n) + 16 + words * 8 : Addr(n) + 32, m_epoch);
    h[0] += words + 2;
    if (m_highestBlock == Addr(n))
        m_highestBlock = Addr(h);
    if (IsWipeEnabled())
        memset(n, 0, words >= 2 ? 32 : 16 + words * 8);
    LinkNextBack(h);
}

// Cuts a surplus of at least 16 bytes off a block (used or free) as a free block after
// it, merged with a free successor, and lists it. The caller keeps the accounting of the
// block itself.
TS_FORCEINLINE void Heap::Split(u64* h, u64 sizeBytes) {
    u64 words = Words(h);
    u64 keep = sizeBytes / 8;
    if (words * 8 < sizeBytes + 16)
        return;
    u64* rest = h + 2 + keep;
    h[0] = (h[0] & kUsedBit) | keep;
    rest[0] = words - keep - 2;
    rest[1] = Addr(h);
    if (m_highestBlock == Addr(h))
        m_highestBlock = Addr(rest);
    u64* n = Next(rest);
    if (IsFreeBlock(n))
        AbsorbNext(rest, n);
    else
        LinkNextBack(rest);
    ListBlock(rest);
}

void* Heap::Carve(u64* h, u64 size, u64 alignment) {
    ++m_stats.allocBlocks;
    u64 payload = Addr(h) + 16;
    u64 a = RoundUp(payload, alignment);
    u64 gap = a - payload;
    // What becomes the used payload: up to the split, or the whole block when the
    // surplus is too small to cut off. Its never-used bytes are filled before any header
    // is written among them.
    u64 end = payload + Words(h) * 8;
    const u64 used = end >= a + size + 16 ? a + size : end;
    if (Words(h) * 8 >= kReturnPagesFrom && size < kBringInAhead)
        BringIn(Addr(h) + 32, used, end);
    ClaimFresh(a, used);
    if (gap >= 16) {
        // The front stays a free block; the allocation gets a header of its own.
        u64* nh = Hdr(a - 16);
        nh[0] = Words(h) - gap / 8;
        nh[1] = Addr(h);
        h[0] = (gap - 16) / 8;
        LinkNextBack(nh);
        if (m_highestBlock == Addr(h))
            m_highestBlock = Addr(nh);
        ListBlock(h);
        h = nh;
    } else if (gap == 8) {
        // Too small for a block: the 8 bytes go to the (used) previous block.
        u64* prev = Prev(h);
        if (TS_UNLIKELY(!prev || !IsUsed(prev)))
            HeapFault("Heap::Alloc: a block's neighbour is not in use (corrupted heap)");
        prev[0] += 1;
        m_stats.allocSize += 8;
        NoteAllocSize();
        u64* nh = h + 1;
        u64 words = Words(h) - 1;
        nh[1] = Addr(prev);
        nh[0] = words;
        LinkNextBack(nh);
        if (m_highestBlock == Addr(h))
            m_highestBlock = Addr(nh);
        h = nh;
    }
    Split(h, size);
    m_stats.allocSize += Words(h) * 8;
    NoteAllocSize();
    h[0] |= kUsedBit;
    return h + 2;
}

// ---- Resident pages ----

void Heap::CarryPages(u64 from, u64 to, u32 epoch) {
    if (to <= from)
        return;
    if (m_carryTo <= m_carryFrom) {
        m_carryFrom = from;
        m_carryTo = to;
        m_carryEpoch = epoch;
        return;
    }
    // One range: whatever lies between two carried ranges is free memory of the same
    // block by the time a block takes them, at worst pages given back already.
    if (from < m_carryFrom)
        m_carryFrom = from;
    if (to > m_carryTo)
        m_carryTo = to;
    if (epoch > m_carryEpoch)
        m_carryEpoch = epoch;
}

i32 Heap::FindResident(u64 block) const {
    for (i32 i = 0; i < m_residentCount; ++i)
        if (m_resident[i].block == block)
            return i;
    return -1;
}

// A free block being listed takes the carried pages that lie inside it.
void Heap::KeepResident(u64* h) {
    u64 from, to;
    InteriorPages(Addr(h), Words(h) * 8, &from, &to);
    u64 ps = PageSize();
    u64 carryFrom = m_carryFrom & ~(ps - 1), carryTo = RoundUp(m_carryTo, ps);
    if (carryFrom > from)
        from = carryFrom;
    if (carryTo < to)
        to = carryTo;
    if (to <= from)
        return;
    if (m_residentCount == kMaxResident)
        ReturnOldestResident();
    m_resident[m_residentCount++] = ResidentPages{Addr(h), from, to, m_carryEpoch};
    m_residentBytes += to - from;
    h[0] |= kResidentBit;
}

// A block being unlisted hands its pages to the carried range.
void Heap::DropResident(u64* h) {
    i32 i = FindResident(Addr(h));
    if (TS_UNLIKELY(i < 0))
        HeapFault("Heap: a free block's resident pages are not recorded (corrupted heap)");
    ResidentPages r = m_resident[i];
    m_resident[i] = m_resident[--m_residentCount];
    m_residentBytes -= r.to - r.from;
    h[0] &= ~kResidentBit;
    CarryPages(r.from, r.to, r.epoch);
}

void Heap::ReturnResident(i32 i) {
    ResidentPages r = m_resident[i];
    m_resident[i] = m_resident[--m_residentCount];
    m_residentBytes -= r.to - r.from;
    Hdr(r.block)[0] &= ~kResidentBit;
    // Inside a listed free block, past its links: no live byte and no header lies there.
    const HeapSegment& s = m_segments[FindSegment(reinterpret_cast<void*>(r.from))];
    HeapPlatform::ReturnPages(reinterpret_cast<void*>(r.from), r.to - r.from, reinterpret_cast<void*>(s.start),
                              s.length);
}

// The block free for longest goes first, the largest of those.
void Heap::ReturnOldestResident() {
    i32 pick = 0;
    for (i32 i = 1; i < m_residentCount; ++i) {
        const ResidentPages& r = m_resident[i];
        const ResidentPages& p = m_resident[pick];
        if (r.epoch < p.epoch || (r.epoch == p.epoch && r.to - r.from > p.to - p.from))
            pick = i;
    }
    ReturnResident(pick);
}

// Carving a large block whose pages are not resident faults them in: a block that keeps
// resident pages at its front (where carving starts) serves the request instead, the
// smallest that fits, so that memory freed and not yet given back is taken first.
u64* Heap::PreferResident(u64* h, u64 need) {
    const ResidentPages* pick = nullptr;
    u64 pickBytes = 0;
    for (i32 i = 0; i < m_residentCount; ++i) {
        const ResidentPages& r = m_resident[i];
        u64 bytes = Words(Hdr(r.block)) * 8;
        if (bytes < need || r.from > RoundUp(r.block + 32, PageSize()))
            continue;
        if (!pick || bytes < pickBytes) {
            pick = &r;
            pickBytes = bytes;
        }
    }
    return pick ? Hdr(pick->block) : h;
}

void Heap::LimitResident() {
    while (m_residentBytes > m_keptFreeBytes)
        ReturnOldestResident();
}

u64 Heap::ReturnIdlePages(u32 nowMs) {
    MutexLock lock(&m_mutex);
    if (!m_clockStarted) {
        m_clockStarted = true;
        m_epochStartMs = nowMs;
    } else {
        // A loop that slept passes several epochs at once.
        const u32 passed = u32(nowMs - m_epochStartMs) / kIdleEpochMs;
        m_epoch += passed;
        m_epochStartMs += passed * kIdleEpochMs;
    }
    if (m_reserve == Reserve::kAsked) {
        m_reserve = Reserve::kRunning;
        m_reserveUntilMs = nowMs + m_reserveForMs;
    }
    const u64 keep = ReserveAt(nowMs);
    if (keep == 0)
        m_reserve = Reserve::kNone;
    // Pages added in the current epoch or the one before stay: they have been free for
    // less than one whole epoch. Of the others, what the reserve holds stays: the
    // longest-free go first, the smallest of them first.
    u64 returned = 0;
    while (m_residentBytes > keep) {
        i32 pick = -1;
        for (i32 i = 0; i < m_residentCount; ++i) {
            const ResidentPages& r = m_resident[i];
            if (m_epoch - r.epoch < 2)
                continue;
            const ResidentPages* p = pick < 0 ? nullptr : &m_resident[pick];
            if (!p || i32(r.epoch - p->epoch) < 0 || (r.epoch == p->epoch && r.to - r.from < p->to - p->from))
                pick = i;
        }
        if (pick < 0)
            break;
        returned += m_resident[pick].to - m_resident[pick].from;
        ReturnResident(pick);
    }
    return returned;
}

u64 Heap::ReserveAt(u32 nowMs) const {
    if (m_reserve == Reserve::kAsked)
        return m_reserveBytes;
    if (m_reserve == Reserve::kRunning && i32(m_reserveUntilMs - nowMs) > 0)
        return m_reserveBytes;
    return 0;
}

void Heap::KeepForReuse(u64 bytes, u32 forMs) {
    MutexLock lock(&m_mutex);
    m_reserve = bytes && forMs ? Reserve::kAsked : Reserve::kNone;
    m_reserveBytes = bytes;
    m_reserveForMs = forMs < 0x7FFFFFFFu ? forMs : 0x7FFFFFFFu;
}

i32 Heap::IdlePagesDueMs(u32 nowMs) {
    MutexLock lock(&m_mutex);
    if (m_residentCount == 0)
        return -1;
    if (!m_clockStarted)
        return 0;
    // A reserve that holds every kept page keeps them until it lapses (one asked for starts
    // at the next call).
    if (m_residentBytes <= ReserveAt(nowMs))
        return m_reserve == Reserve::kAsked ? i32(m_reserveForMs) : i32(m_reserveUntilMs - nowMs);
    // Pages go back two epochs after the one they were freed in. The newest are waited
    // for, so that one wake returns a burst of frees.
    u32 newest = m_resident[0].epoch;
    for (i32 i = 1; i < m_residentCount; ++i)
        if (i32(m_resident[i].epoch - newest) > 0)
            newest = m_resident[i].epoch;
    const i32 epochsLeft = i32(newest + 2 - m_epoch);
    if (epochsLeft <= 0)
        return 0;
    const u32 into = nowMs - m_epochStartMs;
    const u64 due = u64(epochsLeft) * kIdleEpochMs;
    return into >= due ? 0 : i32(due - into);
}

void Heap::SetKeptFreeBytes(u64 bytes) {
    MutexLock lock(&m_mutex);
    m_keptFreeBytes = bytes;
    LimitResident();
}

void Heap::BringIn(u64 known, u64 to, u64 limit) {
    const u64 ps = PageSize();
    const u64 from = RoundUp(known, ps);
    to = RoundUp(to, ps);
    if (to <= from)
        return;
    if (m_carryTo > m_carryFrom && from >= (m_carryFrom & ~(ps - 1)) && to <= RoundUp(m_carryTo, ps))
        return;
    // Carving that goes on from the last range brought in is a run. Once a run has brought
    // in a quarter of kBringInAhead, each step doubles the pages brought in ahead of it. A few
    // blocks carved now and then (a loop's frame) bring in only their own pages: pages brought
    // in ahead are free pages kept, which go back after the idle delay and would wake the
    // loop for that.
    const bool onwards = from >= m_bringInFrom && from <= m_bringInTo;
    m_bringInRun = onwards ? m_bringInRun + (to - from) : to - from;
    u64 ahead = m_bringInAhead * 2 > 16 * ps ? m_bringInAhead * 2 : 16 * ps;
    m_bringInAhead = m_bringInRun >= kBringInAhead / 4 ? (ahead < kBringInAhead ? ahead : kBringInAhead) : 0;
    u64 end = to + m_bringInAhead;
    if (end > (limit & ~(ps - 1)))
        end = limit & ~(ps - 1);
    if (end < to)
        end = to;
    HeapPlatform::PreparePages(reinterpret_cast<void*>(from), end - from);
    CarryPages(from, end, m_epoch);
    m_bringInFrom = from;
    m_bringInTo = end;
}

// ---- Never-used memory ----

void Heap::ClaimFresh(u64 from, u64 to) {
    for (i32 i = 0; i < m_freshCount; ++i) {
        FreshRange& r = m_fresh[i];
        // The payload's header goes in front of it; a free block cut off behind it starts
        // with its header and links.
        if (from - 16 >= r.to || to + 32 <= r.from)
            continue;
        u64 fillFrom = from > r.from ? from : r.from;
        u64 fillTo = to < r.to ? to : r.to;
        if (fillTo > fillFrom && IsWipeEnabled())
            memset(reinterpret_cast<void*>(fillFrom), kNewSegmentFill, fillTo - fillFrom);
        r.from = to + 32 < r.to ? to + 32 : r.to;
        if (r.from >= r.to)
            m_fresh[i--] = m_fresh[--m_freshCount];
    }
}

void Heap::AddFresh(u64 from, u64 to) {
    if (m_freshCount == kMaxFresh) {
        // The smallest range is filled now, as a whole segment once was.
        i32 pick = 0;
        for (i32 i = 1; i < m_freshCount; ++i)
            if (m_fresh[i].to - m_fresh[i].from < m_fresh[pick].to - m_fresh[pick].from)
                pick = i;
        FreshRange& r = m_fresh[pick];
        if (IsWipeEnabled())
            memset(reinterpret_cast<void*>(r.from), kNewSegmentFill, r.to - r.from);
        r = m_fresh[--m_freshCount];
    }
    m_fresh[m_freshCount++] = FreshRange{from, to};
}

// ---- Segments ----

i32 Heap::FindSegment(const void* p) const {
    u64 a = reinterpret_cast<u64>(p);
    i32 lo = 0, hi = m_segmentCount - 1;
    while (lo <= hi) {
        i32 mid = (lo + hi) >> 1;
        const HeapSegment& s = m_segments[mid];
        if (a < s.start)
            hi = mid - 1;
        else if (a >= s.start + s.length)
            lo = mid + 1;
        else
            return mid;
    }
    return -1;
}

u64* Heap::HeaderOf(const void* p) const { return Hdr(reinterpret_cast<u64>(p) - 16); }

bool Heap::Grow(u64 size, u64 alignment) {
    if (m_segmentCount >= kMaxSegments)
        return false;
    u64 unit = SegmentUnit();
    // A request no segment can hold is refused before anything is mapped.
    if (size > (1ull << 47) || alignment > kMaxAlignment)
        return false;
    u64 need = size + alignment + 40;
    u64 len = need > m_defaultSegmentSize ? need : m_defaultSegmentSize;
    len = RoundUp(len, unit);
    // len is a whole number of units already: AllocPages keeps it.
    void* mem = AllocPages(&len);
    if (!mem)
        return false;
    u64 start = reinterpret_cast<u64>(mem);

    i32 idx = 0;
    while (idx < m_segmentCount && m_segments[idx].start < start)
        ++idx;
    memmove(&m_segments[idx + 1], &m_segments[idx], sizeof(HeapSegment) * (u64)(m_segmentCount - idx));
    m_segments[idx] = {start, len};
    ++m_segmentCount;
    m_stats.totalSize += len;

    u64* h = Hdr(start);
    h[0] = (len - 24) / 8;
    h[1] = 0;
    Hdr(start + len - 8)[0] = kEndMarker;
    if (start > m_highestBlock)
        m_highestBlock = start;
    ListBlock(h);
    // Fresh anonymous memory reads as zero and is not resident until touched: it is
    // filled (with the wipe switch on, with 0xCD, so that what was freed and what was
    // never used can be told apart) as blocks are carved from it.
    AddFresh(start + 32, start + len - 8);

    // Join with the neighbours that touch it in address space.
    if (idx + 1 < m_segmentCount && start + len == m_segments[idx + 1].start)
        JoinSegments(idx, h);
    if (idx > 0 && m_segments[idx - 1].start + m_segments[idx - 1].length == start)
        JoinSegments(idx - 1, nullptr);
    EndCarry();
    return true;
}

// Joins segment lower with segment lower + 1, which starts where it ends. lastHint is
// the lower segment's last block when the caller knows it (a segment just mapped).
void Heap::JoinSegments(i32 lower, u64* lastHint) {
    HeapSegment& lo = m_segments[lower];
    HeapSegment& up = m_segments[lower + 1];
    u64 loEnd = lo.start + lo.length;

    u64* last = lastHint;
    if (!last) {
        last = Hdr(lo.start);
        while (!IsEnd(Next(last)))
            last = Next(last);
    }
    u64* first = Hdr(up.start);

    // The lower end marker becomes the last word of the lower segment's last block.
    if (IsUsed(last)) {
        last[0] += 1;
        m_stats.allocSize += 8;
        NoteAllocSize();
    } else {
        UnlistBlock(last);
        last[0] += 1;
        if (IsWipeEnabled())
            Hdr(loEnd - 8)[0] = 0;
        CarryPages(loEnd - 8, loEnd, m_epoch);
    }
    first[1] = Addr(last);
    if (!IsUsed(last) && !IsUsed(first))
        AbsorbNext(last, first);
    if (!IsUsed(last))
        ListBlock(last);

    lo.length += up.length;
    memmove(&m_segments[lower + 1], &m_segments[lower + 2],
            sizeof(HeapSegment) * (u64)(m_segmentCount - lower - 2));
    --m_segmentCount;
}

bool Heap::CanHold(u64 size, u64 alignment) {
    u64 s = size < 8 ? 8 : RoundUp(size, 8);
    u64 al = alignment < 8 ? 8 : alignment;
    return FindBlock(NeedFor(s, al)) != nullptr;
}

// ---- Allocation, free and resizing ----

void* Heap::AllocUnlocked(u64 size, u64 alignment) {
    ++m_stats.allocCalls;
    size = size < 8 ? 8 : RoundUp(size, 8);
    if (alignment < 8)
        alignment = 8;
    u64 need = NeedFor(size, alignment);
    u64* h = FindBlock(need);
    if (!h) {
        if (!Grow(size, alignment))
            return nullptr;
        h = FindBlock(need);
        if (!h)
            return nullptr;
    } else if (m_residentCount && !(h[0] & kResidentBit) && Words(h) * 8 >= kReturnPagesFrom) {
        h = PreferResident(h, need);
    }
    UnlistBlock(h);
    if (size > m_stats.peakBlockSize)
        m_stats.peakBlockSize = size;
    void* p = Carve(h, size, alignment);
    EndCarry();
    return p;
}

void* Heap::Alloc(u64 size, u64 alignment) {
    PROFILE_SCOPE(9, "Heap::Alloc");
    if (size > kMaxRequest || alignment > kMaxAlignment || (alignment & (alignment - 1)) != 0)
        return nullptr;
    void* p;
    {
        MutexLock lock(&m_mutex);
        p = AllocUnlocked(size, alignment);
    }
    return p;
}

bool Heap::AllocMany(const u64* sizes, i32 count, u64 alignment, void** out) {
    PROFILE_SCOPE(9, "Heap::AllocMany");
    if (count <= 0 || alignment > 16 || (alignment & (alignment - 1)) != 0)
        return count == 0;
    // Payloads rounded to the alignment keep every block after the first aligned.
    const u64 unit = alignment < 8 ? 8 : alignment;
    u64 total = 0, largest = 0;
    for (i32 i = 0; i < count; ++i) {
        if (sizes[i] > kMaxRequest / 2 || total > kMaxRequest / 2)
            return false;
        const u64 size = RoundUp(sizes[i] ? sizes[i] : 1, unit);
        total += size + 16;
        largest = size > largest ? size : largest;
    }
    void* first;
    {
        MutexLock lock(&m_mutex);
        // One block for all, then cut into count blocks in place: the headers lie in its
        // payload, which carving filled where it was never used. The peak of used memory
        // stays as it was (a header is 16 bytes either way); the largest request is a block's.
        const u64 peakBlock = m_stats.peakBlockSize;
        first = AllocUnlocked(total - 16, unit);
        if (first) {
            m_stats.allocCalls += u64(count - 1);
            m_stats.allocBlocks += u64(count - 1);
            m_stats.allocSize -= u64(count - 1) * 16;
            m_stats.peakBlockSize = largest > peakBlock ? largest : peakBlock;
            u64* h = HeaderOf(first);
            const u64 end = Addr(Next(h));
            const bool wasHighest = m_highestBlock == Addr(h);
            for (i32 i = 0; i < count; ++i) {
                out[i] = h + 2;
                const u64 size = RoundUp(sizes[i] ? sizes[i] : 1, unit);
                if (i + 1 == count) {
                    // The last takes what is left, a surplus too small to cut off included.
                    h[0] = kUsedBit | ((end - Addr(h) - 16) / 8);
                    break;
                }
                u64* next = h + 2 + size / 8;
                h[0] = kUsedBit | (size / 8);
                next[1] = Addr(h);
                h = next;
            }
            LinkNextBack(h);
            if (wasHighest)
                m_highestBlock = Addr(h);
        }
    }
    return first != nullptr;
}

void Heap::FreeUnlocked(void* p) {
    u64* h = HeaderOf(p);
    if (TS_UNLIKELY(!IsUsed(h) || IsEnd(h)))
        HeapFault("Heap::Free: the block is not in use (freed twice, or not a heap block)");
    ++m_stats.freeCalls;
    --m_stats.allocBlocks;
    u64 words = Words(h);
    h[0] = words;
    m_stats.allocSize -= words * 8;
    bool wipe = IsWipeEnabled();
    if (wipe)
        memset(p, 0, words * 8);

    // The freed payload is resident; so are the pages of a small free neighbour that it
    // joins (a large one brings the pages it still keeps).
    CarryPages(reinterpret_cast<u64>(p), reinterpret_cast<u64>(p) + words * 8, m_epoch);
    u64* prev = Prev(h);
    if (prev && !IsUsed(prev)) {
        u64 prevBytes = Words(prev) * 8;
        if (prevBytes < kReturnPagesFrom)
            CarryPages(Addr(prev) + 16, Addr(prev) + 16 + prevBytes, m_epoch);
        UnlistBlock(prev);
        prev[0] += words + 2;
        if (m_highestBlock == Addr(h))
            m_highestBlock = Addr(prev);
        if (wipe)
            memset(h, 0, 16);
        h = prev;
    }
    u64* n = Next(h);
    if (IsFreeBlock(n))
        AbsorbNext(h, n);
    else
        LinkNextBack(h);
    ListBlock(h);
    EndCarry();
    LimitResident();
}

void Heap::Free(void* p) {
    PROFILE_SCOPE(9, "Heap::Free");
    if (!p)
        return;
    m_mutex.Lock();
    if (FindSegment(p) < 0) {
        m_mutex.Unlock();
        HeapPlatform::SystemFree(p);
        return;
    }
    FreeUnlocked(p);
    m_mutex.Unlock();
}

void* Heap::ReleaseFront(void* p, u64 bytes) {
    MutexLock lock(&m_mutex);
    if (!p || (bytes & 7) != 0 || bytes < 32 || FindSegment(p) < 0)
        return nullptr;
    u64* h = HeaderOf(p);
    const u64 words = Words(h);
    if (!IsUsed(h) || IsEnd(h) || words * 8 < bytes + 8)
        return nullptr;
    // The rest becomes a used block of its own; the front, a used block too for a moment,
    // is freed as any block is (wiped, merged with a free predecessor, listed).
    u64* rest = h + bytes / 8;
    rest[0] = kUsedBit | (words - bytes / 8);
    rest[1] = Addr(h);
    LinkNextBack(rest);
    if (m_highestBlock == Addr(h))
        m_highestBlock = Addr(rest);
    h[0] = kUsedBit | (bytes / 8 - 2);
    ++m_stats.allocBlocks;
    m_stats.allocSize -= 16;
    ++m_stats.reallocCalls;
    ++m_stats.reallocSucc;
    FreeUnlocked(p);
    --m_stats.freeCalls;
    return rest + 2;
}

bool Heap::ResizeInPlaceUnlocked(void* p, u64 size) {
    if (!p || size > kMaxRequest || FindSegment(p) < 0)
        return false;
    ++m_stats.reallocCalls;
    size = size < 8 ? 8 : RoundUp(size, 8);
    u64* h = HeaderOf(p);
    u64 words = Words(h);
    u64 oldBytes = words * 8;
    u64 at = reinterpret_cast<u64>(p);
    if (size > words * 8) {
        u64* n = Next(h);
        if (IsEnd(n) || IsUsed(n) || (words + Words(n) + 2) * 8 < size)
            return false;
        m_stats.allocSize += Words(n) * 8 + 16;
        const bool large = Words(n) * 8 >= kReturnPagesFrom && size - oldBytes < kBringInAhead;
        const u64 known = Addr(n) + 32;
        AbsorbNext(h, n);
        words = Words(h);
        const u64 used = words * 8 >= size + 16 ? at + size : at + words * 8;
        if (large)
            BringIn(known, used, at + words * 8);
        ClaimFresh(at + oldBytes, used);
    }
    if (size > m_stats.peakBlockSize)
        m_stats.peakBlockSize = size;
    if (words * 8 >= size + 16) {
        // The part of the old payload that a shrink releases may hold secrets; what a
        // growth took from a free neighbour is already clean.
        if (oldBytes > size) {
            if (IsWipeEnabled())
                memset(static_cast<u8*>(p) + size, 0, oldBytes - size);
            CarryPages(at + size, at + oldBytes, m_epoch);
        }
        Split(h, size);
        m_stats.allocSize -= (words - Words(h)) * 8;
    }
    // The peak counts the block as it stays, not with the whole neighbour it took in
    // before the split gave the rest back.
    NoteAllocSize();
    EndCarry();
    LimitResident();
    ++m_stats.reallocSucc;
    return true;
}

bool Heap::ResizeInPlace(void* p, u64 size) {
    MutexLock lock(&m_mutex);
    if (IsWipeEnabled())
        return false;
    return ResizeInPlaceUnlocked(p, size);
}

bool Heap::TryResize(void* p, u64 size, u64 alignment) {
    if (!p || size > kMaxRequest || alignment > kMaxAlignment)
        return false;
    if (alignment > 8 && (reinterpret_cast<u64>(p) & (alignment - 1)) != 0)
        return false;
    bool done;
    {
        MutexLock lock(&m_mutex);
        if (FindSegment(p) < 0)
            return false;
        if (ResizeInPlaceUnlocked(p, size))
            return true;
        done = PreallocUnlocked(size, alignment) && ResizeInPlaceUnlocked(p, size);
    }
    return done;
}

bool Heap::PreallocUnlocked(u64 size, u64 alignment) {
    if (size > kMaxRequest || alignment > kMaxAlignment)
        return false;
    ++m_stats.preallocCalls;
    while (!CanHold(size, alignment)) {
        if (!Grow(size < 8 ? 8 : RoundUp(size, 8), alignment < 8 ? 8 : alignment))
            return false;
    }
    return true;
}

bool Heap::Prealloc(u64 size, u64 alignment) {
    bool done;
    {
        MutexLock lock(&m_mutex);
        done = PreallocUnlocked(size, alignment);
    }
    return done;
}

bool Heap::PrepareRun(u64 bytes, bool oneBlock, void** pages, u64* n) {
    *pages = nullptr;
    *n = 0;
    if (bytes > kMaxRequest)
        return false;
    const u64 size = bytes < 8 ? 8 : RoundUp(bytes, 8);
    bool done = false;
    {
        MutexLock lock(&m_mutex);
        u64* h = FindBlock(size);
        if (!h && !oneBlock) {
            // A run of small blocks needs no one block that holds it all: its blocks take the
            // free memory kept resident first, then any free block. Only the rest needs room
            // of its own, mapped when free memory cannot hold it: a segment mapped for the
            // whole run would leave the memory kept for it unused, and the heap larger at
            // every open of a text as large as the one it replaced.
            const u64 rest = size > m_residentBytes ? size - m_residentBytes : 0;
            if (m_stats.freeSize >= size)
                done = true;
            else if (PreallocUnlocked(rest, 8))
                h = FindBlock(rest);
        } else if (!h && PreallocUnlocked(size, 8)) {
            h = FindBlock(size);
        }
        if (h) {
            done = true;
            // Carving starts at the block's front: its header, then payload after payload.
            // A run of small blocks takes the free memory kept resident elsewhere first
            // (smaller blocks are carved first, kept pages before fresh ones): it needs this
            // block's pages only for the rest.
            u64 from, to;
            InteriorPages(Addr(h), Words(h) * 8, &from, &to);
            const i32 own = (h[0] & kResidentBit) ? FindResident(Addr(h)) : -1;
            const u64 elsewhere =
                oneBlock ? 0 : m_residentBytes - (own >= 0 ? m_resident[own].to - m_resident[own].from : 0);
            const u64 end = RoundUp(Addr(h) + 16 + (size > elsewhere ? size - elsewhere : 0), PageSize());
            to = end < to ? end : to;
            // Pages past the bound would go back at the next free, and then be brought in
            // again by the caller behind the heap's back.
            const u64 kept = m_residentBytes < m_keptFreeBytes ? m_keptFreeBytes - m_residentBytes : 0;
            if (to > from && to - from > kept)
                to = from + (kept & ~(PageSize() - 1));
            if (to > from) {
                UnlistBlock(h);
                CarryPages(from, to, m_epoch);
                ListBlock(h);
                EndCarry();
                *pages = reinterpret_cast<void*>(from);
                *n = to - from;
            }
        }
    }
    return done;
}

// ---- Queries ----

bool Heap::ContainsUnlocked(const void* p) const { return FindSegment(p) >= 0; }

bool Heap::Contains(const void* p) {
    MutexLock lock(&m_mutex);
    return ContainsUnlocked(p);
}

u64 Heap::GetBlockSizeUnlocked(const void* p) const {
    if (FindSegment(p) < 0)
        return 0;
    return Words(HeaderOf(p)) * 8;
}

u64 Heap::GetBlockSize(const void* p) {
    MutexLock lock(&m_mutex);
    return GetBlockSizeUnlocked(p);
}

bool Heap::IsBlockUnlocked(const void* p) const {
    i32 s = FindSegment(p);
    if (s < 0)
        return false;
    u64 target = reinterpret_cast<u64>(p);
    for (u64* h = Hdr(m_segments[s].start); !IsEnd(h); h = Next(h)) {
        if (Addr(h) + 16 == target)
            return true;
        if (Addr(h) + 16 > target)
            return false;
    }
    return false;
}

bool Heap::IsBlock(const void* p) {
    MutexLock lock(&m_mutex);
    return IsBlockUnlocked(p);
}

i32 Heap::GetSegments(HeapSegment* out) {
    MutexLock lock(&m_mutex);
    memcpy(out, m_segments, sizeof(HeapSegment) * (u64)m_segmentCount);
    return m_segmentCount;
}

u32 Heap::HashContents() {
    MutexLock lock(&m_mutex);
    u32 h = 0xFFFFFFFFu;
    for (i32 i = 0; i < m_segmentCount; ++i) {
        u32 r = (h << 23) | (h >> 9);
        h = (r * 7) ^ Hash::Data(reinterpret_cast<const void*>(m_segments[i].start), m_segments[i].length);
    }
    return h;
}

u32 Heap::HashSample(u64 budget) {
    MutexLock lock(&m_mutex);
    u64 total = 0;
    for (i32 i = 0; i < m_segmentCount; ++i)
        total += m_segments[i].length;
    u32 h = 0xFFFFFFFFu;
    auto fold = [&h](u64 start, u64 length) {
        u32 r = (h << 23) | (h >> 9);
        h = (r * 7) ^ Hash::Data(reinterpret_cast<const void*>(start), length);
    };
    if (total <= budget) {
        for (i32 i = 0; i < m_segmentCount; ++i)
            fold(m_segments[i].start, m_segments[i].length);
        return h;
    }
    // Window k starts at k * stride bytes into the segments laid end to end; a window that
    // would cross a segment's end is cut there.
    u64 windows = budget / kSampleWindow;
    if (windows == 0)
        return h;
    u64 stride = total / windows, base = 0;
    i32 seg = 0;
    for (u64 k = 0; k < windows; ++k) {
        u64 at = k * stride;
        while (seg < m_segmentCount && at >= base + m_segments[seg].length)
            base += m_segments[seg++].length;
        if (seg == m_segmentCount)
            break;
        u64 offset = at - base, left = m_segments[seg].length - offset;
        fold(m_segments[seg].start + offset, left < kSampleWindow ? left : kSampleWindow);
    }
    return h;
}

HeapStats Heap::GetStats(bool detailed) {
    MutexLock lock(&m_mutex);
    HeapStats s = m_stats;
    s.numSegments = (u64)m_segmentCount;
    s.largestFreeChain = 0;
    for (u32 i = 0; i < kNumLists; ++i)
        if (m_lists[i].count > s.largestFreeChain)
            s.largestFreeChain = m_lists[i].count;
    if (detailed) {
        s.maxAllocSize = s.maxFreeSize = s.fragFreeSize = 0;
        for (i32 i = 0; i < m_segmentCount; ++i) {
            for (u64* h = Hdr(m_segments[i].start); !IsEnd(h); h = Next(h)) {
                u64 bytes = Words(h) * 8;
                if (IsUsed(h)) {
                    if (bytes > s.maxAllocSize)
                        s.maxAllocSize = bytes;
                } else {
                    if (bytes > s.maxFreeSize)
                        s.maxFreeSize = bytes;
                    if (!IsEnd(Next(h)))
                        s.fragFreeSize += bytes;
                }
            }
        }
    }
    return s;
}

// The live gauges (used and free blocks and bytes, total size) describe the heap as it
// is and stay; only call counters and peaks restart.
void Heap::ResetStats() {
    MutexLock lock(&m_mutex);
    m_stats.allocCalls = m_stats.preallocCalls = m_stats.reallocCalls = 0;
    m_stats.freeCalls = m_stats.reallocSucc = m_stats.slowBucket = 0;
    m_stats.peakBlockSize = 0;
    m_stats.peakAllocSize = m_stats.allocBlocks * 16 + m_stats.allocSize;
    m_stats.maxAllocSize = m_stats.maxFreeSize = 0;
    m_stats.numSegments = m_stats.largestFreeChain = 0;
}

void Heap::DumpStats() {
    HeapStats s = GetStats(true);
    HeapSegment segs[32];
    i32 segCount;
    {
        MutexLock lock(&m_mutex);
        segCount = m_segmentCount;
        memcpy(segs, m_segments, sizeof(HeapSegment) * (u64)(segCount < 32 ? segCount : 32));
    }
    char b[Ascii::kGroupedBytes];
    Log::Printf("allocBlocks .... %s", Ascii::FormatGrouped(s.allocBlocks, b));
    Log::Printf("allocSize ...... %s", Ascii::FormatGrouped(s.allocSize, b));
    Log::Printf("peakAllocSize .. %s", Ascii::FormatGrouped(s.peakAllocSize, b));
    Log::Printf("peakBlockSize .. %s", Ascii::FormatGrouped(s.peakBlockSize, b));
    Log::Printf("freeBlocks ..... %s", Ascii::FormatGrouped(s.freeBlocks, b));
    Log::Printf("freeSize ....... %s", Ascii::FormatGrouped(s.freeSize, b));
    Log::Printf("totalSize ...... %s", Ascii::FormatGrouped(s.totalSize, b));
    Log::Printf("bookKeeping .... %s", Ascii::FormatGrouped(s.totalSize - s.allocSize - s.freeSize, b));
    Log::Printf("maxAllocSize ... %s", Ascii::FormatGrouped(s.maxAllocSize, b));
    Log::Printf("maxFreeSize .... %s", Ascii::FormatGrouped(s.maxFreeSize, b));
    Log::Printf("numSegments .... %s", Ascii::FormatGrouped(s.numSegments, b));
    Log::Printf("largestFreeChain %s", Ascii::FormatGrouped(s.largestFreeChain, b));
    Log::Printf("allocCalls ..... %s", Ascii::FormatGrouped(s.allocCalls, b));
    Log::Printf("preallocCalls .. %s", Ascii::FormatGrouped(s.preallocCalls, b));
    Log::Printf("reallocCalls ... %s", Ascii::FormatGrouped(s.reallocCalls, b));
    Log::Printf("freeCalls ...... %s", Ascii::FormatGrouped(s.freeCalls, b));
    Log::Printf("reallocSucc .... %s", Ascii::FormatGrouped(s.reallocSucc, b));
    Log::Printf("slowBucket ..... %s", Ascii::FormatGrouped(s.slowBucket, b));
    Log::Printf("fragFreeSize ... %s", Ascii::FormatGrouped(s.fragFreeSize, b));
    for (i32 i = 0; i < segCount && i < 32; ++i)
        Log::Printf("seg %zu %p ... %p (%s bytes)", (size_t)i, reinterpret_cast<void*>(segs[i].start),
                    reinterpret_cast<void*>(segs[i].start + segs[i].length), Ascii::FormatGrouped(segs[i].length, b));
}

void Heap::DumpBlocks() {
    // Logging allocates, from this heap too: the blocks are copied under one hold of the
    // lock into memory taken before it, and printed once the lock is released. A copy
    // that came out too small (the heap changed meanwhile) is taken again.
    struct Line {
        u64 header;  // 0: the line of segment `index`
        u64 bytes;
        i32 index;
        i32 used;
    };
    Line* lines = nullptr;
    u64 capacity = 0;
    u64 count = 0;
    i32 segments = 0;
    for (;;) {
        u64 need = 0;
        {
            MutexLock lock(&m_mutex);
            for (i32 i = 0; i < m_segmentCount; ++i) {
                ++need;
                for (u64* h = Hdr(m_segments[i].start); !IsEnd(h); h = Next(h))
                    ++need;
            }
            if (need <= capacity) {
                segments = m_segmentCount;
                for (i32 i = 0; i < m_segmentCount; ++i) {
                    lines[count++] = {0, 0, i, 0};
                    for (u64* h = Hdr(m_segments[i].start); !IsEnd(h); h = Next(h))
                        lines[count++] = {Addr(h), Words(h) * 8, i, IsUsed(h) ? 1 : 0};
                }
                break;
            }
        }
        MemFree(lines);
        capacity = need + need / 2 + 16;
        lines = static_cast<Line*>(MemAlloc(capacity * sizeof(Line), alignof(Line)));
        if (!lines)
            return;
    }
    for (u64 i = 0; i < count; ++i) {
        const Line& l = lines[i];
        if (l.header == 0)
            Log::Printf("heap segment %d/%d", l.index + 1, segments);
        else
            Log::Printf("block used:%s ptr:%p size:%zu", l.used ? "yes" : "no ", reinterpret_cast<void*>(l.header),
                        (size_t)l.bytes);
    }
    MemFree(lines);
}

bool Heap::ListBlocks(Array<HeapBlock>& out) {
    out.Resize(0);
    for (;;) {
        const u64 room = u64(out.Capacity() < 0 ? -i64(out.Capacity()) : i64(out.Capacity()));
        u64 need = 0;
        {
            MutexLock lock(&m_mutex);
            for (i32 i = 0; i < m_segmentCount; ++i) {
                for (u64* h = Hdr(m_segments[i].start); !IsEnd(h); h = Next(h))
                    ++need;
            }
            if (need <= room) {
                // Within the room taken: PushBack does not allocate.
                for (i32 i = 0; i < m_segmentCount; ++i) {
                    for (u64* h = Hdr(m_segments[i].start); !IsEnd(h); h = Next(h))
                        out.PushBack(HeapBlock{reinterpret_cast<void*>(uintptr_t(Addr(h) + kHeaderSize)),
                                               Words(h) * 8, IsUsed(h)});
                }
                return true;
            }
        }
        // The heap may have grown by the time the lock is held again: then once more.
        u64 want = need + need / 2;
        if (want > u64(INT32_MAX))
            return false;
        out.Reserve(i32(want));
    }
}

bool Heap::Validate() {
    MutexLock lock(&m_mutex);
    u64 listed = 0, listedBytes = 0;
    for (u32 i = 0; i < kNumLists; ++i) {
        const FreeList& l = m_lists[i];
        bool bit = (m_bitmap[i >> 6] >> (i & 63)) & 1;
        if (bit != (l.count != 0))
            return false;
        u64 n = 0, prev = 0;
        for (u64 a = l.head; a; a = Hdr(a)[2]) {
            u64* h = Hdr(a);
            if (Hdr(a)[3] != prev || IsUsed(h) || Words(h) < 2 || Bucket(Words(h) * 8) != i || FindSegment(h) < 0)
                return false;
            listedBytes += Words(h) * 8;
            prev = a;
            if (++n > l.count)
                return false;
        }
        if (n != l.count || prev != l.tail)
            return false;
        u64 back = 0;
        for (u64 a = l.tail; a; a = Hdr(a)[3])
            if (++back > l.count)
                return false;
        if (back != l.count)
            return false;
        listed += n;
    }
    if (listed != m_stats.freeBlocks || listedBytes != m_stats.freeSize)
        return false;

    // Resident pages: whole pages inside a listed free block of kReturnPagesFrom bytes or
    // more, past its header and links, each such block flagged and recorded once.
    if (m_carryTo > m_carryFrom)
        return false;
    const u64 ps = PageSize();
    u64 residentBytes = 0;
    for (i32 i = 0; i < m_residentCount; ++i) {
        const ResidentPages& r = m_resident[i];
        const u64* h = Hdr(r.block);
        if (FindSegment(h) < 0 || IsUsed(h) || !(h[0] & kResidentBit) || Words(h) * 8 < kReturnPagesFrom)
            return false;
        u64 from, to;
        InteriorPages(r.block, Words(h) * 8, &from, &to);
        if ((r.from | r.to) & (ps - 1) || r.from < from || r.to > to || r.from >= r.to || FindResident(r.block) != i)
            return false;
        residentBytes += r.to - r.from;
    }
    if (residentBytes != m_residentBytes)
        return false;

    i32 flagged = 0, freshFound = 0;
    u64 usedBlocks = 0, usedBytes = 0, highest = 0, total = 0;
    for (i32 i = 0; i < m_segmentCount; ++i) {
        const HeapSegment& s = m_segments[i];
        if (i > 0 && m_segments[i - 1].start + m_segments[i - 1].length > s.start)
            return false;
        total += s.length;
        u64 prev = 0;
        bool prevFree = false;
        u64* h = Hdr(s.start);
        while (!IsEnd(h)) {
            if (h[1] != prev)
                return false;
            if (Addr(h) + 16 + Words(h) * 8 > s.start + s.length - 8)
                return false;
            bool used = IsUsed(h);
            if (used) {
                ++usedBlocks;
                usedBytes += Words(h) * 8;
            } else if (prevFree) {
                return false;  // two neighbouring free blocks were not merged
            }
            if (h[0] & kResidentBit) {
                if (used)
                    return false;
                ++flagged;
            }
            // Never-used memory lies in a free block, past its header and links.
            const u64 end = Addr(h) + 16 + Words(h) * 8;
            for (i32 f = 0; f < m_freshCount; ++f) {
                const FreshRange& r = m_fresh[f];
                if (r.to <= Addr(h) || r.from >= end)
                    continue;
                if (used || r.from < Addr(h) + 32 || r.to > end)
                    return false;
                ++freshFound;
            }
            prevFree = !used;
            if (Addr(h) > highest)
                highest = Addr(h);
            prev = Addr(h);
            h = Next(h);
        }
        if (Addr(h) != s.start + s.length - 8)
            return false;
    }
    if (m_segmentCount && highest != m_highestBlock)
        return false;
    if (flagged != m_residentCount || freshFound != m_freshCount)
        return false;
    return usedBlocks == m_stats.allocBlocks && usedBytes == m_stats.allocSize && total == m_stats.totalSize;
}

// Free payloads were zero-filled as they were freed (past their list links) or were
// never used: only used blocks are left to wipe, and pages given back stay untouched.
void Heap::WipeUsedBlocks() {
    for (i32 i = 0; i < m_segmentCount; ++i) {
        for (u64* h = Hdr(m_segments[i].start); !IsEnd(h); h = Next(h)) {
            if (IsUsed(h))
                memset(h + 2, 0, Words(h) * 8);
        }
    }
}

void Heap::WipeAll() {
    MutexLock lock(&m_mutex);
    WipeUsedBlocks();
}

// ---- C-style functions ----

void* Heap::Malloc(u64 size) { return Alloc(size, NaturalAlignment(size)); }

void* Heap::Calloc(u64 count, u64 size) {
    if (count == 0 || size == 0 || size > ~0ull / count)
        return nullptr;
    u64 n = count * size;
    void* p = Alloc(n, NaturalAlignment(n));
    if (p)
        memset(p, 0, n);
    return p;
}

void* Heap::Realloc(void* p, u64 size) {
    if (!p)
        return Malloc(size);
    if (size == 0) {
        Free(p);
        return nullptr;
    }
    if (size > kMaxRequest)
        return nullptr;
    m_mutex.Lock();
    if (FindSegment(p) < 0) {
        m_mutex.Unlock();
        return HeapPlatform::SystemRealloc(p, size);
    }
    if (ResizeInPlaceUnlocked(p, size)) {
        m_mutex.Unlock();
        return p;
    }
    void* q = AllocUnlocked(size, NaturalAlignment(size));
    if (q) {
        u64 old = Words(HeaderOf(p)) * 8;
        memcpy(q, p, old < size ? old : size);
        FreeUnlocked(p);
    }
    m_mutex.Unlock();
    return q;
}

// ---- Process-wide functions ----

namespace {
// NewArrays one array at a time, through operator new[]: all or none.
bool NewArraysOneByOne(const u64* sizes, i32 count, u64 alignment, void** out) {
    for (i32 i = 0; i < count; ++i) {
        out[i] = ::operator new[](sizes[i], std::align_val_t(alignment), std::nothrow);
        if (!out[i]) {
            while (i > 0)
                ::operator delete[](out[--i], std::align_val_t(alignment));
            return false;
        }
    }
    return true;
}
}  // namespace

namespace {
thread_local u64 t_allocations = 0;
}  // namespace

u64 MemAllocationsMade() { return t_allocations; }

#if TESSARO_SYSTEM_ALLOCATOR
// Sanitizer builds: everything goes to the C library so the sanitizer sees it.
void* MemAlloc(u64 size, u64 alignment) {
    ++t_allocations;
    if (size > Heap::kMaxRequest || alignment > Heap::kMaxAlignment)
        return nullptr;
    if (alignment < 16)
        alignment = 16;
    return aligned_alloc(alignment, RoundUp(size ? size : 1, alignment));
}
void* MemRealloc(void* p, u64 size, u64 alignment) {
    (void)p;
    return MemAlloc(size, alignment);
}
bool MemResizeInPlace(void*, u64) { return false; }
void MemFree(void* p) { free(p); }

void* MemReleaseFront(void*, u64) { return nullptr; }

bool MemPrepareRun(u64, bool, void** pages, u64* n) {
    *pages = nullptr;
    *n = 0;
    return false;
}

bool NewArrays(const u64* sizes, i32 count, u64 alignment, void** out) {
    return NewArraysOneByOne(sizes, count, alignment, out);
}
#else
void* MemAlloc(u64 size, u64 alignment) {
    ++t_allocations;
    return Heap::Global().Alloc(size, alignment);
}

void* MemRealloc(void* p, u64 size, u64 alignment) {
    if (p && Heap::Global().TryResize(p, size, alignment))
        return p;
    ++t_allocations;
    return Heap::Global().Alloc(size, alignment);
}

bool MemResizeInPlace(void* p, u64 size) { return Heap::Global().TryResize(p, size, 8); }

void MemFree(void* p) {
    if (p)
        Heap::Global().Free(p);
}

void* MemReleaseFront(void* p, u64 bytes) { return Heap::Global().ReleaseFront(p, bytes); }

bool MemPrepareRun(u64 bytes, bool oneBlock, void** pages, u64* n) {
    return Heap::Global().PrepareRun(bytes, oneBlock, pages, n);
}

bool NewArrays(const u64* sizes, i32 count, u64 alignment, void** out) {
    t_allocations += u64(count > 0 ? count : 0);
    if (Heap::IsReady())
        return Heap::Global().AllocMany(sizes, count, alignment, out);
    return NewArraysOneByOne(sizes, count, alignment, out);
}

namespace {
// `new` is not expected to return null: running out of memory ends the process with a
// clear message rather than a crash at the first use.
TS_FORCEINLINE void* OperatorNew(size_t size, size_t alignment) {
    ++t_allocations;
    void* p;
    if (!Heap::IsReady())
        p = HeapPlatform::SystemAlloc(size, alignment);
    else
        p = Heap::Global().Alloc(size, alignment);
    // The reserve gives way once; only a request it cannot meet ends the process.
    if (TS_UNLIKELY(!p) && Heap::IsReady() && MemoryReserve::Spend(size))
        p = Heap::Global().Alloc(size, alignment);
    if (TS_UNLIKELY(!p))
        FatalErrorNoAlloc("Out of memory", 1);
    return p;
}

TS_FORCEINLINE void* OperatorNewNoThrow(size_t size, size_t alignment) {
    ++t_allocations;
    if (!Heap::IsReady())
        return HeapPlatform::SystemAlloc(size, alignment);
    return Heap::Global().Alloc(size, alignment);
}

// Both kinds of pointer end up in the right place: the heap hands what it does not own
// to the C library.
TS_FORCEINLINE void OperatorDelete(void* p) {
    if (p)
        Heap::Global().Free(p);
}
}  // namespace

void* operator new(size_t size) { return OperatorNew(size, Heap::NaturalAlignment(size)); }
void* operator new[](size_t size) { return OperatorNew(size, Heap::NaturalAlignment(size)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return OperatorNewNoThrow(size, Heap::NaturalAlignment(size));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return OperatorNewNoThrow(size, Heap::NaturalAlignment(size));
}
void* operator new(size_t size, std::align_val_t al) { return OperatorNew(size, (size_t)al); }
void* operator new[](size_t size, std::align_val_t al) { return OperatorNew(size, (size_t)al); }
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return OperatorNewNoThrow(size, (size_t)al);
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return OperatorNewNoThrow(size, (size_t)al);
}

void operator delete(void* p) noexcept { OperatorDelete(p); }
void operator delete[](void* p) noexcept { OperatorDelete(p); }
void operator delete(void* p, size_t) noexcept { OperatorDelete(p); }
void operator delete[](void* p, size_t) noexcept { OperatorDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { OperatorDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { OperatorDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { OperatorDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { OperatorDelete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { OperatorDelete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { OperatorDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { OperatorDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { OperatorDelete(p); }

#endif

void ReturnPages(void* p, u64 n, void* mapping, u64 mappingBytes) {
    HeapPlatform::ReturnPages(p, n, mapping, mappingBytes);
}

void PreparePages(void* p, u64 n) {
    const u64 ps = PageSize();
    const u64 from = reinterpret_cast<u64>(p) & ~(ps - 1);
    const u64 to = RoundUp(reinterpret_cast<u64>(p) + n, ps);
    if (n > 0)
        HeapPlatform::PreparePages(reinterpret_cast<void*>(from), to - from);
}
