#pragma once

#include "Core/Types.h"

// Sequentially consistent; return the new value.
TS_FORCEINLINE u32 AtomicIncrement(u32* p) { return __atomic_add_fetch(p, 1u, __ATOMIC_SEQ_CST); }
TS_FORCEINLINE u32 AtomicDecrement(u32* p) { return __atomic_sub_fetch(p, 1u, __ATOMIC_SEQ_CST); }

using DeallocateFn = void (*)(void*);

// Shared object: the strong count decides when the object is destroyed, the weak count
// (the object holds one weak reference of its own) when its memory is released, so a
// weak holder can still ask a dead object whether it is alive.
class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) : m_strong(0), m_weak(1) {}
    RefCounted& operator=(const RefCounted&) { return *this; }
    virtual ~RefCounted() = default;

    // Called when the strong count reaches 0, before destruction.
    virtual void OnLastRelease() {}
    // The function that frees this object's memory.
    virtual DeallocateFn GetDeallocator() const { return &DefaultDeallocate; }

    u32 AddRef() { return AtomicIncrement(&m_strong); }
    u32 Release();
    // Drops a strong reference without ever destroying.
    u32 ReleaseNoDestroy() { return AtomicDecrement(&m_strong); }
    u32 AddWeakRef() { return AtomicIncrement(&m_weak); }
    u32 StrongCount() const { return __atomic_load_n(&m_strong, __ATOMIC_SEQ_CST); }
    u32 WeakCount() const { return __atomic_load_n(&m_weak, __ATOMIC_SEQ_CST); }

    // For weak holders, whose object may already be destroyed: these never touch the
    // dead object as an object, only its counts.
    static u32 ReleaseWeak(RefCounted* object);
    static bool IsAlive(const RefCounted* object);

    static void DefaultDeallocate(void* p);

    // Objects are created with new (global operators) or from a pool; operator delete is
    // never called directly on them: the deallocator frees the memory.
    static void* operator new(size_t size);
    static void operator delete(void* p);

private:
    void Destroy();
    static u32* CountsOf(const RefCounted* object);
    static u32 DropWeak(void* object);

    u32 m_strong = 0;
    u32 m_weak = 1;
};

// {strong, weak} at the head of a shared block without a virtual table; the block lives
// while either count is not 0.
struct RefCounts {
    u32 strong = 0;
    u32 weak = 1;

    u32 AddRef() { return AtomicIncrement(&strong); }
    u32 AddWeakRef() { return AtomicIncrement(&weak); }
    bool IsAlive() const { return __atomic_load_n(&strong, __ATOMIC_SEQ_CST) != 0; }
    // True when the weak count reached 0 while the strong count is 0: the caller then
    // frees the block.
    static bool ReleaseWeak(RefCounts* block, u32* newCount);
};

// Holds one strong reference.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(T* p) : m_ptr(p) {
        if (m_ptr)
            m_ptr->AddRef();
    }
    RefPtr(const RefPtr& o) : RefPtr(o.m_ptr) {}
    template <class U>
    RefPtr(const RefPtr<U>& o) : RefPtr(o.Get()) {}
    RefPtr(RefPtr&& o) noexcept : m_ptr(o.m_ptr) { o.m_ptr = nullptr; }
    ~RefPtr() { Reset(); }

    RefPtr& operator=(const RefPtr& o) {
        if (o.m_ptr)
            o.m_ptr->AddRef();
        T* old = m_ptr;
        m_ptr = o.m_ptr;
        if (old)
            old->Release();
        return *this;
    }
    RefPtr& operator=(RefPtr&& o) noexcept {
        if (this != &o) {
            T* old = m_ptr;
            m_ptr = o.m_ptr;
            o.m_ptr = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }
    RefPtr& operator=(T* p) { return *this = RefPtr(p); }

    void Reset() {
        T* old = m_ptr;
        m_ptr = nullptr;
        if (old)
            old->Release();
    }
    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    bool operator==(const RefPtr& o) const { return m_ptr == o.m_ptr; }
    bool operator==(const T* p) const { return m_ptr == p; }

private:
    T* m_ptr = nullptr;
};
