#include "IO/Vfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <thread>

#include "Core/Log.h"
#include "IO/FileSystem.h"
#include "tests/IO/ZipTestTools.h"

using namespace ZipTest;
using CodecTest::Text;

namespace {

std::string Str(const String& s) { return std::string(s.CStr(), size_t(s.Length())); }

// Records the log while it lives.
class LogRecorder {
public:
    LogRecorder() { Log::Get()->AddCallback(LogCallback(this, &LogRecorder::OnMessage)); }
    ~LogRecorder() { Log::Get()->RemoveCallback(LogCallback(this, &LogRecorder::OnMessage)); }
    void OnMessage(u32 level, const String& message) { lines.push_back(std::to_string(level) + " " + Str(message)); }
    size_t CountOf(const std::string& line) const { return size_t(std::count(lines.begin(), lines.end(), line)); }

    std::vector<std::string> lines;
};

// Each test starts from an empty Vfs in the default mode with the data directory in a
// fresh folder, and leaves it so.
class VfsTest : public testing::Test {
protected:
    void SetUp() override {
        Vfs::Shutdown();
        Vfs::Init();
        m_oldDataDir = FileSystem::GetDataDir().GetString();
        FileSystem::SetDataDir(String(m_dir.path.c_str()));
    }
    void TearDown() override {
        FileSystem::SetDataDir(m_oldDataDir);
        Vfs::Shutdown();
    }

    // A deflated archive of (name, contents) pairs, kept alive for the mount.
    const Bytes& Archive(std::vector<std::pair<std::string, std::string>> files) {
        BuiltArchive a;
        for (auto& [name, text] : files)
            a.entries.push_back(
                {.name = name, .plain = Bytes(text.begin(), text.end()), .method = ZipFormat::kMethodDeflated});
        m_archives.push_back(Build(a));
        return m_archives.back();
    }
    bool Mount(const Bytes& bytes, const char* name) {
        return Vfs::MountFromMemory(bytes.data(), i32(bytes.size()), name, nullptr);
    }
    void WriteDisk(const std::string& name, const std::string& text) {
        Shell("mkdir -p \"$(dirname " + m_dir / name + ")\"");
        WriteFileBytes(m_dir / name, Bytes(text.begin(), text.end()));
    }
    static std::string ReadAll(const char* path, u32 mode = File::kModeRead) {
        VfsFile f;
        if (!f.Open(path, mode, File::kDefaultShare))
            return "<none>";
        bool ok;
        Bytes bytes = ReadToEnd(f, 7, &ok);
        return ok ? std::string(bytes.begin(), bytes.end()) : "<failed>";
    }

    TempDir m_dir;
    String m_oldDataDir;
    std::list<Bytes> m_archives;
};

// An entry read through a VfsFile: forward-only data that still tells its position,
// seeks both ways and pushes characters back.
TEST_F(VfsTest, EntriesReadLikeFiles) {
    const Bytes source = Text(30000, 1);
    const std::string text(source.begin(), source.end());
    ASSERT_TRUE(Mount(Archive({{"Gui/Skin.default/Skin.txt", text}}), "Tessaro.dat"));
    RefPtr<VfsFile> f(Vfs::OpenFile("Gui/Skin.default/Skin.txt"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetFlags() & Stream::kSelfBuffered, Stream::kSelfBuffered);
    EXPECT_EQ(f->GetSize(), i64(text.size()));
    char buffer[100];
    u32 done = 0;
    ASSERT_TRUE(f->Read(buffer, 10, &done));
    EXPECT_EQ(f->Tell(), 10);
    EXPECT_EQ(f->ReadChar(), u8(text[10]));
    f->UngetChar(u8(text[10]));
    EXPECT_EQ(f->Tell(), 10);
    struct Step {
        i64 offset;
        u32 whence;
        bool ok;
        i64 position;
    };
    const Step steps[] = {
        {20000, Stream::kSeekSet, true, 20000},  // forward: read and dropped
        {-15000, Stream::kSeekCur, true, 5000},  // backward: rewound and read again
        {0, Stream::kSeekCur, true, 5000},
        {-1, Stream::kSeekEnd, false, 5000},
        {-6000, Stream::kSeekCur, false, 5000},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(f->Seek(s.offset, s.whence), s.ok) << s.offset;
        EXPECT_EQ(f->Tell(), s.position) << s.offset;
    }
    ASSERT_TRUE(f->Read(buffer, 100, &done));
    EXPECT_EQ(std::string(buffer, 100), text.substr(5000, 100));
    // Read-only and not clonable.
    EXPECT_FALSE(f->Write("x", 1, &done));
    EXPECT_EQ(f->Clone(), nullptr);
    ASSERT_TRUE(f->Rewind());
    EXPECT_EQ(f->Tell(), 0);
    // The open entry outlives its mount.
    EXPECT_TRUE(Vfs::Unmount("Tessaro.dat"));
    bool ok;
    Bytes all = ReadToEnd(*f, 4096, &ok);
    EXPECT_TRUE(ok && std::string(all.begin(), all.end()) == text);
    EXPECT_TRUE(f->Close());
    EXPECT_EQ(f->GetFlags(), 0u);
}

TEST_F(VfsTest, MountingAndUnmountingAreLogged) {
    LogRecorder log;
    const Bytes& bytes = Archive({{"a.txt", "a"}});
    ASSERT_TRUE(Mount(bytes, "one"));
    EXPECT_FALSE(Mount(bytes, "one"));
    Bytes junk(100, 'j');
    EXPECT_FALSE(Mount(junk, "junk"));
    EXPECT_FALSE(Vfs::Unmount("two"));
    EXPECT_FALSE(Vfs::MountFromFile("missing.zip", nullptr, false));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"0 Vfs: one already mounted!", "5 Vfs: failed to mount junk",
                                                   "5 Vfs: junk: no end-of-directory record",
                                                   "0 Vfs: two not mounted, cannot unmount",
                                                   "5 Vfs: failed to mount missing.zip"}));
    EXPECT_TRUE(Vfs::Unmount("one"));
    EXPECT_EQ(ReadAll("a.txt"), "<none>");
}

// An archive whose directory holds more records than its end record counts is not mounted,
// from memory or from a file: no mount with entries silently missing.
TEST_F(VfsTest, DirectoryWithUncountedRecordsIsNotMounted) {
    BuiltArchive a;
    a.entries.push_back({.name = "a.txt", .plain = Text(6, 1)});
    a.entries.push_back({.name = "b.txt", .plain = Text(3000, 2), .method = ZipFormat::kMethodDeflated});
    for (i64 count : {0, 1}) {
        LogRecorder log;
        a.entryCount = count;
        m_archives.push_back(Build(a));
        WriteFileBytes(m_dir / "count.zip", m_archives.back());
        EXPECT_FALSE(Mount(m_archives.back(), "count")) << count;
        EXPECT_FALSE(Vfs::MountFromFile("count.zip", nullptr, true)) << count;
        EXPECT_EQ(ReadAll("a.txt"), "<none>");
        EXPECT_EQ(log.CountOf("5 Vfs: count: more entries in the central directory than counted"), 1u);
        EXPECT_EQ(log.CountOf("5 Vfs: count.zip: more entries in the central directory than counted"), 1u);
    }
}

// The lookup mode decides who answers a name both have; the newest mount wins among
// archives.
TEST_F(VfsTest, LookupOrder) {
    WriteDisk("both.txt", "disk");
    WriteDisk("disk.txt", "disk only");
    ASSERT_TRUE(Mount(Archive({{"both.txt", "old archive"}}), "old"));
    ASSERT_TRUE(Mount(Archive({{"both.txt", "archive"}}), "new"));
    struct Case {
        u32 mode;
        const char* both;
        const char* diskOnly;
    };
    const Case cases[] = {
        {Vfs::kDiskFirst, "disk", "disk only"},
        {Vfs::kArchivesFirst, "archive", "disk only"},
        {Vfs::kArchivesOnly, "archive", "<none>"},
    };
    for (const Case& c : cases) {
        Vfs::SetMode(c.mode);
        EXPECT_EQ(Vfs::GetMode(), c.mode);
        EXPECT_EQ(ReadAll("both.txt"), c.both) << c.mode;
        EXPECT_EQ(ReadAll("disk.txt"), c.diskOnly) << c.mode;
    }
    // A disk file comes behind a buffer and keeps its own positions.
    Vfs::SetMode(Vfs::kDiskFirst);
    VfsFile f("disk.txt", File::kModeRead, File::kDefaultShare);
    ASSERT_TRUE(f.Seek(-4, Stream::kSeekEnd));
    EXPECT_EQ(f.Tell(), 5);
    EXPECT_EQ(f.ReadChar(), 'o');
    // Only reading is allowed.
    VfsFile writing;
    EXPECT_FALSE(writing.Open("disk.txt", File::kModeRead | File::kModeWrite, File::kDefaultShare));
}

// A missing name is logged once until the next mount; an entry that exists but cannot be
// read says why.
TEST_F(VfsTest, FailedOpensAreLoggedOncePerName) {
    LogRecorder log;
    EXPECT_FALSE(Vfs::FileExists("nothing.txt"));
    EXPECT_EQ(Vfs::OpenFile("nothing.txt"), nullptr);
    EXPECT_EQ(log.CountOf("5 Vfs: failed to open nothing.txt"), 1u);
    BuiltArchive a;
    a.entries.push_back({.name = "strong.txt", .plain = {'x'}, .flags = 0x41});
    m_archives.push_back(Build(a));
    ASSERT_TRUE(Mount(m_archives.back(), "strong"));
    EXPECT_FALSE(Vfs::FileExists("nothing.txt"));
    EXPECT_EQ(log.CountOf("5 Vfs: failed to open nothing.txt"), 2u);
    EXPECT_FALSE(Vfs::FileExists("strong.txt"));
    EXPECT_EQ(log.CountOf("5 Vfs: strong.txt: the entry uses strong encryption, which is not supported"), 1u);
}

TEST_F(VfsTest, GeneratedNamesReadTheirOwnText) {
    EXPECT_EQ(ReadAll("*gen:key = value", File::kModeRead | VfsFile::kModeGenerated), "key = value");
    EXPECT_EQ(ReadAll("*gen:", File::kModeRead | VfsFile::kModeGenerated), "");
    EXPECT_EQ(ReadAll("*gen:key = value"), "<none>");
}

// Listings gather archive entries (newest mount first) and disk files under the pattern's
// folder, each once; directory entries are never listed.
TEST_F(VfsTest, FindFiles) {
    ASSERT_TRUE(Mount(Archive({{"Gui/a.png", "1"}, {"Gui/sub/b.png", "2"}, {"Gui/c.txt", "3"}, {"Gui/dir/", ""}}),
                      "skin"));
    ASSERT_TRUE(Mount(Archive({{"Gui/z.png", "4"}, {"Gui/a.png", "5"}}), "patch"));
    WriteDisk("Gui/d.png", "6");
    WriteDisk("Gui/a.png", "7");
    WriteDisk("Gui/deep/e.png", "8");
    auto names = [](const Array<String>& list) {
        std::vector<std::string> out;
        for (const String& s : list)
            out.push_back(Str(s));
        return out;
    };
    auto sortedTail = [](std::vector<std::string> v, size_t from) {
        std::sort(v.begin() + long(from), v.end());
        return v;
    };
    EXPECT_EQ(sortedTail(names(Vfs::FindFiles("Gui/*.png", false)), 2),
              (std::vector<std::string>{"Gui/z.png", "Gui/a.png", "Gui/d.png"}));
    EXPECT_EQ(sortedTail(names(Vfs::FindFiles("Gui/*.png", true)), 3),
              (std::vector<std::string>{"Gui/z.png", "Gui/a.png", "Gui/sub/b.png", "Gui/d.png", "Gui/deep/e.png"}));
    EXPECT_EQ(sortedTail(names(Vfs::FindDiskFiles("Gui/*.png", false)), 0),
              (std::vector<std::string>{"Gui/a.png", "Gui/d.png"}));
    Vfs::SetMode(Vfs::kArchivesOnly);
    EXPECT_EQ(names(Vfs::FindFiles("Gui/*", false)), (std::vector<std::string>{"Gui/z.png", "Gui/a.png", "Gui/c.txt"}));
}

// An archive file mounted under a prefix, found behind the data directory, with the keys
// of its encrypted entries.
TEST_F(VfsTest, MountsArchiveFilesWithPrefixAndKeys) {
    WriteDisk("src/notes.txt", "secret notes");
    ASSERT_EQ(Shell("cd " + m_dir / "src" + " && zip -q -P pw ../pack.zip notes.txt"), 0);
    ZipKeys keys;
    keys.AddPassword("pw", 2);
    ASSERT_TRUE(Vfs::MountFromFile("pack.zip", "Docs", &keys, true));
    EXPECT_EQ(ReadAll("Docs/notes.txt"), "secret notes");
    EXPECT_EQ(ReadAll("notes.txt"), "<none>");
}

// Entries open and read from several threads at once, each through its own clone.
TEST_F(VfsTest, ConcurrentReaders) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 8; ++i) {
        Bytes b = Text(20000, 100 + u32(i));
        files.push_back({"f" + std::to_string(i), std::string(b.begin(), b.end())});
    }
    ASSERT_TRUE(Mount(Archive(files), "many"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&files, &wrong, t] {
            for (int round = 0; round < 20; ++round) {
                const auto& [name, text] = files[size_t((t + round) % 8)];
                if (ReadAll(name.c_str()) != text)
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
