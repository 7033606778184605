/*
 * Checks the colour themes of the editor: the built-in presets, the text form they are saved in,
 * and the completion of classes that have no colour of their own. Themes go through memory streams
 * by way of Written and ReadText, and are then compared as exact text, field by field or with
 * Equals. Read clears the record before it takes in keys one by one, so a failed read leaves the
 * keys that came before the fault. Expected colours are given as 0xAARRGGBB and compared through
 * ThemeColourToArgb, because the stored byte order differs. Complete is a separate step, so
 * presets and written text show undefined colours as 0.
 */
#include "Gui/CodeEdit/CodeEditTheme.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "Text/SyntaxHighlighter.h"
#include "IO/MemoryStream.h"
#include "tests/Text/TestStreams.h"

namespace {

// A failed write is recorded with EXPECT_TRUE, since the ASSERT macros return without a value and
// cannot be used in a function that returns one. The string is built from pointer and size, so it
// needs no NUL after the data.
std::string Written(const CodeEditTheme& theme) {
    MemoryStream out;
    EXPECT_TRUE(theme.Write(out));
    return std::string(reinterpret_cast<const char*>(out.GetData()), size_t(out.GetSize()));
}

// Hands the result of Read to the caller without judging it, because some tests expect the read to
// fail.
bool ReadText(CodeEditTheme& theme, const std::string& text) {
    MemoryStream in(text.data(), i32(text.size()));
    return theme.Read(in);
}

// The editor's two themes, as the text form writes them.
const char kLightText[] =
    "name \"Default\"\n"
    "\n// syntax: color flags\n"
    "syntax_default 0xff000000 0\nsyntax_invalid 0xffff0000 0\nsyntax_comment 0xff008000 0\n"
    "syntax_punct 0xff000000 0\nsyntax_ident 0xff000098 0\nsyntax_keyword 0xff2020e0 0\n"
    "syntax_string 0xff008000 0\nsyntax_number 0xff8020c0 0\nsyntax_keyword2 0x00000000 0\n"
    "syntax_directive 0x00000000 0\nsyntax_function 0x00000000 0\nsyntax_keyword3 0x00000000 0\n"
    "syntax_dirkeyword 0x00000000 0\nsyntax_function_global 0x00000000 0\n"
    "\n// extra: color\n"
    "background 0xffffffff\nsel_text 0x00000000\nsel_bg 0xffadd6ff\nline_bg 0x10000000\n";
// Classes the preset leaves undefined are written as 0x00000000 and not with the colour they would
// inherit, so the text keeps the difference between unset and set.
const char kDarkText[] =
    "name \"Nicey\"\n"
    "\n// syntax: color flags\n"
    "syntax_default 0xffdfaf8f 0\nsyntax_invalid 0xffff0000 0\nsyntax_comment 0xffcd9a8a 0\n"
    "syntax_punct 0xffd2d2d2 0\nsyntax_ident 0xffb2a08b 0\nsyntax_keyword 0xff97b593 0\n"
    "syntax_string 0xff629988 0\nsyntax_number 0xffa4c8cb 0\nsyntax_keyword2 0xffbad0b7 0\n"
    "syntax_directive 0xffb89e96 0\nsyntax_function 0xffddcfac 0\nsyntax_keyword3 0x00000000 0\n"
    "syntax_dirkeyword 0x00000000 0\nsyntax_function_global 0xffddcfac 0\n"
    "\n// extra: color\n"
    "background 0xff2e2e30\nsel_text 0x00000000\nsel_bg 0xff606060\nline_bg 0x10d1d1cf\n";

TEST(CodeEditThemeTest, EditorPresetsWriteTheirTextByteForByte) {
    CodeEditTheme theme;
    theme.FromPreset(CodeEditTheme::kPresetLight);
    EXPECT_EQ(Written(theme), kLightText);
    // The record still holds the light preset here, so the second comparison also shows that
    // FromPreset leaves nothing of the earlier theme behind.
    theme.FromPreset(CodeEditTheme::kPresetDark);
    EXPECT_EQ(Written(theme), kDarkText);
}

TEST(CodeEditThemeTest, PresetTableHoldsNamesColoursAndBoldClasses) {
    struct Row {
        const char* name;
        u32 background, selText, selBg, lineBg;  // 0xAARRGGBB
        // The number is the index into `colours`, which follows the order of the syntax keys in
        // the text form: 9 is syntax_directive, 13 is syntax_function_global. A 0 means the preset
        // does not define the class.
        u32 class9, class11, class12, class13;
        // Bit k stands for class k: 0x28 is bits 3 and 5, punctuation and keywords, and 0x20 is
        // keywords alone.
        u32 boldMask;
    };
    // Sized by kPresetCount, so a preset added without a row here is compared with a zeroed one.
    const Row rows[CodeEditTheme::kPresetCount] = {
        {"Default", 0xffffffff, 0, 0xffadd6ff, 0x10000000, 0, 0, 0, 0, 0},
        {"DOS", 0xff000080, 0xff000080, 0xffc0c0c0, 0x20ffff7f, 0, 0, 0, 0, 0},
        {"Web", 0xff3f3f3f, 0, 0xff545454, 0x10c0c0c0, 0, 0, 0, 0, 0},
        {"Dark", 0xff181840, 0, 0xff404060, 0x10e7e7bf, 0xff8893aa, 0, 0, 0xff8484c7, 0},
        {"Nicey", 0xff2e2e30, 0, 0xff606060, 0x10d1d1cf, 0xffb89e96, 0, 0, 0xffddcfac, 0},
        {"Classic", 0xffffffff, 0, 0xffc0c0c0, 0xffe8e8ff, 0xff804000, 0, 0, 0xff2966b5, 0x28},
        {"Lagoon", 0xff0a242e, 0, 0xff0c7076, 0x10f2dbd1, 0xff9f4b4b, 0, 0, 0xff1499aa, 0x28},
        {"Harbour", 0xff272727, 0, 0xff256176, 0x10d8d8d8, 0xff9f4b4b, 0, 0, 0xffdc9b52, 0x28},
        {"Daylight", 0xffffffff, 0xffffffff, 0xff3390ff, 0x08000000, 0xff000000, 0xff005cc5, 0, 0xff6f42c1, 0},
        {"Daylight bold", 0xffffffff, 0xffffffff, 0xff3390ff, 0x08000000, 0xff000000, 0xff005cc5, 0, 0xff6f42c1, 0x20},
        {"", 0xff051217, 0xffffffff, 0xff3390ff, 0x08ffffff, 0xffcbcbcb, 0xff95b6dd, 0xffeb6e7a, 0xffcccca3, 0},
        {"", 0xff051217, 0xffffffff, 0xff3390ff, 0x08ffffff, 0xffcbcbcb, 0xff95b6dd, 0xffeb6e7a, 0xffcccca3, 0x20},
    };
    for (i32 i = 0; i < CodeEditTheme::kPresetCount; ++i) {
        const Row& r = rows[i];
        CodeEditTheme t;
        t.FromPreset(i);
        EXPECT_STREQ(t.name.CStr(), r.name) << i;
        EXPECT_EQ(ThemeColourToArgb(t.background), r.background) << i;
        EXPECT_EQ(ThemeColourToArgb(t.sel_text), r.selText) << i;
        EXPECT_EQ(ThemeColourToArgb(t.sel_bg), r.selBg) << i;
        EXPECT_EQ(ThemeColourToArgb(t.line_bg), r.lineBg) << i;
        EXPECT_EQ(ThemeColourToArgb(t.colours[9]), r.class9) << i;
        EXPECT_EQ(ThemeColourToArgb(t.colours[11]), r.class11) << i;
        EXPECT_EQ(ThemeColourToArgb(t.colours[12]), r.class12) << i;
        EXPECT_EQ(ThemeColourToArgb(t.colours[13]), r.class13) << i;
        // The text form has keys for classes 0 to 13 only, and presets leave class 14 at 0 too.
        EXPECT_EQ(t.colours[14], 0u) << i;
        // Gathers bit 0 of each class's flags into one number, so a single comparison covers all
        // classes.
        u32 mask = 0;
        for (i32 k = 0; k < CodeEditTheme::kClassCount; ++k)
            mask |= u32(t.flags[k] & 1) << k;
        EXPECT_EQ(mask, r.boldMask) << i;
    }
    // The bold variants differ from their base only in the keyword class's flag.
    for (i32 base : {8, 10}) {
        CodeEditTheme a, b;
        a.FromPreset(base);
        b.FromPreset(base + 1);
        EXPECT_EQ(memcmp(a.colours, b.colours, sizeof(a.colours)), 0) << base;
        // Once the keyword flag and the name are levelled, the two records must be equal in
        // everything else.
        b.flags[SyntaxClass::kKeyword] = 0;
        b.name = a.name;
        EXPECT_TRUE(a.Equals(b)) << base;
    }
    CodeEditTheme outside;
    // One past the last row of the table above, as -1 is one before the first. Both give a default
    // record.
    outside.FromPreset(12);
    EXPECT_TRUE(outside.Equals(CodeEditTheme()));
    outside.FromPreset(-1);
    EXPECT_TRUE(outside.Equals(CodeEditTheme()));
}

TEST(CodeEditThemeTest, ColoursAreStoredRedFirst) {
    CodeEditTheme t;
    ASSERT_TRUE(ReadText(t, "background 0x80112233"));
    u8 bytes[4];
    // Copying the bytes out tests their order in memory, which the integer value alone would not
    // show. Of 0x80112233 the red 0x11 comes first and the alpha 0x80 last.
    memcpy(bytes, &t.background, 4);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x33);
    EXPECT_EQ(bytes[3], 0x80);
}

TEST(CodeEditThemeTest, TextFormReadsBackToTheSameRecord) {
    for (i32 i = 0; i < CodeEditTheme::kPresetCount; ++i) {
        CodeEditTheme a;
        a.FromPreset(i);
        CodeEditTheme b;
        // The target starts as a different preset, five further on and wrapping at the end, so a
        // field that Write omits or Read passes over would keep a foreign value and fail the
        // comparison.
        b.FromPreset((i + 5) % CodeEditTheme::kPresetCount);
        ASSERT_TRUE(ReadText(b, Written(a))) << i;
        EXPECT_TRUE(a.Equals(b)) << i;
    }
    // Names with quotes, backslashes, control and high bytes are escaped and come back.
    const char* names[] = {"say \"hi\"", "back\\slash 'q'", "tab\tnew\nline\x01", "caf\xc3\xa9", ""};
    for (const char* name : names) {
        CodeEditTheme a;
        a.FromPreset(3);
        a.name = name;
        // All eight bits have to survive the round trip, not just the bold bit.
        a.flags[7] = 0xff;
        CodeEditTheme b;
        ASSERT_TRUE(ReadText(b, Written(a))) << name;
        EXPECT_TRUE(a.Equals(b)) << name;
    }
    CodeEditTheme quoted;
    quoted.name = "a\"b";
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the escaped name.
    EXPECT_EQ(Written(quoted).rfind("name \"a\\\"b\"\n", 0), 0u);
}

TEST(CodeEditThemeTest, EmptyTextReadsAsAClearedTheme) {
    CodeEditTheme t;
    // Filled first, so that an empty text can be seen to clear the record. It is filled again
    // below because the first read has already emptied it.
    t.FromPreset(4);
    EXPECT_TRUE(ReadText(t, ""));
    EXPECT_TRUE(t.Equals(CodeEditTheme()));
    t.FromPreset(4);
    EXPECT_TRUE(ReadText(t, "// only a comment\n\n"));
    EXPECT_TRUE(t.Equals(CodeEditTheme()));
    // Names may also be written bare or as a keyword.
    EXPECT_TRUE(ReadText(t, "name Plain"));
    EXPECT_STREQ(t.name.CStr(), "Plain");
}

// Bare names that are words of some tokenizer table (script words, the one keyword of the
// theme files' own mode) read as names, before and after other keys.
TEST(CodeEditThemeTest, NamesThatAreKeywordsLoad) {
    for (const char* word : {"default", "class", "string", "null", "if", "while", "and", "true", "color"}) {
        CodeEditTheme t;
        // Here another key follows the name, so the word must be taken as the value and reading
        // must go on to the background.
        std::string text = std::string("name ") + word + "\nbackground 0xff102030\n";
        ASSERT_TRUE(ReadText(t, text)) << word;
        EXPECT_STREQ(t.name.CStr(), word);
        EXPECT_EQ(ThemeColourToArgb(t.background), 0xff102030u) << word;
        // Now the name comes last, with nothing after it, and all keys share one line: blanks
        // separate them as well as line ends do.
        text = std::string("syntax_keyword 0xff0000ff 1 name ") + word;
        ASSERT_TRUE(ReadText(t, text)) << word;
        EXPECT_STREQ(t.name.CStr(), word);
        EXPECT_EQ(t.flags[SyntaxClass::kKeyword], 1) << word;
    }
}

// Every way the text can be wrong fails the read; what was read before stays.
TEST(CodeEditThemeTest, BadTextFailsAndKeepsWhatWasReadBefore) {
    struct Case {
        const char* text;
        u32 lineBg;  // 0xAARRGGBB left in the record
    };
    // A leading line_bg that was read correctly marks how far the read got. In the last two cases
    // line_bg itself is at fault, so the record keeps the 0 from clearing.
    const Case cases[] = {
        {"line_bg 0xff010203 syntax_selected 0xff000000 0", 0xff010203},  // derived class, not a key
        {"line_bg 0xff010203 bogus 1", 0xff010203},                         // unknown key
        {"line_bg 0xff010203 12", 0xff010203},                              // a key must be a name
        {"line_bg 0xff010203 background", 0xff010203},                      // value missing
        {"line_bg 0xff010203 background \"x\"", 0xff010203},                // value of the wrong kind
        {"line_bg 0xff010203 background 1.5", 0xff010203},
        {"line_bg 0xff010203 background 0x1ffffffff", 0xff010203},          // past 32 bits
        {"line_bg 0xff010203 syntax_comment 0xff00ff00", 0xff010203},       // flag missing
        {"line_bg 0xff010203 syntax_comment 0xff00ff00 bold", 0xff010203},
        {"line_bg 0xff010203 name 12", 0xff010203},                         // a name must be a name
        {"line_bg 0xff010203 name \"open\nline_bg 0", 0xff010203},           // lexer error
        {"line_bg 0xff010203 \x01", 0xff010203},
        {"line_bg", 0},
        {"line_bg -1", 0},
    };
    for (const Case& c : cases) {
        CodeEditTheme t;
        // This preset has a white background and a line_bg of 0x08000000, so the zeros expected
        // below can only come from Read clearing the record.
        t.FromPreset(8);
        EXPECT_FALSE(ReadText(t, c.text)) << c.text;
        EXPECT_EQ(ThemeColourToArgb(t.line_bg), c.lineBg) << c.text;
        // Holds for the cases with a bad background value too: 0x1ffffffff is refused as a whole
        // and not cut down to its low 32 bits.
        EXPECT_EQ(t.background, 0u) << c.text;
    }
}

TEST(CodeEditThemeTest, WriteFailsWhenTheStreamTakesLess) {
    CodeEditTheme t;
    t.FromPreset(0);
    // The text of preset 0 is several hundred bytes long: it fits here with room to spare and
    // cannot fit into the 40 below.
    LimitedSink full(100000);
    EXPECT_TRUE(t.Write(full));
    LimitedSink tight(40);
    EXPECT_FALSE(t.Write(tight));
}

TEST(CodeEditThemeTest, CompletionFillsUndefinedClassesFromTheirParents) {
    CodeEditTheme t;
    t.FromPreset(0);
    t.Complete();
    EXPECT_EQ(ThemeColourToArgb(t.colours[SyntaxClass::kDirective]), 0xff008000u);       // from comment
    EXPECT_EQ(ThemeColourToArgb(t.colours[SyntaxClass::kFunction]), 0xff000098u);        // from ident
    // Takes two steps, ident to function to this class, so function has to be filled before its
    // colour is passed on.
    EXPECT_EQ(ThemeColourToArgb(t.colours[SyntaxClass::kFunctionGlobal]), 0xff000098u);  // via function
    EXPECT_EQ(ThemeColourToArgb(t.colours[SyntaxClass::kKeyword2]), 0xff2020e0u);        // from keyword
    // The selected class takes its colour from sel_text and not from another class, even when that
    // is 0 as in this preset.
    EXPECT_EQ(t.colours[SyntaxClass::kSelected], t.sel_text);

    // The record was completed above. Loading a preset must reset the filled-in classes, or they
    // would pass for defined ones and keep the old colours.
    t.FromPreset(8);
    t.Complete();
    EXPECT_EQ(ThemeColourToArgb(t.colours[SyntaxClass::kSelected]), 0xffffffffu);
    EXPECT_EQ(ThemeColourToArgb(t.colours[SyntaxClass::kDirKeyword]), 0xffd73a49u);  // from keyword

    // Flags travel with the colour; the invalid class has no parent; defined classes stay.
    CodeEditTheme c;
    // Only classes 0, 5 and 7 get a colour, so whatever the others hold after Complete was
    // inherited.
    c.colours[0] = ThemeColourFromArgb(0xff101010);
    c.colours[5] = ThemeColourFromArgb(0xff202020);
    c.flags[5] = 1;
    // Almost transparent, yet it counts as defined and must not be replaced.
    c.colours[7] = ThemeColourFromArgb(0x01303030);
    c.Complete();
    EXPECT_EQ(c.colours[8], c.colours[5]);
    EXPECT_EQ(c.flags[8], 1);
    // Class 12 receives the bold flag of class 5 along with its colour, just as class 8 does.
    EXPECT_EQ(c.flags[12], 1);
    EXPECT_EQ(c.colours[1], 0u);
    // With function and ident undefined as well, the search goes on up to the default class.
    EXPECT_EQ(c.colours[13], c.colours[0]);
    EXPECT_EQ(ThemeColourToArgb(c.colours[7]), 0x01303030u);
}

}  // namespace
