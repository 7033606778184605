/*
 * Exercises the FileSystem calls and DirectoryListing against real files, links and pipes made in
 * a temporary folder. Most tests build a small tree with plain POSIX calls, then compare what the
 * wrappers report with what was built. The working directory and the program directories are
 * shared by the whole process, so tests that move the former hold a CwdGuard, and the program
 * directory tests call Init or InitFrom before reading the latter. Listings mostly go through
 * List, which turns one pass of Open and Next into a map keyed by name.
 */
#include "IO/FileSystem.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "IO/DirectoryListing.h"
#include "tests/IO/TestStreams.h"
#include "tests/Render/LogCapture.h"
#include "tests/TestFiles.h"

namespace {

String S(const std::string& s) { return String(s.c_str()); }

using TestFiles::WriteText;

struct Seen {
    bool isDirectory;
    bool isLink;
    i64 size;
};

// A failed Open and an empty folder both give an empty map, so callers check the size or an
// expected name before trusting that something is absent. Keying by name also makes the result
// independent of the order in which entries arrive.
std::map<std::string, Seen> List(const std::string& path, u8 flags) {
    std::map<std::string, Seen> out;
    DirectoryListing listing;
    if (!listing.Open(S(path), flags))
        return out;
    DirectoryEntry e;
    while (listing.Next(e))
        out[e.name.CStr()] = Seen{e.isDirectory != 0, e.isLink != 0, e.size};
    return out;
}

// Restores the working directory at the end of a test.
struct CwdGuard {
    // Declare the guard before the TempDir: locals are destroyed in reverse order, so the old
    // working directory is restored last.
    CwdGuard() { saved = FileSystem::GetCurrentDir(); }
    ~CwdGuard() { FileSystem::SetCurrentDir(saved.GetString()); }
    Path saved;
};

TEST(FileSystemTest, DirectoriesAndFiles) {
    TempDir dir;
    std::string sub = dir / "sub";
    EXPECT_FALSE(FileSystem::Exists(S(sub)));
    ASSERT_TRUE(FileSystem::CreateDir(S(sub)));
    EXPECT_FALSE(FileSystem::CreateDir(S(sub)));
    EXPECT_TRUE(FileSystem::Exists(S(sub)));
    EXPECT_TRUE(FileSystem::DirectoryExists(S(sub)));
    EXPECT_FALSE(FileSystem::IsReadableFile(S(sub)));

    std::string file = dir / "f.txt";
    WriteText(file, "hello");
    EXPECT_TRUE(FileSystem::Exists(S(file)));
    EXPECT_FALSE(FileSystem::DirectoryExists(S(file)));
    EXPECT_TRUE(FileSystem::IsReadableFile(S(file)));
    EXPECT_FALSE(FileSystem::IsReadableFile(S(dir / "missing")));

    std::string other = dir / "g.txt";
    WriteText(other, "replaced");
    // The target already exists, so this move has to replace it. Repeating the move below fails
    // because the source is gone.
    ASSERT_TRUE(FileSystem::MoveFile(S(file), S(other)));
    EXPECT_FALSE(FileSystem::Exists(S(file)));
    EXPECT_TRUE(FileSystem::Exists(S(other)));
    EXPECT_FALSE(FileSystem::MoveFile(S(file), S(other)));

    EXPECT_FALSE(FileSystem::RemoveDir(S(dir.path)));  // not empty
    EXPECT_TRUE(FileSystem::DeleteFile(S(other)));
    EXPECT_FALSE(FileSystem::DeleteFile(S(other)));
    EXPECT_TRUE(FileSystem::RemoveDir(S(sub)));
    EXPECT_FALSE(FileSystem::RemoveDir(S(sub)));
}

// Only a regular file counts as readable; a pipe nobody writes to is refused at once
// rather than waited on.
TEST(FileSystemTest, ReadableFilesAreRegularFiles) {
    TempDir dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string file = dir / "f.txt";
    WriteText(file, "hello");
    ASSERT_EQ(symlink(file.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink(fifo.c_str(), (dir / "link-to-fifo").c_str()), 0);
    // Links are judged by what they point to: the one to the text file is readable, the one to the
    // pipe is not.
    struct Case {
        std::string path;
        bool readable;
    } cases[] = {
        {file, true}, {dir / "link", true}, {fifo, false}, {dir / "link-to-fifo", false},
        {"/dev/zero", false}, {"/dev/null", false}, {dir.path, false},
    };
    for (const Case& c : cases) {
        // Starts as the wrong answer, so the comparison fails if the call never stores a result.
        bool readable = !c.readable;
        EXPECT_TRUE(ReturnsWithoutBlocking([&] { readable = FileSystem::IsReadableFile(S(c.path)); }, fifo)) << c.path;
        EXPECT_EQ(readable, c.readable) << c.path;
    }
}

TEST(FileSystemTest, PermissionBits) {
    TempDir dir;
    std::string file = dir / "f";
    WriteText(file, "x");
    ASSERT_TRUE(FileSystem::SetMode(S(file), 0640));
    // GetMode includes the file type bits, so they are masked off before comparing permissions.
    EXPECT_EQ(FileSystem::GetMode(S(file)) & 07777, 0640u);
    EXPECT_TRUE(S_ISREG(FileSystem::GetMode(S(file))));
    EXPECT_FALSE(FileSystem::IsReadOnly(S(file)));
    ASSERT_TRUE(FileSystem::SetReadOnly(S(file), true));
    EXPECT_EQ(FileSystem::GetMode(S(file)) & 07777, 0440u);
    EXPECT_TRUE(FileSystem::IsReadOnly(S(file)));
    ASSERT_TRUE(FileSystem::SetReadOnly(S(file), false));
    // Clearing read-only gives write permission back to the owner alone: 0640 became 0440, and
    // adding 0200 makes 0640 again, not 0660.
    EXPECT_EQ(FileSystem::GetMode(S(file)) & 07777, 0640u);

    std::string missing = dir / "missing";
    // All bits set is the failure value. IsReadOnly answers false for a missing file as well, so
    // false alone does not prove that the file can be written.
    EXPECT_EQ(FileSystem::GetMode(S(missing)), 0xFFFFFFFFu);
    EXPECT_FALSE(FileSystem::SetMode(S(missing), 0600));
    EXPECT_FALSE(FileSystem::IsReadOnly(S(missing)));
    EXPECT_FALSE(FileSystem::SetReadOnly(S(missing), true));

    ASSERT_TRUE(FileSystem::CreateDir(S(dir / "d")));
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // new directory is expected to have 0775 & ~022 = 0755.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(FileSystem::GetMode(S(dir / "d")) & 0777, 0775u & ~u32(mask));
}

TEST(FileSystemTest, WorkingDirectory) {
    CwdGuard guard;
    TempDir dir;
    char real[PATH_MAX];
    // The temporary path may itself contain links, while the working directory is reported
    // resolved and without the trailing slash passed in below.
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
    ASSERT_TRUE(FileSystem::SetCurrentDir(S(dir.path + "/")));
    EXPECT_STREQ(FileSystem::GetCurrentDir().CStr(), real);
    EXPECT_FALSE(FileSystem::SetCurrentDir(S(dir / "missing")));
    EXPECT_STREQ(FileSystem::GetCurrentDir().CStr(), real);
}

TEST(FileSystemTest, ProgramDirectories) {
    FileSystem::Init();
    char exe[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length. Cutting after
    // the last slash keeps that slash: /a/b/prog gives /a/b/.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    std::string exeDir(exe, size_t(n));
    exeDir = exeDir.substr(0, exeDir.rfind('/') + 1);
    EXPECT_EQ(std::string(FileSystem::GetDataDir().CStr()), exeDir);
    EXPECT_EQ(std::string(FileSystem::GetUserDir().CStr()), exeDir);
    EXPECT_EQ(std::string(FileSystem::GetThirdDir().CStr()), exeDir);
    FileSystem::SetUserDir("/home/u/./x/");
    // SetUserDir normalises its argument, dropping the "." part and the trailing slash, whereas
    // the directories set by Init end in a slash.
    EXPECT_STREQ(FileSystem::GetUserDir().CStr(), "/home/u/x");
    FileSystem::Shutdown();
    EXPECT_TRUE(FileSystem::GetDataDir().IsEmpty());

    Array<FileSystemPlace> roots = FileSystem::GetRoots();
    ASSERT_EQ(roots.Count(), 1);
    EXPECT_EQ(roots[0].name, "/");
    EXPECT_EQ(roots[0].path, "/");
    EXPECT_EQ(FileSystem::GetPlaces().Count(), 0);
}

// On Linux a missing executable path leaves the directories empty and logs nothing.
TEST(FileSystemTest, MissingExecutablePathLeavesTheDirectoriesEmptySilently) {
    LogCapture log;
    FileSystem::InitFrom(nullptr);
    EXPECT_TRUE(FileSystem::GetDataDir().IsEmpty());
    EXPECT_TRUE(FileSystem::GetUserDir().IsEmpty());
    EXPECT_TRUE(FileSystem::GetThirdDir().IsEmpty());
    FileSystem::LogStartProblems();
    EXPECT_EQ(log.Lines().Count(), 0);
    // A later Init fills the directories again, so the earlier failure does not stick.
    FileSystem::Init();
    EXPECT_FALSE(FileSystem::GetDataDir().IsEmpty());
}

TEST(FileSystemTest, ListingFlags) {
    TempDir dir;
    WriteText(dir / "f", "12345");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0700), 0);
    ASSERT_EQ(symlink("f", (dir / "lf").c_str()), 0);
    ASSERT_EQ(symlink("d", (dir / "ld").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

    auto plain = List(dir.path, 0);
    // Five entries exist, but without kLinks the three links are left out, even those whose
    // targets are valid.
    EXPECT_EQ(plain.size(), 2u);
    ASSERT_TRUE(plain.count("f"));
    EXPECT_FALSE(plain["f"].isDirectory);
    EXPECT_EQ(plain["f"].size, 5);
    ASSERT_TRUE(plain.count("d"));
    EXPECT_TRUE(plain["d"].isDirectory);

    auto parent = List(dir.path, DirectoryListing::kParent);
    EXPECT_EQ(parent.size(), 3u);
    EXPECT_TRUE(parent.count(".."));
    EXPECT_FALSE(parent.count("."));

    auto links = List(dir.path, DirectoryListing::kLinks);
    EXPECT_EQ(links.size(), 5u);
    ASSERT_TRUE(links.count("lf"));
    EXPECT_TRUE(links["lf"].isLink);
    EXPECT_FALSE(links["lf"].isDirectory);
    // Size and directory state come from the target: lf reports the 5 bytes of f, not the 1-byte
    // link text. A dangling link is still listed, but not as a directory.
    EXPECT_EQ(links["lf"].size, 5);
    EXPECT_TRUE(links["ld"].isDirectory);
    ASSERT_TRUE(links.count("dangling"));
    EXPECT_FALSE(links["dangling"].isDirectory);

    auto root = List("/", DirectoryListing::kParent | DirectoryListing::kLinks);
    EXPECT_FALSE(root.empty());
    // The root has no parent to go to, so kParent adds nothing there.
    EXPECT_FALSE(root.count(".."));
    EXPECT_FALSE(root.count("."));

    DirectoryListing missing;
    EXPECT_FALSE(missing.Open(S(dir / "missing"), 0));
    EXPECT_FALSE(missing.Close());
    DirectoryEntry e;
    EXPECT_FALSE(missing.Next(e));
}

// A link with a relative target names a place next to the link, whatever the working
// directory is.
TEST(FileSystemTest, ListingThroughALinkToADirectory) {
    CwdGuard guard;
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0700), 0);
    WriteText(dir / "real/inside.txt", "x");
    ASSERT_EQ(symlink("real", (dir / "alias").c_str()), 0);
    // If the target "real" were resolved against the working directory it would become /real, and
    // the listing would come back empty.
    ASSERT_TRUE(FileSystem::SetCurrentDir("/"));
    auto seen = List(dir / "alias", 0);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.count("inside.txt"));

    DirectoryListing listing(S(dir / "alias"));
    // Paths are built from the link's target, so "alias" does not appear in them.
    EXPECT_EQ(std::string(listing.GetFullPath("inside.txt").CStr()), dir / "real/inside.txt");
    EXPECT_STREQ(listing.GetRelativePath("inside.txt", S(dir.path)).CStr(), "real/inside.txt");
    EXPECT_TRUE(FileSystem::DirectoryExists(S(dir / "alias")));
}

TEST(FileSystemTest, RelativeListings) {
    CwdGuard guard;
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    WriteText(dir / "sub/a", "abc");
    ASSERT_TRUE(FileSystem::SetCurrentDir(S(dir.path)));
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);

    DirectoryListing listing;
    ASSERT_TRUE(listing.Open("sub", 0));
    DirectoryEntry e;
    ASSERT_TRUE(listing.Next(e));
    EXPECT_EQ(e.name, "a");
    EXPECT_EQ(e.size, 3);
    // A relative path is completed from the working directory at Open, hence the resolved prefix
    // rather than dir.path.
    EXPECT_EQ(std::string(listing.GetFullPath("a").CStr()), std::string(real) + "/sub/a");
    EXPECT_FALSE(listing.Next(e));
    EXPECT_TRUE(listing.Close());

    // Given as is: nothing is opened and a relative path stays relative.
    ASSERT_TRUE(listing.OpenAsIs("sub", 0));
    // OpenAsIs succeeds yet yields no entries; it only sets the base for building paths.
    EXPECT_FALSE(listing.Next(e));
    EXPECT_STREQ(listing.GetFullPath("a").CStr(), "sub/a");

    // The empty path lists the working directory.
    auto here = List("", 0);
    EXPECT_TRUE(here.count("sub"));
}

}  // namespace
