#pragma once

#include "Core/Array.h"
#include "Core/Types.h"

// Allocators of small non-negative integer ids that stay compact: freed ids are handed out
// again before new ones, and an allocator returns to its empty state (next id 0) whenever
// every id it handed out has come back.
//
// IdAllocator keeps freed ids in a binary min-heap beside a free prefix [0, freePrefix):
// Alloc takes the top of the prefix when there is one, else the smallest freed id, else a
// new id. IntervalAllocator keeps freed ids as sorted, disjoint, non-touching intervals and
// can hand out runs of consecutive ids (first fit).
//
// Ids are not validated: callers free each id they were given exactly once. Freeing an id
// that is not in use, or one at or above the next new id, breaks the allocator.
// Neither class is thread-safe.

class IdAllocator {
public:
    IdAllocator() = default;

    i32 Alloc();
    void Free(i32 id);
    // Forgets every id: the next Alloc returns start. The heap keeps its storage.
    void Reset(i32 start = 0);
    // As Reset, releasing the heap's storage first.
    void ResetAndRelease(i32 start = 0);
    void Swap(IdAllocator& other);

    // State, for tests and diagnostics.
    i32 FreePrefix() const { return m_freePrefix; }
    i32 Next() const { return m_next; }
    i32 HeapCount() const { return m_heap.Count(); }

private:
    void HeapPush(i32 id);
    i32 HeapPop();

    Array<i32> m_heap;  // min-heap of freed ids; children of p at 2p + 1 and 2p + 2
    i32 m_freePrefix = 0;
    i32 m_next = 0;
};

class IntervalAllocator {
public:
    struct Interval {
        i32 start;
        i32 end;  // exclusive
    };

    IntervalAllocator() = default;

    // The id Alloc would return.
    i32 Peek() const { return m_intervals.Count() > 0 ? m_intervals[0].start : m_next; }
    i32 Alloc();
    // The first of n > 0 consecutive ids: the first freed interval long enough, else new ids.
    i32 AllocRange(i32 n);
    void Free(i32 id);
    void Reset();
    void ResetAndRelease();
    void Swap(IntervalAllocator& other);

    i32 Next() const { return m_next; }
    const Array<Interval>& Intervals() const { return m_intervals; }

private:
    void RemoveAt(i32 i);
    void InsertAt(i32 i, Interval v);

    Array<Interval> m_intervals;  // sorted by start, disjoint, not touching, all below m_next
    i32 m_next = 0;
};
