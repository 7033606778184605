#include "Core/RefCounted.h"

#include <new>

u32 RefCounted::Release() {
    u32 n = AtomicDecrement(&m_strong);
    if (n == 0)
        Destroy();
    return n;
}

// {strong, weak} follow the table pointer.
u32* RefCounted::CountsOf(const RefCounted* object) {
    static_assert(sizeof(RefCounted) == sizeof(void*) + 2 * sizeof(u32));
    return reinterpret_cast<u32*>(const_cast<char*>(reinterpret_cast<const char*>(object)) + sizeof(void*));
}

void RefCounted::Destroy() {
    OnLastRelease();
    DeallocateFn dealloc = GetDeallocator();
    this->~RefCounted();
    // The dead object's first word keeps the deallocator; the counts stay readable for
    // weak holders until the last weak reference goes.
    void* raw = this;
    *static_cast<DeallocateFn*>(raw) = dealloc;
    DropWeak(raw);
}

// Drops one weak reference; the memory goes when it was the last one and the object is
// dead.
u32 RefCounted::DropWeak(void* raw) {
    u32* counts = CountsOf(static_cast<RefCounted*>(raw));
    u32 n = AtomicDecrement(&counts[1]);
    if (n == 0) {
        u32 zero = 0;
        if (__atomic_compare_exchange_n(&counts[0], &zero, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            (*static_cast<DeallocateFn*>(raw))(raw);
    }
    return n;
}

u32 RefCounted::ReleaseWeak(RefCounted* object) { return DropWeak(object); }

bool RefCounted::IsAlive(const RefCounted* object) {
    return __atomic_load_n(&CountsOf(object)[0], __ATOMIC_SEQ_CST) != 0;
}

void RefCounted::DefaultDeallocate(void* p) {
    if (p)
        ::operator delete[](p);
}

void* RefCounted::operator new(size_t size) { return ::operator new[](size); }

void RefCounted::operator delete(void* p) { ::operator delete[](p); }

bool RefCounts::ReleaseWeak(RefCounts* block, u32* newCount) {
    u32 n = AtomicDecrement(&block->weak);
    if (newCount)
        *newCount = n;
    if (n != 0)
        return false;
    u32 zero = 0;
    return __atomic_compare_exchange_n(&block->strong, &zero, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
