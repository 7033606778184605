// The Windows bodies of File, FileSystem, DirectoryListing and DirectoryWatcher, run under
// wine in a temporary folder of their own.
#include <gtest/gtest.h>

#include <windows.h>

#undef DeleteFile
#undef MoveFile
#undef GetTempPath

#include "Core/Event.h"
#include "Core/Thread.h"
#include "IO/DirectoryListing.h"
#include "IO/DirectoryWatcher.h"
#include "IO/File.h"
#include "IO/FileSystem.h"
#include "tests/Render/LogCapture.h"

namespace {

// A fresh folder under the system's temporary folder, removed with its files afterwards.
class WindowsFolder : public ::testing::Test {
protected:
    // Builds m_dir from the temporary path, the process id and the tick count. The id keeps
    // programs running at once apart, the ticks keep apart later runs that get the same id.
    void SetUp() override {
        wchar_t base[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, base);
        ASSERT_GT(n, 0u);
        char name[64];
        snprintf(name, sizeof(name), "tessaro-%lu-%lu", (unsigned long)GetCurrentProcessId(), (unsigned long)GetTickCount());
        char utf8[1024];
        // The length -1 converts up to and including the terminator, which FromCString below needs
        // to find the end.
        WideCharToMultiByte(CP_UTF8, 0, base, -1, utf8, sizeof(utf8), nullptr, nullptr);
        m_dir = String::FromCString(utf8);
        // At joins names with "/", and the watcher test compares the reported folder with m_dir as
        // text, so the path keeps one kind of slash.
        m_dir.Replace(String("\\"), String("/"));
        if (!m_dir.EndsWithCString("/"))
            m_dir += "/";
        m_dir += name;
        ASSERT_TRUE(FileSystem::CreateDir(m_dir)) << m_dir.CStr();
    }
    // Collects the names first and deletes only after the listing is closed, so the folder does
    // not change while it is being read and no search handle is open on it when RemoveDir runs.
    // Results are not checked: a test may have left nothing to delete.
    void TearDown() override {
        DirectoryListing list;
        Array<String> names;
        if (list.Open(m_dir, 0)) {
            DirectoryEntry e;
            while (list.Next(e))
                names.PushBack(e.name);
        }
        list.Close();
        for (const String& n : names)
            FileSystem::DeleteFile(At(n.CStr()));
        FileSystem::RemoveDir(m_dir);
    }
    String At(const char* name) const { return m_dir + "/" + name; }

    // A short write counts as a failure, even when Write itself returns true. The terminator is
    // not written, so "old" puts 3 bytes in the file.
    static bool WriteAll(File& f, const char* text) {
        u32 done = 0;
        return f.Write(text, u32(strlen(text)), &done) && done == strlen(text);
    }
    // Gives "<missing>" for a file that cannot be opened, which keeps that case apart from an
    // empty file. It reads at most 256 bytes in one call, so contents compared through it must
    // stay shorter.
    static String ReadAll(const String& path) {
        File f;
        if (!f.Open(path, File::kModeRead, File::kDefaultShare))
            return String("<missing>");
        char buffer[256];
        u32 done = 0;
        f.Read(buffer, sizeof(buffer), &done);
        return String::FromChars(buffer, i32(done));
    }
    // Counts files and subfolders alike, without "." and "..". A folder that cannot be opened also
    // gives 0.
    i32 CountEntries() {
        DirectoryListing list;
        i32 n = 0;
        if (list.Open(m_dir, 0)) {
            DirectoryEntry e;
            while (list.Next(e))
                ++n;
        }
        return n;
    }

    // Full path of the test's folder, with forward slashes and none at the end.
    String m_dir;
};

// Create directs the writes to a temporary beside the target, and Close puts that temporary in the
// target's place. The first save makes the target, the second replaces it, and the checks between
// Write and Close see both files side by side.
TEST_F(WindowsFolder, SafeWriteReplacesTheTargetOnlyWhenClosed) {
    String target = At("doc.tess");
    {
        File f;
        ASSERT_TRUE(f.Create(target));
        ASSERT_TRUE(WriteAll(f, "old"));
        ASSERT_TRUE(f.Close());
    }
    EXPECT_STREQ(ReadAll(target).CStr(), "old");
    File f;
    ASSERT_TRUE(f.Create(target));
    ASSERT_TRUE(WriteAll(f, "new contents"));
    EXPECT_STREQ(ReadAll(target).CStr(), "old") << "nothing reaches the target before the close";
    EXPECT_TRUE(FileSystem::Exists(f.GetTempPath()));
    // The temporary is shared as the caller asked (the default: reading, writing, deleting).
    EXPECT_STREQ(ReadAll(f.GetTempPath()).CStr(), "new contents");
    ASSERT_TRUE(f.Close());
    EXPECT_STREQ(ReadAll(target).CStr(), "new contents");
    EXPECT_EQ(CountEntries(), 1) << "no temporary is left";
}

TEST_F(WindowsFolder, SafeWriteOverATargetHeldOpenFailsAndKeepsTheOldFile) {
    String target = At("held.tess");
    {
        File f;
        ASSERT_TRUE(f.Create(target));
        ASSERT_TRUE(WriteAll(f, "whole old file"));
        ASSERT_TRUE(f.Close());
    }
    // Another program holds the document open without delete sharing: it cannot be replaced.
    File holder;
    // The holder stays open across f.Close() below, since the replace happens there: Create and
    // Write still succeed, and the refusal shows only as a false Close.
    ASSERT_TRUE(holder.Open(target, File::kModeRead, 1));
    File f;
    ASSERT_TRUE(f.Create(target));
    ASSERT_TRUE(WriteAll(f, "new"));
    EXPECT_FALSE(f.Close());
    holder.Close();
    EXPECT_STREQ(ReadAll(target).CStr(), "whole old file");
    EXPECT_EQ(CountEntries(), 1) << "the temporary was deleted";
}

// Temporaries are numbered per target. With _0 left on disk, held gets _1 and f gets _2. Closing f
// then removes _0, which no one has open, but leaves _1, which held is still writing.
TEST_F(WindowsFolder, SafeWriteStepsPastLeftoversAndRemovesTheAbandonedOnes) {
    String target = At("doc.tess");
    // The last two names only resemble a leftover of doc.tess: one belongs to another target, the
    // other ends in no number. Both must survive the cleanup.
    for (const char* name : {"doc.tess_#temp_0", "other.tess_#temp_0", "doc.tess_#temp_x"}) {
        File leftover;
        ASSERT_TRUE(leftover.Open(At(name), File::kModeWrite | File::kModeCreate, File::kDefaultShare));
        ASSERT_TRUE(WriteAll(leftover, "crash leftover"));
        ASSERT_TRUE(leftover.Close());
    }
    File held;  // a save still writing holds its temporary
    ASSERT_TRUE(held.Create(target));
    EXPECT_TRUE(held.GetTempPath().EndsWithCString("_#temp_1"));
    File f;
    ASSERT_TRUE(f.Create(target));
    EXPECT_TRUE(f.GetTempPath().EndsWithCString("_#temp_2"));
    ASSERT_TRUE(WriteAll(f, "saved"));
    // Has to be read before the close, because the close deletes this leftover.
    EXPECT_STREQ(ReadAll(target + "_#temp_0").CStr(), "crash leftover") << "never overwritten";
    ASSERT_TRUE(f.Close());
    EXPECT_STREQ(ReadAll(target).CStr(), "saved");
    EXPECT_FALSE(FileSystem::Exists(target + "_#temp_0")) << "the abandoned temporary outlived the save";
    EXPECT_TRUE(FileSystem::Exists(target + "_#temp_1")) << "a held temporary was taken";
    EXPECT_STREQ(ReadAll(At("other.tess_#temp_0")).CStr(), "crash leftover");
    EXPECT_STREQ(ReadAll(At("doc.tess_#temp_x")).CStr(), "crash leftover");
    ASSERT_TRUE(held.Discard());
    // Discard took _1 away, so doc.tess and the two look-alikes remain.
    EXPECT_EQ(CountEntries(), 3);
}

// With the ANSI bit the path's bytes are read in the system's code page, also for the
// safe write's temporary and replace; without it the same bytes are not UTF-8.
TEST_F(WindowsFolder, AnsiPathsAreReadInTheSystemCodePage) {
    char letter[8];
    BOOL lossy = FALSE;
    // Without WC_NO_BEST_FIT_CHARS a code page lacking the letter could quietly offer a plain "e",
    // and the test would go on with an ASCII name that proves nothing. The lossy flag catches a
    // default character in the same way.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u00e9", 1, letter, sizeof(letter), nullptr, &lossy);
    ASSERT_TRUE(n == 1 && !lossy) << "the code page " << GetACP() << " has no single byte for the letter";
    String ansi = m_dir + "/" + String::FromChars(letter, 1) + ".txt";
    // The same letter as two UTF-8 bytes. ansi and utf8 name one file only if the ANSI path is
    // converted, so reading through utf8 checks the conversion.
    String utf8 = At("\xc3\xa9.txt");
    File f;
    ASSERT_TRUE(f.Open(ansi, File::kModeWrite | File::kModeCreate | File::kModeAnsiPath, File::kDefaultShare));
    ASSERT_TRUE(WriteAll(f, "first"));
    ASSERT_TRUE(f.Close());
    EXPECT_STREQ(ReadAll(utf8).CStr(), "first");
    ASSERT_TRUE(f.Create(ansi));  // no bit: the lone byte is no UTF-8 letter
    ASSERT_TRUE(f.Discard());
    EXPECT_STREQ(ReadAll(utf8).CStr(), "first");
    // The calls to Create here pass a path alone, so a safe write with the ANSI bit spells out its
    // modes through Open.
    ASSERT_TRUE(f.Open(ansi, File::kModeWrite | File::kModeCreate | File::kModeTruncate | File::kModeSafeWrite |
                                 File::kModeAnsiPath,
                       File::kDefaultShare));
    ASSERT_TRUE(WriteAll(f, "second"));
    ASSERT_TRUE(f.Close());
    EXPECT_STREQ(ReadAll(utf8).CStr(), "second");
    EXPECT_EQ(CountEntries(), 1) << "a temporary or a wrongly named file is left";
    File r;
    EXPECT_FALSE(r.Open(ansi, File::kModeRead, File::kDefaultShare));
    EXPECT_TRUE(r.Open(ansi, File::kModeRead | File::kModeAnsiPath, File::kDefaultShare));
}

// Discard ends a safe write without the replace: the temporary goes, and a target that did not
// exist before is not made.
TEST_F(WindowsFolder, DiscardedSafeWriteLeavesNothing) {
    File f;
    ASSERT_TRUE(f.Create(At("gone.tess")));
    ASSERT_TRUE(WriteAll(f, "x"));
    EXPECT_TRUE(f.Discard());
    EXPECT_FALSE(FileSystem::Exists(At("gone.tess")));
    EXPECT_EQ(CountEntries(), 0);
}

TEST_F(WindowsFolder, OpenModesFollowTheirDispositions) {
    String path = At("modes.bin");
    File f;
    EXPECT_FALSE(f.Open(path, File::kModeRead, File::kDefaultShare)) << "missing";
    // The error text has the POSIX wording, also on Windows.
    EXPECT_STREQ(f.GetOpenError(), "No such file or directory");
    ASSERT_TRUE(f.Open(path, File::kModeWrite | File::kModeCreate, File::kDefaultShare));
    ASSERT_TRUE(WriteAll(f, "0123456789"));
    EXPECT_EQ(f.Tell(), 10);
    // Truncate cuts at the current position, so moving from 10 back to 4 leaves "0123" of the ten
    // digits.
    EXPECT_TRUE(f.Seek(4, Stream::kSeekSet));
    EXPECT_TRUE(f.Truncate());
    ASSERT_TRUE(f.Close());
    EXPECT_FALSE(f.Open(path, File::kModeWrite | File::kModeCreate, File::kDefaultShare)) << "create alone: exists";
    EXPECT_STREQ(ReadAll(path).CStr(), "0123");
    ASSERT_TRUE(f.Open(path, File::kModeRead, File::kDefaultShare));
    EXPECT_TRUE(f.Flush()) << "read-only: nothing to flush";
    // The position is 0 after opening, so a real cut would empty the file; the read below still
    // finds "0123".
    EXPECT_TRUE(f.Truncate()) << "read-only: untouched";
    f.Close();
    EXPECT_STREQ(ReadAll(path).CStr(), "0123");
    EXPECT_FALSE(f.Open(m_dir, File::kModeRead, File::kDefaultShare)) << "a directory";
    EXPECT_STREQ(f.GetOpenError(), "Is a directory");
    // Windows itself would open NUL by this name in any folder, so the refusal has to come from
    // Open.
    EXPECT_FALSE(f.Open(String("NUL"), File::kModeRead, File::kDefaultShare)) << "a device";
    EXPECT_TRUE(FileSystem::IsReadableFile(path));
    EXPECT_FALSE(FileSystem::IsReadableFile(m_dir));
}

TEST_F(WindowsFolder, ModifiedTimeRoundTripsWhileAWriterHoldsTheFile) {
    String path = At("time.txt");
    File f;
    ASSERT_TRUE(f.Open(path, File::kModeWrite | File::kModeCreate, 0));  // no sharing at all
    ASSERT_TRUE(WriteAll(f, "x"));
    i64 seconds = 0;
    EXPECT_TRUE(File::GetModifiedTime(path, &seconds)) << "read from the directory, not through a handle";
    // seconds starts at 0, so a call that reports success without storing a time fails here.
    EXPECT_GT(seconds, 1700000000);
    f.Close();
    ASSERT_TRUE(File::SetModifiedTime(path, 1600000000));
    ASSERT_TRUE(File::GetModifiedTime(path, &seconds));
    EXPECT_EQ(seconds, 1600000000);
    EXPECT_FALSE(File::GetModifiedTime(At("missing"), &seconds));
}

TEST_F(WindowsFolder, ListingSkipsDotAndShowsParentOnlyWhenAsked) {
    ASSERT_TRUE(FileSystem::CreateDir(At("sub")));
    File f;
    ASSERT_TRUE(f.Create(At("a.txt")));
    ASSERT_TRUE(WriteAll(f, "12345"));
    ASSERT_TRUE(f.Close());
    // The cast gives both list elements the type u8, which the braced list needs to deduce one.
    for (u8 flags : {u8(0), DirectoryListing::kParent}) {
        DirectoryListing list;
        ASSERT_TRUE(list.Open(m_dir, flags));
        DirectoryEntry e;
        bool sawDot = false, sawParent = false, sawSub = false, sawFile = false;
        while (list.Next(e)) {
            sawDot |= e.name == ".";
            sawParent |= e.name == "..";
            if (e.name == "sub")
                sawSub = e.isDirectory == 1;
            if (e.name == "a.txt") {
                sawFile = e.isDirectory == 0 && e.size == 5 && e.modifiedTime > 1700000000;
            }
        }
        EXPECT_FALSE(sawDot);
        // Checked both ways: ".." must be absent with flags 0 and present with kParent.
        EXPECT_EQ(sawParent, flags == DirectoryListing::kParent);
        EXPECT_TRUE(sawSub);
        EXPECT_TRUE(sawFile);
    }
    // TearDown calls DeleteFile on what it finds, so a test that makes a subfolder removes it
    // itself; otherwise the outer folder would not be empty.
    EXPECT_TRUE(FileSystem::RemoveDir(At("sub")));
}

TEST_F(WindowsFolder, ReadOnlyAndModesMapToAttributes) {
    File f;
    ASSERT_TRUE(f.Create(At("ro.txt")));
    ASSERT_TRUE(f.Close());
    EXPECT_FALSE(FileSystem::IsReadOnly(At("ro.txt")));
    EXPECT_TRUE(FileSystem::SetReadOnly(At("ro.txt"), true));
    EXPECT_TRUE(FileSystem::IsReadOnly(At("ro.txt")));
    // 0200 is the owner's write bit in octal. The value for a missing file has that bit set, so a
    // failed lookup cannot pass this check.
    EXPECT_EQ(FileSystem::GetMode(At("ro.txt")) & 0200, 0u);
    // Windows refuses to delete a read-only file, so TearDown needs the attribute cleared.
    EXPECT_TRUE(FileSystem::SetReadOnly(At("ro.txt"), false));
    EXPECT_EQ(FileSystem::GetMode(At("missing")), 0xFFFFFFFFu);
}

// Start-up logs a missing executable path; Core starts the log after the file system, so
// the message waits for it.
TEST(FileSystemWindows, MissingExecutablePathIsLogged) {
    {
        LogCapture log;
        FileSystem::InitFrom(nullptr);
        EXPECT_EQ(log.Count("Failed to get application path!"), 1);
        EXPECT_TRUE(FileSystem::GetDataDir().IsEmpty());
        // InitFrom's message is already in the capture, so this call must add nothing.
        FileSystem::LogStartProblems();
        EXPECT_EQ(log.Count("Failed to get application path!"), 1) << "logged once";
    }
    // InitFrom left the shared data folder empty. Init sets it again for the tests that follow,
    // such as the next one, which expects it filled.
    FileSystem::Init();
    EXPECT_TRUE(FileSystem::GetDataDir().GetString().EndsWithCString("/"));
}

TEST(FileSystemWindows, DrivesPlacesAndTheCurrentFolder) {
    Array<FileSystemPlace> roots = FileSystem::GetRoots();
    bool sawC = false;
    for (const FileSystemPlace& r : roots) {
        // A root is a letter, a colon and a slash, as in "C:/": three bytes, with the colon at
        // index 1.
        EXPECT_EQ(r.path.Length(), 3) << r.path.CStr();
        EXPECT_EQ(r.path.ByteAt(1), ':');
        sawC |= r.path == "C:/" && r.name.StartsWithCString("C:");
    }
    EXPECT_TRUE(sawC);
    for (const FileSystemPlace& p : FileSystem::GetPlaces()) {
        EXPECT_FALSE(p.path.IsEmpty()) << p.name.CStr();
        EXPECT_TRUE(FileSystem::Exists(p.path)) << p.path.CStr();
    }
    Path cwd = FileSystem::GetCurrentDir();
    EXPECT_FALSE(cwd.IsEmpty());
    // Find gives a negative index when the text does not occur.
    EXPECT_LT(cwd.GetString().Find(String("\\"), 0), 0) << "forward slashes only";
    // Sets the folder that is already current, so the call is tried without moving later tests
    // elsewhere.
    EXPECT_TRUE(FileSystem::SetCurrentDir(cwd.GetString()));
    EXPECT_FALSE(FileSystem::GetDataDir().IsEmpty());
}

TEST_F(WindowsFolder, WatcherFiresOnANewFileAndStopsCleanly) {
    DirectoryWatcher w;
    Event changed;
    changed.Init(true);
    String seen;
    // seen is written before the signal and read after the wait, which orders the two accesses
    // when the callback runs on another thread.
    w.onChange = [&](const String& dir) {
        seen = dir;
        changed.Signal();
    };
    EXPECT_TRUE(w.AddDirectory(m_dir));
    EXPECT_TRUE(w.Start());
    EXPECT_TRUE(w.IsRunning());
    EXPECT_TRUE(w.AddDirectory(m_dir)) << "already watched: nothing changes";
    EXPECT_TRUE(w.IsRunning());
    File f;
    ASSERT_TRUE(f.Open(At("new.txt"), File::kModeWrite | File::kModeCreate, File::kDefaultShare));
    f.Close();
    // The wait is bounded, so a lost notification fails the test instead of hanging it.
    EXPECT_TRUE(changed.Wait(5000));
    EXPECT_TRUE(seen == m_dir);
    // Stop comes before Destroy: a callback arriving later would signal an event that no longer
    // exists.
    EXPECT_TRUE(w.Stop());
    EXPECT_FALSE(w.IsRunning());
    changed.Destroy();
}

// AddDirectory enforces the limit of 63 but accepts folders that do not exist; those make Start
// fail, and the watcher is then not running. Clear empties the list, after which the same object
// can take a real folder and start.
TEST_F(WindowsFolder, WatcherRefusesTooManyFoldersAndUnwatchableOnes) {
    DirectoryWatcher w;
    char name[32];
    for (int i = 0; i < 63; ++i) {
        // The names must differ, as a folder already in the list is accepted without adding to it.
        snprintf(name, sizeof(name), "/virtual-%d", i);
        ASSERT_TRUE(w.AddDirectory(m_dir + name));
    }
    EXPECT_FALSE(w.AddDirectory(m_dir + "/one-too-many"));
    EXPECT_EQ(w.GetDirectories().Count(), 63);
    EXPECT_FALSE(w.Start()) << "those folders do not exist";
    EXPECT_FALSE(w.IsRunning());
    w.Clear();
    EXPECT_TRUE(w.AddDirectory(m_dir));
    // The watcher is left running and is destroyed at the end of this body, before TearDown
    // removes the folder.
    EXPECT_TRUE(w.Start());
}

}  // namespace
