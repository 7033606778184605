/*
 * Runs real programs through a ChildProcess subclass and checks argument splitting, output, exit
 * codes, input, timed waits and kill. Recorder turns the notifications into strings and counters:
 * a test starts a child, waits for it or kills it, then compares what was recorded. The strings
 * and the closed counters are written under one mutex, because output may arrive on another
 * thread, while the started and exited counters are plain integers read after a call on the child
 * has returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Core/ChildProcess.h"

namespace {

// Records what the child writes and the notifications, from any thread.
class Recorder : public ChildProcess {
public:
    // The kill has to happen here, while the overrides and the strings they fill still exist. By
    // the time the base destructor runs, the derived part is gone.
    ~Recorder() override { Kill(); }

    // Returns a copy made under the lock, so a test can poll it while the child is still writing.
    std::string Out() {
        std::lock_guard<std::mutex> lock(mutex);
        return out[0];
    }
    std::string Err() {
        std::lock_guard<std::mutex> lock(mutex);
        return out[1];
    }

    int started = 0;
    int exited = 0;
    // Indexed by stream like out: 0 is standard output, 1 is standard error.
    int closed[2] = {0, 0};

protected:
    void OnStarted() override { ++started; }
    void OnExited() override { ++exited; }
    // Appends, since one stream's text may come in several pieces. The count gives the length, so
    // the bytes need no terminator.
    void OnOutput(const char* bytes, i32 count, i32 stream) override {
        std::lock_guard<std::mutex> lock(mutex);
        out[stream].append(bytes, size_t(count));
    }
    void OnStreamClosed(i32 stream) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++closed[stream];
    }

private:
    std::mutex mutex;
    std::string out[2];
};

TEST(ChildProcessTest, SplitsArgumentsAtBlanksOutsideQuotes) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Quotes join rather than split: in the fourth case the empty pair inside a""b adds nothing,
    // and the empty pair standing alone yields no piece. The byte 0x01 is dropped like a blank,
    // while UTF-8 bytes above 0x7F stay in their piece.
    const Case cases[] = {
        {"", {}},
        {"  a  b\tc\n", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"a\"\"b \"\"", {"ab"}},
        {"say\" it \"now", {"say it now"}},
        {"\xC3\xA9t\xC3\xA9 \x01z", {"\xC3\xA9t\xC3\xA9", "z"}},
    };
    for (const Case& c : cases) {
        Array<String> got = ChildProcess::SplitArguments(String::FromCString(c.text));
        std::vector<std::string> pieces;
        for (const String& s : got)
            pieces.push_back(s.CStr());
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

// Real programs: output of both streams arrives in full before a successful wait returns;
// the exit code tells how the child ended.
TEST(ChildProcessTest, RunsProgramsAndDeliversTheirOutput) {
    struct Case {
        const char* program;
        const char* directory;
        const char* arguments;
        const char* out;
        const char* err;
        i32 exitCode;
    };
    // A missing folder or program does not make Start fail. It shows only in the exit code, 2 or
    // 1, and the notifications still arrive.
    const Case cases[] = {
        {"/bin/echo", "", "hello \"big world\"", "hello big world\n", "", 0},
        {"/bin/sh", "", "-c \"echo to-out; echo to-err >&2; exit 3\"", "to-out\n", "to-err\n", 3},
        {"/bin/sh", "/", "-c pwd", "/\n", "", 0},
        {"/bin/sh", "/nonexistent/folder", "-c pwd", "", "", 2},
        {"/nonexistent/program", "", "", "", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " " << c.arguments);
        Recorder child;
        ASSERT_TRUE(child.Start(c.program, c.directory, String::FromCString(c.arguments)));
        EXPECT_TRUE(child.IsRunning());
        EXPECT_EQ(child.started, 1);
        ASSERT_TRUE(child.WaitForExit(-1));
        EXPECT_FALSE(child.IsRunning());
        EXPECT_EQ(child.exited, 1);
        EXPECT_EQ(child.Out(), c.out);
        EXPECT_EQ(child.Err(), c.err);
        EXPECT_EQ(child.GetExitCode(), c.exitCode);
        EXPECT_EQ(child.closed[0], 1) << "the end of standard output is reported";
        EXPECT_EQ(child.closed[1], 1);
    }
}

TEST(ChildProcessTest, LargeOutputArrivesWhole) {
    Recorder child;
    // The lines add up to 208890 bytes, more than a pipe usually buffers, so the output must be
    // drained while the child runs or the shell would block.
    ASSERT_TRUE(child.Start("/bin/sh", nullptr, String::FromCString("-c \"i=0; while [ $i -lt 20000 ]; do echo line-$i; i=$((i+1)); done\"")));
    ASSERT_TRUE(child.WaitForExit(-1));
    std::string out = child.Out();
    EXPECT_EQ(out.substr(0, 7), "line-0\n");
    EXPECT_NE(out.find("line-19999\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20000);
}

TEST(ChildProcessTest, InputWaitAndKill) {
    Recorder child;
    ASSERT_TRUE(child.Start("/bin/cat", "", String()));
    // A length of ~0ull means up to the terminator. With the two bytes taken from "defgh" the
    // child receives "abcde".
    EXPECT_TRUE(child.WriteInput("abc", ~0ull));
    EXPECT_TRUE(child.WriteInput("defgh", 2));
    EXPECT_FALSE(child.WriteInput(nullptr, 1));
    EXPECT_FALSE(child.WaitForExit(0)) << "a running child: one poll, then false";
    EXPECT_FALSE(child.WaitForExit(30));
    // cat echoes in its own time, so poll for up to about five seconds.
    for (int i = 0; i < 500 && child.Out().size() < 5; ++i)
        Thread::Sleep(10);
    EXPECT_EQ(child.Out(), "abcde");
    child.Kill();
    EXPECT_FALSE(child.IsRunning());
    EXPECT_EQ(child.exited, 1);
    EXPECT_EQ(child.GetExitCode(), -1);
    child.Kill();
    EXPECT_EQ(child.exited, 1) << "a second kill does nothing";
    EXPECT_TRUE(child.WaitForExit(-1)) << "no child: true at once";
    EXPECT_FALSE(child.WriteInput("x", 1)) << "no child";
}

TEST(ChildProcessTest, WritingToAnEndedChildFails) {
    Recorder child;
    // The shell closes its standard input but lives on in sleep, so the write fails because of the
    // closed pipe and not because the child has exited.
    ASSERT_TRUE(child.Start("/bin/sh", "", String::FromCString("-c \"exec 0<&-; sleep 5\"")));
    // The child closed its input: writing fails instead of ending this process.
    bool failed = false;
    // Early writes may succeed because the shell has not yet closed its input.
    for (int i = 0; i < 300 && !failed; ++i) {
        failed = !child.WriteInput("data", 4);
        if (!failed)
            Thread::Sleep(10);
    }
    EXPECT_TRUE(failed);
    child.Kill();

    // Start again on the same object: the previous child is killed first.
    ASSERT_TRUE(child.Start("/bin/sleep", "", String::FromCString("5")));
    ASSERT_TRUE(child.Start("/bin/echo", "", String::FromCString("again")));
    // One exit comes from the explicit Kill, the other from the sleep child that the second Start
    // replaced.
    EXPECT_EQ(child.exited, 2);
    ASSERT_TRUE(child.WaitForExit(5000));
    // Recorder never clears its strings; this holds because the earlier children printed nothing.
    EXPECT_EQ(child.Out(), "again\n");
}

}  // namespace
