#pragma once

#include <string.h>

#include <type_traits>
#include <utility>

#include "Core/Array.h"
#include "Core/Types.h"

// Sorting without allocation.
//
// MergeSort and Merge are stable: records that compare equal keep their order. They work
// on byte-copyable records with a caller-supplied scratch area of kMergeScratchBytes; only
// merges whose shorter run does not fit it fall back to an in-place split and rotation.
// The order object ("context") is handed through every merge unchanged; its
// operator()(a, b) is "a strictly before b".
//
// QuickSort is in place and not stable.

constexpr i32 kMergeScratchBytes = 14000;

// A scratch area of the right size and alignment, for callers that keep it on the stack.
struct MergeScratch {
    alignas(16) u8 bytes[kMergeScratchBytes];
};

// The natural order: operator<.
struct SortLess {
    template <class T>
    TS_FORCEINLINE bool operator()(const T& a, const T& b) const {
        return a < b;
    }
};

// An entry of the Huffman code builder's heap: ordered by weight (unsigned), then by the
// tie key (signed).
struct HuffmanHeapEntry {
    u32 weight;
    i32 tieKey;
    u32 node;  // tree-node index

    friend bool operator<(const HuffmanHeapEntry& a, const HuffmanHeapEntry& b) {
        if (a.weight != b.weight)
            return a.weight < b.weight;
        return a.tieKey < b.tieKey;
    }
};

// Symbol records of 4 bytes {u16 symbol, u8 code length, u8 zero} kept in a u32: ordered
// by the code-length byte alone.
struct CodeLengthOrder {
    TS_FORCEINLINE bool operator()(u32 a, u32 b) const { return ((a >> 16) & 0xFF) < ((b >> 16) & 0xFF); }
};

namespace SortDetail {

template <class T>
TS_FORCEINLINE void Swap(T& a, T& b) {
    using std::swap;
    swap(a, b);
}

template <class T>
TS_FORCEINLINE void Reverse(T* a, i32 begin, i32 end) {
    for (i32 i = begin, j = end - 1; i < j; ++i, --j)
        Swap(a[i], a[j]);
}

}  // namespace SortDetail

// Records that fit the scratch area.
template <class T>
constexpr i32 MergeScratchCapacity() {
    return kMergeScratchBytes / i32(sizeof(T));
}

// First record in [first, last) that is not less than value.
template <class T, class Less = SortLess>
const T* LowerBound(const T* first, const T* last, const T& value, const Less& less = Less()) {
    i64 count = last - first;
    while (count > 0) {
        i64 half = count / 2;
        const T* mid = first + half;
        if (less(*mid, value)) {
            first = mid + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// First record in [first, last) that is greater than value.
template <class T, class Less = SortLess>
const T* UpperBound(const T* first, const T* last, const T& value, const Less& less = Less()) {
    i64 count = last - first;
    while (count > 0) {
        i64 half = count / 2;
        const T* mid = first + half;
        if (!less(value, *mid)) {
            first = mid + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// Rotates [0, n) left by k with three reversals; k = 0 changes nothing.
template <class T>
void Rotate(T* a, i32 k, i32 n) {
    if (k == 0)
        return;
    SortDetail::Reverse(a, 0, k);
    SortDetail::Reverse(a, k, n);
    SortDetail::Reverse(a, 0, n);
}

// Merges the sorted runs [0, mid) and [mid, n) in place, stably.
template <class T, class Less = SortLess>
void Merge(T* a, i32 mid, i32 n, void* scratch, const Less& less = Less()) {
    static_assert(IsTriviallyCopyable<T>::value, "Merge: records are copied through raw scratch bytes");
    static_assert(sizeof(T) <= u64(kMergeScratchBytes), "Merge: the scratch area must hold a record");
    constexpr i32 B = MergeScratchCapacity<T>();
    if (mid < 1 || n <= mid || n < 2 || !less(a[mid], a[mid - 1]))
        return;
    T* s = static_cast<T*>(scratch);
    i32 right = n - mid;
    if (mid <= B && right >= mid) {
        // Left run to scratch, merged forward; the right run's rest is already in place.
        memcpy(static_cast<void*>(s), static_cast<const void*>(a), u64(mid) * sizeof(T));
        i32 i = 0, j = mid, out = 0;
        while (i < mid && j < n) {
            if (less(a[j], s[i]))
                a[out++] = a[j++];
            else
                a[out++] = s[i++];
        }
        if (i < mid)
            memcpy(static_cast<void*>(a + out), static_cast<const void*>(s + i), u64(mid - i) * sizeof(T));
        return;
    }
    if (right <= B && right <= mid) {
        // Right run to scratch, merged backward; the left run's rest is already in place.
        memcpy(static_cast<void*>(s), static_cast<const void*>(a + mid), u64(right) * sizeof(T));
        i32 i = mid - 1, k = right - 1, out = n - 1;
        while (i >= 0 && k >= 0) {
            if (less(s[k], a[i]))
                a[out--] = a[i--];
            else
                a[out--] = s[k--];
        }
        if (k >= 0)
            memcpy(static_cast<void*>(a), static_cast<const void*>(s), u64(k + 1) * sizeof(T));
        return;
    }
    // Both runs are longer than the scratch area: split around a pivot and rotate. The
    // lower bound on one side and the upper bound on the other keep equal records in order.
    i32 cut1, cut2;
    if (right <= mid) {
        cut1 = mid / 2;
        cut2 = i32(LowerBound(a + mid, a + n, a[cut1], less) - a);
    } else {
        cut2 = mid + right / 2;
        cut1 = i32(UpperBound(a, a + mid, a[cut2], less) - a);
    }
    Rotate(a + cut1, mid - cut1, cut2 - cut1);
    i32 newMid = cut1 + (cut2 - mid);
    Merge(a, cut1, newMid, scratch, less);
    Merge(a + newMid, mid - cut1, n - newMid, scratch, less);
}

// Sorts [0, n) in place, stably; scratch holds kMergeScratchBytes bytes aligned for T.
template <class T, class Less = SortLess>
void MergeSort(T* a, i32 n, void* scratch, const Less& less = Less()) {
    if (n > 16) {
        i32 half = n / 2;
        MergeSort(a, half, scratch, less);
        MergeSort(a + half, n - half, scratch, less);
        Merge(a, half, n, scratch, less);
        return;
    }
    for (i32 i = 1; i < n; ++i) {
        for (i32 j = i; j > 0 && less(a[j], a[j - 1]); --j)
            SortDetail::Swap(a[j], a[j - 1]);
    }
}

// Sorts a[lo .. hi], both ends included; nothing happens when hi <= lo.
template <class T, class Less = SortLess>
void QuickSort(T* a, i32 lo, i32 hi, const Less& less = Less()) {
    while (hi - lo >= 8) {
        SortDetail::Swap(a[(lo + hi) / 2], a[hi]);
        i32 store = lo;
        for (i32 j = lo; j < hi; ++j) {
            if (!less(a[hi], a[j])) {
                SortDetail::Swap(a[j], a[store]);
                ++store;
            }
        }
        SortDetail::Swap(a[hi], a[store]);
        // Everything left of the pivot is not greater than it: skip the equal tail.
        i32 e = store - 1;
        while (e > lo && !less(a[e], a[store]))
            --e;
        // Recurse into the smaller part (the right one on a tie), loop on the larger.
        if (e - lo + 1 < hi - store) {
            QuickSort(a, lo, e, less);
            lo = store + 1;
        } else {
            QuickSort(a, store + 1, hi, less);
            hi = e;
        }
    }
    for (i32 i = lo + 1; i <= hi; ++i) {
        for (i32 j = i; j > lo && less(a[j], a[j - 1]); --j)
            SortDetail::Swap(a[j], a[j - 1]);
    }
}

// Min-heap over an Array: children of p are 2p + 1 and 2p + 2.
template <class T, class Less = SortLess>
struct BinaryHeap {
    // Restores the heap property below position i. Between equal children the right one
    // is taken.
    static void SiftDown(Array<T>& heap, i32 i, const Less& less = Less()) {
        T* h = heap.Data();
        i32 n = heap.Count();
        i32 p = i;
        for (;;) {
            i32 l = 2 * p + 1;
            i32 r = l + 1;
            if (r < n) {
                i32 c = less(h[l], h[r]) ? l : r;
                if (!less(h[c], h[p]))
                    return;
                SortDetail::Swap(h[p], h[c]);
                p = c;
            } else {
                if (l < n && less(h[l], h[p]))
                    SortDetail::Swap(h[p], h[l]);
                return;
            }
        }
    }
};
