#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Core/ConfigVar.h"
#include "Core/Log.h"
#include "IO/FileSystem.h"
#include "IO/MemoryStream.h"
#include "IO/Vfs.h"
#include "Text/ConfigFile.h"
#include "Text/Tokenizer.h"
#include "tests/IO/TestStreams.h"
#include "tests/IO/ZipTestTools.h"
#include "tests/TestFiles.h"

namespace {

IntConfigVar s_tabs("tabs", 4);
IntConfigVar s_width("width", 800, 0, INT32_MIN, kMaxWindowExtent);
IntConfigVar s_height("height", 600, 0, INT32_MIN, kMaxWindowExtent);
IntConfigVar s_dotted("a.b", 0);
FloatConfigVar s_deadzone("i_gamepad_deadzone", 0.25f, 1);
StringConfigVar s_device("s_alsa_device", "", 0);

// Every variable back at its default; log warnings collected.
class ConfigFileTest : public testing::Test {
protected:
    void SetUp() override {
        ResetAll();
        m_callback = LogCallback([this](u32, const String& message) { warnings.push_back(message.CStr()); });
        Log::Get()->AddCallback(m_callback);
    }
    void TearDown() override { Log::Get()->RemoveCallback(m_callback); }

    static void ResetAll() {
        for (ConfigVar* v : ConfigRegistry::Get()->GetVariables())
            v->ResetToDefault();
    }

    bool Parse(const std::string& text) {
        MemoryStream stream(text.data(), i32(text.size()));
        Tokenizer tokenizer(Tokenizer::kModeSkin);
        tokenizer.SetSource(&stream, String("test.cfg"));
        return ConfigFile::ParseAssignments(tokenizer);
    }

    std::vector<std::string> warnings;

private:
    LogCallback m_callback;
};

using TestFiles::ReadText;

u64 Inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? u64(st.st_ino) : 0;
}

TEST_F(ConfigFileTest, Assignments) {
    struct Case {
        const char* text;
        bool ok;
        i32 tabs, width, height, dotted;
        float deadzone;
        const char* device;
        const char* warning;
    } cases[] = {
        {"", true, 4, 800, 600, 0, 0.25f, "", ""},
        {"// only\n/* comments */", true, 4, 800, 600, 0, 0.25f, "", ""},
        {"width = 1024\nheight = 700", true, 4, 1024, 700, 0, 0.25f, "", ""},
        {"width=1024 height=700 tabs=8", true, 8, 1024, 700, 0, 0.25f, "", ""},
        {"tabs = -5", true, -5, 800, 600, 0, 0.25f, "", ""},
        {"tabs = +5", true, 5, 800, 600, 0, 0.25f, "", ""},
        {"tabs = - 2147483648", true, INT32_MIN, 800, 600, 0, 0.25f, "", ""},
        {"width = 1024 tabs = 5.5 height = 1", false, 4, 1024, 600, 0, 0.25f, "",
         "test.cfg:1: tabs: expected an integer"},
        {"tabs = 4294967301", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:1: tabs: value out of range"},
        {"tabs = 99999999999999999999", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:1: tabs: integer overflow"},
        {"width = 1\n\nheight =\n 16385", false, 4, 1, 600, 0, 0.25f, "", "test.cfg:4: height: value out of range"},
        {"width = 16384 height = 16384", true, 4, 16384, 16384, 0, 0.25f, "", ""},
        {"i_gamepad_deadzone = 1", true, 4, 800, 600, 0, 1.0f, "", ""},
        {"i_gamepad_deadzone = -2.5e-1", true, 4, 800, 600, 0, -0.25f, "", ""},
        {"i_gamepad_deadzone = 1e39", false, 4, 800, 600, 0, 0.25f, "",
         "test.cfg:1: i_gamepad_deadzone: value out of range"},
        {"s_alsa_device = \"hw:1,0\"", true, 4, 800, 600, 0, 0.25f, "hw:1,0", ""},
        {"s_alsa_device = plug", true, 4, 800, 600, 0, 0.25f, "plug", ""},
        {"s_alsa_device = yes", true, 4, 800, 600, 0, 0.25f, "yes", ""},
        {"s_alsa_device = 'c'", true, 4, 800, 600, 0, 0.25f, "c", ""},
        {"s_alsa_device = 5", false, 4, 800, 600, 0, 0.25f, "",
         "test.cfg:1: s_alsa_device: expected a name or a quoted text"},
        {"a.b = 3", true, 4, 800, 600, 3, 0.25f, "", ""},
        {"a . b = 3", true, 4, 800, 600, 3, 0.25f, "", ""},
        {"a.c = 3", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:1: a.c: unknown variable"},
        {"tabs 5", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:1: tabs: expected \"=\""},
        {"\n= 5", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:2: expected a variable name"},
        {"a. = 5", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:1: a.: expected a variable name"},
        {"tabs = ;", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:1: tabs: expected a value"},
        {"tabs =", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:1: tabs: expected a value"},
        {"tabs = @", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:1: tabs: invalid character"},
        {"tabs = 1 # comment", false, 1, 800, 600, 0, 0.25f, "", "test.cfg:1: invalid character"},
        {"tabs = \"x\ny\"", false, 4, 800, 600, 0, 0.25f, "", "test.cfg:1: tabs: newline in string constant"},
    };
    for (const Case& c : cases) {
        ResetAll();
        warnings.clear();
        EXPECT_EQ(Parse(c.text), c.ok) << c.text;
        EXPECT_EQ(s_tabs.GetValue(), c.tabs) << c.text;
        EXPECT_EQ(s_width.GetValue(), c.width) << c.text;
        EXPECT_EQ(s_height.GetValue(), c.height) << c.text;
        EXPECT_EQ(s_dotted.GetValue(), c.dotted) << c.text;
        EXPECT_EQ(s_deadzone.GetValue(), c.deadzone) << c.text;
        EXPECT_STREQ(s_device.GetValue().CStr(), c.device) << c.text;
        EXPECT_EQ(warnings, *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << c.text;
    }
}

TEST_F(ConfigFileTest, WrittenValuesReadBackTheSame) {
    s_tabs.SetInteger(true, 2147483648ull);
    s_deadzone.SetFloat(0.125);
    const char tricky[] = "q\"b\\s\x01\t\n\r\x7f\xc3\xa9 \\x41";
    s_device.SetText(StringView(tricky));
    MemoryStream out;
    ASSERT_TRUE(ConfigFile::Write(*ConfigRegistry::Get(), out, 0));
    std::string text(reinterpret_cast<const char*>(out.GetData()), size_t(out.Size()));
    EXPECT_NE(text.find("tabs = -2147483648\n"), std::string::npos);
    EXPECT_NE(text.find("i_gamepad_deadzone = 0.125\n"), std::string::npos);

    ResetAll();
    ASSERT_TRUE(Parse(text));
    EXPECT_EQ(s_tabs.GetValue(), INT32_MIN);
    EXPECT_EQ(s_deadzone.GetValue(), 0.125f);
    EXPECT_STREQ(s_device.GetValue().CStr(), tricky);

    MemoryStream selected;
    ASSERT_TRUE(ConfigFile::Write(*ConfigRegistry::Get(), selected, 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(selected.GetData()), size_t(selected.Size())),
              "i_gamepad_deadzone = 0.125\n");
    MemoryStream item;
    ASSERT_TRUE(ConfigFile::WriteItem(s_deadzone, item, 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.GetData()), size_t(item.Size())), "0.25");

    ModelStream full;
    full.writeLimit = 30;
    EXPECT_FALSE(ConfigFile::Write(*ConfigRegistry::Get(), full, 0));
}

class ConfigSaveTest : public ConfigFileTest {
protected:
    void SetUp() override {
        ConfigFileTest::SetUp();
        m_oldUserDir = FileSystem::GetUserDir().GetString();
        FileSystem::SetUserDir(String(dir.path.c_str()));
    }
    void TearDown() override {
        FileSystem::SetUserDir(m_oldUserDir);
        ConfigFileTest::TearDown();
    }

    TempDir dir;

private:
    String m_oldUserDir;
};

TEST_F(ConfigSaveTest, SaveRewritesTheFileOnlyWhenItsBytesChange) {
    ConfigRegistry* registry = ConfigRegistry::Get();
    std::string path = dir / "Tessaro.cfg";
    ASSERT_TRUE(ConfigFile::SaveFile(*registry, String("Tessaro.cfg"), 1));
    EXPECT_EQ(ReadText(path), "i_gamepad_deadzone = 0.25\n");
    u64 first = Inode(path);
    ASSERT_TRUE(ConfigFile::SaveFile(*registry, String("Tessaro.cfg"), 1));
    EXPECT_EQ(Inode(path), first);  // untouched
    s_deadzone.SetFloat(0.5);
    ASSERT_TRUE(ConfigFile::SaveFile(*registry, String("Tessaro.cfg"), 1));
    EXPECT_NE(Inode(path), first);
    EXPECT_EQ(ReadText(path), "i_gamepad_deadzone = 0.5\n");
    EXPECT_FALSE(ConfigFile::SaveFile(*registry, String("missing/Tessaro.cfg"), 1));
}

TEST_F(ConfigSaveTest, FailedSavesKeepTheOldFile) {
    ConfigRegistry* registry = ConfigRegistry::Get();
    std::string path = dir / "Tessaro.cfg";
    ASSERT_TRUE(ConfigFile::SaveFile(*registry, String("Tessaro.cfg"), 0));
    std::string old = ReadText(path);
    s_tabs.SetInteger(false, 2);

    // The file system refuses the bytes.
    {
        TestFiles::FileSizeLimit limit(16);
        ASSERT_TRUE(limit.IsSet());
        EXPECT_FALSE(ConfigFile::SaveFile(*registry, String("Tessaro.cfg"), 0));
    }
    EXPECT_EQ(ReadText(path), old);

    // The replacement fails: a directory stands where the file should go.
    std::string blocked = dir / "blocked.cfg";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    EXPECT_FALSE(ConfigFile::SaveFile(*registry, String("blocked.cfg"), 0));
    struct stat st;
    ASSERT_EQ(stat(blocked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(stat((blocked + "_#temp_0").c_str(), &st), -1);
}

// The user directory first, then the name as the Vfs resolves it: here an archive
// mounted from memory.
TEST_F(ConfigSaveTest, LoadFileReadsTheUserDirectoryThenTheVfs) {
    EXPECT_FALSE(ConfigFile::LoadFile(String("Tessaro.cfg")));
    EXPECT_EQ(s_width.GetValue(), 800);

    ZipTest::BuiltArchive archive;
    std::string packed = "width = 1024\nheight = 700\n";
    archive.entries.push_back({.name = "Tessaro.cfg",
                               .plain = ZipTest::Bytes(packed.begin(), packed.end()),
                               .method = ZipFormat::kMethodDeflated});
    ZipTest::Bytes zip = ZipTest::Build(archive);
    ASSERT_TRUE(Vfs::MountFromMemory(zip.data(), i32(zip.size()), String("config.zip"), nullptr));
    EXPECT_TRUE(ConfigFile::LoadFile(String("Tessaro.cfg")));
    EXPECT_EQ(s_width.GetValue(), 1024);
    EXPECT_EQ(s_height.GetValue(), 700);

    std::ofstream(dir / "Tessaro.cfg") << "width = 2000\n// the next one is refused\nheight = 20000\n";
    warnings.clear();
    EXPECT_FALSE(ConfigFile::LoadFile(String("Tessaro.cfg")));
    EXPECT_EQ(s_width.GetValue(), 2000);
    EXPECT_EQ(s_height.GetValue(), 700);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Tessaro.cfg:3: height: value out of range"), 1);
    EXPECT_TRUE(Vfs::Unmount(String("config.zip")));
}

}  // namespace
