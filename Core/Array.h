#pragma once

#include <stdint.h>
#include <string.h>

#include <new>
#include <type_traits>
#include <utility>

#include "Core/Assert.h"
#include "Core/Heap.h"
#include "Core/MemoryReserve.h"
#include "Core/TempStorage.h"
#include "Core/Types.h"

// Whether a byte copy of a T is a valid copy: such elements are moved and assigned by
// block copies and left uninitialised by default construction. Specialise to opt a
// type in (a byte copy must then really be a copy) or out.
template <class T>
struct IsTriviallyCopyable : std::bool_constant<std::is_trivially_copyable_v<T>> {};

// Where owned storage comes from. Realloc follows the heap's contract: it returns p when
// the block was resized in place, otherwise a new block, leaving p untouched.
struct HeapArrayStorage {
    static void* Realloc(void* p, u64 size, u64 alignment) { return MemRealloc(p, size, alignment); }
    static void Free(void* p) { MemFree(p); }
};

struct TempArrayStorage {
    static void* Realloc(void* p, u64 size, u64 alignment) { return TempRealloc(p, size, alignment); }
    static void Free(void* p) { TempFree(p); }
};

namespace ArrayDetail {

template <class T>
TS_FORCEINLINE void DefaultConstruct(T* p, i32 n) {
    if constexpr (!std::is_trivially_default_constructible_v<T>) {
        for (i32 i = 0; i < n; ++i)
            new (p + i) T;
    }
}

// In index order.
template <class T>
TS_FORCEINLINE void Destroy(T* p, i32 n) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (i32 i = 0; i < n; ++i)
            p[i].~T();
    }
}

// Moves n elements into raw slots and destroys the sources. Elements that are not
// byte-copyable are swapped with default-constructed slots, so shared handles move
// without touching their reference counts.
template <class T>
void Relocate(T* dst, T* src, i32 n) {
    if constexpr (IsTriviallyCopyable<T>::value) {
        memcpy(static_cast<void*>(dst), static_cast<const void*>(src), u64(n) * sizeof(T));
    } else {
        using std::swap;
        for (i32 i = 0; i < n; ++i) {
            new (dst + i) T;
            swap(dst[i], src[i]);
        }
        Destroy(src, n);
    }
}

// Destroys n elements and, while the wipe switch is on, zero-fills their slots: spare
// capacity must not keep what was removed (text lives in such arrays).
template <class T>
TS_FORCEINLINE void Vacate(T* p, i32 n) {
    Destroy(p, n);
    if (n > 0 && Heap::IsWipeEnabled())
        memset(static_cast<void*>(p), 0, u64(n) * sizeof(T));
}

TS_FORCEINLINE i32 Abs(i32 x) { return x < 0 ? -x : x; }

// The growth rule (an Array's Reserve, a RingBuffer's Grow) for slots that must hold `need`:
// half again, or one more while there are fewer than two, or the need where that is more.
TS_FORCEINLINE i64 GrownCount(i64 current, i64 need) {
    const i64 grown = current < 2 ? current + 1 : current * 3 / 2;
    return grown < need ? need : grown;
}

}  // namespace ArrayDetail

// The growable sequence: {data, count, capacity}. A positive capacity means the array
// owns its storage; a negative one means -capacity slots of storage owned by someone
// else (a StackArray's inline slots), which is never reallocated, shrunk or freed.
// Elements [0, count) are constructed, the remaining slots are raw. Indices are not
// checked. While the wipe switch is on, the slots of removed elements are zero-filled
// where the storage stays. Growth past 2^31 - 1 elements, or a failed allocation, ends
// the process with a fatal error (TryReserve reports a failed allocation instead).
template <class T, class Storage>
class ArrayBase {
public:
    ArrayBase() = default;
    ArrayBase(const ArrayBase& o) { Assign(o); }
    // Owned storage changes hands; non-owned storage cannot, so it is copied.
    ArrayBase(ArrayBase&& o) noexcept {
        if (o.m_capacity >= 0)
            Take(o);
        else
            Assign(o);
    }
    ~ArrayBase() { Destroy(); }

    ArrayBase& operator=(const ArrayBase& o) {
        Assign(o);
        return *this;
    }
    ArrayBase& operator=(ArrayBase&& o) noexcept {
        if (this == &o)
            return *this;
        if (o.m_capacity >= 0) {
            Destroy();
            Take(o);
        } else {
            Assign(o);
        }
        return *this;
    }

    i32 Count() const { return m_count; }
    // Negative while the array uses storage it does not own.
    i32 Capacity() const { return m_capacity; }
    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    T& operator[](i32 i) { return m_data[i]; }
    const T& operator[](i32 i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

    // Room for at least n elements; grows by half (at least to n).
    void Reserve(i32 n) {
        i32 c = ArrayDetail::Abs(m_capacity);
        if (c >= n)
            return;
        i64 grown = c < 2 ? c + 1 : i64(c) * 3 / 2;
        if (grown > INT32_MAX)
            grown = INT32_MAX;
        SetCapacity(n > grown ? n : i32(grown));
    }

    // Exactly n slots. Non-owned storage that is large enough stays in use; otherwise the
    // array ends up owning its storage (none when n is 0). Elements past n are destroyed.
    void SetCapacity(i32 n) {
        if (TS_UNLIKELY(!TrySetCapacity(n)) && !(MemoryReserve::Spend(u64(n) * sizeof(T)) && TrySetCapacity(n)))
            FatalError("Array: out of memory", 1);
    }

    // SetCapacity for sizes that outside data decide: false when the block cannot be had,
    // the array keeping its storage and the elements below n.
    bool TrySetCapacity(i32 n) {
        if (n < 0)
            n = 0;
        if (m_capacity < 0 && -m_capacity >= n)
            return true;
        if (ArrayDetail::Abs(m_capacity) == n)
            return true;
        // Dropped elements go before the block shrinks: an in-place shrink releases their bytes.
        if (n < m_count) {
            ArrayDetail::Vacate(m_data + n, m_count - n);
            m_count = n;
        }
        if (n == 0) {  // owned storage only: the cases above returned otherwise
            Storage::Free(m_data);
            m_data = nullptr;
            m_capacity = 0;
            return true;
        }
        T* fresh = Allocate(n);
        if (TS_UNLIKELY(!fresh))
            return false;
        MoveTo(fresh, n);
        return true;
    }

    // Reserve for sizes that outside data decide: a failed allocation returns false and
    // leaves the array as it was. When growing by half does not fit, exactly n is tried.
    bool TryReserve(i32 n) {
        i32 c = ArrayDetail::Abs(m_capacity);
        if (c >= n)
            return true;
        i64 grown = c < 2 ? c + 1 : i64(c) * 3 / 2;
        i32 slots = n > grown || grown > INT32_MAX ? n : i32(grown);
        T* fresh = Allocate(slots);
        if (!fresh && slots > n)
            fresh = Allocate(slots = n);
        if (!fresh)
            return false;
        MoveTo(fresh, slots);
        return true;
    }

    // Negative n counts as 0. New elements are default-constructed (numbers are left
    // uninitialised). Never lowers the capacity.
    void Resize(i32 n) {
        if (n < 0)
            n = 0;
        if (n >= m_count) {
            Reserve(n);
            ArrayDetail::DefaultConstruct(m_data + m_count, n - m_count);
        } else {
            ArrayDetail::Vacate(m_data + n, m_count - n);
        }
        m_count = n;
    }

    // v may be an element of this array.
    TS_FORCEINLINE void PushBack(const T& v) {
        if (TS_UNLIKELY(m_count >= ArrayDetail::Abs(m_capacity))) {
            PushBackGrow(v);
            return;
        }
        new (m_data + m_count) T(v);
        ++m_count;
    }
    TS_FORCEINLINE void PushBack(T&& v) {
        if (TS_UNLIKELY(m_count >= ArrayDetail::Abs(m_capacity))) {
            PushBackGrow(std::move(v));
            return;
        }
        new (m_data + m_count) T(std::move(v));
        ++m_count;
    }

    // Resize to o's count, then copy element by element.
    template <class S>
    void Assign(const ArrayBase<T, S>& o) {
        if (static_cast<const void*>(&o) == static_cast<const void*>(this))
            return;
        Resize(o.Count());
        if (m_count == 0)
            return;
        if constexpr (IsTriviallyCopyable<T>::value) {
            memcpy(static_cast<void*>(m_data), static_cast<const void*>(o.Data()), u64(m_count) * sizeof(T));
        } else {
            const T* src = o.Data();
            for (i32 i = 0; i < m_count; ++i)
                m_data[i] = src[i];
        }
    }

    void ShrinkToFit() { SetCapacity(m_count); }

    // Destroys the elements and releases owned storage (whose release wipes it).
    void Clear() {
        if (m_capacity > 0)
            ArrayDetail::Destroy(m_data, m_count);
        else
            ArrayDetail::Vacate(m_data, m_count);
        m_count = 0;
        ShrinkToFit();
    }

    // Releases owned storage without destroying elements (for trivially destructible T);
    // non-owned storage stays as it is.
    void Free() {
        if (m_data && m_capacity >= 1) {
            Storage::Free(m_data);
            m_data = nullptr;
            m_count = 0;
            m_capacity = 0;
        }
    }

    // Destroys the elements in index order, then Free.
    void Destroy() {
        if (m_capacity > 0)
            ArrayDetail::Destroy(m_data, m_count);
        else
            ArrayDetail::Vacate(m_data, m_count);
        m_count = 0;
        Free();
    }

protected:
    // Starts on storage the array does not own.
    ArrayBase(T* storage, i32 slots) : m_data(storage), m_capacity(-slots) {}

    T* m_data = nullptr;
    i32 m_count = 0;
    i32 m_capacity = 0;

private:
    // Relocations from this size on bring their pages in first (PreparePages).
    static constexpr u64 kPrepareFrom = 256 * 1024;

    // Storage for n slots: the current block resized in place, or a new one (null when
    // out of memory).
    T* Allocate(i32 n) {
        return static_cast<T*>(Storage::Realloc(m_capacity > 0 ? m_data : nullptr, u64(n) * sizeof(T), alignof(T)));
    }
    // The elements move into fresh (n slots), which becomes the array's own storage.
    void MoveTo(T* fresh, i32 n) {
        if (fresh != m_data) {
            // The elements are written whole: a large run's pages come in at once.
            if (u64(m_count) * sizeof(T) >= kPrepareFrom)
                PreparePages(fresh, u64(m_count) * sizeof(T));
            if (m_count > 0)
                ArrayDetail::Relocate(fresh, m_data, m_count);
            if (m_capacity > 0)
                Storage::Free(m_data);
        }
        m_data = fresh;
        m_capacity = n;
    }

    void Take(ArrayBase& o) {
        m_data = o.m_data;
        m_count = o.m_count;
        m_capacity = o.m_capacity;
        o.m_data = nullptr;
        o.m_count = 0;
        o.m_capacity = 0;
    }

    // Index of the element v refers to, or -1 when v lies outside the array: growth moves it.
    i32 IndexOf(const T* v) const {
        uintptr_t p = reinterpret_cast<uintptr_t>(v);
        uintptr_t b = reinterpret_cast<uintptr_t>(m_data);
        if (p >= b && p < b + u64(m_count) * sizeof(T))
            return i32((p - b) / sizeof(T));
        return -1;
    }

    [[noreturn]] static void TooMany() { FatalError("Array: more than 2,147,483,647 elements", 1); }

    TS_NOINLINE void PushBackGrow(const T& v) {
        if (TS_UNLIKELY(m_count == INT32_MAX))
            TooMany();
        i32 at = IndexOf(&v);
        Reserve(m_count + 1);
        new (m_data + m_count) T(at >= 0 ? m_data[at] : v);
        ++m_count;
    }
    TS_NOINLINE void PushBackGrow(T&& v) {
        if (TS_UNLIKELY(m_count == INT32_MAX))
            TooMany();
        i32 at = IndexOf(&v);
        Reserve(m_count + 1);
        new (m_data + m_count) T(std::move(at >= 0 ? m_data[at] : v));
        ++m_count;
    }
};

// Storage from the process-wide heap.
template <class T>
class Array : public ArrayBase<T, HeapArrayStorage> {
public:
    Array() = default;

protected:
    Array(T* storage, i32 slots) : ArrayBase<T, HeapArrayStorage>(storage, slots) {}
};

// Storage from the calling thread's temp storage; free it on the thread that grew it.
template <class T>
class TempArray : public ArrayBase<T, TempArrayStorage> {};

// An Array that starts on N inline slots and moves to the heap only when it outgrows
// them; it never returns to the inline slots.
template <class T, i32 N>
class StackArray : public Array<T> {
    static_assert(N > 0);

public:
    StackArray() : Array<T>(reinterpret_cast<T*>(m_inline), N) {}
    StackArray(const StackArray& o) : StackArray() { this->Assign(o); }
    StackArray(const Array<T>& o) : StackArray() { this->Assign(o); }
    StackArray& operator=(const StackArray& o) {
        this->Assign(o);
        return *this;
    }
    StackArray& operator=(const Array<T>& o) {
        this->Assign(o);
        return *this;
    }

    // Under the wipe switch the inline bytes are zero-filled even when the data moved to
    // the heap (the heap wipes its own blocks).
    ~StackArray() {
        this->Destroy();
        if (Heap::IsWipeEnabled()) {
            memset(m_inline, 0, sizeof(m_inline));
            __asm__ __volatile__("" : : "r"(m_inline) : "memory");
        }
    }

    bool IsInline() const { return this->m_data == reinterpret_cast<const T*>(m_inline); }

private:
    alignas(T) unsigned char m_inline[sizeof(T) * N];
};

// A queue kept in the slots of an Array. The slot Array's count is the ring's size;
// while elements are held, tail = (head + count - 1) mod size.
template <class T>
class RingBuffer {
public:
    i32 Count() const { return m_count; }
    i32 Size() const { return m_slots.Count(); }
    i32 Head() const { return m_head; }
    i32 Tail() const { return m_tail; }
    const Array<T>& Slots() const { return m_slots; }

    // v may be one of the ring's own elements: growing moves them, so it is copied first.
    void Push(const T& v) {
        if (TS_UNLIKELY(m_count >= m_slots.Count())) {
            T copy(v);
            Grow();
            Place(static_cast<T&&>(copy));
            return;
        }
        Place(v);
    }

    // Takes the oldest element. The ring must not be empty.
    T PopFront() {
        T out = Take(m_slots[m_head]);
        if (++m_head >= m_slots.Count())
            m_head = 0;
        --m_count;
        return out;
    }

    // Takes the newest element. The ring must not be empty.
    T PopBack() {
        T out = Take(m_slots[m_tail]);
        if (--m_tail < 0)
            m_tail = m_slots.Count() - 1;
        --m_count;
        return out;
    }

    // The element k places after the oldest (0 = oldest); k must be below the count.
    T& At(i32 k) {
        i32 i = m_head + k;
        return m_slots[i >= m_slots.Count() ? i - m_slots.Count() : i];
    }

    // Destroys the elements and releases the slots (size 0, head 0, tail 0).
    void Clear() {
        m_slots.Clear();
        m_count = 0;
        m_head = 0;
        m_tail = 0;
    }

    // Room for n more elements without growing: false, the ring as it was, when the slots
    // cannot be had. The elements move as Grow moves them.
    bool TryMakeRoom(i32 n) {
        const i64 need = i64(m_count) + (n > 0 ? n : 0);
        const i32 size = m_slots.Count();
        if (need <= size)
            return true;
        const i64 grown = ArrayDetail::GrownCount(m_count, need);
        if (grown > INT32_MAX)
            return false;
        Array<T> fresh;
        if (!fresh.TrySetCapacity(i32(grown)))
            return false;
        fresh.Resize(i32(grown));
        for (i32 k = 0; k < m_count; ++k) {
            using std::swap;
            swap(fresh[k], At(k));
        }
        std::swap(m_slots, fresh);
        m_tail = m_count > 0 ? m_count - 1 : m_slots.Count() - 1;
        m_head = 0;
        return true;
    }

    // Moves the oldest element to slot 0 and resizes the slots to hold more than count.
    void Grow() {
        i32 size = m_slots.Count();
        i32 newSize = m_count < 2 ? m_count + 1 : i32(i64(m_count) * 3 / 2);
        if (size != 0 && m_head != 0) {
            Reverse(0, m_head);
            Reverse(m_head, size);
            Reverse(0, size);
        }
        // With elements held, tail - head (mod size) is count - 1; an empty ring puts the
        // next element in slot 0.
        m_tail = m_count > 0 ? m_count - 1 : newSize - 1;
        m_head = 0;
        m_slots.Resize(newSize);
    }

private:
    template <class U>
    void Place(U&& v) {
        if (++m_tail >= m_slots.Count())
            m_tail = 0;
        m_slots[m_tail] = std::forward<U>(v);
        ++m_count;
    }

    // Shared handles leave their slot empty, so the ring holds no reference to them.
    static T Take(T& slot) {
        if constexpr (IsTriviallyCopyable<T>::value) {
            T out = slot;
            // A vacated slot keeps no copy of what it held while the wipe switch is on.
            if (Heap::IsWipeEnabled())
                memset(static_cast<void*>(&slot), 0, sizeof(T));
            return out;
        } else {
            T out;
            using std::swap;
            swap(out, slot);
            return out;
        }
    }

    void Reverse(i32 begin, i32 end) {
        using std::swap;
        for (i32 i = begin, j = end - 1; i < j; ++i, --j)
            swap(m_slots[i], m_slots[j]);
    }

    Array<T> m_slots;
    i32 m_count = 0;
    i32 m_head = 0;
    i32 m_tail = 0;
};
