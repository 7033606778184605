#pragma once

#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

// Platform audio objects that the AudioGlobals holder can carry. On this platform they do
// nothing: every operation reports 0 (false), except Call, which forwards its two
// arguments to the held delegate (a no-op until someone binds it) and returns its result.
class PlatformAudioHook : public RefCounted {
public:
    using Callback = Delegate<i32(void*, i32)>;

    virtual i32 Open() { return 0; }
    virtual i32 Close() { return 0; }
    virtual i32 Suspend() { return 0; }
    virtual i32 Resume() { return 0; }
    virtual i32 Call(void* argument, i32 value) { return m_callback.Invoke(argument, value); }

    Callback& GetCallback() { return m_callback; }

private:
    Callback m_callback;
    [[maybe_unused]] void* m_userData = nullptr;
};

class PlatformAudioStub : public RefCounted {
public:
    virtual i32 Open() { return 0; }
    virtual i32 Close() { return 0; }
    virtual i32 Suspend() { return 0; }
    virtual i32 Resume() { return 0; }
    virtual i32 Query() { return 0; }
};
