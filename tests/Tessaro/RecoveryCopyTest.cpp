#include "Tessaro/App/RecoveryCopy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Tessaro/App/Platform/WindowsRules.h"
#include "Tessaro/App/RecoveryPlatform.h"
#include "Tessaro/App/RecoveryStore.h"
#include "Tessaro/ProtectedString.h"
#include "Text/TextDocument.h"
#include "tests/IO/TestStreams.h"
#include "tests/Render/LogCapture.h"
#include "tests/TestFiles.h"

// The recovery copies' pure parts: when a copy falls due, the names that tell a copy's
// document and run, the name file, the folder's rights, the run lock and which copies a
// start offers and removes; and where the frame's update puts a copy.

namespace {

// ---- Timing ----

struct ScheduleCase {
    const char* what;
    i64 firstEdit, lastEdit, lastEnd, lastCost;
    i64 due;
};

const ScheduleCase kSchedule[] = {
    {"no edit waits", -1, -1, 0, 0, -1},
    {"a pause of 2 s after the last edit", 1000, 1500, 0, 0, 3500},
    {"typing on: 5 s after the first edit", 1000, 5800, 0, 0, 6000},
    {"the pause comes first", 1000, 2000, 0, 0, 4000},
    {"a slow copy: 9 times its cost after it ended", 20000, 20100, 19000, 800, 26200},
    {"a cheap copy does not hold the next back", 20000, 20100, 19000, 10, 22100},
    {"exactly at the spacing", 10000, 10000, 9000, 300, 12000},
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.what; }

class RecoveryScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(RecoveryScheduleTest, DueTime) {
    const ScheduleCase& c = GetParam();
    EXPECT_EQ(RecoveryCopy::Schedule(c.firstEdit, c.lastEdit, c.lastEnd, c.lastCost), c.due) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, RecoveryScheduleTest, ::testing::ValuesIn(kSchedule));

// A copy's cost is at most a tenth of the time from one copy's start to the next's.
TEST(RecoveryScheduleTest, CopiesTakeAtMostATenthOfTheTime) {
    for (i64 cost : {0, 5, 200, 1500, 20000}) {
        const i64 end = 100000;
        const i64 due = RecoveryCopy::Schedule(end, end, end, cost);
        EXPECT_LE(cost * 10, due - (end - cost)) << cost;
    }
}

// ---- Names ----

struct NameCase {
    const char* name;
    bool copy;
};

const NameCase kNames[] = {
    {"0123456789abcdef0123456789abcdef-0123456789abcdef.tess", true},
    {"0123456789abcdef0123456789abcdef-0123456789abcdef.name", false},
    {"0123456789abcdef0123456789abcdef-0123456789abcdef.tess_#temp_0", false},
    {"0123456789ABCDEF0123456789abcdef-0123456789abcdef.tess", false},
    {"0123456789abcdef0123456789abcdef_0123456789abcdef.tess", false},
    {"0123456789abcdef0123456789abcde-0123456789abcdef0.tess", false},
    {"0123456789abcdef.lock", false},
    {"key", false},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RecoveryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(RecoveryNameTest, OnlyCopiesParse) {
    const NameCase& c = GetParam();
    String group, run;
    EXPECT_EQ(RecoveryStore::ParseCopyName(String(c.name), &group, &run), c.copy) << c.name;
    if (c.copy) {
        EXPECT_EQ(std::string(group.CStr()), std::string(c.name, 32));
        EXPECT_EQ(std::string(run.CStr()), std::string(c.name + 33, 16));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecoveryNameTest, ::testing::ValuesIn(kNames));

std::string Str(const String& s) { return std::string(s.CStr(), size_t(s.Length())); }

TEST(RecoveryStoreTest, GroupsTellDocumentsApartWithoutShowingThePath) {
    TempDir dir;
    const String folder((dir / "state").c_str());
    RecoveryStore a, b;
    ASSERT_TRUE(a.Open(folder));
    ASSERT_TRUE(b.Open(folder));
    const String doc("/home/user/notes/secret-plans.tess");
    // Same document, same group, in every run that shares the folder's key.
    EXPECT_EQ(Str(a.GroupOf(doc)), Str(b.GroupOf(doc)));
    EXPECT_NE(Str(a.GroupOf(doc)), Str(a.GroupOf(String("/home/user/notes/other.tess"))));
    // An untitled text is its run's own.
    EXPECT_NE(Str(a.GroupOf(String())), Str(b.GroupOf(String())));
    EXPECT_NE(Str(a.GetRun()), Str(b.GetRun()));
    const std::string copy = Str(a.CopyPath(a.GroupOf(doc)));
    EXPECT_EQ(copy.find("secret"), std::string::npos);
    EXPECT_EQ(copy.find("notes"), std::string::npos);
    String group, run;
    ASSERT_TRUE(RecoveryStore::ParseCopyName(String(copy.substr(copy.rfind('/') + 1).c_str()), &group, &run));
    EXPECT_EQ(Str(run), Str(a.GetRun()));
    // Another folder has another key: the same path gives another group.
    RecoveryStore c;
    ASSERT_TRUE(c.Open(String((dir / "elsewhere").c_str())));
    EXPECT_NE(Str(a.GroupOf(doc)), Str(c.GroupOf(doc)));
}

TEST(RecoveryStoreTest, TheNameFileGivesThePathBackUnderItsKeyAlone) {
    TempDir dir;
    RecoveryStore a, other;
    ASSERT_TRUE(a.Open(String((dir / "a").c_str())));
    ASSERT_TRUE(other.Open(String((dir / "b").c_str())));
    for (const char* path : {"", "/x.tess", "/home/user/a folder/\xc3\xa9t\xc3\xa9 notes.tess"}) {
        const String copy = a.CopyPath(a.GroupOf(String(path)));
        ASSERT_TRUE(a.WriteName(copy, String(path)));
        const std::vector<unsigned char> bytes = TestFiles::ReadFileBytes(Str(RecoveryStore::NamePathOf(copy)));
        if (path[0]) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("tess"), std::string::npos) << path;
        }
        String back("unchanged");
        ASSERT_TRUE(a.ReadName(copy, back)) << path;
        EXPECT_EQ(Str(back), std::string(path));
        // The same file under another folder's key reads as nothing.
        const String moved = other.CopyPath(String("0123456789abcdef0123456789abcdef"));
        TestFiles::WriteFileBytes(Str(RecoveryStore::NamePathOf(moved)), bytes);
        String none("unchanged");
        EXPECT_FALSE(other.ReadName(moved, none)) << path;
        EXPECT_EQ(Str(none), "unchanged");
        // A damaged file (here a byte of the zero filler) reads as nothing too.
        std::vector<unsigned char> damaged = bytes;
        damaged.back() ^= 0x20;
        TestFiles::WriteFileBytes(Str(RecoveryStore::NamePathOf(copy)), damaged);
        EXPECT_FALSE(a.ReadName(copy, none)) << path;
    }
}

#ifndef _WIN32
u32 ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? u32(st.st_mode & 07777) : 0xFFFFFFFFu;
}

TEST(RecoveryPlatformTest, TheFolderIsTheOwnersAlone) {
    TempDir dir;
    // Missing folders above are made owner-only too.
    const std::string deep = dir / "state/deeper/tessaro";
    ASSERT_TRUE(RecoveryPlatform::MakePrivateFolder(String(deep.c_str())));
    EXPECT_EQ(ModeOf(deep), 0700u);
    EXPECT_EQ(ModeOf(dir / "state"), 0700u);
    // An existing folder open to others is narrowed.
    const std::string open = dir / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    chmod(open.c_str(), 0755);
    ASSERT_TRUE(RecoveryPlatform::MakePrivateFolder(String(open.c_str())));
    EXPECT_EQ(ModeOf(open), 0700u);
    // A file, or a link, in its place is refused.
    TestFiles::WriteFileBytes(dir / "file", std::vector<unsigned char>{1});
    EXPECT_FALSE(RecoveryPlatform::MakePrivateFolder(String((dir / "file").c_str())));
    ASSERT_EQ(symlink(open.c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(RecoveryPlatform::MakePrivateFolder(String((dir / "link").c_str())));
    EXPECT_FALSE(RecoveryPlatform::MakePrivateFolder(String("relative/tessaro")));

    // Every file of the store is the owner's alone.
    RecoveryStore store;
    ASSERT_TRUE(store.Open(String(deep.c_str())));
    const String copy = store.CopyPath(store.GroupOf(String("/d.tess")));
    ASSERT_TRUE(store.WriteName(copy, String("/d.tess")));
    for (const auto& e : std::filesystem::directory_iterator(deep))
        EXPECT_EQ(ModeOf(e.path().string()), 0600u) << e.path();
}

// The Windows folder's list of one entry: its bytes for the SIDs a user has (a local or
// domain user's has 5 sub-authorities, the most a SID may have is 15), whole 4-byte units.
TEST(RecoveryPlatformTest, TheOwnerOnlyListFitsItsOneEntry) {
    const struct {
        u32 subAuthorities;
        u32 bytes;
    } cases[] = {{1, 28}, {5, 44}, {15, 84}};
    for (const auto& c : cases) {
        EXPECT_EQ(RecoveryWindowsRules::OwnerOnlyAclBytes(RecoveryWindowsRules::SidBytes(c.subAuthorities)), c.bytes)
            << c.subAuthorities;
        EXPECT_EQ(c.bytes % 4, 0u);
    }
}

TEST(RecoveryPlatformTest, DefaultFolderFollowsTheStateVariable) {
    const char* saved = getenv("XDG_STATE_HOME");
    const std::string keep = saved ? saved : "";
    struct Case {
        const char* state;
        std::string expect;
    };
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    const Case cases[] = {
        {"/var/state", "/var/state/tessaro"},
        {"relative/state", home + "/.local/state/tessaro"},
        {nullptr, home + "/.local/state/tessaro"},
    };
    for (const Case& c : cases) {
        if (c.state)
            setenv("XDG_STATE_HOME", c.state, 1);
        else
            unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(Str(RecoveryPlatform::DefaultFolder()), c.expect) << (c.state ? c.state : "unset");
    }
    if (saved)
        setenv("XDG_STATE_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}
#endif

TEST(RecoveryPlatformTest, ALockIsHeldUntilReleased) {
    TempDir dir;
    const String path((dir / "run.lock").c_str());
    EXPECT_FALSE(RecoveryPlatform::IsLockHeld(path));
    const i64 lock = RecoveryPlatform::TakeLock(path);
    ASSERT_NE(lock, 0);
    EXPECT_TRUE(RecoveryPlatform::IsLockHeld(path));
    EXPECT_EQ(RecoveryPlatform::TakeLock(path), 0);
    RecoveryPlatform::ReleaseLock(lock, path);
    EXPECT_FALSE(RecoveryPlatform::IsLockHeld(path));
    EXPECT_FALSE(std::filesystem::exists(Str(path)));
    // A lock file its process left behind (killed) is held by nobody.
    TestFiles::WriteFileBytes(Str(path), std::vector<unsigned char>{});
    EXPECT_FALSE(RecoveryPlatform::IsLockHeld(path));
}

// ---- What a start offers and what goes ----

void Touch(const std::string& path, i64 seconds) {
    TestFiles::WriteFileBytes(path, std::vector<unsigned char>{'x'});
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::seconds(1000 - seconds));
}

TEST(RecoveryStoreTest, OffersTheCopiesNoRunningEditorHoldsNewestFirst) {
    TempDir dir;
    const String folder((dir / "state").c_str());
    RecoveryStore self, running;
    ASSERT_TRUE(self.Open(folder));
    ASSERT_TRUE(running.Open(folder));
    const std::string base = Str(folder) + "/";
    const std::string g1(32, 'a'), g2(32, 'b');
    const std::string dead = "00000000000000d1", dead2 = "00000000000000d2";
    // A dead run's lock file, left by a kill.
    TestFiles::WriteFileBytes(base + dead + ".lock", std::vector<unsigned char>{});
    Touch(base + g1 + "-" + dead + ".tess", 100);
    Touch(base + g1 + "-" + dead2 + ".tess", 300);
    Touch(base + g2 + "-" + dead + ".tess", 200);
    Touch(base + g1 + "-" + dead + ".tess_#temp_0", 400);
    // This run's copy and a running editor's copies are never offered.
    Touch(Str(self.CopyPath(String(g1.c_str()))), 500);
    Touch(Str(running.CopyPath(String(g2.c_str()))), 600);
    ASSERT_TRUE(self.WriteName(String((base + g1 + "-" + dead + ".tess").c_str()), String("/docs/one.tess")));

    Array<RecoveryStore::Found> found = self.FindOrphans();
    ASSERT_EQ(found.Count(), 2);
    EXPECT_EQ(Str(found[0].group), g1);
    ASSERT_EQ(found[0].copies.Count(), 2);
    EXPECT_EQ(Str(found[0].copies[0]), base + g1 + "-" + dead2 + ".tess");
    EXPECT_EQ(Str(found[0].copies[1]), base + g1 + "-" + dead + ".tess");
    EXPECT_GT(found[0].times[0], found[0].times[1]);
    EXPECT_TRUE(found[0].nameKnown);
    EXPECT_EQ(Str(found[0].documentPath), "/docs/one.tess");
    EXPECT_EQ(Str(found[1].group), g2);
    EXPECT_FALSE(found[1].nameKnown);

    // A copy goes with its name file; the dead run's lock goes with its last copy.
    EXPECT_TRUE(self.Remove(found[0].copies[1]));
    EXPECT_FALSE(std::filesystem::exists(base + g1 + "-" + dead + ".tess"));
    EXPECT_FALSE(std::filesystem::exists(base + g1 + "-" + dead + ".name"));
    EXPECT_TRUE(std::filesystem::exists(base + dead + ".lock"));
    EXPECT_TRUE(self.Remove(String((base + g2 + "-" + dead + ".tess").c_str())));
    EXPECT_FALSE(std::filesystem::exists(base + dead + ".lock"));
    // The running editor's lock stays whatever goes.
    EXPECT_TRUE(self.Remove(running.CopyPath(String(g2.c_str()))));
    EXPECT_TRUE(std::filesystem::exists(Str(running.LockPathOf(running.GetRun()))));

    // Once that editor has ended, its copies are offered.
    Touch(Str(running.CopyPath(String(g2.c_str()))), 700);
    running.Close();
    found = self.FindOrphans();
    ASSERT_EQ(found.Count(), 2);
    EXPECT_EQ(Str(found[0].group), g2);
}


// ---- Copies ----

// The frame's update writes a copy under the group of the document's path as it is then:
// the text, still modified, under another path (saved under a new name and changed again)
// has its next copy under that one, and the copy under the old name goes.
TEST(RecoveryCopyTest, ACopyGoesUnderTheDocumentsPathOfTheMoment) {
    TempDir dir;
    const std::string folder = dir / "state";
    RecoveryCopy copy;
    ASSERT_TRUE(copy.Start(String(folder.c_str())));
    TextDocument text;
    ASSERT_TRUE(text.SetText(String("draft")));
    ProtectedString password;
    password.Store(String("secret"));
    i64 now = 0;
    // Updates a frame at a time until a copy more than `written` is on disk.
    auto copyUnder = [&](const char* path, u32 written) {
        for (int i = 0; i < 2000 && copy.GetWritten() == written; ++i) {
            now += 10;
            copy.Update(now, text, String(path), true, &password);
            if (i > 0)
                usleep(1000);
        }
        std::vector<std::string> copies;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().extension() == ".tess")
                copies.push_back(e.path().filename().string());
        return copies;
    };
    const std::string groupA = Str(copy.GetStore().GroupOf(String("/docs/a.tess")));
    const std::string groupB = Str(copy.GetStore().GroupOf(String("/docs/b.tess")));
    std::vector<std::string> copies = copyUnder("/docs/a.tess", 0);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].substr(0, groupA.size()), groupA);
    ASSERT_TRUE(text.Insert(TextPos::At(0, 5), String(" two")));
    copies = copyUnder("/docs/b.tess", 1);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].substr(0, groupB.size()), groupB) << "the copy stayed under the old name";
    copy.Forget();
    copy.Stop();
}


// ---- The folder kept clean and safe ----

bool FolderHas(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string FolderLinkText(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// A start removes what killed runs left that holds nothing to offer, and nothing of a
// running editor's, no copy and no link.
TEST(RecoveryStoreTest, AStartRemovesWhatEndedRunsLeftAndNothingElse) {
    TempDir dir;
    const String folder((dir / "state").c_str());
    RecoveryStore running;
    ASSERT_TRUE(running.Open(folder));
    const std::string base = Str(folder) + "/";
    const std::string g(32, 'a'), h(32, 'b');
    const std::string dead = "00000000000000d1", idle = "00000000000000d2", live = Str(running.GetRun());
    const std::string journalId = ".0123456789abcdef.tesj";
    TestFiles::WriteText(dir / "outside", "outside");
    struct Case {
        std::string name;
        bool stays;
    } cases[] = {
        {g + "-" + dead + ".tess_#temp_0", false},
        {g + "-" + dead + ".name_#temp_3", false},
        {h + "-" + dead + ".name", false},
        {h + "-" + dead + journalId, false},
        {idle + ".lock", false},
        {g + "-" + dead + ".tess", true},
        {g + "-" + dead + ".name", true},
        {g + "-" + dead + journalId, true},
        {dead + ".lock", true},
        {g + "-" + live + ".tess_#temp_0", true},
        {h + "-" + live + ".name", true},
        {h + "-" + live + journalId, true},
        {"notes.txt", true},
        {"key", true},
    };
    for (const Case& c : cases)
        if (c.name != "key")
            TestFiles::WriteText(base + c.name, "x");
    const std::string links[] = {h + "-" + idle + ".tess_#temp_0", h + "-" + idle + ".name", idle + "0.lock"};
    for (const std::string& link : links)
        ASSERT_EQ(symlink((dir / "outside").c_str(), (base + link).c_str()), 0);

    LogCapture log;
    RecoveryStore start;
    ASSERT_TRUE(start.Open(folder));
    for (const Case& c : cases)
        EXPECT_EQ(FolderHas(base + c.name), c.stays) << c.name;
    for (const std::string& link : links) {
        EXPECT_EQ(FolderLinkText(base + link), dir / "outside") << link;
        EXPECT_TRUE(log.Contains((link + " is a symbolic link, left alone").c_str())) << link;
    }
    EXPECT_EQ(TestFiles::ReadText(dir / "outside"), "outside");
    EXPECT_TRUE(FolderHas(Str(start.LockPathOf(start.GetRun()))));
    EXPECT_TRUE(FolderHas(Str(running.LockPathOf(running.GetRun()))));
}

// A link at any name of the folder is never written, read or removed through: what it names
// stays byte for byte, the link stays, and the write it stood in the way of fails.
TEST(RecoveryStoreTest, ALinkInTheFolderIsNeverFollowed) {
    TempDir dir;
    const std::string folder = dir / "state";
    const std::string outside = dir / "outside.txt";
    const std::string kept = "twelve bytes";
    ProtectedString password;
    password.Store(String("secret"));
    TextDocument text;
    ASSERT_TRUE(text.SetText(String("unsaved text")));
    enum Where { kCopy, kNameFile, kJournal, kTemporary };
    struct Case {
        const char* what;
        Where where;
        bool written;  // the copy still gets written beside the link
    } cases[] = {
        {"at the copy's name", kCopy, false},
        {"at its name file", kNameFile, false},
        {"at its journal", kJournal, true},
        {"at its temporary's name", kTemporary, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder);
        TestFiles::WriteText(outside, kept);
        RecoveryCopy copy;
        ASSERT_TRUE(copy.Start(String(folder.c_str()))) << c.what;
        const String copyPath = copy.GetStore().CopyPath(copy.GetStore().GroupOf(String()));
        std::string link;
        if (c.where == kCopy)
            link = Str(copyPath);
        else if (c.where == kNameFile)
            link = Str(RecoveryStore::NamePathOf(copyPath));
        else if (c.where == kTemporary)
            link = Str(copyPath) + "_#temp_0";
        else {
            const u8 identity[RecoveryStore::kJournalIdBytes] = {1, 2, 3, 4, 5, 6, 7, 8};
            link = Str(RecoveryStore::JournalPathOf(copyPath, identity));
        }
        ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0) << c.what;
        EXPECT_EQ(copy.WriteNow(text, String(), true, &password), c.written) << c.what;
        // Saved: the copies go, the link stays.
        copy.Forget();
        copy.Stop();
        EXPECT_EQ(FolderLinkText(link), outside) << c.what;
        EXPECT_EQ(TestFiles::ReadText(outside), kept) << c.what;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            EXPECT_TRUE(e.is_symlink() || e.path().filename() == "key") << c.what << ": " << e.path();
        // Nothing written beside the file the link names.
        i32 besides = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            besides += e.path().filename() != "state" && e.path().filename() != "outside.txt";
        EXPECT_EQ(besides, 0) << c.what;
    }

    // The name file is read as itself: a link gives no path.
    std::filesystem::remove_all(folder);
    RecoveryStore store;
    ASSERT_TRUE(store.Open(String(folder.c_str())));
    const String copyPath = store.CopyPath(String(std::string(32, 'c').c_str()));
    ASSERT_TRUE(store.WriteName(copyPath, String("/docs/a.tess")));
    std::filesystem::rename(Str(RecoveryStore::NamePathOf(copyPath)), outside);
    ASSERT_EQ(symlink(outside.c_str(), Str(RecoveryStore::NamePathOf(copyPath)).c_str()), 0);
    String path;
    EXPECT_FALSE(store.ReadName(copyPath, path));
    store.Close();

    // A key that is a link: no copies at all, the file it names untouched.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(store.Open(String(folder.c_str())));
    store.Close();
    TestFiles::WriteText(outside, kept);
    std::filesystem::remove(folder + "/key");
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/key").c_str()), 0);
    LogCapture log;
    EXPECT_FALSE(store.Open(String(folder.c_str())));
    EXPECT_TRUE(log.Contains("key is a symbolic link, left alone"));
    EXPECT_EQ(TestFiles::ReadText(outside), kept);

    // A dead run's lock that is a link cannot be claimed, and stays.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(store.Open(String(folder.c_str())));
    const std::string dead = "00000000000000d1";
    const std::string deadCopy = folder + "/" + std::string(32, 'd') + "-" + dead + ".tess";
    TestFiles::WriteText(deadCopy, "x");
    ASSERT_EQ(symlink(outside.c_str(), Str(store.LockPathOf(String(dead.c_str()))).c_str()), 0);
    Array<RecoveryStore::Found> found = store.FindOrphans();
    ASSERT_EQ(found.Count(), 1);
    EXPECT_FALSE(store.Claim(found[0]));
    EXPECT_EQ(FolderLinkText(Str(store.LockPathOf(String(dead.c_str())))), outside);
    EXPECT_EQ(TestFiles::ReadText(outside), kept);
}

// A copy one editor recovered is offered to no other while it runs, nor claimed or
// discarded by one; it is offered again once that editor lets it go without saving.
TEST(RecoveryStoreTest, ARecoveredCopyIsNoOtherEditorsOffer) {
    TempDir dir;
    const String folder((dir / "state").c_str());
    const std::string base = Str(folder) + "/";
    const std::string g(32, 'a'), h(32, 'b');
    const std::string dead = "00000000000000d1";
    RecoveryStore first, second;
    ASSERT_TRUE(first.Open(folder));
    ASSERT_TRUE(second.Open(folder));
    TestFiles::WriteText(base + g + "-" + dead + ".tess", "x");
    TestFiles::WriteText(base + h + "-" + dead + ".tess", "y");
    Array<RecoveryStore::Found> offer = first.FindOrphans();
    ASSERT_EQ(offer.Count(), 2);
    const RecoveryStore::Found recovered = offer[0].group == String(g.c_str()) ? offer[0] : offer[1];
    ASSERT_TRUE(first.Claim(recovered));
    ASSERT_TRUE(first.Claim(recovered));  // claimed twice: still one claim

    // Neither that document nor the rest of its run is offered elsewhere, nor can be taken.
    EXPECT_EQ(second.FindOrphans().Count(), 0);
    EXPECT_FALSE(second.Claim(recovered));
    // The claimer still has the run's other document to offer.
    offer = first.FindOrphans();
    ASSERT_EQ(offer.Count(), 1);
    EXPECT_EQ(Str(offer[0].group), h);

    // Let go without saving: offered again; a new start claims it.
    first.Unclaim(recovered);
    EXPECT_EQ(second.FindOrphans().Count(), 2);
    ASSERT_TRUE(second.Claim(recovered));
    EXPECT_EQ(first.FindOrphans().Count(), 0);
    // Saved: the copy goes with its claim, the run's other document is offered once more.
    EXPECT_TRUE(second.Remove(recovered.copies[0]));
    offer = first.FindOrphans();
    ASSERT_EQ(offer.Count(), 1);
    EXPECT_EQ(Str(offer[0].group), h);
    // A copy discarded meanwhile cannot be claimed.
    std::filesystem::remove(base + h + "-" + dead + ".tess");
    EXPECT_FALSE(first.Claim(offer[0]));
    // An editor that ends lets its claims go.
    TestFiles::WriteText(base + g + "-" + dead + ".tess", "x");
    offer = first.FindOrphans();
    ASSERT_EQ(offer.Count(), 1);
    ASSERT_TRUE(first.Claim(offer[0]));
    EXPECT_EQ(second.FindOrphans().Count(), 0);
    first.Close();
    EXPECT_EQ(second.FindOrphans().Count(), 1);
}

// A recovered untitled text's copies go on under its group: after a crash the newest and
// the superseded copy are one document, one offer.
TEST(RecoveryCopyTest, ARecoveredUntitledTextKeepsItsGroup) {
    TempDir dir;
    const std::string folder = dir / "state";
    const std::string dead = "00000000000000d1";
    const std::string g(32, 'e');
    ProtectedString password;
    password.Store(String("secret"));
    TextDocument text;
    ASSERT_TRUE(text.SetText(String("recovered and changed")));
    RecoveryCopy copy;
    ASSERT_TRUE(copy.Start(String(folder.c_str())));
    Touch(folder + "/" + g + "-" + dead + ".tess", 0);
    Array<RecoveryStore::Found> offer = copy.GetStore().FindOrphans();
    ASSERT_EQ(offer.Count(), 1);
    ASSERT_TRUE(copy.GetStore().Claim(offer[0]));
    copy.Adopt(offer[0]);
    ASSERT_TRUE(copy.WriteNow(text, String(), true, &password));
    EXPECT_TRUE(FolderHas(folder + "/" + g + "-" + Str(copy.GetStore().GetRun()) + ".tess"));
    // The editor ends without saving (its lock and claim go): one offer, the newest first.
    copy.Stop();
    RecoveryStore next;
    ASSERT_TRUE(next.Open(String(folder.c_str())));
    offer = next.FindOrphans();
    ASSERT_EQ(offer.Count(), 1);
    ASSERT_EQ(offer[0].copies.Count(), 2);
    EXPECT_EQ(Str(offer[0].copies[1]), folder + "/" + g + "-" + dead + ".tess");
}

}  // namespace
