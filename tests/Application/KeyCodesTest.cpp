/*
 * Checks that key codes, their names and their aliases agree in both directions. One test walks
 * every code and looks up each alias it finds, so a name added to the table is covered without a
 * change here. The others pin single names, codes without a name and the modifier bits by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "Application/KeyCodes.h"

namespace {

// Variant 0 is all capitals, 1 all small letters, and 2 alternates from a capital at index 0:
// "escape" becomes "EsCaPe". Characters other than letters stay as they are.
std::string Mixed(const std::string& s, int variant) {
    std::string out = s;
    for (size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        bool upper = variant == 0 || (variant == 2 && i % 2 == 0);
        if (c >= 'a' && c <= 'z' && upper)
            out[i] = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z' && !upper)
            out[i] = char(c - 'A' + 'a');
    }
    return out;
}

TEST(KeyCodesTest, EveryNameAndAliasRoundTripsInAnyCaseToTheLowestCode) {
    int named = 0;
    for (i32 code = 0; code < Input::kKeyCodeCount; ++code) {
        std::string aliases = Input::KeyAliases(code);
        if (aliases.empty())
            continue;
        // The first alias in the list must be the name that KeyName shows.
        EXPECT_EQ(aliases.substr(0, aliases.find('|')), Input::KeyName(code)) << code;
        size_t start = 0;
        for (;;) {
            size_t bar = aliases.find('|', start);
            // Aliases are separated by '|'. The last one has no bar after it and runs to the end
            // of the text.
            std::string alias = aliases.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            for (int variant = 0; variant < 3; ++variant) {
                std::string name = Mixed(alias, variant);
                i32 found = Input::KeyCodeFromName(name.c_str());
                // The lowest code naming it wins; no lower code may share an alias.
                EXPECT_EQ(found, code) << name;
            }
            ++named;
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
    }
    // Guards against a table that came out nearly empty, which the loop above would pass without
    // checking anything. Each alias counts once, not once per variant.
    EXPECT_GT(named, 120);
}

TEST(KeyCodesTest, NameLookupEdgeCases) {
    struct Case {
        const char* name;
        i32 code;
    };
    // 0 means that no key has the name. Blanks are not trimmed, and a whole shortcut such as
    // "Ctrl+A" is not a name.
    const Case cases[] = {
        {"Esc", 27},    {"ESCAPE", 27}, {"eScApE", 27}, {"PgDn", 101},    {"SpaceBar", 32}, {"F12", 123},
        {"num0", 124},  {"Ctrl", 2},    {"CONTROL", 2}, {"~", 10},        {",", 44},        {"-", 45},
        {".", 46},      {"/", 47},      {";", 59},      {"=", 61},        {"0", 48},        {"a", 65},
        {"[", 91},      {"]", 93},      {"Return", 13}, {"PrintScreen", 102},
        {"MouseLeft", 0}, {"MouseWheelDown", 0}, {"None", 0}, {"", 0}, {" Ctrl", 0}, {"Ctrl ", 0},
        {"Ctrl+A", 0},  {"F13", 0},     {"\xc3\xa9", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Input::KeyCodeFromName(c.name), c.code) << c.name;
    EXPECT_EQ(Input::KeyCodeFromName(nullptr), 0);
}

TEST(KeyCodesTest, NamesOfUnassignedAndOutOfRangeCodesAreEmpty) {
    for (i32 code : {11, 12, 18, 26, 28, 58, 60, 94, 104, 141, 159, 165, 192, -1, 193, 100000})
        EXPECT_STREQ(Input::KeyName(code), "") << code;
    EXPECT_STREQ(Input::KeyName(160), "MouseLeft");
    EXPECT_STREQ(Input::KeyAliases(160), "") << "mouse codes cannot be named in a shortcut";
    EXPECT_STREQ(Input::KeyName(92), "Backslash");
    EXPECT_STREQ(Input::KeyName(140), "NumDot");
}

TEST(KeyCodesTest, ModifierMaskOfModifierKeysOnly) {
    // Indexed by code. Codes 1 to 4 give the bit 1 << (code - 1), so Alt, code 3, gives 4.
    const u32 expected[] = {0, 1, 2, 4, 8, 0};
    for (i32 code = 0; code <= 5; ++code)
        EXPECT_EQ(Input::ModifierMask(code), expected[code]) << code;
    EXPECT_EQ(Input::ModifierMask(-1), 0u);
    EXPECT_EQ(Input::ModifierMask(193), 0u);
}

}  // namespace
