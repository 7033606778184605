#include "Core/RefCounted.h"

#include <new>

u32 RefCounted::Release() {
    u32 n = AtomicDecrement(&m_strong);
    if (n == 0)
        Destroy();
    return n;
}

void RefCounted::Destroy() {
    OnLastRelease();
    DeallocateFn dealloc = GetDeallocator();
    this->~RefCounted();
    // The dead object's first word keeps the deallocator; the counts stay readable for
    // IsAlive while weak references exist.
    *reinterpret_cast<DeallocateFn*>(this) = dealloc;
    FreeMemoryIfDead();
}

u32 RefCounted::ReleaseWeak() {
    u32 n = AtomicDecrement(&m_weak);
    if (n == 0) {
        u32 zero = 0;
        if (__atomic_compare_exchange_n(&m_strong, &zero, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            (*reinterpret_cast<DeallocateFn*>(this))(this);
    }
    return n;
}

void RefCounted::FreeMemoryIfDead() {
    if (AtomicDecrement(&m_weak) == 0) {
        u32 zero = 0;
        if (__atomic_compare_exchange_n(&m_strong, &zero, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            (*reinterpret_cast<DeallocateFn*>(this))(this);
    }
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
