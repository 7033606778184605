#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "Core/Log.h"
#include "tests/Application/X11TestSupport.h"

using namespace x11test;

namespace {

std::string MakeText(size_t size) {
    std::string text;
    text.reserve(size);
    unsigned seed = 12345;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        unsigned r = (seed >> 16) % 64;
        if (r == 0)
            text += "\n";
        else if (r == 1)
            text += "\xc3\xa9";  // a two-byte character
        else
            text += char('a' + r % 26);
    }
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class X11ClipboardTest : public testing::Test {
protected:
    void SetUp() override {
        RequireDisplay();
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_log.clear();
        }
        m_callback = &TakeLine;
        Log::Get()->AddCallback(m_callback);
    }
    void TearDown() override { Log::Get()->RemoveCallback(m_callback); }
    int Count(const std::string& needle) {
        std::lock_guard<std::mutex> lock(g_logMutex);
        int n = 0;
        for (const std::string& line : g_log)
            n += line.find(needle) != std::string::npos;
        return n;
    }
    LogCallback m_callback;
};

// The tests' clipboard owner (tests/Application/tools/IncrOwner.cpp) as another client:
// started with its arguments, it owns the clipboard once the constructor returns; Finish
// waits until it has lost the ownership and returns the bytes it sent.
class Owner {
public:
    explicit Owner(const std::string& arguments) {
        m_pipe = popen(("timeout 60 " TESSARO_INCR_OWNER " " + arguments).c_str(), "r");
        char line[64] = {};
        m_ready = m_pipe && fgets(line, sizeof(line), m_pipe) && std::string(line) == "ready\n";
    }
    ~Owner() { Finish(); }
    bool IsReady() const { return m_ready; }
    long long Finish() {
        if (!m_pipe)
            return m_sent;
        char line[128] = {};
        if (fgets(line, sizeof(line), m_pipe))
            sscanf(line, "sent %lld", &m_sent);
        pclose(m_pipe);
        m_pipe = nullptr;
        return m_sent;
    }

private:
    FILE* m_pipe = nullptr;
    bool m_ready = false;
    long long m_sent = -1;
};

TEST_F(X11ClipboardTest, CopiesOfAnySizeAreReadBackByAnotherClient) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 100, 0, "copy"));
    // Small, exactly one request, and several megabytes (served in increments).
    const std::vector<size_t> sizes = {12, 262000, 5 * 1024 * 1024 + 17};
    std::vector<std::string> texts;
    for (size_t size : sizes)
        texts.push_back(MakeText(size));
    std::vector<std::string> readBack(texts.size());
    std::string targets;
    std::string out = testing::TempDir() + "clipboard-" + std::to_string(getpid());
    app.RunScript([&] {
        for (size_t i = 0; i < texts.size(); ++i) {
            String text = String::FromChars(texts[i].data(), i32(texts[i].size()));
            app.PostToMainThread([&app, text] { app.SetClipboardText(text); });
            app.Sync();
            int status = 0;
            Shell("timeout 30 xclip -o -selection clipboard > '" + out + "'", &status);
            EXPECT_EQ(status, 0) << sizes[i];
            readBack[i] = ReadFile(out);
        }
        targets = Shell("timeout 10 xclip -o -selection clipboard -t TARGETS");
    });
    unlink(out.c_str());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(readBack[i].size(), texts[i].size()) << sizes[i];
        EXPECT_TRUE(readBack[i] == texts[i]) << sizes[i];
    }
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_NE(targets.find("TARGETS"), std::string::npos) << targets;
    EXPECT_EQ(app.quits.load(), 1);
}

TEST_F(X11ClipboardTest, TextOfferedByAnotherClientArrivesAsPasteText) {
    RecordingApp app;
    ASSERT_TRUE(app.InitWithSize(200, 100, 0, "paste"));
    const std::string small = "pasted \xe2\x82\xac text";
    const std::string large = MakeText(3 * 1024 * 1024);
    std::string file = testing::TempDir() + "paste-" + std::to_string(getpid());
    bool gotSmall = false;
    bool gotLarge = false;
    app.RunScript([&] {
        // Our own copy first, so that the other client's copy takes the ownership from us.
        app.PostToMainThread([&app] { app.SetClipboardText(String("ours")); });
        app.Sync();
        EXPECT_EQ(std::string(app.GetClipboardText().CStr()), "ours");
        {
            std::ofstream f(file, std::ios::binary);
            f << small;
        }
        Shell("xclip -i -selection clipboard '" + file + "' > /dev/null 2>&1");
        gotSmall = WaitFor([&] { return std::string(app.GetClipboardText().CStr()) == small; });
        // Take it back, then offer one too large for a single request.
        app.PostToMainThread([&app] { app.SetClipboardText(String("ours again")); });
        app.Sync();
        {
            std::ofstream f(file, std::ios::binary);
            f << large;
        }
        Shell("xclip -i -selection clipboard '" + file + "' > /dev/null 2>&1");
        gotLarge = WaitFor(
            [&] {
                String t = app.GetClipboardText();
                return size_t(t.Length()) == large.size() && std::string(t.CStr(), size_t(t.Length())) == large;
            },
            20000);
        // Taking the clipboard back ends the other client, which would serve on otherwise.
        app.PostToMainThread([&app] { app.SetClipboardText(String("ours at the end")); });
        app.Sync();
    });
    unlink(file.c_str());
    EXPECT_TRUE(gotSmall);
    EXPECT_TRUE(gotLarge);
}

// Another program's text past the limit is dropped as it arrives, whatever the owner says
// of its size, with one log line, not repeated when the same owner's text is asked for
// again (at a focus gain); the owner is never asked for more. Text up to the limit arrives
// whole.
TEST_F(X11ClipboardTest, TextOfAnotherProgramPastTheLimitIsDroppedOnceAndReadNoFurther) {
    RecordingApp app;
    const long long limit = 1 << 20;
    const long long chunk = 64 << 10;
    app.SetClipboardLimit(limit);
    EXPECT_EQ(app.GetClipboardLimit(), limit);
    ASSERT_TRUE(app.InitWithSize(200, 100, 0, "limit"));
    struct Case {
        const char* name;
        std::string arguments;
        long long arrives;  // bytes, -1: dropped
        long long maxSent;  // what the owner may have sent at most, -1: any
    };
    const std::string c = " --chunk " + std::to_string(chunk);
    const Case cases[] = {
        {"claims less than it sends, within the limit", "--total 900000 --claim 4096" + c, 900000, -1},
        {"exactly the limit", "--total 1048576" + c, limit, -1},
        {"claims 3 GiB", "--total 3221225472" + c, -1, 2 * chunk},  // asked twice: one chunk a time
        {"claims 4 KiB and sends 3 GiB", "--claim 4096 --total 3221225472" + c, -1, limit + 2 * chunk},
        {"one property of 2 MiB", "--plain --total 2097152", -1, -1},
    };
    const char* dropped = "Clipboard text of another program dropped: longer than 1048576 bytes";
    app.RunScript([&] {
        for (const Case& k : cases) {
            app.PostToMainThread([&app] { app.SetClipboardText(String("ours")); });
            app.Sync();
            int before = Count(dropped);
            Owner owner(k.arguments);
            ASSERT_TRUE(owner.IsReady()) << k.name;
            if (k.arrives >= 0) {
                EXPECT_TRUE(WaitFor([&] { return app.GetClipboardText().Length() == k.arrives; }, 20000)) << k.name;
                String text;
                EXPECT_TRUE(app.GetClipboardText(&text)) << k.name << ": taken as too large";
            } else {
                EXPECT_TRUE(WaitFor([&] { return Count(dropped) > before; }, 20000)) << k.name;
                // Whatever the owner still offers is not read: no second line, no text. The
                // window's first focus gain asks the same owner again.
                if (!app.focused.load())
                    app.Focus();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                app.Sync();
                String text("stale");
                EXPECT_FALSE(app.GetClipboardText(&text)) << k.name << ": not told as too large";
                EXPECT_TRUE(text.IsEmpty()) << k.name;
            }
            EXPECT_EQ(Count(dropped), before + (k.arrives >= 0 ? 0 : 1)) << k.name;
            app.PostToMainThread([&app] { app.SetClipboardText(String("ours")); });
            app.Sync();
            String ours;
            EXPECT_TRUE(app.GetClipboardText(&ours)) << k.name << ": a copy of ours is too large";
            EXPECT_EQ(std::string(ours.CStr()), "ours") << k.name;
            long long sent = owner.Finish();
            EXPECT_GE(sent, 0) << k.name << ": the owner did not finish";
            if (k.maxSent >= 0) {
                EXPECT_LE(sent, k.maxSent) << k.name;
            }
        }
    });
}

}  // namespace
