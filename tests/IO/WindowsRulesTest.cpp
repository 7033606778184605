// The Windows file bodies' pure rules, checked on every system.
#include <gtest/gtest.h>

#include <string.h>

#include "IO/File.h"
#include "IO/Platform/WindowsRules.h"

using namespace WindowsRules;

TEST(WindowsRules, OpenModesPickTheCreationDisposition) {
    struct Case {
        u32 mode;
        u32 disposition;
    } cases[] = {
        {File::kModeRead, kOpenExisting},
        {File::kModeWrite, kOpenExisting},
        {File::kModeWrite | File::kModeCreate, kCreateNew},
        {File::kModeWrite | File::kModeTruncate, kTruncateExisting},
        {File::kModeWrite | File::kModeCreate | File::kModeTruncate, kCreateAlways},
        {File::kModeRead | File::kModeWrite | File::kModeCreate | File::kModeAppend, kCreateNew},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Disposition(c.mode), c.disposition) << c.mode;
}

TEST(WindowsRules, DrivesShowTheirLabels) {
    EXPECT_STREQ(DriveDisplayName('D', nullptr).CStr(), "D:");
    EXPECT_STREQ(DriveDisplayName('D', "").CStr(), "D:");
    EXPECT_STREQ(DriveDisplayName('D', "Data").CStr(), "D: [Data]");
    EXPECT_STREQ(DriveRootPath('C').CStr(), "C:/");
}

TEST(WindowsRules, DriveRootsAreRecognised) {
    struct Case {
        const char* path;
        bool root;
    } cases[] = {{"C:", true}, {"C:/", true}, {"z:/", true}, {"C:/x", false}, {"/", false},
                 {"", false},  {"1:/", false}, {"CC:", false}, {"C:x", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsDriveRoot(String(c.path)), c.root) << c.path;
}

namespace {
// A reparse buffer as the system returns it: tag, data length, reserved, the four name
// words, (the link's flags,) then the path buffer.
struct Reparse {
    u8 bytes[256] = {};
    u32 size = 0;
    Reparse(u32 tag, u16 offset, u16 length, u32 total) {
        memcpy(bytes, &tag, 4);
        memcpy(bytes + 8, &offset, 2);
        memcpy(bytes + 10, &length, 2);
        size = total;
    }
};
}  // namespace

TEST(WindowsRules, ReparseNamesMustLieInsideTheBytesReturned) {
    struct Case {
        u32 tag;
        u16 offset;
        u16 length;
        u32 total;
        bool ok;
        u32 begin;
    } cases[] = {
        {kTagMountPoint, 0, 20, 36, true, 16},   // name fills the buffer exactly
        {kTagSymlink, 4, 16, 40, true, 24},      // after the link's flags word
        {kTagMountPoint, 0, 22, 36, false, 0},   // one unit past the end
        {kTagMountPoint, 60000, 20, 200, false, 0},
        {kTagMountPoint, 1, 4, 36, false, 0},    // odd offset: not a UTF-16 unit
        {kTagSymlink, 0, 0, 12, false, 0},       // shorter than its header
        {0x80000017u, 0, 4, 36, false, 0},       // another tag (a cloud placeholder)
    };
    for (const Case& c : cases) {
        Reparse r(c.tag, c.offset, c.length, c.total);
        NameSpan span{};
        EXPECT_EQ(FindSubstituteName(r.bytes, r.size, &span), c.ok) << c.tag << " " << c.offset << " " << c.length;
        if (c.ok) {
            EXPECT_EQ(span.offset, c.begin);
            EXPECT_EQ(span.length, c.length);
        }
    }
    EXPECT_FALSE(FindSubstituteName(nullptr, 100, nullptr));
}

TEST(WindowsRules, OnlyJunctionsAndLinksAreHidden) {
    EXPECT_TRUE(IsLinkTag(kTagMountPoint));
    EXPECT_TRUE(IsLinkTag(kTagSymlink));
    EXPECT_FALSE(IsLinkTag(0x9000001Au));  // a cloud file
    EXPECT_FALSE(IsLinkTag(0));
}

TEST(WindowsRules, TheNtPrefixIsSkipped) {
    const u16 nt[] = {'\\', '?', '?', '\\', 'C', ':'};
    const u16 plain[] = {'C', ':', '\\', 'x'};
    EXPECT_EQ(SkipNtPrefix(nt, 6), 4u);
    EXPECT_EQ(SkipNtPrefix(plain, 4), 0u);
    EXPECT_EQ(SkipNtPrefix(nt, 3), 0u);
}
