/*
 * Feeds URI lists to UriList::ParseLocalFiles and compares the paths that come out, copied into
 * standard strings so that plain equality works. One table serves twice: each URI is parsed alone,
 * then all are joined into a single list, which shows that a dropped entry neither stops the parse
 * nor disturbs the order of the rest. The second test covers line ends, a NUL inside the data,
 * empty input and a null host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/UriList.h"

namespace {

std::vector<std::string> Parse(const std::string& text, const char* host = "deskhost") {
    Array<String> out;
    UriList::ParseLocalFiles(text.data(), i32(text.size()), host, out);
    std::vector<std::string> paths;
    for (const String& s : out)
        paths.emplace_back(s.CStr(), size_t(s.Length()));
    return paths;
}

TEST(UriListTest, KeepsLocalFilesDecodedAndInOrder) {
    struct Case {
        const char* uri;
        const char* path;  // null: dropped
    };
    // An escape needs two hex digits: %20 becomes a space, while %zz and %4 stay as written. A %00
    // drops the whole URI.
    const Case cases[] = {
        {"file:///tmp/plain.tess", "/tmp/plain.tess"},
        {"file:///tmp/with%20space/a%20b.tess", "/tmp/with space/a b.tess"},
        {"file:///tmp/%C3%A9t%C3%A9.tess", "/tmp/\xc3\xa9t\xc3\xa9.tess"},
        {"file:///tmp/%e2%82%ac", "/tmp/\xe2\x82\xac"},
        {"file:///tmp/100%", "/tmp/100%"},
        {"file:///tmp/%zz%4", "/tmp/%zz%4"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"file://LocalHost/tmp/x", "/tmp/x"},
        {"file://deskhost/tmp/y", "/tmp/y"},
        {"FILE:///tmp/z", "/tmp/z"},
        {"file:/tmp/single", "/tmp/single"},
        {"file://otherhost/tmp/y", nullptr},
        {"file://host", nullptr},
        {"file:relative/path", nullptr},
        {"file:///tmp/nul%00byte", nullptr},
        {"http://example.invalid/a", nullptr},
        {"/tmp/bare/path", nullptr},
        {"# file:///tmp/comment", nullptr},
    };
    std::string list;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        list += c.uri;
        list += "\r\n";
        if (c.path)
            expected.push_back(c.path);
        std::vector<std::string> one = Parse(std::string(c.uri) + "\r\n");
        EXPECT_EQ(one, c.path ? std::vector<std::string>{c.path} : std::vector<std::string>{}) << c.uri;
    }
    EXPECT_EQ(Parse(list), expected);
}

TEST(UriListTest, LineEndsAndTerminators) {
    EXPECT_EQ(Parse("file:///a\nfile:///b"), (std::vector<std::string>{"/a", "/b"})) << "bare LF, no final end";
    // The length 20 is 9 for the URI, 2 for the line end, 1 for the NUL, 7 for "garbage" and 1 for
    // the literal's terminator. Without it the string would end at the first NUL.
    EXPECT_EQ(Parse(std::string("file:///a\r\n\0garbage", 20)), (std::vector<std::string>{"/a"}));
    EXPECT_EQ(Parse("\r\n\r\nfile:///c\r\n"), (std::vector<std::string>{"/c"}));
    EXPECT_EQ(Parse(""), std::vector<std::string>{});
    EXPECT_EQ(Parse("file://deskhost/a", nullptr), std::vector<std::string>{}) << "no host name known";
}

}  // namespace
