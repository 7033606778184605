/*
 * Posting appends closures to m_incoming under the mutex; Drain swaps that ring into m_processing
 * and runs the batch unlocked, so closures may post again without deadlock. Their additions wait
 * for a later swap. Only one thread may drain or clear, since m_processing is popped and reset
 * outside the lock.
 */
#include "Application/MainThreadQueue.h"

#include <utility>

MainThreadQueue::~MainThreadQueue() { Clear(); }

void MainThreadQueue::Clear() {
    RingBuffer<Closure> incoming;
    {
        MutexLock lock(&m_mutex);
        // The swapped-out closures are destroyed on return, after the mutex is released.
        std::swap(incoming, m_incoming);
    }
    m_processing = RingBuffer<Closure>();
}

void MainThreadQueue::Post(const Closure& closure) {
    MutexLock lock(&m_mutex);
    m_incoming.Push(closure);
}

i32 MainThreadQueue::Drain() {
    {
        MutexLock lock(&m_mutex);
        // Leftovers of an unfinished batch, as in a nested Drain, run before newer posts.
        if (m_processing.Count() == 0)
            std::swap(m_incoming, m_processing);
    }
    i32 ran = 0;
    while (m_processing.Count() > 0) {
        // Popped before it runs, so a nested Drain cannot run it twice.
        Closure closure = m_processing.PopFront();
        closure.Invoke();
        ++ran;
    }
    return ran;
}

i32 MainThreadQueue::PendingCount() {
    MutexLock lock(&m_mutex);
    return m_incoming.Count();
}

namespace MainThread {
namespace {
PostDelegate s_postA;
PostDelegate s_postB;
Delegate<void()> s_drainA;
Delegate<void()> s_drainB;
}  // namespace

PostDelegate& PostToA() { return s_postA; }
PostDelegate& PostToB() { return s_postB; }
Delegate<void()>& DrainA() { return s_drainA; }
Delegate<void()>& DrainB() { return s_drainB; }
}  // namespace MainThread
