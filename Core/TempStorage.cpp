#include "Core/TempStorage.h"

#include <string.h>

#include "Core/Array.h"
#include "Core/Heap.h"
#include "Core/Locks.h"
#include "Core/Log.h"
#include "Core/Platform/TempStoragePlatform.h"

namespace {

// The registry; its lock also guards each storage's bounds while a buffer is replaced.
SpinLock s_registryLock;
TempStorage* s_first = nullptr;
TempStorage* s_last = nullptr;

TS_FORCEINLINE u64 AlignUp(u64 n, u64 alignment) { return (n + alignment - 1) & ~(alignment - 1); }

TS_FORCEINLINE void Wipe(u64 from, u64 to) {
    if (Heap::IsWipeEnabled() && to > from)
        memset(reinterpret_cast<void*>(from), 0, to - from);
}

// The calling thread's storage. A storage created on demand also hangs off a thread key
// whose destructor destroys it; key destructors run after the thread's C++ thread-local
// destructors, so those may still use scratch memory.
thread_local TempStorage* t_current = nullptr;

TS_NOINLINE TempStorage* CreateCurrent() {
    TempStorage* storage = TempStoragePlatform::GetForeign();
    if (!storage) {
        storage = new TempStorage();
        storage->Init(TempStorage::kDefaultMinimum, TempStorage::kDefaultLimit);
        TempStoragePlatform::SetForeign(storage);
    }
    t_current = storage;
    return storage;
}

}  // namespace

void TempStoragePlatform::DestroyForeign(void* p) {
    TempStorage* storage = static_cast<TempStorage*>(p);
    if (t_current == storage)
        t_current = nullptr;
    storage->Destroy();
    delete storage;
}

void TempStorage::Init(u32 minimumSize, u32 allocationLimit) {
    SetBounds(0, 0);
    m_top = 0;
    m_last = 0;
    m_peak = 0;
    m_live = 0;
    m_limit = allocationLimit;
    m_wanted = 0;
    m_freed = 0;
    m_minimum = minimumSize > kSmallestMinimum ? minimumSize : kSmallestMinimum;
    m_grow = 1;
    Link();
}

void TempStorage::Link() {
    SpinLock& lock = s_registryLock;
    lock.Lock();
    if (!m_prev && !m_next && s_first != this) {
        m_prev = s_last;
        m_next = nullptr;
        if (s_last)
            s_last->m_next = this;
        else
            s_first = this;
        s_last = this;
    }
    lock.Unlock();
}

void TempStorage::Unlink() {
    s_registryLock.Lock();
    if (m_prev || m_next || s_first == this) {
        if (m_prev)
            m_prev->m_next = m_next;
        else
            s_first = m_next;
        if (m_next)
            m_next->m_prev = m_prev;
        else
            s_last = m_prev;
        m_prev = nullptr;
        m_next = nullptr;
    }
    s_registryLock.Unlock();
}

void TempStorage::SetBounds(u64 start, u64 end) {
    s_registryLock.Lock();
    m_start = start;
    m_end = end;
    s_registryLock.Unlock();
}

void* TempStorage::Alloc(u64 size, u64 alignment) {
    if (m_live == 0 && m_grow) {
        m_grow = 0;
        u64 grown = BufferSize() * 3 / 2;
        if (grown < m_wanted)
            grown = m_wanted;
        if (grown < m_minimum)
            grown = m_minimum;
        m_wanted = 0;
        Resize(grown < 0xFFFFFFFFull ? grown : 0xFFFFFFFFull);
    }
    if (alignment < 8)
        alignment = 8;
    if (size > m_limit)
        return MemAlloc(size, alignment);
    u64 payload = AlignUp(m_top + sizeof(BlockHeader), alignment);
    u64 end = payload + size;
    if (end > m_end || !m_start) {
        // Growth follows demand: the buffer grows to hold this request where it would
        // have gone, unless the live blocks and the request fill less than a quarter of
        // the buffer. Then freed blocks under live ones are to blame, which the top
        // reclaims as it falls, and growing for them would never end under a random
        // order of frees. The size thus stays within a few times the live demand.
        u64 need = (m_top - m_start) + alignment + size;
        if ((need - m_freed) * 4 > BufferSize()) {
            m_grow = 1;
            if (need > m_wanted)
                m_wanted = need;
        }
        return MemAlloc(size, alignment);
    }
    ++m_live;
    if (end - m_start > m_peak)
        m_peak = end - m_start;
    BlockHeader* h = HeaderOf(payload);
    if (m_last) {
        u32 distance = u32(payload - m_last);
        h->back = distance;
        HeaderOf(m_last)->forward = distance;
    } else {
        h->back = 0;
    }
    h->forward = 0;
    m_last = payload;
    m_top = end;
    return reinterpret_cast<void*>(payload);
}

void* TempStorage::Realloc(void* p, u64 size, u64 alignment) {
    if (Owns(p) && (u64(p) & ((alignment < 8 ? 8 : alignment) - 1)) == 0) {
        u64 payload = u64(p);
        if (payload == m_last) {
            if (size <= m_end - payload) {
                u64 end = payload + size;
                // A shrink releases the tail: it is wiped like any freed byte.
                Wipe(end, m_top);
                m_top = end;
                if (end - m_start > m_peak)
                    m_peak = end - m_start;
                return p;
            }
        } else {
            BlockHeader* h = HeaderOf(payload);
            if (size + sizeof(BlockHeader) <= h->forward)
                return p;
            // A freed block above is part of the slot the block may grow into.
            u64 next = payload + h->forward;
            BlockHeader* nh = HeaderOf(next);
            if ((nh->back & kFreedBit) && size + sizeof(BlockHeader) <= u64(h->forward) + nh->forward) {
                m_freed -= nh->forward;
                h->forward += nh->forward;
                HeaderOf(next + nh->forward)->back = h->forward;
                return p;
            }
        }
    }
    return Alloc(size, alignment);
}

void TempStorage::Free(void* p) {
    if (!Owns(p)) {
        MemFree(p);
        return;
    }
    u64 payload = u64(p);
    BlockHeader* h = HeaderOf(payload);
    if (payload == m_last) {
        Wipe(payload, m_top);
        u64 below = Previous(payload);
        if (below && IsFreed(below)) {
            // A freed block never ends the chain: the top falls past it as well. Freed
            // blocks are merged with their freed neighbours, so there is at most one.
            m_freed -= HeaderOf(below)->forward;
            payload = below;
            below = Previous(below);
        }
        if (below) {
            // The top falls to the header of the lowest block that goes: falling only to
            // its payload would leave 8 bytes behind on every allocate/free pair.
            m_top = payload - sizeof(BlockHeader);
            m_last = below;
            HeaderOf(below)->forward = 0;
        } else {
            m_last = 0;
            m_top = m_start;
        }
    } else {
        // An inner block stays in the chain, marked freed, until the top falls past it;
        // it absorbs a freed neighbour on either side.
        u64 next = payload + h->forward;
        Wipe(payload, next - sizeof(BlockHeader));
        h->back |= kFreedBit;
        m_freed += h->forward;
        BlockHeader* nh = HeaderOf(next);
        if (nh->back & kFreedBit) {
            u64 after = next + nh->forward;
            h->forward += nh->forward;
            HeaderOf(after)->back = h->forward;
            Wipe(next - sizeof(BlockHeader), next);
            next = after;
        }
        u64 below = Previous(payload);
        if (below && IsFreed(below)) {
            BlockHeader* bh = HeaderOf(below);
            bh->forward += h->forward;
            HeaderOf(next)->back = bh->forward;
            Wipe(payload - sizeof(BlockHeader), payload);
        }
    }
    --m_live;
}

void TempStorage::Resize(u64 size) {
    if (m_live != 0 || size > 0xFFFFFFFFull)
        return;
    u64 old = m_start;
    SetBounds(0, 0);
    MemFree(reinterpret_cast<void*>(old));
    u64 start = size ? u64(MemAlloc(size, 64)) : 0;
    SetBounds(start, start ? start + size : 0);
    m_top = start;
    m_last = 0;
    m_freed = 0;
}

void TempStorage::Release() {
    u64 old = m_start;
    SetBounds(0, 0);
    MemFree(reinterpret_cast<void*>(old));
    m_top = 0;
    m_last = 0;
    m_live = 0;
    m_freed = 0;
    m_grow = 1;
}

void TempStorage::Destroy() {
    if (m_live == 0)
        Release();
    Unlink();
}

TempStorage* TempStorage::GetCurrent() {
    TempStorage* storage = t_current;
    if (TS_LIKELY(storage))
        return storage;
    return CreateCurrent();
}

TempStorage* TempStorage::SetCurrent(TempStorage* storage) {
    TempStorage* previous = t_current;
    if (!storage)
        storage = TempStoragePlatform::GetForeign();
    t_current = storage;
    return previous;
}

u64 TempStorage::GetTotalFootprint() {
    s_registryLock.Lock();
    u64 total = 0;
    for (TempStorage* s = s_first; s; s = s->m_next)
        total += s->BufferSize() + sizeof(TempStorage);
    s_registryLock.Unlock();
    return total;
}

void TempStorage::LogStats() {
    // Lines are logged after the lock is dropped: a log callback may need scratch memory,
    // and a new buffer takes this lock.
    struct Line {
        const void* storage;
        u64 bytes;
    };
    Array<Line> lines;
    s_registryLock.Lock();
    for (TempStorage* s = s_first; s; s = s->m_next)
        lines.PushBack({s, s->BufferSize() + sizeof(TempStorage)});
    s_registryLock.Unlock();
    u64 total = 0;
    for (const Line& line : lines) {
        Log::Printf("temp storage %p allocated %llu kB", line.storage, static_cast<unsigned long long>((line.bytes + 512) / 1024));
        total += line.bytes;
    }
    Log::Printf("temp storage total memory footprint: %llu kB", static_cast<unsigned long long>((total + 512) / 1024));
}

void* TempAlloc(u64 size, u64 alignment) { return TempStorage::GetCurrent()->Alloc(size, alignment); }

void* TempRealloc(void* p, u64 size, u64 alignment) { return TempStorage::GetCurrent()->Realloc(p, size, alignment); }

void TempFree(void* p) { TempStorage::GetCurrent()->Free(p); }
