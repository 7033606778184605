#include "Core/Core.h"

#include "Core/Heap.h"
#include "Core/Locks.h"
#include "Core/RefCounted.h"

namespace Core {
namespace {
u32 s_useCount = 0;
}

void Init(const char*) {
    if (AtomicIncrement(&s_useCount) != 1)
        return;
    GlobalMutex::Init();
    Heap::MarkReady();
}

void Shutdown() {
    if (AtomicDecrement(&s_useCount) != 0)
        return;
    GlobalMutex::Shutdown();
}

bool IsUp() { return __atomic_load_n(&s_useCount, __ATOMIC_SEQ_CST) != 0; }
}  // namespace Core

u64 StrLen(const char* s) {
    if (!s)
        return 0;
    u64 n = 0;
    while (s[n])
        ++n;
    return n;
}

i64 StrLen32(const u32* s) {
    if (!s)
        return 0;
    i64 n = 0;
    while (s[n])
        ++n;
    return n;
}
