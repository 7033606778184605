/*
 * Exercises the growable text buffer: building it, appending and prepending, formatting, case
 * mapping and giving storage back. The length leaves out the closing NUL, which CStr adds on
 * demand and the next append overwrites, so several tests alternate the two and look at the flag
 * in between. Others pass the buffer a source inside its own storage, where growth must not lose
 * the bytes being read. The last test differs in kind: it runs formatting calls and then searches
 * the stack for the text they handled.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>

#include "Core/Log.h"
#include "Core/String.h"
#include "Core/StringBuffer.h"
#include "tests/MemoryScan.h"

namespace {

// Copies by length, so a stray NUL inside the text shows up in a comparison instead of ending it
// early.
std::string Text(StringBuffer& b) {
    StringView v = b.View();
    return std::string(v.Data(), size_t(v.Length()));
}

TEST(StringBufferTest, ConstructionReservesAndAppends) {
    StringBuffer empty;
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_GE(empty.Capacity(), StringBuffer::kInitialReserve);

    StringBuffer fromNull(nullptr);
    EXPECT_EQ(fromNull.Length(), 0);

    StringBuffer hello("hello");
    EXPECT_EQ(hello.Length(), 5);
    EXPECT_FALSE(hello.IsTerminated());
    EXPECT_STREQ(hello.CStr(), "hello");

    // Offsets 1 to 3 are taken, as the end is exclusive. A null at either end gives an empty
    // buffer; a null end does not mean "up to the NUL" here, as it does for String::FromRange.
    const char* s = "abcdef";
    StringBuffer range(s + 1, s + 4);
    EXPECT_EQ(Text(range), "bcd");
    StringBuffer nullEnd(s, nullptr);
    EXPECT_EQ(nullEnd.Length(), 0);
    StringBuffer nullBegin(nullptr, s);
    EXPECT_EQ(nullBegin.Length(), 0);
}

TEST(StringBufferTest, TerminationIsAddedOnceAndDroppedByAppends) {
    StringBuffer b("ab");
    // The second call must find the NUL already in place: same address, and a length that still
    // leaves it out.
    const char* c1 = b.CStr();
    const char* c2 = b.CStr();
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(b.Length(), 2);
    EXPECT_TRUE(b.IsTerminated());

    // The append has to start on top of the NUL at offset 2. Written after it, the text would read
    // "ab\0cd" and memchr would find the zero.
    b.Append("cd");
    EXPECT_FALSE(b.IsTerminated());
    EXPECT_EQ(b.Length(), 4);
    EXPECT_EQ(memchr(b.Data(), 0, 4), nullptr) << "a NUL was left inside the text";
    EXPECT_STREQ(b.CStr(), "abcd");

    StringView v = b.View();
    EXPECT_EQ(v.Length(), 4);
    b.AppendChar('e');
    EXPECT_STREQ(b.CStr(), "abcde");

    b.CStr();
    b.Unterminate();
    EXPECT_FALSE(b.IsTerminated());
    EXPECT_EQ(b.Length(), 5);
    b.Unterminate();  // nothing to drop
    EXPECT_EQ(b.Length(), 5);
}

TEST(StringBufferTest, ViewOfEmptyBufferStaysUnterminated) {
    StringBuffer b;
    StringView v = b.View();
    EXPECT_EQ(v.Length(), 0);
    // An empty view still points at a readable NUL, although the buffer does not count itself as
    // terminated.
    ASSERT_NE(v.Data(), nullptr);
    EXPECT_STREQ(v.Data(), "");
    EXPECT_FALSE(b.IsTerminated());

    // After Free there is no storage at all; termination still works.
    StringBuffer f("x");
    f.Free();
    EXPECT_EQ(f.Length(), 0);
    EXPECT_STREQ(f.CStr(), "");
    f.Append("yz");
    EXPECT_STREQ(f.CStr(), "yz");
}

TEST(StringBufferTest, AppendFormsAndCodePoints) {
    StringBuffer b;
    b.Append(static_cast<const char*>(nullptr));
    b.AppendView(StringView("view"));
    b.AppendString(String("+str"));
    b.AppendString(String());
    b.AppendChar(0xE9);     // 2 bytes
    b.AppendChar(0x20AC);   // 3 bytes
    b.AppendChar(0x1F600);  // 4 bytes
    b.AppendChar(-1);       // "?"
    // The zero ends the array; 0x3B1 becomes the two bytes CE B1.
    const u32 utf32[] = {'a', 0x3B1, 0};
    b.AppendUtf32(utf32);
    b.AppendUtf32(nullptr);
    EXPECT_EQ(Text(b), "view+str\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80?a\xCE\xB1");
}

TEST(StringBufferTest, SourcesInsideTheBufferSurviveGrowth) {
    StringBuffer b("0123456789");
    b.ShrinkToFit();
    // The view points into the buffer's own storage, which the append must move.
    for (int i = 0; i < 6; ++i)
        b.AppendView(b.View());
    // Each round doubles the text, so six rounds turn 10 bytes into 640.
    std::string expected = "0123456789";
    for (int i = 0; i < 6; ++i)
        expected += expected;
    EXPECT_EQ(Text(b), expected);

    StringBuffer p("cd");
    p.ShrinkToFit();
    // The source is the text that has to move aside, in a buffer with no spare room.
    p.Prepend(p.View());
    EXPECT_EQ(Text(p), "cdcd");
}

TEST(StringBufferTest, Prepend) {
    StringBuffer b("cd");
    b.Prepend(StringView("ab"));
    EXPECT_EQ(Text(b), "abcd");
    b.Prepend(StringView(""));
    EXPECT_EQ(Text(b), "abcd");
    // A terminated buffer stays terminated with the NUL last.
    b.CStr();
    b.Prepend(StringView(">"));
    EXPECT_STREQ(b.CStr(), ">abcd");
    EXPECT_EQ(b.Length(), 5);

    StringBuffer e;
    e.Prepend(StringView("x"));
    EXPECT_EQ(Text(e), "x");
}

TEST(StringBufferTest, FormattingCutsAt63999Bytes) {
    struct Case {
        int width;
        int expected;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {63998, 63998}, {63999, 63999}, {64000, 63999}, {70000, 63999}};
    for (const Case& c : cases) {
        StringBuffer b("<");
        // The width pads to exactly that many bytes. Width 0 needs the empty string, since "x"
        // would still print one byte.
        b.AppendFormat("%*s", c.width, c.width ? "x" : "");
        // The limit covers the formatted piece alone: width 64000 gives 63999 bytes after the "<",
        // 64000 in total.
        EXPECT_EQ(b.Length(), 1 + c.expected) << c.width;
    }

    StringBuffer f("old text");
    i32 capacity = f.Capacity();
    f.Format("%d-%s-%c", 42, "x", 'z');
    EXPECT_EQ(Text(f), "42-x-z");
    EXPECT_EQ(f.Capacity(), capacity);
    f.Format("%s", "");
    EXPECT_EQ(f.Length(), 0);

    // Output stops at the first NUL of the formatted bytes.
    StringBuffer z;
    z.AppendFormat("a%cb", 0);
    EXPECT_EQ(Text(z), "a");

    // Formatting the buffer's own text into itself.
    StringBuffer self("abc");
    // The argument is the buffer's own storage, so writing straight after "abc" would overwrite
    // the NUL that ends it.
    self.AppendFormat("[%s]", self.CStr());
    EXPECT_EQ(Text(self), "abc[abc]");
}

TEST(StringBufferTest, ClearFreeAndShrink) {
    StringBuffer b("some text");
    i32 capacity = b.Capacity();
    b.CStr();
    b.Clear();
    EXPECT_EQ(b.Length(), 0);
    EXPECT_FALSE(b.IsTerminated());
    EXPECT_EQ(b.Capacity(), capacity);

    b.Append("abc");
    b.ShrinkToFit();
    EXPECT_EQ(b.Capacity(), 3);
    EXPECT_EQ(Text(b), "abc");

    b.Free();
    EXPECT_EQ(b.Capacity(), 0);
    EXPECT_EQ(b.Data(), nullptr);
}

TEST(StringBufferTest, CaseMappingMatchesTheByteRule) {
    // The fixed seed repeats the same bytes on every run. The sizes sit on and beside multiples of
    // 8 and 16, where code working on several bytes at once would change over to its tail.
    std::mt19937 rng(1);
    for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 100}) {
        std::string in(size_t(n), ' ');
        for (auto& ch : in)
            ch = char(rng() & 0xFF);  // every byte value, including '@', '[', '`', '{' and 0x80+
        std::string lower = in, upper = in;
        for (auto& ch : lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch + 32);
        for (auto& ch : upper)
            if (ch >= 'a' && ch <= 'z')
                ch = char(ch - 32);

        StringBuffer b(in.data(), in.data() + in.size());
        b.CStr();
        b.ToLower();
        EXPECT_FALSE(b.IsTerminated());
        ASSERT_EQ(std::string(b.Data(), size_t(b.Length())), lower) << n;
        // This runs on the lowered text and must still equal upper, since letters of both cases
        // end up the same.
        b.ToUpper();
        ASSERT_EQ(std::string(b.Data(), size_t(b.Length())), upper) << n;
    }
    // Boundary characters around the letter ranges.
    StringBuffer edge("@AZ[`az{\xC1\xDA\xE1\xFA");
    // 0xC1 and 0xDA are 'A' and 'Z' with the top bit set; a mapping that ignored that bit would
    // change them.
    edge.ToLower();
    EXPECT_EQ(Text(edge), "@az[`az{\xC1\xDA\xE1\xFA");
    edge.ToUpper();
    EXPECT_EQ(Text(edge), "@AZ[`AZ{\xC1\xDA\xE1\xFA");
}

// The engine's printf-style formatting runs through stack buffers; text formatted there
// (a password in a message, say) must not stay in them after the call.
TEST(StringBufferTest, FormattingLeavesNoTextOnTheStack) {
    if (!MemoryScan::kStackScanApplies)
        GTEST_SKIP() << "the address sanitizer keeps frames on a stack of its own";
    // Static, so the lambdas can use it without a capture; with one they would not convert to
    // plain function pointers.
    static const char kSecret[] = "pass phrase: correct horse battery staple";
    struct Case {
        const char* name;
        void (*format)();
    } cases[] = {
        {"String::FromFormat", [] { String s = String::FromFormat("<%s>", kSecret); }},
        {"String::Format", [] { String s; s.Format("<%s>", kSecret); }},
        {"StringBuffer::AppendFormat", [] { StringBuffer b; b.AppendFormat("<%s>", kSecret); }},
        {"StringBuffer::Format", [] { StringBuffer b; b.Format("<%s>", kSecret); }},
        {"Log::Printf", [] { Log::Printf("<%s>", kSecret); }},
        {"Log::PrintfTimestamped", [] { Log::PrintfTimestamped("<%s>", kSecret); }},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(MemoryScan::LeavesOnStack(c.format, kSecret, strlen(kSecret))) << c.name;
}

}  // namespace
