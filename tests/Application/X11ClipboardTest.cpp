#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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
    void SetUp() override { RequireDisplay(); }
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
    });
    unlink(file.c_str());
    EXPECT_TRUE(gotSmall);
    EXPECT_TRUE(gotLarge);
}

}  // namespace
