#include "Core/MemoryReserve.h"

#include "Core/Heap.h"
#include "Core/Thread.h"

namespace {

// The mapping and its length; a taker installs both with one exchange of the pointer, the
// length being fixed.
void* s_pages = nullptr;
u64 s_length = 0;
u32 s_spent = 0;
// Threads that may hold the mapping taken and not yet freed, and the give-backs finished.
u32 s_givingBack = 0;
u32 s_givenBack = 0;
// The give-backs this thread has seen finished: one it has not seen may have freed memory
// after its request failed.
thread_local u32 t_givenBackSeen = 0;

// Hands the mapping to exactly one caller, which frees it; false when none was held. The
// count of threads giving back rises before the exchange, so a thread that finds no
// mapping after it sees the one that took it.
bool GiveBack() {
    __atomic_add_fetch(&s_givingBack, 1u, __ATOMIC_SEQ_CST);
    void* pages = __atomic_exchange_n(&s_pages, static_cast<void*>(nullptr), __ATOMIC_SEQ_CST);
    if (pages) {
        FreePages(pages, __atomic_load_n(&s_length, __ATOMIC_RELAXED));
        t_givenBackSeen = __atomic_add_fetch(&s_givenBack, 1u, __ATOMIC_SEQ_CST);
    }
    __atomic_sub_fetch(&s_givingBack, 1u, __ATOMIC_SEQ_CST);
    return pages != nullptr;
}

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

bool Spend(u64 bytes) {
    if (bytes > kBytes)
        return false;
    if (GiveBack()) {
        __atomic_add_fetch(&s_spent, 1u, __ATOMIC_RELAXED);
        return true;
    }
    // Another thread may be freeing the reserve now (wait for it, a matter of one system
    // call), or have freed it after this thread's request failed: either way the request is
    // worth one more try. No lock is held here, so the wait cannot close a circle.
    while (__atomic_load_n(&s_givingBack, __ATOMIC_SEQ_CST) != 0)
        Thread::Sleep(0);
    const u32 given = __atomic_load_n(&s_givenBack, __ATOMIC_SEQ_CST);
    if (given == t_givenBackSeen)
        return false;
    t_givenBackSeen = given;
    return true;
}

void Release() { GiveBack(); }

u32 TimesSpent() { return __atomic_load_n(&s_spent, __ATOMIC_RELAXED); }

}  // namespace MemoryReserve
