#include "IO/FileWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "IO/File.h"

namespace {

// The watcher's whole cycle on one file, its jobs waited for after every step.
TEST(FileWatcher, ReportsAChangedOrMissingFileOnlyWhileCheckingIsOn) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tessaro-filewatcher-" +
                                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "doc.txt").string();
    auto write = [&](const char* text, i64 secondsAgo) {
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_TRUE(File::SetModifiedTime(String(path.c_str()), i64(std::time(nullptr)) - secondsAgo));
    };
    FileWatcher watch;
    auto tick = [&](f32 dt) {
        watch.Tick(dt);
        watch.WaitForJobs();
        return watch.TakeReport();
    };

    EXPECT_FALSE(watch.Start(1.0f));  // no path
    EXPECT_EQ(watch.GetInterval(), 0.0f);
    watch.SetPath(String(path.c_str()));
    EXPECT_TRUE(watch.Start(1.0f));  // no file yet: the start job stops the checks
    watch.WaitForJobs();
    EXPECT_EQ(watch.GetInterval(), 0.0f);
    EXPECT_EQ(tick(5.0f), FileWatcher::kNone);

    write("one", 100);
    ASSERT_TRUE(watch.Start(1.0f));
    watch.WaitForJobs();
    EXPECT_EQ(watch.GetInterval(), 1.0f);
    EXPECT_EQ(tick(1.0f), FileWatcher::kNone);  // the same time
    write("two", 0);
    EXPECT_EQ(tick(0.5f), FileWatcher::kNone);  // the interval has not passed
    EXPECT_EQ(tick(0.5f), FileWatcher::kModified);
    EXPECT_EQ(watch.TakeReport(), FileWatcher::kNone);  // taken once

    watch.SetEnabled(false);
    EXPECT_EQ(tick(3.0f), FileWatcher::kNone);
    watch.SetEnabled(true);
    EXPECT_EQ(tick(1.0f), FileWatcher::kModified);

    std::filesystem::remove(path);
    EXPECT_EQ(tick(1.0f), FileWatcher::kMissing);

    // A new path forgets a report not taken yet.
    watch.Check();
    watch.WaitForJobs();
    watch.SetPath(String());
    EXPECT_EQ(watch.TakeReport(), FileWatcher::kNone);

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
