// The Windows bodies of the heap's system side: committed virtual memory for segments,
// and the C runtime's allocator (behind a small header of our own) for what the heap
// allocates before it is ready. The C runtime's free is not replaced on Windows, so only
// those early blocks reach SystemFree.
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Core/Heap.h"
#include "Core/Platform/HeapPlatform.h"
#include "Core/Platform/WindowsRules.h"
#include "Core/Wipe.h"

namespace {
u64 s_pageSize = 0;

TS_FORCEINLINE u64 RoundUp(u64 v, u64 unit) { return (v + unit - 1) & ~(unit - 1); }

// In front of each early block: the C runtime's pointer and the size asked for.
struct EarlyHeader {
    void* raw;
    size_t size;
};
}  // namespace

namespace HeapPlatform {

void* SystemAlloc(size_t size, size_t alignment) {
    if (alignment < 16)
        alignment = 16;
    size_t extra = alignment + sizeof(EarlyHeader);
    if (size > SIZE_MAX - extra)
        return nullptr;
    void* raw = malloc(size + extra);
    if (!raw)
        return nullptr;
    uptr p = uptr(RoundUp(u64(uptr(raw) + sizeof(EarlyHeader)), alignment));
    EarlyHeader* h = reinterpret_cast<EarlyHeader*>(p) - 1;
    h->raw = raw;
    h->size = size;
    return reinterpret_cast<void*>(p);
}

void SystemFree(void* p) {
    EarlyHeader* h = static_cast<EarlyHeader*>(p) - 1;
    if (Heap::IsWipeEnabled())
        WipeMemory(p, h->size);
    free(h->raw);
}

void* SystemRealloc(void* p, size_t size) {
    void* q = SystemAlloc(size, 16);
    if (!q)
        return nullptr;
    size_t old = (static_cast<EarlyHeader*>(p) - 1)->size;
    memcpy(q, p, old < size ? old : size);
    SystemFree(p);
    return q;
}

// The pages were zero-filled first: whether the system drops them or not, they read zero.
void ReturnPages(void* p, u64 n, void*, u64) {
    if (WindowsRules::FitsSizeType(n, SIZE_MAX))
        VirtualAlloc(p, SIZE_T(n), MEM_RESET, PAGE_READWRITE);
}

// Committed pages come in on first touch; there is no call that brings anonymous memory in
// ahead of it.
void PreparePages(void*, u64) {}

}  // namespace HeapPlatform

u64 PageSize() {
    // Any thread may ask first: each computes the same value.
    u64 size = __atomic_load_n(&s_pageSize, __ATOMIC_RELAXED);
    if (!size) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size = info.dwPageSize > 4096 ? u64(info.dwPageSize) : 4096;
        __atomic_store_n(&s_pageSize, size, __ATOMIC_RELAXED);
    }
    return size;
}

void* AllocPages(u64* size) {
    u64 unit = SegmentUnit();
    if (*size > (1ull << 47))
        return nullptr;
    u64 len = RoundUp(*size ? *size : 1, unit);
    // A 32-bit program cannot take more than its size type holds: refused, never cut.
    if (!WindowsRules::FitsSizeType(len, SIZE_MAX))
        return nullptr;
    void* p = VirtualAlloc(nullptr, SIZE_T(len), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!p)
        return nullptr;
    *size = len;
    return p;  // committed pages read as zero
}

void FreePages(void* p, u64 size) {
    (void)size;
    if (p)
        VirtualFree(p, 0, MEM_RELEASE);
}

#if !TESSARO_SYSTEM_ALLOCATOR
namespace {
// Wipes what the heap still holds once the program is done with it.
void WipeGlobalHeapAtExit() {
    if (Heap::IsWipeEnabled())
        Heap::Global().WipeAll();
}

// Exit handlers run in the reverse order of their registration, and this C runtime runs
// destructor functions before the exit handlers of function-local statics: registered
// before any other static initialiser, the wipe runs after every static destructor.
struct WipeAtExit {
    WipeAtExit() { atexit(&WipeGlobalHeapAtExit); }
};
__attribute__((init_priority(101))) WipeAtExit s_wipeAtExit;
}  // namespace
#endif
