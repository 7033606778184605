#include "Text/WordRule.h"

#include <gtest/gtest.h>

namespace {

// The three rules agree on every ASCII letter and digit and on everything below 128 but '_';
// they part only where the behaviours they serve differ: '_' (no word character for whole
// word find) and code points from 128 (word characters for word movement only).
TEST(WordRule, TheRulesAgreeExceptOnUnderscoreAndCodePointsFrom128) {
    for (i32 cp = 0; cp < 0x3000; ++cp) {
        SCOPED_TRACE(cp);
        bool alnum = (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
        EXPECT_EQ(WordRule::IsFindWordChar(cp), alnum);
        EXPECT_EQ(WordRule::IsAsciiWordChar(cp), alnum || cp == '_');
        EXPECT_EQ(WordRule::IsWordChar(cp), alnum || cp == '_' || cp >= 128);
        WordRule::CharClass expected = WordRule::IsWordChar(cp) ? WordRule::kWordChar
                                       : cp < 33                ? WordRule::kBlankChar
                                                                : WordRule::kOtherChar;
        EXPECT_EQ(WordRule::GetCharClass(cp), expected);
    }
}

}  // namespace
