/*
 * Checks DirectoryWatcher as a set of paths that can be edited whether or not anything is running.
 * AddDirectory, RemoveDirectory and Clear change the set, GetDirectories exposes it, and Start,
 * Stop and IsRunning report the running state separately. The tests compare return values with the
 * stored entries, so a call that answers correctly but changes the set wrongly still fails.
 */
#include "IO/DirectoryWatcher.h"

#include <gtest/gtest.h>

#include "IO/FileSystem.h"
#include "tests/IO/TestStreams.h"
#include "tests/TestFiles.h"

namespace {

bool Watches(const DirectoryWatcher& w, const char* path) { return w.GetDirectories().Find(String(path)) >= 0; }

TEST(DirectoryWatcherTest, KeepsOneEntryPerPathAndRemovesOnlyWatchedOnes) {
    DirectoryWatcher w;
    EXPECT_FALSE(w.IsRunning());
    EXPECT_FALSE(w.onChange.IsSet());
    EXPECT_EQ(w.GetDirectories().Count(), 0);

    EXPECT_TRUE(w.AddDirectory(String("/tmp/a")));
    // True means the path is in the set, not that it was new: three adds succeed here but leave
    // two entries.
    EXPECT_TRUE(w.AddDirectory(String("/tmp/a")));
    EXPECT_TRUE(w.AddDirectory(String("/tmp/b")));
    EXPECT_EQ(w.GetDirectories().Count(), 2);

    EXPECT_FALSE(w.RemoveDirectory(String("/tmp/c")));
    EXPECT_EQ(w.GetDirectories().Count(), 2);
    EXPECT_TRUE(Watches(w, "/tmp/a"));
    EXPECT_TRUE(Watches(w, "/tmp/b"));

    EXPECT_TRUE(w.RemoveDirectory(String("/tmp/a")));
    EXPECT_FALSE(w.RemoveDirectory(String("/tmp/a")));
    EXPECT_EQ(w.GetDirectories().Count(), 1);
    EXPECT_TRUE(Watches(w, "/tmp/b"));
    EXPECT_FALSE(w.IsRunning());
}

// Nothing watches in this build: Start reports a stopped watcher and changes in a watched
// folder never reach the callback.
TEST(DirectoryWatcherTest, StartsNothingAndNeverCalls) {
    TempDir dir;
    DirectoryWatcher w;
    int calls = 0;
    w.onChange = [&calls](const String&) { ++calls; };
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(w.AddDirectory(String((dir / std::to_string(i)).c_str())));
    // The numbered paths are not created by this test, so adding must not depend on them. The
    // parent is added too because the changes below happen directly inside it.
    ASSERT_TRUE(w.AddDirectory(String(dir.path.c_str())));

    EXPECT_FALSE(w.Start());
    EXPECT_FALSE(w.IsRunning());
    TestFiles::WriteText(dir / "new.txt", "x");
    ASSERT_TRUE(FileSystem::CreateDir(String((dir / "sub").c_str())));
    ASSERT_TRUE(FileSystem::DeleteFile(String((dir / "new.txt").c_str())));
    // Stop succeeds even though Start returned false.
    EXPECT_TRUE(w.Stop());
    EXPECT_EQ(calls, 0);
}

TEST(DirectoryWatcherTest, ClearKeepsStorageAndAcceptsNewDirectories) {
    DirectoryWatcher w;
    for (int i = 0; i < 40; ++i)
        w.AddDirectory(String(("/d/" + std::to_string(i)).c_str()));
    i32 capacity = w.GetDirectories().Entries().Capacity();
    ASSERT_GE(capacity, 40);

    w.Clear();
    EXPECT_EQ(w.GetDirectories().Count(), 0);
    // Clear drops the buckets but keeps the entry array's memory, so the lookup below has to cope
    // with zero buckets.
    EXPECT_EQ(w.GetDirectories().BucketCount(), 0);
    EXPECT_EQ(w.GetDirectories().Entries().Capacity(), capacity);
    EXPECT_FALSE(Watches(w, "/d/3"));

    // The file list's sequence on a change of folder.
    w.Stop();
    w.Clear();
    EXPECT_TRUE(w.AddDirectory(String("/d/new")));
    EXPECT_TRUE(w.AddDirectory(String("/d/new")));
    EXPECT_FALSE(w.Start());
    EXPECT_EQ(w.GetDirectories().Count(), 1);
    EXPECT_TRUE(Watches(w, "/d/new"));
    EXPECT_FALSE(Watches(w, "/d/3"));
}

}  // namespace
