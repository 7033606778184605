/*
 * Hands out small integer ids and takes them back, keeping the range in use short. Free does the
 * bookkeeping in both classes: a returned highest id lowers m_next, and any other id is stored, by
 * IdAllocator in its prefix or heap and by IntervalAllocator in an interval merged with its
 * neighbours. Alloc can then take an id from the front of that stored state.
 */
#include "Core/IdAllocator.h"

#include "Core/Assert.h"

#include <string.h>

#include <utility>

// ---------------------------------------------------------------------------------------
// IdAllocator

i32 IdAllocator::Alloc() {
    if (m_freePrefix > 0)
        return --m_freePrefix;  // the prefix is used from its top
    if (m_heap.Count() == 0)
        return m_next++;
    return HeapPop();
}

void IdAllocator::Free(i32 id) {
    // The highest id is given back by lowering m_next, not by storing it. Freed ids just below may
    // stay in the heap, which still holds only ids under m_next.
    if (id == m_next - 1) {
        m_next = id;
        if (m_freePrefix >= id)
            Reset(0);
        return;
    }
    if (id != m_freePrefix) {
        HeapPush(id);
        return;
    }
    m_freePrefix = id + 1;
    // As many heap ids as there are ids between the prefix and m_next means that all are free, so
    // one reset replaces popping them singly.
    if (m_next <= m_freePrefix || m_heap.Count() == m_next - m_freePrefix) {
        Reset(0);
        return;
    }
    // The prefix may now touch ids freed earlier: with m_next 9 and 4 and 5 in the heap, freeing 3
    // moves the prefix to 4, then to 6.
    while (m_heap.Count() > 0 && m_heap[0] == m_freePrefix) {
        HeapPop();
        if (++m_freePrefix == m_next) {
            Reset(0);
            return;
        }
    }
}

void IdAllocator::Reset(i32 start) {
    m_heap.Resize(0);
    m_freePrefix = 0;
    m_next = start;
}

void IdAllocator::ResetAndRelease(i32 start) {
    m_heap.Destroy();
    Reset(start);
}

void IdAllocator::Swap(IdAllocator& other) {
    using std::swap;
    swap(m_heap, other.m_heap);
    swap(m_freePrefix, other.m_freePrefix);
    swap(m_next, other.m_next);
}

void IdAllocator::HeapPush(i32 id) {
    m_heap.PushBack(id);
    // Read after PushBack, which may move the storage.
    i32* h = m_heap.Data();
    i32 p = m_heap.Count() - 1;
    while (p > 0) {
        i32 parent = (p - 1) / 2;
        if (h[parent] <= id)
            break;
        h[p] = h[parent];
        p = parent;
    }
    h[p] = id;
}

// Removes and returns the smallest id; the heap must not be empty.
i32 IdAllocator::HeapPop() {
    i32* h = m_heap.Data();
    i32 top = h[0];
    i32 n = m_heap.Count() - 1;
    // The last leaf refills the hole left by the root: [1, 4, 2, 7] takes out 7, moves 2 up and
    // ends as [2, 4, 7].
    i32 v = h[n];
    m_heap.Resize(n);
    if (n == 0)
        return top;
    i32 p = 0;
    for (;;) {
        i32 c = 2 * p + 1;
        if (c >= n)
            break;
        // The left child only when strictly smaller than the right.
        if (c + 1 < n && !(h[c] < h[c + 1]))
            ++c;
        if (h[c] >= v)
            break;
        h[p] = h[c];
        p = c;
    }
    h[p] = v;
    return top;
}

// ---------------------------------------------------------------------------------------
// IntervalAllocator

i32 IntervalAllocator::Alloc() {
    if (m_intervals.Count() == 0)
        return m_next++;
    Interval& first = m_intervals[0];
    // Copied before RemoveAt, which shifts the next interval into the place this reference names.
    i32 id = first.start++;
    if (first.start == first.end)
        RemoveAt(0);
    return id;
}

i32 IntervalAllocator::AllocRange(i32 n) {
    TS_ASSERT(n > 0);
    for (i32 i = 0; i < m_intervals.Count(); ++i) {
        Interval& iv = m_intervals[i];
        // Taken from the front: for n = 3, {2, 4} is too short and {6, 10} gives 6, leaving {9,
        // 10}.
        if (iv.end - iv.start >= n) {
            i32 id = iv.start;
            iv.start += n;
            if (iv.start == iv.end)
                RemoveAt(i);
            return id;
        }
    }
    i32 id = m_next;
    m_next += n;
    return id;
}

void IntervalAllocator::Free(i32 id) {
    if (id + 1 == m_next) {
        m_next = id;
    } else {
        // First interval whose start is >= id.
        i32 lo = 0, hi = m_intervals.Count();
        while (lo < hi) {
            i32 mid = lo + (hi - lo) / 2;
            if (m_intervals[mid].start < id)
                lo = mid + 1;
            else
                hi = mid;
        }
        i32 i = lo;
        bool hasNext = i < m_intervals.Count();
        // Freeing 4 between {2, 4} and {5, 7} closes the gap, and one interval {2, 7} remains.
        if (i > 0 && m_intervals[i - 1].end == id) {
            m_intervals[i - 1].end = id + 1;
            if (hasNext && m_intervals[i].start == id + 1) {
                m_intervals[i - 1].end = m_intervals[i].end;
                RemoveAt(i);
            }
        } else if (hasNext && m_intervals[i].start == id + 1) {
            m_intervals[i].start = id;
        } else {
            InsertAt(i, {id, id + 1});
        }
    }
    // Keeps intervals from touching m_next: with {4, 9} stored and m_next 10, freeing 9 lowers
    // m_next to 9 and then to 4.
    while (m_intervals.Count() > 0 && m_intervals[m_intervals.Count() - 1].end == m_next) {
        m_next = m_intervals[m_intervals.Count() - 1].start;
        m_intervals.Resize(m_intervals.Count() - 1);
    }
}

void IntervalAllocator::Reset() {
    m_intervals.Resize(0);
    m_next = 0;
}

void IntervalAllocator::ResetAndRelease() {
    m_intervals.Destroy();
    m_next = 0;
}

void IntervalAllocator::Swap(IntervalAllocator& other) {
    using std::swap;
    swap(m_intervals, other.m_intervals);
    swap(m_next, other.m_next);
}

void IntervalAllocator::RemoveAt(i32 i) {
    i32 n = m_intervals.Count();
    Interval* d = m_intervals.Data();
    memmove(d + i, d + i + 1, u64(n - i - 1) * sizeof(Interval));
    m_intervals.Resize(n - 1);
}

void IntervalAllocator::InsertAt(i32 i, Interval v) {
    i32 n = m_intervals.Count();
    // Grown first, so that the tail has a free slot to move into.
    m_intervals.Resize(n + 1);
    Interval* d = m_intervals.Data();
    memmove(d + i + 1, d + i, u64(n - i) * sizeof(Interval));
    d[i] = v;
}
