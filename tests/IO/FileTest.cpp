/*
 * Checks File against the real file system: how mode texts and mode bits become opens, and above
 * all how a safe write goes. Such a write puts its bytes into a temporary next to the target, and
 * Close moves that over the target or, after a failed write, drops it and reports failure. The
 * tests hold the state on disk (contents, directory entries, link texts, permission bits) against
 * what File itself reports. The small helpers look at names without following links, so a dangling
 * link or a stray temporary shows up. The checks made between Create and Close matter as much as
 * those after it, since they show that the old document stays readable until the commit.
 */
#include "IO/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "IO/FileSystem.h"
#include "tests/IO/TestStreams.h"
#include "tests/TestFiles.h"

namespace {

using TestFiles::ReadText;
using TestFiles::WriteText;

// Uses lstat, so a dangling link counts as existing; stat would follow it and report nothing
// there.
bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A failed stat gives a value that no real result can equal, because real ones are at most 0777.
// Unlike PathExists this follows links.
u32 PermissionBits(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? u32(st.st_mode & 0777) : 0xFFFFFFFFu;
}

// umask can only be read by setting it, so it is set to 0 and put back at once. The mask belongs
// to the whole process: a file made by another thread between the two calls would get wider
// permissions. With a mask of 022 the result is 0600, with 0277 it is 0400.
u32 ExpectedNewFileBits() {
    mode_t mask = umask(0);
    umask(mask);
    return 0600u & ~u32(mask);
}

// A short write counts as failure even if Write returns true, so callers can rely on the whole
// text having been accepted.
bool WriteString(File& f, const std::string& text) {
    u32 done = 0;
    return f.Write(text.data(), u32(text.size()), &done) && done == text.size();
}

bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// readlink adds no terminating NUL, so the string is built from the returned length. A missing
// path or something that is not a link gives an empty string, which fails a comparison with a real
// link text.
std::string LinkText(const std::string& path) {
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Directory iteration has no defined order, so the names are sorted; expected lists must be sorted
// too. Comparing the complete list also catches files that nobody thought to check for by name.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Compared character by character with GetOpenError, so rewording the message in File means
// changing it here too.
constexpr const char* kNotRegular = "Not a regular file (a pipe, a device or a socket)";

// The values are sums of bits: "wx" is 2 + 4, "w" adds 8 for 14, and "w+" adds 1 for 15. "a" gives
// the same 23 as "a+", so appending includes read access.
TEST(FileTest, ModeText) {
    struct Case {
        const char* text;
        u32 mode;
    } cases[] = {
        {"r", 1}, {"w", 14}, {"wx", 6}, {"r+", 3}, {"w+", 15}, {"a", 23}, {"a+", 23}, {"rb", 1}, {"", 0},
    };
    for (const auto& c : cases) {
        // 99 is not an expected mode, so a ParseMode that returned true without storing a mode
        // would fail, the empty text with its expected 0 included.
        u32 mode = 99, share = 0;
        ASSERT_TRUE(File::ParseMode(c.text, &mode, &share)) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
        EXPECT_EQ(share, 7u);
    }
    u32 mode, share;
    // An empty text parses to mode 0, but a null one is an error, and OpenText passes that failure
    // on.
    EXPECT_FALSE(File::ParseMode(nullptr, &mode, &share));
    File f;
    EXPECT_FALSE(f.OpenText(String("/tmp"), nullptr));
}

TEST(FileTest, ModesWithoutAccessFail) {
    TempDir dir;
    std::string path = dir / "x";
    // None of these values contains bit 1 (read) or bit 2 (write). Those with bit 4 ask for
    // creation as well, so the check after the loop shows that the access test comes before
    // anything is created.
    for (u32 mode : {0u, 4u, 8u, 12u, 32u, 36u}) {
        File f;
        EXPECT_FALSE(f.Open(String(path.c_str()), mode, 7)) << mode;
        EXPECT_EQ(f.GetFlags(), 0u);
    }
    EXPECT_FALSE(PathExists(path));
}

TEST(FileTest, CreateWritesATemporaryThatReplacesTheTargetOnClose) {
    TempDir dir;
    std::string path = dir / "doc.tess";
    WriteText(path, "old contents");
    File f;
    ASSERT_TRUE(f.Create(String(path.c_str()), 1));
    // Compared for equality, so a readable flag would fail too: a safe write is write-only.
    EXPECT_EQ(f.GetFlags(), Stream::kOpen | Stream::kWritable | Stream::kSeekable);
    std::string temp = f.GetTempPath().CStr();
    EXPECT_EQ(temp, path + "_#temp_0");
    EXPECT_TRUE(PathExists(temp));
    ASSERT_TRUE(WriteString(f, "new"));
    // The new bytes are in the temporary only; a reader of the path still gets the complete old
    // document.
    EXPECT_EQ(ReadText(path), "old contents");
    // The permissions are checked before the commit as well as after it, so the contents are not
    // open to other users even while the save is running.
    EXPECT_EQ(PermissionBits(temp), ExpectedNewFileBits());
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_FALSE(PathExists(temp));
    EXPECT_EQ(PermissionBits(path), ExpectedNewFileBits());
    EXPECT_FALSE(f.IsOpen());
    // Close also forgets the path, so code that needs it afterwards has to keep its own copy.
    EXPECT_TRUE(f.GetPath().IsEmpty());

    // A missing target is created the same way; the destructor closes (and commits).
    std::string fresh = dir / "fresh";
    {
        File g;
        ASSERT_TRUE(g.CreateSafe(String(fresh.c_str())));
        ASSERT_TRUE(WriteString(g, "abc"));
        EXPECT_FALSE(PathExists(fresh));
    }
    EXPECT_EQ(ReadText(fresh), "abc");
    EXPECT_FALSE(PathExists(fresh + "_#temp_0"));
}

TEST(FileTest, SafeWriteSkipsTakenTemporaryNames) {
    TempDir dir;
    std::string path = dir / "doc";
    std::string victim = dir / "victim";
    std::string nowhere = dir / "nowhere";
    WriteText(path, "old");
    WriteText(victim, "victim");
    // A plain file, a link to a file and a dangling link at the first three names.
    WriteText(path + "_#temp_0", "squatter");
    ASSERT_EQ(symlink(victim.c_str(), (path + "_#temp_1").c_str()), 0);
    // Nothing exists behind this link, so a check that follows links would take the name for free,
    // and creating through it would make the file "nowhere".
    ASSERT_EQ(symlink(nowhere.c_str(), (path + "_#temp_2").c_str()), 0);
    File f;
    ASSERT_TRUE(f.Create(String(path.c_str())));
    // Numbers 0, 1 and 2 are taken, whatever kind of entry holds them, so the search ends at 3.
    EXPECT_EQ(std::string(f.GetTempPath().CStr()), path + "_#temp_3");
    ASSERT_TRUE(WriteString(f, "fresh"));
    EXPECT_EQ(ReadText(path + "_#temp_0"), "squatter") << "never written while saving";
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadText(path), "fresh");
    // The plain file nobody holds counts as a leftover of an ended save; the links stay.
    EXPECT_FALSE(PathExists(path + "_#temp_0"));
    // Reading the link texts shows that the links themselves survived; the victim's contents and
    // the absence of "nowhere" show that nothing was written through them.
    EXPECT_EQ(LinkText(path + "_#temp_1"), victim);
    EXPECT_EQ(LinkText(path + "_#temp_2"), nowhere);
    EXPECT_EQ(ReadText(victim), "victim");
    EXPECT_FALSE(PathExists(nowhere));
    EXPECT_FALSE(PathExists(path + "_#temp_3"));

    // Two safe writes of one path at once use different temporaries.
    File a, b;
    // Both files stay open together. Number 0 is free again by now, while the links still hold 1
    // and 2, so the second Create has to step past the first one's temporary and both links.
    ASSERT_TRUE(a.Create(String(path.c_str())));
    ASSERT_TRUE(b.Create(String(path.c_str())));
    EXPECT_NE(std::string(a.GetTempPath().CStr()), std::string(b.GetTempPath().CStr()));
    WriteString(a, "from a");
    WriteString(b, "from b");
    // Closing a also clears leftovers, and must spare b's temporary because b still holds it. The
    // last Close wins, hence "from b".
    ASSERT_TRUE(a.Close());
    ASSERT_TRUE(b.Close());
    EXPECT_EQ(ReadText(path), "from b");
}

// A write the file system refuses (here: past the file size limit) must not cost the old
// document.
TEST(FileTest, FailedWriteLeavesTheTargetIntact) {
    TempDir dir;
    std::string path = dir / "doc";
    WriteText(path, "precious");
    File f;
    bool opened, wrote, wroteMore, closed;
    std::string big(10000, 'x');
    u32 done = 0;
    {
        // 10000 bytes do not fit under 4096, so the big write has to stop early. The outcomes are
        // stored in variables and checked after the block in which the limit object lives.
        TestFiles::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.IsSet());
        opened = f.Create(String(path.c_str()));
        wrote = opened && f.Write(big.data(), u32(big.size()), &done);
        wroteMore = WriteString(f, "tail");  // a later write succeeding changes nothing
        closed = f.Close();
    }
    ASSERT_TRUE(opened);
    EXPECT_FALSE(wrote);
    // Write reports how much it managed even when it fails; less than the full 10000 is all that
    // is required here.
    EXPECT_LT(done, big.size());
    (void)wroteMore;
    // File has to remember the failed write until Close. If Close looked only at the latest write,
    // a successful "tail" would let a truncated document replace the good one.
    EXPECT_FALSE(closed);
    EXPECT_EQ(ReadText(path), "precious");
    EXPECT_FALSE(PathExists(path + "_#temp_0"));
}

TEST(FileTest, AbandonedSafeWritesLeaveTheTarget) {
    TempDir dir;
    std::string path = dir / "doc";
    WriteText(path, "old");
    File f;
    ASSERT_TRUE(f.Create(String(path.c_str())));
    WriteString(f, "new");
    // Discard returns true because dropping the temporary worked; it does not mean that anything
    // was saved. The same File object can be opened again afterwards, as the next step does.
    EXPECT_TRUE(f.Discard());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_FALSE(PathExists(path + "_#temp_0"));

    ASSERT_TRUE(f.Create(String(path.c_str())));
    WriteString(f, "new");
    EXPECT_TRUE(f.CancelSafeWrite());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_FALSE(PathExists(path + "_#temp_0"));
    EXPECT_TRUE(f.CancelSafeWrite());  // nothing open

    // Not a safe write: cancelling does nothing, discarding only closes.
    ASSERT_TRUE(f.Open(String(path.c_str()), File::kModeRead | File::kModeWrite, 7));
    EXPECT_TRUE(f.CancelSafeWrite());
    EXPECT_TRUE(f.IsOpen());
    // Without the truncate bit the write starts at offset 0 and covers two of the three bytes, so
    // "old" becomes "NEd". Discard cannot take back what went straight to the path.
    WriteString(f, "NE");
    EXPECT_TRUE(f.Discard());
    EXPECT_EQ(ReadText(path), "NEd");
}

// What a save removes when it closes: the temporaries of its own target that nobody holds.
// Links, directories, files with a second name, a writer's open temporary and other names
// stay as they are.
TEST(FileTest, SaveRemovesOnlyAbandonedTemporariesOfItsTarget) {
    TempDir dir;
    std::string path = dir / "doc.tess";
    WriteText(path, "old");
    WriteText(dir / "victim", "victim");
    WriteText(path + "_#temp_0", "abandoned");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (path + "_#temp_1").c_str()), 0);
    ASSERT_EQ(mkdir((path + "_#temp_2").c_str(), 0700), 0);
    WriteText(dir / "linked", "two names");
    // A hard link gives the file a second name under the temporary's pattern. It is a plain file
    // that nobody holds, so only its link count tells it from a leftover.
    ASSERT_EQ(link((dir / "linked").c_str(), (path + "_#temp_3").c_str()), 0);
    // Numbers 6 to 8 do not exist, so a clean-up that counted up from 0 and stopped at the first
    // gap would miss this one.
    WriteText(path + "_#temp_9", "abandoned later");
    // Near misses of the pattern: no number, a letter, a leading zero, another document, a suffix
    // and a prefix. A looser match would delete files that belong to somebody else.
    const char* others[] = {"doc.tess_#temp_", "doc.tess_#temp_x", "doc.tess_#temp_07", "other.tess_#temp_0",
                            "doc.tess_#temp_0.bak", "xdoc.tess_#temp_0"};
    for (const char* other : others)
        WriteText(dir / other, "other");
    File held;  // another save of the same document, still writing
    ASSERT_TRUE(held.Create(String(path.c_str())));
    // Number 0 is an abandoned file, yet it is stepped over here and not reused; leftovers go when
    // a save closes, not when it opens.
    EXPECT_EQ(std::string(held.GetTempPath().CStr()), path + "_#temp_4");
    ASSERT_TRUE(WriteString(held, "held"));

    File f;
    ASSERT_TRUE(f.Create(String(path.c_str())));
    EXPECT_EQ(std::string(f.GetTempPath().CStr()), path + "_#temp_5");
    ASSERT_TRUE(WriteString(f, "new"));
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadText(path), "new");
    // Numbers 0 and 9 are gone as leftovers and 5 was moved onto the target. Number 4 remains
    // because the other save is still open.
    std::vector<std::string> expected = {"doc.tess", "doc.tess_#temp_1", "doc.tess_#temp_2", "doc.tess_#temp_3",
                                         "doc.tess_#temp_4", "linked", "victim"};
    for (const char* other : others)
        expected.push_back(other);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir.path), expected);
    EXPECT_EQ(ReadText(dir / "victim"), "victim");
    EXPECT_EQ(ReadText(dir / "linked"), "two names");

    // Once its writer is done, the other save's temporary is gone too.
    ASSERT_TRUE(held.Close());
    EXPECT_EQ(ReadText(path), "held");
    EXPECT_FALSE(PathExists(path + "_#temp_4"));
}

// A save killed while writing leaves its temporary; the next save of the document removes
// it, whichever name it takes itself. The killed save runs in a second process.
TEST(FileTest, SaveAfterAKilledSaveLeavesNoTemporary) {
    // Only the spawned copy of this program finds the variable set. It takes this branch and never
    // reaches the checks below.
    if (const char* killed = getenv("TESSARO_KILLED_SAVE")) {
        File f;
        if (f.Create(String(killed))) {
            std::string half(1 << 20, 'x');
            WriteString(f, half);
            raise(SIGKILL);
        }
        // Reached only if Create failed, since SIGKILL cannot be caught. The parent then sees a
        // normal exit instead of a signal and fails its check.
        _exit(3);
    }
    TempDir dir;
    std::string path = dir / "doc.tess";
    WriteText(path, "old");
    for (int round = 0; round < 2; ++round) {
        std::string variable = "TESSARO_KILLED_SAVE=" + path;
        // The child gets the whole current environment plus the one variable. The array holds bare
        // pointers, so the string behind the added entry must live until posix_spawn returns, and
        // the list must end with a null pointer.
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            envp.push_back(*e);
        envp.push_back(variable.data());
        envp.push_back(nullptr);
        // The program starts itself again, with the filter limiting that run to this one test.
        std::string self = "/proc/self/exe", filter = "--gtest_filter=FileTest.SaveAfterAKilledSaveLeavesNoTemporary";
        char* argv[] = {self.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t quiet;  // the killed run's own report is of no interest
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&quiet);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Death by SIGKILL is demanded, not just any failure: a child that ended in another way
        // would prove nothing about leftovers.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // The second round's killed save stepped past nothing: the first one's is gone.
        EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"doc.tess", "doc.tess_#temp_0"}));
        // The killed save wrote a megabyte, but only into its temporary. The target still holds
        // what the last completed save left: "old" in round 0, "saved 0" in round 1.
        EXPECT_EQ(ReadText(path), round == 0 ? "old" : "saved 0");
        if (round == 1) {
            // A second leftover beside the first: one save removes both.
            std::filesystem::copy_file(path + "_#temp_0", path + "_#temp_1");
        }
        // This save steps past the leftovers, taking number 1 in the first round and 2 in the
        // second. Its Close then has to remove files with numbers other than its own.
        File f;
        ASSERT_TRUE(f.Create(String(path.c_str())));
        std::string text = "saved " + std::to_string(round);
        ASSERT_TRUE(WriteString(f, text));
        ASSERT_TRUE(f.Close());
        EXPECT_EQ(ReadText(path), text);
        EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"doc.tess"}) << round;
    }
}

TEST(FileTest, MissingPathsAndDirectories) {
    TempDir dir;
    File f;
    // The temporary goes into the target's directory, so a missing directory already fails at
    // Create and not only at Close.
    EXPECT_FALSE(f.Create(String((dir / "no/such/dir/doc").c_str())));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetFlags(), 0u);
    EXPECT_FALSE(f.Open(String((dir / "missing").c_str()), File::kModeRead, 7));
    EXPECT_FALSE(f.Open(String((dir / "missing").c_str()), File::kModeWrite, 7));
    // The safe write bit alone does not create: without the create bit a missing target is an
    // error, and no temporary is left behind.
    EXPECT_FALSE(f.Open(String((dir / "missing").c_str()), File::kModeWrite | File::kModeSafeWrite, 7));
    EXPECT_FALSE(PathExists(dir / "missing"));
    EXPECT_FALSE(PathExists(dir / "missing_#temp_0"));
    // The message belongs to the latest failed open, here the system's text for a missing file.
    EXPECT_STREQ(f.GetOpenError(), strerror(ENOENT));
    // A directory cannot be replaced by a safe write: refused at open.
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    // Refusing at open tells the caller before any work is written; found only at Close, the whole
    // save would be lost.
    EXPECT_FALSE(f.Create(String((dir / "sub").c_str())));
    EXPECT_STREQ(f.GetOpenError(), "Is a directory");
    EXPECT_FALSE(PathExists(dir / "sub_#temp_0"));

    // A closed file fails everything but Close.
    u8 b;
    u32 done;
    // This File never opened successfully. Close still returns true on it, so clean-up code may
    // call Close without asking IsOpen first.
    EXPECT_FALSE(f.Read(&b, 1, &done));
    EXPECT_FALSE(f.Write(&b, 1, &done));
    EXPECT_FALSE(f.Seek(0, Stream::kSeekSet));
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_EQ(f.GetSize(), -1);
    EXPECT_TRUE(f.Close());
}

// A document or configuration file is a regular file: anything else is refused at once,
// a pipe without anyone at its other end included, and says why.
TEST(FileTest, OnlyRegularFilesOpen) {
    TempDir dir;
    std::string fifo = dir / "fifo";
    std::string sub = dir / "sub";
    std::string link = dir / "link-to-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    std::string socketPath = dir / "socket";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. The strict comparison leaves room for the terminating NUL
    // that the copy below includes.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // bind is what creates the socket's name in the directory. No listen is needed, because the
    // test only wants an entry of that type.
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    struct Case {
        const char* what;
        std::string path;
        u32 mode;
        const char* error;
    } cases[] = {
        {"pipe, read", fifo, File::kModeRead, kNotRegular},
        {"pipe, write", fifo, File::kModeWrite, kNotRegular},
        {"pipe, read and write", fifo, File::kModeRead | File::kModeWrite, kNotRegular},
        {"pipe, safe write", fifo, 46, kNotRegular},
        {"pipe through a link, read", link, File::kModeRead, kNotRegular},
        {"pipe through a link, safe write", link, 46, kNotRegular},
        // Only opened for reading: a safe write that went wrong would replace the device.
        {"endless device, read", "/dev/zero", File::kModeRead, kNotRegular},
        {"socket, write", socketPath, File::kModeWrite, kNotRegular},
        {"socket, safe write", socketPath, 46, kNotRegular},
        {"directory, read", sub, File::kModeRead, "Is a directory"},
    };
    for (const Case& c : cases) {
        File f;
        // Starts as true so that only a real refusal passes; the lambda writes the result through
        // its reference. An ordinary open of a pipe waits for the other end, which is why the call
        // is wrapped.
        bool opened = true;
        EXPECT_TRUE(ReturnsWithoutBlocking([&] { opened = f.Open(String(c.path.c_str()), c.mode, 7); }, fifo))
            << c.what;
        EXPECT_FALSE(opened) << c.what;
        EXPECT_EQ(f.GetFlags(), 0u) << c.what;
        EXPECT_STREQ(f.GetOpenError(), c.error) << c.what;
        f.Close();
    }
    // Nothing was created or replaced.
    EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"fifo", "link-to-fifo", "socket", "sub"}));
    // The list of names alone would not notice a regular file put in place of the pipe or the
    // socket, so the types are checked too.
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    close(listener);

    // A regular file opens, seekable, and clears the error.
    std::string plain = dir / "plain";
    WriteText(plain, "text");
    File f;
    // Fails first on purpose, so that there is an error for the successful open on the same object
    // to clear.
    EXPECT_FALSE(f.Open(String(fifo.c_str()), File::kModeRead, 7));
    ASSERT_TRUE(f.Open(String(plain.c_str()), File::kModeRead, 7));
    EXPECT_EQ(f.GetOpenError(), nullptr);
    EXPECT_EQ(f.GetFlags(), Stream::kOpen | Stream::kReadable | Stream::kSeekable);
    EXPECT_FALSE(f.Open(String(plain.c_str()), 0, 7));
    EXPECT_STREQ(f.GetOpenError(), "Neither read nor write access requested");
}

// Saving through a symbolic link writes the file it names, in that file's directory, and
// keeps the link; until Close the old contents stay.
TEST(FileTest, SafeWriteThroughALinkWritesTheFileItNames) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "docs").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "other").c_str(), 0700), 0);
    std::string target = dir / "other/doc.tess";
    struct Case {
        const char* what;
        // Link names are relative to the test directory, whereas a relative link text is resolved
        // from the directory holding the link: "doc2" therefore means docs/doc2.
        std::vector<std::pair<std::string, std::string>> links;  // {link, text}, the first is saved
        bool targetExists;
    } cases[] = {
        {"absolute link", {{"docs/doc", target}}, true},
        {"relative link", {{"docs/doc", "../other/doc.tess"}}, true},
        {"chain of links", {{"docs/doc", "doc2"}, {"docs/doc2", target}}, true},
        {"dangling link", {{"docs/doc", target}}, false},
    };
    for (const Case& c : cases) {
        // Each row starts without a target, and the dangling row stays that way. Removing a name
        // that does not exist is no error, and removing a link leaves the file it names alone.
        std::filesystem::remove(target);
        if (c.targetExists)
            WriteText(target, "old");
        for (const auto& [name, text] : c.links) {
            std::filesystem::remove(dir / name);
            ASSERT_EQ(symlink(text.c_str(), (dir / name).c_str()), 0) << c.what;
        }
        std::string saved = dir / c.links[0].first;
        File f;
        ASSERT_TRUE(f.Create(String(saved.c_str()))) << c.what << ": " << f.GetOpenError();
        std::string temp = f.GetTempPath().CStr();
        // Compares the directories themselves and not their spelling, since a path reached through
        // "../other" may be written differently. Being in the target's own directory keeps the
        // final rename within one file system.
        EXPECT_TRUE(std::filesystem::equivalent(temp.substr(0, temp.rfind('/')), dir / "other")) << c.what;
        EXPECT_TRUE(PathExists(temp)) << c.what;
        ASSERT_TRUE(WriteString(f, "new"));
        // For the dangling link this means the target must not appear before Close, not even as an
        // empty file.
        EXPECT_EQ(PathExists(target), c.targetExists) << c.what;
        if (c.targetExists) {
            EXPECT_EQ(ReadText(target), "old") << c.what;
        }
        ASSERT_TRUE(f.Close()) << c.what;
        EXPECT_EQ(ReadText(target), "new") << c.what;
        for (const auto& [name, text] : c.links) {
            EXPECT_TRUE(IsLink(dir / name)) << c.what;
            EXPECT_EQ(LinkText(dir / name), text) << c.what;
        }
        EXPECT_EQ(Entries(dir / "other"), std::vector<std::string>{"doc.tess"}) << c.what;
    }

    // A loop of links, and a link to a directory, cannot be saved through.
    ASSERT_EQ(symlink("b", (dir / "docs/a").c_str()), 0);
    ASSERT_EQ(symlink("a", (dir / "docs/b").c_str()), 0);
    ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "docs/dir").c_str()), 0);
    File f;
    EXPECT_FALSE(f.Create(String((dir / "docs/a").c_str())));
    EXPECT_STREQ(f.GetOpenError(), strerror(ELOOP));
    EXPECT_FALSE(f.Create(String((dir / "docs/dir").c_str())));
    EXPECT_STREQ(f.GetOpenError(), "Is a directory");
    // "doc2" is left from the chain row, as the last row replaces only docs/doc. No temporary
    // appears beside the links.
    EXPECT_EQ(Entries(dir / "docs"), (std::vector<std::string>{"a", "b", "dir", "doc", "doc2"}));
    EXPECT_EQ(Entries(dir / "other"), std::vector<std::string>{"doc.tess"});
}

// Without following, a link at the last name is refused in every mode and neither it nor
// what it names changes; a safe write whose name became a link meanwhile fails at Close.
TEST(FileTest, NoFollowRefusesALinkAtTheLastName) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "own").c_str(), 0700), 0);
    const std::string outside = dir / "outside.txt";
    const std::string plain = dir / "own/plain";
    struct Case {
        const char* what;
        u32 mode;
    } cases[] = {
        {"read", File::kModeRead},
        {"write", File::kModeWrite},
        {"read and write", File::kModeRead | File::kModeWrite},
        {"exclusive create", File::kModeWrite | File::kModeCreate},
        {"create or empty", File::kModeWrite | File::kModeCreate | File::kModeTruncate},
        {"append", File::kModeRead | File::kModeWrite | File::kModeCreate | File::kModeAppend},
        {"safe write", File::kModeWrite | File::kModeCreate | File::kModeTruncate | File::kModeSafeWrite},
    };
    for (const Case& c : cases) {
        // The dangling round matters for the modes that create: a followed link would make the
        // outside file, which the existence check below would notice.
        for (bool dangling : {false, true}) {
            std::filesystem::remove(outside);
            if (!dangling)
                WriteText(outside, "outside bytes");
            const std::string link = dir / "own/link";
            std::filesystem::remove(link);
            ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
            File f;
            EXPECT_FALSE(f.Open(String(link.c_str()), c.mode | File::kModeNoFollow, 7)) << c.what;
            EXPECT_STREQ(f.GetOpenError(), "Is a symbolic link") << c.what;
            EXPECT_EQ(LinkText(link), outside) << c.what;
            EXPECT_EQ(PathExists(outside), !dangling) << c.what;
            if (!dangling) {
                EXPECT_EQ(ReadText(outside), "outside bytes") << c.what;
            }
            EXPECT_EQ(Entries(dir / "own"), std::vector<std::string>{"link"}) << c.what;
        }
        // A regular file opens as usual (made by the open when it creates exclusively).
        if (!(c.mode & File::kModeCreate) || (c.mode & File::kModeTruncate))
            WriteText(plain, "plain");
        // "exclusive create" and "append" have the create bit without the truncate bit, so for
        // them "plain" does not exist yet and the open makes it. The other rows find it written
        // beforehand.
        File f;
        EXPECT_TRUE(f.Open(String(plain.c_str()), c.mode | File::kModeNoFollow, 7)) << c.what << f.GetOpenError();
        EXPECT_TRUE(f.Close()) << c.what;
        // Leaves the directory empty, so the next row's check for exactly one entry holds, as does
        // the list at the end of the test.
        std::filesystem::remove(plain);
        std::filesystem::remove(dir / "own/link");
    }

    WriteText(outside, "outside bytes");
    File f;
    ASSERT_TRUE(f.Open(String(plain.c_str()), File::kModeWrite | File::kModeCreate | File::kModeTruncate |
                                                  File::kModeSafeWrite | File::kModeNoFollow,
                       7));
    EXPECT_EQ(std::string(f.GetTempPath().CStr()), plain + "_#temp_0");
    ASSERT_TRUE(WriteString(f, "new"));
    // The name was free at open, so the check made there passed. Close has to look again, or the
    // link would be replaced by the saved file.
    ASSERT_EQ(symlink(outside.c_str(), plain.c_str()), 0);
    EXPECT_FALSE(f.Close());
    EXPECT_EQ(LinkText(plain), outside);
    EXPECT_EQ(ReadText(outside), "outside bytes");
    // The single entry is the link; the refused save removed its temporary as well.
    EXPECT_EQ(Entries(dir / "own"), std::vector<std::string>{"plain"});
}

// A name is at most 255 bytes: the temporary's is kept within that by shortening the part
// taken from the document's name, never inside a UTF-8 character.
TEST(FileTest, LongNamesKeepTheTemporaryWithinTheNameLimit) {
    TempDir dir;
    std::string twoByte;
    for (int i = 0; i < 127; ++i)
        twoByte += "\xc3\xa9";  // 254 bytes
    // "_#temp_0" takes 8 bytes. 247 + 8 is exactly 255 and fits uncut, 248 + 8 is one too many,
    // and the longer names need bigger cuts. Of the two-byte name, 247 bytes would end inside a
    // character, so at most 246 can be kept.
    const std::string names[] = {std::string(247, 'a'), std::string(248, 'b'), std::string(250, 'c'),
                                 std::string(255, 'd'), twoByte};
    for (const std::string& name : names) {
        std::string path = dir / name;
        WriteText(path, "old");
        // The second save finds the first one's temporary name taken and moves on.
        std::string first;
        for (int round = 0; round < 2; ++round) {
            if (round == 1)
                WriteText(first, "squatter");
            File f;
            ASSERT_TRUE(f.Create(String(path.c_str()))) << name.size() << ": " << f.GetOpenError();
            std::string temp = f.GetTempPath().CStr();
            std::string tempName = temp.substr(temp.rfind('/') + 1);
            EXPECT_LE(tempName.size(), 255u) << name.size();
            // Searches from the right for the marker, so what stands before it is the part kept
            // from the document's name. It must be an unchanged beginning of that name.
            std::string kept = tempName.substr(0, tempName.rfind("_#temp_"));
            EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << name.size();
            if (name == twoByte) {
                EXPECT_EQ(kept.size() % 2, 0u) << "a character cut in two";
            }
            EXPECT_TRUE(PathExists(temp)) << name.size();
            if (round == 0) {
                first = temp;
            } else {
                EXPECT_NE(temp, first) << name.size();
            }
            std::string text = "new " + std::to_string(round);
            ASSERT_TRUE(WriteString(f, text));
            ASSERT_TRUE(f.Close()) << name.size();
            EXPECT_EQ(ReadText(path), text) << name.size();
        }
        // The clean-up has to recognise a shortened name as belonging to this document; matching
        // on the full name would leave it behind.
        EXPECT_FALSE(PathExists(first)) << name.size() << ": the leftover outlived the save that stepped past it";
        std::filesystem::remove(path);
        EXPECT_TRUE(Entries(dir.path).empty()) << name.size();
    }
}

TEST(FileTest, PlainOpensCreateTruncateAndAppend) {
    TempDir dir;
    std::string path = dir / "data";
    String p(path.c_str());
    File f;
    ASSERT_TRUE(f.OpenText(p, "wx"));
    EXPECT_EQ(PermissionBits(path), ExpectedNewFileBits());
    WriteString(f, "0123456789");
    f.Close();
    EXPECT_FALSE(f.OpenText(p, "wx"));
    // The same request as "wx", made with bits: create without truncate or append is exclusive and
    // fails on an existing file.
    EXPECT_FALSE(f.Open(p, File::kModeWrite | File::kModeCreate, 7));

    // "a" on an existing file: read and write, writes land at the end, Tell stays.
    ASSERT_TRUE(f.OpenText(p, "a"));
    // The text "a" stands for 23, but the open file reports 19: the create bit, 4, is not kept.
    EXPECT_EQ(f.GetMode(), 19u);
    EXPECT_EQ(f.GetFlags() & Stream::kAppend, Stream::kAppend);
    ASSERT_TRUE(f.Seek(2, Stream::kSeekSet));
    ASSERT_TRUE(WriteString(f, "AB"));
    // The append went to offset 10 while the position stays at 2, so the next read returns the
    // third byte, '2'.
    EXPECT_EQ(f.Tell(), 2);
    EXPECT_EQ(f.ReadChar(), '2');
    f.Close();
    EXPECT_EQ(ReadText(path), "0123456789AB");

    // Read and write together turn the safe write off: the path itself is written.
    ASSERT_TRUE(f.Open(p, 47, 7));
    EXPECT_EQ(f.GetMode() & File::kModeSafeWrite, 0u);
    WriteString(f, "direct");
    EXPECT_EQ(ReadText(path), "direct");
    EXPECT_FALSE(PathExists(path + "_#temp_0"));
    f.Close();

    // A plain truncating open empties the file in place.
    ASSERT_TRUE(f.Open(p, 14, 7));
    // Checked before anything is written: unlike a safe write, this open has already lost the old
    // contents.
    EXPECT_EQ(ReadText(path), "");
    f.Close();
}

TEST(FileTest, ReadSeekTruncateAndFlush) {
    TempDir dir;
    std::string path = dir / "data";
    WriteText(path, "0123456789");
    String p(path.c_str());
    File r(p, File::kModeRead, 7);
    ASSERT_TRUE(r.IsOpen());
    EXPECT_EQ(r.GetFlags(), Stream::kOpen | Stream::kReadable | Stream::kSeekable);
    EXPECT_EQ(r.GetSize(), 10);
    char buf[16];
    u32 done;
    ASSERT_TRUE(r.Seek(-3, Stream::kSeekEnd));
    // Three bytes are left after seeking to 10 - 3 = 7. A short read at the end is a success, and
    // so is the next one with 0 bytes; callers must look at the count to find the end.
    ASSERT_TRUE(r.Read(buf, 16, &done));
    EXPECT_EQ(std::string(buf, done), "789");
    ASSERT_TRUE(r.Read(buf, 16, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(r.IsAtEnd());
    EXPECT_FALSE(WriteString(r, "x"));
    // Read-only: flushing and truncating do nothing.
    r.Seek(4, Stream::kSeekSet);
    EXPECT_TRUE(r.Flush());
    // Returns true although the file keeps its ten bytes, so success here does not prove that
    // anything was cut.
    EXPECT_TRUE(r.Truncate());
    EXPECT_EQ(ReadText(path), "0123456789");
    r.Close();

    File w(p, "r+");
    ASSERT_TRUE(w.IsOpen());
    w.Seek(4, Stream::kSeekSet);
    // Cuts at the current position: with the position at 4, "0123" remains.
    EXPECT_TRUE(w.Truncate());
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(ReadText(path), "0123");

    Array<u8> all;
    // Returns all four bytes although the position was last set to 4, the new end of the file.
    ASSERT_TRUE(Stream::ReadAll(w, all, 0, 0x7FFFFFFF));
    EXPECT_EQ(all.Count(), 4);
}

TEST(FileTest, CloneSharesThePathAndPosition) {
    TempDir dir;
    std::string path = dir / "data";
    std::string text(300, 'a');
    // The only byte that differs, so a clone standing anywhere but at 100 would read 'a'.
    text[100] = 'X';
    WriteText(path, text);
    String p(path.c_str());
    RefPtr<File> f(new File(p, File::kModeRead, 7));
    ASSERT_TRUE(f->IsOpen());
    f->Seek(100, Stream::kSeekSet);
    RefPtr<Stream> clone(f->Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->Tell(), 100);
    EXPECT_NE(static_cast<File*>(clone.Get())->GetDescriptor(), f->GetDescriptor());
    EXPECT_EQ(clone->ReadChar(), 'X');
    // Reading from the clone must not move the original. Duplicating the descriptor would not do,
    // because duplicates share one file offset.
    EXPECT_EQ(f->Tell(), 100);

    // A clone of a file opened with truncation does not empty it.
    File w(p, 14, 7);
    WriteString(w, "written");
    RefPtr<Stream> wc(w.Clone());
    ASSERT_TRUE(wc);
    // The clone takes over the position after the seven written bytes, and the contents survive
    // because its open leaves out the truncation.
    EXPECT_EQ(wc->Tell(), 7);
    EXPECT_EQ(ReadText(path), "written");

    // A safe write has nothing at its path to clone.
    File s;
    ASSERT_TRUE(s.Create(p));
    EXPECT_EQ(s.Clone(), nullptr);
    EXPECT_TRUE(s.Discard());

    File other;
    // In contrast to Clone, this takes the mode but not the position: f stands at 100, the new
    // file starts at 0.
    ASSERT_TRUE(other.OpenLike(*f));
    EXPECT_EQ(other.GetMode(), 1u);
    EXPECT_EQ(other.Tell(), 0);
}

TEST(FileTest, ReopeningClosesFirst) {
    TempDir dir;
    std::string a = dir / "a";
    std::string b = dir / "b";
    File f;
    ASSERT_TRUE(f.Create(String(a.c_str())));
    WriteString(f, "A");
    // No Close comes before this. Create on an open File finishes the earlier save first, so "A"
    // is committed and not dropped.
    ASSERT_TRUE(f.Create(String(b.c_str())));
    EXPECT_EQ(ReadText(a), "A");
    WriteString(f, "B");
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadText(b), "B");
}

TEST(FileTest, ModifiedTime) {
    TempDir dir;
    std::string path = dir / "t";
    WriteText(path, "x");
    String p(path.c_str());
    // Sets a fixed time well away from the present, so the value read back cannot be the one the
    // file got when it was written.
    ASSERT_TRUE(File::SetModifiedTime(p, 1000000000));
    i64 seconds = 0;
    ASSERT_TRUE(File::GetModifiedTime(p, &seconds));
    EXPECT_EQ(seconds, 1000000000);
    EXPECT_FALSE(File::GetModifiedTime(String((dir / "missing").c_str()), &seconds));
    EXPECT_FALSE(File::SetModifiedTime(String((dir / "missing").c_str()), 5));
}

}  // namespace
