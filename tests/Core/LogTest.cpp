/*
 * Checks how the log delivers messages, using callbacks that record what reaches them: cutting,
 * timestamps, order, duplicates, re-entry, threads and lifetime. In the fixture's tests, callbacks
 * on the global log go in through a Registrations object that removes them at the end of the
 * scope, and TearDown then compares the callback count with the one SetUp saw. The final case
 * destroys the global log and creates it again, because the fixture needs one to exist.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/Assert.h"
#include "Core/Log.h"

namespace {

struct Recorder {
    std::vector<std::pair<u32, std::string>> got;
    std::vector<std::string>* order = nullptr;
    const char* tag = "";

    void OnMessage(u32 level, const String& message) {
        got.emplace_back(level, std::string(message.CStr(), size_t(message.Length())));
        if (order)
            order->push_back(tag);
    }
    // The delegate holds this object's address, so the Recorder must stay in place until the
    // callback is removed. Two delegates made here from the same Recorder compare equal, which
    // lets a fresh one be used for removal.
    LogCallback Callback() { return LogCallback(this, &Recorder::OnMessage); }
};

// Registers callbacks and removes them when it goes out of scope; declare it after the
// objects the callbacks call, so it goes first.
class Registrations {
public:
    explicit Registrations(Log* log) : m_log(log) {}
    ~Registrations() {
        for (LogCallback& c : m_list)
            m_log->RemoveCallback(c);
    }
    void Add(const LogCallback& c) {
        // On a refusal ASSERT_TRUE returns from Add, so the destructor won't remove a registration
        // this object didn't make.
        ASSERT_TRUE(m_log->AddCallback(c));
        m_list.push_back(c);
    }
    void Remove(const LogCallback& c) {
        EXPECT_TRUE(m_log->RemoveCallback(c));
        // The entry must go too, or the destructor would remove it a second time and the log would
        // send its failure message to the callbacks still registered.
        for (size_t i = 0; i < m_list.size(); ++i) {
            if (m_list[i] == c) {
                m_list.erase(m_list.begin() + long(i));
                break;
            }
        }
    }

private:
    Log* m_log;
    std::vector<LogCallback> m_list;
};

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Log::Exists()) << "Core start-up creates the log";
        log = Log::Get();
        baseCount = log->CallbackCount();
    }
    // The test body's locals are destroyed before this runs, so a higher count means a callback
    // was left behind, possibly bound to a dead object.
    void TearDown() override { EXPECT_EQ(log->CallbackCount(), baseCount); }

    Log* log = nullptr;
    i32 baseCount = 0;
};

TEST_F(LogTest, LongMessagesAreCutTo15999Bytes) {
    Recorder r;
    Registrations reg(log);
    reg.Add(r.Callback());
    std::string big(20000, 'x');
    Log::Printf("%s", big.c_str());
    Log::PrintfLevel(5, "%s", big.c_str());
    ASSERT_EQ(r.got.size(), 2u);
    // Printf takes no level and delivers at level 0.
    EXPECT_EQ(r.got[0].first, 0u);
    EXPECT_EQ(r.got[0].second.size(), 15999u);
    EXPECT_EQ(r.got[1].first, 5u);
    EXPECT_EQ(r.got[1].second.size(), 15999u);

    // Write and WriteString deliver ready messages as they are.
    log->Write(big.c_str(), 4);
    log->WriteString(String("ready"), 4);
    ASSERT_EQ(r.got.size(), 4u);
    EXPECT_EQ(r.got[2].second.size(), 20000u);
    EXPECT_EQ(r.got[3], std::make_pair(4u, std::string("ready")));
}

TEST_F(LogTest, TimestampedFormsFitPrefixAndTextIn15999Bytes) {
    Recorder r;
    Registrations reg(log);
    reg.Add(r.Callback());
    std::string big(20000, 'y');
    Log::PrintfTimestamped("%s", big.c_str());
    Log::PrintfTimestampedLevel(4, "%s", "short");
    log->WriteTimestamped(big.c_str(), 5);
    log->WriteTimestampedString(String("s"), 0);
    ASSERT_EQ(r.got.size(), 4u);
    // "hh:mm:ss.mmm  "
    for (auto& [level, text] : r.got) {
        // A 9 stands for any digit and every other character for itself. The time takes 12
        // characters and the two spaces bring the prefix to 14; the size check comes first so that
        // the loop can't index past a shorter text.
        const char* shape = "99:99:99.999  ";
        bool ok = text.size() >= 14;
        for (int i = 0; ok && i < 14; ++i)
            ok = shape[i] == '9' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        EXPECT_TRUE(ok) << text.substr(0, 20);
    }
    EXPECT_EQ(r.got[0].second.size(), 15999u);
    // The prefix counts towards the limit: 15999 - 14 = 15985 characters of text remain.
    EXPECT_EQ(r.got[0].second.substr(14), std::string(15985, 'y'));
    EXPECT_EQ(r.got[1].first, 4u);
    EXPECT_EQ(r.got[1].second.substr(14), "short");
    EXPECT_EQ(r.got[2].first, 5u);
    // Unlike Write, WriteTimestamped cuts a ready message as well.
    EXPECT_EQ(r.got[2].second.size(), 15999u);
    EXPECT_EQ(r.got[3].second.substr(14), "s");
}

TEST_F(LogTest, CallbacksRunInRegistrationOrderAndRemovalKeepsIt) {
    std::vector<std::string> order;
    Recorder a, b, c;
    a.order = b.order = c.order = &order;
    a.tag = "a";
    b.tag = "b";
    c.tag = "c";
    Registrations reg(log);
    reg.Add(a.Callback());
    reg.Add(b.Callback());
    reg.Add(c.Callback());
    Log::Printf("one");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));

    order.clear();
    reg.Remove(b.Callback());  // an equal copy finds it
    Log::Printf("two");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(b.got.size() == 1);
}

TEST_F(LogTest, AddingTwiceIsRefusedAndCalledOnce) {
    Recorder r;
    Registrations reg(log);
    reg.Add(r.Callback());
    EXPECT_FALSE(log->AddCallback(r.Callback()));
    Log::Printf("%d", 7);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].second, "7");

    // Owning delegates are equal only when they share one wrapper.
    int calls = 0;
    LogCallback lambda([&calls](u32, const String&) { ++calls; });
    LogCallback copy = lambda;
    LogCallback other([&calls](u32, const String&) { ++calls; });
    Registrations reg2(log);
    reg2.Add(lambda);
    EXPECT_FALSE(log->AddCallback(copy));
    // The failed removal is itself logged, and the registered lambda receives that message. This
    // takes calls from 0 to 1 before the next Printf makes it 2.
    EXPECT_FALSE(log->RemoveCallback(other));  // a different wrapper: not registered
    EXPECT_EQ(calls, 1);                        // the failure message
    Log::Printf("x");
    EXPECT_EQ(calls, 2);
}

TEST_F(LogTest, RemovingAnUnknownCallbackReportsToTheOthers) {
    Recorder r, stranger;
    Registrations reg(log);
    reg.Add(r.Callback());
    EXPECT_FALSE(log->RemoveCallback(stranger.Callback()));
    ASSERT_EQ(r.got.size(), 1u);
    // The failure message arrives at level 0, and only at callbacks that are registered.
    EXPECT_EQ(r.got[0], std::make_pair(0u, std::string("failed to remove log callback!")));
    EXPECT_TRUE(stranger.got.empty());
}

// A callback that logs or edits the list would deadlock on the list's mutex: those calls
// are refused instead.
struct Reentrant {
    Log* log;
    int calls = 0;
    // Both results start as true, so finding them false afterwards proves that the calls ran and
    // were refused.
    bool addResult = true;
    bool removeResult = true;
    void OnMessage(u32, const String&) {
        ++calls;
        Log::Printf("from inside");
        log->Write("also inside", 0);
        // OnMessage2 is not registered, so a refusal here can't be put down to a duplicate. The
        // removal below names the callback that is running, so its refusal can't mean that it
        // wasn't found.
        addResult = log->AddCallback(LogCallback(this, &Reentrant::OnMessage2));
        removeResult = log->RemoveCallback(LogCallback(this, &Reentrant::OnMessage));
        log->ClearCallbacks();
        // The running callback must still be counted, which shows that ClearCallbacks changed
        // nothing.
        EXPECT_GE(log->CallbackCount(), 1);
    }
    void OnMessage2(u32, const String&) {}
};

TEST_F(LogTest, CallbacksThatLogDoNotDeadlock) {
    // The objects that callbacks point to are declared before reg, so the global log lets go of
    // them before they are destroyed.
    Reentrant re{log};
    Log other;
    Recorder r;
    struct Forward {
        Log* to;
        void OnMessage(u32 level, const String& m) { to->WriteString(m, level); }
    } fwd{&other};
    Registrations reg(log);
    reg.Add(LogCallback(&re, &Reentrant::OnMessage));
    Log::Printf("outer");
    // One call means that neither of the two messages logged from inside came back to the
    // callback.
    EXPECT_EQ(re.calls, 1);
    EXPECT_FALSE(re.addResult);
    EXPECT_FALSE(re.removeResult);

    // A callback writing into another log is fine.
    ASSERT_TRUE(other.AddCallback(r.Callback()));
    // The message passes from the global log through fwd into the other log and on to r, keeping
    // its level. Refusal of nested calls therefore has to be tied to one log, not to the whole
    // thread.
    reg.Add(LogCallback(&fwd, &Forward::OnMessage));
    Log::PrintfLevel(4, "hop");
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0], std::make_pair(4u, std::string("hop")));
}

TEST_F(LogTest, ThreadsDeliverWholeMessages) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> good{0};
    LogCallback check([&](u32, const String& m) {
        // fetch_add returns the earlier value, so anything but 0 means another thread was inside
        // the callback at the same moment.
        if (inside.fetch_add(1) != 0)
            overlaps.fetch_add(1);
        int t = 0, i = 0;
        char tail[8] = {};
        // Three parsed fields ending in "end" show that the message is whole; the width 7 leaves
        // room in tail for the terminator.
        if (sscanf(m.CStr(), "t%d m%d %7s", &t, &i, tail) == 3 && std::string(tail) == "end")
            good.fetch_add(1);
        inside.fetch_sub(1);
    });
    Registrations reg(log);
    reg.Add(check);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i)
                Log::Printf("t%d m%d end", t, i);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(good.load(), 6 * 300);
}

TEST_F(LogTest, ClearCallbacksOnAPrivateLog) {
    // A private log is used because clearing the global one would also drop callbacks that this
    // test didn't add.
    Log own;
    Recorder r;
    EXPECT_TRUE(own.AddCallback(r.Callback()));
    own.Write("a", 0);
    own.ClearCallbacks();
    own.Write("b", 0);
    EXPECT_EQ(r.got.size(), 1u);
    EXPECT_EQ(own.CallbackCount(), 0);
    own.Write(nullptr, 0);
}

TEST(LogDeathTest, AssertionsGoToTheLogAndStandardError) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which suits a process that may already have threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            struct ToStderr {
                // Writes straight to descriptor 2, so nothing waits in a buffer when the process
                // exits. The markers tell the logged copy from the plain one, and the expected
                // pattern needs the logged copy first.
                static void Write(u32, const String& m) {
                    (void)!write(2, "LOGGED<", 7);
                    (void)!write(2, m.CStr(), size_t(m.Length()));
                    (void)!write(2, ">", 1);
                }
            };
            Log::Get()->AddCallback(LogCallback(&ToStderr::Write));
            AssertFailed("x == 1", "file.cpp", 12, 3);
        },
        testing::ExitedWithCode(3),
        "LOGGED<Assertion failed: x == 1 at line 12 in file file.cpp>Assertion failed: x == 1 at line 12 in file file.cpp");
}

TEST(LogLifetimeTest, MessagesWithoutALogAreDropped) {
    Log::Shutdown();
    EXPECT_FALSE(Log::Exists());
    Log::Printf("nobody listens");
    Log::PrintfTimestampedLevel(5, "%s", "nobody");
    // Later fixture tests assert that the log exists, so it has to be back before this test ends.
    Log::Init();
    EXPECT_TRUE(Log::Exists());
    Log::Init();  // a second Init keeps the existing log
    EXPECT_TRUE(Log::Exists());
}

}  // namespace
