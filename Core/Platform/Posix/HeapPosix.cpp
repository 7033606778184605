// The POSIX bodies of the heap's system side: anonymous mappings for segments, and the C
// library's allocator for memory the heap does not own.
#include "Core/Platform/HeapPlatform.h"

#include <errno.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "Core/Heap.h"
#include "Core/Wipe.h"

// The C library's own entry points, reached without going through our exported free.
extern "C" void __libc_free(void* p);
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);

namespace {
u64 s_pageSize = 0;

TS_FORCEINLINE u64 RoundUp(u64 v, u64 unit) { return (v + unit - 1) & ~(unit - 1); }

// The size of the pages that MADV_HUGEPAGE asks for on x86-64 and most 64-bit systems.
constexpr u64 kHugePage = 2ull << 20;

#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#elif defined(__linux__)
constexpr int kPopulateWrite = 23;  // Linux 5.14's, which older C library headers do not name
#endif
}  // namespace

namespace HeapPlatform {

// Memory the heap does not own goes back to the C library without re-entering our free,
// wiped while the switch is on: the C library knows how large the block is.
void SystemFree(void* p) {
    if (Heap::IsWipeEnabled())
        WipeMemory(p, malloc_usable_size(p));
#if TESSARO_SYSTEM_ALLOCATOR
    free(p);
#else
    __libc_free(p);
#endif
}

void* SystemRealloc(void* p, size_t size) {
#if TESSARO_SYSTEM_ALLOCATOR
    return realloc(p, size);
#else
    return __libc_realloc(p, size);
#endif
}

void* SystemAlloc(size_t size, size_t alignment) {
    return alignment > 16 ? __libc_memalign(alignment, size ? size : 1) : __libc_malloc(size ? size : 1);
}

void ReturnPages(void* p, u64 n, void* mapping, u64 mappingBytes) {
    madvise(p, n, MADV_DONTNEED);
#if defined(__linux__)
    // Memory given back is taken again piecemeal: a small block carved there later would
    // bring in a whole huge page. Whole huge pages around it stay small pages from now on
    // (also where they reach past it, so that none is assembled later around a few
    // resident pages).
    const u64 huge = kHugePage;
    u64 from = reinterpret_cast<u64>(p) & ~(huge - 1), to = RoundUp(reinterpret_cast<u64>(p) + n, huge);
    u64 lo = reinterpret_cast<u64>(mapping), hi = lo + mappingBytes;
    from = from < lo ? RoundUp(lo, huge) : from;
    to = to > hi ? hi & ~(huge - 1) : to;
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_NOHUGEPAGE);
#else
    (void)mapping;
    (void)mappingBytes;
#endif
}

void PreparePages(void* p, u64 n) {
#if defined(__linux__)
    // Populating writable pages (Linux 5.14 on) costs a fraction of the faults that would
    // bring them in one by one. A system without it says so once.
    // Called from any thread.
    static int s_unsupported = 0;
    if (!__atomic_load_n(&s_unsupported, __ATOMIC_RELAXED) && madvise(p, n, kPopulateWrite) != 0 && errno == EINVAL)
        __atomic_store_n(&s_unsupported, 1, __ATOMIC_RELAXED);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace HeapPlatform

u64 PageSize() {
    // Any thread may ask first: each computes the same value.
    u64 size = __atomic_load_n(&s_pageSize, __ATOMIC_RELAXED);
    if (!size) {
        long ps = sysconf(_SC_PAGESIZE);
        size = ps > 4096 ? (u64)ps : 4096;
        __atomic_store_n(&s_pageSize, size, __ATOMIC_RELAXED);
    }
    return size;
}

void* AllocPages(u64* size) {
    u64 unit = SegmentUnit();
    if (*size > (1ull << 47))
        return nullptr;
    u64 len = RoundUp(*size ? *size : 1, unit);
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
#if defined(__linux__)
    // Fresh memory is carved front to back: huge pages bring it in a few faults instead of
    // one per page, where the system hands them out on request.
    if (len >= kHugePage)
        madvise(p, len, MADV_HUGEPAGE);
#endif
    *size = len;
    return p;  // anonymous mappings read as zero
}

void FreePages(void* p, u64 size) {
    if (p)
        munmap(p, size);
}

#if !TESSARO_SYSTEM_ALLOCATOR
// Replaces the C library's free for the whole process: whatever the C library or other
// libraries allocated lies outside every heap segment and goes back to the C library.
extern "C" void free(void* p) {
    if (p)
        Heap::Global().Free(p);
}

// Runs after every exit handler and static destructor of the program: wipes what the
// heap still holds. The heap stays usable for frees by libraries that unload later.
__attribute__((destructor)) static void WipeGlobalHeapAtExit() {
    if (Heap::IsWipeEnabled())
        Heap::Global().WipeAll();
}
#endif
