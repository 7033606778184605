#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Core/Event.h"

namespace {

struct ScopedEvent {
    Event event;
    explicit ScopedEvent(bool autoReset) { event.Init(autoReset); }
    ~ScopedEvent() { event.Destroy(); }
};

i64 MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Single-threaded behaviour of both kinds under every time-out form.
TEST(Event, SignalResetAndTimeOutsWithoutWaiters) {
    struct Case {
        bool autoReset;
        i32 timeout;
    };
    const Case cases[] = {{true, 0}, {true, -1}, {true, -7}, {true, 10}, {false, 0}, {false, -1}, {false, -7}, {false, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "autoReset " << c.autoReset << " timeout " << c.timeout);
        ScopedEvent e(c.autoReset);
        if (c.timeout != -1) {
            EXPECT_FALSE(e.event.Wait(c.timeout));  // fresh events are unsignalled
        }

        // Two signals before a wait: an auto-reset event releases one wait and is then clear;
        // a manual-reset event releases every wait until reset.
        e.event.Signal();
        e.event.Signal();
        EXPECT_TRUE(e.event.Wait(c.timeout));
        if (c.autoReset) {
            EXPECT_FALSE(e.event.Wait(0));
        } else {
            EXPECT_TRUE(e.event.Wait(c.timeout));
            EXPECT_TRUE(e.event.Wait(0));
            e.event.Reset();
            EXPECT_FALSE(e.event.Wait(0));
        }
        // Reset clears a pending signal of either kind.
        e.event.Signal();
        e.event.Reset();
        EXPECT_FALSE(e.event.Wait(0));
    }
}

TEST(Event, TimeOutWaitsAboutAsLongAsAsked) {
    ScopedEvent e(true);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.event.Wait(60));
    i64 elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 55);
    EXPECT_LT(elapsed, 5000);

    // Time-outs of more than a second carry into the seconds field.
    start = std::chrono::steady_clock::now();
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        e.event.Signal();
    });
    EXPECT_TRUE(e.event.Wait(1999));
    signaller.join();
    EXPECT_LT(MillisecondsSince(start), 1999);
}

TEST(Event, SignalFromAnotherThreadEndsWaits) {
    for (i32 timeout : {-1, 5000}) {
        ScopedEvent e(true);
        std::atomic<bool> woke{false};
        std::thread waiter([&] {
            EXPECT_TRUE(e.event.Wait(timeout));
            woke = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e.event.Signal();
        waiter.join();
        EXPECT_TRUE(woke.load());
        EXPECT_FALSE(e.event.Wait(0));  // the waiter consumed the signal
    }
}

// Auto-reset: every signal releases exactly one waiter. Manual-reset: one signal releases
// them all.
TEST(Event, WaitersReleasedPerKind) {
    constexpr int kWaiters = 6;
    {
        ScopedEvent e(true);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.emplace_back([&] {
                EXPECT_TRUE(e.event.Wait(-1));
                released.fetch_add(1);
            });
        for (int i = 0; i < kWaiters; ++i) {
            // Each signal is consumed before the next: then none can be merged.
            e.event.Signal();
            while (released.load() != i + 1)
                std::this_thread::yield();
        }
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(released.load(), kWaiters);
        EXPECT_FALSE(e.event.Wait(0));
    }
    {
        ScopedEvent e(false);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.emplace_back([&, i] {
                EXPECT_TRUE(e.event.Wait(i % 2 ? -1 : 10000));
                released.fetch_add(1);
            });
        e.event.Signal();
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(released.load(), kWaiters);
        EXPECT_TRUE(e.event.Wait(0));
    }
}
