/*
 * Builds the waitable flag from a pthread mutex and condition variable. The mutex guards
 * m_signalled: Wait tests the flag and falls asleep without letting a Signal slip in between. Init
 * must come before any other call, and Destroy after the last waiter has left.
 */
#include "Core/Event.h"

#include <errno.h>
#include <time.h>

#include "Core/Profiler.h"

void Event::Init(bool autoReset) {
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Wait computes its deadline from CLOCK_MONOTONIC, so the condition variable must measure by
    // the same clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
    m_autoReset = autoReset ? 1 : 0;
    __atomic_exchange_n(&m_signalled, 0u, __ATOMIC_SEQ_CST);
}

void Event::Destroy() {
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

bool Event::Wait(i32 timeoutMs) {
    PROFILE_SCOPE(1, "Event::Wait");
    if (timeoutMs == -1) {
        pthread_mutex_lock(&m_mutex);
        // The loop is needed because a condition wait may wake without a signal, or after another
        // waiter has consumed it.
        while (!m_signalled) {
            if (pthread_cond_wait(&m_cond, &m_mutex) != 0) {
                pthread_mutex_unlock(&m_mutex);
                return false;
            }
        }
    } else {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        i64 ms = timeoutMs;
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += (ms % 1000) * 1000000;
        // Brings tv_nsec back into 0..999999999, as the timed wait requires. With 1500 ms at
        // 700000000 ns, the sum is 1200000000, which becomes one more second and 200000000 ns. A
        // negative time-out may borrow a second instead.
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        } else if (deadline.tv_nsec < 0) {
            deadline.tv_sec -= 1;
            deadline.tv_nsec += 1000000000;
        }
        pthread_mutex_lock(&m_mutex);
        while (!m_signalled) {
            // A signal that lands together with the time-out still counts.
            if (pthread_cond_timedwait(&m_cond, &m_mutex, &deadline) != 0 && !m_signalled) {
                pthread_mutex_unlock(&m_mutex);
                return false;
            }
        }
    }
    if (m_autoReset)
        __atomic_exchange_n(&m_signalled, 0u, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&m_mutex);
    return true;
}

void Event::Signal() {
    PROFILE_SCOPE(9, "Event::Signal");
    pthread_mutex_lock(&m_mutex);
    // The flag stays set when nobody waits, so the next Wait returns at once; several signals
    // before that wait count as one.
    __atomic_exchange_n(&m_signalled, 1u, __ATOMIC_SEQ_CST);
    if (m_autoReset)
        pthread_cond_signal(&m_cond);
    else
        pthread_cond_broadcast(&m_cond);
    pthread_mutex_unlock(&m_mutex);
}

void Event::Reset() {
    pthread_mutex_lock(&m_mutex);
    __atomic_exchange_n(&m_signalled, 0u, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&m_mutex);
}
