// The Windows bodies of Event: one kernel event object.
#include <windows.h>

#include "Core/Event.h"
#include "Core/Platform/WindowsRules.h"
#include "Core/Profiler.h"

static_assert(sizeof(HANDLE) <= Event::kStorageSize && alignof(HANDLE) <= Event::kStorageAlign,
              "Event storage too small for a handle");

namespace {
// The opaque storage holds just the handle; returning a reference lets Init and Destroy assign it
// in place.
TS_FORCEINLINE HANDLE& Handle(unsigned char* storage) { return *reinterpret_cast<HANDLE*>(storage); }
}  // namespace

void Event::Init(bool autoReset) {
    m_autoReset = autoReset ? 1 : 0;
    // The second argument asks for manual reset, hence the inverted choice; the third starts the
    // event unsignalled.
    Handle(m_storage) = CreateEventW(nullptr, autoReset ? FALSE : TRUE, FALSE, nullptr);
}

void Event::Destroy() {
    if (Handle(m_storage)) {
        CloseHandle(Handle(m_storage));
        // With the handle null, a second Destroy, Signal or Reset does nothing and Wait returns
        // false.
        Handle(m_storage) = nullptr;
    }
}

bool Event::Wait(i32 timeoutMs) {
    PROFILE_SCOPE(1, "Event::Wait");
    if (!Handle(m_storage))
        return false;
    // The kernel itself clears an auto-reset event when it releases a waiter.
    return WaitForSingleObject(Handle(m_storage), WindowsRules::WaitMilliseconds(timeoutMs)) == WAIT_OBJECT_0;
}

void Event::Signal() {
    PROFILE_SCOPE(9, "Event::Signal");
    if (Handle(m_storage))
        SetEvent(Handle(m_storage));
}

void Event::Reset() {
    if (Handle(m_storage))
        ResetEvent(Handle(m_storage));
}
