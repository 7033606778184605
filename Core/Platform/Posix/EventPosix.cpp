/*
 * Builds a waitable flag from a mutex and a condition variable kept in the event's own storage.
 * Signal and Reset change the flag under the mutex and Wait tests it under the same mutex, so a
 * signal sent before the wait begins is still seen. Init must come before the other calls, and
 * Destroy after the last waiter has left.
 */
#include "Core/Event.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "Core/Profiler.h"

// The POSIX bodies of Event: a mutex and a condition variable on the monotonic clock.
namespace {
struct EventState {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};
static_assert(sizeof(EventState) <= Event::kStorageSize && alignof(EventState) <= Event::kStorageAlign,
              "Event storage too small for the pthread objects");

TS_FORCEINLINE EventState* State(unsigned char* storage) { return reinterpret_cast<EventState*>(storage); }
}  // namespace

void Event::Init(bool autoReset) {
    pthread_mutex_init(&State(m_storage)->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Wait reads its deadline from the monotonic clock, so the condition must measure by that
    // clock too; by default it would compare the deadline with the real-time clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&State(m_storage)->cond, &attr);
    pthread_condattr_destroy(&attr);
    m_autoReset = autoReset ? 1 : 0;
    __atomic_exchange_n(&m_signalled, 0u, __ATOMIC_SEQ_CST);
}

void Event::Destroy() {
    pthread_cond_destroy(&State(m_storage)->cond);
    pthread_mutex_destroy(&State(m_storage)->mutex);
}

bool Event::Wait(i32 timeoutMs) {
    PROFILE_SCOPE(1, "Event::Wait");
    if (timeoutMs == -1) {
        pthread_mutex_lock(&State(m_storage)->mutex);
        // A condition wait can return without a signal, so the flag decides, not the wake-up.
        while (!m_signalled) {
            if (pthread_cond_wait(&State(m_storage)->cond, &State(m_storage)->mutex) != 0) {
                pthread_mutex_unlock(&State(m_storage)->mutex);
                return false;
            }
        }
    } else {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        i64 ms = timeoutMs;
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += (ms % 1000) * 1000000;
        // The timed wait needs nanoseconds from 0 to 999999999: 900000000 plus a 250 ms time-out
        // gives 1150000000, which becomes one more second and 150000000.
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        } else if (deadline.tv_nsec < 0) {
            deadline.tv_sec -= 1;
            deadline.tv_nsec += 1000000000;
        }
        pthread_mutex_lock(&State(m_storage)->mutex);
        while (!m_signalled) {
            // A signal that lands together with the time-out still counts.
            if (pthread_cond_timedwait(&State(m_storage)->cond, &State(m_storage)->mutex, &deadline) != 0 && !m_signalled) {
                pthread_mutex_unlock(&State(m_storage)->mutex);
                return false;
            }
        }
    }
    // Cleared before the mutex is released, so one signal lets a single waiter through.
    if (m_autoReset)
        __atomic_exchange_n(&m_signalled, 0u, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&State(m_storage)->mutex);
    return true;
}

void Event::Signal() {
    PROFILE_SCOPE(9, "Event::Signal");
    pthread_mutex_lock(&State(m_storage)->mutex);
    __atomic_exchange_n(&m_signalled, 1u, __ATOMIC_SEQ_CST);
    // One waiter is enough for an auto-reset event, since the first one clears the flag; a
    // manual-reset event stays set and releases them all.
    if (m_autoReset)
        pthread_cond_signal(&State(m_storage)->cond);
    else
        pthread_cond_broadcast(&State(m_storage)->cond);
    pthread_mutex_unlock(&State(m_storage)->mutex);
}

void Event::Reset() {
    pthread_mutex_lock(&State(m_storage)->mutex);
    __atomic_exchange_n(&m_signalled, 0u, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&State(m_storage)->mutex);
}
