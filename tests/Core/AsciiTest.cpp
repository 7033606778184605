#include "Core/Ascii.h"

#include <ctype.h>
#include <stdlib.h>

#include <gtest/gtest.h>

namespace AsciiTestHelpers {

// The value strtol reads from the one character in base 16, -1 when it reads none.
i32 ReferenceHexValue(i32 b) {
    char text[2] = {char(b), 0};
    char* end = nullptr;
    long v = strtol(text, &end, 16);
    return end == text + 1 ? i32(v) : -1;
}

}  // namespace AsciiTestHelpers

TEST(AsciiTest, FormatGroupedPutsACommaBetweenGroupsOfThreeDigits) {
    const struct {
        u64 value;
        const char* text;
    } cases[] = {
        {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {67108864, "67,108,864"},
        {100000, "100,000"}, {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) {
        char out[Ascii::kGroupedBytes];
        EXPECT_STREQ(Ascii::FormatGrouped(c.value, out), c.text) << c.value;
    }
}

// Every byte, as an unsigned value and as a signed char, against the C library in its "C"
// locale; bytes and code points from 128 up are in no class and keep their case.
TEST(AsciiTest, ClassesHexValuesAndCaseAgreeWithTheCLibraryOnEveryByte) {
    for (i32 b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const bool ascii = b < 128;
        const i32 hex = ascii ? AsciiTestHelpers::ReferenceHexValue(b) : -1;
        const i32 asChar = i32(static_cast<signed char>(b));
        for (i32 c : {b, asChar}) {
            EXPECT_EQ(Ascii::IsDigit(c), ascii && isdigit(b) != 0);
            EXPECT_EQ(Ascii::IsLetter(c), ascii && isalpha(b) != 0);
            EXPECT_EQ(Ascii::IsAlnum(c), ascii && isalnum(b) != 0);
            EXPECT_EQ(Ascii::IsHexDigit(c), ascii && isxdigit(b) != 0);
            EXPECT_EQ(Ascii::HexValue(c), hex);
            EXPECT_EQ(Ascii::ToLower(c), ascii ? tolower(b) : c);
        }
    }
    for (i32 cp : {0x141, 0x166, 0xFF10, 0x10FFFF}) {
        EXPECT_FALSE(Ascii::IsAlnum(cp)) << cp;
        EXPECT_EQ(Ascii::HexValue(cp), -1) << cp;
        EXPECT_EQ(Ascii::ToLower(cp), cp) << cp;
    }
}
