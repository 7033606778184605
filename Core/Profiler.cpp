/*
 * Records begin and end events of timed scopes and gathers them for a reader. A scope that passes
 * the level test picks its thread's buffer, and each push stamps the event and appends it under
 * the buffer's spin lock. FlushThread moves a buffer into the global list under a mutex, from
 * which CopyEvents and TakeEvents hand out events. Events carry raw name pointers, so interned
 * texts must stay put until Shutdown frees them.
 */
#include "Core/Profiler.h"

#include <utility>

#include "Core/Clock.h"
#include "Core/HashMap.h"
#include "Core/String.h"
#include "Core/StringBuffer.h"
#include "Core/StaticInit.h"
#include "Core/Thread.h"

namespace {

// Raised around the profiler's own work, so the locks and allocations it uses (whose
// scopes would record into the very buffer being appended to) record nothing.
thread_local u32 t_suspend = 0;

struct SuspendGuard {
    SuspendGuard() { ++t_suspend; }
    ~SuspendGuard() { --t_suspend; }
};

u32 s_initialized = 0;
TS_STATIC_INIT(StaticInit::kProfiler) ProfilerThreadBuffer s_defaultBuffer;

// Guards the global list.
Mutex s_mutex;
Array<ProfilerGlobalEvent> s_events;

// Interned thread names and detailed scope names: text -> heap copy, which lives until
// Shutdown so that recorded events may point at it.
RWMutex s_internLock;
// The value is a pointer, so a text's address stays the same even if the map moves its entries.
HashMap<String, String*> s_interned;
struct ProfilerStatics {
    ProfilerStatics() { StaticInit::Mark(StaticInit::kProfiler); }
};
TS_STATIC_INIT(StaticInit::kProfiler) ProfilerStatics s_profilerStatics;

String* Intern(StringView text) {
    {
        ReadMutexLock lock(&s_internLock);
        i32 i = s_interned.FindByView(text);
        if (i >= 0)
            return s_interned.ValueAt(i);
    }
    WriteMutexLock lock(&s_internLock);
    // Another thread may have interned the text meanwhile: keep its copy, which events
    // may already point at.
    HashInsertResult r = s_interned.FindOrInsert(String(text));
    if (r.inserted)
        s_interned.ValueAt(r.index) = new String(text);
    return s_interned.ValueAt(r.index);
}

TS_FORCEINLINE void Append(ProfilerThreadBuffer* buffer, u64 name) {
    SuspendGuard suspend;
    // The stamp is taken before the lock, so waiting does not shift it. In the shared default
    // buffer, threads stamped 10 and 12 may therefore append as 12, 10.
    u64 now = Clock::GetTicks();
    SpinWord::Lock(&buffer->lock);
    buffer->events.PushBack({now, name});
    SpinWord::Unlock(&buffer->lock);
}

}  // namespace

namespace Profiler {

void Init() {
    if (__atomic_exchange_n(&s_initialized, 1u, __ATOMIC_ACQ_REL))
        return;
    s_defaultBuffer.counts.AddRef();
}

void Shutdown() {
    if (!__atomic_exchange_n(&s_initialized, 0u, __ATOMIC_ACQ_REL))
        return;
    SuspendGuard suspend;
    {
        MutexLock lock(&s_mutex);
        s_events.Destroy();
    }
    {
        WriteMutexLock lock(&s_internLock);
        // Event copies handed out earlier still point at these strings, so their interned names
        // must not be read after this.
        for (auto& e : s_interned)
            delete e.value;
        s_interned.DestroyEntries();
    }
    SpinWord::Lock(&s_defaultBuffer.lock);
    s_defaultBuffer.events.Destroy();
    s_defaultBuffer.flushEvents.Destroy();
    SpinWord::Unlock(&s_defaultBuffer.lock);
    AtomicDecrement(&s_defaultBuffer.counts.strong);
}

bool IsInitialized() { return __atomic_load_n(&s_initialized, __ATOMIC_ACQUIRE) != 0; }

u32 SetLevel(u32 level) { return __atomic_exchange_n(&s_level, level, __ATOMIC_SEQ_CST); }

void Suspend() { ++t_suspend; }

void Resume() {
    // At 0 a decrement would wrap to 0xFFFFFFFF and silence the thread, so an unmatched call does
    // nothing.
    if (t_suspend)
        --t_suspend;
}

ProfilerThreadBuffer* CreateThreadBuffer(Thread* owner) {
    SuspendGuard suspend;
    ProfilerThreadBuffer* buffer = new ProfilerThreadBuffer;
    buffer->owner = owner;
    buffer->counts.AddRef();
    return buffer;
}

void ReleaseThreadBuffer(ProfilerThreadBuffer* buffer) {
    if (!buffer || AtomicDecrement(&buffer->counts.strong) != 0)
        return;
    SuspendGuard suspend;
    // The arrays go with the last strong reference; the block with its counts stays while weak
    // references remain.
    buffer->events.Destroy();
    buffer->flushEvents.Destroy();
    u32 weak;
    // The default buffer is static: its own weak reference is never dropped.
    if (buffer != &s_defaultBuffer && RefCounts::ReleaseWeak(&buffer->counts, &weak))
        delete buffer;
}

ProfilerThreadBuffer* GetDefaultBuffer() { return &s_defaultBuffer; }

ProfilerThreadBuffer* GetCurrentBuffer() {
    ProfilerThreadBuffer* buffer = Threading::CurrentProfilerBuffer();
    return buffer ? buffer : &s_defaultBuffer;
}

void PushBegin(ProfilerThreadBuffer* buffer, const char* name) {
    if (t_suspend)
        return;
    Append(buffer, reinterpret_cast<u64>(name));
}

void PushEnd(ProfilerThreadBuffer* buffer) {
    // A suspension that starts inside a recorded scope must end before the scope does, or its
    // begin event stays without an end.
    if (t_suspend)
        return;
    Append(buffer, 0);
}

void PushBeginDetail(ProfilerThreadBuffer* buffer, const char* name, const String& detail) {
    if (t_suspend)
        return;
    String* interned;
    {
        SuspendGuard suspend;
        StringBuffer text(name);
        text.AppendChar(1);
        text.AppendString(detail);
        interned = Intern(text.View());
    }
    Append(buffer, reinterpret_cast<u64>(interned->CStr()));
}

void FlushThread(ProfilerThreadBuffer* buffer) {
    if (!buffer)
        return;
    SuspendGuard suspend;
    // Held to the end, because flushEvents is read below without the spin lock and a second flush
    // must not swap it meanwhile.
    MutexLock lock(&s_mutex);
    SpinWord::Lock(&buffer->lock);
    // The emptied flush array becomes the event array: no allocation under the spin lock.
    buffer->flushEvents.Resize(0);
    std::swap(buffer->events, buffer->flushEvents);
    SpinWord::Unlock(&buffer->lock);

    String* threadName = nullptr;
    if (buffer->owner) {
        String name = buffer->owner->GetName();
        threadName = Intern(StringView(name));
    }
    const Array<ProfilerEvent>& moved = buffer->flushEvents;
    s_events.Reserve(s_events.Count() + moved.Count());
    for (const ProfilerEvent& e : moved)
        s_events.PushBack({e.time, e.name, threadName});
    buffer->flushEvents.Resize(0);
}

void Clear() {
    SuspendGuard suspend;
    MutexLock lock(&s_mutex);
    s_events.Resize(0);
}

Array<ProfilerGlobalEvent> CopyEvents() {
    SuspendGuard suspend;
    MutexLock lock(&s_mutex);
    // The result is copied before the locals are destroyed, so the copy is made under the lock.
    return s_events;
}

Array<ProfilerGlobalEvent> TakeEvents() {
    SuspendGuard suspend;
    MutexLock lock(&s_mutex);
    // Copying and emptying under one lock leaves no gap in which a flush could add events that are
    // then lost.
    Array<ProfilerGlobalEvent> out = s_events;
    s_events.Resize(0);
    return out;
}

}  // namespace Profiler

void ProfilerScope::BeginRecording(u32 levelMargin, const char* name) {
    // End records only for a margin of at least 0, so a large margin is clamped instead of turning
    // negative: level 0xFFFFFFFF at scope level 1 gives 0xFFFFFFFE, stored as 0x7FFFFFFF.
    margin = levelMargin > 0x7FFFFFFFu ? 0x7FFFFFFF : i32(levelMargin);
    buffer = Profiler::GetCurrentBuffer();
    Profiler::PushBegin(buffer, name);
}

void ProfilerScope::BeginLevel2Detail(const char* name, const String& detail) {
    u32 level = Profiler::GetLevel();
    if (level < 2) {
        // The buffer stays unset here; End tests the margin first and never reads it.
        margin = -1;
        return;
    }
    margin = level - 2 > 0x7FFFFFFFu ? 0x7FFFFFFF : i32(level - 2);
    buffer = Profiler::GetCurrentBuffer();
    Profiler::PushBeginDetail(buffer, name, detail);
}
