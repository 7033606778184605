/*
 * Drives the scope profiler from recording to reading. A scope whose level is within the global
 * level writes a begin event with its name and an end event with name 0 into a thread buffer;
 * FlushThread moves those events to one global list, which TakeEvents or CopyEvents hands out.
 * Level, buffers and list are shared by the whole process, so the fixture sets the level to 0 and
 * empties everything around each test. The tests also cover suspension, interned names and several
 * threads recording at once.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "Core/Heap.h"
#include "Core/Profiler.h"
#include "Core/String.h"
#include "Core/Thread.h"

namespace {

// Events carry the name as a pointer value, and several tests compare that value directly, so each
// name is one shared constant, not a repeated literal.
const char* const kL1 = "Test::Level1";
const char* const kL2 = "Test::Level2";
const char* const kL3 = "Test::Level3";
const char* const kL9 = "Test::Level9";

class ProfilerTest : public testing::Test {
protected:
    void SetUp() override {
        // The level drops first so that level-gated scopes can't add events while the buffers are
        // being emptied.
        Profiler::SetLevel(0);
        Drain();
    }
    // Some tests end with events still unread, such as the level 1 and 9 scopes of the margin
    // test; they must not show up in the next test.
    void TearDown() override {
        Profiler::SetLevel(0);
        Drain();
    }
    static void Drain() {
        // Flushing has to come before Clear: events still sitting in a buffer would survive it and
        // surface at the next flush.
        Profiler::FlushThread(Profiler::GetCurrentBuffer());
        Profiler::FlushThread(Profiler::GetDefaultBuffer());
        Profiler::Clear();
    }
    // The calling thread's events since the last drain, as names ("" for end events).
    static std::vector<std::string> Recorded() {
        Profiler::FlushThread(Profiler::GetCurrentBuffer());
        Array<ProfilerGlobalEvent> events = Profiler::TakeEvents();
        std::vector<std::string> out;
        u64 last = 0;
        for (const ProfilerGlobalEvent& e : events) {
            // Neighbouring events may share a timestamp, so equal times are accepted.
            EXPECT_GE(e.time, last) << "events out of recording order";
            last = e.time;
            out.push_back(e.name ? reinterpret_cast<const char*>(e.name) : "");
        }
        return out;
    }

    // The scopes all close at the end of the function, so the begins come first and the ends
    // follow together. At level 2 that gives kL1, kL2, "", "".
    static void AllLevels() {
        PROFILE_SCOPE(1, kL1);
        PROFILE_SCOPE(2, kL2);
        PROFILE_SCOPE(3, kL3);
        PROFILE_SCOPE(9, kL9);
    }
};

TEST_F(ProfilerTest, LevelsDecideWhichScopesRecord) {
    struct Case {
        u32 level;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, {}},
        {1, {kL1, ""}},
        {2, {kL1, kL2, "", ""}},
        {3, {kL1, kL2, kL3, "", "", ""}},
        {8, {kL1, kL2, kL3, "", "", ""}},
    };
    for (const Case& c : cases) {
        Profiler::SetLevel(c.level);
        AllLevels();
        // The level returns to 0 before reading, so that collecting the events can't record scopes
        // of its own.
        Profiler::SetLevel(0);
        EXPECT_EQ(Recorded(), c.expected) << "level " << c.level;
    }
    // SetLevel returns the level it replaces, here the 0 left by the loop.
    EXPECT_EQ(Profiler::SetLevel(4), 0u);
    EXPECT_EQ(Profiler::GetLevel(), 4u);
    EXPECT_EQ(*Profiler::GetLevelAddress(), 4u);
}

TEST_F(ProfilerTest, TheMarginIsTakenAtTheStart) {
    Profiler::SetLevel(2);
    {
        ProfilerScope scope;
        scope.BeginLevel2(kL2);
        // The margin is the global level minus the scope's level, 2 - 2 = 0; zero or more means
        // the scope records. EndLevel2 goes by this stored value, not by the level in force when
        // it runs.
        EXPECT_EQ(scope.margin, 0);
        Profiler::SetLevel(0);
        scope.EndLevel2();  // still recorded
    }
    {
        // Begun below its level: raising the level does not make it record its end.
        ProfilerScope scope;
        scope.BeginLevel3(kL3);
        // The level is 0 here, so a level 3 scope falls below zero. Without the stored margin, the
        // end at level 9 would be recorded with no begin.
        EXPECT_LT(scope.margin, 0);
        Profiler::SetLevel(9);
        scope.EndLevel3();
    }
    Profiler::SetLevel(0);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{kL2, ""}));

    Profiler::SetLevel(9);
    ProfilerScope s1, s9;
    s1.BeginLevel1(kL1);
    s9.BeginLevel9(kL9);
    EXPECT_EQ(s1.margin, 8);
    EXPECT_EQ(s9.margin, 0);
    s9.EndLevel9();
    s1.EndLevel1();
    // A huge level keeps the margin non-negative, so begin and end stay paired.
    Profiler::SetLevel(0xFFFFFFFFu);
    ProfilerScope big;
    big.BeginLevel1(kL1);
    // Plain 32-bit arithmetic would give 0xFFFFFFFF - 1 = 0xFFFFFFFE, which is -2 when read as
    // signed and would silence the scope.
    EXPECT_GE(big.margin, 0);
    big.EndLevel1();
}

TEST_F(ProfilerTest, SuspendedThreadsRecordNothing) {
    Profiler::SetLevel(3);
    Profiler::Suspend();
    // Suspensions nest: after two calls the first Resume still leaves recording off, so the second
    // AllLevels adds nothing either. Just the scope after the second Resume is expected.
    Profiler::Suspend();
    AllLevels();
    Profiler::Resume();
    AllLevels();
    Profiler::Resume();
    {
        PROFILE_SCOPE(1, kL1);
    }
    Profiler::SetLevel(0);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{kL1, ""}));
}

TEST_F(ProfilerTest, DetailNamesAreInternedOnce) {
    Profiler::SetLevel(2);
    for (int i = 0; i < 2; ++i) {
        ProfilerScope scope;
        scope.BeginLevel2Detail("Job::Run", String("compress"));
        scope.EndLevel2();
    }
    {
        ProfilerScope scope;
        scope.BeginLevel2Detail("Job::Run", String("other"));
        scope.EndLevel2();
    }
    // At level 1 this level 2 scope stays silent, so the three scopes above account for all 6
    // events: begins at 0, 2 and 4, ends at 1, 3 and 5.
    Profiler::SetLevel(1);
    {
        ProfilerScope scope;
        scope.BeginLevel2Detail("Job::Run", String("ignored"));
        scope.EndLevel2();
    }
    Profiler::SetLevel(0);
    Profiler::FlushThread(Profiler::GetCurrentBuffer());
    Array<ProfilerGlobalEvent> events = Profiler::TakeEvents();
    ASSERT_EQ(events.Count(), 6);
    // Name and detail are joined by the byte \x01. The literal is split because the c of
    // "compress" is a hex digit and would be read as part of the escape; the o of "other" is not.
    EXPECT_STREQ(reinterpret_cast<const char*>(events[0].name), "Job::Run\x01" "compress");
    // Equal values mean the same string in memory, although the detail was passed as two separate
    // String objects.
    EXPECT_EQ(events[0].name, events[2].name);
    EXPECT_STREQ(reinterpret_cast<const char*>(events[4].name), "Job::Run\x01other");
    EXPECT_EQ(events[5].name, 0u);
}

TEST_F(ProfilerTest, ThreadsWithOneNameShareOneInternedName) {
    Thread a, b, c;
    a.SetName(String("worker"));
    b.SetName(String("worker"));
    c.SetName(String("loader"));
    // These threads are never started; they just lend their names to buffers that the test fills
    // from its own thread.
    ProfilerThreadBuffer* ba = Profiler::CreateThreadBuffer(&a);
    ProfilerThreadBuffer* bb = Profiler::CreateThreadBuffer(&b);
    ProfilerThreadBuffer* bc = Profiler::CreateThreadBuffer(&c);
    // PushBegin and PushEnd write without looking at the level, which is still 0 from SetUp.
    Profiler::PushBegin(ba, kL1);
    Profiler::PushBegin(bb, kL2);
    Profiler::PushEnd(ba);
    Profiler::PushBegin(bc, kL3);
    // The list follows the order of the flushes, not of the pushes: both events of ba come first,
    // then the one of bb, then the one of bc.
    Profiler::FlushThread(ba);
    Profiler::FlushThread(bb);
    Profiler::FlushThread(bc);
    Profiler::FlushThread(ba);  // nothing left to move

    Array<ProfilerGlobalEvent> events = Profiler::CopyEvents();
    ASSERT_EQ(events.Count(), 4);
    EXPECT_EQ(events[0].name, reinterpret_cast<u64>(kL1));
    EXPECT_EQ(events[1].name, 0u);
    EXPECT_EQ(events[2].name, reinterpret_cast<u64>(kL2));
    // A fatal check, because the pointer is dereferenced below.
    ASSERT_NE(events[0].threadName, nullptr);
    EXPECT_EQ(events[0].threadName, events[2].threadName);
    EXPECT_STREQ(events[0].threadName->CStr(), "worker");
    EXPECT_NE(events[3].threadName, events[0].threadName);
    EXPECT_STREQ(events[3].threadName->CStr(), "loader");

    // Copy leaves the list, Take empties it.
    EXPECT_EQ(Profiler::CopyEvents().Count(), 4);
    EXPECT_EQ(Profiler::TakeEvents().Count(), 4);
    EXPECT_EQ(Profiler::CopyEvents().Count(), 0);

    // The default buffer has no owner: no thread name.
    Profiler::PushBegin(Profiler::GetDefaultBuffer(), kL1);
    Profiler::FlushThread(Profiler::GetDefaultBuffer());
    events = Profiler::TakeEvents();
    ASSERT_EQ(events.Count(), 1);
    EXPECT_EQ(events[0].threadName, nullptr);

    Profiler::ReleaseThreadBuffer(ba);
    Profiler::ReleaseThreadBuffer(bb);
    Profiler::ReleaseThreadBuffer(bc);
}

TEST_F(ProfilerTest, StartedThreadsWithOneNameShareOneInternedName) {
    ASSERT_EQ(Profiler::GetCurrentBuffer()->owner, Thread::GetMainThread()) << "the main thread has its own buffer";
    Profiler::SetLevel(1);
    std::vector<Thread*> threads;
    for (int i = 0; i < 3; ++i) {
        Thread* t = new Thread;
        t->SetName(String(i < 2 ? "pair" : "single"));
        t->SetEntry(Thread::Entry([](Thread*) { PROFILE_SCOPE(1, kL1); }));
        t->AddRef();
        threads.push_back(t);
    }
    for (Thread* t : threads)
        ASSERT_TRUE(t->Start());
    // No flush follows the joins: a started thread's events must have reached the global list by
    // the time Join returns.
    for (Thread* t : threads)
        t->Join();
    Profiler::SetLevel(0);
    Array<ProfilerGlobalEvent> events = Profiler::TakeEvents();
    // The test gives up its thread references before it reads the names, so the interned strings
    // must not depend on the Thread objects.
    for (Thread* t : threads)
        t->Release();
    String* pair = nullptr;
    String* single = nullptr;
    int begins = 0;
    for (const ProfilerGlobalEvent& e : events) {
        // Skips the end events, whose name is 0, and scopes other than the one in the thread
        // entry.
        if (e.name != reinterpret_cast<u64>(kL1))
            continue;
        ++begins;
        ASSERT_NE(e.threadName, nullptr);
        // The first event of each name fills its slot and later ones must carry the same pointer,
        // so the two "pair" threads are checked against each other.
        String*& slot = e.threadName->EqualsCString("pair") ? pair : single;
        if (!slot)
            slot = e.threadName;
        EXPECT_EQ(slot, e.threadName) << "one name, two interned strings";
    }
    EXPECT_EQ(begins, 3);
    EXPECT_NE(pair, nullptr);
    EXPECT_NE(single, nullptr);
}

// Foreign threads share the default buffer; concurrent recording and flushing lose
// nothing, and the heap's own level-9 scopes neither recurse nor deadlock.
TEST_F(ProfilerTest, ConcurrentRecordingAndFlushing) {
    constexpr int kThreads = 6;
    constexpr int kScopes = 3000;
    Profiler::SetLevel(9);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kScopes; ++i) {
                PROFILE_SCOPE(3, kL3);
                void* p = MemAlloc(64, 8);
                MemFree(p);
            }
        });
    // These flushes run while the threads are still pushing into the same buffer; the flush after
    // the joins collects the remainder.
    for (int k = 0; k < 200; ++k)
        Profiler::FlushThread(Profiler::GetDefaultBuffer());
    for (auto& th : threads)
        th.join();
    Profiler::SetLevel(0);
    Profiler::FlushThread(Profiler::GetDefaultBuffer());
    Array<ProfilerGlobalEvent> events = Profiler::TakeEvents();
    int ours = 0, heap = 0, ends = 0;
    // A begin with any other name is counted nowhere, so the final comparison would fail on it as
    // well as on a lost event.
    for (const ProfilerGlobalEvent& e : events) {
        if (e.name == 0)
            ++ends;
        else if (e.name == reinterpret_cast<u64>(kL3))
            ++ours;
        else if (strncmp(reinterpret_cast<const char*>(e.name), "Heap::", 6) == 0)
            ++heap;
    }
    EXPECT_EQ(ours, kThreads * kScopes);
#if !defined(TESSARO_SYSTEM_ALLOCATOR)  // sanitizer builds allocate from the C library
    // MemAlloc and MemFree each record at least one scope, so 6 * 3000 rounds give 36,000 or more;
    // other allocations at level 9 may add to that.
    EXPECT_GE(heap, 2 * kThreads * kScopes);
#endif
    EXPECT_EQ(ends, ours + heap) << "every begin has its end";
}

}  // namespace
