/*
 * Checks how path text is normalized, joined, made relative or absolute, and split into file name
 * and extension. The tests are mostly tables: a loop applies an operation to the input and
 * compares the resulting text, naming the input on a mismatch. The drive-letter rules go through
 * static functions that take a flag, so both sets of answers can be checked on one system.
 */
#include "IO/Path.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* in;
    const char* out;
};

// Blanks, matching quotes and a trailing slash are dropped, while mismatched quotes stay. A ".."
// removes the component before it but keeps the slash, so a/b/.. gives a/ although dir/sub/ loses
// its own. With nothing left to remove, ".." stays: a/../../b gives ../b.
TEST(PathTest, Normalize) {
    const Case cases[] = {
        {"C:\\a\\.\\b\\", "C:/a/b"},
        {"./x", "x"},
        {"././x", "x"},
        {"a/./././b", "a/b"},
        {"a//b///c", "a//b/c"},
        {"//srv//x", "//srv/x"},
        {"\"a/b\"", "a/b"},
        {"'a/b'", "a/b"},
        {"  'a/b/'  ", "a/b"},
        {"\"a'", "\"a'"},
        {"/", "/"},
        {"a/b/../c", "a/c"},
        {"b/../c", "c"},
        {"../x", "../x"},
        {"../../x", "../../x"},
        {"a/../../b", "../b"},
        {"/../x", "/../x"},
        {"a/b/c/../../d", "a/d"},
        {"a/b/..", "a/"},
        {"/b/..", "/"},
        {"b/..", ""},
        {"a/b/../..", ""},
        {"a/.", "a"},
        {"a/./.", "a"},
        {"..", ".."},
        {"a/..x/y", "a/..x/y"},
        {"   ", ""},
        {"", ""},
        {"dir/sub/", "dir/sub"},
        {"Gui/Skin.default/*.png/..", "Gui/Skin.default/"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Path::FromString(c.in).CStr(), c.out) << "input [" << c.in << "]";
}

TEST(PathTest, NormalizedTextSharesTheBlock) {
    String text = "already/normal";
    Path p(text);
    // Both sides are char pointers, so this compares addresses, not characters: text that is
    // already normal must be shared, not copied.
    EXPECT_EQ(p.CStr(), text.CStr());
    EXPECT_EQ(FromNativePath(p).CStr(), text.CStr());
}

// The second part continues the base even when it starts with a slash, so a and /b give a/b. The
// joined text is normalized too: a/b with ../c gives a/c.
TEST(PathTest, Join) {
    struct JoinCase {
        const char* base;
        const char* other;
        const char* out;
    } cases[] = {
        {"Gui/Skin", "a.png", "Gui/Skin/a.png"},
        {"", "x/", "x"},
        {"/", "etc", "/etc"},
        {"a", "/b", "a/b"},
        {"a", "", "a"},
        {"a/b", "..", "a/"},
        {"a/b", "../c", "a/c"},
        {"a", "./c/", "a/c"},
    };
    for (const auto& c : cases) {
        Path p(c.base);
        p.Join(c.other);
        EXPECT_STREQ(p.CStr(), c.out) << c.base << " + " << c.other;
    }
    // A trailing slash left by ".." stays when nothing is joined.
    Path dir("a/b");
    dir.JoinCString("..");
    EXPECT_STREQ(dir.CStr(), "a/");
    dir.JoinCString("");
    EXPECT_STREQ(dir.CStr(), "a/");
    dir.JoinCString("c");
    EXPECT_STREQ(dir.CStr(), "a/c");
}

// Whole components are compared, not characters: a/bc/d and a/b share just a, which leaves one
// ".." for b. From /home/u/src/x both src and x must be left, hence ../../doc/f.
TEST(PathTest, MakeRelativeAndAbsolute) {
    struct RelCase {
        const char* path;
        const char* base;
        const char* out;
    } cases[] = {
        {"a/b/c.txt", "a/b", "c.txt"},
        {"a/x/c.txt", "a/b", "../x/c.txt"},
        {"a/b/c.txt", "a/b/", "c.txt"},
        {"/home/u/doc/f", "/home/u/src/x", "../../doc/f"},
        {"a/bc/d", "a/b", "../bc/d"},
        {"c.txt", "", "c.txt"},
        {"/a", "/", "a"},
    };
    for (const auto& c : cases) {
        Path p(c.path);
        EXPECT_TRUE(p.MakeRelative(c.base));
        EXPECT_STREQ(p.CStr(), c.out) << c.path << " from " << c.base;
    }
    Path rel("x/../y");
    EXPECT_TRUE(rel.MakeAbsolute("/base/dir/"));
    EXPECT_STREQ(rel.CStr(), "/base/dir/y");
    Path abs("/etc/x");
    abs.MakeAbsolute("/base");
    EXPECT_STREQ(abs.CStr(), "/etc/x");
    EXPECT_TRUE(abs.IsAbsolute());
    EXPECT_TRUE(rel.IsAbsolute());
    EXPECT_TRUE(Path("a").IsRelative());
    EXPECT_EQ(abs.GetDrive(), -1);
}

TEST(PathTest, FileNameAndExtension) {
    const Case names[] = {
        {"a/b/c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"/a", "a"}, {"//srv/share/x.y", "x.y"}, {"a/b/", "b"},
    };
    for (const Case& c : names)
        EXPECT_STREQ(Path(c.in).GetFileName().CStr(), c.out) << c.in;

    // A dot counts only inside the last component and not as its first character, so dir.old/file
    // and .bashrc have no extension.
    const Case extensions[] = {
        {"dir.old/file", ""}, {".bashrc", ""}, {"a/.bashrc", ""}, {"a.tar.gz", "gz"}, {"x.", ""}, {"a/b.c", "c"},
    };
    for (const Case& c : extensions)
        EXPECT_STREQ(Path(c.in).GetExtension().CStr(), c.out) << c.in;
    // The index is that of the last dot itself; -1 means no extension.
    EXPECT_EQ(Path("a.tar.gz").FindExtension(), 5);
    EXPECT_EQ(Path("dir.old/file").FindExtension(), -1);

    struct ExtCase {
        const char* path;
        const char* ext;
        const char* out;
    } sets[] = {
        {"a", "txt", "a.txt"},  {"a.md", "txt", "a.txt"}, {"a.md", ".txt", "a.txt"},
        {"a.md", "", "a"},      {"a", "", "a"},           {"d.x/a", "c", "d.x/a.c"},
        {".bashrc", "bak", ".bashrc.bak"},
    };
    // Since .bashrc has no extension, bak is appended to it instead of replacing the name.
    for (const auto& c : sets) {
        Path p(c.path);
        p.SetExtension(c.ext);
        EXPECT_STREQ(p.CStr(), c.out) << c.path << " with " << c.ext;
    }
}

}  // namespace

TEST(PathTest, DriveRulesHoldWhereSystemsHaveDrives) {
    struct Case {
        const char* text;
        const char* withDrives;
        const char* withoutDrives;
    } cases[] = {
        {"C:/x", "C:/x", "C:/x"},
        {"C:\\x\\..\\y", "C:/y", "C:/y"},
        {"C:/..", "C:/", ""},
        {"C:/../x", "C:/x", "x"},
        {"c:/a/../../..", "c:/", ".."},
        {"C:/a/../b", "C:/b", "C:/b"},
        {"C:", "C:", "C:"},
        {"CC:/../x", "x", "x"},
    };
    // Without drives, C: is an ordinary component that ".." can remove, so C:/.. becomes empty;
    // with drives the path stops at C:/.
    for (const Case& c : cases) {
        EXPECT_STREQ(Path::NormalizeText(String(c.text), true).CStr(), c.withDrives) << c.text;
        EXPECT_STREQ(Path::NormalizeText(String(c.text), false).CStr(), c.withoutDrives) << c.text;
    }
    struct Drive {
        const char* text;
        bool absolute;
        i32 drive;
    } drives[] = {{"C:/x", true, 'C'}, {"d:", true, 'D'}, {"/x", true, -1}, {"x/C:", false, -1}, {"C:x", false, -1}, {"1:/", false, -1}};
    // The drive is reported in upper case whatever the text holds. C:x, with no slash after the
    // colon, is neither absolute nor on a drive.
    for (const Drive& d : drives) {
        EXPECT_EQ(Path::IsAbsoluteText(String(d.text), true), d.absolute) << d.text;
        EXPECT_EQ(Path::DriveOf(String(d.text), true), d.drive) << d.text;
        EXPECT_EQ(Path::DriveOf(String(d.text), false), -1) << d.text;
    }
    EXPECT_FALSE(Path::IsAbsoluteText(String("C:/x"), false));
}
