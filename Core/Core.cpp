#include "Core/Core.h"

#include "Core/Clock.h"
#include "Core/ConfigVar.h"
#include "Core/Hash.h"
#include "Core/Heap.h"
#include "Core/JobSystem.h"
#include "Core/Locks.h"
#include "Core/Log.h"
#include "Core/Name.h"
#include "Core/ObjectHeap.h"
#include "Core/ParallelFor.h"
#include "Core/Pool.h"
#include "Core/Profiler.h"
#include "Core/RefCounted.h"
#include "Core/Thread.h"
#include "Core/Utf8.h"

namespace Core {
namespace {
u32 s_useCount = 0;
}

void Init(const char*) {
    if (AtomicIncrement(&s_useCount) != 1)
        return;
    Crc32::InitTables();
    GlobalMutex::Init();
    Clock::Init();
    Heap::MarkReady();
    Pool::InitRegistry();
    CodePage::SetDefault(0);
    Log::Init();
    Threading::Init();
    Profiler::Init();
    NameTable::Create();
    ObjectHeap::Init();
    ConfigRegistry::Create();
    JobSystem::CreateGlobal();
    ParallelFor::CreateGlobal();
}

void Shutdown() {
    if (AtomicDecrement(&s_useCount) != 0)
        return;
    ParallelFor::DestroyGlobal();
    JobSystem::DestroyGlobal();
    ConfigRegistry::Destroy();
    ObjectHeap::Shutdown();
    NameTable::Shutdown();
    Profiler::Shutdown();
    Threading::Shutdown();
    Log::Shutdown();
    Pool::ShutdownRegistry();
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
