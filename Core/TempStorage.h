#pragma once

#include "Core/Types.h"

// A thread's scratch memory: one contiguous buffer with bump allocation for short-lived
// blocks, freed in roughly the reverse order of allocation. Any block may be freed; when the
// topmost block goes, the top falls back past every freed block below it to the highest
// live one. A request that does not fit comes from the heap and marks the buffer for
// growth, which happens when the storage is next empty, so live pointers never move; the
// new size is 1.5 times the old one, or what the largest such request needed where it
// would have gone, whichever is more. A request that failed only because freed blocks lie
// under live ones (the live blocks and the request fill under a quarter of the buffer)
// marks nothing, so the size stays within a few times the live demand. A storage is used
// by its own thread only; all storages are linked into a registry for the statistics.
// Freed bytes are zero-filled while the wipe switch is on.
//
// Each block has an 8-byte header in front of its payload: u32 back offset (payload minus
// the previous block's payload, 0 for the first; bit 0 set while the block is freed), u32
// forward offset (next block's payload minus this one, 0 for the topmost). A freed inner
// block stays in the chain, merged with its freed neighbours, until the top falls past it;
// the topmost block is always live.
class TempStorage {
public:
    static constexpr u32 kDefaultMinimum = 2048;
    static constexpr u32 kDefaultLimit = 0x4000000;  // 64 MiB
    static constexpr u32 kSmallestMinimum = 64;

    constexpr TempStorage() = default;
    TempStorage(const TempStorage&) = delete;
    TempStorage& operator=(const TempStorage&) = delete;

    // No buffer yet; the first allocation creates one of the minimum size. Links the
    // storage into the registry unless it is linked already.
    void Init(u32 minimumSize, u32 allocationLimit);

    void* Alloc(u64 size, u64 alignment);
    // In place when p is the topmost block and the buffer has room, or an inner block whose
    // slot holds size bytes. Otherwise a new block: p stays allocated and is not copied (the
    // caller copies and frees it).
    void* Realloc(void* p, u64 size, u64 alignment);
    // Pointers outside the buffer go to the heap; null is ignored.
    void Free(void* p);

    // Replaces the buffer; only while no block is live and size fits in 32 bits.
    void Resize(u64 size);
    // Frees the buffer (live blocks become invalid).
    void Release();
    // Frees the buffer when no block is live and leaves the registry.
    void Destroy();

    bool Owns(const void* p) const { return u64(p) >= m_start && u64(p) < m_end && m_start; }
    u64 BufferSize() const { return m_end - m_start; }
    const u8* BufferStart() const { return reinterpret_cast<const u8*>(m_start); }
    const u8* Top() const { return reinterpret_cast<const u8*>(m_top); }
    u64 LiveBlocks() const { return m_live; }
    u64 PeakUse() const { return m_peak; }
    bool GrowPending() const { return m_grow != 0; }
    u64 AllocationLimit() const { return m_limit; }

    // The calling thread's storage: the one installed with SetCurrent, else one created on
    // first use (2,048-byte minimum, 64 MiB limit) and destroyed when the thread exits.
    static TempStorage* GetCurrent();
    // Installs the calling thread's storage (a thread object's own) and returns the one it
    // replaces; null reverts to the storage created on demand. The caller keeps ownership.
    static TempStorage* SetCurrent(TempStorage* storage);

    static u64 GetTotalFootprint();
    static void LogStats();

private:
    struct BlockHeader {
        u32 back;
        u32 forward;
    };
    // Payloads are 8-aligned, so offsets are too: bit 0 of the back offset is free for this.
    static constexpr u32 kFreedBit = 1;
    static BlockHeader* HeaderOf(u64 payload) { return reinterpret_cast<BlockHeader*>(payload - sizeof(BlockHeader)); }
    static bool IsFreed(u64 payload) { return (HeaderOf(payload)->back & kFreedBit) != 0; }
    // The block below, or 0 for the first.
    static u64 Previous(u64 payload) {
        u32 back = HeaderOf(payload)->back & ~kFreedBit;
        return back ? payload - back : 0;
    }
    void Link();
    void Unlink();
    void SetBounds(u64 start, u64 end);

    TempStorage* m_prev = nullptr;  // registry links
    TempStorage* m_next = nullptr;
    u64 m_start = 0;
    u64 m_end = 0;
    u64 m_top = 0;
    u64 m_last = 0;  // payload of the topmost live block, 0 when none
    u64 m_peak = 0;
    u64 m_live = 0;
    u64 m_limit = 0;
    u64 m_freed = 0;   // bytes of the freed blocks still in the chain
    u64 m_wanted = 0;  // largest block end - start that a request that did not fit needed
    u32 m_minimum = 0;
    u8 m_grow = 0;
};

// The calling thread's storage; same contract as TempStorage.
void* TempAlloc(u64 size, u64 alignment);
void* TempRealloc(void* p, u64 size, u64 alignment);
void TempFree(void* p);
