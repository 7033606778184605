/*
 * Checks the wildcard matcher against a table of texts and patterns, then against a pattern that
 * makes backtracking costly. The table fixes that ? needs one character, that * takes none or more
 * and crosses slashes, and that case counts.
 */
#include "IO/Wildcard.h"

#include <gtest/gtest.h>

#include "Core/String.h"

namespace {

TEST(WildcardTest, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"", "", true},
        {"", "*", true},
        {"", "?", false},
        {"a", "", false},
        {"abc", "abc", true},
        {"abc", "ABC", false},
        {"abc", "a?c", true},
        {"abc", "a*", true},
        {"abc", "*c", true},
        {"abc", "*b", false},
        {"Gui/Skin.default/a.png", "Gui/Skin.default/*.png", true},
        {"Gui/Skin.default/sub/a.png", "Gui/Skin.default/*.png", true},
        {"a.png.txt", "*.png", false},
        {"aXbXc", "a*b*c", true},
        {"abcbcd", "a*bcd", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*pi*x", false},
        {"ab", "a**b", true},
        {"a", "a***", true},
        {"ab", "?*?", true},
        {"a", "?*?", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(MatchesWildcard(String(c.text), c.pattern), c.match);
        EXPECT_EQ(MatchesWildcard(String(c.text), String(c.pattern)), c.match);
    }
}

// The text holds no b, so the match can only fail; a matcher that retried each split between all
// the stars over 5,000 characters would not finish in useful time.
TEST(WildcardTest, ManyStarsStayFast) {
    std::string text(5000, 'a');
    std::string pattern = "*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(MatchWildcard(text.c_str(), pattern.c_str()));
}

}  // namespace
