#pragma once

#include "Core/Array.h"
#include "Core/Locks.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

class String;
class Thread;

// Scopes of level 1, 2, 3 or 9 record begin and end events into the calling thread's
// buffer while the global profiler level is at least the scope's level; a thread's events
// move into one global list, tagged with its name, when the thread ends. The level starts
// at 0: then a scope costs one load and one compare.

// A recorded event: tick time stamp and name pointer; name 0 is an end event. Names are
// the scopes' literals, or interned "name\x01detail" texts.
struct ProfilerEvent {
    u64 time;
    u64 name;
};

// An event of the global list: threadName is the interned name of the recording thread
// (shared by every thread of that name), null for threads without a Thread object.
struct ProfilerGlobalEvent {
    u64 time;
    u64 name;
    String* threadName;
};

// One per Thread (stored under the profiler's thread key); threads without one share the
// default buffer. The spin lock guards the hand-over of the events to a flush.
struct ProfilerThreadBuffer {
    RefCounts counts;
    Thread* owner = nullptr;
    Array<ProfilerEvent> events;
    Array<ProfilerEvent> flushEvents;
    u32 lock = 0;
};

namespace Profiler {

inline u32 s_level = 0;

// Core start-up and shut-down. Shutdown frees the global list, the interned names and
// the default buffer's arrays.
void Init();
void Shutdown();
bool IsInitialized();

TS_FORCEINLINE u32 GetLevel() { return __atomic_load_n(&s_level, __ATOMIC_RELAXED); }
// Returns the previous level.
u32 SetLevel(u32 level);
inline u32* GetLevelAddress() { return &s_level; }

// Nesting counter of the calling thread: while raised, the thread records nothing.
void Suspend();
void Resume();

// A new buffer with one strong reference, owned by a Thread (or null).
ProfilerThreadBuffer* CreateThreadBuffer(Thread* owner);
// Drops one strong reference; the buffer is freed at 0.
void ReleaseThreadBuffer(ProfilerThreadBuffer* buffer);
ProfilerThreadBuffer* GetDefaultBuffer();
// The calling thread's buffer, or the default buffer.
ProfilerThreadBuffer* GetCurrentBuffer();

void PushBegin(ProfilerThreadBuffer* buffer, const char* name);
void PushEnd(ProfilerThreadBuffer* buffer);
// Records the interned text name + "\x01" + detail as the name.
void PushBeginDetail(ProfilerThreadBuffer* buffer, const char* name, const String& detail);

// Moves the buffer's events to the global list in recording order, tagged with the
// owning thread's interned name.
void FlushThread(ProfilerThreadBuffer* buffer);

// The global list.
void Clear();
Array<ProfilerGlobalEvent> CopyEvents();
Array<ProfilerGlobalEvent> TakeEvents();

}  // namespace Profiler

// A scope on the stack. The margin (level - scope level) is taken when the scope begins,
// so a scope that recorded its begin records its end even when the level drops meanwhile.
struct ProfilerScope {
    ProfilerThreadBuffer* buffer;
    i32 margin;

    TS_FORCEINLINE void BeginLevel1(const char* name) { Begin(1, name); }
    TS_FORCEINLINE void BeginLevel2(const char* name) { Begin(2, name); }
    TS_FORCEINLINE void BeginLevel3(const char* name) { Begin(3, name); }
    TS_FORCEINLINE void BeginLevel9(const char* name) { Begin(9, name); }
    void BeginLevel2Detail(const char* name, const String& detail);

    TS_FORCEINLINE void EndLevel1() { End(); }
    TS_FORCEINLINE void EndLevel2() { End(); }
    TS_FORCEINLINE void EndLevel3() { End(); }
    TS_FORCEINLINE void EndLevel9() { End(); }

    TS_FORCEINLINE void Begin(u32 scopeLevel, const char* name) {
        u32 level = Profiler::GetLevel();
        if (TS_LIKELY(level < scopeLevel)) {
            margin = -1;
            return;
        }
        BeginRecording(level - scopeLevel, name);
    }
    TS_FORCEINLINE void End() {
        if (TS_UNLIKELY(margin >= 0))
            Profiler::PushEnd(buffer);
    }

private:
    void BeginRecording(u32 margin, const char* name);
};

// The scope of a block: begins here, ends with the block.
template <u32 Level>
class ProfileScope {
    static_assert(Level == 1 || Level == 2 || Level == 3 || Level == 9, "profiler levels are 1, 2, 3 and 9");

public:
    TS_FORCEINLINE explicit ProfileScope(const char* name) { m_scope.Begin(Level, name); }
    TS_FORCEINLINE ~ProfileScope() { m_scope.End(); }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    ProfilerScope m_scope;
};

#define TS_PROFILE_CONCAT2(a, b) a##b
#define TS_PROFILE_CONCAT(a, b) TS_PROFILE_CONCAT2(a, b)
// name is a string literal: the pointer is recorded, never the text.
#define PROFILE_SCOPE(level, name) ProfileScope<level> TS_PROFILE_CONCAT(profileScope_, __LINE__)(name)
