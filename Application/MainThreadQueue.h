#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/Locks.h"
#include "Core/Types.h"

// A queue of closures that any thread posts and only the main thread runs. Post appends
// a copy under the mutex; Drain swaps the incoming ring for the (empty) processing ring
// under the mutex, then runs the taken closures in posting order without holding it, so
// a closure may post again: what it posts runs at the next drain, never in the current
// one. A drain started from inside a closure finishes the current batch in order instead
// of taking a new one.
class MainThreadQueue {
public:
    using Closure = Delegate<void()>;

    MainThreadQueue() = default;
    ~MainThreadQueue();
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    void Post(const Closure& closure);
    // Returns the number of closures run.
    i32 Drain();
    // Closures waiting for the next drain.
    i32 PendingCount();
    // Drops every closure not yet run.
    void Clear();

private:
    Mutex m_mutex{true};
    RingBuffer<Closure> m_incoming;
    RingBuffer<Closure> m_processing;
};

// The process-wide entries to the application's two queues, for code that does not know
// the application object: A is drained at the start of every frame, B only when the
// application shuts down. The application binds them at construction and rebinds the
// posting ones to no-ops at destruction; while none is bound, posts are dropped.
namespace MainThread {
using Closure = MainThreadQueue::Closure;
using PostDelegate = Delegate<void(const Closure&)>;

PostDelegate& PostToA();
PostDelegate& PostToB();
Delegate<void()>& DrainA();
Delegate<void()>& DrainB();

inline void Post(const Closure& closure) { PostToA().Invoke(closure); }
inline void PostB(const Closure& closure) { PostToB().Invoke(closure); }
}  // namespace MainThread
