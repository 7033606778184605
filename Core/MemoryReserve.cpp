#include "Core/MemoryReserve.h"

#include "Core/Heap.h"

namespace {

// The mapping and its length; a taker installs both with one exchange of the pointer, the
// length being fixed.
void* s_pages = nullptr;
u64 s_length = 0;
u32 s_spent = 0;

// Hands the mapping to exactly one caller.
void* TakePages() { return __atomic_exchange_n(&s_pages, static_cast<void*>(nullptr), __ATOMIC_ACQ_REL); }

}  // namespace

namespace MemoryReserve {

bool Take() {
    if (IsHeld())
        return true;
    u64 length = kBytes;
    void* pages = AllocPages(&length);
    if (!pages)
        return false;
    __atomic_store_n(&s_length, length, __ATOMIC_RELAXED);
    void* expected = nullptr;
    if (!__atomic_compare_exchange_n(&s_pages, &expected, pages, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        FreePages(pages, length);  // another thread took it meanwhile
    return true;
}

bool IsHeld() { return __atomic_load_n(&s_pages, __ATOMIC_ACQUIRE) != nullptr; }

bool Spend() {
    void* pages = TakePages();
    if (!pages)
        return false;
    FreePages(pages, __atomic_load_n(&s_length, __ATOMIC_RELAXED));
    __atomic_add_fetch(&s_spent, 1u, __ATOMIC_RELAXED);
    return true;
}

void Release() {
    void* pages = TakePages();
    if (pages)
        FreePages(pages, __atomic_load_n(&s_length, __ATOMIC_RELAXED));
}

u32 TimesSpent() { return __atomic_load_n(&s_spent, __ATOMIC_RELAXED); }

}  // namespace MemoryReserve
